#include "ParseFileSystem/ClusterClaims.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "Base/Arith.h"
#include "Base/DiskHandle.h"
#include "ParseFileSystem/DeviceClaims.h"
#include "ParseFileSystem/FoundClaims.h"

namespace {

// A lambda, not a function pointer: the sort of a million claims inlines it.
constexpr auto byFirst = [](const LbaExtent& a, const LbaExtent& b) { return a.first < b.first; };

// Joins overlapping and touching extents of a list sorted by first.
void mergeSorted(std::vector<LbaExtent>& list) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (out > 0 && list[i].first <= list[out - 1].end) {
            list[out - 1].end = std::max(list[out - 1].end, list[i].end);
            continue;
        }
        list[out++] = list[i];
    }
    list.resize(out);
    list.shrink_to_fit();
}

// Whether an extent of the sorted, disjoint list meets [first, end).
bool meets(const std::vector<LbaExtent>& list, std::uint64_t first, std::uint64_t end) {
    if (first >= end)
        return false;
    // The first extent that ends after `first`; the ends rise with the firsts.
    auto it = std::upper_bound(list.begin(), list.end(), first,
                               [](std::uint64_t lba, const LbaExtent& e) { return lba < e.end; });
    return it != list.end() && it->first < end;
}

std::uint64_t endOf(std::uint64_t first, std::uint64_t sectors) {
    std::uint64_t end = 0;
    return __builtin_add_overflow(first, sectors, &end) ? ~std::uint64_t{0} : end;
}

// The sectors of `list` outside `minus`; both sorted and merged.
std::vector<LbaExtent> subtractSorted(const std::vector<LbaExtent>& list, const std::vector<LbaExtent>& minus) {
    std::vector<LbaExtent> out;
    std::size_t m = 0;
    for (LbaExtent e : list) {
        while (m < minus.size() && minus[m].end <= e.first)
            ++m;
        for (std::size_t k = m; k < minus.size() && minus[k].first < e.end; ++k) {
            if (minus[k].first > e.first)
                out.push_back({e.first, minus[k].first});
            e.first = std::max(e.first, minus[k].end);
        }
        if (e.first < e.end)
            out.push_back(e);
    }
    return out;
}

}  // namespace

bool ClusterClaims::InUse(std::uint64_t firstLba, std::uint64_t sectors) const {
    if (overrun_)
        return sectors != 0;
    return meets(inUse_, firstLba, endOf(firstLba, sectors));
}

bool ClusterClaims::ClaimedTwice(std::uint64_t firstLba, std::uint64_t sectors) const {
    if (overrun_)
        return sectors != 0;
    return meets(twice_, firstLba, endOf(firstLba, sectors));
}

bool ClusterClaims::Claimed(std::uint64_t firstLba, std::uint64_t sectors) const {
    if (overrun_)
        return sectors != 0;
    return meets(claimed_, firstLba, endOf(firstLba, sectors));
}

bool ClusterClaims::UseUnknown(std::uint64_t firstLba, std::uint64_t sectors) const {
    return meets(unknown_, firstLba, endOf(firstLba, sectors));
}

bool ClusterClaims::MarkedFree(std::uint64_t firstLba, std::uint64_t sectors) const {
    return meets(free_, firstLba, endOf(firstLba, sectors));
}

bool ClusterClaims::BitmapContests(std::uint64_t firstLba, std::uint64_t sectors) const {
    const std::uint64_t end = endOf(firstLba, sectors);
    if (firstLba >= end)
        return false;
    const std::uint64_t half = (end - firstLba) / 2;
    std::uint64_t freeSectors = 0;
    bool aloneOnly = true;  // every free stretch met is one bit between bits in use
    auto it = std::upper_bound(free_.begin(), free_.end(), firstLba,
                               [](std::uint64_t lba, const LbaExtent& e) { return lba < e.end; });
    for (; it != free_.end() && it->first < end; ++it) {
        freeSectors += std::min(end, it->end) - std::max(firstLba, it->first);
        aloneOnly = aloneOnly && it->end - it->first <= freeBitSectors_;
        if (freeSectors > half && !aloneOnly)
            return true;
    }
    return false;
}

bool ClusterClaims::StrayFree(std::uint64_t firstLba, std::uint64_t sectors) const {
    return meets(stray_, firstLba, endOf(firstLba, sectors));
}

void ClusterClaimsBuilder::add(std::vector<LbaExtent>& list, std::uint64_t firstLba, std::uint64_t sectors) {
    if (sectors == 0)
        return;
    const std::uint64_t end = endOf(firstLba, sectors);
    // A chain walked cluster by cluster comes in touching pieces: one entry.
    // Joining touching extents changes no sector's count of claims.
    if (!list.empty() && list.back().end == firstLba) {
        list.back().end = end;
        return;
    }
    list.push_back({firstLba, end});
}

void ClusterClaimsBuilder::Claim(std::uint64_t firstLba, std::uint64_t sectors) {
    if (overrun_ || sectors == 0)
        return;
    if (claimsLeft_ == 0) {
        overrun_ = true;
        std::vector<LbaExtent>().swap(claims_);
        return;
    }
    --claimsLeft_;
    add(claims_, firstLba, sectors);
}

void ClusterClaimsBuilder::ClaimRuns(const DataRunList& runs) {
    for (const CDataRun& r : runs)
        if (!r.hole)
            Claim(r.startLba, r.sectorCount);
}

void ClusterClaimsBuilder::MarkInUse(std::uint64_t firstLba, std::uint64_t sectors) {
    add(marks_, firstLba, sectors);
}

void ClusterClaimsBuilder::MarkUseUnknown(std::uint64_t firstLba, std::uint64_t sectors) {
    add(unknown_, firstLba, sectors);
}

void ClusterClaimsBuilder::DropFreeMarks(std::uint64_t firstLba, std::uint64_t sectors) {
    add(notFree_, firstLba, sectors);
}

void ClusterClaimsBuilder::MarkStrayFree(std::uint64_t firstLba, std::uint64_t sectors) {
    add(stray_, firstLba, sectors);
}

void ClusterClaimsBuilder::MarkBitmapInUse(ByteView bitmap, std::uint64_t bits, std::uint64_t firstLba,
                                           std::uint64_t sectorsPerBit, bool keepFree) {
    static_assert(std::endian::native == std::endian::little, "bitmap words are read as stored");
    if (sectorsPerBit == 0)
        return;
    if (keepFree)
        freeBitSectors_ = sectorsPerBit;
    bits = std::min<std::uint64_t>(bits, std::uint64_t{bitmap.size()} * 8);
    // The bits from runStart on are all `inRun` (set: in use), up to the
    // one handed to mark().
    std::uint64_t runStart = 0;
    bool inRun = false;
    auto mark = [&](std::uint64_t bit, bool set) {
        if (set == inRun)
            return;
        if (inRun)
            MarkInUse(firstLba + runStart * sectorsPerBit, (bit - runStart) * sectorsPerBit);
        else if (keepFree)
            add(free_, firstLba + runStart * sectorsPerBit, (bit - runStart) * sectorsPerBit);
        runStart = bit;
        inRun = set;
    };
    // Word by word: a volume's bitmap is long runs of all-used and all-free.
    std::uint64_t bit = 0;
    for (; bit + 64 <= bits; bit += 64) {
        std::uint64_t word = 0;
        std::memcpy(&word, bitmap.data() + bit / 8, sizeof word);
        if (word == 0 || word == ~std::uint64_t{0}) {
            mark(bit, word != 0);
            continue;
        }
        for (unsigned i = 0; i < 64; ++i)
            mark(bit + i, (word >> i) & 1);
    }
    for (; bit < bits; ++bit)
        mark(bit, (std::to_integer<unsigned>(bitmap[bit / 8]) >> (bit % 8)) & 1);
    // Closes the last stretch, whichever it is.
    mark(bits, !inRun);
}

bool ExtentsMeet(const std::vector<LbaExtent>& list, std::uint64_t first, std::uint64_t end) {
    return meets(list, first, end);
}

bool ExtentsCover(const std::vector<LbaExtent>& list, std::uint64_t first, std::uint64_t end) {
    if (first >= end)
        return true;
    auto it = std::upper_bound(list.begin(), list.end(), first,
                               [](std::uint64_t lba, const LbaExtent& e) { return lba < e.end; });
    return it != list.end() && it->first <= first && it->end >= end;
}

ClusterClaimsBuilder::SoFar ClusterClaimsBuilder::ClaimsSoFar() {
    // Sorted in place: Finish sorts them again, quickly once sorted.
    std::sort(claims_.begin(), claims_.end(), byFirst);
    std::sort(marks_.begin(), marks_.end(), byFirst);
    SoFar out{claims_, marks_};
    mergeSorted(out.claimed);
    mergeSorted(out.marked);
    return out;
}

std::shared_ptr<const ClusterClaims> ClusterClaimsBuilder::Finish() {
    auto claims = std::make_shared<ClusterClaims>();
    if (overrun_) {
        claims->overrun_ = true;
        claims_ = {};
        marks_ = {};
        unknown_ = {};
        free_ = {};
        notFree_ = {};
        stray_ = {};
        found_ = {};
        return claims;
    }
    claims->found_ = std::move(found_);
    found_ = {};
    for (auto [from, to] : {std::pair{&unknown_, &claims->unknown_}, std::pair{&free_, &claims->free_},
                            std::pair{&stray_, &claims->stray_}}) {
        std::sort(from->begin(), from->end(), byFirst);
        mergeSorted(*from);
        *to = std::move(*from);
        *from = {};
    }
    if (!notFree_.empty()) {
        std::sort(notFree_.begin(), notFree_.end(), byFirst);
        mergeSorted(notFree_);
        claims->free_ = subtractSorted(claims->free_, notFree_);
        notFree_ = {};
    }
    claims->freeBitSectors_ = freeBitSectors_;
    std::sort(claims_.begin(), claims_.end(), byFirst);
    // Sorted by first, a sector is held twice exactly where an extent starts
    // before the furthest end of the ones before it.
    std::uint64_t reach = 0;
    for (const LbaExtent& e : claims_) {
        if (e.first < reach)
            claims->twice_.push_back({e.first, std::min(e.end, reach)});
        reach = std::max(reach, e.end);
    }
    mergeSorted(claims->twice_);
    claims->claimed_ = claims_;
    mergeSorted(claims->claimed_);
    std::sort(marks_.begin(), marks_.end(), byFirst);
    const std::size_t claimed = claims_.size();
    claims_.insert(claims_.end(), marks_.begin(), marks_.end());
    std::vector<LbaExtent>().swap(marks_);
    std::inplace_merge(claims_.begin(), claims_.begin() + static_cast<std::ptrdiff_t>(claimed), claims_.end(), byFirst);
    claims->inUse_ = std::move(claims_);
    claims_ = {};
    mergeSorted(claims->inUse_);
    return claims;
}

void MarkContestedRuns(const CPartInfo& part, const CFileNode& node, DataRunList& runs) {
    if (!part.tables)
        return;
    const bool live = node.kind() == kKindFile;
    const bool deleted = node.kind() == kKindDeletedFile && !(node.flags & kNodeLiveData);
    if (!live && !deleted)
        return;
    if (part.tables->claims) {
        const ClusterClaims& claims = *part.tables->claims;
        // The file's sectors the runs still hold. A run longer than the file
        // needs (one bit too many in its length) is read only up to the size:
        // the free clusters past it are never copied and say nothing against it.
        std::uint64_t left = ceilDiv(node.size, kSectorBytes);
        for (CDataRun& r : runs) {
            const std::uint64_t used = r.compressionUnitSectors != 0 ? r.sectorCount : std::min(left, r.sectorCount);
            left -= std::min(left, r.sectorCount);
            if (r.hole)
                continue;
            std::optional<ContestReason> why;
            if (live ? claims.ClaimedTwice(r.startLba, r.sectorCount) : claims.InUse(r.startLba, r.sectorCount))
                why = ContestReason::Shared;
            else if (live ? used != 0 && (claims.BitmapContests(r.startLba, used) || claims.StrayFree(r.startLba, used))
                          : claims.UseUnknown(r.startLba, r.sectorCount))
                why = live ? ContestReason::MarkedFree : ContestReason::BitmapUnread;
            if (why) {
                r.contested = true;
                r.contestedBy = *why;
            }
        }
        // Sectors another deleted file of the volume claims too.
        if (deleted)
            MarkFoundRunsContested(*FoundClaimsOf(part), node, runs, PartClaimantChecks(part));
    }
    // A found record's files, against what the device's live files hold.
    if (const DeviceFileClaims* device = part.tables->deviceClaims.get()) {
        if (part.fileSysType == kFsCarved)
            device->MarkCarvedRuns(runs);
        else
            device->MarkEntryRuns(runs);
    }
}
