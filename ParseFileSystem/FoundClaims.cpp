#include "ParseFileSystem/FoundClaims.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <tuple>

#include "Base/DiskHandle.h"

namespace {

// A volume's deleted files give at most this many runs to the found-file
// claims (24 bytes each while they are built): a crafted table of millions
// of entries gets none rather than gigabytes.
constexpr std::size_t kMaxFoundRuns = std::size_t{1} << 21;
// A fill confirms a file only where its tail leaves at least this many
// bytes of zeros: another file's bytes end in as many zeros but once in
// 2^64 times.
constexpr std::size_t kMinZerosPastTail = 8;
// The last sectors read for their fill, at most: conflicts are rare on a
// sound volume, and each costs the device a request.
constexpr std::size_t kMaxFillReads = 4096;
// The pairs of overlapping runs compared for a chain's confirmation, at
// most: a crafted table of runs over one stretch gets no such confirmation.
constexpr std::size_t kMaxChainPairs = std::size_t{1} << 20;

// One run of a found file, and the file.
struct FoundRun {
    std::uint64_t first;
    std::uint64_t end;
    std::uint32_t claimant;
};

struct Claimant {
    std::uint64_t startLba;  // its first run's
    std::uint64_t size;
    std::uint64_t lastLba;   // the sector holding its last byte (0: none)
    PackedTime mtime;
    std::size_t nameHash;
    bool duplicate = false;
    bool meets = false;      // claims a sector another claims too
    bool confirmed = false;  // by its fill or its chain, over sectors another claims
    bool chained = false;    // its runs came in pieces apart: a chain its table still links
    bool newest = true;      // newer than every claimant it meets
};

bool foundMeets(const std::vector<LbaExtent>& list, std::uint64_t first, std::uint64_t end) {
    return ExtentsMeet(list, first, end);
}

// Sectors held by two runs or more of the list (sorted by first), merged;
// `each` is told every run that overlaps an earlier one, and the earlier
// one reaching furthest.
template <class Each>
std::vector<LbaExtent> heldTwice(const std::vector<FoundRun>& runs, Each each) {
    std::vector<LbaExtent> twice;
    std::uint64_t reach = 0;
    std::size_t reacher = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const FoundRun& r = runs[i];
        if (r.first < reach) {
            const std::uint64_t end = std::min(r.end, reach);
            if (!twice.empty() && r.first <= twice.back().end)
                twice.back().end = std::max(twice.back().end, end);
            else
                twice.push_back({r.first, end});
            each(r, runs[reacher]);
        }
        if (r.end > reach) {
            reach = r.end;
            reacher = i;
        }
    }
    return twice;
}

std::vector<LbaExtent> mergedRuns(const std::vector<FoundRun>& runs) {
    std::vector<LbaExtent> out;
    for (const FoundRun& r : runs) {
        if (!out.empty() && r.first <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back({r.first, r.end});
    }
    return out;
}

// The sector that holds the file's last byte: the run it falls in, found by
// counting the runs' bytes in file order. 0 for none (an empty file, runs
// that end first).
std::uint64_t lastSectorOf(const DataRunList& runs, std::uint64_t size) {
    if (size == 0)
        return 0;
    const std::uint64_t lastByte = size - 1;
    std::uint64_t at = 0;
    for (const CDataRun& r : runs) {
        const std::uint64_t bytes =
            r.sectorCount > lastByte / kSectorBytes ? lastByte + 1 : r.sectorCount * kSectorBytes;
        if (bytes > lastByte - at)  // at <= lastByte here
            return r.hole ? 0 : r.startLba + (lastByte - at) / kSectorBytes;
        at += bytes;
    }
    return 0;
}

bool isFoundFile(const CFileNode& node) {
    // A guessed start or a damaged record is no evidence against another
    // file; a copy of a live entry owns its chain.
    constexpr std::uint16_t kNotEvidence = kNodeLiveData | kNodeStartGuessed | kNodeDamaged;
    return node.kind() == kKindDeletedFile && !(node.flags & kNotEvidence) && node.size != 0;
}

}  // namespace

bool SectorFillExact(ByteView sector, std::uint64_t size) {
    // A tail that leaves the sector no stretch of zeros tells nothing:
    // any file's bytes fill a sector to its end.
    const std::size_t tail = static_cast<std::size_t>(size % kSectorBytes);
    if (sector.size() < kSectorBytes || tail == 0 || kSectorBytes - tail < kMinZerosPastTail)
        return false;
    for (std::size_t i = tail; i < kSectorBytes; ++i)
        if (sector[i] != std::byte{0})
            return false;
    // The tail's last 16-bit word, as far as it is the file's.
    const std::size_t wordStart = (tail - 1) & ~std::size_t{1};
    for (std::size_t i = wordStart; i < tail; ++i)
        if (sector[i] != std::byte{0})
            return true;
    return false;
}

FoundConfirmation FoundFileConfirmed(const ClusterClaims& claims, const CFileNode& node, const DataRunList& runs) {
    FoundConfirmation c;
    const auto first = std::find_if(runs.begin(), runs.end(), [](const CDataRun& r) { return !r.hole; });
    const auto& keys = claims.found().fillConfirmed;
    c.byClaims =
        first != runs.end() && std::binary_search(keys.begin(), keys.end(), std::pair{first->startLba, node.size});
    return c;
}

void MarkFoundRunsContested(const ClusterClaims& claims, const CFileNode& node, DataRunList& runs) {
    const FoundFileClaims& found = claims.found();
    if (found.twice.empty())
        return;
    auto endOf = [](const CDataRun& r) {
        std::uint64_t end = 0;
        return __builtin_add_overflow(r.startLba, r.sectorCount, &end) ? ~std::uint64_t{0} : end;
    };
    const bool meets = std::any_of(runs.begin(), runs.end(), [&](const CDataRun& r) {
        return !r.hole && foundMeets(found.twice, r.startLba, endOf(r));
    });
    if (!meets)
        return;
    const FoundConfirmation confirmed = FoundFileConfirmed(claims, node, runs);
    // Another claimant confirmed by its fill or chain: the file's own is not
    // that other's, so with it only a second one counts.
    const std::vector<LbaExtent>& others = confirmed.byClaims ? found.fillTwice : found.fillHeld;
    for (CDataRun& r : runs) {
        if (r.hole || r.contested || !foundMeets(found.twice, r.startLba, endOf(r)))
            continue;
        if (!confirmed.any() || foundMeets(others, r.startLba, endOf(r))) {
            r.contested = true;
            r.contestedBy = ContestReason::Shared;
        }
    }
}

FoundFileClaims ClaimFoundFiles(const CPartInfo& part, const NodeRunsOf& runsOf) {
    FoundFileClaims out;
    if (!part.tables)
        return out;
    const NodePageTable& table = part.nodes();
    std::vector<Claimant> claimants;
    std::vector<FoundRun> runs;
    DataRunList nodeRuns;
    for (std::uint32_t id = kRootNodeId + 1; id < table.nodeCount; ++id) {
        const CFileNode* node = FindFileNode(table, id);
        if (!node || !isFoundFile(*node))
            continue;
        nodeRuns.clear();
        if (!runsOf(*node, nodeRuns))
            continue;
        const auto first = std::find_if(nodeRuns.begin(), nodeRuns.end(), [](const CDataRun& r) { return !r.hole; });
        if (first == nodeRuns.end() || first->guessed)
            continue;
        const auto index = static_cast<std::uint32_t>(claimants.size());
        const std::u16string_view name = NodeName(*node);
        claimants.push_back({first->startLba, node->size, lastSectorOf(nodeRuns, node->size), node->mtime,
                             std::hash<std::u16string_view>{}(name)});
        std::size_t pieces = 0;
        std::uint64_t pieceEnd = 0;
        bool guessed = false;
        for (const CDataRun& r : nodeRuns) {
            guessed = guessed || r.guessed || r.hole;
            if (r.hole || r.guessed || r.sectorCount == 0)
                continue;
            pieces += r.startLba != pieceEnd;
            pieceEnd = r.startLba + r.sectorCount;
            if (runs.size() >= kMaxFoundRuns)
                return out;
            std::uint64_t end = 0;
            if (__builtin_add_overflow(r.startLba, r.sectorCount, &end))
                end = ~std::uint64_t{0};
            runs.push_back({r.startLba, end, index});
        }
        claimants.back().chained = pieces >= 2 && !guessed;
    }
    // One entry listed twice (a folder reached two ways) is one claimant.
    std::vector<std::uint32_t> order(claimants.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto key = [&](std::uint32_t i) {
        const Claimant& c = claimants[i];
        return std::tuple(c.startLba, c.size, c.mtime, c.nameHash);
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    for (std::size_t k = 1; k < order.size(); ++k)
        if (key(order[k]) == key(order[k - 1]))
            claimants[order[k]].duplicate = true;
    std::erase_if(runs, [&](const FoundRun& r) { return claimants[r.claimant].duplicate; });
    std::sort(runs.begin(), runs.end(), [](const FoundRun& a, const FoundRun& b) { return a.first < b.first; });
    out.twice = heldTwice(runs, [&](const FoundRun& r, const FoundRun& earlier) {
        claimants[r.claimant].meets = true;
        claimants[earlier.claimant].meets = true;
    });
    if (out.twice.empty())
        return out;

    // A file read through a chain of pieces apart (an exFAT file's FAT
    // chain, which deleting it leaves in place) that is newer than every
    // other claimant of its sectors was written over them: a camera's or a
    // copy's file of many pieces put into the holes older deleted files
    // left. Its chain's links and its time both say the bytes are its own.
    // A file of one piece tells nothing (a start alone, a guessed run); an
    // older chain may lie under a newer file written without one.
    std::vector<std::size_t> open;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < runs.size() && pairs <= kMaxChainPairs; ++i) {
        const FoundRun& r = runs[i];
        std::erase_if(open, [&](std::size_t j) { return runs[j].end <= r.first; });
        for (std::size_t j : open) {
            Claimant& a = claimants[r.claimant];
            Claimant& b = claimants[runs[j].claimant];
            if (&a == &b || ++pairs > kMaxChainPairs)
                continue;
            // A time lost (zero) tells nothing of which came last.
            a.newest = a.newest && b.mtime != 0 && a.mtime > b.mtime;
            b.newest = b.newest && a.mtime != 0 && b.mtime > a.mtime;
        }
        open.push_back(i);
    }
    for (Claimant& c : claimants)
        c.confirmed = pairs <= kMaxChainPairs && c.meets && c.chained && c.newest;

    // The fill confirms a file where its last sector is one another file
    // claims too: a tail past the shared sectors says nothing of whose bytes
    // they hold.
    CDiskHandle disk;
    const bool opened = !part.openPath.empty() && OpenDisk(part.openPath, disk);
    std::size_t reads = 0;
    std::array<std::byte, kSectorBytes> sector{};
    for (Claimant& c : claimants) {
        if (!opened || c.confirmed || !c.meets || c.lastLba == 0 || reads >= kMaxFillReads ||
            !foundMeets(out.twice, c.lastLba, c.lastLba + 1))
            continue;
        ++reads;
        c.confirmed = ReadSectorsAhead(disk, sector, c.lastLba, 1) && SectorFillExact(sector, c.size);
    }
    for (const Claimant& c : claimants)
        if (c.confirmed)
            out.fillConfirmed.emplace_back(c.startLba, c.size);
    if (opened)
        CloseDisk(disk);
    std::sort(out.fillConfirmed.begin(), out.fillConfirmed.end());
    std::erase_if(runs, [&](const FoundRun& r) { return !claimants[r.claimant].confirmed; });
    out.fillTwice = heldTwice(runs, [](const FoundRun&, const FoundRun&) {});
    out.fillHeld = mergedRuns(runs);
    return out;
}
