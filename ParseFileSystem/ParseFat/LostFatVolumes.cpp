/*
 * Rebuilds FAT32 volumes from the directory sectors and FAT sectors found by the deep scan.
 * Rebuild::run groups the found directory sectors into runs and gives runs that fit a known FAT32
 * record to that record. It then votes on data-area origins and cluster sizes using "." runs,
 * reads candidate FAT copies, and builds new records at voted origins: first those holding a root
 * run, then those shared only by "." runs. Last, it gives the remaining runs to FAT32 records
 * whose range holds them. Runs leave the pool as records take them, and the visited list keeps
 * each directory from being read twice.
 */
#include "ParseFileSystem/ParseFat/LostFatVolumes.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "ParseFileSystem/ParseFat/FatDirWalk.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"

namespace fat {
namespace {

// Allocation tag passed to MemAlloc for the copy of a found FAT.
constexpr std::uint16_t kFoundFatSite = 569;
constexpr std::uint32_t kKindLabel = 1;
constexpr std::uint32_t kKindDot = 2;
constexpr std::uint32_t kKindOther = 3;
// A 512-byte sector holds sixteen 32-byte entries.
constexpr std::uint32_t kSectorEntries = 16;
// Highest cluster number taken as valid; values above it are left out.
constexpr std::uint32_t kLastCluster = 0x0FFFFFEF;
// The cluster sizes, in sectors, that every "." run votes for.
constexpr std::uint32_t kSpcValues[] = {1, 2, 4, 8, 16, 32, 64, 128};

bool stopped(const platform::StatusWord& state) { return state.load() == platform::kStatusStopRequested; }

// A sector is full when its entries plus long-name entries, plus 1 for a label sector or 2 for a
// "." sector, reach 16. For example, a "." sector with 14 entries gives 14+0+2 = 16, which is
// full.
bool isFull(const CFatDirSectorInfo& d) {
    const std::uint32_t extra = d.kind == kKindLabel ? 1 : d.kind == kKindDot ? 2 : 0;
    return std::uint32_t{d.entries} + d.longNameEntries + extra >= kSectorEntries;
}

// Keeps the earliest nonzero time and the largest cluster, and caps the subdirectory sum at 255 so
// the 8-bit field can't wrap.
void mergeInto(CFatDirSectorInfo& run, const CFatDirSectorInfo& next) {
    if (next.time != 0 && (run.time == 0 || next.time < run.time))
        run.time = next.time;
    run.largestCluster = std::max(run.largestCluster, next.largestCluster);
    run.subDirs = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, std::uint32_t{run.subDirs} + next.subDirs));
}

// Where a "." run sits for an origin and cluster size; false when it cannot.
bool dotRunLba(const FatDirRun& run, std::uint64_t origin, std::uint32_t spc, std::uint64_t& lba) {
    // For example, origin 10000 with 8 sectors per cluster and own cluster 5 gives 10000 + 8×3 =
    // 10024.
    if (run.info.ownCluster < 2 || run.info.ownCluster > kLastCluster)
        return false;
    lba = origin + std::uint64_t{spc} * (run.info.ownCluster - 2);
    return true;
}

// For example, origin 10000 with spc 8 gives (10000<<3)|3 = 80003; the low 3 bits keep equal
// origins with different sizes apart.
std::uint64_t voteKey(std::uint64_t origin, std::uint32_t spc) {
    // spc is a power of two up to 128: its log fits the low 3 bits.
    return (origin << 3) | static_cast<std::uint64_t>(__builtin_ctz(spc));
}

// A record with pickState 1 followed by one with pickState 2 at the same start LBA and volume path
// forms a pair; the rebuild steps that hand runs to records skip the first of the pair.
bool isPickedFirstOfPair(const std::vector<CPartInfo>& results, std::size_t i) {
    return results[i].pickState == 1 && i + 1 < results.size() && results[i + 1].pickState == 2 &&
           results[i + 1].startLba == results[i].startLba && results[i + 1].volumePath == results[i].volumePath;
}

void attachOne(CPartInfo& part, const FatGeometry& g, const FatDirRun& run, const ClusterTypeMap& map,
               SectorSource& disk, platform::StatusWord& state, std::vector<LostDirEntry>& lostDirs,
               std::unordered_set<std::uint64_t>& reached) {
    if (run.lba < g.firstDataLba() || IsVisitedDirLba(run.lba))
        return;  // read already: by the volume's walk or an earlier lost folder
    // For example, first data LBA 2048, 8 sectors per cluster and a run at 2088 give 40/8+2 =
    // cluster 7.
    const std::uint64_t cluster = (run.lba - g.firstDataLba()) / g.sectorsPerCluster + 2;
    if (cluster > kLastCluster)
        return;
    // An id of 0 means no node was added, and the run is dropped.
    const std::uint32_t id = foundFiles()->AddLostDirNode(part, cluster, run.lba);
    if (id == 0)
        return;
    lostDirs.push_back({run.lba, id});
    std::vector<std::uint64_t> lbas;
    // Walked as a lost folder from its own cluster. Each directory LBA the walk reads goes into
    // reached, so the second pass in AttachLostFatDirs skips runs already read beneath a parent.
    WalkFatDir(state, disk, map, part, static_cast<std::uint32_t>(cluster), id, true, false, lbas);
    reached.insert(lbas.begin(), lbas.end());
}

}  // namespace

// Groups the scan's FAT directory sectors, in order, into runs. A label or "." sector starts a
// one-sector run when it holds an entry. An "other" sector after a full sector extends the last
// run if it is that run's next LBA, and otherwise starts a run. After a sector that isn't full, an
// "other" sector starts a run only when it has an entry and the next structure sits at the next
// LBA. Runs already read as directories are dropped at the end.
std::vector<FatDirRun> CollectFoundFatDirs(std::span<const FoundStructure> infos) {
    std::vector<FatDirRun> runs;
    bool previousFull = false;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const FoundStructure& r = infos[i];
        if (r.kind != kKindFatDirSector || !r.dir)
            continue;
        const CFatDirSectorInfo& d = *r.dir;
        if (d.kind == kKindLabel || d.kind == kKindDot) {
            if (d.entries >= 1)
                runs.push_back({r.lba, 1, d});
        } else if (d.kind == kKindOther) {
            // For example, a last run at 5000 spanning 2 sectors is followed by a sector at 5002.
            const bool follows = !runs.empty() && runs.back().lba + runs.back().sectors == r.lba;
            if (previousFull && follows) {
                ++runs.back().sectors;
                mergeInto(runs.back().info, d);
            } else if (previousFull) {
                if (d.entries >= 1)
                    runs.push_back({r.lba, 1, d});
            } else if (d.entries >= 1 && i + 1 < infos.size() && infos[i + 1].lba == r.lba + 1) {
                runs.push_back({r.lba, 1, d});
            }
        }
        // Set by every directory sector, including label and "." ones; structures of other kinds
        // leave it unchanged.
        previousFull = isFull(d);
    }
    std::erase_if(runs, [](const FatDirRun& run) { return IsVisitedDirLba(run.lba); });
    return runs;
}

// Each "." run with a valid own cluster votes once for every size in kSpcValues, for the origin
// that puts its own cluster at its LBA. For example, a run at 10024 with own cluster 5 votes for
// (10021, 1), (10018, 2), (10012, 4), (10000, 8) and so on. Runs that share one layout add to the
// same pair's count.
std::vector<CFatOriginVote> VoteFatDataOrigins(const std::vector<FatDirRun>& runs) {
    std::unordered_map<std::uint64_t, std::size_t> at;
    std::vector<CFatOriginVote> votes;
    for (const FatDirRun& run : runs) {
        const std::uint32_t own = run.info.ownCluster;
        if (run.info.kind != kKindDot || own < 2 || own > kLastCluster)
            continue;
        for (std::uint32_t spc : kSpcValues) {
            const std::uint64_t back = std::uint64_t{spc} * (own - 2);
            // Skips sizes that would put the origin before LBA 0.
            if (run.lba < back)
                continue;
            const std::uint64_t origin = run.lba - back;
            auto [it, added] = at.try_emplace(voteKey(origin, spc), votes.size());
            if (added)
                votes.push_back({0, origin, spc});
            ++votes[it->second].count;
        }
    }
    // Most votes first; ties go to the higher origin, then to the larger cluster size.
    std::sort(votes.begin(), votes.end(), [](const CFatOriginVote& a, const CFatOriginVote& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.origin != b.origin)
            return a.origin > b.origin;
        return a.sectorsPerCluster > b.sectorsPerCluster;
    });
    // Drops weak votes from the end while at least two remain; a single vote left over is dropped
    // when it is at or below kWeakLastVote.
    while (votes.size() >= 2 && votes.back().count <= kWeakVote)
        votes.pop_back();
    if (votes.size() == 1 && votes.back().count <= kWeakLastVote)
        votes.clear();
    return votes;
}

// A run fits the record when it isn't a label run and lies in the record's data area inside the
// volume on a cluster boundary. Its largest cluster must be within the data cluster count, and its
// time must not be before the record's earliest file time, nor after the latest when the record
// has no volume path. A "." run must also sit exactly where its own cluster maps.
bool MatchFatDirToPart(const CPartInfo& part, const FatDirRun& run) {
    const auto g = ReadFatGeometry(part);
    if (!g || g->sectorsPerCluster == 0 || run.info.kind == kKindLabel)
        return false;
    const std::uint64_t first = g->firstDataLba();
    if (run.lba < first || run.lba >= part.startLba + part.sectorCount)
        return false;
    const std::uint64_t offset = run.lba - first;
    if (offset % g->sectorsPerCluster != 0 || g->dataClusters() < run.info.largestCluster)
        return false;
    if (run.info.time < part.earliestTime || (part.volumePath.empty() && run.info.time > part.latestTime))
        return false;
    if (run.info.kind == kKindDot)
        return run.info.ownCluster >= 2 && offset == std::uint64_t{run.info.ownCluster - 2} * g->sectorsPerCluster;
    return true;
}

// Turns runs into lost folders of the record. First come the runs whose parent cluster matches no
// other run's own cluster, each walked so that its subfolders are read through it. Then come any
// runs no walk reached. Start-cluster recovery then covers only the nodes added here.
void AttachLostFatDirs(CPartInfo& part, std::vector<FatDirRun> runs, SectorSource& disk,
                       platform::StatusWord& state, std::vector<LostDirEntry>& lostDirs) {
    const auto g = ReadFatGeometry(part);
    if (!g || g->sectorsPerCluster == 0 || runs.empty() || !foundFiles())
        return;
    // Parents by their own cluster ("." runs only carry one).
    std::unordered_map<std::uint32_t, std::size_t> byOwn;
    // When several runs share an own cluster, the first keeps the slot.
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i].info.ownCluster != 0)
            byOwn.try_emplace(runs[i].info.ownCluster, i);
    std::vector<CFatDirLink> links(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        CFatDirLink& l = links[i];
        l.lba = runs[i].lba;
        l.ownCluster = runs[i].info.ownCluster;
        l.parentCluster = runs[i].info.parentCluster;
        if (l.parentCluster == 0)
            continue;
        // A run whose parent cluster is its own isn't linked to itself.
        if (auto it = byOwn.find(l.parentCluster); it != byOwn.end() && it->second != i) {
            l.parentFound = 1;
            l.parentIndex = static_cast<std::uint32_t>(it->second);
        }
    }
    ClusterTypeMap map;
    BuildClusterTypeMap(part, map);
    // The node count before attaching, so recovery below starts at the first new node.
    const std::uint32_t firstId = part.nodes().nodeCount;
    std::unordered_set<std::uint64_t> reached;
    for (std::size_t i = 0; i < runs.size() && !stopped(state); ++i)
        if (!links[i].parentFound)
            attachOne(part, *g, runs[i], map, disk, state, lostDirs, reached);
    // A run under a parent that no walk reached (the parent's chain lost)
    // still becomes a folder of its own.
    for (const FatDirRun& run : runs) {
        if (stopped(state))
            break;
        if (!reached.count(run.lba))
            attachOne(part, *g, run, map, disk, state, lostDirs, reached);
    }
    FixFat32DeletedStartCluster(part, firstId, map, state.load(), part.nodes().nodeCount, true, &disk);
}

// Tests a candidate FAT against the directory tree from rootLba, breadth-first over directory
// clusters, reading each LBA once and only those among the gathered runs. Each live entry whose
// start cluster lies in the table needs a nonzero FAT entry that the cluster before it doesn't
// point to. A file whose size fits one cluster must end its chain there, and a larger file must
// not. Any mismatch returns Conflict, more than kFatProofEntries checked entries return Proven,
// and running out of directories returns Unproven.
FatTableMatch CheckFatDirClusters(SectorSource& disk, std::uint64_t rootLba, std::uint32_t spc,
                                  const std::vector<std::uint64_t>& gatheredLbas, ByteView fat) {
    const std::unordered_set<std::uint64_t> gathered(gatheredLbas.begin(), gatheredLbas.end());
    const std::uint64_t entryCount = fat.size() / 4;
    const std::uint64_t clusterBytes = std::uint64_t{spc} * 512;
    std::unordered_set<std::uint64_t> done;
    std::deque<std::uint64_t> queue{rootLba};
    std::vector<std::uint8_t> buffer;
    std::uint32_t total = 0;
    // The top 4 bits of a FAT32 entry are reserved, so they are masked off.
    auto entry = [&](std::uint64_t c) { return FatEntry(fat, false, c) & 0x0FFFFFFF; };
    while (!queue.empty()) {
        const std::uint64_t lba = queue.front();
        queue.pop_front();
        if (!gathered.count(lba) || !done.insert(lba).second)
            continue;
        buffer.assign(clusterBytes, 0);
        disk.readSectors(buffer.data(), lba, spc);
        const ByteView bytes = asBytes(buffer.data(), buffer.size());
        for (std::size_t i = 0; i < bytes.size() / kDirEntrySize; ++i) {
            // At each sector boundary, a sector that doesn't read as a directory sector ends this
            // cluster's scan.
            if (i % kSectorEntries == 0 && !IsFatDirSector(bytes.subspan(i * kDirEntrySize, 512)))
                break;
            const ByteView e = bytes.subspan(i * kDirEntrySize, kDirEntrySize);
            const std::uint8_t b0 = entryFirstByte(e);
            const std::uint8_t attr = entryAttr(e);
            // A zero first byte marks the end of the directory.
            if (b0 == 0)
                break;
            if (attr == kAttrVolume || attr == kAttrLongName || b0 == kDeletedMark || b0 == '.')
                continue;
            const std::uint32_t cluster = entryStartCluster(e, false);
            if (cluster < 2 || cluster >= entryCount)
                continue;
            const bool dir = (attr & kAttrDirectory) != 0;
            const std::uint32_t size = entrySize(e);
            // Empty files have no chain to check.
            if (!dir && size == 0)
                continue;
            const std::uint32_t own = entry(cluster);
            bool conflict = entry(cluster - 1) == cluster || own == 0;
            if (!dir) {
                const bool ends = own >= 0x0FFFFFF8;
                // For example, with 8 sectors per cluster (4096 bytes), a 3000-byte file's entry
                // must be end-of-chain (0x0FFFFFF8 or above), and a 5000-byte file's must not be.
                conflict = conflict || (size <= clusterBytes ? !ends : ends);
            }
            if (conflict)
                return FatTableMatch::Conflict;
            if (++total > kFatProofEntries)
                return FatTableMatch::Proven;
            if (dir)
                queue.push_back(rootLba + std::uint64_t{cluster - 2} * spc);
        }
    }
    return FatTableMatch::Unproven;
}

// Builds a found FAT32 record at origin with a minimal boot sector (512-byte sectors, the cluster
// size, root cluster 2, total sectors) and a copy of the table when one is given. It then runs the
// volume-parse steps, attaching the gathered runs the root walk didn't reach as lost folders.
bool BuildFoundFat32Part(CPartInfo& part, const CFatTableCand* table, SectorSource& disk,
                         const std::vector<FatDirRun>& gathered, std::uint64_t origin, std::uint32_t spc,
                         platform::StatusWord& state) {
    IFoundFileServices* files = foundFiles();
    if (gathered.empty() || !files || spc == 0 || spc > 128)
        return false;
    part.reset();
    part.startLba = origin;
    part.fileSysType = kFsFoundFat32;
    part.deviceKind = kDevPartition;
    part.openPath = disk.path();
    auto boot = std::as_writable_bytes(std::span(part.bootSector));
    writeLe<std::uint16_t>(boot, kBytesPerSectorOffset, 512);
    part.bootSector[kSectorsPerClusterOffset] = static_cast<std::uint8_t>(spc);
    writeLe<std::uint32_t>(boot, kRootClusterOffset, 2);
    // The volume reaches as far as its FAT can address; without one, as far
    // as any FAT32 could. Kept in 64 bits: a 32-bit product wraps for large
    // clusters and would cut the volume short.
    std::uint64_t entries = kLastCluster;
    if (table && table->bytes.size() >= 8) {
        const std::size_t bytes = table->bytes.size();
        // Four zero bytes follow the copy; fatSize keeps only the copied length.
        part.tables->fat = static_cast<std::uint8_t*>(MemAlloc(bytes + 4, kFoundFatSite));
        std::memcpy(part.tables->fat, table->bytes.data(), bytes);
        std::memset(part.tables->fat + bytes, 0, 4);
        part.tables->fatSize = static_cast<std::uint32_t>(bytes);
        // For example, a 1 MiB table gives 262,144 entries, and with 8 sectors per cluster a
        // volume of 2,097,152 sectors.
        entries = bytes / 4;
    }
    part.sectorCount = std::uint64_t{spc} * entries;
    // The boot field holds 32 bits, so the value is capped there while sectorCount keeps the full
    // count.
    writeLe<std::uint32_t>(boot, kTotalSectors32Offset,
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(part.sectorCount, 0xFFFFFFFF)));
    files->AddRootNodes(part);
    ResetDeletedHighWordEvidence(part);
    ClusterTypeMap map;
    BuildClusterTypeMap(part, map);
    std::vector<std::uint64_t> lbas;
    // The walk enters each LBA it reads in the visited list, so the loop below keeps only runs it
    // didn't reach.
    WalkFatDir(state, disk, map, part, 2, kRootNodeId, false, false, lbas);
    std::vector<FatDirRun> lost;
    for (const FatDirRun& run : gathered)
        if (!IsVisitedDirLba(run.lba))
            lost.push_back(run);
    std::vector<LostDirEntry> lostDirs;
    AttachLostFatDirs(part, std::move(lost), disk, state, lostDirs);
    files->MergeLostDirs(part, lostDirs);
    FixFat32DeletedStartCluster(part, kRootNodeId, map, state.load(), part.nodes().nodeCount, true, &disk);
    SetFatPartFileRanges(part);
    files->LinkFileNodes(part, true);
    return true;
}

namespace {

// Holds one rebuild's state over the scan results: the pool of runs not yet given to a record, the
// origin votes and the FAT candidates read; results gains the records built.
class Rebuild {
public:
    Rebuild(std::vector<CPartInfo>& results, SectorSource& disk, std::span<const FoundStructure> infos,
            platform::StatusWord& state)
        : results_(results), disk_(disk), infos_(infos), state_(state) {}

    // Known records take their runs before the votes are counted, so those runs don't vote;
    // leftovers go last so that records built here can take them too.
    void run() {
        pool_ = CollectFoundFatDirs(infos_);
        if (pool_.empty())
            return;
        rebuildKnownParts();
        votes_ = VoteFatDataOrigins(pool_);
        findTables();
        if (!stopped(state_))
            matchTables();
        if (!stopped(state_))
            buildOrphans();
        if (!stopped(state_))
            attachLeftovers();
    }

private:
    void rebuildKnownParts() {
        for (std::size_t i = 0; i < results_.size() && !stopped(state_); ++i) {
            CPartInfo& part = results_[i];
            // Only FAT32 records, leaving out the first of a picked pair.
            if (part.fileSysType != kFsFat32 || isPickedFirstOfPair(results_, i))
                continue;
            std::vector<FatDirRun> fit;
            // Each fitting run moves from the pool to this record, so no later record can take it.
            std::erase_if(pool_, [&](const FatDirRun& run) {
                if (!MatchFatDirToPart(part, run))
                    return false;
                fit.push_back(run);
                return true;
            });
            if (fit.empty())
                continue;
            std::vector<LostDirEntry> lostDirs;
            AttachLostFatDirs(part, std::move(fit), disk_, state_, lostDirs);
            foundFiles()->MergeLostDirs(part, lostDirs);
        }
    }

    void findTables() {
        for (const FoundStructure& r : infos_) {
            if (stopped(state_))
                return;
            // Takes FAT sectors with result 5 and a nonzero size within kMaxFoundFatBytes,
            // skipping any whose LBA is in the visited list, where the first sectors of parsed
            // volumes' FAT copies are entered.
            if (r.kind != kKindFatTableSector || r.result != 5 || r.size == 0 || r.size > kMaxFoundFatBytes ||
                IsVisitedDirLba(r.lba))
                continue;
            CFatTableCand cand;
            cand.lba = r.lba;
            // The size is rounded down to whole sectors; under 512 bytes gives none and is
            // skipped.
            const auto sectors = static_cast<std::uint32_t>(r.size / 512);
            if (sectors == 0)
                continue;
            cand.bytes.assign(std::size_t{sectors} * 512, 0);
            if (!disk_.readSectors(cand.bytes.data(), r.lba, sectors))
                continue;
            tables_.push_back(std::move(cand));
        }
    }

    // The root run and the "." runs at their place for the origin.
    std::vector<FatDirRun> originDirs(const FatDirRun& root, const CFatOriginVote& vote) const {
        std::vector<FatDirRun> dirs{root};
        for (const FatDirRun& run : pool_) {
            std::uint64_t lba = 0;
            // run.lba > origin keeps the root run itself out of the list, which already holds it.
            if (run.info.kind == kKindDot && run.lba > vote.origin && dotRunLba(run, vote.origin, vote.sectorsPerCluster, lba) &&
                lba == run.lba)
                dirs.push_back(run);
        }
        return dirs;
    }

    // The table that serves the root, or null.
    const CFatTableCand* matchTable(const FatDirRun& root, const std::vector<FatDirRun>& dirs, std::uint32_t spc) {
        std::vector<std::uint64_t> lbas;
        for (const FatDirRun& d : dirs)
            lbas.push_back(d.lba);
        for (const CFatTableCand& t : tables_) {
            // Only tables that start before the root and lie within kMaxFatToRootSectors of it.
            if (t.lba >= root.lba || root.lba - t.lba >= kMaxFatToRootSectors)
                continue;
            // The first table in range decides. One that contradicts the
            // root is never used: its chains would cut the files wrong.
            const FatTableMatch m =
                CheckFatDirClusters(disk_, root.lba, spc, lbas, asBytes(t.bytes.data(), t.bytes.size()));
            return m == FatTableMatch::Conflict ? nullptr : &t;
        }
        return nullptr;
    }

    void matchTables() {
        std::unordered_set<std::uint64_t> builtOrigins;
        for (const FatDirRun& root : std::vector<FatDirRun>(pool_)) {
            // A non-"." run can be a root only when a vote's origin is its own LBA, since cluster
            // 2 sits at the origin.
            if (root.info.kind == kKindDot)
                continue;
            for (const CFatOriginVote& vote : votes_) {
                if (stopped(state_))
                    return;
                if (vote.origin != root.lba || builtOrigins.count(vote.origin))
                    continue;
                std::vector<FatDirRun> dirs = originDirs(root, vote);
                // Needs the root plus at least two "." runs.
                if (dirs.size() <= 2)
                    continue;
                const CFatTableCand* table = matchTable(root, dirs, vote.sectorsPerCluster);
                CPartInfo part;
                // Each origin is built at most once, even when several cluster sizes voted for it.
                if (BuildFoundFat32Part(part, table, disk_, dirs, vote.origin, vote.sectorsPerCluster, state_)) {
                    builtOrigins.insert(vote.origin);
                    results_.push_back(std::move(part));
                }
            }
        }
    }

    void buildOrphans() {
        std::vector<FatDirRun> orphans;
        for (const FatDirRun& run : pool_)
            if (run.info.kind == kKindDot && !IsVisitedDirLba(run.lba))
                orphans.push_back(run);
        // Repeats until a pass builds nothing. Each pass uses the highest-ranked vote that matches
        // three or more orphans and removes those orphans, even when the build fails, so the next
        // pass sees fewer runs.
        for (bool built = true; built && !stopped(state_);) {
            built = false;
            for (const CFatOriginVote& vote : votes_) {
                std::vector<FatDirRun> dirs;
                for (const FatDirRun& run : orphans) {
                    std::uint64_t lba = 0;
                    if (dotRunLba(run, vote.origin, vote.sectorsPerCluster, lba) && lba == run.lba)
                        dirs.push_back(run);
                }
                if (dirs.size() <= 2)
                    continue;
                std::unordered_set<std::uint64_t> taken;
                for (const FatDirRun& d : dirs)
                    taken.insert(d.lba);
                std::erase_if(orphans, [&](const FatDirRun& r) { return taken.count(r.lba) != 0; });
                CPartInfo part;
                if (BuildFoundFat32Part(part, nullptr, disk_, dirs, vote.origin, vote.sectorsPerCluster, state_))
                    results_.push_back(std::move(part));
                built = true;
                break;
            }
        }
    }

    void attachLeftovers() {
        for (std::size_t i = 0; i < results_.size() && !stopped(state_); ++i) {
            CPartInfo& part = results_[i];
            if (part.fileSysType != kFsFoundFat32 && part.fileSysType != kFsFat32)
                continue;
            if (isPickedFirstOfPair(results_, i))
                continue;
            std::vector<FatDirRun> inside;
            std::erase_if(pool_, [&](const FatDirRun& run) {
                // For a found record the range ends at its highest file start LBA, as set by
                // SetFatPartFileRanges. Runs inside the range leave the pool, and only those not
                // yet visited are attached.
                if (run.lba < part.startLba || run.lba >= part.rangeEndLba)
                    return false;
                if (!IsVisitedDirLba(run.lba))
                    inside.push_back(run);
                return true;
            });
            if (inside.empty())
                continue;
            std::vector<LostDirEntry> lostDirs;
            AttachLostFatDirs(part, std::move(inside), disk_, state_, lostDirs);
            foundFiles()->MergeLostDirs(part, lostDirs);
        }
    }

    std::vector<CPartInfo>& results_;
    SectorSource& disk_;
    std::span<const FoundStructure> infos_;
    platform::StatusWord& state_;
    std::vector<FatDirRun> pool_;
    std::vector<CFatOriginVote> votes_;
    std::vector<CFatTableCand> tables_;
};

}  // namespace

void RebuildLostFatVolumes(std::vector<CPartInfo>& results, SectorSource& disk,
                           std::span<const FoundStructure> infos, platform::StatusWord& state) {
    // Nothing is rebuilt without the found-file services.
    if (!foundFiles())
        return;
    Rebuild(results, disk, infos, state).run();
}

}  // namespace fat
