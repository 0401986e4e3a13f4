#include "DiskScan/ClusterGeometry.h"

// No geometry yet: every test answers neutrally.
bool InitClusterGeometry(const CPartInfo&, platform::StatusWord&) { return false; }
bool IsClusterAlignedLba(const CPartInfo&, std::uint64_t, bool) { return true; }
bool FreeRunBytesAt(const CPartInfo&, std::uint64_t, std::uint64_t, std::uint64_t&) { return false; }
std::uint32_t CountFreeClusters(const CPartInfo&, std::uint32_t firstCluster, std::uint32_t endCluster) {
    return endCluster > firstCluster ? endCluster - firstCluster : 0;
}
bool ChunkHasFreeCluster(const CPartInfo&, std::uint64_t) { return true; }
