// Cluster chains of an exFAT volume: the clusters of a directory and the
// cluster extents of a file, from the FAT held in memory or, for contiguous
// data, from the first cluster and the length. Every walk takes a cluster at
// most once and stays inside the cluster heap, so a damaged FAT (loops,
// pointers past the heap) or a damaged length (2^63 bytes) ends it.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "Base/Bytes.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"

namespace exfat {

constexpr std::uint32_t kFatEndOfChain = 0xFFFFFFFF;

// The clusters a walk has taken. Small walks use a hash set; a long one
// switches to one bit per cluster of the heap, so memory stays bounded by
// the heap's size whatever the chain does.
class ClusterSet {
public:
    explicit ClusterSet(std::uint64_t clusterBound) : bound_(clusterBound) {}
    // False when the cluster was taken before.
    bool insert(std::uint32_t cluster);

private:
    static constexpr std::size_t kHashLimit = 4096;
    std::uint64_t bound_;
    std::unordered_set<std::uint32_t> small_;
    std::vector<std::uint64_t> bits_;
};

// A run of consecutive clusters.
struct ClusterExtent {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The value of a FAT entry; 0 past the FAT bytes at hand.
inline std::uint32_t fatEntry(ByteView fat, std::uint64_t cluster) {
    return cluster < fat.size() / 4 ? leAt<std::uint32_t>(fat, cluster * 4) : 0;
}

// What a chain walk does at an entry that cannot be followed (free, bad or
// outside the heap; for a file also the end of the chain before its size is
// covered).
enum class ChainBreak {
    // The chain ends there: a file is not whole, a directory's entries past
    // that point are lost. A live chain's next cluster may be another file's
    // or directory's.
    Ends,
    // The next cluster is taken instead (a deleted file or directory, whose
    // FAT entries may be cleared); for a file so is a pointer outside the
    // bitmap (`bitmapBytes`, 0 for none).
    RunsOn,
};

// The clusters of a directory, in order, holding at most `sizeLimit` bytes
// (never more than 256 MiB). A contiguous directory is its first cluster and
// the ones after it; otherwise the FAT chain is followed to its end. At a
// free, bad or out-of-heap entry, or one that leads back to a cluster taken
// before, `atBreak` decides: a live directory's chain ends there and
// `broken` (may be null) is set, for its entries past that point are lost;
// a deleted directory, whose FAT entries may have been cleared, continues
// with the next cluster (a loop still ends it). A `sizeLimit` below 256 MiB
// is the directory's length as its entry gives it: a live chain that ends
// (at its end mark, or where the FAT ends) before it holds that length is
// broken too. The root folder, whose length no entry gives, is walked with
// kMaxDirBytes and ends at its end mark. Without a FAT only the first
// cluster is known. An invalid first cluster gives none.
std::vector<std::uint32_t> GetExfatChain(const ExfatGeometry& geometry, ByteView fat, std::uint32_t firstCluster,
                                         std::uint64_t sizeLimit, bool contiguous, ChainBreak atBreak,
                                         bool* broken = nullptr);

// The cluster extents of a file of `size` bytes, appended to `extents`.
// Contiguous: ceiling(size / cluster bytes) clusters from the first, cut at
// the heap's end. FAT chain: the chain is followed while it holds fewer bytes
// than the size, a broken entry handled as `atBreak` says; without a FAT that
// reaches the first cluster the file is taken as contiguous (a guess the
// caller marks). A loop ends the walk. A first cluster below 2 or past the
// heap gives nothing. True when any was added.
bool GetExfatClusterList(const ExfatGeometry& geometry, ByteView fat, std::uint64_t bitmapBytes,
                         std::uint32_t firstCluster, std::uint64_t size, bool fatChain,
                         std::vector<ClusterExtent>& extents, ChainBreak atBreak = ChainBreak::Ends);

// The clusters of a deleted file that followed a FAT chain, appended to
// `extents`. Deleting cleared its bits in the allocation bitmap (bit set:
// cluster in use, bit 0 = cluster 2) and may have cleared its FAT entries
// too: from the first cluster on, a FAT entry that still leads to a free
// cluster is followed, and otherwise the next free cluster is taken,
// skipping the clusters live files own, until the size is covered. A first
// cluster in use means the data was overwritten: nothing. True when the
// clusters cover the whole size; what was found stays in `extents` either
// way, so a short list marks the file as not whole.
bool GetExfatDeletedClusterList(const ExfatGeometry& geometry, ByteView fat, ByteView bitmap,
                                std::uint32_t firstCluster, std::uint64_t size, std::vector<ClusterExtent>& extents);

// Whether the bitmap marks a cluster in use; clusters past it count as in use.
bool ExfatClusterInUse(ByteView bitmap, std::uint64_t cluster);

}  // namespace exfat
