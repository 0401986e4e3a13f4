// The exFAT boot sector: the boot test and the geometry that every step of
// the parser works from. Cluster numbers are u32 on disk; every position
// computed from them is 64-bit.
#pragma once

#include <cstdint>
#include <span>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace exfat {

constexpr std::uint32_t kMaxClusterShift = 16;
// Directories larger than this are not exFAT directories; the walk reads no further.
constexpr std::uint64_t kMaxDirBytes = 256ull << 20;
// The FAT is read only up to this many sectors (512 MiB, 128 Mi clusters).
constexpr std::uint32_t kMaxFatSectors = 0x100000;
// The largest cluster count an exFAT volume can have.
constexpr std::uint32_t kMaxClusterCount = 0xFFFFFFF5;

// Boot-sector offsets.
constexpr std::size_t kVolumeLengthOffset = 72;
constexpr std::size_t kFatOffsetOffset = 80;
constexpr std::size_t kFatLengthOffset = 84;
constexpr std::size_t kHeapOffsetOffset = 88;
constexpr std::size_t kClusterCountOffset = 92;
constexpr std::size_t kRootClusterOffset = 96;
constexpr std::size_t kSectorShiftOffset = 108;
constexpr std::size_t kClusterShiftOffset = 109;

// True for a 512-byte exFAT boot sector: 55 AA at 510, a jump at 0 (0xEB) or
// a NOP at 2, "EXFAT" at 3 and "T" at 7, 512-byte sectors and at most 2^16
// sectors per cluster.
bool IsExfatBootSector(ByteView sector);
inline bool IsExfatBootSector(std::span<const std::uint8_t, 512> sector) {
    return IsExfatBootSector(asBytes(sector.data(), sector.size()));
}

struct ExfatGeometry {
    std::uint64_t volumeStart = 0;   // device LBA of the boot sector
    std::uint64_t volumeLength = 0;  // sectors, from the boot sector
    std::uint32_t fatOffset = 0;     // sectors from the volume start
    std::uint32_t fatLength = 0;
    std::uint32_t heapOffset = 0;
    std::uint32_t clusterCount = 0;  // valid clusters are 2 .. clusterCount + 1
    std::uint32_t rootCluster = 0;
    std::uint32_t clusterShift = 0;  // log2 of the sectors per cluster

    std::uint32_t sectorsPerCluster() const { return 1u << clusterShift; }
    std::uint64_t clusterBytes() const { return std::uint64_t{kSectorSize} << clusterShift; }
    bool validCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster <= clusterCount + 1ull; }
    // Device LBA of a cluster's first sector (no check that it is valid).
    std::uint64_t clusterToLba(std::uint64_t cluster) const {
        return volumeStart + heapOffset + ((cluster - 2) << clusterShift);
    }
    std::uint64_t fatLba() const { return volumeStart + fatOffset; }
    // Clusters from `cluster` to the heap's end (0 for an invalid cluster).
    std::uint64_t clustersToHeapEnd(std::uint64_t cluster) const {
        return validCluster(cluster) ? clusterCount + 2ull - cluster : 0;
    }
};

// The geometry of a boot sector at `volumeStart`. A cluster count larger than
// the volume length can hold is cut to what fits, so that a damaged count
// cannot make the parser walk or allocate past the volume. A boot sector
// without a cluster count (the records rebuilt from lost directories carry
// only the shift and the heap offset) takes its count from `sectorCount`.
ExfatGeometry ExfatGeometryOf(ByteView bootSector, std::uint64_t volumeStart, std::uint64_t sectorCount = 0);
// The same for a record's boot-sector copy, start LBA and sector count.
ExfatGeometry ExfatGeometryOf(const CPartInfo& part);

}  // namespace exfat
