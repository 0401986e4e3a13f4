#include "tools/fsprobe/RunReader.h"

#include "ParseFileSystem/RunReader.h"

namespace fsprobe {

void ReadRuns(const CDiskHandle& disk, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink) {
    CRunReader reader(disk);
    reader.Read(runs, 0, size, [&](ByteView piece, bool failed) { return !failed && sink(piece); });
}

}  // namespace fsprobe
