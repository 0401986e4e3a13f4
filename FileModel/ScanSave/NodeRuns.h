// The extents of a found file on its device, whatever file system or scan
// found it. The readers and the save engine take every run list here.
#pragma once

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"

// Fills `runs` (emptied first) with the node's extents in file order.
// NTFS and exFAT records ask their parser; carved files are one run from
// their start LBA; videos rebuilt from fragments (carved records only: exFAT
// uses the same flag for files that follow the FAT chain) take their piece list.
// False when the record's file system is not known here, or the node has
// no extents (a resident NTFS node has none: its data lies in its record).
// The post-scan work adds the FAT parser and the found-volume kinds here.
bool GetNodeRuns(const CPartInfo& record, const CFileNode& node, DataRunList& runs);
