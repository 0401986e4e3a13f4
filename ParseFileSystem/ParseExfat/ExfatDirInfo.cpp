/*
 * Converts a CExfatDirInfo to and from a fixed-size little-endian record of kExfatDirInfoSize
 * bytes, so that encoding then decoding gives back the same fields. The record holds the header
 * fields from byte 0 to 35, then kExfatDirMaxChildren child slots of 13 bytes each, then the child
 * count in its last 4 bytes.
 */
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"

#include <span>

namespace exfat {

namespace {

constexpr std::size_t kChildrenOffset = 36;
// Each child slot is a 1-byte type followed by three 4-byte values at offsets +1, +5 and +9.
constexpr std::size_t kChildBytes = 13;
constexpr std::size_t kChildCountOffset = kChildrenOffset + kExfatDirMaxChildren * kChildBytes;
// Ties the layout to kExfatDirInfoSize: if either constant changes, compilation fails instead of
// the fields overlapping or leaving bytes unused.
static_assert(kChildCountOffset + 4 == kExfatDirInfoSize);

}  // namespace

std::array<std::uint8_t, kExfatDirInfoSize> EncodeExfatDirInfo(const CExfatDirInfo& info) {
    std::array<std::uint8_t, kExfatDirInfoSize> out{};
    auto b = std::as_writable_bytes(std::span(out));
    writeLe<std::uint32_t>(b, 0, info.kind);
    writeLe<std::uint64_t>(b, 4, info.lba);
    writeLe<std::uint32_t>(b, 12, info.sectorsUsed);
    writeLe<std::uint32_t>(b, 16, info.earliestTime);
    writeLe<std::uint32_t>(b, 20, info.lowestCluster);
    writeLe<std::uint32_t>(b, 24, info.highestCluster);
    writeLe<std::uint32_t>(b, 28, info.smallestSubDirSize);
    writeLe<std::uint32_t>(b, 32, info.smallestSizeCount);
    // Every slot is written, including those past childCount, so the whole record is defined.
    for (std::size_t i = 0; i < kExfatDirMaxChildren; ++i) {
        const CExfatDirChild& c = info.children[i];
        const std::size_t at = kChildrenOffset + i * kChildBytes;
        out[at] = c.type;
        writeLe<std::uint32_t>(b, at + 1, c.firstCluster);
        writeLe<std::uint32_t>(b, at + 5, c.size);
        writeLe<std::uint32_t>(b, at + 9, c.creationTime);
    }
    writeLe<std::uint32_t>(b, kChildCountOffset, info.childCount);
    return out;
}

bool DecodeExfatDirInfo(ByteView b, CExfatDirInfo& info) {
    if (b.size() < kExfatDirInfoSize)
        return false;
    // The child count is checked before any field is stored, so when this returns false `info` is
    // left unchanged.
    const std::uint32_t childCount = leAt<std::uint32_t>(b, kChildCountOffset);
    if (childCount > kExfatDirMaxChildren)
        return false;
    info.kind = leAt<std::uint32_t>(b, 0);
    info.lba = leAt<std::uint64_t>(b, 4);
    info.sectorsUsed = leAt<std::uint32_t>(b, 12);
    info.earliestTime = leAt<std::uint32_t>(b, 16);
    info.lowestCluster = leAt<std::uint32_t>(b, 20);
    info.highestCluster = leAt<std::uint32_t>(b, 24);
    info.smallestSubDirSize = leAt<std::uint32_t>(b, 28);
    info.smallestSizeCount = leAt<std::uint32_t>(b, 32);
    // Every slot is read, whatever the count says; only the first childCount slots are meaningful.
    for (std::size_t i = 0; i < kExfatDirMaxChildren; ++i) {
        CExfatDirChild& c = info.children[i];
        const std::size_t at = kChildrenOffset + i * kChildBytes;
        c.type = leAt<std::uint8_t>(b, at);
        c.firstCluster = leAt<std::uint32_t>(b, at + 1);
        c.size = leAt<std::uint32_t>(b, at + 5);
        c.creationTime = leAt<std::uint32_t>(b, at + 9);
    }
    info.childCount = childCount;
    return true;
}

}  // namespace exfat
