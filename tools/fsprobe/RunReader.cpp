#include "tools/fsprobe/RunReader.h"

#include <algorithm>
#include <vector>

namespace fsprobe {

bool ReadRuns(const CDiskHandle& disk, const DataRunList& runs, std::uint64_t size,
              const std::function<bool(ByteView)>& sink) {
    constexpr std::uint32_t kStep = 8192;
    std::vector<std::byte> buf(std::size_t{kStep} * 512);
    std::uint64_t left = size;
    bool ok = true;
    for (const CDataRun& r : runs) {
        for (std::uint64_t done = 0; ok && left > 0 && done < r.sectorCount;) {
            std::uint32_t step = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStep, r.sectorCount - done));
            std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{step} * 512));
            std::uint64_t real = 0;
            bool sourceEnds = false;
            if (r.hole) {
                std::fill_n(buf.begin(), bytes, std::byte{0});
            } else if (!ReadSectors(disk, std::span(buf).first(std::size_t{step} * 512), r.startLba + done, step,
                                    real)) {
                // The image ends here: what it holds of the file, then no more.
                if (LastReadError.load() != kReadErrorEndOfFile)
                    return false;
                sourceEnds = real < bytes;
                bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, real));
            }
            ok = sink(ByteView(buf).first(bytes));
            left -= ok ? bytes : 0;
            done += step;
            if (sourceEnds)
                return false;
        }
    }
    return ok && left == 0;
}

}  // namespace fsprobe
