/*
 * Tests the exFAT boot checks on boot sectors copied from TestVolume images in which one byte or
 * field has been changed: whether a sector counts as an exFAT boot sector, how geometry maps
 * clusters to LBAs for volumes that start past 2^32 sectors, how the cluster count is cut to the
 * volume, whether the boot-region checksum holds, and whether field values could describe a real
 * volume. Each case builds a fresh TestVolume, so a change never carries into the next case.
 */
#include <gtest/gtest.h>

#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"

namespace exfat_test {
namespace {

using namespace exfat;

// One case: the byte written at offset, and whether the sector should still pass.
struct BootCase {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    bool accepted;
};

TEST(ExfatBootTest, BootSectorFieldsDecideTheTest) {
    const BootCase cases[] = {
        {"as built", 0, 0xEB, true},
        {"no 55 AA", 510, 0x00, false},
        {"no jump but a NOP at 2", 0, 0x00, true},
        {"EXFAT misspelt", 4, 'Y', false},
        {"no T at 7", 7, ' ', false},
        {"4096-byte sectors", kSectorShiftOffset, 12, false},
        {"2^16 sectors per cluster", kClusterShiftOffset, 16, true},
        {"2^17 sectors per cluster", kClusterShiftOffset, 17, false},
    };
    for (const BootCase& c : cases) {
        // Each case copies the first sector of a fresh volume and overwrites one byte of it.
        TestVolume v(0, 64);
        Bytes boot(v.image.begin(), v.image.begin() + 512);
        boot[c.offset] = std::byte{c.value};
        EXPECT_EQ(IsExfatBootSector(ByteView(boot)), c.accepted) << c.what;
    }
    // An all-zero sector is refused, and so is a 100-byte view, which is shorter than a sector.
    Bytes noNop(512, std::byte{0});
    EXPECT_FALSE(IsExfatBootSector(ByteView(noNop)));
    EXPECT_FALSE(IsExfatBootSector(ByteView(noNop).first(100)));
}

TEST(ExfatBootTest, GeometryUsesSixtyFourBitPositions) {
    // The volume starts at 2^32 + 2048, so clusterToLba(2) is that start plus heapOffset, and
    // cluster 1001 lies 999 × 8 sectors further on, at 8 sectors per cluster; clusters 2 to 1001
    // are valid, while 1 and 1002 are not.
    TestVolume v(3, 1000, (1ull << 32) + 2048);
    const ExfatGeometry& g = v.geometry;
    EXPECT_EQ(g.sectorsPerCluster(), 8u);
    EXPECT_EQ(g.clusterToLba(2), (1ull << 32) + 2048 + g.heapOffset);
    EXPECT_EQ(g.clusterToLba(1001), (1ull << 32) + 2048 + g.heapOffset + 999ull * 8);
    EXPECT_FALSE(g.validCluster(1));
    EXPECT_TRUE(g.validCluster(1001));
    EXPECT_FALSE(g.validCluster(1002));
}

TEST(ExfatBootTest, ClusterCountIsCutToTheVolumeLength) {
    TestVolume v(0, 100);
    Bytes boot(v.image.begin(), v.image.begin() + 512);
    // A cluster count of 0xFFFFFFF0 is cut to the 100 clusters the volume holds.
    writeLe<std::uint32_t>(MutableByteView(boot), kClusterCountOffset, 0xFFFFFFF0);
    EXPECT_EQ(ExfatGeometryOf(ByteView(boot), 0).clusterCount, 100u);

    // A rebuilt record carries only the shift and the heap offset: the count
    // follows from the record's sector count.
    Bytes bare(512, std::byte{0});
    // A shift of 3 gives 8 sectors per cluster; with the heap at 4096 and 4896 sectors in all,
    // (4896 − 4096) / 8 = 100 clusters, and with an unknown sector count the result is
    // kMaxClusterCount.
    bare[kClusterShiftOffset] = std::byte{3};
    writeLe<std::uint32_t>(MutableByteView(bare), kHeapOffsetOffset, 4096);
    EXPECT_EQ(ExfatGeometryOf(ByteView(bare), 0, 4096 + 800).clusterCount, 100u);
    EXPECT_EQ(ExfatGeometryOf(ByteView(bare), 0, kUnknownSectorCount).clusterCount, kMaxClusterCount);
}

// The checksum sector vouches for every bit of the boot region but the
// fields that change while the volume is mounted.
TEST(ExfatBootTest, BootRegionChecksumCoversAllButTheMountedFields) {
    struct Case {
        const char* what;
        std::size_t byte;  // in the region
        bool checks;
    };
    const Case cases[] = {
        {"as written", 0, true},
        {"the root cluster's top bit", kRootClusterOffset + 3, false},
        {"the boot code", 300, false},
        {"an extended boot sector", 5 * 512 + 17, false},
        {"the checksum sector itself", 11 * 512 + 200, false},
        {"the volume flags", kVolumeFlagsOffset + 1, true},
        {"the share in use", kPercentInUseOffset, true},
    };
    for (const Case& c : cases) {
        TestVolume v(3, 200);
        // Sealing writes the checksum sector; each case then flips the top bit of one byte in the
        // 12-sector region, except byte 0, which stays as written.
        v.sealBootRegions();
        Bytes region(v.image.begin(), v.image.begin() + 12 * 512);
        if (c.byte != 0)
            region[c.byte] ^= std::byte{0x80};
        EXPECT_EQ(ExfatBootRegionChecks(ByteView(region)), c.checks) << c.what;
    }
    TestVolume v(3, 200);
    v.sealBootRegions();
    // Eleven sectors lack the checksum sector, so the check fails.
    EXPECT_FALSE(ExfatBootRegionChecks(ByteView(v.image).first(11 * 512))) << "a region cut short";
}

// Values one flipped bit leaves in a boot sector that still passes the
// boot test: each sends the parse somewhere no volume lies.
TEST(ExfatBootTest, ImpossibleValuesAreTold) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        int width;  // bytes
        bool possible;
    };
    const Case cases[] = {
        {"as built", 0, 0xEB, 1, true},
        {"the root cluster's top bit", kRootClusterOffset, 0x80000004, 4, false},
        {"root cluster 0", kRootClusterOffset, 0, 4, false},
        {"root cluster past the heap", kRootClusterOffset, 202, 4, false},
        {"heap offset 0", kHeapOffsetOffset, 0, 4, false},
        {"FAT inside the boot regions", kFatOffsetOffset, 8, 4, false},
        {"no FAT", kFatLengthOffset, 0, 4, false},
        {"a FAT too short for the clusters", kFatLengthOffset, 1, 4, false},
        {"no clusters", kClusterCountOffset, 0, 4, false},
        {"a heap past the volume's end", kVolumeLengthOffset, 100, 8, false},
        {"one sector a cluster", kClusterShiftOffset, 0, 1, true},
    };
    for (const Case& c : cases) {
        TestVolume v(3, 200);
        Bytes boot(v.image.begin(), v.image.begin() + 512);
        // The value is written little-endian over width bytes at the field's offset.
        for (int i = 0; i < c.width; ++i)
            boot[c.offset + static_cast<std::size_t>(i)] = static_cast<std::byte>(c.value >> (8 * i));
        EXPECT_EQ(ExfatBootValuesPossible(ByteView(boot)), c.possible) << c.what;
    }
}

}  // namespace
}  // namespace exfat_test
