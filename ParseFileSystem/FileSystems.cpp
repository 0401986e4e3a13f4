// The table of file systems and the probing and dispatch built on it.
#include "ParseFileSystem/FileSystems.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Base/Arith.h"
#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/Messages.h"
#include "Base/ThreadTrace.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatDiskSource.h"
#include "ParseFileSystem/ParseExfat/ExfatPart.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace {

using Sector = std::array<std::byte, kSectorSize>;

// The found-files model's first record of a volume (0-3 are its own).
constexpr std::uint32_t kFirstVolumeRecord = 4;

// Clears the buffer before the read, so the result of ReadSectors alone says whether the bytes
// belong to the sector.
bool readSector(const CDiskHandle& disk, std::uint64_t lba, Sector& sector) {
    sector.fill(std::byte{0});
    return ReadSectors(disk, sector, lba, 1);
}

// Gives 0 when the NTFS geometry cannot be read; callers take 0 as an unknown total and keep the
// record's own sector count.
std::uint64_t ntfsTotalSectors(ByteView boot) {
    auto g = ntfs::ReadNtfsGeometry(boot);
    return g ? g->totalSectors : 0;
}

// These FAT wrappers fit the FAT entry points to the argument order of the table's lines.
bool fatCheckAt(const CDiskHandle& disk, ByteView boot, std::uint64_t startLba) {
    return fat::CheckFatDbr(boot, disk, startLba);
}
bool fatMakePartInfo(const CDiskHandle& disk, ByteView boot, CPartInfo& part, std::uint64_t startLba) {
    return fat::MakeFatPartInfo(part, boot, disk, startLba);
}
bool fatMakeLocalDisk(CPartInfo& part, ByteView boot, const CPartInfo& templ, const CDiskHandle& disk,
                      std::uint64_t startLba, std::uint64_t sectorLimit) {
    return fat::MakeFatLocalDisk(part, boot, templ, disk, startLba, sectorLimit);
}
bool fatReadLabel(const CDiskHandle& disk, CPartInfo& part) { return fat::GetFatVolumeLabel(part, disk); }
// The free-space counter reads through a source over the disk handle, not through the handle
// itself.
bool fatReadFreeSpace(const CDiskHandle& disk, CPartInfo& part) {
    fat::DiskHandleSource source(disk);
    return fat::GetFatFreeSpace(part, source);
}
bool fatParse(platform::StatusWord& runState, CPartInfo& part) { return fat::ParseFatPart(part, runState); }

// exFAT's entry points take their arguments in another order.
namespace exfatLine {
bool isBoot(ByteView s) { return exfat::IsExfatBootSector(s); }
bool checkAt(const CDiskHandle& disk, ByteView boot, std::uint64_t startLba) {
    return exfat::CheckExfatRootDir(startLba, boot, disk);
}
bool makePartInfo(const CDiskHandle& disk, ByteView boot, CPartInfo& part, std::uint64_t startLba) {
    return exfat::MakeExfatPartInfo(part, boot, disk, startLba);
}
bool readLabel(const CDiskHandle& disk, CPartInfo& part) { return exfat::GetExfatVolumeLabel(part, disk); }
bool readFreeSpace(const CDiskHandle& disk, CPartInfo& part) {
    exfat::DiskHandleSource source(disk);
    return exfat::GetExfatFreeSpace(part, source);
}
bool parse(platform::StatusWord& runState, CPartInfo& part) { return exfat::ParseExfatPart(part, runState); }
std::uint64_t totalSectors(ByteView boot) { return exfat::ExfatGeometryOf(boot, 0).volumeLength; }
// Lets exFAT's boot region check pick between the main and backup regions. When either is exFAT,
// the chosen sector is copied into `sector`. The function returns true only when the backup won,
// setting `from` to the backup region's LBA. A true return stops the loop in
// ReadBootSectorOrBackup; false leaves `from` at the main LBA.
bool soundBootSector(const CDiskHandle& disk, std::uint64_t lba, std::span<std::byte, kSectorSize> sector,
                     std::uint64_t& from) {
    exfat::DiskHandleSource source(disk);
    const exfat::ExfatBootChoice choice = exfat::ChooseExfatBootRegion(source, lba);
    if (!choice.exfat)
        return false;
    std::copy(choice.sector.begin(), choice.sector.end(), sector.begin());
    if (!choice.fromBackup)
        return false;
    from = lba + exfat::kBackupBootRegionLba;
    return true;
}
}  // namespace exfatLine

// Each file system adds its line here, in the order its boot test runs.
constexpr FileSystemEntry kFileSystems[] = {
    {kFsNtfs, "NTFS", ntfs::IsNtfsBootSector, ntfs::CheckNtfsDbr, ntfs::MakeNtfsPartInfo, ntfs::MakeNtfsLocalDisk,
     ntfs::GetNtfsVolumeLabel, ntfs::ParseNtfsPart, 0, true, ntfsTotalSectors, nullptr, ntfs::GetNtfsFreeSpace},
    {kFsExfat, "exFat", exfatLine::isBoot, exfatLine::checkAt, exfatLine::makePartInfo, exfat::MakeExfatLocalDisk,
     exfatLine::readLabel, exfatLine::parse, 12, false, exfatLine::totalSectors, exfatLine::soundBootSector,
     exfatLine::readFreeSpace},
    {kFsFat16, "FAT16", fat::IsFat16BootSector, fatCheckAt, fatMakePartInfo, fatMakeLocalDisk, fatReadLabel, fatParse,
     0, false, fat::BootTotalSectors, nullptr, fatReadFreeSpace},
    {kFsFat32, "FAT32", fat::IsFat32BootSector, fatCheckAt, fatMakePartInfo, fatMakeLocalDisk, fatReadLabel, fatParse,
     6, false, fat::BootTotalSectors, nullptr, fatReadFreeSpace},
};

// What a record from a boot sector needs beyond its parser's fill: where it
// is opened, its kind, name, serial and label.
void finishRecord(const CDiskHandle& disk, const FileSystemEntry& fs, CPartInfo& part) {
    // Any fsName or label the parser already set is kept; only empty ones get the table name or
    // the LocalDisk text.
    part.openPath = disk.path;
    // lastLba is the index of the last sector, so the device's count is one more.
    part.deviceSectorCount = disk.lastLba + 1;
    part.deviceKind = kDevPartition;
    part.tableEntryKind = 3;
    part.fileSysType = fs.type;
    if (part.fsName.empty())
        part.fsName = std::string(fs.name);
    SetVolumeSerial(part);
    if (part.label.empty())
        part.label = GetLangText("LocalDisk");
}

// The IVolumeProbe that answers every volume question from kFileSystems; its one instance is
// handed out by InstallFileSystemProbe.
class FileSystemProbe final : public IVolumeProbe {
public:
    // The first table line whose boot test passes gives the type, in the order NTFS, exFAT, FAT16,
    // FAT32; kFsNone when none passes.
    FileSysType BootSectorType(ByteView sector) override {
        const FileSystemEntry* fs = FileSystemOfBootSector(sector);
        return fs ? fs->type : kFsNone;
    }

    bool ReadBootSector(const CDiskHandle& disk, std::uint64_t lba, std::uint64_t sectorCount,
                        std::span<std::byte, kSectorSize> sector, std::uint64_t& from) override {
        return ReadBootSectorOrBackup(disk, lba, sectorCount, sector, from);
    }

    bool MakePartInfoFromBootSector(CPartInfo& out, const CPartInfo& templ, const CDiskHandle& disk,
                                    std::uint64_t lba, std::uint64_t sectorCount, std::uint64_t minSectors) override {
        // An empty range, or one shorter than the caller's minimum, makes no record.
        if (sectorCount < minSectors || sectorCount == 0)
            return false;
        Sector s;
        std::uint64_t from = lba;
        bool read = ReadBootSectorOrBackup(disk, lba, sectorCount, s, from);
        // A failed read leaves the sector zeroed, so no table line matches and the fallback below
        // is used. The record is built at `lba` even when its bytes came from a backup copy.
        if (const FileSystemEntry* fs = read ? FileSystemOfBootSector(s) : nullptr) {
            if (fs->makeLocalDisk(out, s, templ, disk, lba, sectorCount)) {
                finishRecord(disk, *fs, out);
                // The table's range, not the file system's total: a volume's
                // tail (NTFS keeps its backup boot sector there) stays readable.
                out.sectorCount = std::max(out.sectorCount, sectorCount);
                return true;
            }
        }
        // Starts over from the template, dropping whatever a failed makeLocalDisk wrote into
        // `out`.
        out = templ;
        out.startLba = lba;
        out.sectorCount = sectorCount;
        out.deviceKind = read && HasBootSignature(s) ? kDevPartition : kDevRegion;
        // A partition of a file system not known here tells no free space.
        out.freeSectors = out.deviceKind == kDevPartition ? kFreeSectorsUnknown : 0;
        return true;
    }

    // A type that keeps its boot sector's copy at its end (the backupAtEnd line, NTFS) counts one
    // sector past its total. For example, a total of 1,000,000 gives 1,000,001. An unknown total
    // of 0 stays 0, and the largest value is not wrapped.
    std::uint64_t VolumeSectors(ByteView sector) override {
        const FileSystemEntry* fs = FileSystemOfBootSector(sector);
        const std::uint64_t total = fs ? fs->totalSectors(sector) : 0;
        return total != 0 && fs->backupAtEnd && total < std::numeric_limits<std::uint64_t>::max() ? total + 1 : total;
    }

    // An unknown type leaves the record as it is, and a label that fails to read is ignored.
    void ReadVolumeLabel(const CDiskHandle& disk, CPartInfo& part) override {
        if (const FileSystemEntry* fs = FileSystemOfType(part.fileSysType))
            (void)fs->readLabel(disk, part);
    }

    void ReadFreeSpace(const CDiskHandle& disk, CPartInfo& part) override {
        // Set first, so an unknown type or a failed count leaves the free space unknown, not
        // stale.
        part.freeSectors = kFreeSectorsUnknown;
        const FileSystemEntry* fs = FileSystemOfType(part.fileSysType);
        if (!fs)
            return;
        // Counted over the volume's own length: a device longer than its
        // file system (a stick formatted whole, its last sectors left over)
        // would count entries past the volume's last cluster, and NTFS's
        // free space is its length less what its bitmap uses.
        CPartInfo own = part;
        own.tables = std::make_shared<PartTables>();  // what the count reads stays out of the listed record
        const std::uint64_t total = fs->totalSectors(asBytes(part.bootSector.data(), part.bootSector.size()));
        if (total != 0)
            own.sectorCount = std::min(own.sectorCount, total);
        own.freeSectors = kFreeSectorsUnknown;
        if (fs->readFreeSpace(disk, own) && own.FreeSpaceKnown())
            part.freeSectors = own.freeSectors;
    }

    // Tries, in order: LBA 0 (or a copy ReadBootSectorOrBackup takes when that read fails), then
    // the range's last sector for backupAtEnd types, then the fixed places 6 and 12. accept copies
    // the sector that matched into part.bootSector.
    bool DetectVolumeFsType(const CDiskHandle& disk, CPartInfo& part, FileSysType& type) override {
        type = kFsNone;
        Sector s;
        auto accept = [&](const FileSystemEntry& fs) {
            type = fs.type;
            std::memcpy(part.bootSector.data(), s.data(), s.size());
            return true;
        };
        std::uint64_t from = 0;
        // A good read of LBA 0 returns true even when no type matches it, so the later places are
        // still tried when sector 0 reads but holds nothing known.
        if (ReadBootSectorOrBackup(disk, 0, part.sectorCount, s, from))
            if (const FileSystemEntry* fs = FileSystemOfBootSector(s))
                return accept(*fs);
        // The count test keeps an empty range from reading the sector before LBA 0, which would
        // wrap to the largest LBA.
        if (part.sectorCount > 0 && readSector(disk, part.sectorCount - 1, s))
            for (const FileSystemEntry& fs : kFileSystems)
                if (fs.backupAtEnd && fs.isBootSector(s))
                    return accept(fs);
        // Fixed backup places in the order of the tests; the later type of
        // one place wins (FAT32 over FAT16 at 6).
        for (std::uint32_t place : {6u, 12u}) {
            if (!readSector(disk, place, s))
                continue;
            const FileSystemEntry* hit = nullptr;
            // Each place keeps the last table line whose backup place it is and whose test passes;
            // in the table, 12 is exFAT's and 6 is FAT32's.
            for (const FileSystemEntry& fs : kFileSystems)
                if (fs.backupLba == place && fs.isBootSector(s))
                    hit = &fs;
            if (hit)
                return accept(*hit);
        }
        return false;
    }
};

// A namespace-scope object, so the pointer given to setVolumeProbe stays valid for the program's
// life.
FileSystemProbe probe;

}  // namespace

std::span<const FileSystemEntry> fileSystems() { return kFileSystems; }

const FileSystemEntry* FileSystemOfType(FileSysType type) {
    for (const FileSystemEntry& fs : kFileSystems)
        if (fs.type == type)
            return &fs;
    return nullptr;
}

// A view shorter than a sector matches nothing, so no boot test reads past its end.
const FileSystemEntry* FileSystemOfBootSector(ByteView sector) {
    if (sector.size() < kSectorSize)
        return nullptr;
    for (const FileSystemEntry& fs : kFileSystems)
        if (fs.isBootSector(sector))
            return &fs;
    return nullptr;
}

void InstallFileSystemProbe() { setVolumeProbe(&probe); }

// Zero-fills the buffer and sets `from` to `lba` before anything else. A sector that reads is
// returned true whether or not a type matches, and the caller tests it. Only when the read fails
// are the types' backup places tried.
bool ReadBootSectorOrBackup(const CDiskHandle& disk, std::uint64_t lba, std::uint64_t sectorCount,
                            std::span<std::byte, kSectorSize> sector, std::uint64_t& from) {
    from = lba;
    std::fill(sector.begin(), sector.end(), std::byte{0});
    SectorRead read;
    if (ReadSectors(disk, sector, lba, 1, read)) {
        // A damaged sector, or one of no known file system (its boot test
        // failed on a flipped bit), gives way to the copy the volume's own
        // check vouches for.
        const FileSystemEntry* own = FileSystemOfBootSector(sector);
        // Only a line with a soundBootSector check may replace the sector, and only when the
        // sector matched no type or matched that same line. The first line that takes a backup
        // ends the loop.
        for (const FileSystemEntry& fs : kFileSystems)
            if (fs.soundBootSector && (!own || own == &fs) && fs.soundBootSector(disk, lba, sector, from))
                break;
        return true;
    }
    if (read.endOfData())
        return false;  // no sector there at all, nor a volume to have a backup
    // Backup places are tried in table order. For a range at 2048 of 1,000,000 sectors, that is
    // NTFS's last sector 1,002,047, then exFAT's 2060, then FAT32's 2054. The first copy whose own
    // boot test passes is kept, and `from` names it.
    for (const FileSystemEntry& fs : kFileSystems) {
        std::uint64_t backup = 0;
        if (fs.backupLba != 0)
            backup = lba + fs.backupLba;
        else if (fs.backupAtEnd && sectorCount > 1)
            backup = lba + sectorCount - 1;
        if (backup == 0 || !ReadSectors(disk, sector, backup, 1))
            continue;
        if (fs.isBootSector(sector)) {
            from = backup;
            return true;
        }
    }
    // With no copy found, the buffer is zeroed again so nothing half-read from a backup place is
    // left in it.
    std::fill(sector.begin(), sector.end(), std::byte{0});
    return false;
}

bool ProbeFileSystemAt(const CDiskHandle& disk, ByteView sector, std::uint64_t lba, CPartInfo& part) {
    if (sector.size() < kSectorSize)
        return false;
    // Every line whose boot test passes is tried; if one fails its check or its record, the next
    // line still gets a turn.
    for (const FileSystemEntry& fs : kFileSystems) {
        if (!fs.isBootSector(sector))
            continue;
        std::uint64_t start = lba;
        bool found = fs.checkAt(disk, sector, lba);
        // The sector may be a backup copy: the volume then starts the backup's distance before it.
        // For example, a FAT32 copy at 8198 gives a start of 8192, and an NTFS copy at its total
        // of 1,000,000 past a start of 2048 lies at 1,002,048. A distance larger than `lba` is
        // never tried.
        if (!found) {
            std::uint64_t back = fs.backupAtEnd ? fs.totalSectors(sector) : fs.backupLba;
            found = back != 0 && lba >= back && fs.checkAt(disk, sector, lba - back);
            start = lba - back;
        }
        if (found && fs.makePartInfo(disk, sector, part, start)) {
            finishRecord(disk, fs, part);
            return true;
        }
    }
    return false;
}

// Turns found NTFS, FAT and exFAT boot sectors into records. A sector is skipped when its LBA
// already starts a record, and a record is dropped when the start it resolves to (such as one from
// a backup copy) is already known. `known` reads the live list, so duplicates among the found
// sectors also collapse.
void AddPartsFromBootSectors(std::vector<CPartInfo>& list, const std::vector<FoundStructureSector>& found,
                             const CDiskHandle& disk) {
    auto known = [&](std::uint64_t lba) {
        return std::any_of(list.begin(), list.end(), [&](const CPartInfo& p) { return p.startLba == lba; });
    };
    for (const FoundStructureSector& f : found) {
        if (f.kind != kFoundNtfsBoot && f.kind != kFoundFat16Boot && f.kind != kFoundFat32Boot &&
            f.kind != kFoundExfatBoot)
            continue;
        if (known(f.lba))
            continue;
        CPartInfo rec;
        if (ProbeFileSystemAt(disk, asBytes(f.sector.data(), f.sector.size()), f.lba, rec) && !known(rec.startLba))
            list.push_back(std::move(rec));
    }
}

// Returns 0 when the ParseFileSys setting is not "1" or the type has no table line; otherwise 1 on
// a good parse. The cut-volume check runs whether or not the parse succeeds.
int ParsePartFileSystem(platform::StatusWord& status, CPartInfo& part) {
    if (GetSoftCfg("ParseFileSys") != "1")
        return 0;
    const FileSystemEntry* fs = FileSystemOfType(part.fileSysType);
    if (!fs)
        return 0;
    const bool parsed = fs->parse(status, part);
    (void)NoteCutVolume(part);
    return parsed ? 1 : 0;
}

// Reports a volume the medium ends inside. The volume's length is the larger of the record's count
// and the boot sector's total. For example, a start of 2048, a length of 100,000 and a medium of
// 51,000 sectors hold 48,952 sectors, so a loss is noted at LBA 51,000. A medium ending before the
// start holds none.
bool NoteCutVolume(const CPartInfo& part) {
    // Volumes rebuilt from found structures have no known end to be cut at.
    if (part.sectorCount == kUnknownSectorCount || part.openPath.empty())
        return false;
    std::uint64_t sectors = part.sectorCount;
    if (const FileSystemEntry* fs = FileSystemOfType(part.fileSysType))
        sectors = std::max(sectors, fs->totalSectors(asBytes(part.bootSector.data(), part.bootSector.size())));
    if (sectors == 0)
        return false;
    // Measured anew: the image may have been cut since the last parse.
    const std::optional<MediumEnd> end = MeasureMediumEnd(part.openPath);
    if (!end)
        return false;
    // The partial last sector of an image counts: it reads, zeros past the end.
    const std::uint64_t deviceSectors = ceilDiv(end->bytes, kSectorBytes);
    const std::uint64_t held = deviceSectors > part.startLba ? std::min(deviceSectors - part.startLba, sectors) : 0;
    if (held >= sectors)
        return false;
    NoteParseReadLoss(BrokenLoss("volume", 0, part.startLba + held,
                                 end->blockDevice ? BrokenKind::DiskEnds : BrokenKind::ImageEnds, held, sectors));
    return true;
}

// Only a disk or image record that covers the whole device from LBA 0 is checked. Past-end entries
// are sorted and deduplicated. The medium's end is measured only when there are such entries, to
// tell a disk from an image; if that measure fails, only the odd-typed entries are reported.
std::vector<ParseReadLoss> TableEntriesPastEnd(const CPartInfo& disk) {
    const bool whole = (disk.deviceKind == kDevDisk || disk.deviceKind == kDevImageFile) && disk.startLba == 0 &&
                       disk.sectorCount != 0 && disk.sectorCount != kUnknownSectorCount &&
                       disk.sectorCount == disk.deviceSectorCount && !disk.openPath.empty();
    if (!whole)
        return {};
    // Every entry counts, whatever its size: a small volume lost is lost.
    std::vector<CPartInfo> parts;
    std::vector<std::uint64_t> pastEnd;
    std::vector<OddTypedEntry> oddTypes;
    if (!ReadPartitionTable(disk, {disk}, parts, 1, &pastEnd, &oddTypes))
        return {};
    std::vector<ParseReadLoss> losses;
    const std::optional<MediumEnd> end = pastEnd.empty() ? std::nullopt : MeasureMediumEnd(disk.openPath);
    if (end) {
        std::sort(pastEnd.begin(), pastEnd.end());
        pastEnd.erase(std::unique(pastEnd.begin(), pastEnd.end()), pastEnd.end());
        for (std::uint64_t lba : pastEnd)
            losses.push_back(BrokenLoss("partition table", 0, lba,
                                        end->blockDevice ? BrokenKind::TableEntryPastDiskEnd
                                                         : BrokenKind::TableEntryPastImageEnd,
                                        0, disk.sectorCount));
    }
    std::sort(oddTypes.begin(), oddTypes.end(),
              [](const OddTypedEntry& a, const OddTypedEntry& b) { return a.startLba < b.startLba; });
    // After sorting by start, one entry per start is reported; which of several at the same start
    // is left unspecified, since std::sort is not stable.
    for (std::size_t i = 0; i < oddTypes.size(); ++i) {
        const OddTypedEntry& odd = oddTypes[i];
        if (i > 0 && oddTypes[i - 1].startLba == odd.startLba)
            continue;
        const std::string fs = odd.fileSysType == kFsExfat ? "exFAT" : FileSysTypeName(odd.fileSysType);
        losses.push_back(
            BrokenLoss("partition table", 0, odd.startLba, BrokenKind::TableEntryOddType, odd.type, 0, fs));
    }
    return losses;
}

// Notes every loss and returns true when any of them is more than a notice.
bool NoteTableEntriesPastEnd(const CPartInfo& disk) {
    bool lost = false;
    for (const ParseReadLoss& loss : TableEntriesPastEnd(disk)) {
        NoteParseReadLoss(loss);
        lost = lost || !IsParseNotice(loss);
    }
    return lost;
}

bool ParsePartFileSystemOk(platform::StatusWord& status, CPartInfo& part) {
    return ParsePartFileSystem(status, part) != 0;
}

// Clears the FAT and exFAT visited-directory records first, so the parse begins with none left
// from an earlier volume.
int ParseVolumeOnItsOwn(platform::StatusWord& status, CPartInfo& part) {
    fat::ClearFatVisitedDirs();
    exfat::ClearExfatVisitedDirs();
    return ParsePartFileSystem(status, part);
}

// Each range is 16 bytes: a little-endian 64-bit start, then a 64-bit count. The count of ranges
// is cut to what the bytes hold; for example, 40 bytes with a count of 3 give 2 runs. With none,
// `runs` is left untouched and false is returned.
bool CopyRangesToRuns(ByteView ranges, std::uint32_t rangeCount, DataRunList& runs) {
    std::size_t count = std::min<std::size_t>(rangeCount, ranges.size() / 16);
    if (count == 0)
        return false;
    runs.clear();
    std::string trace;
    for (std::size_t i = 0; i < count; ++i) {
        CDataRun run;
        run.startLba = leAt<std::uint64_t>(ranges, i * 16);
        run.sectorCount = leAt<std::uint64_t>(ranges, i * 16 + 8);
        trace += "[" + std::to_string(run.startLba) + "," + std::to_string(run.sectorCount) + "] ";
        runs.push_back(run);
    }
    TraceText(trace);
    return !runs.empty();
}

// Returns the first disk that is neither removable nor marked trim, and 0 when there is none.
std::uint32_t FindFirstPlainDisk(const std::vector<CPartInfo>& disks) {
    for (const CPartInfo& d : disks)
        if (!d.removable && !d.trim)
            return d.diskNumber;
    return 0;
}

// Each volume with a volume path on that disk is parsed and handed to the found-files model. The
// loop variable is a copy, so the settings made here stay out of the part list. A volume that
// fails to parse, or finds no model, adds nothing.
void OpenRecycleParts(platform::StatusWord& status) {
    IFoundFileServices* model = foundFiles();
    std::uint32_t disk = FindFirstPlainDisk(GetDiskListCopy());
    bool first = true;
    for (CPartInfo part : GetPartListCopy()) {
        if (part.diskNumber != disk || part.removable || part.volumePath.empty())
            continue;
        part.recoveryMode = kRecoverOpenedPartition;
        StoreScanPart(part);
        SmallReadMode = 0;
        // Each volume is opened as a device of its own, so its LBAs start at
        // 0 like the last one's.
        if (ParseVolumeOnItsOwn(status, part) == 0 || !model)
            continue;
        part.mounted = 1;
        std::vector<CPartInfo> produced;
        model->PickAndRecycle(produced, part, 2);
        // The model is rebuilt until the first record is added. If the first volume yields no
        // records, the next volume's pass rebuilds again.
        if (first)
            model->Rebuild(&status);
        for (CPartInfo& p : produced) {
            model->AddParsedPart(p, &status);
            // Records 0-3 are the model's own; a fifth is the first volume,
            // which the views open at.
            if (first && model->ModelRecordCount() > kFirstVolumeRecord)
                model->NotifyViews(WM_FILEVIEW_RESET, kFirstVolumeRecord, 0);
            first = false;
        }
    }
}

// Earlier losses are discarded before the parse. The end message is sent even after an exception,
// and only then are the losses reported.
void PartOpenThread(platform::StatusWord& status) {
    try {
        ThreadTraceScope live("PartOpenThread");
        (void)TakeParseReadLosses();  // an earlier parse's are not these volumes'
        OpenRecycleParts(status);
    } catch (...) {
        // The model is left as far as it got; the results page still gets its end.
    }
    appServices().SendMainMessage(WM_SCANHAND_END, 0, 0);
    (void)ReportParseReadLosses();
}
