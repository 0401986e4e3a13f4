// The save walk's read ahead: bytes handed over whole and in the walk's
// order; passed, unplanned and failed extents leave the read to the walk.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "FileModel/ScanSave/SavePrefetch.h"
#include "tests/support/FakeBlockDevices.h"

namespace {

TEST(SavePrefetchTest, HandsOverWhatItReadInTheWalksOrder) {
    testing_support::FakeBlockBackend backend;
    auto device = backend.add("prefetch0", testing_support::LbaStampedImage(4096));
    device->failAt(3000 * 512, platform::IoFailure::Media, EIO);
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk("prefetch0", disk));
    SavePrefetch prefetch(disk);
    const SavePrefetch::Extent planned[] = {{100, 2}, {200, 1}, {300, 4}, {3000, 2}, {400, 2}};
    prefetch.Plan(planned);
    ASSERT_TRUE(device->waitForCompletedReads(5, std::chrono::seconds(10)));

    std::array<std::byte, 1024> two;
    std::array<std::byte, 512> one;
    std::array<std::byte, 2048> four;
    EXPECT_FALSE(prefetch.Take(100, one)) << "another length: not the planned extent";
    ASSERT_TRUE(prefetch.Take(200, one)) << "the first one passed";
    EXPECT_EQ(testing_support::StampedLba(one, 0), 200u);
    EXPECT_FALSE(prefetch.Take(100, two)) << "passed, dropped";
    EXPECT_FALSE(prefetch.Take(9, two)) << "never planned";
    ASSERT_TRUE(prefetch.Take(300, four));
    EXPECT_EQ(testing_support::StampedLba(four, 3 * 512), 303u);
    EXPECT_FALSE(prefetch.Take(3000, two)) << "its read failed: the walk reads it and meets the error";
    ASSERT_TRUE(prefetch.Take(400, two));
    EXPECT_EQ(testing_support::StampedLba(two, 512), 401u);

    // Planned later, after the queue ran empty; neighbours on the device
    // planned apart are read together.
    const SavePrefetch::Extent scattered[] = {{700, 2}, {550, 2}, {702, 2}, {552, 2}};
    prefetch.Plan(scattered);
    ASSERT_TRUE(device->waitForCompletedReads(7, std::chrono::seconds(10)));
    EXPECT_EQ(device->reads().at(5), std::make_pair(std::uint64_t{550 * 512}, std::uint64_t{4 * 512}));
    EXPECT_EQ(device->reads().at(6), std::make_pair(std::uint64_t{700 * 512}, std::uint64_t{4 * 512}));
    for (std::uint64_t lba : {700, 550, 702, 552}) {
        ASSERT_TRUE(prefetch.Take(lba, two));
        EXPECT_EQ(testing_support::StampedLba(two, 512), lba + 1);
    }

    // Planned later, after the queue ran empty.
    const SavePrefetch::Extent more[] = {{500, 2}};
    prefetch.Plan(more);
    ASSERT_TRUE(device->waitForCompletedReads(8, std::chrono::seconds(10)));
    ASSERT_TRUE(prefetch.Take(500, two));
    EXPECT_EQ(testing_support::StampedLba(two, 0), 500u);
}

TEST(SavePrefetchTest, ReadsNoFurtherAheadThanItsBoundAndStopsWithTheWalk) {
    testing_support::FakeBlockBackend backend;
    auto device = backend.add("prefetch1", testing_support::LbaStampedImage(1 << 17));
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk("prefetch1", disk));
    {
        SavePrefetch prefetch(disk);
        std::vector<SavePrefetch::Extent> planned;
        for (std::uint64_t k = 0; k < 60; ++k)
            planned.push_back({k * 2048, 2048});  // 1 MB each
        prefetch.Plan(planned);
        ASSERT_TRUE(device->waitForCompletedReads(32, std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LE(device->reads().size(), 33u) << "32 MB held at most";
        std::vector<std::byte> piece(2048 * 512);
        ASSERT_TRUE(prefetch.Take(0, piece));
        EXPECT_TRUE(device->waitForCompletedReads(33, std::chrono::seconds(10))) << "room again: it reads on";
    }  // destroyed mid-plan: the thread ends
    EXPECT_LE(device->reads().size(), 34u);
}

TEST(SavePrefetchTest, AWalkThatTakesOneFileAtATimeGetsItsReadsInWholeRequests) {
    testing_support::FakeBlockBackend backend;
    auto device = backend.add("prefetch3", testing_support::LbaStampedImage(2048));
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk("prefetch3", disk));
    SavePrefetch prefetch(disk);
    // More small files than may be read ahead, at two places far apart: a
    // request of 256 of them reads each place once.
    std::vector<SavePrefetch::Extent> planned;
    for (std::uint64_t k = 0; k < 4500; ++k)
        planned.push_back({k % 2 == 0 ? 10u : 1500u, 1});
    prefetch.Plan(planned);
    constexpr int kAhead = 4096 / 256 * 2;
    ASSERT_TRUE(device->waitForCompletedReads(kAhead, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(device->reads().size(), std::size_t{kAhead}) << "4096 files ahead at most";

    std::array<std::byte, 512> one;
    ASSERT_TRUE(prefetch.Take(10, one));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device->reads().size(), std::size_t{kAhead}) << "no request for the room of one file";
    for (int k = 1; k < 256; ++k) {
        ASSERT_TRUE(prefetch.Take(k % 2 == 0 ? 10 : 1500, one));
        EXPECT_EQ(testing_support::StampedLba(one, 0), k % 2 == 0 ? 10u : 1500u);
    }
    EXPECT_TRUE(device->waitForCompletedReads(kAhead + 2, std::chrono::seconds(10))) << "room for a request";
}

TEST(SavePrefetchTest, NeighboursComeFromOneReadAndAFailureBetweenThemReportsNothing) {
    testing_support::FakeBlockBackend backend;
    auto device = backend.add("prefetch2", testing_support::LbaStampedImage(8192));
    // A bad sector in the gap between two files, read by nobody but the read ahead.
    device->failAt(1010 * 512, platform::IoFailure::Media, EIO);
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk("prefetch2", disk));
    OtherReads = 0;
    OtherReadFails = 0;
    SavePrefetch prefetch(disk);
    // Cluster tails apart: 100-102 and 108-111 go together, then 1000-1001
    // and 1020 (the gap holds the bad sector), then 5000 alone (too far).
    const SavePrefetch::Extent planned[] = {{100, 3}, {108, 4}, {1000, 2}, {1020, 1}, {5000, 1}};
    prefetch.Plan(planned);
    ASSERT_TRUE(device->waitForCompletedReads(3, std::chrono::seconds(10)));

    std::array<std::byte, 1536> three;
    std::array<std::byte, 2048> four;
    std::array<std::byte, 1024> two;
    std::array<std::byte, 512> one;
    ASSERT_TRUE(prefetch.Take(100, three));
    EXPECT_EQ(testing_support::StampedLba(three, 2 * 512), 102u);
    ASSERT_TRUE(prefetch.Take(108, four));
    EXPECT_EQ(testing_support::StampedLba(four, 0), 108u);
    EXPECT_EQ(testing_support::StampedLba(four, 3 * 512), 111u);
    EXPECT_FALSE(prefetch.Take(1000, two)) << "its read failed: the walk reads it itself";
    EXPECT_FALSE(prefetch.Take(1020, one));
    ASSERT_TRUE(prefetch.Take(5000, one));
    EXPECT_EQ(testing_support::StampedLba(one, 0), 5000u);

    const auto reads = device->reads();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], std::make_pair(std::uint64_t{100 * 512}, std::uint64_t{12 * 512}));
    EXPECT_EQ(reads[1], std::make_pair(std::uint64_t{1000 * 512}, std::uint64_t{21 * 512}));
    // The failed read ahead is no failed read of the recovery; the stretch
    // after it was asked for again, and that request counts.
    EXPECT_EQ(OtherReadFails.load(), 0u);
    EXPECT_EQ(OtherReads.load(), 1u);
}

}  // namespace
