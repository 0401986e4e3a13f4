// The cluster geometry of recovery modes 2 and 5 where no device is needed:
// the neutral answers without geometry, and exFAT's clusters.
#include "DiskScan/ClusterGeometry.h"

#include <gtest/gtest.h>

#include "DiskScan/ChunkQueue.h"

namespace {

template <class T>
void put(CPartInfo& p, std::size_t at, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p.bootSector[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ClusterGeometry, WithoutGeometryEveryTestAnswersNeutrally) {
    CPartInfo none;
    none.fileSysType = kFsNone;
    platform::StatusWord state{0};
    EXPECT_FALSE(InitClusterGeometry(none, state));
    std::uint64_t length = 7;
    for (bool test : {false, true})
        EXPECT_TRUE(IsClusterAlignedLba(none, 12345, test));
    EXPECT_FALSE(FreeRunBytesAt(none, 4096, 1 << 20, length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(ChunkHasFreeCluster(none, 0));
    // NTFS without a device to read $Bitmap from: no geometry either.
    CPartInfo ntfs;
    ntfs.fileSysType = kFsNtfs;
    ntfs.openPath = "/nonexistent/disk.img";
    EXPECT_FALSE(InitClusterGeometry(ntfs, state));
    EXPECT_TRUE(IsClusterAlignedLba(ntfs, 3, true));
}

// The cluster size a scanned volume's boot copy gives (the video
// reassembly cuts at it); none for a disk or a damaged copy.
TEST(ClusterGeometry, RecordClusterBytesFromTheBootCopy) {
    const struct {
        const char* what;
        FileSysType fs;
        std::uint16_t bytesPerSector;  // FAT: offset 11
        std::uint8_t byte13, byte109;  // FAT: sectors per cluster; exFAT: log2 of them
        std::uint64_t want;
    } cases[] = {
        {"FAT32, 64 sectors", kFsFat32, 512, 64, 0, 32768},
        {"FAT32 of 4096-byte sectors", kFsFat32, 4096, 8, 0, 32768},
        {"FAT16, no sectors per cluster", kFsFat16, 512, 0, 0, 0},
        {"exFAT, 2^8 sectors", kFsExfat, 0, 0, 8, 131072},
        {"a disk", kFsNone, 512, 64, 8, 0},
    };
    for (const auto& c : cases) {
        CPartInfo p;
        p.fileSysType = c.fs;
        p.sectorCount = 1 << 20;
        put<std::uint16_t>(p, 11, c.bytesPerSector);
        p.bootSector[13] = c.byte13;
        p.bootSector[16] = 2;  // FAT copies
        p.bootSector[108] = 9;
        p.bootSector[109] = c.byte109;
        EXPECT_EQ(RecordClusterBytes(p), c.want) << c.what;
    }
}

// exFAT: 2^(byte 109) sectors per cluster, counted from the cluster heap;
// the free tests do not change what the scan reads or how far a file runs.
TEST(ClusterGeometry, ExfatClustersStartAtTheHeap) {
    CPartInfo p;
    p.fileSysType = kFsExfat;
    p.startLba = 2048;
    p.sectorCount = 1 << 20;
    p.deviceSectorCount = p.startLba + p.sectorCount;
    put<std::uint64_t>(p, 72, p.sectorCount);  // volume length
    put<std::uint32_t>(p, 80, 128);            // FAT offset
    put<std::uint32_t>(p, 84, 128);            // FAT length
    put<std::uint32_t>(p, 88, 1000);           // heap offset: not a multiple of the cluster size
    put<std::uint32_t>(p, 92, 16000);          // clusters
    put<std::uint32_t>(p, 96, 4);              // root cluster
    p.bootSector[108] = 9;                     // 512-byte sectors
    p.bootSector[109] = 6;                     // 64 sectors per cluster
    platform::StatusWord state{0};
    ASSERT_TRUE(InitClusterGeometry(p, state));
    const std::uint64_t heap = 2048 + 1000;
    const struct {
        std::uint64_t lba;
        bool aligned;
    } cases[] = {{heap, true}, {heap + 64, true}, {heap + 6400, true}, {heap + 8, false},
                 {heap + 32, false}, {heap - 64, false}, {2048 + 64 * 16, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsClusterAlignedLba(p, c.lba, true), c.aligned) << c.lba;
        EXPECT_TRUE(IsClusterAlignedLba(p, c.lba, false)) << c.lba;
    }
    ScanChunks().NewMap(p.deviceSectorCount);
    ScanChunks().SetRange(p);
    std::uint64_t length = 1;
    EXPECT_FALSE(FreeRunBytesAt(p, heap + 64, 1 << 20, length));
    EXPECT_TRUE(ChunkHasFreeCluster(p, 16384));
    ScanChunks().Free();

    CPartInfo none;
    EXPECT_FALSE(InitClusterGeometry(none, state));
}

}  // namespace
