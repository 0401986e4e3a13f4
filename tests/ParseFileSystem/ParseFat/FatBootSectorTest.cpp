/*
 * Checks the FAT16 and FAT32 boot-sector tests and the geometry read from a boot sector. Each case
 * starts from a sector made by makeBootSector from BootParams and edits a few bytes at their BPB
 * offsets. It then compares the test's answer, or ReadFatGeometry's region starts, counts and
 * cluster mapping, with values worked out from the parameters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"

using namespace fat;
using namespace fat_test;

namespace {

// One variation of a freshly made sector: change edits its bytes in place. The FAT32 table reuses
// the flag as its expected IsFat32BootSector answer.
struct BootCase {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    bool fat16;  // expected answer of the FAT16 test on a FAT16 sector
};

// A missing jump passes while byte 2 still holds the nop, and a size of 4096 passes but 768 does
// not. Unusual geometry passes only while reserved sectors, FAT size, root entries and a total
// past the metadata all stay sound. With the made geometry, an unsound layout still passes.
TEST(FatBootSectorTest, Fat16TestChecksEveryField) {
    const BootCase cases[] = {
        {"as made", [](auto&) {}, true},
        {"no jump but nop at 2", [](auto& b) { b[0] = 0; }, true},
        {"neither jump nor nop", [](auto& b) { b[0] = 0; b[2] = 0; }, false},
        {"no signature", [](auto& b) { b[511] = 0; }, false},
        {"sector size 768", [](auto& b) { b[11] = 0; b[12] = 3; }, false},
        {"sector size 4096", [](auto& b) { b[11] = 0; b[12] = 0x10; }, true},
        {"3 sectors per cluster", [](auto& b) { b[13] = 3; }, false},
        {"0 sectors per cluster", [](auto& b) { b[13] = 0; }, false},
        {"three FATs", [](auto& b) { b[16] = 3; }, false},
        {"media F0", [](auto& b) { b[21] = 0xF0; }, false},
        {"other geometry, heads 255", [](auto& b) { b[24] = 32; }, true},
        {"other geometry, 63 sectors", [](auto& b) { b[26] = 16; }, true},
        {"other geometry both, sound layout (mkfs.vfat on a file)", [](auto& b) { b[24] = 32; b[26] = 16; }, true},
        {"geometry 0/0, sound layout", [](auto& b) { b[24] = b[26] = 0; }, true},
        {"other geometry, no reserved sectors", [](auto& b) { b[24] = 32; b[26] = 16; b[14] = 0; }, false},
        {"other geometry, no FAT size", [](auto& b) { b[24] = 32; b[26] = 16; b[22] = b[23] = 0; }, false},
        {"other geometry, no root entries", [](auto& b) { b[24] = 32; b[26] = 16; b[17] = b[18] = 0; }, false},
        {"other geometry, total inside the metadata",
         [](auto& b) { b[24] = 32; b[26] = 16; b[19] = 10; b[20] = 0; b[32] = b[33] = b[34] = b[35] = 0; }, false},
        {"classic geometry, unsound layout", [](auto& b) { b[14] = 0; b[22] = b[23] = 0; }, true},
        {"no FAT16 name", [](auto& b) { b[58] = '2'; }, false},
    };
    for (const auto& c : cases) {
        auto b = makeBootSector(BootParams{});
        c.change(b);
        EXPECT_EQ(IsFat16BootSector(view(b)), c.fat16) << c.what;
        EXPECT_FALSE(IsFat32BootSector(view(b))) << c.what;
    }
}

// Unlike FAT16, this test takes jump 0xE9 and media 0xF0, and refuses a sector with only the nop,
// media 0xF9 or a zero FAT count.
TEST(FatBootSectorTest, Fat32TestChecksEveryField) {
    const BootCase cases[] = {
        {"as made", [](auto&) {}, true},
        {"jump E9", [](auto& b) { b[0] = 0xE9; }, true},
        {"nop only", [](auto& b) { b[0] = 0; }, false},
        {"media F0", [](auto& b) { b[21] = 0xF0; }, true},
        {"media F9", [](auto& b) { b[21] = 0xF9; }, false},
        {"no FAT32 name", [](auto& b) { b[85] = '6'; }, false},
        {"no FATs", [](auto& b) { b[16] = 0; }, false},
    };
    BootParams p;
    p.fat32 = true;
    for (const auto& c : cases) {
        auto b = makeBootSector(p);
        c.change(b);
        EXPECT_EQ(IsFat32BootSector(view(b)), c.fat16) << c.what;
    }
    EXPECT_FALSE(IsFat32BootSector(view(std::vector<std::uint8_t>(100, 0)))) << "cut short";
}

TEST(FatBootSectorTest, GeometryOfFat16AndFat32) {
    // At LBA 100 the expected values imply 4 reserved sectors (FAT at 104) and 4 per FAT (second
    // at 108, root at 112). The 64 root entries of 32 bytes fill 4 sectors, so data starts at 116
    // with cluster 2. The 2048 sectors less 16 of metadata leave 2032 clusters.
    auto g16 = ReadFatGeometry(view(makeBootSector(BootParams{})), 100);
    ASSERT_TRUE(g16);
    EXPECT_EQ(g16->type, kFsFat16);
    EXPECT_EQ(g16->firstFatLba(), 104u);
    EXPECT_EQ(g16->secondFatLba(), 108u);
    EXPECT_EQ(g16->rootRegionLba(), 112u);
    EXPECT_EQ(g16->firstDataLba(), 116u);  // 64 entries: 4 sectors
    EXPECT_EQ(g16->dataClusters(), 2048u - 16);
    EXPECT_EQ(g16->clusterToLba(2), 116u);

    BootParams p;
    p.fat32 = true;
    p.sectorsPerCluster = 8;
    p.fatSectors = 16;
    p.totalSectors = 100000;
    // FAT32 has no root region, so data starts after 4 reserved sectors and two 16-sector FATs, at
    // 36. Cluster 3 lies one 8-sector cluster later, at 44.
    auto g32 = ReadFatGeometry(view(makeBootSector(p)), 0);
    ASSERT_TRUE(g32);
    EXPECT_EQ(g32->type, kFsFat32);
    EXPECT_EQ(g32->firstDataLba(), 36u);
    EXPECT_EQ(g32->clusterToLba(3), 44u);
    // 16 FAT sectors hold 2048 entries: clusters beyond them cannot be used.
    EXPECT_EQ(g32->maxCluster(), 2047u);
}

// A 4096-byte sector is 8 units of 512. One reserved sector puts the FAT at 8, and each 2-sector
// FAT spans 16 units, putting the second at 24 and the root at 40. The 2048-byte root adds 4
// units, so data starts at 44 and cluster 3 is at 52.
TEST(FatBootSectorTest, LargeSectorsAreScaledTo512ByteUnits) {
    BootParams p;
    p.bytesPerSector = 4096;
    p.reserved = 1;
    p.fatSectors = 2;
    p.totalSectors = 1000;
    auto g = ReadFatGeometry(view(makeBootSector(p)), 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->sectorsPerCluster, 8u);
    EXPECT_EQ(g->firstFatLba(), 8u);
    EXPECT_EQ(g->secondFatLba(), 24u);
    EXPECT_EQ(g->rootRegionLba(), 40u);
    EXPECT_EQ(g->firstDataLba(), 44u);
    EXPECT_EQ(g->sectorCount, 8000u);
    EXPECT_EQ(g->clusterToLba(3), 52u);
}

// Ten sectors is less than the 16 of metadata: the count stays 0 instead of wrapping.
TEST(FatBootSectorTest, ClusterCountsNeverWrap) {
    BootParams p;
    p.totalSectors = 10;  // smaller than reserved + FATs + root
    auto g = ReadFatGeometry(view(makeBootSector(p)), 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->dataClusters(), 0u);
    EXPECT_FALSE(g->isDataCluster(2));
    EXPECT_FALSE(g->isDataCluster(0xFFFF));

    // 116 sectors leave 100 one-sector clusters, numbered 2 to 101.
    p.totalSectors = 16 + 100;  // the metadata and 100 clusters
    g = ReadFatGeometry(view(makeBootSector(p)), 0);
    EXPECT_EQ(g->dataClusters(), 100u);
    EXPECT_TRUE(g->isDataCluster(2));
    EXPECT_TRUE(g->isDataCluster(101));
    EXPECT_FALSE(g->isDataCluster(102));
    EXPECT_FALSE(g->isDataCluster(1));
}

// With the 32-bit total at offset 32 zeroed, the 16-bit total at offset 19 is used.
TEST(FatBootSectorTest, SmallFat16TakesTheSixteenBitTotal) {
    auto b = makeBootSector(BootParams{});
    writeLe<std::uint32_t>(std::as_writable_bytes(std::span(b)), 32, 0);
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(b)), 19, 3000);
    EXPECT_EQ(BootTotalSectors(view(b)), 3000u);
    auto g = ReadFatGeometry(view(b), 0);
    EXPECT_EQ(g->dataClusters(), 3000u - 16);
}

// Zero sectors per cluster, zero FATs or a 64-byte buffer give no geometry.
TEST(FatBootSectorTest, UnusableLayoutsGiveNoGeometry) {
    auto b = makeBootSector(BootParams{});
    b[13] = 0;
    EXPECT_FALSE(ReadFatGeometry(view(b), 0));
    b = makeBootSector(BootParams{});
    b[16] = 0;
    EXPECT_FALSE(ReadFatGeometry(view(b), 0));
    EXPECT_FALSE(ReadFatGeometry(view(std::vector<std::uint8_t>(64, 0)), 0));
}

}  // namespace
