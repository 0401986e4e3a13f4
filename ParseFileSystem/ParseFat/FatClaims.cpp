#include "ParseFileSystem/ParseFat/FatClaims.h"

#include <algorithm>
#include <limits>

#include "Base/Arith.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/FoundClaims.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatTable.h"

namespace fat {

void BuildFatClaims(CPartInfo& part) {
    part.tables->claims.reset();
    auto g = ReadFatGeometry(part);
    IFoundFileServices* files = foundFiles();
    if (!files || !g || g->sectorsPerCluster == 0 || !HasFatChain(part) || !part.tables->fat ||
        part.tables->fatSize == 0)
        return;
    ByteView fat = asBytes(part.tables->fat, part.tables->fatSize);
    // Each cluster once on a sound volume: twice that, and the chains cross
    // again and again.
    ClusterClaimsBuilder claims(2 * (g->maxCluster() + 1));
    // The chain as GetFatNodeRuns follows it: to its end mark, a free, bad
    // or out-of-range entry, a cluster met before, or `limit` clusters.
    auto claimChain = [&](std::uint64_t first, std::uint64_t limit) {
        std::uint64_t taken = 0;
        for (FatChain chain(*g, fat, first); chain.valid() && taken < limit && !claims.Overrun();
             chain.next(), ++taken)
            claims.Claim(g->clusterToLba(chain.cluster()), g->sectorsPerCluster);
    };
    constexpr std::uint64_t kWholeChain = std::numeric_limits<std::uint64_t>::max();
    if (!g->isFat16())
        claimChain(g->rootCluster, kWholeChain);
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount && !claims.Overrun(); ++id) {
        const CFileNode* n = files->GetFileNode(part, id);
        if (!n || !n->name || (n->flags & (kNodeResident | kNodeFragments)))
            continue;
        if (n->kind() == kKindFolder) {
            claimChain(n->startCluster, kWholeChain);
        } else if (n->kind() == kKindFile && g->isDataCluster(n->startCluster)) {
            // A first entry that reads free: the chain was lost with the FAT
            // and the file's runs are a guess, which claims nothing.
            const std::uint64_t entry = FatEntry(fat, g->isFat16(), n->startCluster);
            if ((g->isFat16() ? entry : entry & 0x0FFFFFFF) == 0)
                continue;
            claimChain(n->startCluster, std::max<std::uint64_t>(1, ceilDiv(n->size, g->clusterBytes())));
        }
    }
    claims.SetFoundClaims(ClaimFoundFiles(
        part, [&](const CFileNode& node, DataRunList& runs) { return GetFatNodeRuns(part, runs, node); }));
    part.tables->claims = claims.Finish();
}

}  // namespace fat
