#include "ParseFileSystem/ParseExfat/ExfatClaims.h"

#include <algorithm>
#include <unordered_set>

#include "Base/Arith.h"
#include "Base/FoundFileServices.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/FoundClaims.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatChain.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"

namespace exfat {
namespace {

// The bit of the boot sector's volume flags set from mount to clean unmount.
constexpr std::uint16_t kVolumeDirty = 0x0002;

class Claimer {
public:
    Claimer(const ExfatGeometry& g, ByteView fat, std::uint64_t maxClaims) : claims(maxClaims), g_(g), fat_(fat) {}

    // `clusters` from the first, cut at the heap's end.
    void contiguous(std::uint64_t first, std::uint64_t clusters) {
        clusters = std::min(clusters, g_.clustersToHeapEnd(first));
        if (clusters != 0)
            claims.Claim(g_.clusterToLba(first), clusters << g_.clusterShift);
    }

    // The FAT chain from the first cluster to its end mark, at most `limit`
    // clusters; it ends at a free, bad or out-of-heap entry and at a cluster
    // met before. Without a FAT that reaches it, the first cluster alone.
    void chain(std::uint64_t first, std::uint64_t limit) {
        const std::uint64_t entries = fat_.size() / 4;
        if (!g_.validCluster(first) || limit == 0)
            return;
        ClusterSet seen(std::min<std::uint64_t>(g_.clusterCount + 2ull, entries));
        for (std::uint64_t c = first, taken = 0; taken < limit && g_.validCluster(c) && !claims.Overrun(); ++taken) {
            if (c < entries && !seen.insert(static_cast<std::uint32_t>(c)))
                break;
            claims.Claim(g_.clusterToLba(c), g_.sectorsPerCluster());
            if (c >= entries)
                break;
            c = fatEntry(fat_, c);
        }
    }

    ClusterClaimsBuilder claims;

private:
    const ExfatGeometry& g_;
    ByteView fat_;
};

// The sectors from `lba` on, at most `sectors`, before the first one a
// claimant in `claimed` holds or, with `marked`, one it does not mark in use.
std::uint64_t sectorsHeld(const ClusterClaimsBuilder::SoFar& sofar, bool useMarks, std::uint64_t lba,
                          std::uint64_t sectors) {
    std::uint64_t end = lba + sectors;
    const std::vector<LbaExtent>& claimed = sofar.claimed;
    auto c = std::upper_bound(claimed.begin(), claimed.end(), lba,
                              [](std::uint64_t at, const LbaExtent& e) { return at < e.end; });
    if (c != claimed.end())
        end = std::min(end, std::max(c->first, lba));
    if (useMarks) {
        const std::vector<LbaExtent>& marked = sofar.marked;
        auto m = std::upper_bound(marked.begin(), marked.end(), lba,
                                  [](std::uint64_t at, const LbaExtent& e) { return at < e.end; });
        end = m != marked.end() && m->first <= lba ? std::min(end, m->end) : lba;
    }
    return end - lba;
}

// The clusters of an unproved file or folder, from its first, up to `bytes`
// (its chain's, or from its first cluster on), that it holds: before the
// first a sound claimant holds or the bitmap calls free.
std::uint64_t clustersHeld(const ExfatGeometry& g, ByteView fat, const CFileNode& n, std::uint64_t bytes,
                           const ClusterClaimsBuilder::SoFar& sofar, bool useMarks, std::vector<ClusterExtent>& extents) {
    extents.clear();
    if (bytes == 0 || !GetExfatClusterList(g, fat, 0, n.startCluster, bytes, (n.flags & kNodeFragments) != 0, extents))
        return 0;
    std::uint64_t held = 0;
    for (const ClusterExtent& e : extents) {
        const std::uint64_t sectors = std::uint64_t{e.count} << g.clusterShift;
        const std::uint64_t got = sectorsHeld(sofar, useMarks, g.clusterToLba(e.first), sectors);
        held += got >> g.clusterShift;
        if (got < sectors)
            break;
    }
    return held;
}

// A live file's FAT chain holds a link in every cluster but its last, and
// an end mark there: a cluster of the chain whose FAT entry is free, and
// which the bitmap calls free too, was reached through a damaged link (one
// flipped bit sends the chain into a free cluster). Two sources agree on
// it, so neither one flipped bit of the bitmap nor a FAT sector read as
// zeros marks a sound file. Contiguous files keep no FAT entries: their
// free entries say nothing.
void markStrayClusters(ClusterClaimsBuilder& claims, const ExfatGeometry& g, ByteView fat, ByteView bitmap,
                       CPartInfo& part, IFoundFileServices& files,
                       const std::unordered_set<std::uint32_t>& unproved) {
    const std::uint64_t entries = fat.size() / 4;
    auto bitClear = [&](std::uint64_t c) {
        const std::uint64_t bit = c - 2;
        return bit / 8 < bitmap.size() && !((std::to_integer<unsigned>(bitmap[bit / 8]) >> (bit % 8)) & 1);
    };
    std::vector<ClusterExtent> extents;
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
        const CFileNode* n = files.GetFileNode(part, id);
        if (!n || !n->name || n->kind() != kKindFile || !(n->flags & kNodeFragments) || unproved.count(id) != 0)
            continue;
        extents.clear();
        if (!GetExfatClusterList(g, fat, 0, n->startCluster, n->size, true, extents))
            continue;
        for (const ClusterExtent& e : extents)
            for (std::uint64_t c = e.first; c < std::uint64_t{e.first} + e.count; ++c)
                if (c < entries && fatEntry(fat, c) == 0 && bitClear(c))
                    claims.MarkStrayFree(g.clusterToLba(c), g.sectorsPerCluster());
    }
}

}  // namespace

bool ExfatVolumeDirty(const CPartInfo& part) {
    return (leAt<std::uint16_t>(asBytes(part.bootSector.data(), part.bootSector.size()), kVolumeFlagsOffset) &
            kVolumeDirty) != 0;
}

void BuildExfatClaims(CPartInfo& part, SectorSource& disk, const ExfatWalkNotes* notes,
                      const ExfatBitmapPart* partial) {
    part.tables->claims.reset();
    IFoundFileServices* files = foundFiles();
    const ExfatGeometry g = ExfatGeometryOf(part);
    if (!files || !g.validCluster(g.rootCluster))
        return;
    const bool foldersLost = notes && notes->foldersLost;
    ByteView fat(reinterpret_cast<const std::byte*>(part.tables->fat), part.tables->fatSize);
    // A sound volume claims each cluster a chain reaches once (a chain ends
    // where the FAT at hand does) and each contiguous extent once: twice
    // that, and the chains cross again and again.
    const std::uint64_t chained = std::min<std::uint64_t>(g.clusterCount, fat.size() / 4);
    Claimer claimer(g, fat, 2 * (chained + part.nodes().nodeCount + 2));
    const std::uint64_t maxDirClusters = ceilDiv(kMaxDirBytes, g.clusterBytes());
    claimer.chain(g.rootCluster, maxDirClusters);
    // Clusters a sound bitmap marks in use: the root's first, and the first
    // ones of the bitmap and the up-case table.
    std::vector<std::uint64_t> fixedClusters{g.rootCluster};
    // The allocation bitmap and the up-case table, as the root's entries name them.
    std::vector<std::byte> sector;
    if (readSectorsInto(disk, g.clusterToLba(g.rootCluster), 1, sector)) {
        ByteView s(sector.data(), sector.size());
        for (std::size_t slot = 0; slot < kEntriesPerSector; ++slot) {
            const std::uint8_t type = entryType(s, slot);
            if (type == kTypeEnd)
                break;
            if (type != kTypeBitmap && type != kTypeUpcase)
                continue;
            const std::uint64_t length = leAt<std::uint64_t>(s, slot * kEntrySize + kBitmapLengthOffset);
            const std::uint32_t first = leAt<std::uint32_t>(s, slot * kEntrySize + kBitmapClusterOffset);
            const std::uint64_t clusters = std::max<std::uint64_t>(1, ceilDiv(length, g.clusterBytes()));
            claimer.contiguous(first, clusters);
            for (std::uint64_t c = 0; c < std::min<std::uint64_t>(clusters, 64) && g.validCluster(first + c); ++c)
                fixedClusters.push_back(first + c);
        }
    }
    std::unordered_set<std::uint32_t> unproved;
    if (notes)
        for (const ExfatWalkNotes::Unproved& u : notes->unproved)
            unproved.insert(u.id);
    // A folder's clusters: contiguous by its size, or its FAT chain.
    auto dirClusters = [&](const CFileNode& n) {
        return std::max<std::uint64_t>(1, ceilDiv(std::min(n.size, kMaxDirBytes), g.clusterBytes()));
    };
    DataRunList runs;
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount && !claimer.claims.Overrun(); ++id) {
        const CFileNode* n = files->GetFileNode(part, id);
        if (!n || !n->name || unproved.count(id) != 0)
            continue;
        if (n->kind() == kKindFolder) {
            if (n->flags & kNodeFragments)
                claimer.chain(n->startCluster, dirClusters(*n));
            else
                claimer.contiguous(n->startCluster, dirClusters(*n));
        } else if (n->kind() == kKindFile) {
            runs.clear();
            // Every cluster the file holds, past its valid-data length too.
            if (GetExfatNodeRuns(runs, part, *n, false) && !AnyRunGuessed(runs))
                claimer.claims.ClaimRuns(runs);
        }
    }
    const std::uint64_t heapLba = g.clusterToLba(2);
    const bool wholeBitmap = part.tables->second && part.tables->secondSize != 0;
    // A bitmap that leaves the volume's own clusters clear is not the
    // volume's (its entry's cluster one bit off reads another file's bytes,
    // or zeros): what it calls free says nothing.
    bool fixedInUse = false;
    if (wholeBitmap) {
        const ByteView bitmap = asBytes(part.tables->second, part.tables->secondSize);
        fixedInUse = std::all_of(fixedClusters.begin(), fixedClusters.end(), [&](std::uint64_t c) {
            const std::uint64_t bit = c - 2;
            return bit / 8 < bitmap.size() && ((std::to_integer<unsigned>(bitmap[bit / 8]) >> (bit % 8)) & 1);
        });
        const bool keepFree = !ExfatVolumeDirty(part) && fixedInUse;
        claimer.claims.MarkBitmapInUse(bitmap, g.clusterCount, heapLba, g.sectorsPerCluster(), keepFree);
        if (keepFree)
            markStrayClusters(claimer.claims, g, fat, bitmap, part, *files, unproved);
    } else if (partial) {
        // What was read marks in use as surely as a whole bitmap; the bytes
        // lost read as zeros and mark nothing.
        claimer.claims.MarkBitmapInUse(ByteView(partial->bytes.data(), partial->bytes.size()), g.clusterCount,
                                       heapLba, g.sectorsPerCluster());
        if (foldersLost) {
            for (const auto& [first, end] : partial->lost)
                claimer.claims.MarkUseUnknown(heapLba + ((first * 8) << g.clusterShift),
                                              ((end - first) * 8) << g.clusterShift);
        }
    } else if (foldersLost) {
        claimer.claims.MarkUseUnknown(heapLba, std::uint64_t{g.clusterCount} << g.clusterShift);
    }
    if (notes && !notes->unproved.empty() && !claimer.claims.Overrun()) {
        // Against the sound claims alone: an unproved set never contests them.
        const ClusterClaimsBuilder::SoFar sound = claimer.claims.ClaimsSoFar();
        const bool useMarks = wholeBitmap && fixedInUse && !ExfatVolumeDirty(part);
        std::vector<ClusterExtent> extents;
        for (const ExfatWalkNotes::Unproved& u : notes->unproved) {
            CFileNode* n = files->GetFileNode(part, u.id);
            if (!n || !n->name || claimer.claims.Overrun())
                continue;
            if (n->kind() == kKindFolder) {
                const std::uint64_t held =
                    clustersHeld(g, fat, *n, dirClusters(*n) * g.clusterBytes(), sound, useMarks, extents);
                for (std::uint64_t left = held; const ClusterExtent& e : extents) {
                    const std::uint64_t take = std::min<std::uint64_t>(left, e.count);
                    claimer.contiguous(e.first, take);
                    left -= take;
                }
                continue;
            }
            if (n->kind() != kKindFile)
                continue;
            const std::uint64_t big = std::max(u.validLength, u.dataLength);
            const std::uint64_t small = std::min(u.validLength, u.dataLength);
            const std::uint64_t heldBytes = clustersHeld(g, fat, *n, big, sound, useMarks, extents) * g.clusterBytes();
            if (big > heldBytes && small <= heldBytes) {
                // The larger length is the damaged one: the smaller is the file's.
                n->size = small;
                if (n->extra) {
                    MemFree(n->extra);
                    n->extra = nullptr;
                }
                n->flags &= static_cast<std::uint16_t>(~kNodeDamaged);
            } else if (big > heldBytes) {
                n->flags |= kNodeDamaged;
                continue;
            }
            runs.clear();
            if (GetExfatNodeRuns(runs, part, *n, false) && !AnyRunGuessed(runs))
                claimer.claims.ClaimRuns(runs);
        }
    }
    if (notes && !notes->pastEnd.empty() && !claimer.claims.Overrun()) {
        // A file left past a folder's end keeps its data while no live
        // file holds it and the bitmap does not call all of it free: one
        // whose clusters a sound bitmap calls free was deleted, and is
        // checked and held against the other deleted files as they are.
        const ClusterClaimsBuilder::SoFar live = claimer.claims.ClaimsSoFar();
        const bool trustFree = wholeBitmap && fixedInUse && !ExfatVolumeDirty(part);
        for (std::uint32_t id : notes->pastEnd) {
            CFileNode* n = files->GetFileNode(part, id);
            if (!n || !n->name || !(n->flags & kNodeLiveData))
                continue;
            runs.clear();
            GetExfatNodeRuns(runs, part, *n, false);
            bool held = false, inUse = false, any = false;
            for (const CDataRun& r : runs) {
                if (r.hole || r.sectorCount == 0)
                    continue;
                any = true;
                held = held || ExtentsMeet(live.claimed, r.startLba, r.startLba + r.sectorCount);
                inUse = inUse || ExtentsMeet(live.marked, r.startLba, r.startLba + r.sectorCount);
            }
            if (held || (trustFree && any && !inUse))
                n->flags &= static_cast<std::uint16_t>(~kNodeLiveData);
        }
    }
    claimer.claims.SetFoundClaims(ClaimFoundFiles(part, [&](const CFileNode& node, DataRunList& found) {
        found.clear();
        return GetExfatNodeRuns(found, part, node, false);
    }));
    part.tables->claims = claimer.claims.Finish();
}

}  // namespace exfat
