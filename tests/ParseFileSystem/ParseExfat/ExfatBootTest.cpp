#include <gtest/gtest.h>

#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"

namespace exfat_test {
namespace {

using namespace exfat;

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
        TestVolume v(0, 64);
        Bytes boot(v.image.begin(), v.image.begin() + 512);
        boot[c.offset] = std::byte{c.value};
        EXPECT_EQ(IsExfatBootSector(ByteView(boot)), c.accepted) << c.what;
    }
    Bytes noNop(512, std::byte{0});
    EXPECT_FALSE(IsExfatBootSector(ByteView(noNop)));
    EXPECT_FALSE(IsExfatBootSector(ByteView(noNop).first(100)));
}

TEST(ExfatBootTest, GeometryUsesSixtyFourBitPositions) {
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
    writeLe<std::uint32_t>(MutableByteView(boot), kClusterCountOffset, 0xFFFFFFF0);
    EXPECT_EQ(ExfatGeometryOf(ByteView(boot), 0).clusterCount, 100u);

    // A rebuilt record carries only the shift and the heap offset: the count
    // follows from the record's sector count.
    Bytes bare(512, std::byte{0});
    bare[kClusterShiftOffset] = std::byte{3};
    writeLe<std::uint32_t>(MutableByteView(bare), kHeapOffsetOffset, 4096);
    EXPECT_EQ(ExfatGeometryOf(ByteView(bare), 0, 4096 + 800).clusterCount, 100u);
    EXPECT_EQ(ExfatGeometryOf(ByteView(bare), 0, kUnknownSectorCount).clusterCount, kMaxClusterCount);
}

}  // namespace
}  // namespace exfat_test
