#include "ParseFileSystem/ParseExfat/ExfatClaims.h"

#include <algorithm>

#include "Base/Arith.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/FoundClaims.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatChain.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"

namespace exfat {
namespace {

// The boot sector's VolumeFlags, and its bit set from mount to clean unmount.
constexpr std::size_t kVolumeFlagsOffset = 106;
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

}  // namespace

bool ExfatVolumeDirty(const CPartInfo& part) {
    return (leAt<std::uint16_t>(asBytes(part.bootSector.data(), part.bootSector.size()), kVolumeFlagsOffset) &
            kVolumeDirty) != 0;
}

void BuildExfatClaims(CPartInfo& part, SectorSource& disk, bool foldersLost, const ExfatBitmapPart* partial) {
    part.tables->claims.reset();
    IFoundFileServices* files = foundFiles();
    const ExfatGeometry g = ExfatGeometryOf(part);
    if (!files || !g.validCluster(g.rootCluster))
        return;
    ByteView fat(reinterpret_cast<const std::byte*>(part.tables->fat), part.tables->fatSize);
    // A sound volume claims each cluster a chain reaches once (a chain ends
    // where the FAT at hand does) and each contiguous extent once: twice
    // that, and the chains cross again and again.
    const std::uint64_t chained = std::min<std::uint64_t>(g.clusterCount, fat.size() / 4);
    Claimer claimer(g, fat, 2 * (chained + part.nodes().nodeCount + 2));
    const std::uint64_t maxDirClusters = ceilDiv(kMaxDirBytes, g.clusterBytes());
    claimer.chain(g.rootCluster, maxDirClusters);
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
            claimer.contiguous(leAt<std::uint32_t>(s, slot * kEntrySize + kBitmapClusterOffset),
                               std::max<std::uint64_t>(1, ceilDiv(length, g.clusterBytes())));
        }
    }
    DataRunList runs;
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount && !claimer.claims.Overrun(); ++id) {
        const CFileNode* n = files->GetFileNode(part, id);
        if (!n || !n->name)
            continue;
        if (n->kind() == kKindFolder) {
            const std::uint64_t clusters =
                std::max<std::uint64_t>(1, ceilDiv(std::min(n->size, kMaxDirBytes), g.clusterBytes()));
            if (n->flags & kNodeFragments)
                claimer.chain(n->startCluster, clusters);
            else
                claimer.contiguous(n->startCluster, clusters);
        } else if (n->kind() == kKindFile) {
            runs.clear();
            // Every cluster the file holds, past its valid-data length too.
            if (GetExfatNodeRuns(runs, part, *n, false) && !AnyRunGuessed(runs))
                claimer.claims.ClaimRuns(runs);
        }
    }
    const std::uint64_t heapLba = g.clusterToLba(2);
    if (part.tables->second && part.tables->secondSize != 0) {
        claimer.claims.MarkBitmapInUse(asBytes(part.tables->second, part.tables->secondSize), g.clusterCount, heapLba,
                                       g.sectorsPerCluster(), !ExfatVolumeDirty(part));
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
    claimer.claims.SetFoundClaims(ClaimFoundFiles(part, [&](const CFileNode& node, DataRunList& found) {
        found.clear();
        return GetExfatNodeRuns(found, part, node, false);
    }));
    part.tables->claims = claimer.claims.Finish();
}

}  // namespace exfat
