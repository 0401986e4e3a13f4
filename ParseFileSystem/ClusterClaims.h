// Which sectors of a parsed volume its live files, its folders and its own
// structures hold, built once at the end of a parse and kept with the
// record's tables. A run of a deleted file over sectors in use holds another
// file's bytes now; a sector two live claimants hold is one of theirs at
// most, and which one cannot be told. The save engine's runs are checked
// against it, so that neither file is counted whole.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "Base/Bytes.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/FileFormatProbe.h"

// Sectors [first, end) of the device.
struct LbaExtent {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// A stretch of sectors that the same found files claim, two or more.
struct FoundClaimStretch {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint32_t at = 0;     // its claimants' place in FoundFileClaims::stretchClaimants
    std::uint32_t count = 0;  // how many (kCrowded: too many to be told apart)
    static constexpr std::uint32_t kCrowded = ~std::uint32_t{0};
};

// A found file that claims sectors another claims too, and what the volume
// itself tells of whose they are.
struct FoundClaimant {
    std::uint32_t nodeId = 0;
    PackedTime ctime = 0;
    PackedTime mtime = 0;
    // Its last sector, where another claims it too and its tail ends there
    // exactly (SectorFillExact): that sector is its own. 0: none.
    std::uint64_t fillLba = 0;
    // Read through a chain of pieces apart and newer (by its time) than
    // every claimant it meets: written over them.
    bool chainNewest = false;
    // Its type has a content check of its own: a verdict may prove it.
    bool checkable = false;
    // Its first sector, and what that sector shows of its type now.
    std::uint64_t startLba = 0;
    StartShows startShows = StartShows::Unknown;
};

// The newest of a volume's deleted files whose place is not known (a start
// that is a guess or out of the volume, a damaged record): it may have been
// written over any older file's clusters.
struct UnplacedFoundFiles {
    bool any = false;
    bool untimed = false;  // one of them has no time: it may be the newest
    PackedTime ctime = 0;
    PackedTime mtime = 0;
};

// Where the volume's found files (its deleted files, each read as its
// parser reads it) claim the same sectors: a cluster a file took after
// another was deleted, then deleted in turn, or a deleted entry whose start
// lost its high word. At most one of them holds its own bytes there; which
// one is decided when asked (FoundClaims.h), since the content checks that
// prove a file come later than the parse.
struct FoundFileClaims {
    // Sectors two found files claim or more.
    std::vector<LbaExtent> twice;
    // The same cut where its claimants change, sorted, disjoint.
    std::vector<FoundClaimStretch> stretches;
    std::vector<std::uint32_t> stretchClaimants;  // indexes into claimants
    std::vector<FoundClaimant> claimants;
    // Node id -> index into claimants, sorted; an entry listed twice maps to
    // the one that claims.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byNode;
    UnplacedFoundFiles unplaced;
};

// Sorted lists of disjoint extents: a volume of millions of files costs
// 16 bytes per stretch of its used sectors, not a bit per cluster, and a
// question is a binary search.
class ClusterClaims {
public:
    // Whether any sector of [firstLba, firstLba + sectors) is in use: held by
    // a claimant or marked in use by the volume's allocation bitmap.
    bool InUse(std::uint64_t firstLba, std::uint64_t sectors) const;
    // Whether any sector of the range is held by two claimants or more (or
    // twice by one: a run list that crosses itself).
    bool ClaimedTwice(std::uint64_t firstLba, std::uint64_t sectors) const;
    // Whether any sector of the range is one whose use is not known: its
    // allocation bitmap could not be read, and a claimant that may hold it
    // was lost.
    bool UseUnknown(std::uint64_t firstLba, std::uint64_t sectors) const;
    // Whether any sector of the range is one the allocation bitmap calls
    // free, where the builder kept those (ClusterClaimsBuilder::MarkBitmapInUse).
    bool MarkedFree(std::uint64_t firstLba, std::uint64_t sectors) const;
    // Whether the allocation bitmap speaks against a live file's extent: it
    // calls free more than half of the extent's sectors, and not as clusters
    // that each stand alone between clusters it calls in use. An extent
    // whose place was damaged (a flipped bit of its start) lies in free
    // clusters wholly or nearly; a flipped bit of the bitmap frees one
    // cluster among used ones, which is the bitmap's flaw and says nothing
    // against the file (a one-cluster file's only cluster included).
    bool BitmapContests(std::uint64_t firstLba, std::uint64_t sectors) const;
    // Whether any sector of the range lies in a cluster a live file's chain
    // was walked into while both the allocation bitmap and the FAT call it
    // free (ClusterClaimsBuilder::MarkStrayFree): one flipped link of the
    // chain, not one flipped bit of the bitmap.
    bool StrayFree(std::uint64_t firstLba, std::uint64_t sectors) const;
    // Whether any sector of the range is held by a claimant (a live file, a
    // folder, the volume's own structures), whatever the bitmap says.
    bool Claimed(std::uint64_t firstLba, std::uint64_t sectors) const;
    // The claims ran past their bound (ClusterClaimsBuilder): every sector
    // counts as held twice, and so in use.
    bool Overrun() const { return overrun_; }

    const std::vector<LbaExtent>& inUse() const { return inUse_; }
    const std::vector<LbaExtent>& claimed() const { return claimed_; }
    const FoundFileClaims& found() const { return found_; }
    const std::vector<LbaExtent>& twice() const { return twice_; }
    const std::vector<LbaExtent>& unknown() const { return unknown_; }
    const std::vector<LbaExtent>& markedFree() const { return free_; }

private:
    friend class ClusterClaimsBuilder;
    std::vector<LbaExtent> inUse_;
    std::vector<LbaExtent> claimed_;
    std::vector<LbaExtent> twice_;
    std::vector<LbaExtent> unknown_;
    std::vector<LbaExtent> free_;
    std::uint64_t freeBitSectors_ = 0;  // the sectors one bit of the bitmap stands for
    std::vector<LbaExtent> stray_;
    FoundFileClaims found_;
    bool overrun_ = false;
};

// Gathers the claims of one volume, in any order, then sorts them once.
class ClusterClaimsBuilder {
public:
    // At most `maxClaims` extents are taken (a run each, or a cluster each
    // of a chain walked cluster by cluster). A sound volume's claimants hold
    // each of its clusters once, so the volume bounds its claims; chains
    // that run into one another again and again (a crafted table: thousands
    // of entries naming one long chain) would cost time and memory without
    // end. Past the bound no claim is kept and every sector counts as held
    // twice: no file of such a volume is counted whole.
    explicit ClusterClaimsBuilder(std::uint64_t maxClaims = std::numeric_limits<std::uint64_t>::max())
        : claimsLeft_(maxClaims) {}
    // The bound was passed: further claims are not looked at, and a caller
    // walking chains for them can stop.
    bool Overrun() const { return overrun_; }
    // One claimant's extent (a live file's run, a folder's clusters, a
    // system file's or table's). Empty extents are ignored.
    void Claim(std::uint64_t firstLba, std::uint64_t sectors);
    // Every run of the list but holes.
    void ClaimRuns(const DataRunList& runs);
    // Sectors the volume itself marks in use, held by no claimant listed
    // (a file whose record could not be read): they never count as claimed twice.
    void MarkInUse(std::uint64_t firstLba, std::uint64_t sectors);
    // The set bits of an allocation bitmap (bit i, least significant first,
    // stands for the `sectorsPerBit` sectors at firstLba + i * sectorsPerBit),
    // at most `bits` of them, as MarkInUse. With `keepFree`, the clear bits
    // among them are kept as sectors the bitmap calls free (MarkedFree): for
    // a bitmap read whole from a volume whose bitmap keeps up with its
    // entries.
    void MarkBitmapInUse(ByteView bitmap, std::uint64_t bits, std::uint64_t firstLba, std::uint64_t sectorsPerBit,
                         bool keepFree = false);
    // Sectors whose bitmap bits were not read (the bytes of a lost sector
    // read as zeros): the clear bits kept for them call nothing free.
    void DropFreeMarks(std::uint64_t firstLba, std::uint64_t sectors);
    // Sectors of a cluster a live file's chain reaches that the bitmap and
    // the FAT both call free (StrayFree).
    void MarkStrayFree(std::uint64_t firstLba, std::uint64_t sectors);
    // Sectors whose allocation bitmap could not be read, on a volume that
    // lost a claimant too (a FILE record, a folder): whether they are free
    // is not known (UseUnknown).
    void MarkUseUnknown(std::uint64_t firstLba, std::uint64_t sectors);
    // The sectors claimed so far and those marked in use so far, each
    // sorted and merged: for a claimant that claims only what it can show
    // to be its own where it meets another claim or leaves the marks.
    struct SoFar {
        std::vector<LbaExtent> claimed;
        std::vector<LbaExtent> marked;
    };
    SoFar ClaimsSoFar();
    // Where the volume's found files claim the same sectors (ClaimFoundFiles).
    void SetFoundClaims(FoundFileClaims found) { found_ = std::move(found); }
    // The claims gathered; the builder is empty afterwards.
    std::shared_ptr<const ClusterClaims> Finish();

private:
    static void add(std::vector<LbaExtent>& list, std::uint64_t firstLba, std::uint64_t sectors);
    std::vector<LbaExtent> claims_;
    std::vector<LbaExtent> marks_;
    std::vector<LbaExtent> unknown_;
    std::vector<LbaExtent> free_;
    std::vector<LbaExtent> notFree_;  // DropFreeMarks
    std::uint64_t freeBitSectors_ = 0;
    std::vector<LbaExtent> stray_;
    FoundFileClaims found_;
    std::uint64_t claimsLeft_;
    bool overrun_ = false;
};

// Whether an extent of the sorted, disjoint list meets [first, end); whether
// the list's extents hold every sector of it (touching extents merged).
bool ExtentsMeet(const std::vector<LbaExtent>& list, std::uint64_t first, std::uint64_t end);
bool ExtentsCover(const std::vector<LbaExtent>& list, std::uint64_t first, std::uint64_t end);

// Marks as contested the runs of a file whose bytes may be another's, by the
// claims of its record, with the reason: a live file's runs over sectors
// claimed twice (Shared) or that the bitmap speaks against (MarkedFree,
// ClusterClaims::BitmapContests), and a deleted file's
// runs over sectors in use (Shared) or whose use is not known
// (BitmapUnread), or over sectors another deleted file of the volume claims
// too, unless it is confirmed as their owner (Shared, FoundClaims.h). A
// deleted node that is a copy of a live entry (kNodeLiveData) owns its
// chain and is left alone; so are holes, folders and records without
// claims. The files of a found record (carved, of a rebuilt or lost volume)
// are held against what the live files of the device's parsed volumes hold
// too (Shared, DeviceClaims.h).
void MarkContestedRuns(const CPartInfo& part, const CFileNode& node, DataRunList& runs);
