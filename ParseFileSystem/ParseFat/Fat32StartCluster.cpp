#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"

#include <algorithm>

#include "Base/FileTypeId.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"

namespace fat {
namespace {

constexpr std::uint8_t kFirstTypeId = FileTypeId::First;
constexpr std::uint8_t kLastGuessedTypeId = 232;
constexpr std::uint8_t kTypeAlias = 63;   // handled as kTypeAliasOf
constexpr std::uint8_t kTypeAliasOf = 61;
constexpr std::uint32_t kNeighbourReach = 500;

bool isFat32Record(const CPartInfo& part) {
    return part.fileSysType == kFsFat32 || part.fileSysType == kFsFoundFat32;
}

ByteView fatBytes(const CPartInfo& part) { return asBytes(part.tables->fat, part.tables->fat ? part.tables->fatSize : 0); }

bool clusterFree(const CPartInfo& part, const FatGeometry& g, std::uint64_t cluster) {
    ByteView fat = fatBytes(part);
    return g.isDataCluster(cluster) && cluster < fat.size() / 4 && (FatEntry(fat, false, cluster) & 0x0FFFFFFF) == 0;
}

// Looks at the nodes from the first not looked at yet up to endId, before the
// restoration changes any of them: a deleted entry (not the copy of a live
// one) whose start cluster kept a high word inside the volume shows that the
// system that deleted it keeps them. Ids only grow during a parse, and the
// restoration changes only nodes below the mark, so none it changed is taken
// for the entry's own.
void lookAtDeletedEntries(CPartInfo& part, IFoundFileServices& files, const FatGeometry& g, std::uint32_t endId) {
    PartTables& t = *part.tables;
    for (std::uint32_t id = std::max(t.deletedLookedToId, kRootNodeId + 1); id < endId && !t.deletedKeepHighWord;
         ++id) {
        const CFileNode* n = files.GetFileNode(part, id);
        if (n && n->name && !n->inUse() && !(n->flags & kNodeLiveData) && (n->startCluster & 0x0FFF0000) != 0 &&
            g.isDataCluster(n->startCluster))
            t.deletedKeepHighWord = true;
    }
    t.deletedLookedToId = std::max(t.deletedLookedToId, endId);
}

}  // namespace

void ResetDeletedHighWordEvidence(CPartInfo& part) {
    part.tables->deletedLookedToId = 0;
    part.tables->deletedKeepHighWord = false;
}

bool DeletedEntriesKeepHighWord(const CPartInfo& part) { return part.tables->deletedKeepHighWord; }

void BuildClusterTypeMap(const CPartInfo& part, std::span<const ScanSectorHit> hits, ClusterTypeMap& map) {
    map.clear();
    if (!isFat32Record(part) || hits.empty())
        return;
    auto g = ReadFatGeometry(part);
    if (!g || g->sectorsPerCluster == 0)
        return;
    std::uint64_t size = std::min(g->dataClusters() + 2, kMaxClusterTypeMap);
    if (g->dataClusters() == 0)
        return;
    map.assign(size, 0);
    std::uint64_t first = g->firstDataLba();
    for (const ScanSectorHit& hit : hits) {
        if (hit.lba < first || hit.lba > g->endLba())
            continue;
        std::uint64_t offset = hit.lba - first;
        if (offset % g->sectorsPerCluster != 0)
            continue;
        std::uint64_t cluster = offset / g->sectorsPerCluster + 2;
        if (cluster < size)
            map[cluster] = hit.typeId;
    }
}

void BuildClusterTypeMap(const CPartInfo& part, ClusterTypeMap& map) {
    map.clear();
    ScanFindings* findings = scanFindings();
    if (!findings || !isFat32Record(part))
        return;
    auto hits = findings->sectorHits(part.startLba, part.sectorCount);
    BuildClusterTypeMap(part, hits, map);
}

bool FindNeighbourClusters(CPartInfo& part, std::uint32_t nodeId, std::vector<NeighbourCluster>& list) {
    list.clear();
    IFoundFileServices* files = foundFiles();
    auto g = ReadFatGeometry(part);
    CFileNode* node = files ? files->GetFileNode(part, nodeId) : nullptr;
    if (!g || !node)
        return false;
    std::uint32_t low = node->startCluster & 0xFFFF;
    PackedTime time = node->ctime;
    std::uint32_t count = part.nodes().nodeCount;
    auto propose = [&](std::uint32_t id) {
        if (id <= kRootNodeId || id >= count)
            return;
        CFileNode* other = files->GetFileNode(part, id);
        if (!other)
            return;
        bool proposes = other->inUse() || (other->startCluster & 0x0FFF0000) != 0;
        if (!proposes)
            return;
        std::uint32_t cluster = (other->startCluster & 0x0FFF0000) | low;
        if (!clusterFree(part, *g, cluster))
            return;
        const PackedTime diff = other->ctime > time ? other->ctime - time : time - other->ctime;
        auto listed = std::find_if(list.begin(), list.end(), [&](const NeighbourCluster& n) { return n.cluster == cluster; });
        if (listed != list.end()) {
            if (listed->timeDifference <= diff)
                return;
            list.erase(listed);
        }
        auto at = std::lower_bound(list.begin(), list.end(), diff,
                                   [](const NeighbourCluster& n, PackedTime d) { return n.timeDifference < d; });
        list.insert(at, NeighbourCluster{diff, cluster});
    };
    for (std::uint32_t i = 0; i < kNeighbourReach; ++i) {
        propose(nodeId + i);
        if (i <= nodeId)
            propose(nodeId - i);
        if (list.size() > 4 || (i > 100 && list.size() >= 2))
            break;
    }
    return !list.empty();
}

bool GuessDeletedStartCluster(CPartInfo& part, const ClusterTypeMap& map, CFileNode& node) {
    auto g = ReadFatGeometry(part);
    ScanFindings* findings = scanFindings();
    IFoundFileServices* files = foundFiles();
    if (!g || g->sectorsPerCluster == 0 || !findings || !files)
        return false;
    std::uint32_t low = node.startCluster & 0xFFFF;
    std::uint64_t fatEntries = fatBytes(part).size() / 4;
    std::uint64_t lastHigh = g->sectorCount / g->sectorsPerCluster / 0x10000;
    std::vector<std::uint32_t> candidates;
    for (std::uint64_t h = 0; h <= lastHigh; ++h) {
        std::uint64_t c = h * 0x10000 + low;
        if (c >= fatEntries || c >= map.size())
            break;
        if (clusterFree(part, *g, c) && map[c] == node.typeId)
            candidates.push_back(static_cast<std::uint32_t>(c));
    }
    // Where deleting keeps high words the stored start is the entry's own
    // unless the medium shows otherwise. It is the first candidate when it
    // is one at all (h = 0).
    const bool keep = DeletedEntriesKeepHighWord(part);
    if (node.kind() == kKindDeletedFolder) {
        if (candidates.empty()) {
            if (!keep)
                node.startCluster = 0;  // the low word alone would walk another cluster
            return false;
        }
        std::uint32_t chosen = candidates.front();
        if (candidates.size() > 1) {
            CFileNode* parent = files->GetFileNode(part, node.parentId);
            std::uint32_t parentCluster = parent ? parent->startCluster : 0;
            for (std::uint32_t c : candidates) {
                CFatDirSectorInfo info;
                if (findings->dirSectorInfo(g->clusterToLba(c), info) &&
                    info.kind == static_cast<std::uint32_t>(FatDirSectorKind::DotEntries) &&
                    info.parentCluster == parentCluster) {
                    chosen = c;
                    break;
                }
            }
        }
        node.startCluster = chosen;
        return true;
    }
    if (candidates.empty())
        return false;
    if (findings->isFillCheckedType(node.typeId)) {
        for (std::uint32_t c : candidates)
            if (findings->isSectorFillExact(g->clusterToLba(c), node.size)) {
                node.startCluster = c;
                return true;
            }
    }
    std::erase_if(candidates, [&](std::uint32_t c) { return !findings->isSectorFillWithin(g->clusterToLba(c), node.size); });
    if (candidates.empty())
        return false;
    if (keep && candidates.front() == node.startCluster)
        return true;
    std::vector<NeighbourCluster> neighbours;
    std::uint32_t chosen = candidates.front();
    if (FindNeighbourClusters(part, node.id, neighbours)) {
        auto isCandidate = [&](std::uint32_t c) { return std::find(candidates.begin(), candidates.end(), c) != candidates.end(); };
        auto hit = std::find_if(neighbours.begin(), neighbours.end(), [&](const NeighbourCluster& n) { return isCandidate(n.cluster); });
        if (hit != neighbours.end()) {
            chosen = hit->cluster;
        } else {
            std::uint64_t target = neighbours.front().cluster;
            auto distance = [&](std::uint32_t c) { return c > target ? c - target : target - c; };
            for (std::uint32_t c : candidates)
                if (distance(c) < distance(chosen))
                    chosen = c;
        }
    }
    node.startCluster = chosen;
    return true;
}

bool GuessClusterFromNeighbours(CPartInfo& part, CFileNode& node) {
    auto g = ReadFatGeometry(part);
    ScanFindings* findings = scanFindings();
    if (!g || !findings || node.kind() != kKindDeletedFile)
        return false;
    const bool fillChecked = findings->isFillCheckedType(node.typeId);
    auto fillExact = [&](std::uint32_t c) { return fillChecked && findings->isSectorFillExact(g->clusterToLba(c), node.size); };
    // The stored start is a candidate like the neighbours' clusters.
    if (clusterFree(part, *g, node.startCluster) && fillExact(node.startCluster))
        return true;
    std::vector<NeighbourCluster> neighbours;
    if (!FindNeighbourClusters(part, node.id, neighbours))
        return false;
    for (const NeighbourCluster& n : neighbours)
        if (fillExact(n.cluster)) {
            node.startCluster = n.cluster;
            return true;
        }
    // Nothing on the medium confirms any: where deleting keeps high words
    // the stored start stays; elsewhere the neighbours' cluster is only a
    // guess, whose bytes may be another file's (a sector of zeros passes
    // the fill test).
    if (DeletedEntriesKeepHighWord(part))
        return false;
    auto within = [&](const NeighbourCluster& n) { return findings->isSectorFillWithin(g->clusterToLba(n.cluster), node.size); };
    auto pick = std::find_if(neighbours.begin(), neighbours.end(), within);
    const std::uint32_t chosen = (pick != neighbours.end() ? *pick : neighbours.front()).cluster;
    if (chosen != node.startCluster) {
        node.startCluster = chosen;
        node.flags |= kNodeStartGuessed;
    }
    return true;
}

bool FixFat32DeletedStartCluster(CPartInfo& part, std::uint32_t firstId, const ClusterTypeMap& map,
                                 std::int32_t runState, std::uint32_t endId, bool repairFiles) {
    ScanFindings* findings = scanFindings();
    IFoundFileServices* files = foundFiles();
    if (!isFat32Record(part) || !findings || !files || !findings->scanCompleted())
        return false;
    if (firstId >= endId || endId < 6)
        return false;
    auto g = ReadFatGeometry(part);
    if (!g)
        return false;
    lookAtDeletedEntries(part, *files, *g, endId);
    for (std::uint32_t id = firstId; id < endId; ++id) {
        CFileNode* node = files->GetFileNode(part, id);
        if (node && (node->startCluster & 0x0FFF0000) == 0) {
            NodeKind kind = node->kind();
            bool handled = kind == kKindDeletedFolder || (kind == kKindDeletedFile && repairFiles);
            if (handled) {
                std::uint32_t before = node->startCluster;
                bool alias = node->typeId == kTypeAlias;
                if (alias)
                    node->typeId = kTypeAliasOf;
                bool set = false;
                if (node->typeId >= kFirstTypeId && node->typeId <= kLastGuessedTypeId)
                    set = GuessDeletedStartCluster(part, map, *node);
                if (!set && kind == kKindDeletedFile)
                    GuessClusterFromNeighbours(part, *node);
                if (alias)
                    node->typeId = kTypeAlias;
                if (node->startCluster != before)
                    node->startLba = g->isDataCluster(node->startCluster) ? g->clusterToLba(node->startCluster) : 0;
            }
        }
        if (runState == platform::kStatusStopRequested)
            return false;
    }
    return true;
}

}  // namespace fat
