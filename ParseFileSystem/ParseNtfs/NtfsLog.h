// The log-file step of an NTFS parse: what $LogFile and the change journal
// still say of files whose records were reused. It runs on record numbers
// as node ids, after the walk and before the tree is built.
#pragma once

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

namespace ntfs {

// Adds to the node table what the log analysis finds; nothing yet.
void ParseNtfsLsn(platform::StatusWord& runState, CPartInfo& part, const CDiskHandle& disk);

}  // namespace ntfs
