#include "ParseFileSystem/ParseExfat/LostExfatVolumes.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/ThreadTrace.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatDirSummary.h"
#include "ParseFileSystem/ParseExfat/ExfatDirWalk.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"

namespace exfat {
namespace {

constexpr std::uint32_t kRootKind = 1;
constexpr std::uint32_t kOrdinaryKind = 2;
// Files of one size matched against children of that size: up to this many
// of each are matched all with all; past it each child meets the files
// about its own rank, so many equal sizes cannot make it quadratic.
constexpr std::size_t kMaxSameSize = 64;
constexpr std::size_t kRankWindow = 8;  // files each side of a child's rank

bool stopped(const platform::StatusWord& state) { return state.load() == platform::kStatusStopRequested; }

std::uint32_t shiftOf(std::uint32_t spc) {
    std::uint32_t shift = 0;
    while (spc > 1) {
        spc >>= 1;
        ++shift;
    }
    return shift;
}

struct KnownHeap {
    std::uint64_t heapStart = 0;
    std::uint64_t end = 0;
    std::uint32_t shift = 0;
    std::uint64_t clusterCount = 0;
};

bool knownHeapOf(const CPartInfo& part, KnownHeap& h) {
    h.shift = part.bootSector[kClusterShiftOffset];
    if (h.shift == 0 || h.shift > kMaxClusterShift)
        return false;
    h.heapStart = part.startLba + leAt<std::uint32_t>(asBytes(part.bootSector.data(), 512), kHeapOffsetOffset);
    h.end = part.startLba + part.sectorCount;
    h.clusterCount = part.sectorCount >> h.shift;
    return true;
}

bool isPickedFirstOfPair(const std::vector<CPartInfo>& results, std::size_t i) {
    const CPartInfo& a = results[i];
    return a.pickState == 1 && i + 1 < results.size() && results[i + 1].pickState == 2 &&
           results[i + 1].startLba == a.startLba && results[i + 1].sectorCount == a.sectorCount &&
           results[i + 1].volumePath == a.volumePath;
}

void removeTaken(std::vector<CExfatDirInfo>& pool, const std::unordered_set<std::uint64_t>& taken) {
    std::erase_if(pool, [&](const CExfatDirInfo& d) { return taken.count(d.lba) != 0; });
}

// Adds a lost folder for each run and parses the run below it (a root run
// of a lost volume goes under the root itself).
void parseRuns(platform::StatusWord& state, SectorSource& disk, CPartInfo& part, std::uint64_t heapStart,
               std::uint32_t spc, const std::vector<CExfatDirInfo>& runs, bool rootRunsUnderRoot,
               std::vector<LostDirEntry>& lostDirs) {
    IFoundFileServices* files = foundFiles();
    for (const CExfatDirInfo& run : runs) {
        if (stopped(state))
            return;
        if (IsInExfatVisitedCluster(run.lba))
            continue;  // read by an earlier run's walk: its files are there already
        const bool root = run.kind == kRootKind;
        std::uint32_t parent = kRootNodeId;
        if (!(root && rootRunsUnderRoot)) {
            if (run.lba < heapStart)
                continue;  // before the heap: no cluster of this volume
            const std::uint64_t cluster = (run.lba - heapStart) / spc + 2;
            parent = files->AddLostDirNode(part, cluster, run.lba);
            if (parent == 0)
                return;
            lostDirs.push_back({run.lba, parent});
        }
        ParseFoundExfatDir(state, disk, part, run.lba, run.sectorsUsed, parent, root);
    }
}

// The run's sectors up to the first one that a live sub-folder entry of the
// run names as its folder's first cluster (all of them when none does).
std::uint32_t runSectorsBeforeSubFolder(const CPartInfo& part, std::uint64_t lba, ByteView run) {
    const auto sectors = static_cast<std::uint32_t>(run.size() / 512);
    const ExfatGeometry g = ExfatGeometryOf(part);
    std::uint64_t cut = sectors;
    for (std::size_t at = 0; at + 2 * kEntrySize <= run.size(); at += kEntrySize) {
        if (leAt<std::uint8_t>(run, at) != kTypeFile ||
            (leAt<std::uint16_t>(run, at + kAttributesOffset) & kAttrDirectory) == 0 ||
            leAt<std::uint8_t>(run, at + kEntrySize) != kTypeStream)
            continue;
        const std::uint32_t cluster = leAt<std::uint32_t>(run, at + kEntrySize + kFirstClusterOffset);
        if (cluster < 2)
            continue;
        const std::uint64_t first = g.clusterToLba(cluster);
        if (first > lba && first < lba + cut)
            cut = first - lba;
    }
    return static_cast<std::uint32_t>(cut);
}

void finishRecord(CPartInfo& part, const std::vector<LostDirEntry>& lostDirs) {
    IFoundFileServices* files = foundFiles();
    files->MergeLostDirs(part, lostDirs);
    files->MergeRecycleBinFolders(part);
    files->LinkFileNodes(part, true);
}

// The cluster sizes a segment of `maxSpc` may have, largest first: a
// folder's length is a whole number of clusters, so the sub-folder length
// the segment was cut by is a multiple of its cluster size. That length
// need not be a power of two (a camera folder of three clusters): the sizes
// are the powers of two that divide it, up to exFAT's largest cluster.
std::vector<std::uint32_t> clusterSizesUpTo(std::uint32_t maxSpc) {
    std::vector<std::uint32_t> out;
    if (maxSpc == 0)
        return out;
    const std::uint32_t largest = std::min(maxSpc & (~maxSpc + 1), 1u << kMaxClusterShift);
    for (std::uint32_t spc = largest; spc >= 1; spc /= 2)
        out.push_back(spc);
    return out;
}

// Cluster sizes kept for the vote: the few whose best origin the most
// directories agree on. Sizes no three directories agree on are noise.
constexpr std::size_t kVotedClusterSizes = 3;
constexpr std::uint32_t kMinAgreeingDirs = 3;

using HeapVote = std::pair<std::uint64_t, std::uint32_t>;  // origin, sectors per cluster

// Appends to `cands` the directory's best-voted heaps among `votes` (one
// entry per vote; ties stay): its votes come from its own children alone.
// Returns their vote count.
std::uint32_t keepBestHeaps(std::uint32_t dir, std::vector<HeapVote>& votes, std::vector<ExfatHeapCandidate>& cands) {
    std::sort(votes.begin(), votes.end());
    std::uint32_t top = 0;
    const std::size_t from = cands.size();
    for (std::size_t a = 0; a < votes.size();) {
        std::size_t b = a;
        while (b < votes.size() && votes[b] == votes[a])
            ++b;
        const auto n = static_cast<std::uint32_t>(b - a);
        if (n > top) {
            cands.resize(from);
            top = n;
        }
        if (n == top)
            cands.push_back({dir, votes[a].first, n, votes[a].second});
        a = b;
    }
    return top;
}

// Each directory's best heaps over the cluster sizes up to `maxSpc`.
// `votesOf(dir, spc, votes)` appends the directory's votes for that size.
// The sizes are first weighed one at a time (the memory of one size's
// votes), and only those the directories agree on are voted on together:
// trying every size at once would multiply the candidates of directories
// whose votes are all single.
template <class VotesOf>
std::vector<ExfatHeapCandidate> bestHeapsPerDirectory(std::size_t dirCount, std::uint32_t maxSpc, VotesOf votesOf) {
    std::vector<HeapVote> votes;
    std::vector<ExfatHeapCandidate> best;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> weighed;  // votes of the best origin, size
    const std::vector<std::uint32_t> sizes = clusterSizesUpTo(maxSpc);
    for (std::uint32_t spc : sizes) {
        std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> origins;  // votes, dirs
        for (std::size_t i = 0; i < dirCount; ++i) {
            votes.clear();
            votesOf(i, spc, votes);
            best.clear();
            keepBestHeaps(static_cast<std::uint32_t>(i), votes, best);
            for (const ExfatHeapCandidate& c : best) {
                auto& o = origins[c.origin];
                o.first += c.votes;
                ++o.second;
            }
        }
        std::pair<std::uint64_t, std::uint32_t> top{0, 0};
        for (const auto& [origin, o] : origins)
            if (o.second >= kMinAgreeingDirs && o.first > top.first)
                top = o;
        if (top.first != 0)
            weighed.push_back({top.first, spc});
    }
    std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::uint32_t> chosen;
    for (std::size_t k = 0; k < weighed.size() && k < kVotedClusterSizes; ++k)
        chosen.push_back(weighed[k].second);
    if (chosen.empty() && !sizes.empty())
        chosen.push_back(sizes.front());
    std::vector<ExfatHeapCandidate> cands;
    for (std::size_t i = 0; i < dirCount; ++i) {
        votes.clear();
        for (std::uint32_t spc : chosen)
            votesOf(i, spc, votes);
        keepBestHeaps(static_cast<std::uint32_t>(i), votes, cands);
    }
    return cands;
}

// The (child, file) pairs of equal size and type, grouped by the child's
// directory: the files each child's first cluster may hold.
std::vector<std::pair<std::uint32_t, std::uint32_t>> signaturePairs(const std::vector<ExfatChildEntry>& children,
                                                                    const std::vector<ExfatSignatureFile>& files) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    // Both are sorted by size.
    std::size_t f = 0;
    for (std::size_t c = 0; c < children.size();) {
        const std::uint32_t size = children[c].size;
        std::size_t cEnd = c;
        while (cEnd < children.size() && children[cEnd].size == size)
            ++cEnd;
        while (f < files.size() && files[f].size < size)
            ++f;
        std::size_t fEnd = f;
        while (fEnd < files.size() && files[fEnd].size == size)
            ++fEnd;
        const std::size_t nc = cEnd - c, nf = fEnd - f;
        auto pair = [&](std::size_t child, std::size_t file) {
            if (files[file].typeId == children[child].typeId)
                pairs.push_back({static_cast<std::uint32_t>(child), static_cast<std::uint32_t>(file)});
        };
        if (nc <= kMaxSameSize && nf <= kMaxSameSize) {
            for (std::size_t a = c; a < cEnd; ++a)
                for (std::size_t b = f; b < fEnd; ++b)
                    pair(a, b);
        } else {
            // Many of one length (pictures of one size): a volume keeps its
            // clusters in LBA order, so the child of rank r by cluster is
            // paired with the files about rank r by LBA, a bounded window
            // that still holds its own file where most of them were carved.
            std::vector<std::size_t> byCluster(nc), byLba(nf);
            for (std::size_t k = 0; k < nc; ++k)
                byCluster[k] = c + k;
            for (std::size_t k = 0; k < nf; ++k)
                byLba[k] = f + k;
            std::sort(byCluster.begin(), byCluster.end(), [&](std::size_t x, std::size_t y) {
                return children[x].firstCluster < children[y].firstCluster;
            });
            std::sort(byLba.begin(), byLba.end(),
                      [&](std::size_t x, std::size_t y) { return files[x].lba < files[y].lba; });
            for (std::size_t a = 0; a < nc; ++a) {
                const std::size_t mid = a * nf / nc;
                for (std::size_t b = mid > kRankWindow ? mid - kRankWindow : 0; b < std::min(nf, mid + kRankWindow + 1); ++b)
                    pair(byCluster[a], byLba[b]);
            }
        }
        c = cEnd;
    }
    std::sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
        return children[x.first].dir != children[y.first].dir ? children[x.first].dir < children[y.first].dir : x < y;
    });
    return pairs;
}

class LostExfatSearch {
public:
    LostExfatSearch(std::vector<CPartInfo>& results, platform::StatusWord& state, SectorSource& disk,
                    std::vector<CExfatDirInfo>& pool, std::vector<ExfatSignatureFile>& files)
        : results_(results), state_(state), disk_(disk), pool_(pool), files_(files) {}

    void addFoundDirsToParts() {
        for (std::size_t i = 0; i < results_.size() && !pool_.empty(); ++i) {
            CPartInfo& part = results_[i];
            KnownHeap h;
            if (part.fileSysType != kFsExfat || isPickedFirstOfPair(results_, i) || !knownHeapOf(part, h))
                continue;
            const std::uint32_t spc = 1u << h.shift;
            const bool mounted = !part.volumePath.empty();
            std::vector<CExfatDirInfo> taken;
            std::unordered_set<std::uint64_t> lbas;
            for (const CExfatDirInfo& d : pool_) {
                if (d.lba < h.heapStart || d.lba >= h.end || (d.lba - h.heapStart) % spc != 0 ||
                    d.highestCluster > h.clusterCount || d.earliestTime < part.earliestTime ||
                    (!mounted && d.earliestTime > part.latestTime))
                    continue;
                taken.push_back(d);
                lbas.insert(d.lba);
            }
            if (taken.empty())
                continue;
            removeTaken(pool_, lbas);
            std::vector<LostDirEntry> lostDirs;
            parseRuns(state_, disk_, part, h.heapStart, spc, taken, false, lostDirs);
            foundFiles()->MergeLostDirs(part, lostDirs);
        }
    }

    void buildLostVolumes() {
        std::vector<ExfatSizeSegment> segments;
        if (!SplitExfatDirsByClusterSize(pool_, segments))
            return;
        std::vector<ExfatHeapRange> ranges;
        if (!estimateHeapStart(segments, ranges))
            return;
        AdjustHeapRanges(ranges, pool_);
        handDirs(ranges);
    }

    void pairDirsWithParts() {
        std::vector<KnownHeap> met;
        for (std::size_t i = 0; i < results_.size() && !pool_.empty() && !stopped(state_); ++i) {
            KnownHeap h;
            if (results_[i].fileSysType != kFsExfat || isPickedFirstOfPair(results_, i) ||
                !knownHeapOf(results_[i], h))
                continue;
            const bool seen = std::any_of(met.begin(), met.end(), [&](const KnownHeap& m) {
                return m.heapStart == h.heapStart && m.shift == h.shift && m.end == h.end;
            });
            if (seen)
                continue;
            met.push_back(h);
            std::vector<CExfatDirInfo> taken;
            std::unordered_set<std::uint64_t> lbas;
            for (const CExfatDirInfo& d : pool_) {
                if (d.lba < h.heapStart || d.lba >= h.end || d.highestCluster > h.clusterCount ||
                    IsInExfatVisitedCluster(d.lba))
                    continue;
                taken.push_back(d);
                lbas.insert(d.lba);
            }
            if (taken.empty())
                continue;
            removeTaken(pool_, lbas);
            const CPartInfo& known = results_[i];
            CPartInfo part;
            part.startLba = known.startLba;
            part.sectorCount = known.sectorCount;
            part.bootSector = known.bootSector;
            part.openPath = known.openPath;
            part.deviceKind = kDevPartition;
            part.fileSysType = kFsFoundExfat;
            foundFiles()->AddRootNodes(part);
            std::vector<LostDirEntry> lostDirs;
            parseRuns(state_, disk_, part, h.heapStart, 1u << h.shift, taken, false, lostDirs);
            finishRecord(part, lostDirs);
            results_.push_back(std::move(part));
        }
    }

private:
    bool estimateHeapStart(const std::vector<ExfatSizeSegment>& segments, std::vector<ExfatHeapRange>& ranges) {
        if (files_.empty())
            return false;
        std::sort(files_.begin(), files_.end(),
                  [](const ExfatSignatureFile& a, const ExfatSignatureFile& b) { return a.size < b.size; });
        for (const ExfatSizeSegment& seg : segments) {
            if (seg.last < seg.first || seg.last >= pool_.size())
                continue;
            const std::vector<CExfatDirInfo> dirs(pool_.begin() + seg.first, pool_.begin() + seg.last + 1);
            std::vector<ExfatHeapRange> found;
            if (!HeapStartBySignatures(seg.sectorsPerCluster, dirs, files_, found))
                MatchExfatDirLinks(seg.first, pool_.size(), dirs, seg.sectorsPerCluster, found);
            for (ExfatHeapRange r : found) {
                r.first += seg.first;
                r.last += seg.first;
                ranges.push_back(r);
            }
        }
        // Segments cut by a folder length that turned out to be one card's
        // (its folders grown to two sizes) give neighbouring ranges of one
        // heap: they are one volume.
        std::sort(ranges.begin(), ranges.end(),
                  [](const ExfatHeapRange& a, const ExfatHeapRange& b) { return a.first < b.first; });
        std::vector<ExfatHeapRange> merged;
        for (const ExfatHeapRange& r : ranges) {
            if (!merged.empty() && merged.back().heapStart == r.heapStart &&
                merged.back().sectorsPerCluster == r.sectorsPerCluster) {
                merged.back().last = std::max(merged.back().last, r.last);
                continue;
            }
            merged.push_back(r);
        }
        ranges = std::move(merged);
        return !ranges.empty();
    }

    void handDirs(const std::vector<ExfatHeapRange>& ranges) {
        const ExfatVisitedState saved = SaveExfatVisitedState();
        for (const ExfatHeapRange& r : ranges) {
            if (stopped(state_))
                break;
            TraceFourValues("HandExfatDir:", pool_.size(), r.first, r.last, r.heapStart);
            RestoreExfatVisitedState(saved);
            if (r.last >= pool_.size() || r.first > r.last)
                continue;
            const std::vector<CExfatDirInfo> dirs(pool_.begin() + r.first, pool_.begin() + r.last + 1);
            CPartInfo part;
            MakeLostExfatRecord(part, r.heapStart, r.sectorsPerCluster, disk_.path());
            foundFiles()->AddRootNodes(part);
            std::vector<LostDirEntry> lostDirs;
            parseRuns(state_, disk_, part, r.heapStart, r.sectorsPerCluster, dirs, true, lostDirs);
            finishRecord(part, lostDirs);
            results_.push_back(std::move(part));
        }
        std::unordered_set<std::uint64_t> lbas;
        for (const ExfatHeapRange& r : ranges)
            for (std::uint32_t i = r.first; i <= r.last && i < pool_.size(); ++i) {
                AddExfatVisitedDir(pool_[i].lba);
                lbas.insert(pool_[i].lba);
            }
        removeTaken(pool_, lbas);
    }

    std::vector<CPartInfo>& results_;
    platform::StatusWord& state_;
    SectorSource& disk_;
    std::vector<CExfatDirInfo>& pool_;
    std::vector<ExfatSignatureFile>& files_;
};

}  // namespace

std::vector<CExfatDirInfo> CollectExfatDirInfos(std::vector<CExfatDirInfo> summaries) {
    std::erase_if(summaries, [](const CExfatDirInfo& d) { return IsInExfatVisitedCluster(d.lba); });
    return summaries;
}

std::uint32_t DominantSubdirSize(const std::vector<CExfatDirInfo>& pool, std::size_t from, std::uint32_t& votes) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tally;  // size, count; few distinct sizes
    for (std::size_t i = from; i < pool.size(); ++i) {
        const CExfatDirInfo& d = pool[i];
        if (d.smallestSubDirSize == 0)
            continue;
        auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& t) { return t.first == d.smallestSubDirSize; });
        if (it == tally.end()) {
            tally.push_back({d.smallestSubDirSize, 0});
            it = tally.end() - 1;
        }
        it->second += d.smallestSizeCount;
        if (it->second > kDominantTally) {
            votes = kDominantTally + 1;
            return it->first;
        }
    }
    votes = 0;
    std::uint32_t best = 0;
    for (const auto& [size, count] : tally)
        if (count > votes) {
            votes = count;
            best = size;
        }
    return best;
}

bool ExfatSizeTakesOver(const std::vector<CExfatDirInfo>& pool, std::size_t from, std::uint32_t size,
                        std::uint32_t current) {
    std::uint32_t mine = 0;
    std::uint32_t theirs = 0;
    const std::size_t end = std::min(pool.size(), from + kSizeRaceLength);
    for (std::size_t i = from; i < end; ++i) {
        if (pool[i].smallestSubDirSize == size)
            mine += pool[i].smallestSizeCount;
        else if (pool[i].smallestSubDirSize == current)
            theirs += pool[i].smallestSizeCount;
        if (theirs >= kSegmentVotes)
            return false;
        if (mine >= kSegmentVotes && mine > theirs)
            return true;
    }
    return false;
}

bool SplitExfatDirsByClusterSize(const std::vector<CExfatDirInfo>& pool, std::vector<ExfatSizeSegment>& segments) {
    segments.clear();
    std::uint32_t votes = 0;
    std::uint32_t size = DominantSubdirSize(pool, 0, votes);
    if (size < 512)
        return false;
    ExfatSizeSegment seg{0, 0, size / 512, 0};
    bool started = false;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const std::uint32_t s = pool[i].smallestSubDirSize;
        const auto at = static_cast<std::uint32_t>(i);
        if (!started) {
            // The size of the whole pool may be a later card's: directories
            // that agree on another size before it shows are a card of their own.
            if (s != size && s >= 512 && ExfatSizeTakesOver(pool, i, s, size)) {
                size = s;
                seg = {0, at, s / 512, 0};
            }
            if (s != size)
                continue;
            started = true;
        }
        if (s == size) {
            seg.votes += pool[i].smallestSizeCount;
            seg.last = at;
        } else if (s >= 512) {
            std::uint32_t v = 0;
            // A size that gathers a few votes before the current one gets
            // as many starts a new card, as does one that dominates the rest.
            if (ExfatSizeTakesOver(pool, i, s, size) || (DominantSubdirSize(pool, i, v) == s && v > kDominantTally)) {
                segments.push_back(seg);
                seg = {at, at, s / 512, pool[i].smallestSizeCount};
                size = s;
            }
        }
    }
    segments.push_back(seg);
    // Directories without sub-directories say nothing of the cluster size:
    // they belong to the segment they lie in, up to the next one's start,
    // so that folders of files alone (a camera's) take part in the search.
    for (std::size_t k = 0; k + 1 < segments.size(); ++k)
        segments[k].last = segments[k + 1].first - 1;
    segments.back().last = static_cast<std::uint32_t>(pool.size() - 1);
    return true;
}

bool HeapStartBySignatures(std::uint32_t maxSpc, const std::vector<CExfatDirInfo>& dirs,
                           const std::vector<ExfatSignatureFile>& files, std::vector<ExfatHeapRange>& ranges) {
    std::vector<ExfatChildEntry> children;
    for (std::uint32_t i = 0; i < dirs.size(); ++i)
        for (std::uint32_t c = 0; c < std::min(dirs[i].childCount, kExfatDirMaxChildren); ++c) {
            const CExfatDirChild& ch = dirs[i].children[c];
            children.push_back({i, ch.type, ch.firstCluster, ch.size});
        }
    std::sort(children.begin(), children.end(),
              [](const ExfatChildEntry& a, const ExfatChildEntry& b) { return a.size < b.size; });
    // `files` is sorted by size.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = signaturePairs(children, files);
    if (pairs.empty())
        return false;
    // Where each directory's pairs begin.
    std::vector<std::size_t> at(dirs.size() + 1, pairs.size());
    for (std::size_t k = pairs.size(); k-- > 0;)
        at[children[pairs[k].first].dir] = k;
    for (std::size_t i = dirs.size(); i-- > 0;)
        at[i] = std::min(at[i], at[i + 1]);
    // The origin a pair votes for: the LBA cluster 0 would have if the
    // child's first cluster held that file.
    auto votesOf = [&](std::size_t dir, std::uint32_t spc, std::vector<HeapVote>& votes) {
        for (std::size_t k = at[dir]; k < at[dir + 1]; ++k) {
            const ExfatChildEntry& ch = children[pairs[k].first];
            const std::uint64_t back = std::uint64_t{ch.firstCluster} * spc;
            if (files[pairs[k].second].lba > back)
                votes.emplace_back(files[pairs[k].second].lba - back, spc);
        }
    };
    std::vector<ExfatHeapCandidate> cands = bestHeapsPerDirectory(dirs.size(), maxSpc, votesOf);
    if (cands.empty())
        return false;
    return GroupHeapCandidates(std::move(cands), dirs.size(), maxSpc, ranges);
}

bool MatchExfatDirLinks(std::uint32_t segmentFirst, std::size_t poolSize, const std::vector<CExfatDirInfo>& dirs,
                        std::uint32_t maxSpc, std::vector<ExfatHeapRange>& ranges) {
    const std::string wait = GetLangText("WaitParsing");
    const std::string parsing = GetLangText("ParsingProgress");
    // A sub-folder child with first cluster N and a nearby ordinary folder k
    // that could be it vote for the origin k's LBA - N clusters.
    auto votesOf = [&](std::size_t i, std::uint32_t spc, std::vector<HeapVote>& votes) {
        if (spc == maxSpc && i % 256 == 0 && poolSize != 0) {
            char text[64];
            std::snprintf(text, sizeof text, ":  %u%%",
                          static_cast<unsigned>((segmentFirst + i) * 100 / poolSize));
            PostProgressText(wait, parsing + text, "");
        }
        const CExfatDirInfo& d = dirs[i];
        const std::size_t end = std::min(i + kLinkWindow, dirs.size());
        for (std::uint32_t j = 0; j < std::min(d.childCount, kLinkChildren); ++j) {
            const CExfatDirChild& ch = d.children[j];
            if (ch.type != kChildDirType)
                continue;
            const std::uint64_t back = std::uint64_t{ch.firstCluster} * spc;
            for (std::size_t k = i + 1; k < end; ++k) {
                const CExfatDirInfo& o = dirs[k];
                if (o.kind != kOrdinaryKind || o.lba == d.lba)
                    continue;
                const std::uint64_t diff = o.lba > d.lba ? o.lba - d.lba : d.lba - o.lba;
                if (diff % spc != 0 || ch.creationTime > o.earliestTime || o.lba <= back)
                    continue;
                votes.emplace_back(o.lba - back, spc);
            }
        }
    };
    return GroupHeapCandidates(bestHeapsPerDirectory(dirs.size(), maxSpc, votesOf), dirs.size(), maxSpc, ranges);
}

bool GroupHeapCandidates(std::vector<ExfatHeapCandidate> cands, std::size_t dirCount, std::uint32_t spc,
                         std::vector<ExfatHeapRange>& ranges) {
    if (dirCount == 0 || spc == 0 || cands.empty())
        return false;
    // A heap is an origin with its cluster size: the same origin found with
    // another size is another heap.
    for (ExfatHeapCandidate& c : cands)
        if (c.sectorsPerCluster == 0)
            c.sectorsPerCluster = spc;
    using Heap = std::pair<std::uint64_t, std::uint32_t>;  // origin, sectors per cluster
    auto heapOf = [](const ExfatHeapCandidate& c) { return Heap{c.origin, c.sectorsPerCluster}; };
    struct HeapHash {
        std::size_t operator()(const Heap& h) const {
            return std::hash<std::uint64_t>()(h.first * 0x9E3779B97F4A7C15ull + h.second);
        }
    };
    // Per directory, only its best-voted candidates.
    std::sort(cands.begin(), cands.end(), [](const ExfatHeapCandidate& a, const ExfatHeapCandidate& b) {
        return a.dir != b.dir ? a.dir < b.dir : a.votes > b.votes;
    });
    std::vector<ExfatHeapCandidate> best;
    for (std::size_t i = 0; i < cands.size();) {
        std::size_t j = i;
        for (; j < cands.size() && cands[j].dir == cands[i].dir; ++j)
            if (cands[j].votes == cands[i].votes)
                best.push_back(cands[j]);
        i = j;
    }
    // The heaps ranked by their summed votes (a larger cluster size first
    // on a tie); five kept.
    std::unordered_map<Heap, std::uint64_t, HeapHash> sums;
    for (const ExfatHeapCandidate& c : best)
        sums[heapOf(c)] += c.votes;
    std::vector<std::pair<Heap, std::uint64_t>> ranked(sums.begin(), sums.end());
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        if (a.first.second != b.first.second)
            return a.first.second > b.first.second;
        return a.first.first < b.first.first;
    });
    if (ranked.size() > kRankedOrigins)
        ranked.resize(kRankedOrigins);
    auto rankOf = [&](const Heap& heap) {
        for (std::size_t r = 0; r < ranked.size(); ++r)
            if (ranked[r].first == heap)
                return r;
        return ranked.size();
    };
    // One heap per directory: the best-ranked among its candidates.
    struct Pick {
        std::uint32_t dir;
        Heap heap;
    };
    std::vector<Pick> picks;
    for (std::size_t i = 0; i < best.size();) {
        std::size_t j = i;
        std::size_t bestRank = ranked.size();
        Heap heap{};
        for (; j < best.size() && best[j].dir == best[i].dir; ++j)
            if (const std::size_t r = rankOf(heapOf(best[j])); r < bestRank) {
                bestRank = r;
                heap = heapOf(best[j]);
            }
        if (bestRank < ranked.size())
            picks.push_back({best[i].dir, heap});
        i = j;
    }
    if (picks.size() < 3)
        return false;
    auto rangeOf = [](std::uint32_t first, std::uint32_t last, const Heap& heap) {
        return ExfatHeapRange{first, last, heap.second, heap.first + 2ull * heap.second};
    };
    const auto last = static_cast<std::uint32_t>(dirCount - 1);
    std::vector<ExfatHeapRange> found;
    Heap current{};
    bool open = false;
    for (std::size_t p = 0; p < picks.size(); ++p) {
        if (open && picks[p].heap == current) {
            found.back().last = picks[p].dir;
            continue;
        }
        if (p + 2 < picks.size() && picks[p + 1].heap == picks[p].heap && picks[p + 2].heap == picks[p].heap) {
            const std::uint32_t first = found.empty() ? 0 : picks[p].dir;
            found.push_back(rangeOf(first, picks[p].dir, picks[p].heap));
            current = picks[p].heap;
            open = true;
        }
    }
    if (found.empty())
        found.push_back(rangeOf(0, last, ranked.front().first));
    found.back().last = last;
    ranges.insert(ranges.end(), found.begin(), found.end());
    return true;
}

void AdjustHeapRanges(std::vector<ExfatHeapRange>& ranges, const std::vector<CExfatDirInfo>& pool) {
    if (ranges.empty() || pool.empty())
        return;
    std::sort(ranges.begin(), ranges.end(),
              [](const ExfatHeapRange& a, const ExfatHeapRange& b) { return a.first < b.first; });
    ranges.front().first = 0;
    ranges.back().last = static_cast<std::uint32_t>(pool.size() - 1);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        ExfatHeapRange& a = ranges[i];
        ExfatHeapRange& b = ranges[i + 1];
        const std::uint32_t oldEnd = a.last;
        const std::uint32_t laterFirst = b.first;
        a.last = laterFirst > a.first ? laterFirst - 1 : a.first;
        // The directories between the two that lie past the later heap's
        // start are the later card's (its root, folders without photos of
        // their own): they go to it alone. Parsed into the earlier volume
        // too, its geometry would show them with other clusters' files.
        for (std::uint32_t d = oldEnd + 1; d < laterFirst && d < pool.size(); ++d)
            if (pool[d].lba > b.heapStart) {
                b.first = d;
                a.last = d - 1;
                break;
            }
    }
}

void MakeLostExfatRecord(CPartInfo& part, std::uint64_t heapStart, std::uint32_t spc, const std::string& openPath) {
    part.reset();
    // The boot copy keeps a 32-bit heap offset: the high bits go into the
    // start LBA, so a heap past LBA 2^32 is still where its clusters are.
    part.startLba = heapStart & ~std::uint64_t{0xFFFFFFFF};
    part.sectorCount = kLostVolumeSectors;
    part.fileSysType = kFsFoundExfat;
    part.deviceKind = kDevPartition;
    part.openPath = openPath;
    const std::uint32_t shift = spc >= (1u << 20) ? 0 : shiftOf(spc);
    part.bootSector[kClusterShiftOffset] = static_cast<std::uint8_t>(shift);
    writeLe<std::uint32_t>(std::as_writable_bytes(std::span(part.bootSector)), kHeapOffsetOffset,
                           static_cast<std::uint32_t>(heapStart - part.startLba));
}

bool ParseFoundExfatDir(platform::StatusWord& state, SectorSource& disk, CPartInfo& part, std::uint64_t lba,
                        std::uint32_t sectors, std::uint32_t parentId, bool rootRun) {
    if (IsInExfatVisitedCluster(lba))
        return false;
    // A summary from a saved scan may claim any length: never more than
    // the validator could have read.
    sectors = std::clamp<std::uint32_t>(sectors, 1, kMaxRunSectors);
    std::vector<std::byte> buffer;
    readSectorsInto(disk, lba, sectors, buffer);  // a failed read leaves zeros, which parse to nothing
    // With small clusters a folder's cluster may lie right before one of its
    // sub-folders', and the scan's run then goes on through both: the run
    // ends where a folder it names begins, that folder's walk reads the rest.
    sectors = runSectorsBeforeSubFolder(part, lba, ByteView(buffer.data(), buffer.size()));
    buffer.resize(std::size_t{sectors} * 512);
    AddExfatVisitedDir(lba, sectors);
    if (stopped(state))
        return false;
    return ParseExfatDirEntries(state, disk, part, ByteView(buffer.data(), buffer.size()), parentId, true, rootRun);
}

bool FindLostExfatVolumes(std::vector<CPartInfo>& results, platform::StatusWord& state, SectorSource& disk,
                          std::vector<CExfatDirInfo> summaries, std::vector<ExfatSignatureFile> files) {
    if (!foundFiles())
        return false;
    std::vector<CExfatDirInfo> pool = CollectExfatDirInfos(std::move(summaries));
    if (pool.empty())
        return false;
    LostExfatSearch search(results, state, disk, pool, files);
    search.addFoundDirsToParts();
    if (!pool.empty() && !stopped(state))
        search.buildLostVolumes();
    if (!pool.empty() && !stopped(state))
        search.pairDirsWithParts();
    return true;
}

}  // namespace exfat
