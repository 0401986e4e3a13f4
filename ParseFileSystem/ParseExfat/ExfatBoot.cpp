/*
 * Recognises an exFAT boot sector, checks its boot region's checksum and the plausibility of its
 * values, and reads the volume geometry from it. IsExfatBootSector is the base test, which
 * ExfatBootValuesPossible then extends with range checks on the layout. ExfatBootRegionChecks
 * compares ExfatBootChecksum's sum against the checksum sector. ExfatGeometryOf copies the layout
 * fields, then limits the cluster shift and cluster count so they fit the volume.
 */
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"

#include <algorithm>
#include <cstring>

namespace exfat {

bool IsExfatBootSector(ByteView s) {
    if (s.size() < kSectorSize)
        return false;
    auto byte = [&](std::size_t i) { return std::to_integer<std::uint8_t>(s[i]); };
    if (byte(510) != 0x55 || byte(511) != 0xAA)
        return false;
    if (byte(0) != 0xEB && byte(2) != 0x90)
        return false;
    if (std::memcmp(s.data() + 3, "EXFAT", 5) != 0 || byte(7) != 'T')
        return false;
    // The sector shift must be exactly 9, meaning 512-byte sectors, while the cluster shift only
    // has an upper bound.
    return byte(kSectorShiftOffset) == 9 && byte(kClusterShiftOffset) <= kMaxClusterShift;
}

std::uint32_t ExfatBootChecksum(ByteView sectors) {
    // The sum covers 11 sectors (5632 bytes) at most, and a shorter view sums only the bytes it
    // has.
    const std::size_t bytes = std::min<std::size_t>(sectors.size(), std::size_t{kBootRegionSectors - 1} * kSectorSize);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (i == kVolumeFlagsOffset || i == kVolumeFlagsOffset + 1 || i == kPercentInUseOffset)
            continue;
        // The sum is rotated right by one bit before each byte is added. For example, a sum of 3
        // plus a byte of 0x10 gives 0x80000001 + 0x10 = 0x80000011.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + std::to_integer<std::uint32_t>(sectors[i]);
    }
    return sum;
}

bool ExfatBootRegionChecks(ByteView region) {
    if (region.size() < std::size_t{kBootRegionSectors} * kSectorSize)
        return false;
    const std::uint32_t sum = ExfatBootChecksum(region);
    // The checksum sector is the twelfth, starting at byte 5632, and all 128 of its 32-bit words
    // must match.
    const std::size_t at = std::size_t{kBootRegionSectors - 1} * kSectorSize;
    for (std::size_t i = 0; i < kSectorSize; i += 4)
        if (leAt<std::uint32_t>(region, at + i) != sum)
            return false;
    return true;
}

bool ExfatBootValuesPossible(ByteView boot) {
    if (!IsExfatBootSector(boot))
        return false;
    const std::uint64_t length = leAt<std::uint64_t>(boot, kVolumeLengthOffset);
    const std::uint64_t fatOffset = leAt<std::uint32_t>(boot, kFatOffsetOffset);
    const std::uint64_t fatLength = leAt<std::uint32_t>(boot, kFatLengthOffset);
    const std::uint64_t heapOffset = leAt<std::uint32_t>(boot, kHeapOffsetOffset);
    const std::uint64_t clusters = leAt<std::uint32_t>(boot, kClusterCountOffset);
    const std::uint64_t root = leAt<std::uint32_t>(boot, kRootClusterOffset);
    const std::uint32_t shift = leAt<std::uint8_t>(boot, kClusterShiftOffset);
    // Each FAT entry takes 4 bytes and the first two entries name no cluster. So a one-sector FAT
    // (128 entries) allows at most 126 clusters, and clusters << shift gives the heap's length in
    // sectors.
    return fatOffset >= 2 * kBootRegionSectors && fatLength != 0 && fatOffset + fatLength <= heapOffset &&
           clusters != 0 && clusters <= kMaxClusterCount && fatLength * kSectorSize / 4 >= clusters + 2 &&
           heapOffset + (clusters << shift) <= length && root >= 2 && root <= clusters + 1;
}

ExfatGeometry ExfatGeometryOf(ByteView boot, std::uint64_t volumeStart, std::uint64_t sectorCount) {
    ExfatGeometry g;
    g.volumeStart = volumeStart;
    g.volumeLength = leAt<std::uint64_t>(boot, kVolumeLengthOffset);
    g.fatOffset = leAt<std::uint32_t>(boot, kFatOffsetOffset);
    g.fatLength = leAt<std::uint32_t>(boot, kFatLengthOffset);
    g.heapOffset = leAt<std::uint32_t>(boot, kHeapOffsetOffset);
    g.clusterCount = leAt<std::uint32_t>(boot, kClusterCountOffset);
    g.rootCluster = leAt<std::uint32_t>(boot, kRootClusterOffset);
    g.clusterShift = std::min<std::uint32_t>(leAt<std::uint8_t>(boot, kClusterShiftOffset), kMaxClusterShift);

    // A volume length of 0 falls back to the caller's sector count.
    std::uint64_t span = g.volumeLength != 0 ? g.volumeLength : sectorCount;
    // For example, a span of 1000, a heap offset of 200 and a shift of 3 give 100 clusters; a heap
    // that starts at or past the span gives 0.
    std::uint64_t fits = span > g.heapOffset ? (span - g.heapOffset) >> g.clusterShift : 0;
    fits = std::min<std::uint64_t>(fits, kMaxClusterCount);
    if (g.clusterCount == 0)
        g.clusterCount = static_cast<std::uint32_t>(fits);
    else if (span > g.heapOffset)
        g.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(g.clusterCount, fits));
    return g;
}

ExfatGeometry ExfatGeometryOf(const CPartInfo& part) {
    return ExfatGeometryOf(asBytes(part.bootSector.data(), part.bootSector.size()), part.startLba,
                           part.sectorCount);
}

}  // namespace exfat
