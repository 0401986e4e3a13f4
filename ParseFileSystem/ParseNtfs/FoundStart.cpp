/*
 * Finds where an NTFS partition starts by matching found directories to found INDX blocks.
 * Summaries are grouped by parent record number and INDX blocks by the parent they name. For each
 * in-use directory with an $INDEX_ALLOCATION and a workable number of children, a block whose keys
 * hold those children is sought. That block's LBA, less the first run's cluster times the cluster
 * size, is a candidate start, and VoteStartLba decides among candidates.
 */
#include "ParseFileSystem/ParseNtfs/FoundStart.h"

#include <algorithm>
#include <cstring>

#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"

namespace ntfs {
namespace {

constexpr std::size_t kIndxUsaOffsetField = 0x04;
constexpr std::size_t kIndxUsaCountField = 0x06;
constexpr std::size_t kIndxFirstEntryField = kIndxHeaderOffset;  // from the node header
constexpr std::size_t kEntryMinBytes = 0x10;
constexpr std::uint16_t kEntryFlagSubnode = 0x01;
// A vote decides when three agree with no dissent, at the fifth vote when the leader has three, or
// from the tenth vote on by the leader alone.
constexpr std::uint32_t kDecideAtOnce = 3;
constexpr std::uint32_t kDecideByMajority = 5;
constexpr std::uint32_t kDecideByMost = 10;

bool isIndx(ByteView block) { return block.size() >= 4 && std::memcmp(block.data(), "INDX", 4) == 0; }

// Puts the saved sector tails back at the end of each 512-byte sector of
// the block, as far as the update-sequence array reaches inside it.
void applyIndxFixup(std::span<std::byte> block) {
    const std::size_t usa = leAt<std::uint16_t>(block, kIndxUsaOffsetField);
    const std::size_t count = leAt<std::uint16_t>(block, kIndxUsaCountField);
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t from = usa + 2 * i;
        // Entry i restores sector i's last two bytes: entry 1 goes to bytes 510-511, entry 2 to
        // 1022-1023; entry 0 is the sequence number itself.
        const std::size_t to = 512 * i - 2;
        if (from + 2 > block.size() || to + 2 > block.size())
            break;
        block[to] = block[from];
        block[to + 1] = block[from + 1];
    }
}

// The entry with the most votes, ties to the larger start.
const std::pair<std::uint32_t, std::uint64_t>& leader(const VoteList& votes) {
    // Pairs compare by votes, then by start, so equal votes pick the larger start; it is called
    // only after a vote was added, so the list is not empty.
    return *std::max_element(votes.entries.begin(), votes.entries.end());
}

}  // namespace

ChildIndex BuildChildIndex(std::span<const FoundRecordRef> records) {
    ChildIndex index;
    // Records that name themselves as parent are left out of their own list; a child number may
    // appear more than once.
    for (const FoundRecordRef& r : records)
        if (r.info && (r.info->flags & kFoundRecInUse) && r.info->parentRef != r.info->recordNumber)
            index[r.info->parentRef].push_back(r.info->recordNumber);
    return index;
}

bool CollectChildRefs(const ChildIndex& index, std::uint32_t directory, std::vector<std::uint32_t>& children) {
    children.clear();
    auto it = index.find(directory);
    if (it != index.end())
        children = it->second;
    return !children.empty();
}

IndxIndex BuildIndxIndex(std::span<const FoundIndxRef> blocks) {
    IndxIndex index;
    for (const FoundIndxRef& b : blocks)
        index[b.parentRef].push_back(b.lba);
    return index;
}

bool ReadIndxBlock(const CDiskHandle& disk, std::uint64_t lba, std::vector<std::byte>& block) {
    block.assign(kSectorBytes, std::byte{0});
    if (!ReadSectors(disk, block, lba, 1) || !isIndx(block))
        return false;
    // The update sequence has one entry per sector and one for its number.
    const std::size_t count = leAt<std::uint16_t>(block, kIndxUsaCountField);
    // A count of 9 gives 8 sectors, 4096 bytes; a count of 0 or 1 still gives one sector, and the
    // total is capped at kMaxIndxBlockBytes.
    const std::size_t sectors = count > 1 ? count - 1 : 1;
    const std::size_t bytes = std::min(sectors * kSectorBytes, kMaxIndxBlockBytes);
    if (bytes > block.size()) {
        block.assign(bytes, std::byte{0});
        if (!ReadSectors(disk, block, lba, static_cast<std::uint32_t>(bytes / kSectorBytes)))
            return false;
    }
    applyIndxFixup(block);
    return true;
}

bool ReadIndxKeys(ByteView block, std::vector<std::uint32_t>& keys) {
    keys.clear();
    if (!isIndx(block))
        return false;
    if (block.size() < kIndxHeaderOffset + 4)
        return true;
    const std::size_t first = leAt<std::uint32_t>(block, kIndxFirstEntryField);
    if (first > block.size() - kIndxHeaderOffset)
        return true;
    std::size_t off = kIndxHeaderOffset + first;
    for (std::size_t guard = 0; guard < block.size() && off <= block.size() && block.size() - off >= kEntryMinBytes;
         ++guard) {
        const std::uint16_t flags = leAt<std::uint16_t>(block, off + kEntryFlagsOffset);
        if (flags != 0 && flags != kEntryFlagSubnode)
            break;
        const std::size_t length = leAt<std::uint16_t>(block, off + kEntryLengthOffset);
        if (length == 0 || length > block.size() - off)
            break;
        const std::size_t spaceAt = off + kEntryKeyOffset + kFnNameSpaceOffset;
        // The key counts only when its namespace byte lies inside the entry and is a file-name
        // namespace; the entry's first four bytes give the low 32 bits of the record it points to.
        if (spaceAt < off + length && leAt<std::uint8_t>(block, spaceAt) <= kNameSpaceWin32AndDos)
            keys.push_back(leAt<std::uint32_t>(block, off));
        off += length;
    }
    return true;
}

bool IndxHoldsChildren(std::span<const std::uint32_t> children, std::span<const std::uint32_t> keys) {
    std::vector<std::uint32_t> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    std::size_t pairs = 0;
    for (std::uint32_t child : children) {
        auto [lo, hi] = std::equal_range(sorted.begin(), sorted.end(), child);
        pairs += static_cast<std::size_t>(hi - lo);
    }
    // Each child counts once per equal key: children {40, 41, 42} against keys {40, 41} give 2,
    // short of the child count, so the block fails.
    return pairs >= kMinVoteChildren && pairs >= children.size();
}

bool MatchIndxBlock(const CDiskHandle& disk, std::span<const std::uint64_t> blockLbas,
                    std::span<const std::uint32_t> children, std::uint64_t& blockLba) {
    std::vector<std::byte> block;
    std::vector<std::uint32_t> keys;
    for (std::uint64_t lba : blockLbas) {
        if (!ReadIndxBlock(disk, lba, block) || !ReadIndxKeys(block, keys))
            continue;
        if (IndxHoldsChildren(children, keys)) {
            blockLba = lba;
            return true;
        }
    }
    return false;
}

// Equal candidates pool their votes, and `last` keeps the newest one for when nothing decides. For
// example, A, A, B, A, C decides A at the fifth vote, while A, A, A decides A at the third.
bool VoteStartLba(VoteList& votes, std::uint64_t candidate, std::uint64_t& start) {
    auto it = std::find_if(votes.entries.begin(), votes.entries.end(),
                           [&](const auto& e) { return e.second == candidate; });
    if (it != votes.entries.end())
        ++it->first;
    else
        votes.entries.emplace_back(1, candidate);
    ++votes.cast;
    votes.last = candidate;
    if (votes.cast == kDecideAtOnce && votes.entries.size() == 1) {
        start = candidate;
        return true;
    }
    if (votes.cast == kDecideByMajority && leader(votes).first >= kDecideAtOnce) {
        start = leader(votes).second;
        return true;
    }
    if (votes.cast >= kDecideByMost) {
        start = leader(votes).second;
        return true;
    }
    return false;
}

bool FindNtfsPartStart(const CDiskHandle& disk, std::uint64_t& startLba, std::uint32_t& sectorsPerCluster,
                       const IndxIndex& indx, std::span<const FoundRecordRef> records,
                       const platform::StatusWord* state) {
    auto spc = EstimateFoundClusterSize(records);
    if (!spc)
        return false;
    sectorsPerCluster = *spc;
    const ChildIndex children = BuildChildIndex(records);
    VoteList votes;
    std::vector<std::uint32_t> kids;
    for (const FoundRecordRef& r : records) {
        if (state && state->load() == platform::kStatusStopRequested)
            return false;
        const CFoundFileRecInfo* info = r.info;
        constexpr std::uint8_t kIndexedDir = kFoundRecInUse | kFoundRecDirectory | kFoundRecHasIndexAlloc;
        if (!info || (info->flags & kIndexedDir) != kIndexedDir)
            continue;
        if (!CollectChildRefs(children, info->recordNumber, kids) || kids.size() < kMinVoteChildren ||
            kids.size() > kMaxVoteChildren)
            continue;
        auto blocks = indx.find(info->recordNumber);
        std::uint64_t blockLba = 0;
        if (blocks == indx.end() || !MatchIndxBlock(disk, blocks->second, kids, blockLba))
            continue;
        DataRunList runs;
        // The directory's own record at r.lba gives its $INDEX_ALLOCATION runs; the first must be
        // a real run with a positive offset, which for a first run is its cluster number.
        if (!ReadIndexAllocationRuns(disk, runs, r.lba) || runs.empty() || runs.front().hole ||
            runs.front().clusterDelta <= 0)
            continue;
        const auto cluster = static_cast<std::uint64_t>(runs.front().clusterDelta);
        // A cluster beyond the block's own cluster count would put the start before LBA 0, so that
        // directory casts no vote.
        if (cluster > blockLba / *spc)
            continue;
        std::uint64_t decided = 0;
        // The matched block is taken to lie at the first run's cluster: a block at LBA 1,000,800,
        // cluster 100 and 8 sectors per cluster give a start of 1,000,000.
        if (VoteStartLba(votes, blockLba - cluster * *spc, decided)) {
            startLba = decided;
            return true;
        }
    }
    // When votes were cast but none decided, the last candidate is taken rather than the leader.
    if (votes.cast == 0)
        return false;
    startLba = votes.last;
    return true;
}

}  // namespace ntfs
