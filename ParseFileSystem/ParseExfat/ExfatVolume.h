// An exFAT volume as a partition record: the root-directory check that
// confirms a boot sector, the records built from a boot sector, the volume
// label, and the parse that fills the record's FAT, bitmap and node table.
#pragma once

#include <array>
#include <cstdint>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatClaims.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"
#include "Platform/StatusWord.h"

namespace exfat {

// The root directory and the FAT confirm the boot sector of a volume at
// `startLba`: the root's first sector begins with a label entry, the bitmap
// and up-case entries, followed by an entry set or an end entry (a fresh
// volume), and the FAT begins with F8 FF FF FF, or its first sector cannot
// be read or holds only zeros (a FAT lost or wiped).
bool CheckExfatRootDir(std::uint64_t startLba, ByteView bootSector, SectorSource& disk);

// Which of a volume's two boot regions to read it by. The main one, at its
// start, unless it fails its checksum or holds values no volume can have
// while the backup, 12 sectors on, passes both tests; a main boot sector
// that is no exFAT one at all is replaced only when the backup's root
// folder confirms it at that start. Where neither region passes, the main
// one stands as it did (the backup when only the main one's values are
// impossible): a volume's tools write both alike, so a pair that fails
// apart is damaged, and a missing or foreign backup (a volume that never
// kept a checksum) is no sign of damage.
struct ExfatBootChoice {
    std::array<std::byte, kSectorSize> sector{};  // the boot sector to read the volume by
    std::array<std::byte, kSectorSize> main{};    // the sectors at the start and 12 on, as read
    std::array<std::byte, kSectorSize> backup{};
    bool exfat = false;       // an exFAT boot sector was found, main or backup
    bool fromBackup = false;  // the main region is damaged; the backup's boot sector differs and was taken
    bool mainUnread = false;  // the main boot sector could not be read at all (not damaged: failing)
    bool damaged = false;     // both regions fail their tests and differ: neither can be trusted
};
ExfatBootChoice ChooseExfatBootRegion(SectorSource& disk, std::uint64_t startLba);
// Whether two boot sectors are alike but for the fields that change while
// the volume is mounted (its flags, the share in use).
bool SameExfatBootSector(ByteView a, ByteView b);

// Clears the record and fills it from the boot sector: start, sector count,
// boot-sector copy, label, type 4. Always true. A boot sector read at the
// volume's start, or its backup's, gives way to the one
// ChooseExfatBootRegion takes (as does MakeExfatLocalDisk's).
bool MakeExfatPartInfo(CPartInfo& part, ByteView bootSector, SectorSource& disk, std::uint64_t startLba);

// A "LocalDisk" record from a template: start, sector count (the volume
// length, or the region's count when smaller), boot sector, type 4, the
// source's open path, kind 3 (partition), label, display name (the label, or
// the language text "LocalDisk"), its free space (GetExfatFreeSpace).
// Always true.
bool MakeExfatLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& templ, SectorSource& disk,
                        std::uint64_t startLba, std::uint64_t regionSectors);

// Reads the label from the root directory's first cluster into the record;
// true when a label entry was found.
bool GetExfatVolumeLabel(CPartInfo& part, SectorSource& disk);

// Sets the record's free sectors from the allocation bitmap: the clusters
// whose bit is clear. False, with kFreeSectorsUnknown, when there is no
// bitmap entry, the bitmap does not cover the cluster heap, or a sector of
// it cannot be read.
bool GetExfatFreeSpace(CPartInfo& part, SectorSource& disk);

// Adds the root nodes, parses the volume and links the nodes (the model's
// LinkFileNodes with repair and MergeRecycleBinFolders). True unless the
// parse was stopped.
bool ParseExfatPartFrom(CPartInfo& part, const platform::StatusWord& runState, SectorSource& disk);

// Notes (ParseStatistics.h) how the record's boot sector stands, when it is
// the one its volume's start or backup region gives: read from the backup
// for a damaged one (BootSectorFromBackup, a notice; not for one the device
// could not give, a read failure), damaged with no sound backup
// (BootSectorDamaged); and a root folder's cluster outside the heap
// (RootClusterOutside), for which nothing is listed.
void TellExfatBootRegion(const CPartInfo& part, SectorSource& disk);

// Tells how the boot sector stands (TellExfatBootRegion), reads the FAT and
// the bitmap into the record, walks the directory tree from the root under
// node 5, builds the claims on the volume's clusters and sets the record's
// range values. False when a stop was requested after the FAT was read.
bool ParseExfatVolume(const platform::StatusWord& runState, CPartInfo& part, SectorSource& disk);

// The record's FAT buffer: as many sectors as the cluster count needs (at most
// the FAT length, at most 0x100000 sectors). No buffer for a FAT length of 0.
void ReadExfatFat(CPartInfo& part, SectorSource& disk);
// The record's second buffer: the allocation bitmap, at most the bytes the
// cluster count needs. Sectors of it that cannot be read are noted as a read
// loss ("allocation bitmap") and no bitmap is kept: one read in part would
// call the clusters it lost free. What was read then goes to `partial`,
// for the claims.
void ReadExfatBitmap(CPartInfo& part, SectorSource& disk, ExfatBitmapPart* partial = nullptr);
// The first bitmap entry (0x81) of the root's first sector.
bool FindExfatBitmapEntry(const CPartInfo& part, SectorSource& disk, std::uint32_t& firstCluster,
                          std::uint32_t& byteLength);
// Earliest and latest time and the LBA range of the record's live files.
void SetExfatPartFileRanges(CPartInfo& part);

}  // namespace exfat
