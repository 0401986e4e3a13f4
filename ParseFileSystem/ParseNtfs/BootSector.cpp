#include "ParseFileSystem/ParseNtfs/BootSector.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"

namespace ntfs {
namespace {

// The layout the boot sector gives must fit inside itself: a volume of some
// clusters, with $MFT and $MFTMirr at distinct clusters past the boot
// sector and inside the volume.
bool layoutIsSound(ByteView s) {
    std::uint8_t spc = leAt<std::uint8_t>(s, kBootSectorsPerClusterOffset);
    std::uint64_t total = leAt<std::uint64_t>(s, kBootTotalSectorsOffset);
    std::uint64_t clusters = total / spc;
    std::uint64_t mft = leAt<std::uint64_t>(s, kBootMftClusterOffset);
    std::uint64_t mirror = leAt<std::uint64_t>(s, kBootMftMirrClusterOffset);
    return clusters >= 16 && mft >= 1 && mirror >= 1 && mft != mirror && mft < clusters && mirror < clusters;
}

}  // namespace

bool IsNtfsBootSector(ByteView s) {
    if (s.size() < 512)
        return false;
    auto byteAt = [&](std::size_t off) { return leAt<std::uint8_t>(s, off); };
    if (byteAt(0x1FE) != 0x55 || byteAt(0x1FF) != 0xAA)
        return false;
    if (byteAt(0) != 0xEB && byteAt(2) != 0x90)
        return false;
    std::uint16_t bps = leAt<std::uint16_t>(s, kBootBytesPerSectorOffset);
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096)
        return false;
    std::uint8_t spc = byteAt(kBootSectorsPerClusterOffset);
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0)
        return false;
    if (byteAt(kBootMediaOffset) != 0xF8)
        return false;
    // Tools that format an image file or a bare device write no disk
    // geometry (0/0, or what the device reported): the classic 63/255 is one
    // sign of a real boot sector, a sound layout is the other.
    bool classicGeometry = leAt<std::uint16_t>(s, kBootSectorsPerTrackOffset) == 63 ||
                           leAt<std::uint16_t>(s, kBootHeadsOffset) == 255;
    if (!classicGeometry && !layoutIsSound(s))
        return false;
    // The record size is 2^-n bytes for a negative byte n (0xF6: 1024), else
    // that many clusters: volumes with 512- or 1024-byte clusters say 2 or 1.
    std::uint8_t perRecord = byteAt(kBootClustersPerRecordOffset);
    if (perRecord != kBootRecordSize1024 && std::uint32_t{perRecord} * spc * bps != 1024)
        return false;
    return std::memcmp(s.data() + kBootOemOffset, "NTFS", 4) == 0;
}

std::optional<NtfsGeometry> ReadNtfsGeometry(ByteView boot) {
    if (!IsNtfsBootSector(boot))
        return std::nullopt;
    NtfsGeometry g;
    g.bytesPerSector = leAt<std::uint16_t>(boot, kBootBytesPerSectorOffset);
    std::uint32_t unitsPerSector = g.bytesPerSector / kSectorBytes;
    g.sectorsPerCluster = leAt<std::uint8_t>(boot, kBootSectorsPerClusterOffset) * unitsPerSector;
    std::uint64_t total = leAt<std::uint64_t>(boot, kBootTotalSectorsOffset);
    g.totalSectors = total > std::numeric_limits<std::uint64_t>::max() / unitsPerSector
                         ? std::numeric_limits<std::uint64_t>::max()
                         : total * unitsPerSector;
    g.mftCluster = leAt<std::uint64_t>(boot, kBootMftClusterOffset);
    g.mftMirrCluster = leAt<std::uint64_t>(boot, kBootMftMirrClusterOffset);
    return g;
}

void MakeFoundBootCopy(std::span<std::uint8_t> out, std::uint32_t sectorsPerCluster) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    if (out.size() < kSectorBytes)
        return;
    out[kBootSectorsPerClusterOffset] = static_cast<std::uint8_t>(sectorsPerCluster);
    const std::uint64_t total = kUnknownSectorCount * kSectorBytes;
    for (std::size_t i = 0; i < 8; ++i)
        out[kBootTotalSectorsOffset + i] = static_cast<std::uint8_t>(total >> (8 * i));
}

std::optional<std::uint32_t> RecordSectorsPerCluster(ByteView bootCopy) {
    if (auto g = ReadNtfsGeometry(bootCopy))
        return g->sectorsPerCluster;
    if (bootCopy.size() < kSectorBytes || leAt<std::uint16_t>(bootCopy, kBootBytesPerSectorOffset) != 0 ||
        leAt<std::uint64_t>(bootCopy, kBootOemOffset) != 0)
        return std::nullopt;
    const std::uint8_t spc = leAt<std::uint8_t>(bootCopy, kBootSectorsPerClusterOffset);
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0)
        return std::nullopt;
    return spc;
}

std::optional<std::uint64_t> clusterToLba(std::uint64_t partStartLba, std::uint64_t cluster,
                                          std::uint32_t sectorsPerCluster) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (sectorsPerCluster == 0 || cluster > (kMax - partStartLba) / sectorsPerCluster)
        return std::nullopt;
    return partStartLba + cluster * sectorsPerCluster;
}

}  // namespace ntfs
