#include "tools/fsprobe/RunReader.h"

#include "ParseFileSystem/RunReader.h"

namespace fsprobe {

bool ReadRuns(const CDiskHandle& disk, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink) {
    CRunReader reader(disk);
    return ReadRuns(reader, runs, size, sink);
}

bool ReadRuns(CRunReader& reader, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink) {
    bool ok = true;
    const std::uint64_t handed = reader.Read(runs, 0, size, [&](ByteView piece, GoodBytes good) {
        if (good.count < piece.size()) {
            // As the save settings' default: every byte before the first
            // that could not be read is kept, and the file ends there.
            if (good.count > 0)
                (void)sink(piece.first(good.count));
            ok = false;
            return false;
        }
        ok = sink(piece);
        return ok;
    });
    return ok && handed == size;
}

}  // namespace fsprobe
