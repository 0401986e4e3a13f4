#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"

#include <algorithm>
#include <array>

#include "Base/Arith.h"
#include "Base/FileTypeId.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseFat/Fat32StartBytes.h"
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

namespace {

// The clusters a deleted entry whose start lost its high word may begin at:
// its low word under each high word the volume reaches, the stored start
// (high word 0) first, each free in the FAT and leaving room for the
// entry's size before the volume's last cluster. With `disk`, a candidate
// past the stored start whose first sector reads as zeros was never
// written (a stick's free space past its files): no file begins there. The
// stored start stays whatever it holds: a file may begin with zeros. With
// `heads`, the first sector of each candidate (the stored start's too) is
// looked at for a file of the entry's type, where that type has a check.
std::vector<std::uint32_t> startCandidates(const CPartInfo& part, const FatGeometry& g, const CFileNode& node,
                                           SectorSource* disk, CandidateHeads* heads = nullptr) {
    std::vector<std::uint32_t> out;
    const std::uint64_t fatEntries = fatBytes(part).size() / 4;
    const std::uint64_t clusters = std::max<std::uint64_t>(1, ceilDiv(node.size, g.clusterBytes()));
    const bool look = heads && disk && WantCandidateHeads(node);
    if (heads)
        *heads = CandidateHeads{look, false, {}};
    std::size_t read = 0;
    std::array<std::uint8_t, 512> sector{};
    for (std::uint64_t c = node.startCluster & 0xFFFF; c <= g.maxCluster() && c < fatEntries; c += 0x10000) {
        if (!clusterFree(part, g, c) || c + clusters - 1 > g.maxCluster())
            continue;
        const bool stored = c == node.startCluster;
        bool got = false;
        if (disk && (look || !stored) && read++ < kMaxReadCandidates) {
            got = disk->readSectors(sector.data(), g.clusterToLba(c), 1);
            if (got && !stored && std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; }))
                continue;
        }
        out.push_back(static_cast<std::uint32_t>(c));
        if (look)
            NoteCandidateHead(*heads, node, static_cast<std::uint32_t>(c), got ? sector.data() : nullptr);
    }
    return out;
}

// Of several candidates nothing on the medium tells apart, the one the
// entries near the node point at (their high word, by creation time), else
// the stored start where deleted entries of the volume kept their high
// words, else the one nearest the nearest neighbour's, else the first.
std::uint32_t pickAmong(CPartInfo& part, const CFileNode& node, const std::vector<std::uint32_t>& pool) {
    auto inPool = [&](std::uint32_t c) { return std::find(pool.begin(), pool.end(), c) != pool.end(); };
    std::vector<NeighbourCluster> neighbours;
    FindNeighbourClusters(part, node.id, neighbours);
    for (const NeighbourCluster& n : neighbours)
        if (inPool(n.cluster))
            return n.cluster;
    if (DeletedEntriesKeepHighWord(part) && inPool(node.startCluster))
        return node.startCluster;
    std::uint32_t chosen = pool.front();
    if (!neighbours.empty()) {
        const std::uint64_t target = neighbours.front().cluster;
        auto distance = [&](std::uint32_t c) { return c > target ? c - target : target - c; };
        for (std::uint32_t c : pool)
            if (distance(c) < distance(chosen))
                chosen = c;
    }
    return chosen;
}

}  // namespace

bool GuessDeletedStartCluster(CPartInfo& part, const ClusterTypeMap& map, CFileNode& node, SectorSource* disk,
                              StartByBytes* bytes) {
    auto g = ReadFatGeometry(part);
    ScanFindings* findings = scanFindings();
    IFoundFileServices* files = foundFiles();
    if (!g || g->sectorsPerCluster == 0 || !findings || !files)
        return false;
    CandidateHeads heads;
    const std::vector<std::uint32_t> candidates =
        startCandidates(part, *g, node, disk, bytes && node.kind() == kKindDeletedFile ? &heads : nullptr);
    std::vector<std::uint32_t> typed;
    if (node.typeId >= kFirstTypeId && node.typeId <= kLastGuessedTypeId)
        for (std::uint32_t c : candidates)
            if (c < map.size() && map[c] == node.typeId)
                typed.push_back(c);
    if (node.kind() == kKindDeletedFolder) {
        if (typed.empty()) {
            // No candidate holds a folder sector: the stored start is
            // walked (and tested) only where it is the one place the
            // folder can begin; the low word alone would walk another
            // cluster.
            if (candidates.size() != 1 || candidates.front() != node.startCluster)
                node.startCluster = 0;
            return false;
        }
        std::uint32_t chosen = typed.front();
        if (typed.size() > 1) {
            CFileNode* parent = files->GetFileNode(part, node.parentId);
            std::uint32_t parentCluster = parent ? parent->startCluster : 0;
            for (std::uint32_t c : typed) {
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
        return false;  // its start and every other place are taken: its data is gone
    // The candidates the medium leaves: those that carry the file's type
    // (when any does), of them those whose last sector's fill matches its
    // size exactly (when any does), else those whose last sector holds
    // nothing past its end (when any does).
    std::vector<std::uint32_t> pool = typed.empty() ? candidates : typed;
    auto keepIf = [&](auto test) {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t c : pool)
            if (test(g->clusterToLba(c)))
                kept.push_back(c);
        if (kept.empty())
            return false;
        pool = std::move(kept);
        return true;
    };
    const bool exact = findings->isFillCheckedType(node.typeId) &&
                       keepIf([&](std::uint64_t lba) { return findings->isSectorFillExact(lba, node.size); });
    if (!exact)
        keepIf([&](std::uint64_t lba) { return findings->isSectorFillWithin(lba, node.size); });
    // One left whose last sector ends exactly at the file's size, or the
    // stored start as the one place left, is the file's start. Of several,
    // none is confirmed, whichever is taken (the stored one too: another
    // file deleted since may have begun there, of the same type and size).
    const bool onlyPlace = candidates.size() == 1 && candidates.front() == node.startCluster;
    if (pool.size() == 1 && (exact || onlyPlace)) {
        node.startCluster = pool.front();
        return true;
    }
    // What the scan cannot tell apart, the bytes at the candidates may; a
    // start its signature alone points at is confirmed only by the check
    // that proves the file's bytes from there (a shorter photo of another
    // file and zeros open as the file's type too).
    if (bytes) {
        if (const std::optional<std::uint32_t> start = bytes->Confirm(node, candidates, heads)) {
            node.startCluster = *start;
            return true;
        }
    }
    if (pool.size() == 1 && !typed.empty()) {
        node.startCluster = pool.front();
        node.flags |= kNodeStartGuessed;
        return true;
    }
    return GuessClusterFromNeighbours(part, node, pool);
}

bool GuessClusterFromNeighbours(CPartInfo& part, CFileNode& node, std::vector<std::uint32_t> pool) {
    auto g = ReadFatGeometry(part);
    if (!g || node.kind() != kKindDeletedFile)
        return false;
    if (pool.empty())
        pool = startCandidates(part, *g, node, nullptr);
    if (pool.empty() || (pool.size() == 1 && pool.front() == node.startCluster))
        return false;  // no place, or the stored start as the one place
    node.startCluster = pickAmong(part, node, pool);
    node.flags |= kNodeStartGuessed;
    return true;
}

bool FixFat32DeletedStartCluster(CPartInfo& part, std::uint32_t firstId, const ClusterTypeMap& map,
                                 std::int32_t runState, std::uint32_t endId, bool repairFiles, SectorSource* disk) {
    ScanFindings* findings = scanFindings();
    IFoundFileServices* files = foundFiles();
    if (!isFat32Record(part) || !files)
        return false;
    if (firstId >= endId || endId < 6)
        return false;
    auto g = ReadFatGeometry(part);
    // Below 65,536 clusters a high word is 0 on every entry: the stored
    // start is the whole of it.
    if (!g || g->sectorsPerCluster == 0 || g->maxCluster() < 0x10000)
        return false;
    // After a completed scan the medium chooses among the candidates and
    // starts move; without one nothing moves, and a file whose stored start
    // is one of several candidates is a guess.
    const bool scanned = findings && findings->scanCompleted();
    lookAtDeletedEntries(part, *files, *g, endId);
    StartByBytes bytes(part, *g, disk);
    for (std::uint32_t id = firstId; id < endId; ++id) {
        CFileNode* node = files->GetFileNode(part, id);
        if (node && (node->startCluster & 0x0FFF0000) == 0 && !(node->flags & kNodeLiveData)) {
            NodeKind kind = node->kind();
            // An empty file has no data to find: weighing its start would
            // only read a sector for each such entry, thousands in a
            // camera's folder.
            bool handled = (kind == kKindDeletedFolder && scanned) ||
                           (kind == kKindDeletedFile && repairFiles && node->size != 0);
            if (handled) {
                std::uint32_t before = node->startCluster;
                bool alias = node->typeId == kTypeAlias;
                if (alias)
                    node->typeId = kTypeAliasOf;
                if (scanned) {
                    GuessDeletedStartCluster(part, map, *node, disk, &bytes);
                } else {
                    // Without a scan only the bytes at the candidates move
                    // or confirm a start.
                    CandidateHeads heads;
                    const std::vector<std::uint32_t> candidates =
                        startCandidates(part, *g, *node, disk, kind == kKindDeletedFile ? &heads : nullptr);
                    if (candidates.size() != 1 || candidates.front() != before) {
                        if (const std::optional<std::uint32_t> start = bytes.Confirm(*node, candidates, heads))
                            node->startCluster = *start;
                        else
                            node->flags |= kNodeStartGuessed;
                    }
                }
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
