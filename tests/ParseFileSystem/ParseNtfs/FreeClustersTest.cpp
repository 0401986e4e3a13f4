/*
 * Tests NtfsRangeHasFreeCluster on a hand-made bitmap for a partition at LBA 1000 with 8-sector
 * clusters. Each case gives an inclusive LBA range, which the function maps to clusters, and the
 * bits of those clusters decide the answer.
 */
#include <gtest/gtest.h>

#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/FreeClusters.h"

namespace {

using namespace ntfs_test;

TEST(FreeClustersTest, AnswersFromTheBitsOfTheRange) {
    CPartInfo part;
    part.startLba = 1000;
    part.sectorCount = 8 * 64;  // 64 clusters of 8 sectors
    auto boot = makeBootSector({});
    std::copy(boot.begin(), boot.end(), part.bootSector.begin());
    // Clusters 0-15 used, 16 free, 17-39 used, 40-47 free, the map ends at 48.
    Bytes map = {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x00};
    ByteView m = asBytes(map.data(), map.size());
    auto lba = [](std::uint64_t cluster) { return 1000 + cluster * 8; };
    struct Case {
        const char* what;
        std::uint64_t first, last;
        bool free;
    };
    const Case cases[] = {
        {"used clusters", lba(0), lba(16) - 1, false},
        {"one free cluster in the middle", lba(8), lba(30), true},
        {"free cluster at the end", lba(17), lba(40), true},
        {"used up to the free run", lba(17), lba(40) - 1, false},
        {"starts before the volume", 0, lba(3), false},
        {"wholly before the volume", 0, 999, false},
        {"past the bitmap", lba(48), lba(63), false},
        {"partial first cluster rounds up", lba(15) + 1, lba(17) - 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ntfs::NtfsRangeHasFreeCluster(part, m, c.first, c.last), c.free) << c.what;
    // With an empty bitmap, the range is reported as having a free cluster.
    EXPECT_TRUE(ntfs::NtfsRangeHasFreeCluster(part, {}, lba(0), lba(1)));
    EXPECT_TRUE(ntfs::NtfsRangeHasFreeCluster(part, m, lba(0), ~std::uint64_t{0}));  // clipped to the volume
}

}  // namespace
