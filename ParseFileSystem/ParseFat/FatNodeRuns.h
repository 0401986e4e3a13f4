// The sector extents of a FAT node, as the save and preview workers read it.
#pragma once

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"

namespace fat {

// Fills `runs` (emptied first) with the extents of the node's data: a deleted
// directory gets one run of its size from its start cluster; a deleted file
// (its chain freed) the free clusters from its start cluster on, skipping
// those in use, so that it never reads a live file's bytes: none when its
// start cluster is in use again, and runs short of its size when the free
// clusters run out. A live file whose first cluster reads free lost its chain
// with the FAT and is read the same way, its runs marked as guessed: those
// clusters may be another file's, so its copy never counts as whole. So are
// the runs of a deleted file whose start cluster is a guess (kNodeStartGuessed).
// Anything else follows its FAT chain until its size is covered or the chain
// ends (an end-of-chain mark, a bad, free or out-of-range entry), so that
// runs short of the size mean the file is not whole; only a record without a
// FAT takes a file to go on contiguously. A chain that comes back to a
// cluster it met ends there. True when at least one run exists.
bool GetFatNodeRuns(const CPartInfo& part, DataRunList& runs, const CFileNode& node);

}  // namespace fat
