// The one table of file systems, and what is done through it: recognising a
// boot sector, probing a found boot sector (backups included), building
// records from boot sectors, dispatching a record to its parser, and the
// partition-open worker that parses the volumes of one disk without a scan.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/PartitionTable.h"
#include "Base/VolumeProbe.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "Platform/StatusWord.h"

struct FileSystemEntry {
    FileSysType type;
    std::string_view name;  // as the program names the detected type
    bool (*isBootSector)(ByteView sector);
    // The boot sector checks out against the volume it says starts at startLba.
    bool (*checkAt)(const CDiskHandle& disk, ByteView boot, std::uint64_t startLba);
    // Clears the record and fills it for the volume at startLba.
    bool (*makePartInfo)(const CDiskHandle& disk, ByteView boot, CPartInfo& part, std::uint64_t startLba);
    // A record of a volume found inside a range of `sectorLimit` sectors.
    bool (*makeLocalDisk)(CPartInfo& part, ByteView boot, const CPartInfo& templ, const CDiskHandle& disk,
                          std::uint64_t startLba, std::uint64_t sectorLimit);
    bool (*readLabel)(const CDiskHandle& disk, CPartInfo& part);
    bool (*parse)(platform::StatusWord& runState, CPartInfo& part);
    // Where the volume keeps a copy of its boot sector, in sectors after its
    // start: a fixed place (0 for none), or its last sector.
    std::uint32_t backupLba;
    bool backupAtEnd;
    // The volume's length in 512-byte sectors as its boot sector gives it.
    std::uint64_t (*totalSectors)(ByteView boot);
    // For a file system that can tell a damaged boot sector (a checksum
    // over its boot region): replaces `sector`, read at `lba` and this file
    // system's or no known one, by the copy its volume is to be read by;
    // true when that is the backup (`from` where it lies). Null for others.
    bool (*soundBootSector)(const CDiskHandle& disk, std::uint64_t lba, std::span<std::byte, kSectorSize> sector,
                            std::uint64_t& from);
    // Sets the record's free sectors from the file system's own count of
    // free clusters; false, and no figure, when it cannot be read whole.
    bool (*readFreeSpace)(const CDiskHandle& disk, CPartInfo& part);
};

// In the order the boot-sector tests run.
std::span<const FileSystemEntry> fileSystems();
const FileSystemEntry* FileSystemOfType(FileSysType type);
const FileSystemEntry* FileSystemOfBootSector(ByteView sector);

// Installs the file systems' probe for the table walk and the enumeration.
void InstallFileSystemProbe();

// The boot sector of the volume of `sectorCount` sectors (0: not known) at
// `lba`, or, when the device cannot give it, the first backup that can be
// read and is its file system's (each entry's backupLba or last sector);
// `from` is where it was read. A sector that reads but is damaged gives
// way to its backup where its file system can tell (exFAT's checksum,
// FileSystemEntry::soundBootSector). False, the sector zeros, when neither
// could be read. What the program and fsprobe read a volume's boot sector
// with.
bool ReadBootSectorOrBackup(const CDiskHandle& disk, std::uint64_t lba, std::uint64_t sectorCount,
                            std::span<std::byte, kSectorSize> sector, std::uint64_t& from);

// The record of the volume that the sector found at `lba` belongs to: a
// primary boot sector there, or a backup (NTFS at its volume's end, FAT32 at
// start + 6, exFAT at start + 12), each confirmed against the disk.
bool ProbeFileSystemAt(const CDiskHandle& disk, ByteView sector, std::uint64_t lba, CPartInfo& part);

// Adds a record for each found boot sector whose volume is not yet in the
// list (by start LBA): a primary and its backup give one record.
void AddPartsFromBootSectors(std::vector<CPartInfo>& list, const std::vector<FoundStructureSector>& found,
                             const CDiskHandle& disk);

// Runs the record's parser when parsing is switched on ("ParseFileSys" is
// "1"); 0 for other types or when switched off. A volume that runs past its
// device's end is noted as cut (NoteCutVolume), parsed or not.
int ParsePartFileSystem(platform::StatusWord& status, CPartInfo& part);
bool ParsePartFileSystemOk(platform::StatusWord& status, CPartInfo& part);

// Notes a loss (ParseStatistics.h) when the volume runs past the end of its
// device, an image cut short or a disk dumped only in part: what lay past
// the end is missing from whatever its parse gave, though no read failed.
// Its extent is the larger of the record's range and its file system's own
// total (a volume device shorter than its file system is cut too). The
// loss is "volume", broken "the image ends after N of its M sectors" ("the
// disk" for a block device), at the first sector missing. True when noted.
bool NoteCutVolume(const CPartInfo& part);

// A loss (ParseStatistics.h) for each entry of the partition table of a
// whole disk or disk image (a record from its LBA 0 over all its sectors)
// that names a volume starting at or past the device's end: an image cut
// where a partition starts, a disk copied in part. No boot sector of such
// a volume is there to be found, and nothing else would tell it is
// missing. An extended partition there is one loss for the logical ones it
// holds; entries that are no volume (no sectors, no end) are passed over
// (ReadPartitionTable's pastEnd). In the order of their LBAs, each once;
// then a notice (TableEntryOddType) for each entry the walk took as the
// volume its first sector holds though its type names none (an extended or
// an empty type), each volume once. Empty when there is none.
std::vector<ParseReadLoss> TableEntriesPastEnd(const CPartInfo& disk);
// Notes each loss and notice TableEntriesPastEnd gives; true when a loss
// was noted.
bool NoteTableEntriesPastEnd(const CPartInfo& disk);

// ParsePartFileSystem as a parse of its own, outside a scan: the parsers'
// process-wide lists of directories already read (kept across the volumes
// of one scan) are emptied first, so that a volume read before, or another
// device's volume at the same LBAs, is read whole and not skipped.
int ParseVolumeOnItsOwn(platform::StatusWord& status, CPartInfo& part);

// The runs of a found file kept as 16-byte ranges {u64 start LBA, u64
// sector count}: at most `rangeCount` ranges and never more than `ranges`
// holds. False, runs untouched, when there are none.
bool CopyRangesToRuns(ByteView ranges, std::uint32_t rangeCount, DataRunList& runs);

// The disk number of the first disk that is neither removable nor TRIM-enabled; 0 when none.
std::uint32_t FindFirstPlainDisk(const std::vector<CPartInfo>& disks);

// Parses the mounted volumes of the first plain disk and hands them to the
// found-files model, as the recycle-bin place shows them.
void OpenRecycleParts(platform::StatusWord& status);

// The partition-open worker: OpenRecycleParts, then WM_SCANHAND_END to the
// main window. It counts as a live thread so that no scan starts while it
// fills the model.
void PartOpenThread(platform::StatusWord& status);
