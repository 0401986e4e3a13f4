/*
 * Loads, for one scanned volume, where its clusters begin and which are in use, and answers the
 * cluster tests of the cluster-bounded recovery modes from that. InitClusterGeometry resets the
 * single shared Geometry and fills it by file system: NTFS reads its $Bitmap through an opened
 * image, FAT copies its first FAT, exFAT gets only the origin and cluster size. The tests read
 * that geometry afterwards without a lock; while sectorsPerCluster is 0 the alignment and free-run
 * tests answer neutrally. FreeRunBytesAt also reads the scan range from ScanChunks, so the range
 * must be set first.
 */
#include "DiskScan/ClusterGeometry.h"

#include <algorithm>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/FreeClusters.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"

namespace {

struct Geometry {
    std::uint32_t sectorsPerCluster = 0;  // 0: no geometry
    std::uint64_t origin = 0;             // LBA of the allocation map's cluster 0 (FAT, exFAT: the data area)
    std::uint64_t area = 0;               // sectors from the origin to the volume's end
    std::vector<std::uint8_t> allocation; // NTFS: $Bitmap; FAT: the first FAT; exFAT: none
};

// Set on the scan thread when the range is set up, read by the scan threads (no lock).
Geometry geometry;

bool hasFat(const CPartInfo& record) { return record.tables && fat::HasFatChain(record); }

ByteView allocationBytes() { return asBytes(geometry.allocation.data(), geometry.allocation.size()); }

bool initNtfs(const CPartInfo& record, platform::StatusWord& state) {
    auto g = ntfs::ReadNtfsGeometry(asBytes(record.bootSector.data(), record.bootSector.size()));
    if (!g || g->sectorsPerCluster == 0)
        return false;
    // A copy, so that borrowing the scan part's open path when the record has none leaves the
    // caller's record unchanged.
    CPartInfo device = record;
    if (device.openPath.empty())
        device.openPath = GetScanPart().openPath;
    CDiskHandle disk;
    if (!OpenPartImage(device, disk))
        return false;
    std::vector<std::uint8_t> bitmap;
    const bool loaded = ntfs::LoadNtfsBitmap(disk, record, state, bitmap);
    // Closed before the load result is tested, so the handle is released on both paths.
    CloseDisk(disk);
    if (!loaded)
        return false;
    // The geometry is written only after the bitmap loaded; on any earlier failure it stays as
    // InitClusterGeometry reset it.
    geometry.sectorsPerCluster = g->sectorsPerCluster;
    geometry.origin = record.startLba;
    geometry.area = record.sectorCount;
    geometry.allocation = std::move(bitmap);
    return true;
}

bool initFat(const CPartInfo& record) {
    auto g = fat::ReadFatGeometry(record);
    // A data area that starts at or past the volume's end is rejected, so area is always above 0
    // here.
    if (!g || g->sectorsPerCluster == 0 || g->firstDataLba() >= g->endLba())
        return false;
    std::uint32_t size = 0;
    std::uint8_t* buffer = nullptr;
    if (!fat::ReadFirstFat(record, size, buffer))
        return false;
    // The FAT buffer is copied into the geometry, then freed with MemFree.
    geometry.allocation.assign(buffer, buffer + size);
    MemFree(buffer);
    geometry.sectorsPerCluster = g->sectorsPerCluster;
    geometry.origin = g->firstDataLba();
    geometry.area = g->endLba() - g->firstDataLba();
    return true;
}

// exFAT keeps its clusters from the cluster heap on, 2^(boot byte 109)
// sectors each. Its allocation bitmap is not loaded: the free tests answer
// neutrally, the alignment test uses the real cluster size.
bool initExfat(const CPartInfo& record) {
    exfat::ExfatGeometry g = exfat::ExfatGeometryOf(record);
    // A heap offset of 0 gives no cluster heap, and a shift above 25 is refused.
    if (g.clusterShift > 25 || g.heapOffset == 0)
        return false;
    geometry.sectorsPerCluster = g.sectorsPerCluster();
    geometry.origin = g.volumeStart + g.heapOffset;
    const std::uint64_t end = record.startLba + record.sectorCount;
    // Clamped to 0 when the heap would start past the record's end.
    geometry.area = end > geometry.origin ? end - geometry.origin : 0;
    return true;
}

}  // namespace

std::uint64_t RecordClusterBytes(const CPartInfo& record) {
    const ByteView boot = asBytes(record.bootSector.data(), record.bootSector.size());
    std::uint64_t sectors = 0;
    switch (record.fileSysType) {
    case kFsNtfs:
        if (auto g = ntfs::ReadNtfsGeometry(boot))
            sectors = g->sectorsPerCluster;
        break;
    case kFsExfat:
    case kFsFoundExfat:
        if (const exfat::ExfatGeometry g = exfat::ExfatGeometryOf(record); g.clusterShift <= 25)
            sectors = g.sectorsPerCluster();
        break;
    case kFsFat16:
    case kFsFat32:
    case kFsFoundFat32:
        if (auto g = fat::ReadFatGeometry(record))
            sectors = g->sectorsPerCluster;
        break;
    default:
        break;
    }
    // Example: 8 sectors per cluster give 4096 bytes; an unknown type or an unreadable geometry
    // gives 0.
    return sectors * 512;
}

bool InitClusterGeometry(const CPartInfo& record, platform::StatusWord& state) {
    // Reset first, so a failed init leaves sectorsPerCluster at 0 and the tests neutral.
    geometry = Geometry{};
    switch (record.fileSysType) {
    case kFsNtfs:
        return initNtfs(record, state);
    case kFsExfat:
        return initExfat(record);
    default:
        // Every other type is tried as FAT when it has tables and a FAT chain.
        return hasFat(record) && initFat(record);
    }
}

bool IsClusterAlignedLba(const CPartInfo&, std::uint64_t lba, bool test) {
    if (geometry.sectorsPerCluster == 0 || !test)
        return true;
    if (lba < geometry.origin)
        return false;  // before the first cluster: no file of the volume starts there
    // Example: origin 2048 and 8 sectors per cluster: LBA 2056 is aligned, 2060 is not.
    return (lba - geometry.origin) % geometry.sectorsPerCluster == 0;
}

bool FreeRunBytesAt(const CPartInfo& record, std::uint64_t lba, std::uint64_t size, std::uint64_t& length) {
    length = 0;
    // exFAT is left out because no allocation bitmap was loaded for it.
    if (geometry.sectorsPerCluster == 0 || lba < geometry.origin || record.fileSysType == kFsExfat)
        return false;
    const std::uint64_t rangeStart = ScanChunks().RangeStart();
    const std::uint64_t rangeEnd = ScanChunks().RangeEnd();
    // The range end is the start of its last chunk, inclusive, hence the added chunk size.
    if (lba < rangeStart || lba >= rangeEnd + kScanChunkSize)
        return false;
    const std::uint64_t spc = geometry.sectorsPerCluster;
    const std::uint64_t clusterBytes = spc * 512;
    const std::uint64_t offset = lba - geometry.origin;
    const std::uint64_t first = offset / spc;
    // Example: 10000 bytes with 4096-byte clusters span 3 clusters; an LBA inside a cluster adds
    // one more for the partial first cluster, giving 4.
    std::uint64_t span = size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    if (offset % spc != 0)
        ++span;
    if (first > UINT32_MAX)
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(first + span, UINT32_MAX);
    const std::uint64_t free =
        CountFreeClusters(record, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end));
    length = free * clusterBytes;
    // True only when the free run is shorter than the requested size.
    return length != 0 && length < size;
}

std::uint32_t CountFreeClusters(const CPartInfo& record, std::uint32_t firstCluster, std::uint32_t endCluster) {
    if (endCluster <= firstCluster)
        return 0;
    if (record.fileSysType != kFsNtfs)
        return endCluster - firstCluster;
    const std::uint64_t bits = std::uint64_t{geometry.allocation.size()} * 8;
    std::uint32_t c = firstCluster;
    // Bit c%8 of byte c/8, lowest bit first; counting stops at the first set bit or at the
    // bitmap's end.
    while (c < endCluster && c < bits && !((geometry.allocation[c / 8] >> (c % 8)) & 1))
        ++c;
    return c - firstCluster;
}

bool ChunkHasFreeCluster(const CPartInfo& record, std::uint64_t chunkLba) {
    const std::uint64_t last = chunkLba + kScanChunkSize - 1;
    if (record.fileSysType == kFsNtfs)
        return ntfs::NtfsRangeHasFreeCluster(record, allocationBytes(), chunkLba, last);
    // exFAT has no bitmap here, so every chunk is treated as holding a free cluster.
    if (record.fileSysType == kFsExfat)
        return true;
    if (hasFat(record))
        return fat::HasFreeFatCluster(record, allocationBytes(), chunkLba, last);
    return false;
}
