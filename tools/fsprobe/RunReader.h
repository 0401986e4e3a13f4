// Reading a node's extents off the image, shared by cat and carve.
#pragma once

#include <cstdint>
#include <functional>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "ParseFileSystem/RunReader.h"
#include "ParseFileSystem/DataRun.h"

namespace fsprobe {

// Reads extents through the program's run reader (ParseFileSystem/
// RunReader.h: holes as zeros, compressed units expanded), cut at `size`.
// Stops at a failed read (after the bytes before its first unreadable
// sector), at the end of the image (after the bytes up to it) or when the
// sink says false. True when all `size` bytes went to the sink.
bool ReadRuns(const CDiskHandle& disk, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink);
// The same through a reader the caller keeps for many files (on the same disk).
bool ReadRuns(CRunReader& reader, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink);

}  // namespace fsprobe
