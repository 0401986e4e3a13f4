#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"

#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatChain.h"

namespace exfat {

bool GetExfatNodeRuns(DataRunList& runs, const CPartInfo& part, const CFileNode& node) {
    ExfatGeometry g = ExfatGeometryOf(part);
    ByteView fat(reinterpret_cast<const std::byte*>(part.tables->fat), part.tables->fatSize);
    std::vector<ClusterExtent> extents;
    bool fatChain = (node.flags & kNodeFragments) != 0;
    const bool deleted = node.kind() == kKindDeletedFile;
    ByteView bitmap(reinterpret_cast<const std::byte*>(part.tables->second), part.tables->secondSize);
    // A chained file without a FAT that reaches it is taken as contiguous:
    // a guess. So is the place of a file whose entry gave impossible
    // lengths: the entry is damaged.
    const bool guessed = (fatChain && fat.size() / 4 <= node.startCluster) || (node.flags & kNodeDamaged) != 0;
    if (fatChain && deleted && !bitmap.empty()) {
        // Its chain is a guess: free clusters only, never a live file's.
        GetExfatDeletedClusterList(g, fat, bitmap, node.startCluster, node.size, extents);
        if (extents.empty())
            return false;
    } else if (!GetExfatClusterList(g, fat, part.tables->secondSize, node.startCluster, node.size, fatChain, extents,
                                    deleted ? ChainBreak::RunsOn : ChainBreak::Ends)) {
        return false;
    }
    std::size_t before = runs.size();
    for (const ClusterExtent& e : extents) {
        std::uint64_t lba = g.clusterToLba(e.first);
        std::uint64_t sectors = std::uint64_t{e.count} << g.clusterShift;
        if (runs.size() > before && runs.back().startLba + runs.back().sectorCount == lba) {
            runs.back().sectorCount += sectors;
            continue;
        }
        runs.push_back(CDataRun{0, 0, lba, sectors});
        runs.back().guessed = guessed;
    }
    return runs.size() > before;
}

}  // namespace exfat
