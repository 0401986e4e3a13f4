// The record that stands for anything the program can open and scan: a disk,
// a volume, a partition, an uncovered region, an image, a place, and inside
// the found-files model the carved-files and classification records.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Base/FileNode.h"

// File-system code of a record.
enum FileSysType : std::uint32_t {
    kFsNone = 0,
    kFsExfat = 4,
    kFsFat16 = 10,
    kFsFat32 = 11,
    kFsNtfs = 12,
    kFsVirtualNtfs = 13,
    kFsCarved = 14,
    kFsFoundFat32 = 15,
    kFsFoundExfat = 16,
};

// What a record stands for.
enum DeviceKind : std::uint32_t {
    kDevNone = 0,
    kDevVolume = 1,        // a mounted volume (its mount point stands for the drive letter)
    kDevRegion = 2,        // a region of a disk that no partition covers
    kDevPartition = 3,     // found in a partition table or from a boot sector
    kDevDisk = 4,          // a whole disk (also the uncovered regions of a removable disk)
    kDevSavedScan = 6,
    kDevFolder = 7,
    kDevImageFile = 8,
    kDevRecycleBins = 9,
    kDevDesktop = 10,
};

// An image or place without a known end.
constexpr std::uint64_t kUnknownSectorCount = 0x0001000000000000ull;

// The free sectors of a volume whose free space could not be read: its
// bitmap or FAT has a sector the device cannot give, its file system is not
// known, or it is not mounted. Such a volume shows its size alone; 0 would
// say it is full.
constexpr std::uint64_t kFreeSectorsUnknown = ~std::uint64_t{0};

class ClusterClaims;
class DeviceFileClaims;
struct FoundFileClaims;

// The tables a record carries: the allocation table, the second table (the
// exFAT bitmap), the found-file nodes and the claims on the volume's sectors
// that its parse built (ParseFileSystem/ClusterClaims.h). Copies of a record
// share one holder, so freeing the tables through any copy leaves every copy
// with empty tables, never a dangling pointer; the last copy to go frees them.
struct PartTables {
    std::uint8_t* fat = nullptr;     // tagged block
    std::uint32_t fatSize = 0;
    std::uint8_t* second = nullptr;  // tagged block
    std::uint32_t secondSize = 0;
    NodePageTable nodes;
    // Start LBA of the last MOV the carved-file registration stored in these
    // nodes (all ones: none yet). It belongs to the nodes: a new record never
    // inherits another record's MOV.
    std::uint64_t lastMovStart = ~std::uint64_t{0};
    // Built once at the end of a parse from every live node and the volume's
    // own structures, never changed afterwards: a record picked or cloned
    // from it shares it, for its nodes are a part of that volume.
    std::shared_ptr<const ClusterClaims> claims;
    // The found-file claims of `claims` with the node ids these nodes have
    // now, where the record was renumbered after the claims were made (a
    // picked record compacted): the claims name nodes by id. Null: the ids
    // are the claims' own (ParseFileSystem/FoundClaims.h, FoundClaimsOf).
    std::shared_ptr<const FoundFileClaims> foundClaims;
    // A record of found files (carved, of a rebuilt or lost volume): what
    // the live files of the parsed volumes on its device hold, set after a
    // deep scan (ParseFileSystem/DeviceClaims.h). Null elsewhere.
    std::shared_ptr<const DeviceFileClaims> deviceClaims;
    // FAT32: what the start-cluster restoration of deleted entries has learnt
    // of these nodes during one parse (ParseFat/Fat32StartCluster.h): the
    // ids below `deletedLookedToId` were looked at before it changed any, and
    // whether one of them was a deleted entry that kept its start cluster's
    // high word (the system that deleted it keeps high words).
    std::uint32_t deletedLookedToId = 0;
    bool deletedKeepHighWord = false;
    // The bytes it has read for content checks that weigh where deleted
    // files begin, against its bound for the parse.
    std::uint64_t startCheckBytes = 0;

    PartTables() = default;
    PartTables(const PartTables&) = delete;
    PartTables& operator=(const PartTables&) = delete;
    ~PartTables() { freeAll(); }

    void freeFat();
    void freeSecond();
    void freeAll();
};

// The recovery mode a scan runs in: chosen on the menu pages, carried by the
// chosen record into the scan and stored in saved-scan indexes.
enum RecoveryModeId : int {
    kRecoverWholeDevice = 1,     // deep recovery of a whole device
    kRecoverDeleted = 2,         // deleted files
    kRecoverFormatted = 3,       // a formatted partition
    kRecoverUsb = 4,             // a USB drive or memory card
    kRecoverRecycleBin = 5,      // an emptied recycle bin
    kRecoverLostPartitions = 6,  // lost partitions
    kRecoverAllDevices = 7,      // the start page without a menu
    kRecoverOpenedPartition = 8, // the partition-open worker and the recycle-bin place
};

struct CPartInfo {
    std::uint32_t listed = 0;
    std::uint64_t startLba = 0;        // in the device or image the open path names
    std::uint64_t diskStartLba = 0;    // on the physical disk
    std::uint64_t sectorCount = 0;
    std::string displayName;
    std::uint32_t removable = 0;       // USB disk or removable volume
    std::uint32_t trim = 0;
    std::uint32_t diskNumber = 0;
    std::uint32_t mounted = 0;
    std::uint32_t active = 0;          // boot flag 0x80 in its table entry
    std::uint32_t tableEntryKind = 0;  // 2 extended, 3 any other entry
    std::uint16_t driveLetter = 0;     // 0 when the volume has no mount point
    FileSysType fileSysType = kFsNone;
    std::uint64_t freeSectors = 0;     // kFreeSectorsUnknown when it could not be read
    std::string volumePath;            // mount point of a mounted volume, else empty
    std::string mountRoot;             // the volume's folder shown at volumePath ("/" or empty: its root)
    std::string label;
    std::string fsName;
    std::uint32_t volumeSerial = 0;
    std::array<std::uint8_t, 512> bootSector{};
    std::uint32_t pickState = 0;
    std::string diskDisplayName;
    std::string openPath;              // what OpenPartImage opens
    std::uint64_t deviceSectorCount = 0;
    DeviceKind deviceKind = kDevNone;
    std::string placePath;
    std::string savedScanFile;
    std::uint32_t recoveryMode = 0;    // a RecoveryModeId
    PackedTime32 earliestTime = 0;  // the 32-bit form of the summaries they are compared with
    PackedTime32 latestTime = 0;
    std::uint64_t rangeStartLba = 0;
    std::uint64_t rangeEndLba = 0;

    // Shared by every copy of this record.
    std::shared_ptr<PartTables> tables = std::make_shared<PartTables>();

    NodePageTable& nodes() { return tables->nodes; }
    const NodePageTable& nodes() const { return tables->nodes; }

    // Clears every number, the boot-sector copy and the strings, and gives the
    // record tables of its own (copies made before keep the old ones).
    void reset();

    bool FreeSpaceKnown() const { return freeSectors != kFreeSectorsUnknown; }
};

// The process-wide records of the storage layer: the physical disks, the
// volumes and partitions, and the current scan target. Guarded by one lock:
// read and write them through these copies.
std::vector<CPartInfo> GetDiskListCopy();
std::vector<CPartInfo> GetPartListCopy();
void SetDeviceLists(std::vector<CPartInfo> disks, std::vector<CPartInfo> parts);
CPartInfo GetScanPart();
void StoreScanPart(const CPartInfo& part);
