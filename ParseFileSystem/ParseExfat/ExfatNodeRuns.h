// The sector extents of an exFAT file node, as the readers of recovered
// files take them.
#pragma once

#include <cstdint>
#include <optional>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"

namespace exfat {

// Appends the node's extents (device LBAs, whole clusters; the last one may
// reach past the file's size) to `runs`, which is not emptied first. True
// when at least one extent was added; a node without a valid first cluster
// or of size 0 has none. A deleted file (one that keeps a live entry's data,
// kNodeLiveData, aside) that followed a FAT chain takes only
// clusters the allocation bitmap marks free (GetExfatDeletedClusterList):
// its extents may then end short of its size, and a file whose first
// cluster was taken again has none. A live file's chain ends at a FAT entry
// that cannot be followed, short of its size; one whose FAT is not in
// memory is taken as contiguous, its runs marked guessed. So are the runs
// of a node whose entry's lengths are damaged (kNodeDamaged): no copy
// of it is whole. The node's size is its data length; past its valid-data
// length the system reads zeros, and so do the runs given (ZeroRunsPast),
// unless `zerosPastValidLength` is false: the claims take every cluster
// the file holds.
bool GetExfatNodeRuns(DataRunList& runs, const CPartInfo& part, const CFileNode& node,
                      bool zerosPastValidLength = true);

// A file whose valid-data length is below its data length keeps both in
// the node's extra block (u64 each, the valid one first); they count only
// while the second is still the node's size.
constexpr std::size_t kExfatLengthsBytes = 16;
std::uint8_t* NewExfatLengthsBlock(std::uint64_t validLength, std::uint64_t dataLength);
// The node's valid-data length when its block keeps one below its size.
std::optional<std::uint64_t> ExfatValidLengthOf(const CFileNode& node);

// Makes `runs` (the node's, from its first byte) read zeros past the node's
// valid-data length, as GetExfatNodeRuns does; for the runs of a found
// volume's file taken where it starts.
void ZeroPastExfatValidLength(DataRunList& runs, const CPartInfo& part, const CFileNode& node);

}  // namespace exfat
