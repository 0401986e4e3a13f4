// The summary the deep scan keeps of one exFAT directory run (the detail of
// a kind-231 sector record). Scan-state files store it as 352 bytes,
// little-endian and packed, so that layout is fixed; in memory it is an
// ordinary struct, and EncodeExfatDirInfo / DecodeExfatDirInfo move it
// field by field.
//
// Stored layout: 0 kind (1 root, 2 ordinary directory, 0 other), 4 LBA of
// the run's first sector, 12 sectors used, 16 earliest creation time
// (packed), 20 lowest first cluster, 24 highest first cluster, 28 smallest
// sub-directory size, 32 how many sub-directories have it, 36 24 child
// records of 13 bytes (type, first cluster, size, creation time), 348 child
// count.
#pragma once

#include <array>
#include <cstdint>

#include "Base/Bytes.h"
#include "Base/PackedTime.h"

namespace exfat {

constexpr std::size_t kExfatDirInfoSize = 352;
constexpr std::uint32_t kExfatDirMaxChildren = 24;

struct CExfatDirChild {
    std::uint8_t type = 0;          // 231 for a sub-directory, else a file type id
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;         // low 32 bits of the valid data length
    PackedTime32 creationTime = 0;
};

struct CExfatDirInfo {
    std::uint32_t kind = 0;
    std::uint64_t lba = 0;
    std::uint32_t sectorsUsed = 0;
    PackedTime32 earliestTime = 0;
    std::uint32_t lowestCluster = 0;
    std::uint32_t highestCluster = 0;
    std::uint32_t smallestSubDirSize = 0;
    std::uint32_t smallestSizeCount = 0;
    std::array<CExfatDirChild, kExfatDirMaxChildren> children{};
    std::uint32_t childCount = 0;   // 0 to 24
};

std::array<std::uint8_t, kExfatDirInfoSize> EncodeExfatDirInfo(const CExfatDirInfo& info);
// False when fewer than 352 bytes are given or the child count passes 24.
bool DecodeExfatDirInfo(ByteView bytes, CExfatDirInfo& info);

}  // namespace exfat
