#include <gtest/gtest.h>

#include "ParseFileSystem/ParseExfat/ExfatChain.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"

namespace exfat_test {
namespace {

using namespace exfat;

class ExfatChainTest : public testing::Test {
protected:
    ExfatGeometry g = [] {
        ExfatGeometry geo;
        geo.clusterShift = 3;  // 4 KiB clusters
        geo.clusterCount = 100;
        geo.heapOffset = 64;
        return geo;
    }();
    Bytes fat = Bytes((g.clusterCount + 2) * 4, std::byte{0});
    void link(std::uint32_t from, std::uint32_t to) { writeLe<std::uint32_t>(MutableByteView(fat), from * 4, to); }
    ByteView fatView() const { return ByteView(fat); }
    std::vector<ClusterExtent> fileExtents(std::uint32_t first, std::uint64_t size, bool fatChain,
                                           std::uint64_t bitmapBytes = 13) {
        std::vector<ClusterExtent> e;
        GetExfatClusterList(g, fatView(), bitmapBytes, first, size, fatChain, e);
        return e;
    }
};

TEST_F(ExfatChainTest, DirectoryChainFollowsTheFat) {
    link(10, 20);
    link(20, 11);
    link(11, kFatEndOfChain);
    bool broken = true;
    EXPECT_EQ(GetExfatChain(g, fatView(), 10, kMaxDirBytes, false, ChainBreak::Ends, &broken),
              (std::vector<std::uint32_t>{10, 20, 11}));
    EXPECT_FALSE(broken) << "an end of chain ends a folder whole";
    // Cut at the size limit, whatever the entry after it holds.
    link(20, 0);
    EXPECT_EQ(GetExfatChain(g, fatView(), 10, 4097, false, ChainBreak::Ends, &broken),
              (std::vector<std::uint32_t>{10, 20}));
    EXPECT_FALSE(broken);
    // A contiguous directory never reads the FAT, whatever stale values it holds.
    link(40, 12);
    EXPECT_EQ(GetExfatChain(g, fatView(), 40, 2 * 4096, true, ChainBreak::Ends, &broken),
              (std::vector<std::uint32_t>{40, 41}));
    EXPECT_FALSE(broken);
    // Invalid first clusters give nothing; without a FAT only the first cluster is known.
    EXPECT_TRUE(GetExfatChain(g, fatView(), 1, kMaxDirBytes, false, ChainBreak::Ends).empty());
    EXPECT_TRUE(GetExfatChain(g, fatView(), 102, kMaxDirBytes, false, ChainBreak::Ends).empty());
    EXPECT_EQ(GetExfatChain(g, ByteView(), 60, kMaxDirBytes, false, ChainBreak::Ends),
              (std::vector<std::uint32_t>{60}));
}

// A live folder's chain ends at an entry it cannot follow and says so; a
// deleted folder's FAT entries may have been cleared, so its chain runs on
// to the next cluster (a loop ends it too, but neither is told).
TEST_F(ExfatChainTest, BrokenDirectoryChainEndsLiveAndRunsOnDeleted) {
    struct Case {
        const char* name;
        std::uint32_t entry;  // what the FAT entry of the chain's second cluster holds
        std::vector<std::uint32_t> live;
        std::vector<std::uint32_t> deleted;
    };
    const Case cases[] = {
        {"free", 0, {30, 31}, {30, 31, 32, 33}},
        {"bad", 0xFFFFFFF7, {30, 31}, {30, 31, 32, 33}},
        {"out of the heap", 200, {30, 31}, {30, 31, 32, 33}},
        {"cluster 1", 1, {30, 31}, {30, 31}},
        {"back to the first", 30, {30, 31}, {30, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link(30, 31);
        link(31, c.entry);
        link(32, 33);
        link(33, kFatEndOfChain);
        bool broken = false;
        EXPECT_EQ(GetExfatChain(g, fatView(), 30, 4 * 4096, false, ChainBreak::Ends, &broken), c.live);
        EXPECT_TRUE(broken);
        EXPECT_EQ(GetExfatChain(g, fatView(), 30, 4 * 4096, false, ChainBreak::RunsOn, &broken), c.deleted);
        EXPECT_FALSE(broken);
    }
}

TEST_F(ExfatChainTest, DirectoryChainStaysInsideHeapAndSizeCap) {
    // Cluster count + 1 is the last valid cluster.
    EXPECT_EQ(GetExfatChain(g, fatView(), 99, 10 * 4096, true, ChainBreak::Ends), (std::vector<std::uint32_t>{99, 100, 101}));
    link(101, 200);  // past the heap: the next cluster, which is past the heap too
    EXPECT_EQ(GetExfatChain(g, fatView(), 101, 10 * 4096, false, ChainBreak::RunsOn),
              (std::vector<std::uint32_t>{101}));
    // A length of 2^63 reads at most the heap, never more than 256 MiB.
    EXPECT_EQ(GetExfatChain(g, fatView(), 2, 1ull << 63, true, ChainBreak::Ends).size(), 100u);
    ExfatGeometry big = g;
    big.clusterShift = 0;
    big.clusterCount = 4000000;
    EXPECT_EQ(GetExfatChain(big, ByteView(), 2, 1ull << 63, true, ChainBreak::Ends).size(), kMaxDirBytes / 512);
}

TEST_F(ExfatChainTest, ContiguousFileIsOneExtentCutAtTheHeap) {
    auto e = fileExtents(10, 10000, false);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, 10u);
    EXPECT_EQ(e[0].count, 3u);
    e = fileExtents(95, 1ull << 63, false);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].count, 7u);  // 95 .. 101
    EXPECT_TRUE(fileExtents(0, 100, false).empty());
    EXPECT_TRUE(fileExtents(1, 100, true).empty());
    EXPECT_TRUE(fileExtents(10, 0, false).empty());
    EXPECT_TRUE(fileExtents(102, 100, false).empty());
}

TEST_F(ExfatChainTest, FragmentedFileFollowsTheChain) {
    link(10, 11);
    link(11, 30);
    link(30, 31);
    link(31, 12);
    link(12, kFatEndOfChain);
    auto e = fileExtents(10, 5 * 4096, true);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].first, 10u);
    EXPECT_EQ(e[0].count, 2u);
    EXPECT_EQ(e[1].first, 30u);
    EXPECT_EQ(e[1].count, 2u);
    EXPECT_EQ(e[2].first, 12u);
    EXPECT_EQ(e[2].count, 1u);
    // Only as many clusters as the size needs.
    EXPECT_EQ(fileExtents(10, 4096 + 1, true).back().count, 2u);
}

// A live file's chain ends where its FAT cannot be followed: the next
// cluster may be another live file's, so the extents end short of the size.
TEST_F(ExfatChainTest, LiveChainEndsAtABrokenEntry) {
    const struct {
        const char* what;
        std::uint32_t entry;
    } cases[] = {
        {"free", 0},
        {"end of chain before the size", kFatEndOfChain},
        {"bad cluster", 0xFFFFFFF7},
        {"past the heap", 102},
        {"cluster 1", 1},
    };
    for (const auto& c : cases) {
        link(20, 21);
        link(21, c.entry);
        auto e = fileExtents(20, 4 * 4096, true);
        ASSERT_EQ(e.size(), 1u) << c.what;
        EXPECT_EQ(e[0].first, 20u) << c.what;
        EXPECT_EQ(e[0].count, 2u) << c.what;
    }
    // No bitmap, or a pointer past it, changes nothing for a live chain.
    link(40, 70);
    link(70, kFatEndOfChain);
    auto e = fileExtents(40, 2 * 4096, true, 0);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].first, 70u);
    EXPECT_EQ(fileExtents(40, 2 * 4096, true, 2).size(), 2u);
    // A contiguous file never reads the FAT.
    EXPECT_EQ(fileExtents(20, 4 * 4096, false)[0].count, 4u);
}

TEST_F(ExfatChainTest, DeletedChainRunsOnPastBrokenEntries) {
    auto deleted = [&](std::uint32_t first, std::uint64_t size, std::uint64_t bitmapBytes = 13) {
        std::vector<ClusterExtent> e;
        GetExfatClusterList(g, fatView(), bitmapBytes, first, size, true, e, ChainBreak::RunsOn);
        return e;
    };
    // Cleared FAT entries and end-of-chain before the size: the next clusters.
    link(20, kFatEndOfChain);
    auto e = deleted(20, 3 * 4096);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].count, 3u);
    // No bitmap: every step is the next cluster.
    link(40, 70);
    EXPECT_EQ(deleted(40, 2 * 4096, 0)[0].count, 2u);
    // A pointer past the bitmap's bytes: the next cluster.
    EXPECT_EQ(deleted(40, 2 * 4096, 2)[0].count, 2u);
    // A length of 2^63 along cleared entries stops at the heap's end.
    Bytes zero((g.clusterCount + 2) * 4, std::byte{0});
    std::vector<ClusterExtent> all;
    GetExfatClusterList(g, ByteView(zero), 13, 2, 1ull << 63, true, all, ChainBreak::RunsOn);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].count, 100u);
}

TEST_F(ExfatChainTest, FileChainBounds) {
    // A loop ends; the extents never hold a cluster twice.
    link(50, 51);
    link(51, 50);
    auto e = fileExtents(50, 1ull << 63, true);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].count, 2u);
    // Without a FAT a chained file is taken as contiguous (the caller marks the guess).
    std::vector<ClusterExtent> noFat;
    EXPECT_TRUE(GetExfatClusterList(g, ByteView(), 13, 5, 2 * 4096, true, noFat));
    EXPECT_EQ(noFat[0].count, 2u);
}

// A deleted chained file: live clusters 10-12, 20-40 and 90-101 are set in
// the bitmap; the guess takes free clusters only, or follows what is left
// of the chain where it still leads to a free cluster.
TEST_F(ExfatChainTest, DeletedChainTakesFreeClustersOnly) {
    Bytes bitmap(13, std::byte{0});
    auto use = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t c = from; c <= to; ++c)
            bitmap[(c - 2) / 8] |= std::byte{static_cast<std::uint8_t>(1u << ((c - 2) % 8))};
    };
    use(10, 12);
    use(20, 40);
    use(90, 101);
    link(60, 70);  // a chain left in place by the deleting driver
    link(70, 62);
    struct Case {
        const char* what;
        std::uint32_t first, clusters;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;  // {first, count}
        bool whole;
    };
    const Case cases[] = {
        {"cleared entries around live files", 8, 9, {{8, 2}, {13, 7}}, true},
        {"a chain still in place is followed", 60, 4, {{60, 1}, {70, 1}, {62, 2}}, true},
        {"the first cluster in use again", 11, 2, {}, false},
        {"free clusters run out before the size", 85, 8, {{85, 5}}, false},
    };
    for (const Case& c : cases) {
        std::vector<ClusterExtent> e;
        EXPECT_EQ(GetExfatDeletedClusterList(g, fatView(), ByteView(bitmap), c.first, c.clusters * 4096ull - 5, e),
                  c.whole)
            << c.what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const ClusterExtent& x : e)
            got.emplace_back(x.first, x.count);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(ExfatClusterSetTest, SwitchesToBitsWithoutForgetting) {
    ClusterSet set(20000);
    for (std::uint32_t c = 2; c < 10000; c += 2)
        EXPECT_TRUE(set.insert(c));
    for (std::uint32_t c = 2; c < 10000; c += 2)
        EXPECT_FALSE(set.insert(c)) << c;
    EXPECT_TRUE(set.insert(3));
    EXPECT_FALSE(set.insert(3));
    EXPECT_FALSE(set.insert(20000)) << "past the bound counts as taken";
}

}  // namespace
}  // namespace exfat_test
