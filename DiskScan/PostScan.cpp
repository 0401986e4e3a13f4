// The post-scan organisation; see PostScan.h.
#include "DiskScan/PostScan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/PartitionTable.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ClusterGeometry.h"
#include "DiskScan/MetaRuns.h"
#include "DiskScan/ScanContentChecks.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/DeviceClaims.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"

namespace {

// The site tag that MemAlloc gets for the parsed-start array in CollectParsedFileStarts.
constexpr std::uint16_t kParsedStartsSite = 767;

// Carved file types are the ids up to kLastCarvedTypeId; the structure kinds lie above them.
bool isCarvedId(std::uint8_t typeId) { return typeId <= kLastCarvedTypeId; }
// Video records do not end a gap, so a carved file's size runs across them up to the next record
// of any other kind.
bool isGapStop(std::uint8_t typeId) { return !IsVideoRecordKind(typeId); }

std::uint64_t recordEnd(const CPartInfo& record) {
    const std::uint64_t end = record.startLba + record.sectorCount;
    // Saturates instead of wrapping. Example: a start of 2^64 - 10 with 20 sectors wraps to 9,
    // which is below the start, so the end is UINT64_MAX.
    return end < record.startLba ? UINT64_MAX : end;
}

std::string withoutTrailingSlash(std::string path) {
    // A lone "/" is kept. Examples: "/mnt//" gives "/mnt", and "//" gives "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A copy of a record for the node lookups (copies share the node table).
CFileNode* nodeOf(IFoundFileServices& files, CPartInfo& part, std::uint32_t id) {
    CFileNode* node = files.GetFileNode(part, id);
    // A node is used only when the slot holds that very id and a name, so callers can skip empty
    // slots and gaps.
    return node && node->id == id && node->name ? node : nullptr;
}

// Borrows each record's detail pointer, so `infos` must outlive the result; a record with no
// content check gets Unchecked.
std::vector<CarvedFile> carvedFilesOf(const std::vector<CSectorInfo>& infos) {
    std::vector<CarvedFile> files;
    files.reserve(infos.size());
    for (const CSectorInfo& r : infos)
        if (isCarvedId(r.typeId))
            files.push_back({r.typeId, static_cast<ValidateResult>(r.result), r.lba, r.size, r.detail.get(),
                             ScanContentCheckOf(r.lba, r.typeId).value_or(ContentCheck::Unchecked)});
    return files;
}

}  // namespace

// ---- stage texts, modes and places ----

void PostStageTexts(std::string_view stageKey) {
    PostProgressText(GetLangText("PrepairRecoverFile"), GetLangText(stageKey), "");
}

std::uint32_t EffectiveRecoveryMode(const CPartInfo& record) {
    // A cluster-bounded mode needs a cluster size read from the boot sector; without one, the
    // whole device is recovered.
    if (!IsClusterBoundedMode(record.recoveryMode))
        return record.recoveryMode;
    // An image file always falls back to whole-device recovery.
    if (record.deviceKind == kDevImageFile)
        return kRecoverWholeDevice;
    switch (record.fileSysType) {
    case kFsNtfs:
    case kFsFat16:
    case kFsFat32:
    case kFsFoundFat32:
        // sectors per cluster
        return record.bootSector[13] != 0 ? record.recoveryMode : std::uint32_t{kRecoverWholeDevice};
    case kFsExfat:
        // power of two of it
        return record.bootSector[109] <= 25 ? record.recoveryMode : std::uint32_t{kRecoverWholeDevice};
    default:
        // Other file systems have no cluster geometry here.
        return kRecoverWholeDevice;
    }
}

bool IsPlaceBelowVolumeRoot(const CPartInfo& record) {
    // Only folder and desktop places can lie below a volume root.
    if (record.deviceKind != kDevFolder && record.deviceKind != kDevDesktop)
        return false;
    if (record.placePath.empty())
        return false;
    const std::string place = withoutTrailingSlash(record.placePath);
    // With no known volume path, every place except "/" counts as below the root.
    if (record.volumePath.empty())
        return place != "/";
    // Both paths lose their trailing slashes first, so "/data/" against "/data" counts as the root
    // itself.
    return place != withoutTrailingSlash(record.volumePath);
}

// ---- collection, filter, sizes ----

void CollectPostScanInfos(const CPartInfo& current, std::vector<CSectorInfo>& infos) {
    // In cluster-bounded mode only the cluster-aligned records are collected.
    if (IsClusterBoundedMode(current.recoveryMode))
        CollectAlignedFileInfos(current, infos);
    else
        CollectSectorInfos(infos, false, true);
}

void FilterInfosBySelection(std::vector<CSectorInfo>& infos) {
    std::vector<CFileTypeInfo> types;
    GetFileTypeInfos(types, true);
    FilterInfosBySelection(infos, GetDeepScanParam(), types);
}

void FilterInfosBySelection(std::vector<CSectorInfo>& infos, const CDeepScanParam& param,
                            const std::vector<CFileTypeInfo>& types) {
    // Only registered types count: an empty slot selects nothing and
    // deselects nothing.
    std::vector<std::int8_t> selected(kLastFileTypeId + 1, -1);
    // Stays true when no type is registered, so an empty type list filters no file type.
    bool allSelected = true;
    for (const CFileTypeInfo& t : types) {
        if (t.typeId < kFirstFileTypeId || t.typeId > kLastFileTypeId)
            continue;
        selected[static_cast<std::size_t>(t.typeId)] = t.selected != 0 ? 1 : 0;
        allSelected = allSelected && t.selected != 0;
    }
    const bool ntfs = IsOptionOn(param.ScanNtfs);
    const bool fat = IsOptionOn(param.ScanFat);
    const bool exfat = IsOptionOn(param.ScanExfat);
    // Nothing is filtered only when every registered type and all three file systems are selected.
    if (allSelected && ntfs && fat && exfat)
        return;
    std::erase_if(infos, [&](const CSectorInfo& r) {
        const std::uint8_t t = r.typeId;
        // Each file system's structure kinds go with its scan option, whatever the file-type
        // selection says.
        if (t >= kSectorNtfsBoot && t <= kSectorIndexRecord)
            return !ntfs;
        if (t >= kSectorFat16Boot && t <= kSectorFatDir)
            return !fat;
        if (t == kSectorExfatBoot || t == kSectorExfatDir)
            return !exfat;
        // Only a registered, deselected type is removed. Example: an unregistered id stays at -1
        // and is kept.
        return !allSelected && t >= kFirstFileTypeId && t <= kLastFileTypeId && selected[t] == 0;
    });
}

// Bytes from this record to the next non-video record, or to the end of the range, capped at
// kMaxGapSectors. Example: from 1000 to a stop at 1100 gives 100 × 512 = 51200 bytes.
std::uint64_t GapToNextRecord(const std::vector<CSectorInfo>& infos, std::size_t index, const CPartInfo& current) {
    if (index >= infos.size())
        return 0;
    const std::uint64_t from = infos[index].lba;
    std::uint64_t to = recordEnd(current);
    for (std::size_t j = index + 1; j < infos.size(); ++j) {
        if (isGapStop(infos[j].typeId)) {
            to = infos[j].lba;
            break;
        }
    }
    // Covers an index past the end and a next record at or below this one: both give 0.
    if (to <= from)
        return 0;
    return std::min(to - from, kMaxGapSectors) * 512;
}

void SizeOpenCarvedFiles(std::vector<CSectorInfo>& infos, const CPartInfo& current) {
    // The last record is sized too, to the end of the range: a file carved
    // at the end of the scan is as real as any other. Only the live display
    // holds it back, as the next block may still start a record before it.
    const bool bounded = IsClusterBoundedMode(current.recoveryMode);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        CSectorInfo& r = infos[i];
        // Only carved records still without a size are measured; a size the validator gave is
        // kept.
        if (r.size != 0 || !isCarvedId(r.typeId))
            continue;
        r.size = GapToNextRecord(infos, i, current);
        std::uint64_t freeBytes = 0;
        // In cluster-bounded mode the free run at the record replaces the gap when FreeRunBytesAt
        // finds one.
        if (bounded && FreeRunBytesAt(current, r.lba, r.size, freeBytes))
            r.size = freeBytes;
    }
}

// ---- found partitions ----

void CollectKeyInfos(const std::vector<CSectorInfo>& infos, std::vector<CSectorInfo>& keys) {
    // Keeps the structure sectors that can start a volume; FILE records and FAT directory sectors
    // are left out.
    keys.clear();
    for (const CSectorInfo& r : infos)
        if (IsStructureKind(r.typeId) && r.typeId != kSectorFileRecord && r.typeId != kSectorFatDir)
            keys.push_back(r);
}

void OrganizePartKeyInfo(const CDiskHandle& disk, const std::vector<CSectorInfo>& infos,
                         std::vector<CPartInfo>& found) {
    PostStageTexts("OrganizePartKeyInfo");
    std::vector<CSectorInfo> keys;
    CollectKeyInfos(infos, keys);
    std::vector<FoundStructureSector> tables, boots;
    for (const CSectorInfo& r : keys) {
        // Table and boot sectors keep a copy of their sector as detail.
        const auto* sector = r.detailAs<std::uint8_t>();
        // A record without a 512-byte copy of its sector cannot be parsed and is skipped.
        if (!sector || MemBlockSize(sector) < 512)
            continue;
        FoundStructureSector f;
        f.lba = r.lba;
        std::memcpy(f.sector.data(), sector, 512);
        // Only tables at a nonzero LBA are read as extended tables; a table at LBA 0 is left out.
        if ((r.typeId == kSectorEbr || r.typeId == kSectorMbr) && r.lba != 0) {
            f.kind = kFoundEbr;
            tables.push_back(f);
        } else if (r.typeId == kSectorNtfsBoot || r.typeId == kSectorFat16Boot || r.typeId == kSectorFat32Boot ||
                   r.typeId == kSectorExfatBoot) {
            // The boot sector's kind id itself tells AddPartsFromBootSectors which file system to
            // read.
            f.kind = r.typeId;
            boots.push_back(f);
        }
    }
    std::vector<CPartInfo> candidates;
    // Table entries and boot sectors add to one candidate list.
    AddPartsFromEbrSectors(candidates, tables, disk);
    AddPartsFromBootSectors(candidates, boots, disk);
    // A candidate whose start RememberVolumeLba already knows is dropped, so a volume reloaded by
    // ReloadTargetVolume or found twice yields one record.
    for (CPartInfo& p : candidates)
        if (!RememberVolumeLba(p.startLba))
            found.push_back(std::move(p));
}

void KeepSelectedFoundParts(std::vector<CPartInfo>& found, const CPartInfo& current) {
    KeepSelectedFoundParts(found, current, GetDeepScanParam());
}

void KeepSelectedFoundParts(std::vector<CPartInfo>& found, const CPartInfo& current, const CDeepScanParam& param) {
    // A range that begins within kLowRangeStartSectors accepts volumes from LBA 0; any other range
    // accepts them only from its own start up to its end.
    const std::uint64_t low = current.startLba <= kLowRangeStartSectors ? 0 : current.startLba;
    const std::uint64_t end = recordEnd(current);
    std::erase_if(found, [&](const CPartInfo& p) {
        if (!IsOptionOn(param.ScanNtfs) && p.fileSysType == kFsNtfs)
            return true;
        if (!IsOptionOn(param.ScanFat) && (p.fileSysType == kFsFat16 || p.fileSysType == kFsFat32))
            return true;
        if (!IsOptionOn(param.ScanExfat) && p.fileSysType == kFsExfat)
            return true;
        return p.startLba < low || p.startLba >= end;
    });
}

void MergeFoundParts(const CPartInfo& current, std::vector<CPartInfo>& found, const CDiskHandle& disk,
                     platform::StatusWord& state, std::vector<CSectorInfo>& infos) {
    // The steps depend on each other's order: candidates are gathered, given the device path,
    // filtered, parsed, and only then split by PickFoundParts.
    OrganizePartKeyInfo(disk, infos, found);
    for (CPartInfo& p : found)
        p.openPath = current.openPath;
    KeepSelectedFoundParts(found, current);
    for (CPartInfo& p : found)
        (void)ParsePartFileSystem(state, p);  // a failed parse keeps what it has
    // Runs after the parses, once the found volumes are known.
    CollectMetaRuns(infos);
    PickFoundParts(found);
}

void PickFoundParts(std::vector<CPartInfo>& found) {
    IFoundFileServices* files = foundFiles();
    // With NoPickFile set to "1", or with no services, each found volume stays one record.
    if (GetBaseCfg("NoPickFile") == "1" || !files)
        return;
    // A found volume shows its existing and its deleted files whatever the
    // recovery mode: the mode only says what the scan looked for.
    std::vector<CPartInfo> picked;
    for (CPartInfo& p : found) {
        CPartInfo deleted;
        // PickNodes moves the deleted nodes into `deleted` and returns true when there were any;
        // that record follows its volume in the list.
        const bool split = files->PickNodes(p, deleted);
        picked.push_back(std::move(p));
        if (split)
            picked.push_back(std::move(deleted));
    }
    found = std::move(picked);
}

// ---- the result list ----

bool PartHasNamedFiles(CPartInfo& part) {
    IFoundFileServices* files = foundFiles();
    if (!files)
        return false;
    int named = 0;
    // Ids 0 and 1 are skipped. Three nodes whose names do not begin with '$' are enough, which
    // leaves out metadata-only volumes; nodeOf has already checked that the name is there.
    for (std::uint32_t id = 2; id < part.nodes().nodeCount; ++id) {
        const CFileNode* node = nodeOf(*files, part, id);
        if (node && node->name[0] != u'$' && ++named >= 3)
            return true;
    }
    return false;
}

void DropEmptyFoundParts(std::vector<CPartInfo>& results) {
    IFoundFileServices* files = foundFiles();
    // Short lists are kept whole; in longer ones each dropped record frees its node table.
    if (results.size() < kDropEmptyMinRecords || !files)
        return;
    std::vector<CPartInfo> kept;
    for (CPartInfo& p : results) {
        if (PartHasNamedFiles(p))
            kept.push_back(std::move(p));
        else
            files->FreeNodeTable(p);
    }
    results = std::move(kept);
}

void GroupLostFilesOfParts(std::vector<CPartInfo>& results) {
    IFoundFileServices* files = foundFiles();
    if (!files)
        return;
    for (CPartInfo& p : results) {
        const std::uint32_t count = p.nodes().nodeCount;
        // Only records with a lost-files node and fewer than kLostFolderSplitMaxNodes nodes are
        // looked at; the lost folder is grouped only when it has more than
        // kLostFolderSplitChildren children.
        if (count <= kLostNodeId || count >= kLostFolderSplitMaxNodes)
            continue;
        const CFileNode* lost = nodeOf(*files, p, kLostNodeId);
        if (lost && lost->childCount > kLostFolderSplitChildren)
            files->GroupLostFiles(p);
    }
}

void AddParsedRealPart(std::vector<CPartInfo>& results, std::uint32_t recoveryMode, CPartInfo& part,
                       bool placeBelowRoot) {
    IFoundFileServices* files = foundFiles();
    // Without picking, the volume goes in as one record, with its existing and deleted files
    // together.
    if (GetBaseCfg("NoPickFile") == "1" || !files) {
        results.push_back(part);
        return;
    }
    // A place below the volume root gets its lost and recycled files built; any other place is
    // picked and split.
    if (placeBelowRoot)
        files->BuildLostAndRecycle(results, recoveryMode, part);
    else
        files->PickAndRecycle(results, part, recoveryMode);
}

// ---- duplicates of parsed files ----

bool CollectParsedFileStarts(const std::vector<CPartInfo>& results, std::vector<ParsedFileStart>& starts) {
    starts.clear();
    IFoundFileServices* files = foundFiles();
    // Returns false with `starts` empty when there are no services, no records, or a node total
    // outside [kParsedStartsMin, kParsedStartsMax].
    if (!files || results.empty())
        return false;
    std::uint64_t total = 0;  // 64 bits: many records of up to 2 million nodes
    for (const CPartInfo& p : results)
        total += p.nodes().nodeCount;
    if (total < kParsedStartsMin || total > kParsedStartsMax)
        return false;
    // Sized for every node; MemBlockDeleter frees it on every return.
    std::unique_ptr<ParsedFileStart[], MemBlockDeleter> array(
        static_cast<ParsedFileStart*>(MemAlloc(total * sizeof(ParsedFileStart), kParsedStartsSite)));
    std::uint64_t n = 0;
    for (const CPartInfo& record : results) {
        CPartInfo p = record;  // shares the node table
        // Starts at id 1, and `n < total` keeps the writes inside the array.
        for (std::uint32_t id = 1; id < p.nodes().nodeCount && n < total; ++id) {
            const CFileNode* node = nodeOf(*files, p, id);
            // Nodes with no start LBA are not compared with carved files.
            if (node && node->startLba != 0)
                array[n++] = {node->startLba, node->typeId};
        }
    }
    // Sorted by LBA for the forward walk in DropDuplicateCarvedFiles; entries with an equal LBA
    // keep no set order.
    std::sort(array.get(), array.get() + n,
              [](const ParsedFileStart& a, const ParsedFileStart& b) { return a.lba < b.lba; });
    starts.assign(array.get(), array.get() + n);
    return true;
}

void DropDuplicateCarvedFiles(std::vector<CarvedFile>& files, const std::vector<CPartInfo>& results) {
    if (results.empty())
        return;
    std::vector<ParsedFileStart> starts;
    if (!CollectParsedFileStarts(results, starts))
        return;
    // `a` only moves forward, so `files` are expected in increasing LBA order. A duplicate is
    // marked Invalid, not removed. Example: a carved JPEG at 5000 with a parsed JPEG at 5000 is
    // dropped; with a parsed PNG there, it is kept.
    std::size_t a = 0;
    for (CarvedFile& f : files) {
        while (a < starts.size() && starts[a].lba < f.lba)
            ++a;
        // Once past the last parsed start, no later carved file can match one.
        if (a == starts.size())
            break;
        // Every parsed file starting here counts: an existing and a deleted
        // file, or two records of one volume, may share the LBA.
        for (std::size_t b = a; b < starts.size() && starts[b].lba == f.lba; ++b)
            if (starts[b].typeId == static_cast<std::uint32_t>(f.typeId))
                f.result = ValidateResult::Invalid;
    }
}

// Nested carved files are dropped first, then the duplicates of parsed files.
CarvedFilePasses PostScanCarvedFilePasses() { return {DropNestedCarvedFiles, DropDuplicateCarvedFiles}; }

// ---- the steps ----

PostScanSteps& postScanSteps() {
    static PostScanSteps steps;
    return steps;
}

void ReloadTargetVolume(std::vector<CPartInfo>& results, platform::StatusWord& state, const CPartInfo& current) {
    // Only a file system that handles the target's type can reload it.
    if (!FileSystemOfType(current.fileSysType))
        return;
    CPartInfo part = current;
    part.tables = std::make_shared<PartTables>();  // its own node table, not the scan record's
    // A parse that finds nothing adds no record.
    if (ParsePartFileSystem(state, part) == 0)
        return;
    RememberVolumeLba(part.startLba);  // its boot sector builds no second record
    AddParsedRealPart(results, current.recoveryMode, part, IsPlaceBelowVolumeRoot(current));
}

int HandFileTagFinded(CProgressInfo& progress, std::vector<CPartInfo>& results, platform::StatusWord& state,
                      const CPartInfo& current, std::vector<CSectorInfo>& infos) {
    CDiskHandle disk;
    // If the device cannot be opened, `results` is left untouched.
    if (!OpenDisk(current.openPath, disk))
        return 0;
    // The $MFT runs and the visited FAT and exFAT directories of an earlier run are cleared before
    // anything is parsed.
    ResetMetaRuns();
    fat::ClearFatVisitedDirs();
    exfat::ClearExfatVisitedDirs();
    const PostScanSteps& steps = postScanSteps();
    // A hook set in the steps replaces the default reload.
    if (steps.reloadRealPartInfo)
        steps.reloadRealPartInfo(results, state, current);
    else
        ReloadTargetVolume(results, state, current);

    const CDeepScanParam param = GetDeepScanParam();
    // A place below the volume root gets neither found partitions nor rebuilt volumes.
    if (!IsPlaceBelowVolumeRoot(current)) {
        // A volume its table names past the device's end left no boot
        // sector to find: the end of the scan tells it is missing.
        (void)NoteTableEntriesPastEnd(current);
        std::vector<CPartInfo> found;
        MergeFoundParts(current, found, disk, state, infos);
        for (CPartInfo& p : found)
            results.push_back(std::move(p));
        // The rebuilds run only in smart scan, each one only when its hook is set.
        if (param.SmartScan != 0) {
            if (steps.rebuildNtfsFromFoundRecords)
                steps.rebuildNtfsFromFoundRecords(results, infos, disk, current.openPath, state);
            if (steps.rebuildLostFatVolumes)
                steps.rebuildLostFatVolumes(results, disk, infos, state);
            if (steps.findLostExfatVolumes)
                steps.findLostExfatVolumes(results, state, progress, disk, infos);
        }
    }
    // What the parsed volumes' live files hold, taken while every record
    // still has its nodes: the carved files and the lost volumes' files
    // are held against it.
    const DeviceClaimsShare liveClaims = BuildDeviceFileClaims(results, current.openPath);
    // Runs after the claims are taken, so the volumes it drops still count toward them.
    DropEmptyFoundParts(results);
    PostStageTexts("HandFileTagFinded");
    std::vector<CarvedFile> carved = carvedFilesOf(infos);
    // Carved files lose the parts that live files claim, but only when claims were built.
    if (liveClaims.claims)
        CutCarvedPartsOfLiveFiles(carved, *liveClaims.claims);
    BuildFindFilePart(current.openPath, results, std::move(carved), IsOptionOn(param.DropDuplicates),
                      PostScanCarvedFilePasses());
    AttachDeviceFileClaims(results, current.openPath, liveClaims);
    GroupLostFilesOfParts(results);
    FreeDeferredBlocks();
    CloseDisk(disk);
    // 1 when any record exists, whether parsed, found or built from carved files.
    return results.empty() ? 0 : 1;
}

bool HandFoundInfo(platform::StatusWord& state, std::vector<CPartInfo>& results) {
    results.clear();
    CProgressInfo progress{};
    progress.kind = 1;
    PostStageTexts("HandFoundInfo");
    CPartInfo current = GetScanPart();
    // Adjusted before collecting, because CollectPostScanInfos picks aligned or all records by
    // this mode.
    current.recoveryMode = EffectiveRecoveryMode(current);
    std::vector<CSectorInfo> infos;
    CollectPostScanInfos(current, infos);
    FilterInfosBySelection(infos);
    SizeOpenCarvedFiles(infos, current);
    // True only when HandFileTagFinded left at least one record.
    return HandFileTagFinded(progress, results, state, current, infos) == 1;
}
