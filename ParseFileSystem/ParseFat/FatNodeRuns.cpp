#include "ParseFileSystem/ParseFat/FatNodeRuns.h"

#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"

namespace fat {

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
    ClusterSet seen;
    std::uint64_t bytes = 0;
    std::uint64_t c = node.startCluster;
    while (g->isDataCluster(c) && seen.insert(c)) {
        std::uint64_t lba = g->clusterToLba(c);
        if (!runs.empty() && runs.back().startLba + runs.back().sectorCount == lba)
            runs.back().sectorCount += g->sectorsPerCluster;
        else
            runs.push_back(CDataRun{0, 0, lba, g->sectorsPerCluster});
        bytes += g->clusterBytes();
        if (bytes >= node.size)
            break;
        std::uint64_t next = withFat ? FatEntry(fat, g->isFat16(), c) : 0;
        if (!g->isFat16())
            next &= 0x0FFFFFFF;
        if (next == 0 || next > g->maxCluster())
            next = c + 1;  // a freed chain: take the file to go on contiguously
        c = next;
    }
    return !runs.empty();
}

}  // namespace fat
