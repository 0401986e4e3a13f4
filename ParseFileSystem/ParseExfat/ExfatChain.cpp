#include "ParseFileSystem/ParseExfat/ExfatChain.h"

#include <algorithm>

#include "Base/Arith.h"

namespace exfat {

bool ClusterSet::insert(std::uint32_t cluster) {
    if (bits_.empty()) {
        if (small_.size() < kHashLimit || bound_ == 0)
            return small_.insert(cluster).second;
        bits_.assign(static_cast<std::size_t>((bound_ + 63) / 64), 0);
        for (std::uint32_t c : small_)
            if (c < bound_)
                bits_[c / 64] |= 1ull << (c % 64);
        small_.clear();
    }
    if (cluster >= bound_)
        return false;
    std::uint64_t& word = bits_[cluster / 64];
    std::uint64_t bit = 1ull << (cluster % 64);
    if (word & bit)
        return false;
    word |= bit;
    return true;
}

namespace {

// Clusters a walk may visit: the heap, and for a FAT walk no further than the FAT reaches.
std::uint64_t clusterBound(const ExfatGeometry& g) { return g.clusterCount + 2ull; }

void appendCluster(std::vector<ClusterExtent>& extents, std::uint32_t cluster, bool& added) {
    if (added && !extents.empty() && extents.back().first + std::uint64_t{extents.back().count} == cluster) {
        ++extents.back().count;
        return;
    }
    extents.push_back({cluster, 1});
    added = true;
}

}  // namespace

std::vector<std::uint32_t> GetExfatChain(const ExfatGeometry& g, ByteView fat, std::uint32_t first,
                                         std::uint64_t sizeLimit, bool contiguous, ChainBreak atBreak,
                                         bool* broken) {
    std::vector<std::uint32_t> clusters;
    if (broken)
        *broken = false;
    if (!g.validCluster(first))
        return clusters;
    std::uint64_t limit = std::min(sizeLimit, kMaxDirBytes);
    std::uint64_t wanted = std::max<std::uint64_t>(1, ceilDiv(limit, g.clusterBytes()));
    if (contiguous) {
        std::uint64_t n = std::min(wanted, g.clustersToHeapEnd(first));
        for (std::uint64_t i = 0; i < n; ++i)
            clusters.push_back(static_cast<std::uint32_t>(first + i));
        return clusters;
    }
    if (fat.size() / 4 <= first) {
        clusters.push_back(first);
        return clusters;
    }
    const bool runsOn = atBreak == ChainBreak::RunsOn;
    bool breaks = false;
    ClusterSet taken(std::min<std::uint64_t>(clusterBound(g), fat.size() / 4));
    std::uint64_t c = first;
    while (clusters.size() < wanted && g.validCluster(c) && c < fat.size() / 4) {
        if (!taken.insert(static_cast<std::uint32_t>(c))) {
            breaks = true;  // a loop: the entry led back to a cluster read before
            break;
        }
        clusters.push_back(static_cast<std::uint32_t>(c));
        if (clusters.size() == wanted)
            break;
        std::uint64_t next = fatEntry(fat, c);
        if (next == kFatEndOfChain)
            break;
        if (!g.validCluster(next)) {
            if (!runsOn) {
                breaks = true;  // free, bad or outside the heap
                break;
            }
            if (next == 1)
                break;
            next = c + 1;
        }
        c = next;
    }
    // A directory whose length is known lost the entries its chain no longer reaches.
    if (sizeLimit < kMaxDirBytes && clusters.size() < wanted)
        breaks = true;
    // A deleted directory's chain is a guess from its start: never told as broken.
    if (broken)
        *broken = breaks && !runsOn;
    return clusters;
}

bool GetExfatClusterList(const ExfatGeometry& g, ByteView fat, std::uint64_t bitmapBytes, std::uint32_t first,
                         std::uint64_t size, bool fatChain, std::vector<ClusterExtent>& extents, ChainBreak atBreak) {
    if (!g.validCluster(first) || size == 0)
        return false;
    std::uint64_t wanted = ceilDiv(size, g.clusterBytes());
    bool added = false;
    // Without a FAT in memory (none on the volume, or too large to hold) the
    // likeliest place of the data is the clusters after the first.
    if (!fatChain || fat.size() / 4 <= first) {
        std::uint64_t n = std::min(wanted, g.clustersToHeapEnd(first));
        extents.push_back({first, static_cast<std::uint32_t>(n)});
        return true;
    }
    const bool runsOn = atBreak == ChainBreak::RunsOn;
    std::uint64_t fatEntries = fat.size() / 4;
    ClusterSet taken(std::min(clusterBound(g), fatEntries));
    std::uint64_t takenCount = 0;
    std::uint64_t c = first;
    while (takenCount < wanted && g.validCluster(c) && c < fatEntries) {
        if (!taken.insert(static_cast<std::uint32_t>(c)))
            break;
        appendCluster(extents, static_cast<std::uint32_t>(c), added);
        ++takenCount;
        std::uint64_t next = fatEntry(fat, c);
        if (next == 1)
            break;
        const bool broken = next == kFatEndOfChain || next == 0 || next > g.clusterCount + 1ull;
        if (broken && !runsOn)
            break;  // the clusters after it are another file's as likely as this one's
        if (runsOn && (broken || bitmapBytes == 0 || (next - 2) / 8 >= bitmapBytes))
            next = c + 1;
        c = next;
    }
    return added;
}

bool ExfatClusterInUse(ByteView bitmap, std::uint64_t cluster) {
    if (cluster < 2 || (cluster - 2) / 8 >= bitmap.size())
        return true;
    return (std::to_integer<std::uint8_t>(bitmap[(cluster - 2) / 8]) >> ((cluster - 2) % 8)) & 1;
}

bool GetExfatDeletedClusterList(const ExfatGeometry& g, ByteView fat, ByteView bitmap, std::uint32_t first,
                                std::uint64_t size, std::vector<ClusterExtent>& extents) {
    if (!g.validCluster(first) || size == 0 || ExfatClusterInUse(bitmap, first))
        return false;
    const std::uint64_t wanted = ceilDiv(size, g.clusterBytes());
    const std::uint64_t last = g.clusterCount + 1ull;
    ClusterSet taken(clusterBound(g));
    bool added = false;
    std::uint64_t count = 0;
    std::uint64_t c = first;
    taken.insert(first);
    while (true) {
        appendCluster(extents, static_cast<std::uint32_t>(c), added);
        if (++count >= wanted)
            return true;
        std::uint64_t next = fatEntry(fat, c);
        if (!g.validCluster(next) || ExfatClusterInUse(bitmap, next) || !taken.insert(static_cast<std::uint32_t>(next))) {
            // The chain is gone here: the next cluster no live file owns.
            next = c + 1;
            while (next <= last && (ExfatClusterInUse(bitmap, next) || !taken.insert(static_cast<std::uint32_t>(next))))
                ++next;
            if (next > last)
                return false;
        }
        c = next;
    }
}

}  // namespace exfat
