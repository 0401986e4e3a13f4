#include "Platform/BlockDevice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/FakeBlockDevices.h"

using namespace std::chrono_literals;
using platform::IoFailure;

TEST(BlockDeviceTest, ErrorsThatMeanTheDeviceIsGone) {
    struct Case {
        int error;
        bool nodePresent;
        IoFailure expected;
    };
    const Case cases[] = {
        {ENODEV, true, IoFailure::Gone},   {ENXIO, true, IoFailure::Gone},  {ENOMEDIUM, true, IoFailure::Gone},
        {ENOENT, true, IoFailure::Gone},   {EIO, false, IoFailure::Gone},   {EIO, true, IoFailure::Media},
        {EINVAL, false, IoFailure::Other}, {EFAULT, true, IoFailure::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::classifyReadError(c.error, c.nodePresent), c.expected) << c.error << " " << c.nodePresent;
}

TEST(BlockDeviceTest, ClosingEndsAReadThatWaitsOnTheDevice) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("slow", testing_support::LbaStampedImage(64));
    int error = 0;
    auto device = platform::BlockDevice::open("slow", error);
    ASSERT_TRUE(device);
    disk->hold();
    std::vector<std::byte> buf(4096, std::byte{0xEE});
    auto reading = std::async(std::launch::async, [&] { return device->read(buf, 0, 2048, 60s); });
    while (disk->reads().empty())
        std::this_thread::sleep_for(1ms);
    device->close();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "the reader still waits on a closed device";
    auto report = reading.get();
    EXPECT_EQ(report.status.failure, IoFailure::Closed);
    EXPECT_EQ(report.bytesDone, 0u);
    EXPECT_EQ(device->read(buf, 0, 2048, 1s).status.failure, IoFailure::Closed);
    disk->release();
    EXPECT_EQ(buf[0], std::byte{0xEE});
}

TEST(BlockDeviceTest, ADeviceStuckInAReadIsLetGoAndFreedWhenTheReadReturns) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("stuck", testing_support::LbaStampedImage(64));
    const long unused = disk.use_count();
    int error = 0;
    auto device = platform::BlockDevice::open("stuck", error);
    ASSERT_TRUE(device);
    disk->hold();
    std::vector<std::byte> buf(512);
    EXPECT_EQ(device->read(buf, 0, 512, 20ms).status.failure, IoFailure::Timeout);
    // On a busy machine the 20 ms can pass before the read reaches the
    // device: wait for it to get there, however long that takes.
    while (disk->reads().empty())
        std::this_thread::sleep_for(1ms);
    auto dropped = std::async(std::launch::async, [&] { device.reset(); });
    // A destruction that hangs on the stuck read never ends: the test's own
    // time limit tells it.
    dropped.wait();
    EXPECT_GT(disk.use_count(), unused) << "the stuck read still holds the file";
    disk->release();
    // The file is closed once the read came back (else this waits until the
    // test's time limit).
    while (disk.use_count() > unused)
        std::this_thread::sleep_for(1ms);
}

TEST(BlockDeviceTest, TheRootFileSystemIsFoundInTheMountTable) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    auto mount = platform::mountPointOf(major(st.st_dev), minor(st.st_dev));
    if (!mount)
        GTEST_SKIP() << "the root file system has no block device here";
    EXPECT_EQ(*mount, "/");
    EXPECT_FALSE(platform::mountPointOf(4095, 1048575).has_value());
}

TEST(BlockDeviceTest, ScatteredExtentsArriveBackToBackInOrderAndStopAtAFailure) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("scattered", testing_support::LbaStampedImage(4096));
    disk->setConcurrentReads(true);
    disk->failAt(3000 * 512, IoFailure::Media, EIO);
    int error = 0;
    auto device = platform::BlockDevice::open("scattered", error);
    ASSERT_TRUE(device);
    // Out of the device's order, unaligned to the pieces, one longer than a piece.
    const platform::BlockDevice::Extent extents[] = {{900 * 512, 2 * 512}, {10 * 512, 5 * 512}, {2000 * 512, 512}};
    std::vector<std::byte> buf(8 * 512);
    auto report = device->readExtents(buf, extents, 4 * 512, 10s);
    ASSERT_TRUE(report.status.ok());
    EXPECT_EQ(report.bytesDone, buf.size());
    const std::uint64_t expected[] = {900, 901, 10, 11, 12, 13, 14, 2000};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(testing_support::StampedLba(buf, i * 512), expected[i]) << i;

    const platform::BlockDevice::Extent failing[] = {{100 * 512, 512}, {3000 * 512, 512}, {200 * 512, 512}};
    std::vector<std::byte> three(3 * 512, std::byte{0xEE});
    report = device->readExtents(three, failing, 4 * 512, 10s);
    EXPECT_EQ(report.status.failure, IoFailure::Media);
    EXPECT_EQ(report.bytesDone, 512u) << "the extent before the failure only";
    EXPECT_EQ(testing_support::StampedLba(three, 0), 100u);
    EXPECT_EQ(three[2 * 512], std::byte{0xEE}) << "nothing placed after the failure";
}

// A reader that goes on where its last request ended finds the next stretch
// read ahead; a request that asks for something else, or for the same
// bytes cut differently, is read afresh, and a failure met ahead is the
// failure of the request that needs those bytes, no earlier one's.
TEST(BlockDeviceTest, ASequentialReaderFindsTheNextStretchReadAhead) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("stream", testing_support::LbaStampedImage(4096));
    disk->setConcurrentReads(true);
    disk->failAt(200 * 512, IoFailure::Media, EIO);
    int error = 0;
    auto device = platform::BlockDevice::open("stream", error);
    ASSERT_TRUE(device);
    constexpr std::uint32_t kPiece = 8 * 512;
    std::vector<std::byte> buf(32 * 512);
    auto readAt = [&](std::uint64_t lba) { return device->read(buf, lba * 512, kPiece, 10s); };
    auto readsFrom = [&](std::size_t first) {
        auto all = disk->reads();
        return std::vector(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
    };

    ASSERT_TRUE(readAt(0).status.ok());
    ASSERT_TRUE(readAt(32).status.ok());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (disk->completedReads() < 12 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(disk->completedReads(), 12) << "the stretch after the second request is read ahead";
    const std::size_t before = disk->reads().size();
    auto report = readAt(64);
    ASSERT_TRUE(report.status.ok());
    EXPECT_EQ(report.bytesDone, buf.size());
    for (std::size_t s = 0; s < 32; ++s)
        ASSERT_EQ(testing_support::StampedLba(buf, s * 512), 64 + s);
    for (const auto& [offset, length] : readsFrom(before))
        EXPECT_GE(offset, 96u * 512) << "asked again for bytes read ahead";

    // The same bytes cut differently, and a stretch elsewhere: read as asked.
    std::vector<std::byte> other(5 * 512);
    for (std::uint64_t lba : {97u, 1000u, 96u}) {
        report = device->read(other, lba * 512, 2 * 512, 10s);
        ASSERT_TRUE(report.status.ok());
        for (std::size_t s = 0; s < 5; ++s)
            EXPECT_EQ(testing_support::StampedLba(other, s * 512), lba + s) << lba;
    }

    // Sequential again up to the bad sector at 200, which lies ahead of the
    // request for 160: that request succeeds, the one for 192 fails there.
    ASSERT_TRUE(readAt(128).status.ok());
    ASSERT_TRUE(readAt(160).status.ok());
    std::fill(buf.begin(), buf.end(), std::byte{0xEE});
    report = readAt(192);
    EXPECT_EQ(report.status.failure, IoFailure::Media);
    EXPECT_EQ(report.bytesDone, kPiece) << "the piece before the bad sector only";
    EXPECT_EQ(testing_support::StampedLba(buf, 7 * 512), 199u);
    EXPECT_EQ(buf[8 * 512], std::byte{0xEE}) << "nothing placed after the failure";
}
