// Partition tables into partition records: the MBR with its chain of
// extended tables, the GPT entry array, the regions of a disk that no
// partition covers, and the partition-table sectors the deep scan found.
// Every value read from a table is untrusted: chains are capped and never
// revisit a table, and all sums are 64-bit.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/VolumeProbe.h"

// One 16-byte entry of an MBR or extended table.
struct MbrEntry {
    std::uint8_t bootFlag = 0;
    std::uint8_t type = 0;
    std::uint32_t firstSector = 0;
    std::uint32_t sectorCount = 0;
};

constexpr std::size_t kMbrEntryOffset = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::uint8_t kTypeProtectiveGpt = 0xEE;
constexpr std::uint8_t kTypeExtendedChs = 0x05;
constexpr std::uint8_t kTypeExtendedLba = 0x0F;
constexpr std::uint8_t kTypeExtendedLinux = 0x85;
constexpr std::uint8_t kTypeDynamicDisk = 0x42;
// Extended tables followed before a chain is taken for a loop.
constexpr std::uint32_t kMaxExtendedTables = 128;

// Entry `index` (0-3) of a table sector; zeros when the sector is short.
MbrEntry ReadMbrEntry(ByteView sector, int index);
// An extended partition: 0x05, 0x0F, or Linux's 0x85.
bool IsExtendedType(std::uint8_t type);
bool HasBootSignature(ByteView sector);

// An entry worth a record: a type (below 29, or the protective GPT type), a
// first sector, more than `minSectors - 1` sectors, a boot flag of 0 or 0x80.
bool IsPlausibleMbrEntry(const MbrEntry& entry, std::uint64_t minSectors = kMinRegionSectors);

// A partition-table sector: 55 AA at its end and at least one plausible
// entry. Pure: the deep scan's structure classifier calls it on every sector.
bool CheckMbrSector(ByteView sector);

// The unit of a disk's table values: 4096 when its tables are written in
// 4096-byte sectors (GPT header at byte 4096, or partitions whose boot
// sectors lie at 8 times the table's values), else 512.
std::uint32_t DetectTableSectorSize(const CDiskHandle& disk, ByteView sector0);

// True when the record lies wholly inside one of the regions (in disk LBAs);
// what lies past `diskEnd` (a volume cut short by the disk's end) does not
// count, its start must lie before it.
bool LiesInRegion(const CPartInfo& part, const std::vector<CPartInfo>& regions,
                  std::uint64_t diskEnd = std::numeric_limits<std::uint64_t>::max());

// Cuts the partitions out of the regions; what is left of them longer than
// `minSectors` becomes region records (copies of the disk record, kind 2). A
// partition that runs past the disk record's end covers it up to there.
void SplitRegionsByPartitions(const std::vector<CPartInfo>& parts, std::vector<CPartInfo>& regions,
                              const CPartInfo& disk, std::uint64_t minSectors = kMinRegionSectors);

// An entry taken as the volume its first sector holds though its type byte
// names no volume: an extended type (one bit turns NTFS's 0x07 into 0x05 or
// 0x0F) or an empty entry (0) whose start and size are set.
struct OddTypedEntry {
    std::uint64_t startLba = 0;  // the volume's, in 512-byte LBAs
    std::uint8_t type = 0;
    FileSysType fileSysType = kFsNone;
};

// One walk over one opened disk.
struct TableWalk {
    const CPartInfo& disk;
    const CDiskHandle& handle;
    std::uint32_t sectorScale = 1;  // 512-byte LBAs per table sector (8 on 4096-byte disks)
    std::uint64_t minSectors = kMinRegionSectors;
    // When set, gets the start LBA of each entry that names a volume at or
    // past the disk's end (an image cut short, a disk copied in part), which
    // no record can be made of: once for an extended partition there, whose
    // logical ones cannot be read. An entry of no sectors, or below the
    // floor, is no volume and is not named.
    std::vector<std::uint64_t>* pastEnd = nullptr;
    // Set when sector 0 is a table rather than a volume's boot sector: a
    // primary entry of any type or boot flag whose first sector holds a
    // known file system is a partition, and an extended one is followed
    // whatever its boot flag. Off, only plausible entries count (the boot
    // code of a volume without a table may read as entries).
    bool anyEntryType = false;
    // When set (and anyEntryType), gets each entry taken as a volume though
    // its type names none (OddTypedEntry).
    std::vector<OddTypedEntry>* oddTypes = nullptr;
};

// The records of an MBR disk that lie inside the regions, then the leftover
// regions; sorted by start LBA. A primary entry counts when it is plausible,
// or (TableWalk::anyEntryType) when its first sector holds a known file
// system, whatever its type byte, 0 included when its start and size are
// set; an extended one is walked as a chain, unless (anyEntryType) its
// first sector holds a known file system rather than a table: a flipped bit
// of the type byte must not lose the volume. A partition that starts on the
// disk and runs past its end (an image cut short) is kept with its range,
// one whose end field lies is measured by its volume (see WalkGpt).
void WalkMbr(std::vector<CPartInfo>& out, const std::vector<CPartInfo>& regions, const TableWalk& walk);
// Appends records of the logical partitions and of the gaps longer than the
// floor from the chain of extended tables that starts at `tableLba`, in
// 512-byte LBAs. Ends at a table without 55 AA, a table met before, or
// kMaxExtendedTables tables. With TableWalk::anyEntryType, an entry typed
// extended whose link leads to no table is the volume its own start (a
// logical entry whose type byte changed) or its link's holds, and an empty
// entry whose start and size are set is the volume its start holds.
void WalkExtendedTable(const TableWalk& walk, std::uint64_t tableLba, std::uint64_t extendedStart,
                       std::vector<CPartInfo>& found);
// The records of the GPT entries that lie inside the regions, then the
// leftover regions, in entry order. Every entry that starts on the disk
// counts: one that runs past the disk's end keeps its range when its volume
// does too (an image cut short: the parse tells how much of it is there),
// else takes its volume's own extent (an end field that lies), as does one
// whose last LBA lies before its first. The primary array serves when the
// backup is gone with the disk's end.
void WalkGpt(std::vector<CPartInfo>& out, const std::vector<CPartInfo>& regions, const TableWalk& walk);

// The partitions and leftover regions of the disk inside `regions`. False
// when the disk cannot be opened or its sector 0 is no usable table (no 55
// AA, a dynamic disk, no entry with a type and a first sector, nor an empty
// one with a start and a size over a known file system). An entry
// whose first sector is 0 (the table itself) is dropped; the others stay.
// `pastEnd`, when given, gets the starts of the entries past the disk's end
// (TableWalk::pastEnd), of any region; none when sector 0 is a volume's
// boot sector (a volume without a table, its boot code no entries).
// `oddTypes`, when given, gets the entries taken as volumes though their
// type names none (TableWalk::oddTypes).
bool ReadPartitionTable(const CPartInfo& disk, const std::vector<CPartInfo>& regions, std::vector<CPartInfo>& out,
                        std::uint64_t minSectors = kMinRegionSectors, std::vector<std::uint64_t>* pastEnd = nullptr,
                        std::vector<OddTypedEntry>* oddTypes = nullptr);

// Reads the boot sector of the record's volume, `part.sectorCount` sectors
// at `lba`, into its boot-sector copy; the backup when the device cannot
// give it (IVolumeProbe::ReadBootSector). False (copy zeroed) when neither
// could be read.
bool ReadBootSectorCopy(const CDiskHandle& disk, std::uint64_t lba, CPartInfo& part);

// Sets the volume serial from the boot-sector copy by FileSysType (0 for
// the types without one).
void SetVolumeSerial(CPartInfo& part);

// The file-system name the program gives a detected type.
const char* FileSysTypeName(FileSysType type);

// Fills a record from a table entry found at `baseLba`: range, active flag,
// entry kind, boot-sector copy, type, label and serial. When the type byte
// and the boot sector disagree the boot sector wins: entries often lie.
// False when the boot sector cannot be read.
bool FillRecordFromMbrEntry(CPartInfo& part, const MbrEntry& entry, const CDiskHandle& disk, std::uint64_t baseLba);

// A structure sector the deep scan found: its kind (222 partition table,
// 223, 226, 227, 230 boot sectors), where, and its bytes.
struct FoundStructureSector {
    std::uint32_t kind = 0;
    std::uint64_t lba = 0;
    std::array<std::uint8_t, 512> sector{};
};

constexpr std::uint32_t kFoundEbr = 222;
constexpr std::uint32_t kFoundNtfsBoot = 223;
constexpr std::uint32_t kFoundFat16Boot = 226;
constexpr std::uint32_t kFoundFat32Boot = 227;
constexpr std::uint32_t kFoundExfatBoot = 230;

// Adds a record for each plausible, non-extended entry of the found table
// sectors whose start is not yet a record's start and whose boot sector is
// one of a known file system; and the same for an entry typed empty (0)
// with its start and size set, or typed extended in the first slot (a
// logical entry's, where no link stands), over a known file system.
void AddPartsFromEbrSectors(std::vector<CPartInfo>& list, const std::vector<FoundStructureSector>& found,
                            const CDiskHandle& disk, std::uint64_t minSectors = kMinRegionSectors);
