// The sector extents of an exFAT file node, as the readers of recovered
// files take them.
#pragma once

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"

namespace exfat {

// Appends the node's extents (device LBAs, whole clusters; the last one may
// reach past the file's size) to `runs`, which is not emptied first. True
// when at least one extent was added; a node without a valid first cluster
// or of size 0 has none. A deleted file that followed a FAT chain takes only
// clusters the allocation bitmap marks free (GetExfatDeletedClusterList):
// its extents may then end short of its size, and a file whose first
// cluster was taken again has none. A live file's chain ends at a FAT entry
// that cannot be followed, short of its size; one whose FAT is not in
// memory is taken as contiguous, its runs marked guessed. So are the runs
// of a node whose entry's lengths are damaged (kNodeDamaged): no copy
// of it is whole.
bool GetExfatNodeRuns(DataRunList& runs, const CPartInfo& part, const CFileNode& node);

}  // namespace exfat
