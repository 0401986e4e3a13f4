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
// clusters run out; anything else follows its FAT chain, and where the chain
// is freed or damaged takes the file to go on contiguously, until its size
// is covered. A chain that comes back to a cluster it met ends there. True
// when at least one run exists.
bool GetFatNodeRuns(const CPartInfo& part, DataRunList& runs, const CFileNode& node);

}  // namespace fat
