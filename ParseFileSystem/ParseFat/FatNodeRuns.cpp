#include "ParseFileSystem/ParseFat/FatNodeRuns.h"

#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"

namespace fat {
namespace {

// A deleted file's next piece is looked for past at most this many clusters
// in use (a FAT32 volume can hold 2^28): beyond, its runs end short.
constexpr std::uint64_t kMaxSkippedClusters = 1u << 20;

}  // namespace

bool GetFatNodeRuns(const CPartInfo& part, DataRunList& runs, const CFileNode& node) {
    runs.clear();
    auto g = ReadFatGeometry(part);
    if (!g || g->sectorsPerCluster == 0)
        return false;
    if (node.kind() == kKindDeletedFolder) {
        if (!g->isDataCluster(node.startCluster))
            return false;
        runs.push_back(CDataRun{0, 0, g->clusterToLba(node.startCluster), (node.size + 511) / 512});
        return true;
    }
    bool withFat = part.tables->fat && part.tables->fatSize != 0 &&
                   (part.fileSysType == kFsFat16 || part.fileSysType == kFsFat32 || part.fileSysType == kFsFoundFat32);
    ByteView fat = asBytes(part.tables->fat, withFat ? part.tables->fatSize : 0);
    auto entryOf = [&](std::uint64_t cluster) -> std::uint64_t {
        std::uint64_t v = withFat ? FatEntry(fat, g->isFat16(), cluster) : 0;
        return g->isFat16() ? v : v & 0x0FFFFFFF;
    };
    // A deleted file's chain was freed: its clusters are the free ones (entry
    // 0) from its first on, never one a live file owns. Clusters past the FAT
    // bytes read as free, as before.
    // A copy of a live file shown as deleted still owns its chain. A live
    // file whose first cluster reads free lost its chain with the FAT (a
    // table wiped or unreadable in both copies): it is read as a freed one.
    const bool firstFree = g->isDataCluster(node.startCluster) && entryOf(node.startCluster) == 0;
    const bool freed = node.kind() == kKindDeletedFile && !(node.flags & kNodeLiveData);
    const bool guess = withFat && (freed || firstFree);
    // A freed chain is looked for as every deleted file is; a chain that
    // should be there and is not may now run through another file's
    // clusters, so those runs are marked as a guess and the file is never
    // taken as whole.
    const bool lostChain = guess && !freed;
    // A deleted entry's start taken from the entries near it, confirmed by
    // nothing (kNodeStartGuessed), may lie in another file's clusters too.
    const bool placeGuessed = lostChain || (node.flags & kNodeStartGuessed) != 0;
    if (guess && g->isDataCluster(node.startCluster) && !firstFree)
        return false;  // its first cluster was taken again: the data is gone
    // Free clusters are a guess only for a size the volume can hold: larger
    // is an entry read from bytes that are no directory (a wrong FAT size
    // puts the root inside the data), and every such entry would take the
    // same free clusters over again.
    if (guess && node.size > g->dataBytes())
        return false;
    ClusterSet seen;
    std::uint64_t bytes = 0;
    std::uint64_t c = node.startCluster;
    while (g->isDataCluster(c) && seen.insert(c)) {
        std::uint64_t lba = g->clusterToLba(c);
        if (!runs.empty() && runs.back().startLba + runs.back().sectorCount == lba)
            runs.back().sectorCount += g->sectorsPerCluster;
        else
            runs.push_back(CDataRun{0, 0, lba, g->sectorsPerCluster});
        runs.back().guessed = placeGuessed;
        bytes += g->clusterBytes();
        if (bytes >= node.size)
            break;
        std::uint64_t next = entryOf(c);
        if (guess) {
            next = c + 1;
            for (std::uint64_t skipped = 0; g->isDataCluster(next) && entryOf(next) != 0; ++next)
                if (++skipped > kMaxSkippedClusters)
                    return true;  // too far to be its next piece: the runs end short
        } else if (!withFat) {
            next = c + 1;  // no table to follow: the file is taken to go on contiguously
        }
        // A chain ends at its end-of-chain mark, and at a bad, free or
        // out-of-range entry: going on past it would read another file's
        // clusters for an entry that claims more than its chain holds. The
        // runs then end short of the size and the file counts as not whole.
        c = next;
    }
    return !runs.empty();
}

}  // namespace fat
