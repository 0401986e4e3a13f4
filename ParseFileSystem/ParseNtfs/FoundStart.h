// Where a volume rebuilt from found FILE records begins: each directory of
// a stretch whose children (3 to 30 of them) all stand in one of the INDX
// blocks found for it casts a vote for the start that puts that block at
// the first cluster of its index allocation; the votes decide.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "ParseFileSystem/ParseNtfs/FoundStretch.h"
#include "Platform/StatusWord.h"

namespace ntfs {

// A directory votes when it has this many children in its stretch.
constexpr std::size_t kMinVoteChildren = 3;
constexpr std::size_t kMaxVoteChildren = 30;
// An INDX block is read whole up to this size.
constexpr std::size_t kMaxIndxBlockBytes = 64 * 1024;

// The in-use records of a stretch by their parent's record number.
using ChildIndex = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;
ChildIndex BuildChildIndex(std::span<const FoundRecordRef> records);
// The record numbers of the directory's children; false when it has none.
bool CollectChildRefs(const ChildIndex& index, std::uint32_t directory, std::vector<std::uint32_t>& children);

// The LBAs of the INDX blocks found for each directory, by its number.
using IndxIndex = std::unordered_map<std::uint32_t, std::vector<std::uint64_t>>;
IndxIndex BuildIndxIndex(std::span<const FoundIndxRef> blocks);

// Reads the INDX block at `lba` whole, as long as its header says (4096
// bytes also where clusters are smaller), and applies its fixup. False when
// it cannot be read or does not begin with "INDX".
bool ReadIndxBlock(const CDiskHandle& disk, std::uint64_t lba, std::vector<std::byte>& block);
// The record numbers (low 32 bits of the references) of the block's entries
// whose keys have a name space of 0 to 3, from the first entry while entry
// flags are 0 or 1. False when the block is no INDX block.
bool ReadIndxKeys(ByteView block, std::vector<std::uint32_t>& keys);
// The keys hold the children: the equal (child, key) pairs number at least
// 3 and at least as many as the children.
bool IndxHoldsChildren(std::span<const std::uint32_t> children, std::span<const std::uint32_t> keys);
// The first of the blocks whose keys hold the children; its LBA.
bool MatchIndxBlock(const CDiskHandle& disk, std::span<const std::uint64_t> blockLbas,
                    std::span<const std::uint32_t> children, std::uint64_t& blockLba);

// (votes, start LBA) pairs.
struct VoteList {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
    std::uint32_t cast = 0;
    std::uint64_t last = 0;  // the last candidate voted for
};
// Adds a vote for `candidate`. True when the votes decide, with the start
// in `start`: three agreeing first votes; after the fifth, the entry with
// the most votes (ties: the larger start) when it has 3; from the tenth on,
// the entry with the most votes.
bool VoteStartLba(VoteList& votes, std::uint64_t candidate, std::uint64_t& start);

// The start of the stretch's volume and its sectors per cluster (from the
// slack of its records). False when there is no cluster estimate or no
// vote; without a decision the last candidate voted for is taken. `state`
// 2 stops the search (false).
bool FindNtfsPartStart(const CDiskHandle& disk, std::uint64_t& startLba, std::uint32_t& sectorsPerCluster,
                       const IndxIndex& indx, std::span<const FoundRecordRef> records,
                       const platform::StatusWord* state = nullptr);

}  // namespace ntfs
