// The MTS reassembly after the fragment scan: runs whose continuity
// counters continue each other are chained into files, in stream order, and
// each file of more than 1 MB becomes a node with its pieces in the
// "VideoFile" pseudo partition (the found-files model's carved-files
// record), named from its first piece's LBA. A run that chains with nothing
// is a file of one piece.
//
// Chaining rule, per followed stream id, for an earlier run A and a later
// run B: an id neither saw sets no condition; one seen only by B must start
// there at 0; one seen by both must go on by one (modulo 16) from A's last
// counter to B's first.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/FileNode.h"
#include "Base/FileTypeId.h"
#include "Base/PartInfo.h"
#include "DiskScan/SectorInfo.h"
#include "DiskScan/Validators/VideoLists.h"

// The "mts" type: its folder and its nodes.
constexpr std::uint32_t kMtsTypeId = FileTypeId::Mts;
// Files of this size or less are not kept.
constexpr std::uint64_t kMtsMinFileBytes = 0x100000;

// Appends the "VideoFile" partition to `results`; true.
bool ReassembleMtsVideos(std::vector<CPartInfo>& results);
// Chains the run records (207 and 208, in index order) and stores the
// files in the partition.
void MatchMtsFragments(const std::vector<CSectorInfo>& records, CPartInfo& part);

// Whether `later` goes on where `earlier` ends.
bool MtsRunFollows(const CMtsRunInfo& earlier, const CMtsRunInfo& later);

// The runs not chained yet, looked up by the counters they start with and
// by those that would follow their end, so that a chain grows without a
// walk over every run per step.
class MtsRunPool {
public:
    explicit MtsRunPool(std::vector<const CMtsRunInfo*> runs);
    bool Empty() const { return remaining_.empty(); }
    const CMtsRunInfo& Run(std::uint32_t i) const { return *runs_[i]; }
    // The first remaining run (in record order) that `follows` accepts
    // before the chain's first run or after its last one; -1 when none.
    // `before` says which.
    std::int64_t NextMove(std::uint32_t chainFirst, std::uint32_t chainLast, bool& before) const;
    void Take(std::uint32_t i);
    // The first remaining run whose first counters of the program table,
    // video and audio ids are 0, else the first remaining one.
    std::uint32_t FirstStart() const;

private:
    std::vector<const CMtsRunInfo*> runs_;
    std::set<std::uint32_t> remaining_, startable_;
    std::unordered_map<std::uint16_t, std::set<std::uint32_t>> byFirst_, byNext_;
};

// Starts a chain with the pool's first start run; false when the pool is empty.
bool PickMtsRunStart(std::deque<std::uint32_t>& chain, MtsRunPool& pool);
// Grows the chain at both ends until no remaining run continues it.
void ChainMtsRuns(MtsRunPool& pool, std::deque<std::uint32_t>& chain);
// Fills the node (cleared first) from the chain's runs: pieces, the first
// run's shift as the bytes to skip, size, name. False for an empty chain or
// a piece that cannot be read back (empty, reversed or past `deviceEndLba`).
bool BuildMtsFragList(CFileNode& node, const std::vector<const CMtsRunInfo*>& chain, std::uint64_t deviceEndLba);
// The trace text of one chained run.
std::string LogMtsRecord(const CMtsRunInfo& run);
// "0x<LBA in upper-case hex>.mts".
std::string MtsFileName(std::uint64_t lba);
