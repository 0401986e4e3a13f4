// FAT16/FAT32 boot sectors: the boot-sector tests and the volume geometry
// derived from one. Every size is kept in 512-byte sectors (LBAs), so a volume
// formatted with 1024-4096-byte sectors is scaled here once and nowhere else.
#pragma once

#include <cstdint>
#include <optional>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"

namespace fat {

// Boot-sector field offsets.
constexpr std::size_t kJumpOffset = 0;
constexpr std::size_t kOemNameOffset = 3;
constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kReservedSectorsOffset = 14;
constexpr std::size_t kFatCountOffset = 16;
constexpr std::size_t kRootEntriesOffset = 17;
constexpr std::size_t kTotalSectors16Offset = 19;
constexpr std::size_t kMediaOffset = 21;
constexpr std::size_t kFatSectors16Offset = 22;
constexpr std::size_t kSectorsPerTrackOffset = 24;
constexpr std::size_t kHeadsOffset = 26;
constexpr std::size_t kTotalSectors32Offset = 32;
constexpr std::size_t kFatSectors32Offset = 36;
constexpr std::size_t kRootClusterOffset = 44;
constexpr std::size_t kFat16NameOffset = 54;
constexpr std::size_t kFat32NameOffset = 82;
constexpr std::size_t kBootSectorSize = 512;

// True when the 512-byte sector is a FAT16 / FAT32 boot sector. The FAT16
// test takes the classic geometry (63 sectors per track or 255 heads) as one
// sign of a real boot sector; without it the layout must be sound (reserved
// sectors, a FAT, a root directory and data sectors inside the total).
bool IsFat16BootSector(ByteView sector);
bool IsFat32BootSector(ByteView sector);

// The layout of one volume, every size in 512-byte sectors and every LBA
// absolute in the opened device.
struct FatGeometry {
    FileSysType type = kFsNone;           // kFsFat16 or kFsFat32 (kFsFoundFat32 is kept when given)
    std::uint32_t bytesPerSector = 512;   // as the boot sector says
    std::uint64_t startLba = 0;
    std::uint64_t sectorCount = 0;        // of the record (boot sector's total, or a smaller region)
    std::uint32_t sectorsPerCluster = 0;  // 512-byte sectors
    std::uint64_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint64_t fatSectors = 0;         // one FAT copy
    std::uint32_t rootEntries = 0;        // FAT16 root region
    std::uint32_t rootCluster = 0;        // FAT32 root directory
    // A volume rebuilt from its directories has no FAT region (fatCount 0):
    // its entries are those of the FAT copy it holds, or every FAT32 value.
    std::uint64_t foundFatEntries = 0;

    bool isFat16() const { return type == kFsFat16; }
    std::uint32_t entryBytes() const { return isFat16() ? 2 : 4; }
    std::uint64_t clusterBytes() const { return std::uint64_t{sectorsPerCluster} * 512; }
    std::uint64_t firstFatLba() const { return startLba + reservedSectors; }
    std::uint64_t secondFatLba() const { return firstFatLba() + fatSectors; }
    std::uint64_t rootRegionLba() const { return startLba + reservedSectors + fatCount * fatSectors; }
    std::uint64_t rootRegionSectors() const { return (std::uint64_t{rootEntries} * 32 + 511) / 512; }
    std::uint64_t firstDataLba() const { return rootRegionLba() + rootRegionSectors(); }
    std::uint64_t endLba() const { return startLba + sectorCount; }  // one past the last sector
    // Clusters of the data region; 0 when the volume is smaller than its own
    // metadata (a damaged total must not wrap into a huge count).
    std::uint64_t dataClusters() const;
    // Entries one FAT copy can hold.
    std::uint64_t fatEntries() const { return fatCount == 0 ? foundFatEntries : fatSectors * 512 / entryBytes(); }
    // The highest cluster number in use on this volume: bounded by the data
    // region, by the FAT's entries and by the record's sectors. Valid
    // clusters run from 2 to this value; below 2 means none is valid.
    std::uint64_t maxCluster() const;
    bool isDataCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster <= maxCluster(); }
    // Bytes of the valid clusters (2 to maxCluster()): the most one file or
    // folder of this volume can hold; 0 when no cluster is valid.
    std::uint64_t dataBytes() const {
        const std::uint64_t last = maxCluster();
        return (last >= 2 ? last - 1 : 0) * clusterBytes();
    }
    std::uint64_t clusterToLba(std::uint64_t cluster) const {
        return firstDataLba() + (cluster - 2) * sectorsPerCluster;
    }
};

// The geometry the boot sector describes for a volume at `startLba` of
// `sectorCount` sectors (0: the boot sector's own total); nullopt when the
// boot sector gives no usable layout (sectors per cluster 0, a sector size
// that is not 512-4096, no FAT). The FAT type follows the root entry count
// alone (0 = FAT32).
std::optional<FatGeometry> ReadFatGeometry(ByteView bootSector, std::uint64_t startLba, std::uint64_t sectorCount = 0);
// The same for a record (its boot-sector copy, start and sector count); a
// found FAT32 record keeps its type. A found record with a FAT count of 0
// has its data region at its start LBA and its root at cluster 2.
std::optional<FatGeometry> ReadFatGeometry(const CPartInfo& part);

// The total sectors of the boot sector in 512-byte sectors: the 32-bit field,
// or the 16-bit one when that is 0 (small FAT16 volumes keep it there).
std::uint64_t BootTotalSectors(ByteView bootSector);

}  // namespace fat
