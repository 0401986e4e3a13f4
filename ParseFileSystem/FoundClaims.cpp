#include "ParseFileSystem/FoundClaims.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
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
// Claimants of one stretch told apart, at most: a stretch more files claim
// (a crafted table of entries over one cluster) is nobody's.
constexpr std::size_t kMaxStretchClaimants = 16;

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
    PackedTime ctime;
    std::size_t nameHash;
    std::uint32_t nodeId;
    std::uint32_t canonical;  // itself, or the claimant it is a second listing of
    std::uint64_t fillLba = 0;
    std::uint8_t typeId = 0;
    StartShows startShows = StartShows::Unknown;
    bool meets = false;      // claims a sector another claims too
    bool chained = false;    // its runs came in pieces apart: a chain its table still links
    bool newest = true;      // newer than every claimant it meets
};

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

bool isDeletedFile(const CFileNode& node) {
    // A copy of a live entry owns its chain.
    return node.kind() == kKindDeletedFile && !(node.flags & kNodeLiveData) && node.size != 0;
}

bool isFoundFile(const CFileNode& node) {
    // A guessed start or a damaged record is no evidence against another file.
    return isDeletedFile(node) && !(node.flags & (kNodeStartGuessed | kNodeDamaged));
}

void noteUnplaced(UnplacedFoundFiles& u, const CFileNode& node) {
    u.any = true;
    u.untimed = u.untimed || node.ctime == 0 || node.mtime == 0;
    u.ctime = std::max(u.ctime, node.ctime);
    u.mtime = std::max(u.mtime, node.mtime);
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

namespace {

FoundCheckPendingTest pendingTest = nullptr;

// The sectors of each run that hold the file's bytes, in file order: the
// sectors past its last byte (the rest of its last cluster) hold what an
// older file left there, none of its own. `each` gets the run and how many
// of its first sectors count. A compressed or shifted list counts whole.
template <class Each>
void eachRunWithinSize(const DataRunList& runs, std::uint64_t size, Each each) {
    const bool plain = std::all_of(runs.begin(), runs.end(), [](const CDataRun& r) {
        return r.compressionUnitSectors == 0 && r.headSkipBytes == 0;
    });
    std::uint64_t left = plain ? size / kSectorBytes + (size % kSectorBytes != 0) : ~std::uint64_t{0};
    for (std::size_t i = 0; i < runs.size() && left > 0; ++i) {
        const std::uint64_t count = std::min(runs[i].sectorCount, left);
        left -= count;
        each(i, count);
    }
}

// Runs of the file that lie over stretches, each with the stretches it
// crosses: `each` gets the run and a stretch, and ends the walk by
// returning false.
template <class Each>
void eachStretchOf(const FoundFileClaims& found, DataRunList& runs, std::uint64_t size, Each each) {
    bool going = true;
    eachRunWithinSize(runs, size, [&](std::size_t i, std::uint64_t sectors) {
        CDataRun& r = runs[i];
        if (!going || r.hole)
            return;
        std::uint64_t end = 0;
        if (__builtin_add_overflow(r.startLba, sectors, &end))
            end = ~std::uint64_t{0};
        auto it = std::upper_bound(found.stretches.begin(), found.stretches.end(), r.startLba,
                                   [](std::uint64_t lba, const FoundClaimStretch& s) { return lba < s.end; });
        for (; going && it != found.stretches.end() && it->first < end; ++it)
            going = each(r, *it);
    });
}

std::optional<std::uint32_t> claimantOf(const FoundFileClaims& found, std::uint32_t nodeId) {
    const auto it = std::lower_bound(found.byNode.begin(), found.byNode.end(), std::pair{nodeId, std::uint32_t{0}});
    if (it == found.byNode.end() || it->first != nodeId)
        return std::nullopt;
    return it->second;
}

}  // namespace

void SetFoundCheckPendingTest(FoundCheckPendingTest test) { pendingTest = test; }

ClaimantCheckOf PartClaimantChecks(const CPartInfo& part) {
    return [&part](const FoundClaimant& claimant) {
        ClaimantCheck c;
        const CFileNode* node =
            part.tables && claimant.nodeId != 0 ? FindFileNode(part.nodes(), claimant.nodeId) : nullptr;
        if (!node || node->id != claimant.nodeId) {
            // Left out of this record: its verdict may be given elsewhere.
            c.pending = claimant.checkable;
            return c;
        }
        c.proven = node->contentCheck() == ContentCheck::Sound;
        c.pending = node->contentCheck() == ContentCheck::Unchecked && pendingTest && pendingTest(part, *node);
        return c;
    };
}

const FoundFileClaims* FoundClaimsOf(const CPartInfo& part) {
    if (!part.tables)
        return nullptr;
    if (part.tables->foundClaims)
        return part.tables->foundClaims.get();
    return part.tables->claims ? &part.tables->claims->found() : nullptr;
}

void FollowRenumberedClaimants(CPartInfo& part, const std::vector<std::uint32_t>& remap) {
    const FoundFileClaims* found = FoundClaimsOf(part);
    if (!found || found->byNode.empty())
        return;
    auto moved = std::make_shared<FoundFileClaims>(*found);
    const auto follow = [&](std::uint32_t id) { return id < remap.size() ? remap[id] : id; };
    for (auto& [nodeId, claimant] : moved->byNode)
        nodeId = follow(nodeId);
    std::erase_if(moved->byNode, [](const auto& entry) { return entry.first == 0; });
    std::sort(moved->byNode.begin(), moved->byNode.end());
    for (FoundClaimant& c : moved->claimants)
        c.nodeId = follow(c.nodeId);
    // A claimant whose node is gone while another listing of it stays is
    // asked through that one.
    for (const auto& [nodeId, claimant] : moved->byNode)
        if (moved->claimants[claimant].nodeId == 0)
            moved->claimants[claimant].nodeId = nodeId;
    part.tables->foundClaims = std::move(moved);
}

bool IsFoundClaimant(const FoundFileClaims& found, std::uint32_t nodeId) {
    return claimantOf(found, nodeId).has_value();
}

std::optional<std::uint32_t> FoundStretchOwner(const FoundFileClaims& found, const FoundClaimStretch& stretch,
                                               const ClaimantCheckOf& checkOf) {
    if (stretch.count == FoundClaimStretch::kCrowded)
        return std::nullopt;
    const auto ids = std::span(found.stretchClaimants).subspan(stretch.at, stretch.count);
    std::array<ClaimantCheck, kMaxStretchClaimants> checks{};
    std::optional<std::uint32_t> proven, filled;
    std::size_t provenCount = 0, filledCount = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const FoundClaimant& c = found.claimants[ids[i]];
        checks[i] = checkOf(c);
        if (checks[i].proven) {
            proven = ids[i];
            ++provenCount;
        } else if (c.fillLba != 0 && c.fillLba == stretch.first) {
            // Stretches are cut at every fill sector: one that starts there is it.
            filled = ids[i];
            ++filledCount;
        }
    }
    // A check that reads the whole file to its format's end at its size
    // outweighs a fill: a newer photo whose tail lies over an older file's
    // last bytes leaves that file's fill standing past its own.
    if (provenCount > 1 || (provenCount == 0 && filledCount > 1))
        return std::nullopt;
    std::optional<std::uint32_t> owner = proven ? proven : filled;
    if (!owner) {
        // The newest by creation time, where every claimant has a time and
        // one is newer than all others, by its modification time too: it
        // was written over them. Both times must say so, so that one
        // flipped bit of a stamp does not give an older file the stretch.
        bool timed = true;
        std::size_t newest = 0, chains = 0;
        std::optional<std::uint32_t> chain;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const FoundClaimant& c = found.claimants[ids[i]];
            timed = timed && c.ctime != 0 && c.mtime != 0;
            if (c.ctime > found.claimants[ids[newest]].ctime)
                newest = i;
            if (c.chainNewest) {
                chain = ids[i];
                ++chains;
            }
        }
        const FoundClaimant& top = found.claimants[ids[newest]];
        const bool unique = std::all_of(ids.begin(), ids.end(), [&](std::uint32_t i) {
            const FoundClaimant& c = found.claimants[i];
            return &c == &top || (c.ctime < top.ctime && c.mtime < top.mtime);
        });
        // A deleted file whose place is not known, as new as the one the
        // times choose, may have been written over it.
        const UnplacedFoundFiles& u = found.unplaced;
        const auto clear = [&](const FoundClaimant& c) {
            return !u.any || (!u.untimed && u.ctime < c.ctime && u.mtime < c.mtime);
        };
        // The times say which came last, not that it was written over the
        // others here (a file read in one piece may run over clusters it
        // jumped): an older claimant whose first sector lies in the stretch
        // and still opens its type was not written over, and one whose first
        // sector shows no signature tells nothing. A chain of pieces that
        // still links says it for itself.
        const bool startsAgainst = std::any_of(ids.begin(), ids.end(), [&](std::uint32_t i) {
            const FoundClaimant& c = found.claimants[i];
            return &c != &top && c.startLba >= stretch.first && c.startLba < stretch.end &&
                   c.startLba != top.startLba && c.startShows != StartShows::OtherType;
        });
        if (timed && unique && clear(top) && !startsAgainst)
            owner = ids[newest];
        else if (chains == 1 && clear(found.claimants[*chain]))
            owner = chain;
    }
    if (!owner)
        return std::nullopt;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != *owner && checks[i].pending)
            return std::nullopt;
    return owner;
}

void MarkFoundRunsContested(const FoundFileClaims& found, const CFileNode& node, DataRunList& runs,
                            const ClaimantCheckOf& checkOf) {
    if (found.stretches.empty())
        return;
    const std::optional<std::uint32_t> self = claimantOf(found, node.id);
    eachStretchOf(found, runs, node.size, [&](CDataRun& r, const FoundClaimStretch& s) {
        if (r.contested)
            return true;
        if (!self || FoundStretchOwner(found, s, checkOf) != self) {
            r.contested = true;
            r.contestedBy = ContestReason::Shared;
        }
        return true;
    });
}

std::vector<std::uint32_t> FoundChecksPending(const FoundFileClaims& found, const CFileNode& node,
                                              const DataRunList& runs, const ClaimantCheckOf& checkOf,
                                              std::size_t most) {
    std::vector<std::uint32_t> out;
    if (found.stretches.empty() || most == 0)
        return out;
    DataRunList copy = runs;
    eachStretchOf(found, copy, node.size, [&](CDataRun&, const FoundClaimStretch& s) {
        if (s.count == FoundClaimStretch::kCrowded)
            return true;
        for (std::uint32_t i : std::span(found.stretchClaimants).subspan(s.at, s.count)) {
            const std::uint32_t id = found.claimants[i].nodeId;
            if (id == 0 || std::find(out.begin(), out.end(), id) != out.end() || !checkOf(found.claimants[i]).pending)
                continue;
            out.push_back(id);
            if (out.size() >= most)
                return false;
        }
        return true;
    });
    return out;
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
        if (!node || !isDeletedFile(*node))
            continue;
        if (!isFoundFile(*node)) {
            noteUnplaced(out.unplaced, *node);
            continue;
        }
        nodeRuns.clear();
        const bool placed = runsOf(*node, nodeRuns);
        const auto first = std::find_if(nodeRuns.begin(), nodeRuns.end(), [](const CDataRun& r) { return !r.hole; });
        if (!placed || first == nodeRuns.end() || first->guessed) {
            noteUnplaced(out.unplaced, *node);
            continue;
        }
        const auto index = static_cast<std::uint32_t>(claimants.size());
        const std::u16string_view name = NodeName(*node);
        claimants.push_back({first->startLba, node->size, lastSectorOf(nodeRuns, node->size), node->mtime,
                             node->ctime, std::hash<std::u16string_view>{}(name), id, index});
        claimants.back().typeId = node->typeId;
        std::size_t pieces = 0;
        std::uint64_t pieceEnd = 0;
        bool guessed = false, bounded = true;
        eachRunWithinSize(nodeRuns, node->size, [&](std::size_t i, std::uint64_t sectors) {
            const CDataRun& r = nodeRuns[i];
            guessed = guessed || r.guessed || r.hole;
            if (r.hole || r.guessed || sectors == 0 || !bounded)
                return;
            pieces += r.startLba != pieceEnd;
            pieceEnd = r.startLba + sectors;
            if (runs.size() >= kMaxFoundRuns) {
                bounded = false;
                return;
            }
            std::uint64_t end = 0;
            if (__builtin_add_overflow(r.startLba, sectors, &end))
                end = ~std::uint64_t{0};
            runs.push_back({r.startLba, end, index});
        });
        if (!bounded)
            return out;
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
            claimants[order[k]].canonical = claimants[order[k - 1]].canonical;
    std::erase_if(runs, [&](const FoundRun& r) { return claimants[r.claimant].canonical != r.claimant; });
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
    // left. Its chain's links and its time both say the bytes are its own,
    // where creation times do not tell. A file of one piece tells nothing
    // (a start alone, a guessed run).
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

    // The fill proves a file's last sector where another file claims it
    // too; the sectors before it it proves nothing of. (Bytes past the
    // tail tell nothing: mtools and some cameras leave the sector's old
    // bytes there.)
    CDiskHandle disk;
    const bool opened = !part.openPath.empty() && OpenDisk(part.openPath, disk);
    std::size_t reads = 0;
    std::array<std::byte, kSectorBytes> sector{};
    for (std::uint32_t i = 0; i < claimants.size(); ++i) {
        Claimant& c = claimants[i];
        if (!opened || c.canonical != i || !c.meets || c.lastLba == 0 || reads >= kMaxFillReads ||
            !ExtentsMeet(out.twice, c.lastLba, c.lastLba + 1))
            continue;
        ++reads;
        if (ReadSectorsAhead(disk, sector, c.lastLba, 1) && SectorFillExact(sector, c.size))
            c.fillLba = c.lastLba;
    }
    // A fill proves nothing where another claimant's bytes end in the same
    // sector before the tail: that file, written last, left the older
    // tail and its zeros standing past its own bytes (writers keep a
    // sector's old bytes past a file's end).
    std::vector<std::pair<std::uint64_t, std::size_t>> tails;  // {last sector, bytes of it}
    for (std::uint32_t i = 0; i < claimants.size(); ++i)
        if (const Claimant& c = claimants[i]; c.canonical == i && c.meets && c.lastLba != 0)
            tails.emplace_back(c.lastLba, static_cast<std::size_t>((c.size - 1) % kSectorBytes + 1));
    std::sort(tails.begin(), tails.end());
    for (std::uint32_t i = 0; i < claimants.size(); ++i) {
        Claimant& c = claimants[i];
        if (c.fillLba == 0)
            continue;
        const auto first = std::lower_bound(tails.begin(), tails.end(), std::pair{c.fillLba, std::size_t{0}});
        if (first != tails.end() && first->first == c.fillLba &&
            first->second < static_cast<std::size_t>(c.size % kSectorBytes))
            c.fillLba = 0;
    }
    std::vector<std::uint64_t> cuts;  // where the stretches are cut: around each fill, at each run's ends
    for (const Claimant& c : claimants)
        if (c.fillLba != 0) {
            cuts.push_back(c.fillLba);
            cuts.push_back(c.fillLba + 1);
        }

    // The first sector of each claimant that lies where another claims too:
    // whether it still opens the claimant's type tells whether a newer
    // file was written over it.
    FileFormatProbe* probe = fileFormatProbe();
    for (std::uint32_t i = 0; i < claimants.size(); ++i) {
        Claimant& c = claimants[i];
        if (!opened || !probe || c.canonical != i || !c.meets || reads >= kMaxFillReads ||
            !ExtentsMeet(out.twice, c.startLba, c.startLba + 1))
            continue;
        ++reads;
        if (ReadSectorsAhead(disk, sector, c.startLba, 1))
            c.startShows = probe->ShowsAtStart(c.typeId, sector);
    }
    if (opened)
        CloseDisk(disk);

    // The claimants that meet another, and the node ids that name them.
    std::vector<std::uint32_t> kept(claimants.size(), ~std::uint32_t{0});
    for (std::uint32_t i = 0; i < claimants.size(); ++i) {
        const Claimant& c = claimants[i];
        if (c.canonical != i || !c.meets)
            continue;
        kept[i] = static_cast<std::uint32_t>(out.claimants.size());
        out.claimants.push_back({c.nodeId, c.ctime, c.mtime, c.fillLba,
                                 pairs <= kMaxChainPairs && c.chained && c.newest,
                                 probe && probe->HasContentCheck(c.typeId), c.startLba, c.startShows});
    }
    for (const Claimant& c : claimants)
        if (kept[c.canonical] != ~std::uint32_t{0})
            out.byNode.emplace_back(c.nodeId, kept[c.canonical]);
    std::sort(out.byNode.begin(), out.byNode.end());

    // The stretches: the sectors held twice, cut wherever a run begins or
    // ends and around each sector a fill proves.
    for (const FoundRun& r : runs) {
        cuts.push_back(r.first);
        cuts.push_back(r.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::multiset<std::pair<std::uint64_t, std::uint32_t>> active;  // {end, claimant} of the runs over the cut
    std::size_t next = 0;
    std::vector<std::uint32_t> ids;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::uint64_t from = cuts[k], to = cuts[k + 1];
        while (!active.empty() && active.begin()->first <= from)
            active.erase(active.begin());
        for (; next < runs.size() && runs[next].first <= from; ++next)
            if (runs[next].end > from)
                active.insert({runs[next].end, runs[next].claimant});
        if (active.size() < 2)
            continue;
        FoundClaimStretch s{from, to, static_cast<std::uint32_t>(out.stretchClaimants.size()), FoundClaimStretch::kCrowded};
        if (active.size() <= kMaxStretchClaimants) {
            ids.clear();
            // A file whose runs cross each other reads the stretch twice:
            // at most one of the two places is right, so nobody owns it.
            bool known = true;
            for (const auto& [end, claimant] : active) {
                known = known && kept[claimant] != ~std::uint32_t{0} &&
                        std::find(ids.begin(), ids.end(), kept[claimant]) == ids.end();
                if (known)
                    ids.push_back(kept[claimant]);
            }
            if (known) {
                s.count = static_cast<std::uint32_t>(ids.size());
                out.stretchClaimants.insert(out.stretchClaimants.end(), ids.begin(), ids.end());
            }
        }
        out.stretches.push_back(s);
    }
    return out;
}
