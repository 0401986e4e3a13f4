#include "ParseFileSystem/ParseNtfs/Lznt1.h"

#include <algorithm>

namespace ntfs {
namespace {

constexpr std::uint16_t kChunkSizeMask = 0x0FFF;
constexpr std::uint16_t kChunkSignatureMask = 0x7000;
constexpr std::uint16_t kChunkSignature = 0x3000;
constexpr std::uint16_t kChunkCompressed = 0x8000;

// One compressed chunk into `out` (at most 4096 bytes). Groups of eight
// items follow a flag byte: a clear bit is a literal byte, a set bit a 16-bit
// back reference whose split between distance and length widens the
// distance as the output grows.
bool expandChunk(ByteView in, MutableByteView out) {
    std::size_t ip = 0, op = 0;
    while (ip < in.size() && op < out.size()) {
        const auto flags = std::to_integer<std::uint8_t>(in[ip++]);
        for (unsigned bit = 0; bit < 8 && ip < in.size() && op < out.size(); ++bit) {
            if (!(flags & (1u << bit))) {
                out[op++] = in[ip++];
                continue;
            }
            if (in.size() - ip < 2 || op == 0)
                return false;
            const std::uint16_t token = leAt<std::uint16_t>(in, ip);
            ip += 2;
            unsigned distanceBits = 4;
            for (std::size_t p = op - 1; p >= 0x10; p >>= 1)
                ++distanceBits;
            const std::size_t distance = (token >> (16 - distanceBits)) + 1u;
            const std::size_t length = (token & (0xFFFFu >> distanceBits)) + 3u;
            if (distance > op || length > out.size() - op)
                return false;
            for (std::size_t i = 0; i < length; ++i, ++op)
                out[op] = out[op - distance];  // may overlap: a run of a repeated pattern
        }
    }
    return true;
}

}  // namespace

bool DecompressLznt1(ByteView in, MutableByteView out) {
    std::fill(out.begin(), out.end(), std::byte{0});
    std::size_t ip = 0, op = 0;
    while (op < out.size() && in.size() - ip >= 2) {
        const std::uint16_t header = leAt<std::uint16_t>(in, ip);
        if (header == 0)
            return true;
        if ((header & kChunkSignatureMask) != kChunkSignature)
            return false;
        const std::size_t length = (header & kChunkSizeMask) + 1u;
        ip += 2;
        if (length > in.size() - ip)
            return false;
        ByteView chunk = in.subspan(ip, length);
        MutableByteView dest = out.subspan(op, std::min(kLznt1ChunkBytes, out.size() - op));
        if (header & kChunkCompressed) {
            if (!expandChunk(chunk, dest)) {
                std::fill(dest.begin(), dest.end(), std::byte{0});
                return false;
            }
        } else {
            std::copy_n(chunk.begin(), std::min(chunk.size(), dest.size()), dest.begin());
        }
        ip += length;
        op += dest.size();
    }
    return true;
}

}  // namespace ntfs
