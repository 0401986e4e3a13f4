// A saved scan keeps the records of the candidates that still waited for
// bytes when it was saved (result NeedMore), but not the state of their
// validators. When a resumed scan starts, each candidate that waited for
// the first chunk the resumed scan reads is validated afresh over the
// chunks it began in, read again from the device into the read window, and
// waits in the pending list as it did before the save: the chunk read next
// settles it, so a file across the pause comes out as whole as without one.
#pragma once

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"

// Called by the handler before its first block, when the scan resumed a
// saved one. `disk` is the handler's own handle on the device (null: nothing
// can be read, nothing is done).
void ResumePendingCandidates(const CPartInfo& part, const CDiskHandle* disk);
