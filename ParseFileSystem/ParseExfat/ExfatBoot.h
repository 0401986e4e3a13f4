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
constexpr std::size_t kVolumeFlagsOffset = 106;
constexpr std::size_t kSectorShiftOffset = 108;
constexpr std::size_t kClusterShiftOffset = 109;
constexpr std::size_t kPercentInUseOffset = 112;

// The boot region: the boot sector, eight extended boot sectors, the OEM
// parameters, a reserved sector and the checksum sector; the backup region
// follows it at sector 12.
constexpr std::uint32_t kBootRegionSectors = 12;
constexpr std::uint32_t kBackupBootRegionLba = 12;

// True for a 512-byte exFAT boot sector: 55 AA at 510, a jump at 0 (0xEB) or
// a NOP at 2, "EXFAT" at 3 and "T" at 7, 512-byte sectors and at most 2^16
// sectors per cluster.
bool IsExfatBootSector(ByteView sector);
inline bool IsExfatBootSector(std::span<const std::uint8_t, 512> sector) {
    return IsExfatBootSector(asBytes(sector.data(), sector.size()));
}

// The checksum of a boot region's first 11 sectors (`sectors` holds at
// least those): every byte but the volume flags and the share in use, which
// change while the volume is mounted and are left out of it.
std::uint32_t ExfatBootChecksum(ByteView sectors);
// A boot region of 12 sectors whose last sector holds its checksum (in
// each of its 128 words): not one bit of its boot sector has changed since
// it was written.
bool ExfatBootRegionChecks(ByteView region);
// A boot sector whose values can describe a volume: an exFAT boot sector
// whose FAT lies after the boot regions and before the cluster heap, whose
// heap of at least one cluster lies inside the volume, whose FAT holds an
// entry for each cluster and whose root folder's cluster is one of the heap.
// One flipped bit of a position or a size leaves a sector that passes the
// boot test but sends every read elsewhere: this tells most of them.
bool ExfatBootValuesPossible(ByteView bootSector);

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
