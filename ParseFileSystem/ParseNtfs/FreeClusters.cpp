/*
 * Answers whether a sector range, clipped to the NTFS volume, covers any cluster whose $Bitmap bit
 * is clear, using the boot sector's sectors per cluster to turn LBAs into cluster numbers.
 */
#include "ParseFileSystem/ParseNtfs/FreeClusters.h"

#include <algorithm>

#include "ParseFileSystem/ParseNtfs/BootSector.h"

namespace ntfs {

bool NtfsRangeHasFreeCluster(const CPartInfo& part, ByteView bitmap, std::uint64_t firstLba, std::uint64_t lastLba) {
    if (bitmap.empty())
        return true;
    auto geometry = ReadNtfsGeometry(asBytes(part.bootSector.data(), part.bootSector.size()));
    // Without readable geometry or a known volume size, the range is reported as free.
    if (!geometry || part.sectorCount == 0)
        return true;
    const std::uint64_t spc = geometry->sectorsPerCluster;
    const std::uint64_t volFirst = part.startLba;
    const std::uint64_t volLast = part.startLba + (part.sectorCount - 1);
    std::uint64_t first = std::max(firstLba, volFirst);
    std::uint64_t last = std::min(lastLba, volLast);
    if (first > last)
        return false;
    // The first cluster is rounded up: with 8 sectors per cluster and a start 3 sectors into the
    // volume, (3 + 7) / 8 gives cluster 1.
    std::uint64_t cluster = (first - volFirst + spc - 1) / spc;
    std::uint64_t count = (last - first + spc) / spc;
    std::uint64_t bitsInMap = std::uint64_t{bitmap.size()} * 8;
    if (cluster >= bitsInMap)
        return false;
    // Clamping keeps every byteAt index inside the bitmap.
    std::uint64_t end = cluster + std::min(count, bitsInMap - cluster);  // one past the last examined cluster

    auto byteAt = [&](std::uint64_t i) { return std::to_integer<std::uint8_t>(bitmap[static_cast<std::size_t>(i)]); };
    // Leading partial byte, whole bytes in the middle, trailing partial byte.
    while (cluster < end && cluster % 8 != 0) {
        if (!((byteAt(cluster / 8) >> (cluster % 8)) & 1))
            return true;
        ++cluster;
    }
    // A whole byte equal to 0xFF means all eight clusters are in use, so eight are checked in one
    // compare.
    while (end - cluster >= 8) {
        if (byteAt(cluster / 8) != 0xFF)
            return true;
        cluster += 8;
    }
    while (cluster < end) {
        if (!((byteAt(cluster / 8) >> (cluster % 8)) & 1))
            return true;
        ++cluster;
    }
    return false;
}

}  // namespace ntfs
