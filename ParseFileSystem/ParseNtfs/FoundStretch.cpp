/*
 * Reads found FILE record summaries as pieces of master file tables, without touching the disk.
 * GroupFileRecords cuts the scan's list into stretches of records whose LBAs advance by
 * kRecordSectors per record number. EstimateFoundClusterSize turns the slack of a stretch's
 * ordinary files into a sectors-per-cluster guess through a histogram sorted by size.
 * FindFileRecordRuns, GetSpcFromMftMirr and GetPartStartFromMft recognise a found $MFT or its
 * mirror copy and work back to the volume's start. MftRecordLba and FindVolumeMft can then check
 * such a start by walking record 0's run list.
 */
#include "ParseFileSystem/ParseNtfs/FoundStretch.h"

#include <algorithm>
#include <string_view>

#include "Base/Bytes.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"

namespace ntfs {
namespace {

constexpr std::uint32_t kMinSlackBytes = 512;
// 64 KiB: a slack that rounds past the largest cluster size gives no sample.
constexpr std::uint32_t kMaxSlackBytes = kMaxSectorsPerCluster * kSectorBytes;
// Records 0 to 15 are the system files.
constexpr std::uint32_t kFirstNonSystemRecord = 16;
// Below this many samples the largest slack decides alone.
constexpr std::uint32_t kMinSlackSamples = 128;
// $MFTMirr holds four records: 4096 bytes, or one cluster when that is larger.
constexpr std::uint64_t kMirrorBytes = 4096;
// 8 sectors with 512-byte sectors; GetSpcFromMftMirr divides it by the mirror's cluster count.
constexpr std::uint64_t kMirrorSectors = kMirrorBytes / kSectorBytes;

bool readable(const FoundRecordRef& r) { return r.info != nullptr; }

// Record `next` lies where a contiguous master file table that holds
// `first` puts it.
bool followsInTable(const FoundRecordRef& first, const FoundRecordRef& next) {
    // A record that lies before `first` on disk, or is not above it in number, cannot follow it;
    // this also keeps the subtraction below from wrapping.
    if (next.lba < first.lba || next.info->recordNumber <= first.info->recordNumber)
        return false;
    const std::uint64_t numbers = std::uint64_t{next.info->recordNumber} - first.info->recordNumber;
    // Example: record 100 at LBA 5000 and record 103 at LBA 5006 fit, at two sectors per number;
    // record 103 at LBA 5008 does not.
    return next.lba - first.lba == numbers * kRecordSectors;
}

// Accepts 1, 2, 4 up to 128: x & (x - 1) clears the lowest set bit, so it is zero only for a power
// of two.
bool isPowerOfTwoSpc(std::uint64_t spc) { return spc >= 1 && spc <= kMaxSectorsPerCluster && (spc & (spc - 1)) == 0; }

std::span<const std::uint8_t> runListOf(const CFoundFileRecInfo& info) {
    if (!info.runList || info.runListLength == 0)
        return {};
    return {info.runList, info.runListLength};
}

std::optional<CDataRun> firstRun(const CFoundFileRecInfo& info) {
    const auto pairs = runListOf(info);
    DataRunList runs;
    // An empty run list, one that cannot be decoded, or one that yields no runs gives no first
    // run.
    if (pairs.empty() || !MappingPairsToRuns(asBytes(pairs.data(), pairs.size()), runs) || runs.empty())
        return std::nullopt;
    return runs.front();
}

bool namedMft(const CFoundFileRecInfo* info) {
    return info && info->name && std::u16string_view(info->name, info->nameLength) == u"$MFT";
}

}  // namespace

bool GroupFileRecords(std::span<const FoundRecordRef> infos, FoundStretch& stretch, std::size_t& start) {
    // A false return leaves `stretch` empty.
    stretch = FoundStretch{};
    const std::size_t n = infos.size();
    // With too few records left from `start` no stretch can fit, and `start` jumps to the end so
    // that the caller's loop stops.
    if (n < kMinStretchSpan || start > n - kMinStretchSpan) {
        start = n;
        return false;
    }
    std::size_t a = start;
    while (a < n && n - a > kMinStretchSpan) {
        if (!readable(infos[a])) {
            ++a;
            continue;
        }
        std::size_t e = a;
        // Each candidate is checked against the stretch's first record, not against its neighbour,
        // so one misplaced record ends the stretch instead of shifting its base.
        while (e + 1 < n && readable(infos[e + 1]) && followsInTable(infos[a], infos[e + 1]))
            ++e;
        // e - a of at least 50 means 51 or more records; for example, a = 10 and e = 60 give the
        // stretch {10, 51}, and the next call starts at 61.
        if (e - a >= kMinStretchSpan) {
            stretch = {a, e - a + 1};
            start = e + 1;
            return true;
        }
        // A run that is too short is skipped whole and the next try begins past its end; a lone
        // record moves the search on by one.
        a = e > a ? e + 1 : a + 1;
    }
    start = n;
    return false;
}

std::optional<std::uint64_t> FallbackPartStart(const FoundRecordRef& first) {
    if (!first.info)
        return std::nullopt;
    // Example: record 10 at LBA 0x600100 gives below = 20 + 0x600000 = 0x600014 and a start of
    // 0xEC; a record lying lower than below has no start.
    const std::uint64_t below = std::uint64_t{first.info->recordNumber} * kRecordSectors + kFallbackMftOffsetSectors;
    if (first.lba < below)
        return std::nullopt;
    return first.lba - below;
}

std::optional<std::uint64_t> MftRecordLba(const CFoundFileRecInfo& mft, std::uint64_t startLba, std::uint32_t spc,
                                          std::uint32_t number) {
    const auto pairs = runListOf(mft);
    DataRunList runs;
    // The cluster size is checked before RunsToSectors scales the runs by it.
    if (!isPowerOfTwoSpc(spc) || pairs.empty() || !MappingPairsToRuns(asBytes(pairs.data(), pairs.size()), runs))
        return std::nullopt;
    RunsToSectors(runs, startLba, spc);
    // The record's sector offset in the table is counted down run by run over the runs converted
    // to sectors from startLba. Example: runs of 16 and 32 sectors put record 10 (offset 20) 4
    // sectors into the second run.
    std::uint64_t offset = std::uint64_t{number} * kRecordSectors;
    for (const CDataRun& run : runs) {
        if (offset < run.sectorCount)
            return run.hole ? std::nullopt : std::optional<std::uint64_t>(run.startLba + offset);
        offset -= run.sectorCount;
    }
    return std::nullopt;
}

const CFoundFileRecInfo* FindVolumeMft(std::span<const FoundRecordRef> records, std::uint64_t startLba,
                                       std::uint32_t spc) {
    for (const FoundRecordRef& r : records)
        if (r.info && r.info->recordNumber == 0 && namedMft(r.info) && MftRecordLba(*r.info, startLba, spc, 0) == r.lba)
            return r.info;
    return nullptr;
}

// ---- the cluster size from slack ----

std::uint32_t RoundSlackToPowerOfTwo(std::uint64_t slackBytes) {
    if (slackBytes < kMinSlackBytes || slackBytes > kMaxSlackBytes)
        return 0;
    std::uint32_t size = kMinSlackBytes;
    // Example: a slack of 1536 doubles 512 → 1024 → 2048 and counts as 2048; a slack of exactly
    // 4096 stays 4096.
    while (size < slackBytes)
        size *= 2;
    return size;
}

void AddSlackSample(SlackHistogram& histogram, std::uint32_t sizeBytes) {
    // The binary search keeps the histogram sorted by size, which EstimateClusterSize relies on
    // for its largest entry and its walk downward.
    auto at = std::lower_bound(histogram.begin(), histogram.end(), sizeBytes,
                               [](const auto& entry, std::uint32_t size) { return entry.first < size; });
    if (at != histogram.end() && at->first == sizeBytes)
        ++at->second;
    else
        histogram.insert(at, {sizeBytes, 1});
}

bool AddRecordSlack(SlackHistogram& histogram, const CFoundFileRecInfo& info) {
    if (!(info.flags & kFoundRecInUse) || (info.flags & kFoundRecDirectory) || runListOf(info).empty())
        return false;
    // Compressed and sparse data is allocated by compression units, not
    // clusters; the system files allocate ahead ($MFT grows in steps).
    if ((info.flags & kFoundRecPacked) || info.recordNumber < kFirstNonSystemRecord)
        return false;
    const std::uint64_t allocated = info.allocatedSize;
    if (allocated == 0 || allocated % kSectorBytes != 0 || info.dataSize == 0 || allocated <= info.dataSize)
        return false;
    // The slack is rounded up to whole sectors first. Example: 8192 bytes allocated with 5000
    // bytes of data leave 3192, which is 3584 in sectors and counts as a 4096-byte sample.
    const std::uint64_t slack = (allocated - info.dataSize + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    const std::uint32_t size = RoundSlackToPowerOfTwo(slack);
    if (size == 0)
        return false;
    AddSlackSample(histogram, size);
    return true;
}

std::optional<std::uint32_t> EstimateClusterSize(const SlackHistogram& histogram) {
    if (histogram.empty())
        return std::nullopt;
    std::uint64_t samples = 0;
    for (const auto& [size, count] : histogram)
        samples += count;
    const std::uint32_t largest = histogram.back().first;
    std::uint32_t chosen = largest;
    if (samples >= kMinSlackSamples) {
        // From the largest size down, the first size seen in at least 5 % of the samples wins, so
        // a few oversized slacks do not decide. Example: 200 samples need 10; with 4096 seen 3
        // times and 2048 seen 40 times, 2048 bytes gives 4 sectors.
        const std::uint64_t needed = samples * 5 / 100;
        for (auto it = histogram.rbegin(); it != histogram.rend(); ++it)
            if (it->second >= needed) {
                chosen = it->first;
                break;
            }
    }
    return chosen / kSectorBytes;
}

std::optional<std::uint32_t> EstimateFoundClusterSize(std::span<const FoundRecordRef> records) {
    SlackHistogram histogram;
    std::size_t taken = 0;
    for (const FoundRecordRef& r : records) {
        if (taken >= kMaxSlackRecords)
            break;
        const CFoundFileRecInfo* info = r.info;
        if (!info || !(info->flags & kFoundRecInUse) || (info->flags & kFoundRecDirectory) ||
            runListOf(*info).empty())
            continue;
        // The cap counts records that pass these first filters, whether or not AddRecordSlack then
        // finds a sample in them.
        ++taken;
        AddRecordSlack(histogram, *info);
    }
    return EstimateClusterSize(histogram);
}

// ---- master file tables found while scanning ----

CFileRecordRun InitFileRecordRun(std::uint32_t index, const FoundRecordRef& record) {
    CFileRecordRun run;
    run.firstIndex = index;
    run.count = 1;
    run.lba = record.lba;
    run.isMft = namedMft(record.info) ? 1 : 0;
    return run;
}

void FindFileRecordRuns(std::span<const FoundRecordRef> records, std::vector<CFileRecordRun>& runs) {
    runs.clear();
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        if (!runs.empty()) {
            CFileRecordRun& open = runs.back();
            // A record continues the run only when it starts exactly where the run's last record
            // ends; record numbers are not compared, and any gap or step back opens a new run.
            if (records[i].lba >= open.lba && records[i].lba - open.lba == std::uint64_t{open.count} * kRecordSectors) {
                ++open.count;
                continue;
            }
        }
        runs.push_back(InitFileRecordRun(i, records[i]));
    }
}

std::optional<std::uint64_t> GetFirstRunCluster(const CFoundFileRecInfo& info) {
    auto run = firstRun(info);
    // For the first run the delta is its absolute first cluster; a hole, or a cluster at or below
    // 0, gives none.
    if (!run || run->hole || run->clusterDelta <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(run->clusterDelta);
}

std::optional<std::uint32_t> GetSpcFromMftMirr(std::span<const FoundRecordRef> run) {
    if (run.size() < 2 || !run[1].info)
        return std::nullopt;
    const CFoundFileRecInfo& mirror = *run[1].info;
    std::uint64_t spc = 0;
    // A mirror larger than 4096 bytes is one cluster, so its size gives the cluster size directly:
    // 65536 bytes give 128 sectors.
    if (mirror.dataSize > kMirrorBytes) {
        spc = mirror.dataSize / kSectorBytes;
    } else {
        auto first = firstRun(mirror);
        if (!first || first->clusterCount == 0)
            return std::nullopt;
        // Otherwise the 8 sectors of the four records span the first run's clusters: 4 clusters
        // give 2 sectors per cluster, and 1 cluster gives 8.
        spc = kMirrorSectors / first->clusterCount;
    }
    if (!isPowerOfTwoSpc(spc))
        return std::nullopt;
    return static_cast<std::uint32_t>(spc);
}

std::optional<std::uint64_t> GetPartStartFromMft(std::span<const FoundRecordRef> run) {
    if (run.empty() || !namedMft(run[0].info))
        return std::nullopt;
    auto spc = GetSpcFromMftMirr(run);
    if (!spc)
        return std::nullopt;
    // The $MFT itself holds more records in a row than its copy does.
    const std::size_t copyRecords = *spc >= 8 ? *spc / 2 : 4;
    std::optional<std::uint64_t> cluster;
    // A run longer than a copy is taken as the table itself, whose record 0 names its first
    // cluster. A run no longer than a copy is taken as the mirror, whose $MFTMirr record names the
    // cluster the run lies in. Below 8 sectors per cluster, runs of 2 or 3 records decide neither.
    if (run.size() > copyRecords)
        cluster = GetFirstRunCluster(*run[0].info);
    else if (*spc >= 8 || run.size() == 4)
        cluster = GetFirstRunCluster(*run[1].info);
    // The cluster must not lie past run[0]'s LBA, or the subtraction would wrap. Example: cluster
    // 786432 at 8 sectors per cluster is sector 6291456, so a run at 6293504 gives a start of
    // 2048.
    if (!cluster || *cluster > run[0].lba / *spc)
        return std::nullopt;
    return run[0].lba - *cluster * *spc;
}

}  // namespace ntfs
