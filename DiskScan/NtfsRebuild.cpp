/*
 * Turns FILE records that a deep scan found with no boot sector behind them into NTFS volumes.
 * After the scan, RebuildNtfsFromFoundRecords cuts the records into stretches and asks
 * FindNtfsPartStart for the start and cluster size of each long enough stretch. Stretches that
 * agree are merged into one plan. A stretch without a vote joins the plan whose $MFT record puts
 * it where it lies, or else takes a fallback start. Each plan not already listed is then built and
 * appended. While the scan runs, FindMftFromFoundRecords queues the chunk where a volume would
 * begin, and the stray helpers build volumes from records outside every known $MFT extent.
 */
#include "DiskScan/NtfsRebuild.h"

#include <algorithm>

#include "Base/FoundFileServices.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/MetaRuns.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/ParseNtfs/FoundStart.h"
#include "ParseFileSystem/ParseNtfs/FoundVolume.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace {

using ntfs::FoundRecordRef;


// Stretches that share a start and cluster size: one volume (a fragmented
// $MFT gives several).
struct FoundVolumePlan {
    std::uint64_t startLba = 0;
    std::uint32_t sectorsPerCluster = 0;
    // Every stretch merged into this plan, in the order plan() received them; BuildFoundNtfsPart
    // gets them all at once.
    ntfs::FoundRecordList records;
};

// The volumes of the list: a volume split into its existing and its
// deleted files is one.
std::size_t listedVolumes(const std::vector<CPartInfo>& results) {
    // Carved lists are skipped and equal starts count once. Example: starts 2048 (existing files),
    // 2048 (deleted files) and 500000 sort to {2048, 2048, 500000}, and unique leaves 2.
    std::vector<std::uint64_t> starts;
    for (const CPartInfo& p : results)
        if (p.fileSysType != kFsCarved)
            starts.push_back(p.startLba);
    std::sort(starts.begin(), starts.end());
    return static_cast<std::size_t>(std::unique(starts.begin(), starts.end()) - starts.begin());
}

bool listsNtfsAt(const std::vector<CPartInfo>& results, std::uint64_t startLba) {
    // Only an NTFS record at exactly this start matches; a FAT record at the same start does not
    // block a rebuild.
    return std::any_of(results.begin(), results.end(),
                       [&](const CPartInfo& p) { return p.fileSysType == kFsNtfs && p.startLba == startLba; });
}

std::vector<ntfs::FoundIndxRef> indxBlocksOf(const std::vector<CSectorInfo>& infos) {
    // The INDX blocks in the order of `infos`, each with its LBA and detail value, as
    // BuildIndxIndex takes them.
    std::vector<ntfs::FoundIndxRef> blocks;
    for (const CSectorInfo& r : infos)
        if (r.typeId == kSectorIndexRecord)
            blocks.push_back({r.lba, r.detailValue});
    return blocks;
}

std::uint8_t typeOfName(std::u16string_view name) {
    const int type = GetFileTypeByExt(name);
    // Only a type that fits the one-byte type id is kept. Example: 300 gives 0, and so does any
    // non-positive answer.
    return type > 0 && type <= 255 ? static_cast<std::uint8_t>(type) : 0;
}

}  // namespace

void CollectFileRecordInfos(const std::vector<CSectorInfo>& infos, std::vector<CSectorInfo>& out) {
    // Cleared first, so a second call does not add to the records of the first.
    out.clear();
    for (const CSectorInfo& r : infos)
        if (r.typeId == kSectorFileRecord)
            out.push_back(r);
}

bool HasFileRecordInfos(const std::vector<CSectorInfo>& infos) {
    // Counts over the whole vector and needs at least 4 FILE records.
    return std::count_if(infos.begin(), infos.end(),
                         [](const CSectorInfo& r) { return r.typeId == kSectorFileRecord; }) > 3;
}

ntfs::FoundRecordList FoundRecordsOf(const std::vector<CSectorInfo>& infos) {
    // Keeps the order of `infos`; the stretches of GroupFileRecords index into this list by first
    // and count.
    ntfs::FoundRecordList refs;
    for (const CSectorInfo& r : infos)
        if (r.typeId == kSectorFileRecord)
            refs.push_back({r.lba, r.detailAs<ntfs::CFoundFileRecInfo>()});
    return refs;
}

std::size_t RebuildStretchNeed(std::size_t listed) {
    // Example: 0 listed gives 0, raised to 128; 3 listed give 150; 30 listed give 1500, cut to
    // 1024.
    return std::clamp(kStretchRecordsPerPart * listed, kMinRebuildStretch, kMaxRebuildStretch);
}

void RebuildNtfsFromFoundRecords(std::vector<CPartInfo>& results, std::vector<CSectorInfo>& infos,
                                 const CDiskHandle& disk, const std::string& openPath, platform::StatusWord& state) {
    // With parsing off it returns before any stage text is posted.
    if (!ntfs::CurrentParseSettings().parseFileSystems)
        return;
    PostStageTexts("FindFileByFragFileSys");
    CProgressInfo stats{};
    stats.kind = kProgressParse;
    const ntfs::FoundRecordList records = FoundRecordsOf(infos);
    // Example: exactly 9 FILE records return here; 10 go on.
    if (records.size() <= kMinRebuildRecords)
        return;
    // Built once and shared by every FindNtfsPartStart call below.
    const ntfs::IndxIndex indx = ntfs::BuildIndxIndex(indxBlocksOf(infos));

    std::vector<FoundVolumePlan> volumes;
    // Stretches with the same start but another cluster size become a separate plan. New plans go
    // at the end, so a plan's index stays fixed while the later loops run.
    const auto plan = [&](std::uint64_t startLba, std::uint32_t spc, std::span<const FoundRecordRef> group) {
        auto same = std::find_if(volumes.begin(), volumes.end(), [&](const FoundVolumePlan& v) {
            return v.startLba == startLba && v.sectorsPerCluster == spc;
        });
        if (same == volumes.end())
            same = volumes.insert(volumes.end(), FoundVolumePlan{startLba, spc, {}});
        same->records.insert(same->records.end(), group.begin(), group.end());
    };
    // Stretches without a vote wait for the voted volumes: a piece of a
    // fragmented $MFT whose folders are all too large to vote belongs to the
    // volume whose $MFT record puts it where it lies.
    std::vector<ntfs::FoundStretch> unvoted;
    // Counted once; each new plan then raises the need through volumes.size(). Example: 2 listed
    // and 1 plan need max(150, 128) = 150 records.
    const std::size_t listed = listedVolumes(results);
    // The loop has no step of its own; each pass relies on GroupFileRecords to move `start`. It
    // also ends when a stop is requested.
    for (std::size_t start = 0; start < records.size() && !platform::stopRequested(state);) {
        ntfs::FoundStretch stretch;
        if (!ntfs::GroupFileRecords(records, stretch, start))
            continue;
        // A stretch that is too short is dropped outright and does not wait with the unvoted
        // stretches.
        if (stretch.count < RebuildStretchNeed(listed + volumes.size()))
            continue;
        const auto group = std::span(records).subspan(stretch.first, stretch.count);
        std::uint64_t startLba = 0;
        std::uint32_t spc = 0;
        // On a vote, startLba and spc hold that vote; a stretch without one waits for the voted
        // volumes.
        if (ntfs::FindNtfsPartStart(disk, startLba, spc, indx, group, &state))
            plan(startLba, spc, group);
        else
            unvoted.push_back(stretch);
    }
    // mfts[i] belongs to volumes[i] and may be null. The list is sized before the unvoted loop, so
    // a plan that loop adds can never be joined.
    std::vector<const ntfs::CFoundFileRecInfo*> mfts;
    for (const FoundVolumePlan& v : volumes)
        mfts.push_back(ntfs::FindVolumeMft(records, v.startLba, v.sectorsPerCluster));
    for (const ntfs::FoundStretch& stretch : unvoted) {
        const auto group = std::span(records).subspan(stretch.first, stretch.count);
        const FoundRecordRef& first = group.front();
        bool joined = false;
        for (std::size_t i = 0; i < mfts.size() && !joined; ++i) {
            const std::uint64_t startLba = volumes[i].startLba;
            const std::uint32_t spc = volumes[i].sectorsPerCluster;
            // Joined when this volume's $MFT places the stretch's first record number at the very
            // LBA where that record was found.
            joined = mfts[i] && ntfs::MftRecordLba(*mfts[i], startLba, spc, first.info->recordNumber) == first.lba;
            if (joined)
                plan(startLba, spc, group);
        }
        if (joined)
            continue;
        // The fallback start uses the fixed fallback cluster size; several stretches that fall
        // back to one start merge into one plan. When FallbackPartStart gives nothing, the stretch
        // is dropped.
        if (const auto fallback = ntfs::FallbackPartStart(first))
            plan(*fallback, ntfs::kFallbackSectorsPerCluster, group);
    }

    IFoundFileServices* files = foundFiles();
    for (const FoundVolumePlan& v : volumes) {
        // A stop or missing found-file services ends the building; volumes appended before this
        // stay in the list.
        if (platform::stopRequested(state) || !files)
            return;
        // An NTFS volume already listed at this start wins, and no second one is built.
        if (listsNtfsAt(results, v.startLba))
            continue;
        CPartInfo part = ntfs::MakeFoundNtfsRecord(v.startLba, v.sectorsPerCluster, openPath);
        // A failed build frees the partial node table and ends the rebuild; later plans are not
        // built.
        if (!ntfs::BuildFoundNtfsPart(disk, part, stats, v.records, state)) {
            files->FreeNodeTable(part);
            return;
        }
        results.push_back(part);
    }
}

void FindMftFromFoundRecords(const std::vector<CSectorInfo>& records) {
    const ntfs::FoundRecordList refs = FoundRecordsOf(records);
    if (refs.size() <= 3)
        return;
    std::vector<ntfs::CFileRecordRun> runs;
    ntfs::FindFileRecordRuns(refs, runs);
    for (const ntfs::CFileRecordRun& run : runs) {
        if (run.count <= 3)
            continue;
        const auto span = std::span(refs).subspan(run.firstIndex, run.count);
        if (run.isMft) {
            // A run that is itself an $MFT gives its start through GetPartStartFromMft, and the
            // run is never treated as an ordinary run.
            if (const auto start = ntfs::GetPartStartFromMft(span))
                QueueScanChunk(*start);
            continue;
        }
        // Without a summary there is no record number to count back from.
        if (!span.front().info)
            continue;
        // Sectors between record 0 and this record, widened to 64 bits before multiplying.
        // Example: record 100 found at LBA 50000 puts record 0 at 50000 - 100 × kRecordSectors.
        const std::uint64_t before = std::uint64_t{span.front().info->recordNumber} * ntfs::kRecordSectors;
        // Only a strictly positive start is queued, which also keeps the subtraction from
        // wrapping.
        if (run.lba > before)
            QueueScanChunk(run.lba - before);
    }
}

void CollectStrayFileRecords(std::vector<CSectorInfo>& out) {
    out.clear();
    std::vector<CSectorInfo> infos;
    CollectSectorInfos(infos, true, true);
    // The extent FindMftRun reported last; runSectors 0 means none yet.
    std::uint64_t runStart = 0, runSectors = 0;
    for (CSectorInfo& r : infos) {
        if (r.typeId != kSectorFileRecord)
            continue;
        // Subtracting before comparing tests the half-open extent without computing runStart +
        // runSectors, which could wrap.
        if (runSectors != 0 && r.lba >= runStart && r.lba - runStart < runSectors)
            continue;  // in the $MFT extent found last
        // runStart and runSectors are handed over here, and the check above reads them again for
        // the records that follow.
        if (FindMftRun(r.lba, runStart, runSectors))
            continue;
        // Moved, because `infos` is local and is dropped on return.
        out.push_back(std::move(r));
    }
}

bool BuildStrayNtfsPart(std::vector<CPartInfo>& list, const std::string& openPath, CProgressInfo& stats,
                        std::span<const FoundRecordRef> group, platform::StatusWord& state) {
    if (group.empty())
        return false;
    // The start comes from the group's first record alone.
    const auto start = ntfs::FallbackPartStart(group.front());
    if (!start)
        return false;
    CPartInfo part = ntfs::MakeFoundNtfsRecord(*start, ntfs::kFallbackSectorsPerCluster, openPath);
    // Each stray volume opens its own handle and closes it after the build, whether or not the
    // build succeeded.
    CDiskHandle disk;
    if (!OpenPartImage(part, disk))
        return false;
    ntfs::FoundBuildOptions options;
    // Gives the nodes a file type from their names.
    options.typeOfName = typeOfName;
    const bool built = ntfs::BuildFoundNtfsPart(disk, part, stats, group, state, options);
    CloseDisk(disk);
    // On failure the partial node table is freed and `list` is left as it was.
    if (!built) {
        if (IFoundFileServices* files = foundFiles())
            files->FreeNodeTable(part);
        return false;
    }
    list.push_back(part);
    return true;
}

bool AddStrayFileRecords(const std::vector<CSectorInfo>& strays, std::vector<CPartInfo>& list,
                         const std::string& openPath, std::size_t mostParts, platform::StatusWord& state) {
    // Emptied first, so the result says only whether this call built anything.
    list.clear();
    CProgressInfo stats{};
    stats.kind = kProgressParse;
    const ntfs::FoundRecordList records = FoundRecordsOf(strays);
    // Only built volumes count toward `mostParts`, so after a failed build the later stretches are
    // still tried.
    for (std::size_t start = 0; start < records.size() && list.size() < mostParts && !platform::stopRequested(state);) {
        ntfs::FoundStretch stretch;
        // Example: a stretch of 255 records is skipped; one of 256 is built.
        if (ntfs::GroupFileRecords(records, stretch, start) && stretch.count >= kStrayStretchRecords)
            BuildStrayNtfsPart(list, openPath, stats, std::span(records).subspan(stretch.first, stretch.count),
                               state);
    }
    return !list.empty();
}
