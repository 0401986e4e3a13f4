/*
 * Turns what the deep scan meets into volumes in the found-files model. Chunks holding NTFS FILE
 * records are remembered in LBA order. A chunk without them closes the contiguous run on either
 * side; that run is taken out whole, its records that lie in a known MFT run are dropped, and the
 * rest become stray-record volumes. Boot sectors are probed and parsed into volumes and also queue
 * chunks around the volume's start and end. At the start, the device's existing volumes are added
 * first, then earlier finds are replayed. Every volume start passes through RememberVolumeLba, so
 * each is added once.
 */
#include "DiskScan/FoundVolumes.h"

#include <algorithm>
#include <list>

#include "Base/Arith.h"
#include "Base/DeviceList.h"
#include "Base/FoundFileServices.h"
#include "Base/Messages.h"
#include "Base/Report.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/LiveFoundFiles.h"
#include "DiskScan/MetaRuns.h"
#include "DiskScan/NtfsRebuild.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/FileSystems.h"

namespace {

// How far stray records may still grow the model. Past 10 records, a run needs at least 1024
// records; past 20, at least 10240; at 50 none are added. For example, with 15 records a run of
// 500 is refused and a run of 2000 is taken.
constexpr std::uint32_t kModelRecordsForBigRuns = 10;
constexpr std::size_t kBigRunRecords = 1024;
constexpr std::uint32_t kModelRecordsForHugeRuns = 20;
constexpr std::size_t kHugeRunRecords = 10240;
constexpr std::uint32_t kMostModelRecords = 50;
// Once the model holds more than this many records, the views are reset, and only once.
constexpr std::uint32_t kFirstPartitionRecord = 4;
constexpr std::uint32_t kRealPartReportEvent = 28;
// These are boot-sector byte offsets of the volume's total sectors: 64 bits for NTFS at 40, 32
// bits for FAT at 32.
constexpr std::size_t kNtfsTotalSectorsOffset = 40;
constexpr std::size_t kFatTotalSectorsOffset = 32;

// A chunk beside a run of FILE-record chunks that ends the run: it lies
// outside the scan range or the chunk map, or it is scanned.
bool closesRun(std::uint64_t chunkLba) {
    CScanChunks& chunks = ScanChunks();
    if (chunks.RangeEmpty() || chunkLba < chunks.RangeStart() || chunkLba > chunks.RangeEnd())
        return true;
    // A chunk past the chunk map has no state to wait for.
    if (chunkLba / kScanChunkSize >= chunks.MapSize())
        return true;
    return chunks.State(chunkLba) == kChunkScanned;
}

// The kept copy of a boot sector's record; empty when it has none.
ByteView keptSector(const CSectorInfo& r) {
    const auto* sector = r.detailAs<std::uint8_t>();
    // Anything shorter than a sector is treated as absent, so the total-sector reads at offsets 32
    // and 40 stay inside the block.
    if (!sector || MemBlockSize(sector) < 512)
        return {};
    return asBytes(sector, 512);
}

// Adds each record of a parsed volume to the model and notes its files' starts.
void addParsedParts(IFoundFileServices& files, std::vector<CPartInfo>& parts, platform::StatusWord& state) {
    for (CPartInfo& p : parts) {
        files.AddParsedPart(p, &state);
        AddPartFileStarts(p);
    }
}

}  // namespace

// ---- FILE-record chunks ----

void CFileRecordChunkList::Clear() {
    // shrink_to_fit also frees the capacity between sessions.
    std::lock_guard guard(lock_);
    chunks_.clear();
    chunks_.shrink_to_fit();
}

void CFileRecordChunkList::Remember(std::uint32_t fileRecordCount, const std::vector<CSectorInfo>& records,
                                    std::uint64_t chunkLba) {
    // The entry is keyed by the chunk's first LBA and keeps only FILE records.
    FileRecordChunk entry;
    entry.chunkLba = chunkFloor(chunkLba);
    entry.fileRecordCount = fileRecordCount;
    for (const CSectorInfo& r : records)
        if (r.typeId == kSectorFileRecord)
            entry.records.push_back(r);
    std::lock_guard guard(lock_);
    // The list stays sorted by chunk. A chunk remembered again replaces its entry, so a run sees
    // one entry per chunk.
    auto at = std::lower_bound(chunks_.begin(), chunks_.end(), entry.chunkLba,
                               [](const FileRecordChunk& c, std::uint64_t lba) { return c.chunkLba < lba; });
    if (at != chunks_.end() && at->chunkLba == entry.chunkLba)
        *at = std::move(entry);
    else
        chunks_.insert(at, std::move(entry));
}

// The caller holds lock_. The records of entries first..last inclusive are moved out and those
// entries erased, so a run is collected once.
bool CFileRecordChunkList::takeRun(std::size_t first, std::size_t last, std::vector<CSectorInfo>& out) {
    out.clear();
    for (std::size_t i = first; i <= last; ++i)
        for (CSectorInfo& r : chunks_[i].records)
            out.push_back(std::move(r));
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(first),
                  chunks_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    return true;
}

// The chunk just before lba's chunk must be remembered. The run then extends back while entries
// touch. With entries at 3C, 4C and 5C (C the chunk size) and lba in 6C, the run is 3C..5C. It is
// taken only if 2C closes it; otherwise it stays for a later call.
bool CFileRecordChunkList::CollectRunEndingBefore(std::uint64_t lba, std::vector<CSectorInfo>& out) {
    const std::uint64_t chunk = chunkFloor(lba);
    // Chunk 0 has no chunk before it.
    if (chunk < kScanChunkSize)
        return false;
    std::lock_guard guard(lock_);
    auto at = std::lower_bound(chunks_.begin(), chunks_.end(), chunk - kScanChunkSize,
                               [](const FileRecordChunk& c, std::uint64_t l) { return c.chunkLba < l; });
    if (at == chunks_.end() || at->chunkLba != chunk - kScanChunkSize)
        return false;
    const std::size_t last = static_cast<std::size_t>(at - chunks_.begin());
    std::size_t first = last;
    while (first > 0 && chunks_[first - 1].chunkLba + kScanChunkSize == chunks_[first].chunkLba)
        --first;
    const std::uint64_t firstChunk = chunks_[first].chunkLba;
    if (firstChunk >= kScanChunkSize && !closesRun(firstChunk - kScanChunkSize))
        return false;
    return takeRun(first, last, out);
}

bool CFileRecordChunkList::CollectRunStartingAfter(std::uint64_t lba, std::vector<CSectorInfo>& out) {
    const std::uint64_t chunk = chunkFloor(lba);
    // This keeps chunk + C and the later lastChunk + C from wrapping.
    if (chunk > UINT64_MAX - 2 * kScanChunkSize)
        return false;
    std::lock_guard guard(lock_);
    auto at = std::lower_bound(chunks_.begin(), chunks_.end(), chunk + kScanChunkSize,
                               [](const FileRecordChunk& c, std::uint64_t l) { return c.chunkLba < l; });
    if (at == chunks_.end() || at->chunkLba != chunk + kScanChunkSize)
        return false;
    const std::size_t first = static_cast<std::size_t>(at - chunks_.begin());
    std::size_t last = first;
    while (last + 1 < chunks_.size() && chunks_[last].chunkLba + kScanChunkSize == chunks_[last + 1].chunkLba)
        ++last;
    const std::uint64_t lastChunk = chunks_[last].chunkLba;
    // A run reaching the top of the LBA range counts as closed.
    if (lastChunk <= UINT64_MAX - kScanChunkSize && !closesRun(lastChunk + kScanChunkSize))
        return false;
    return takeRun(first, last, out);
}

std::size_t CFileRecordChunkList::Size() const {
    std::lock_guard guard(lock_);
    return chunks_.size();
}

// One list for the whole process, shared by the hooks and guarded by lock_.
CFileRecordChunkList& FileRecordChunkList() {
    static CFileRecordChunkList list;
    return list;
}

void RememberFileRecordChunk(std::uint32_t fileRecordCount, const std::vector<CSectorInfo>& records,
                             std::uint64_t chunkLba) {
    FileRecordChunkList().Remember(fileRecordCount, records, chunkLba);
}

bool CollectRunEndingBefore(std::uint64_t lba, std::vector<CSectorInfo>& out) {
    return FileRecordChunkList().CollectRunEndingBefore(lba, out);
}

bool CollectRunStartingAfter(std::uint64_t lba, std::vector<CSectorInfo>& out) {
    return FileRecordChunkList().CollectRunStartingAfter(lba, out);
}

// A record inside an MFT run FindMftRun knows is already part of a located MFT. Only the others
// are kept, and the result says whether any are left.
bool FilterFileRecords(const std::vector<CSectorInfo>& records, std::vector<CSectorInfo>& out) {
    out.clear();
    std::uint64_t runStart = 0, runSectors = 0;
    for (const CSectorInfo& r : records)
        if (!FindMftRun(r.lba, runStart, runSectors))
            out.push_back(r);
    return !out.empty();
}

void AddPartsFromSectorInfos(const std::vector<CSectorInfo>& records, platform::StatusWord& state) {
    IFoundFileServices* files = foundFiles();
    if (!files)
        return;
    // n < 50 holds below, so the room passed on, 50 - n, cannot wrap.
    const std::uint32_t n = files->ModelRecordCount();
    if ((n > kModelRecordsForBigRuns && records.size() < kBigRunRecords) ||
        (n > kModelRecordsForHugeRuns && records.size() < kHugeRunRecords) || n >= kMostModelRecords)
        return;
    std::vector<CPartInfo> list;
    if (!AddStrayFileRecords(records, list, GetScanPart().openPath, kMostModelRecords - n, state))
        return;
    for (CPartInfo& p : list) {
        // A volume listed once; a record the model refuses (no files) is
        // freed with the last copy of its tables.
        if (RememberVolumeLba(p.startLba))
            continue;
        files->AddParsedPart(p, &state);
    }
}

void CollectFoundParts(std::uint32_t fileRecordCount, platform::StatusWord& state, std::uint64_t blockLba,
                       std::vector<CSectorInfo>& records) {
    // Scans of a place below a volume's root gather no runs.
    if (IsPlaceBelowVolumeRoot(GetScanPart()))
        return;
    // A chunk with FILE records only extends runs. A chunk without them is what lets the runs
    // beside it be collected, each side on its own.
    if (fileRecordCount > 0) {
        RememberFileRecordChunk(fileRecordCount, records, blockLba);
        return;
    }
    std::vector<CSectorInfo> run, kept;
    if (CollectRunEndingBefore(blockLba, run) && FilterFileRecords(run, kept))
        AddPartsFromSectorInfos(kept, state);
    if (CollectRunStartingAfter(blockLba, run) && FilterFileRecords(run, kept))
        AddPartsFromSectorInfos(kept, state);
}

// ---- volumes of boot sectors ----

bool AddFoundVolumeWhileScanning(platform::StatusWord& state, ByteView sector, std::uint64_t lba,
                                 std::uint8_t kind) {
    // FAT16 boot sectors only queue follow-up chunks. They make no volume here.
    if (kind != kSectorNtfsBoot && kind != kSectorFat32Boot && kind != kSectorExfatBoot)
        return false;
    const CPartInfo scan = GetScanPart();
    if (IsPlaceBelowVolumeRoot(scan))
        return false;
    CDiskHandle disk;
    if (!OpenPartImage(scan, disk))
        return false;
    CPartInfo part;
    const bool probed = ProbeFileSystemAt(disk, sector, lba, part);
    // The disk is closed before the filesystem parse, which opens its own.
    CloseDisk(disk);
    if (!probed)
        return false;
    part.openPath = scan.openPath;
    // A start already listed counts as found, and it is not parsed again.
    if (RememberVolumeLba(part.startLba))
        return true;
    // The volume must start within the scanned part. With a scan start of 2048 and 1000000
    // sectors, a start of 500000 lies 497952 in and passes.
    if (part.startLba < scan.startLba || part.startLba - scan.startLba > scan.sectorCount)
        return false;
    if (ParsePartFileSystem(state, part) == 0)
        return false;
    IFoundFileServices* files = foundFiles();
    // With no model, the parsed volume still counts as found.
    if (!files)
        return true;
    std::vector<CPartInfo> picked;
    // Whatever records PickAndRecycle leaves in `picked` are added, with their file starts.
    files->PickAndRecycle(picked, part, 1);
    addParsedParts(*files, picked, state);
    return true;
}

// Queues the chunk before each kept boot sector, the chunk at the volume's end, and the chunk
// after that. For an NTFS boot at 2048 with 1000000 sectors, these are 2048 - C when 2048 > C,
// then 1002048 and 1002048 + C. Ends are clamped against wrapping.
void QueueFollowUpChunks(const std::vector<CSectorInfo>& records) {
    for (const CSectorInfo& r : records) {
        if (r.typeId != kSectorNtfsBoot && r.typeId != kSectorFat16Boot && r.typeId != kSectorFat32Boot)
            continue;
        const ByteView sector = keptSector(r);
        if (sector.empty())
            continue;
        const std::uint64_t lba = r.lba;
        if (lba > kScanChunkSize)
            QueueScanChunk(lba - kScanChunkSize);
        const std::uint64_t total = r.typeId == kSectorNtfsBoot ? leAt<std::uint64_t>(sector, kNtfsTotalSectorsOffset)
                                                                : leAt<std::uint32_t>(sector, kFatTotalSectorsOffset);
        const std::uint64_t end = addClamped(lba, total);
        QueueScanChunk(end);
        QueueScanChunk(addClamped(end, kScanChunkSize));
        // A backup boot sector at the volume's end: where the volume begins.
        if (r.typeId == kSectorNtfsBoot && lba > total) {
            const std::uint64_t start = lba - total;
            QueueScanChunk(start);
            if (start >= kScanChunkSize)
                QueueScanChunk(start - kScanChunkSize);
        }
    }
}

// ---- existing partitions ----

void ReloadRealPartInfo(std::vector<CPartInfo>& out, platform::StatusWord& state, const CPartInfo& current) {
    std::vector<CPartInfo> volumes;
    // An image file has no volumes of the device lists.
    if (current.deviceKind != kDevImageFile)
        FindCurrentVolumes(volumes, current.diskNumber, current.startLba, current.sectorCount);
    if (volumes.empty()) {
        ReloadTargetVolume(out, state, current);
        return;
    }
    const bool placeBelowRoot = IsPlaceBelowVolumeRoot(current);
    for (CPartInfo& v : volumes) {
        if (!current.mounted) {
            // Read through the scanned disk, where the volume starts at its disk LBA.
            v.startLba = v.diskStartLba;
            v.openPath = current.openPath;
        }
        // Each volume start is listed once; a start listed earlier is skipped before parsing.
        if (RememberVolumeLba(v.startLba))
            continue;
        // The table is created before parsing so the parse fills this record's own tables.
        v.tables = std::make_shared<PartTables>();  // its own node table, not the device list's
        if (ParsePartFileSystem(state, v) == 0)
            continue;
        v.mounted = 1;
        AddParsedRealPart(out, current.recoveryMode, v, placeBelowRoot);
    }
}

// The same reload for the part being scanned.
void ReloadRealPartInfo(std::vector<CPartInfo>& out, platform::StatusWord& state) {
    ReloadRealPartInfo(out, state, GetScanPart());
}

void AddRealPartInfo(platform::StatusWord& state) {
    std::vector<CPartInfo> parts;
    ReloadRealPartInfo(parts, state);
    if (IFoundFileServices* files = foundFiles()) {
        bool told = false;
        for (CPartInfo& p : parts) {
            // Each record goes to the model before its file starts are noted.
            files->AddParsedPart(p, &state);
            AddPartFileStarts(p);
            if (!told && files->ModelRecordCount() > kFirstPartitionRecord) {
                files->NotifyViews(WM_FILEVIEW_RESET, kFirstPartitionRecord, 0);
                told = true;
            }
        }
    }
    SendReportEvent(kRealPartReportEvent, "Add real part info", true);
    // Replays run after the real volumes are listed, so a boot sector of one of them stops at
    // RememberVolumeLba.
    ReplayFoundFiles();
    ReplayStructureInfos(state);
}

// Re-shows recorded finds, grouped by touching chunks. Records in chunks 0, 0, C and 3C show as
// {0, 0, C} at 0 and {3C} at 3C.
void ReplayFoundFiles() {
    const CPartInfo scan = GetScanPart();
    std::list<CSectorInfo> infos;
    CollectSectorInfoList(infos, true);
    const bool bounded = IsClusterBoundedMode(scan.recoveryMode);
    const auto& hasFree = scanHooks().chunkHasFreeCluster;
    // This holds the last chunk without a free cluster, so records that follow in the same chunk
    // skip the hook.
    std::uint64_t lastWithout = UINT64_MAX;  // the last chunk without a free cluster
    std::vector<CSectorInfo> group;
    std::uint64_t groupLba = 0, previous = 0;
    for (CSectorInfo& r : infos) {
        const std::uint64_t chunk = chunkFloor(r.lba);
        if (bounded) {
            if (chunk == lastWithout)
                continue;
            // In cluster-bounded mode, with no hook set, every chunk is kept.
            if (hasFree && !hasFree(scan, chunk)) {
                lastWithout = chunk;
                continue;
            }
        }
        // A group ends when a record's chunk is neither the previous chunk nor the one after it.
        if (!group.empty() && chunk != previous && chunk != previous + kScanChunkSize) {
            ShowFoundFilesNow(group, groupLba);
            group.clear();
        }
        if (group.empty())
            groupLba = chunk;
        group.push_back(std::move(r));
        previous = chunk;
    }
    if (!group.empty())
        ShowFoundFilesNow(group, groupLba);
}

// Only boot sectors with a kept 512-byte copy can be probed again. Stray FILE records then meet
// the same model limits as during the scan.
void ReplayStructureInfos(platform::StatusWord& state) {
    std::vector<CSectorInfo> boots;
    CollectStructureInfos(boots);
    for (const CSectorInfo& b : boots) {
        const ByteView sector = keptSector(b);
        if (!sector.empty())
            AddFoundVolumeWhileScanning(state, sector, b.lba, b.typeId);
    }
    std::vector<CSectorInfo> strays;
    CollectStrayFileRecords(strays);
    if (!strays.empty())
        AddPartsFromSectorInfos(strays, state);
}

void InstallFoundVolumes(ScanHooks& hooks, PostScanSteps& steps) {
    hooks.addRealPartInfo = AddRealPartInfo;
    hooks.foundVolumeWhileScanning = [](const ScanSectorContext& ctx, std::uint8_t kind) {
        if (ctx.state)
            AddFoundVolumeWhileScanning(*ctx.state, ctx.sector, ctx.lba, kind);
    };
    hooks.collectFoundParts = CollectFoundParts;
    hooks.queueFollowUpChunks = [](std::vector<CSectorInfo>& records) {
        // MFT runs are looked for before the chunks are queued.
        FindMftFromFoundRecords(records);
        QueueFollowUpChunks(records);
    };
    // The list is cleared at both ends of a session, so one scan's FILE-record chunks never join
    // another's runs.
    hooks.sessionStart.push_back([] { FileRecordChunkList().Clear(); });
    hooks.sessionEnd.push_back([] { FileRecordChunkList().Clear(); });
    steps.reloadRealPartInfo = [](std::vector<CPartInfo>& results, platform::StatusWord& state,
                                  const CPartInfo& current) { ReloadRealPartInfo(results, state, current); };
    steps.rebuildNtfsFromFoundRecords = RebuildNtfsFromFoundRecords;
}
