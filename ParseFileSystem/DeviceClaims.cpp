#include "ParseFileSystem/DeviceClaims.h"

#include <algorithm>
#include <limits>
#include <queue>

#include "Base/Arith.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"

static_assert(sizeof(DeviceFileClaims::Held) == 16, "a stretch per live file's run: keep it small");

namespace {

constexpr std::uint32_t kNoOwner = DeviceFileClaims::kNoOwner;

std::uint64_t runEnd(const CDataRun& r) {
    std::uint64_t end = 0;
    return __builtin_add_overflow(r.startLba, r.sectorCount, &end) ? ~std::uint64_t{0} : end;
}

void markShared(CDataRun& r) {
    r.contested = true;
    r.contestedBy = ContestReason::Shared;
}

bool isParsedVolume(FileSysType type) {
    return type == kFsNtfs || type == kFsFat16 || type == kFsFat32 || type == kFsExfat;
}

// A live file's runs as its volume's parser gives them.
bool liveFileRuns(const CPartInfo& part, const CFileNode& node, DataRunList& runs) {
    runs.clear();
    if (node.kind() != kKindFile || (node.flags & kNodeResident) || node.size == 0)
        return false;
    switch (part.fileSysType) {
    case kFsNtfs:
        return ntfs::GetNtfsNodeRuns(part, node, runs);
    case kFsFat16:
    case kFsFat32:
        return !(node.flags & kNodeFragments) && fat::GetFatNodeRuns(part, runs, node);
    case kFsExfat:
        return exfat::GetExfatNodeRuns(runs, part, node, false);
    default:
        return false;
    }
}

// Whether the volume names the live file whole, by a stricter word than
// its own mark: its runs (as liveFileRuns gave them) hold its size, none is
// a guess or marked contested, no sector of them is one the allocation
// bitmap calls free (its own mark lets a few such clusters pass
// as the bitmap's flaw; a run moved by one cluster lies over just one),
// none is kept compressed (its sectors hold no bytes as they read), none
// reads as zeros past an initialized size (the clusters there may hold a
// deleted file's bytes), and neither its record nor a read of it
// was found damaged.
bool wholeByItsVolume(const CPartInfo& part, const CFileNode& node, DataRunList& runs) {
    if (node.flags & (kNodeDamaged | kNodeReadLost))
        return false;
    if (part.fileSysType == kFsExfat && exfat::ExfatValidLengthOf(node))
        return false;  // zeros past its valid length: the claims' runs hold the old bytes there
    MarkContestedRuns(part, node, runs);
    std::uint64_t left = ceilDiv(node.size, std::uint64_t{512});
    for (const CDataRun& r : runs) {
        if (r.guessed || r.contested || r.compressionUnitSectors != 0 ||
            r.zeroFromByte != std::numeric_limits<std::uint64_t>::max())
            return false;
        left -= std::min(left, r.sectorCount);
        // The whole run, past the size too: a part found inside it is cut
        // where the run ends, not where the file's bytes end.
        if (!r.hole && part.tables->claims->MarkedFree(r.startLba, r.sectorCount))
            return false;
    }
    return left == 0;
}

// The volumes whose live files own their sectors: each once, none that
// overlaps one before it.
std::vector<const CPartInfo*> ownerVolumes(const std::vector<CPartInfo>& records, const std::string& openPath) {
    std::vector<const CPartInfo*> owners;
    for (const CPartInfo& r : records) {
        if (!isParsedVolume(r.fileSysType) || !r.tables || !r.tables->claims || r.openPath != openPath)
            continue;
        const std::uint64_t end = r.startLba + std::min(r.sectorCount, ~std::uint64_t{0} - r.startLba);
        bool skip = false;
        for (const CPartInfo* o : owners) {
            if (o->tables->claims == r.tables->claims) {
                skip = true;
                break;
            }
            const std::uint64_t oEnd = o->startLba + std::min(o->sectorCount, ~std::uint64_t{0} - o->startLba);
            skip = skip || (r.startLba < oEnd && o->startLba < end);
        }
        if (!skip)
            owners.push_back(&r);
    }
    return owners;
}

}  // namespace

// ---- the builder ----

void DeviceFileClaimsBuilder::AddVolume(const ClusterClaims& claims, std::uint64_t startLba,
                                        std::uint64_t sectorCount) {
    if (claims.Overrun()) {
        // Chains that cross again and again: nothing there is any one file's.
        const std::uint64_t end = startLba + std::min(sectorCount, ~std::uint64_t{0} - startLba);
        if (end > startLba) {
            runs_.push_back({startLba, end, kNoOwner, DeviceFileClaims::kShared});
            claimed_.push_back({startLba, end});
        }
        return;
    }
    claimed_.insert(claimed_.end(), claims.claimed().begin(), claims.claimed().end());
}

void DeviceFileClaimsBuilder::AddFile(const DataRunList& runs, bool whole, std::uint64_t size) {
    const std::size_t before = runs_.size();
    // Past the numbers a stretch can keep (half a billion files), a file's
    // runs are nobody's alone.
    const bool numbered = files_ < kNoOwner;
    const std::uint32_t owner = numbered ? files_ : kNoOwner;
    bool first = true;  // its first run is still to come
    for (const CDataRun& r : runs) {
        if (r.sectorCount == 0)
            continue;
        if (r.hole || r.guessed) {
            first = false;
            continue;
        }
        const std::uint64_t end = runEnd(r);
        // A run that goes on where the one before ended reads on as it lies.
        if (runs_.size() > before && runs_.back().end == r.startLba && !first) {
            runs_.back().end = end;
            continue;
        }
        std::uint32_t flags = !numbered ? DeviceFileClaims::kShared : first ? DeviceFileClaims::kFileStart : 0;
        if (whole && numbered)
            flags |= DeviceFileClaims::kWholeFile;
        runs_.push_back({r.startLba, end, owner, flags});
        first = false;
    }
    if (runs_.size() == before + 1 && (runs_.back().flags & DeviceFileClaims::kFileStart))
        runs_.back().flags |= DeviceFileClaims::kOnlyRun;
    if (runs_.size() > before && numbered) {
        sizes_.push_back(size);
        ++files_;
    }
}

void DeviceFileClaimsBuilder::hold(std::uint64_t first, std::uint64_t end, std::uint32_t owner, std::uint32_t flags) {
    constexpr std::uint64_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
    // Shared stretches that touch are one.
    if (!held_.empty() && (flags & held_.back().flags & DeviceFileClaims::kShared) && held_.back().end() == first) {
        const std::uint64_t room = kMaxPiece - held_.back().sectors;
        const std::uint64_t take = std::min(room, end - first);
        held_.back().sectors += static_cast<std::uint32_t>(take);
        first += take;
    }
    while (first < end) {
        const std::uint64_t take = std::min(kMaxPiece, end - first);
        DeviceFileClaims::Held h;
        h.first = first;
        h.sectors = static_cast<std::uint32_t>(take);
        h.owner = owner;
        h.flags = flags;
        held_.push_back(h);
        first += take;
        // The pieces after the first of a longer run begin no file, and are
        // no whole run.
        flags &= ~(DeviceFileClaims::kFileStart | DeviceFileClaims::kOnlyRun);
    }
}

std::shared_ptr<const DeviceFileClaims> DeviceFileClaimsBuilder::Finish() {
    auto out = std::make_shared<DeviceFileClaims>();
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    // Sweep the runs' starts and ends: where one run alone is open, its
    // file holds the sectors; where two or more are, nobody alone does.
    using Open = std::pair<std::uint64_t, std::size_t>;  // end, run
    std::priority_queue<Open, std::vector<Open>, std::greater<>> open;
    std::size_t next = 0;
    std::uint64_t at = 0;
    while (next < runs_.size() || !open.empty()) {
        if (open.empty())
            at = runs_[next].first;
        for (; next < runs_.size() && runs_[next].first == at; ++next)
            if (runs_[next].end > at)
                open.push({runs_[next].end, next});
        if (open.empty())
            continue;
        const std::uint64_t nextFirst = next < runs_.size() ? runs_[next].first : ~std::uint64_t{0};
        const std::uint64_t until = std::min(nextFirst, open.top().first);
        std::uint32_t owner = kNoOwner, flags = DeviceFileClaims::kShared;
        if (open.size() == 1 && !(runs_[open.top().second].flags & DeviceFileClaims::kShared)) {
            const Run& r = runs_[open.top().second];
            owner = r.owner;
            flags = r.flags & DeviceFileClaims::kWholeFile;
            if (at == r.first && (r.flags & DeviceFileClaims::kFileStart))
                flags |= DeviceFileClaims::kFileStart;
            if (at == r.first && until == r.end && (r.flags & DeviceFileClaims::kOnlyRun))
                flags |= DeviceFileClaims::kOnlyRun;
        }
        hold(at, until, owner, flags);
        at = until;
        while (!open.empty() && open.top().first <= at)
            open.pop();
    }
    std::vector<Run>().swap(runs_);
    std::sort(claimed_.begin(), claimed_.end(),
              [](const LbaExtent& a, const LbaExtent& b) { return a.first < b.first; });
    std::vector<LbaExtent>& merged = out->claimed_;
    for (const LbaExtent& e : claimed_) {
        if (!merged.empty() && e.first <= merged.back().end)
            merged.back().end = std::max(merged.back().end, e.end);
        else if (e.end > e.first)
            merged.push_back(e);
    }
    std::vector<LbaExtent>().swap(claimed_);
    merged.shrink_to_fit();
    held_.shrink_to_fit();
    out->held_ = std::move(held_);
    held_ = {};
    sizes_.shrink_to_fit();
    out->sizes_ = std::move(sizes_);
    sizes_ = {};
    return out;
}

// ---- the questions ----

const DeviceFileClaims::Held* DeviceFileClaims::heldAt(std::uint64_t lba) const {
    auto it = std::upper_bound(held_.begin(), held_.end(), lba,
                               [](std::uint64_t v, const Held& h) { return v < h.first; });
    if (it == held_.begin())
        return nullptr;
    --it;
    return lba < it->end() ? &*it : nullptr;
}

bool DeviceFileClaims::InsideOneRun(std::uint64_t first, std::uint64_t end) const {
    const Held* h = heldAt(first);
    return h && !(h->flags & kShared) && end <= h->end();
}

bool DeviceFileClaims::claimedIn(std::uint64_t first, std::uint64_t end) const {
    if (ExtentsMeet(claimed_, first, end))
        return true;
    // A live file's run its volume's claims left out holds its sectors all the same.
    auto it = std::upper_bound(held_.begin(), held_.end(), first,
                               [](std::uint64_t v, const Held& h) { return v < h.end(); });
    return it != held_.end() && it->first < end;
}

void DeviceFileClaims::MarkCarvedRuns(DataRunList& runs) const {
    const auto pieces = std::count_if(runs.begin(), runs.end(), [](const CDataRun& r) { return !r.hole; });
    std::uint32_t owner = kNoOwner;
    for (CDataRun& r : runs) {
        if (r.hole)
            continue;
        const std::uint64_t first = r.startLba, end = runEnd(r);
        if (!claimedIn(first, end))
            continue;  // sectors no claimant holds
        const Held* h = heldAt(first);
        if (!h || (h->flags & kShared)) {
            markShared(r);
            continue;
        }
        if (end <= h->end()) {
            // Inside one live file's run: the bytes are that file's, as
            // they lie. The pieces of one file all lie in the same one.
            if (owner != kNoOwner && owner != h->owner)
                markShared(r);
            owner = h->owner;
            continue;
        }
        // Past the run it begins in: into another claim, or past a part of
        // a file into sectors that are no continuation of it. A copy of a
        // file of one run from its first sector may run on into sectors
        // nobody holds (the carve's end is a guess).
        const bool copyOfWholeFile = pieces == 1 && first == h->first && (h->flags & kFileStart) &&
                                     (h->flags & kOnlyRun) && !claimedIn(h->end(), end);
        if (!copyOfWholeFile)
            markShared(r);
    }
}

std::optional<std::uint64_t> DeviceFileClaims::PartOfLiveFileEnd(std::uint64_t first, std::uint64_t end) const {
    const Held* h = heldAt(first);
    if (!h || (h->flags & kShared) || !(h->flags & kWholeFile) || end <= h->end())
        return std::nullopt;
    if (first == h->first && (h->flags & kFileStart))
        return std::nullopt;  // a copy of the file from its first sector
    return h->end();
}

std::optional<DeviceFileClaims::LiveFileAt> DeviceFileClaims::WholeLiveFileAt(std::uint64_t lba) const {
    const Held* h = heldAt(lba);
    if (!h || (h->flags & kShared) || !(h->flags & kWholeFile))
        return std::nullopt;
    LiveFileAt at;
    at.fileStart = lba == h->first && (h->flags & kFileStart);
    at.oneRun = at.fileStart && (h->flags & kOnlyRun);
    at.size = h->owner < sizes_.size() ? sizes_[h->owner] : 0;
    return at;
}

void DeviceFileClaims::MarkEntryRuns(DataRunList& runs) const {
    const auto firstRun = std::find_if(runs.begin(), runs.end(), [](const CDataRun& r) { return !r.hole; });
    if (firstRun == runs.end())
        return;
    // The live file whose first sector is the file's own first sector: the
    // same file, listed by its live entry and by the found one.
    std::uint32_t owner = kNoOwner;
    if (const Held* h = heldAt(firstRun->startLba);
        h && h->first == firstRun->startLba && (h->flags & kFileStart) && !(h->flags & kShared))
        owner = h->owner;
    for (CDataRun& r : runs) {
        if (r.hole)
            continue;
        const std::uint64_t end = runEnd(r);
        if (!claimedIn(r.startLba, end))
            continue;
        if (owner == kNoOwner) {
            markShared(r);
            continue;
        }
        // Every claimed sector of the run must be that file's.
        auto it = std::upper_bound(held_.begin(), held_.end(), r.startLba,
                                   [](std::uint64_t v, const Held& h) { return v < h.end(); });
        std::uint64_t at = r.startLba;
        bool others = false;
        while (at < end && !others) {
            if (it == held_.end() || it->first >= end) {
                others = claimedIn(at, end);
                break;
            }
            others = (it->first > at && claimedIn(at, it->first)) || (it->flags & kShared) || it->owner != owner;
            at = it->end();
            ++it;
        }
        if (others)
            markShared(r);
    }
}

// ---- the device ----

DeviceClaimsShare BuildDeviceFileClaims(const std::vector<CPartInfo>& records, const std::string& openPath) {
    DeviceClaimsShare share;
    const std::vector<const CPartInfo*> owners = ownerVolumes(records, openPath);
    if (owners.empty())
        return share;
    DeviceFileClaimsBuilder builder;
    DataRunList runs;
    for (const CPartInfo* volume : owners) {
        share.owners.push_back(volume->tables->claims);
        builder.AddVolume(*volume->tables->claims, volume->startLba, volume->sectorCount);
        if (volume->tables->claims->Overrun())
            continue;
        // Its live files, in whichever of its records they are kept.
        for (const CPartInfo& r : records) {
            if (!r.tables || r.tables->claims != volume->tables->claims)
                continue;
            const NodePageTable& table = r.nodes();
            for (std::uint32_t id = kRootNodeId + 1; id < table.nodeCount; ++id)
                if (const CFileNode* node = FindFileNode(table, id); node && liveFileRuns(r, *node, runs)) {
                    const bool whole = wholeByItsVolume(r, *node, runs);
                    builder.AddFile(runs, whole, node->size);
                }
        }
    }
    share.claims = builder.Finish();
    return share;
}

void AttachDeviceFileClaims(std::vector<CPartInfo>& records, const std::string& openPath,
                            const DeviceClaimsShare& share) {
    if (!share.claims)
        return;
    for (CPartInfo& r : records) {
        if (!r.tables || r.openPath != openPath)
            continue;
        const bool owner = r.tables->claims && std::find(share.owners.begin(), share.owners.end(),
                                                         r.tables->claims) != share.owners.end();
        const std::uint64_t end = r.startLba + std::min(r.sectorCount, ~std::uint64_t{0} - r.startLba);
        const bool nested = r.fileSysType != kFsCarved && share.claims->InsideOneRun(r.startLba, end);
        if (!owner && !nested)
            r.tables->deviceClaims = share.claims;
    }
}
