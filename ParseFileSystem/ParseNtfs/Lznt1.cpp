/*
 * Expands LZNT1 unit streams chunk by chunk. DecompressLznt1 walks the 16-bit chunk headers,
 * copies stored chunks as they are and hands compressed ones to expandChunk, each chunk filling
 * the next 4096 bytes of `out`. Output is zeroed first, so a short chunk or an early end leaves
 * zeros. Lznt1BytesFromWholeChunks walks the same headers without expanding, counting the output
 * that whole chunks cover.
 */
#include "ParseFileSystem/ParseNtfs/Lznt1.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    const auto* src = reinterpret_cast<const std::uint8_t*>(in.data());
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    const std::size_t inSize = in.size(), outSize = out.size();
    std::size_t ip = 0, op = 0;
    while (ip < inSize && op < outSize) {
        const std::uint8_t flags = src[ip++];
        for (unsigned bit = 0; bit < 8 && ip < inSize && op < outSize; ++bit) {
            if (!(flags & (1u << bit))) {
                dst[op++] = src[ip++];
                continue;
            }
            // A reference needs both token bytes and at least one byte already written; op == 0
            // would also wrap op - 1 below.
            if (inSize - ip < 2 || op == 0)
                return false;
            const unsigned token = src[ip] | (unsigned{src[ip + 1]} << 8);
            ip += 2;
            // 4 bits of distance up to 16 bytes of output, one more at each doubling.
            const unsigned distanceBits = std::max(4u, static_cast<unsigned>(std::bit_width(op - 1)));
            // With op = 100, bit_width(99) = 7, so token 0x0805 gives distance (0x0805 >> 9) + 1 =
            // 5 and length (0x0805 & 0x1FF) + 3 = 8.
            const std::size_t distance = (token >> (16 - distanceBits)) + 1u;
            const std::size_t length = (token & (0xFFFFu >> distanceBits)) + 3u;
            // Keeps the source at or after the chunk's first output byte and the copy within
            // `out`.
            if (distance > op || length > outSize - op)
                return false;
            // Byte by byte when the spans overlap, so copied bytes feed later ones: distance 1,
            // length 10 repeats one byte ten times.
            if (distance >= length) {
                std::memcpy(dst + op, dst + op - distance, length);
            } else {
                for (std::size_t i = 0; i < length; ++i)  // overlapping: a repeated pattern
                    dst[op + i] = dst[op + i - distance];
            }
            op += length;
        }
    }
    return true;
}

}  // namespace

bool DecompressLznt1(ByteView in, MutableByteView out) {
    std::size_t goodBytes = 0;
    return DecompressLznt1(in, out, goodBytes);
}

bool DecompressLznt1(ByteView in, MutableByteView out, std::size_t& goodBytes) {
    // Zeroing first makes every byte that no chunk writes read as zero.
    std::fill(out.begin(), out.end(), std::byte{0});
    goodBytes = out.size();
    std::size_t ip = 0, op = 0;
    auto damaged = [&] {
        goodBytes = op;
        return false;
    };
    while (op < out.size() && in.size() - ip >= 2) {
        const std::uint16_t header = leAt<std::uint16_t>(in, ip);
        if (header == 0)
            return true;
        if ((header & kChunkSignatureMask) != kChunkSignature)
            return damaged();
        const std::size_t length = (header & kChunkSizeMask) + 1u;
        ip += 2;
        if (length > in.size() - ip)
            return damaged();
        ByteView chunk = in.subspan(ip, length);
        // op advances by this span even when the chunk gives fewer bytes, so each chunk keeps its
        // 4096-byte place.
        MutableByteView dest = out.subspan(op, std::min(kLznt1ChunkBytes, out.size() - op));
        if (header & kChunkCompressed) {
            if (!expandChunk(chunk, dest)) {
                // The failed chunk's partial output is cleared; goodBytes becomes op, that chunk's
                // start.
                std::fill(dest.begin(), dest.end(), std::byte{0});
                return damaged();
            }
        } else {
            // A stored chunk longer than its span is cut to the span.
            std::copy_n(chunk.begin(), std::min(chunk.size(), dest.size()), dest.begin());
        }
        ip += length;
        op += dest.size();
    }
    return true;
}

std::size_t Lznt1BytesFromWholeChunks(ByteView in, std::size_t unitBytes) {
    std::size_t ip = 0, op = 0;
    while (op < unitBytes) {
        if (in.size() - ip < 2)
            return op;
        const std::uint16_t header = leAt<std::uint16_t>(in, ip);
        if (header == 0)
            return unitBytes;
        const std::size_t length = (header & kChunkSizeMask) + 1u;
        if ((header & kChunkSignatureMask) != kChunkSignature || length > in.size() - ip - 2)
            return op;
        ip += 2 + length;
        // For 10000 unit bytes the chunks count 4096, 4096, then 1808.
        op += std::min(kLznt1ChunkBytes, unitBytes - op);
    }
    return unitBytes;
}

}  // namespace ntfs
