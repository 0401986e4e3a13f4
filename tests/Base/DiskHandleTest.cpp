/*
 * Tests the disk-handle layer against temporary image files and a fake block backend: opening
 * disks and partition images, sizing them, splitting reads into pieces, recovering around lost
 * sectors, timing out stuck pieces and reporting a disk's identity. Each test opens a CDiskHandle
 * with OpenDisk or OpenPartImage, reads through ReadSectors, and closes it with CloseDisk.
 * ReadSectors can also fill a SectorRead with an error code, the real byte count and the unread
 * sectors. SmallReadMode, the piece timeout, the read counters and the lost-sector record are
 * process-wide, so tests compare counter differences rather than absolute values. Every 512-byte
 * sector of a stamped image carries its own LBA, which StampedLba reads back to prove which sector
 * landed at each buffer position.
 */
#include "Base/DiskHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "Base/LostSectors.h"
#include "tests/Base/DiskTestFiles.h"
#include "tests/Base/SectorReadCases.h"
#include "tests/support/FakeBlockDevices.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::IoFailure;
using testing_support::FakeBlockBackend;
using testing_support::LbaStampedImage;
using testing_support::StampedLba;

namespace {

using disk_test::openFlagsOf;
using disk_test::TempDir;
using disk_test::writeFile;

// Every test leaves the process-wide read state as it found it.
class DiskHandleTest : public testing::Test {
protected:
    // Runs after each test even when an assertion ends it early, so a test that switches to small
    // reads or shortens the piece timeout cannot carry that into the next test.
    void TearDown() override {
        SmallReadMode = 0;
        SetReadPieceTimeout(kDefaultReadPieceTimeout);
    }
};

}  // namespace

// Runs the shared table of sector-read cases twice on one open image, first in the default mode
// and then with SmallReadMode set, so both piece sizes must give the same answers.
TEST_F(DiskHandleTest, ImageFileAnswersTheReadTable) {
    TempDir dir;
    const std::string image = dir.file("stamped.img");
    writeFile(image, LbaStampedImage(sector_cases::kCaseImageSectors));
    CPartInfo record;
    record.openPath = image;
    record.displayName = "Stamped image";
    record.sectorCount = sector_cases::kCaseImageSectors;
    CDiskHandle handle;
    // For an image of kCaseImageSectors sectors, the record's sectorCount is expected to give a
    // lastLba equal to the table's kLastLba.
    ASSERT_TRUE(OpenPartImage(record, handle));
    EXPECT_EQ(handle.lastLba, sector_cases::kLastLba);
    EXPECT_EQ(handle.displayName, "Stamped image");
    for (const auto& c : sector_cases::Cases())
        sector_cases::CheckCase(handle, c);
    SmallReadMode = 1;
    for (const auto& c : sector_cases::Cases())
        sector_cases::CheckCase(handle, c);
    CloseDisk(handle);
}

TEST_F(DiskHandleTest, OpenDiskOpensReadOnlyAndUncachedAndSizesTheFile) {
    TempDir dir;
    const std::string image = dir.file("disk.img");
    writeFile(image, LbaStampedImage(1000));
    // Grows the file 100 bytes past 1000 whole sectors, so LBA 1000 exists only in part; lastLba
    // 1000 shows that partial sector is counted.
    fs::resize_file(image, 1000 * 512 + 100);

    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk(image, handle));
    EXPECT_EQ(handle.size, 1000u * 512 + 100);
    EXPECT_EQ(handle.lastLba, 1000u) << "the partial last sector is readable";
    EXPECT_EQ(handle.displayName, image);
    EXPECT_EQ(handle.path, image);
    EXPECT_EQ(GetDiskSize(handle), handle.size);
    // The flags are read while the file is open; after CloseDisk the same query must find nothing,
    // which is how the test sees the close.
    auto flags = openFlagsOf(image);
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(*flags & O_DIRECT) << "reads must bypass the page cache where the file system allows";
    CloseDisk(handle);
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_FALSE(openFlagsOf(image).has_value()) << "closed";

    // An empty image is 0 bytes long, not as long as the file system it sits on.
    const std::string empty = dir.file("empty.img");
    writeFile(empty, {});
    CDiskHandle emptyHandle;
    ASSERT_TRUE(OpenDisk(empty, emptyHandle));
    EXPECT_EQ(emptyHandle.size, 0u);
    // With size 0, lastLba is also 0, so lastLba alone cannot tell an empty image from a
    // one-sector one; the failed read of LBA 0 shows that no sector exists.
    EXPECT_EQ(emptyHandle.lastLba, 0u);
    std::vector<std::byte> sector(512);
    EXPECT_FALSE(ReadSectors(emptyHandle, sector, 0, 1));
    CloseDisk(emptyHandle);
}

TEST_F(DiskHandleTest, AFailedOpenKeepsTheSystemsReasonForTheCaller) {
    TempDir dir;
    const std::string image = dir.file("disk.img");
    writeFile(image, LbaStampedImage(4));
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {dir.file("missing.img"), ENOENT},
        {dir.file(""), EISDIR},                 // a folder is no disk
        {image + "/below-a-file.img", ENOTDIR},
    };
    // Each failing path goes through both OpenDisk and OpenPartImage, and both must keep the errno
    // in openError; OpenErrorText must match strerror for it.
    for (const Case& c : cases) {
        CDiskHandle handle;
        EXPECT_FALSE(OpenDisk(c.path, handle)) << c.path;
        EXPECT_FALSE(handle.IsOpen());
        EXPECT_EQ(handle.openError, c.error) << c.path;
        EXPECT_EQ(OpenErrorText(handle), std::strerror(c.error)) << c.path;
        CPartInfo record;
        record.openPath = c.path;
        record.sectorCount = 4;
        CDiskHandle part;
        EXPECT_FALSE(OpenPartImage(record, part)) << c.path;
        EXPECT_EQ(part.openError, c.error) << c.path;
    }
    // The same handle opened again: a success clears the reason.
    CDiskHandle handle;
    // A failed open followed by a successful one on the same handle checks that openError is reset
    // to 0 and the text to empty, not left over from the failure.
    EXPECT_FALSE(OpenDisk(dir.file("missing.img"), handle));
    ASSERT_TRUE(OpenDisk(image, handle));
    EXPECT_EQ(handle.openError, 0);
    EXPECT_EQ(OpenErrorText(handle), "");
    CloseDisk(handle);
}

TEST_F(DiskHandleTest, ImageWithoutAKnownEndReadsUpToTheFileEnd) {
    TempDir dir;
    const std::string image = dir.file("open-ended.img");
    writeFile(image, LbaStampedImage(100));
    CPartInfo record;
    record.openPath = image;
    record.sectorCount = kUnknownSectorCount;
    CDiskHandle handle;
    ASSERT_TRUE(OpenPartImage(record, handle));
    // kUnknownSectorCount gives a lastLba of kUnknownEndLastLba, so only the file's own end bounds
    // the reads.
    EXPECT_EQ(handle.lastLba, kUnknownEndLastLba);

    std::vector<std::byte> buf(8 * 512, std::byte{0xEE});
    // LBAs 92 to 99 are the last eight sectors of the 100-sector file, so this read succeeds and
    // its eighth sector is stamped 99.
    EXPECT_TRUE(ReadSectors(handle, buf, 92, 8));
    EXPECT_EQ(StampedLba(buf, 7 * 512), 99u);
    SectorRead read;
    // From 96, eight sectors would need LBAs 96 to 103, but only 96 to 99 exist: realBytes is 4 x
    // 512, and the four missing sectors are zeroed over the 0xEE fill.
    EXPECT_FALSE(ReadSectors(handle, buf, 96, 8, read)) << "runs past the file's end";
    EXPECT_EQ(read.error, kReadErrorEndOfFile);
    EXPECT_EQ(read.realBytes, 4u * 512) << "the sectors up to the end are read";
    EXPECT_EQ(StampedLba(buf, 3 * 512), 99u);
    EXPECT_TRUE(std::all_of(buf.begin() + 4 * 512, buf.end(), [](std::byte b) { return b == std::byte{0}; }));
    // A read at kUnknownEndLastLba itself must fail, since the file ends long before it.
    EXPECT_FALSE(ReadSectors(handle, buf, kUnknownEndLastLba, 1));
}

// An image whose length is not whole sectors (512 x n + 185): the last
// sector's bytes are read, the rest of it is zeros, and the read is short.
TEST_F(DiskHandleTest, ThePartialLastSectorOfAnImageIsReadAsAShortRead) {
    TempDir dir;
    const std::string image = dir.file("tail.img");
    std::vector<std::byte> bytes = LbaStampedImage(65);
    // Replaces the stamp of sector 64 with a byte pattern, so the equality check below proves the
    // partial tail comes from the file.
    for (std::size_t i = 64 * 512; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>(i * 7 + 1);
    // Truncating to 64 x 512 + 185 leaves LBA 64 with only 185 real bytes.
    bytes.resize(64 * 512 + 185);
    writeFile(image, bytes);
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk(image, handle));
    EXPECT_EQ(handle.lastLba, 64u);
    for (std::uint32_t small : {0u, 1u}) {
        SmallReadMode = small;
        for (const std::uint64_t start : {64ull, 60ull, 0ull}) {
            SCOPED_TRACE(start);
            // Worked case: start 60 gives count 8, asking for LBAs 60 to 67; the real bytes are 4
            // x 512 + 185 = 2233, and the rest of the buffer must be zero.
            const std::uint32_t count = static_cast<std::uint32_t>(65 - start + 3);  // asks past the end
            std::vector<std::byte> buf(std::size_t{count} * 512, std::byte{0xEE});
            const std::uint32_t otherFails = OtherReadFails;
            SectorRead read;
            EXPECT_FALSE(ReadSectors(handle, buf, start, count, read));
            EXPECT_EQ(read.error, kReadErrorEndOfFile);
            const std::uint64_t real = read.realBytes;
            // Reaching the end of the data is reported as kReadErrorEndOfFile and must not add to
            // OtherReadFails.
            EXPECT_EQ(OtherReadFails, otherFails) << "the end of the data is no failed read";
            ASSERT_EQ(real, (64 - start) * 512 + 185);
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(real),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(start * 512)));
            EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(real), buf.end(),
                                    [](std::byte b) { return b == std::byte{0}; }));
        }
    }
    CloseDisk(handle);
}

TEST_F(DiskHandleTest, RecordArithmeticDoesNotWrap) {
    TempDir dir;
    const std::string image = dir.file("tiny.img");
    writeFile(image, LbaStampedImage(4));
    CPartInfo record;
    record.openPath = image;
    // A start near the maximum plus 100 sectors would wrap past zero; lastLba is expected to stop
    // at the maximum rather than wrap to a small number.
    record.startLba = std::numeric_limits<std::uint64_t>::max() - 10;
    record.sectorCount = 100;  // a damaged table entry whose end overflows
    CDiskHandle handle;
    ASSERT_TRUE(OpenPartImage(record, handle));
    EXPECT_EQ(handle.lastLba, std::numeric_limits<std::uint64_t>::max());
    std::vector<std::byte> buf(2 * 512, std::byte{0xEE});
    // The read fails at this huge offset but still zeroes the buffer, as buf[0] shows over the
    // 0xEE fill.
    EXPECT_FALSE(ReadSectors(handle, buf, record.startLba, 2)) << "no device has that offset";
    EXPECT_EQ(buf[0], std::byte{0});
}

TEST_F(DiskHandleTest, RequestsAreSplitIntoPiecesOfTheReadMode) {
    struct Case {
        std::uint32_t smallMode;
        std::uint64_t start;
        std::uint32_t count;
        std::vector<std::uint64_t> pieceSectors;
    };
    // Each case lists the sector count of every backend read: small mode splits at 256 sectors and
    // the default at 2048, with a shorter last piece; for example, 5000 sectors become 2048 + 2048
    // + 904.
    const Case cases[] = {
        {1, 0, 1000, {256, 256, 256, 232}},
        {1, 10, 512, {256, 256}},
        {0, 0, 5000, {2048, 2048, 904}},
        {0, 3, 2048, {2048}},
        {0, 0, 16384, {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "small " << c.smallMode << " count " << c.count);
        FakeBlockBackend backend;
        auto disk = backend.add("fake0", LbaStampedImage(20000));
        CDiskHandle handle;
        ASSERT_TRUE(OpenDisk("fake0", handle));
        SmallReadMode = c.smallMode;
        std::vector<std::byte> buf(std::size_t{c.count} * 512);
        ASSERT_TRUE(ReadSectors(handle, buf, c.start, c.count));
        auto reads = disk->reads();
        ASSERT_EQ(reads.size(), c.pieceSectors.size());
        std::uint64_t lba = c.start;
        // The pieces must be contiguous: each starts where the one before it ended, beginning at
        // start x 512.
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].first, lba * 512);
            EXPECT_EQ(reads[i].second, c.pieceSectors[i] * 512);
            lba += c.pieceSectors[i];
        }
        // The stamp of the last sector proves the pieces were copied to the right places in the
        // buffer.
        EXPECT_EQ(StampedLba(buf, buf.size() - 512), c.start + c.count - 1);
        CloseDisk(handle);
    }
}

TEST_F(DiskHandleTest, FourKilobyteBlocksAreReadWholeAndCutToTheSectorsAsked) {
    FakeBlockBackend backend;
    // A 4096-byte logical block holds eight 512-byte sectors, so the 8000-sector image still ends
    // at LBA 7999.
    auto disk = backend.add("fake4k", LbaStampedImage(8000), 4096);
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("fake4k", handle));
    EXPECT_EQ(handle.lastLba, 7999u);
    // These requests start or end off a block boundary (LBA 1, LBAs 7 to 8, the last LBA 7999, and
    // LBAs 3 to 2502), so partial blocks must be read whole and cut down.
    for (const auto& [start, count] : {std::pair<std::uint64_t, std::uint32_t>{1, 1}, {7, 2}, {7999, 1}, {3, 2500}}) {
        std::vector<std::byte> buf(std::size_t{count} * 512);
        ASSERT_TRUE(ReadSectors(handle, buf, start, count)) << start;
        EXPECT_EQ(StampedLba(buf, 0), start);
        EXPECT_EQ(StampedLba(buf, buf.size() - 512), start + count - 1);
    }
    // Every request that reaches the device must be a whole number of blocks in both offset and
    // length.
    for (const auto& [offset, length] : disk->reads()) {
        EXPECT_EQ(offset % 4096, 0u);
        EXPECT_EQ(length % 4096, 0u);
    }
}

// A device gone ends the request at the piece that failed: the earlier
// pieces stay, the rest is zeros, and nothing more is asked of it.
TEST_F(DiskHandleTest, AGoneDeviceKeepsTheEarlierPiecesAndZerosTheRest) {
    FakeBlockBackend backend;
    auto disk = backend.add("fake0", LbaStampedImage(40000));
    // Offset 3000 x 512 falls in LBAs 2048 to 4095, the second 2048-sector piece.
    disk->failAt(3000 * 512, IoFailure::Gone, ENODEV);  // inside the second piece
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("fake0", handle));
    std::vector<std::byte> buf(16384 * 512, std::byte{0xEE});
    const std::uint32_t chunkFails = ScanChunkReadFails;
    SectorRead read;
    EXPECT_FALSE(ReadSectors(handle, buf, 0, 16384, read));
    EXPECT_EQ(read.error, kReadErrorDeviceGone);
    // A gone device counts one failed chunk and stops: realBytes covers only the first piece, and
    // the 14336 sectors after it are unread.
    EXPECT_EQ(ScanChunkReadFails - chunkFails, 1u);
    EXPECT_EQ(read.realBytes, 2048u * 512);
    EXPECT_EQ(read.unread.count, 16384u - 2048);
    EXPECT_EQ(StampedLba(buf, 2047 * 512), 2047u) << "the first piece stays";
    EXPECT_TRUE(std::all_of(buf.begin() + 2048 * 512, buf.end(), [](std::byte b) { return b == std::byte{0}; }));
    // The backend saw two reads, the good piece and the failed one; the six pieces after them are
    // never requested.
    EXPECT_EQ(disk->reads().size(), 2u) << "no piece after the failed one";
    CloseDisk(handle);
}

// Sectors the device cannot read cost those sectors only: the piece that
// failed is read again in smaller pieces and those sector by sector, so
// every other sector of the request is there, the lost ones are zeros and
// listed, and the request counts once, as failed, with its lost sectors.
TEST_F(DiskHandleTest, UnreadableSectorsCostThoseSectorsOnly) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> bad;
        IoFailure failure;
        std::uint32_t smallMode;
    };
    std::vector<std::uint64_t> run;  // 100 in a row across a piece's edge
    for (std::uint64_t lba = 2000; lba < 2100; ++lba)
        run.push_back(lba);
    // Each case sets the bad sectors, the kind of failure and the read mode; the first bad sector
    // also fixes the expected realBytes.
    const Case cases[] = {
        {"one bad sector", {3000}, IoFailure::Media, 0},
        {"another failure of the device", {3000}, IoFailure::Other, 0},
        {"the chunk's first and last sector", {0, 16383}, IoFailure::Media, 0},
        {"a run of 100 across pieces", run, IoFailure::Media, 0},
        {"scattered, small-read mode", {5, 300, 301, 9999}, IoFailure::Media, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBlockBackend backend;
        auto disk = backend.add("bad0", LbaStampedImage(40000));
        // Placing the failure 100 bytes inside the sector ties it to that one sector rather than
        // to its edge with a neighbour.
        for (std::uint64_t lba : c.bad)
            disk->failAt(lba * 512 + 100, c.failure, EIO);
        CDiskHandle handle;
        ASSERT_TRUE(OpenDisk("bad0", handle));
        SmallReadMode = c.smallMode;
        std::vector<std::byte> buf(16384 * 512, std::byte{0xEE});
        const std::uint32_t chunks = ScanChunkReads, chunkFails = ScanChunkReadFails;
        const std::uint64_t sectorFails = ScanSectorReadFails;
        SectorRead read;
        EXPECT_FALSE(ReadSectors(handle, buf, 0, 16384, read));
        // Media failures must map to kReadErrorCrc, and any other device failure to
        // kReadErrorIoDevice.
        EXPECT_EQ(read.error, c.failure == IoFailure::Media ? kReadErrorCrc : kReadErrorIoDevice);
        // realBytes counts only the good sectors before the first lost one: with sector 3000 bad
        // it is 3000 x 512, and with sector 0 bad it is 0, even though later sectors were
        // recovered.
        EXPECT_EQ(read.realBytes, c.bad.front() * 512) << "the good sectors before the first lost one";
        const UnreadSectors& unread = read.unread;
        EXPECT_EQ(unread.count, c.bad.size());
        // Every one of the 16384 sectors is checked: a lost sector must be listed and zeroed, and
        // every other sector must carry its own stamp.
        for (std::uint64_t s = 0; s < 16384; ++s) {
            const bool bad = std::find(c.bad.begin(), c.bad.end(), s) != c.bad.end();
            ASSERT_EQ(unread.contains(s), bad) << s;
            if (bad)
                ASSERT_TRUE(std::all_of(buf.begin() + s * 512, buf.begin() + (s + 1) * 512,
                                        [](std::byte b) { return b == std::byte{0}; }))
                    << s;
            else
                ASSERT_EQ(StampedLba(buf, static_cast<std::size_t>(s * 512)), s);
        }
        // The whole request counts as one chunk read and one failed chunk, while each lost sector
        // adds one to ScanSectorReadFails.
        EXPECT_EQ(ScanChunkReads - chunks, 1u);
        EXPECT_EQ(ScanChunkReadFails - chunkFails, 1u);
        EXPECT_EQ(ScanSectorReadFails - sectorFails, c.bad.size());
        // Each bad sector is asked of the device once in its piece, once in
        // a smaller piece and once alone.
        for (std::uint64_t lba : c.bad) {
            // Counts the backend requests that covered this sector; recovery may ask for it at
            // most three times.
            int asked = 0;
            for (const auto& [offset, length] : disk->reads())
                if (offset <= lba * 512 && lba * 512 < offset + length)
                    ++asked;
            EXPECT_LE(asked, 3) << lba;
        }
        CloseDisk(handle);
        // Reset inside the loop so the next case starts in default mode without waiting for
        // TearDown.
        SmallReadMode = 0;
    }
}

// A read that meets only sectors an earlier read found lost (the scan's, a
// parse's) tells no new read error: the recovery does not count them again.
// One that loses a sector not known before counts.
TEST_F(DiskHandleTest, SectorsFoundLostBeforeAreNoNewReadError) {
    // Clears the process-wide lost-sector record so sectors lost in earlier tests cannot hide new
    // failures here; it is cleared again at the end.
    ForgetLostSectors();
    FakeBlockBackend backend;
    // Sectors 10 and 20 are made unreadable on a 100-sector device.
    auto disk = backend.add("bad1", LbaStampedImage(100));
    for (std::uint64_t lba : {10, 20})
        disk->failAt(lba * 512 + 100, IoFailure::Media, EIO);
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("bad1", handle));
    std::vector<std::byte> buf(8 * 512);
    // Each read covers eight sectors: from 8 it meets sector 10, from 9 it meets 10 again, from 14
    // it meets 20 for the first time, and from 30 it meets no bad sector; counted is the expected
    // rise in OtherReadFails.
    const struct {
        const char* what;
        std::uint64_t lba;
        std::uint32_t counted;
    } reads[] = {
        {"the first read of sector 10", 8, 1},
        {"sector 10 again", 9, 0},
        {"sector 10 again, and sector 20 first", 14, 1},
        {"sound sectors", 30, 0},
    };
    for (const auto& r : reads) {
        // The read's result is ignored here; only the change in OtherReadFails is checked.
        const std::uint32_t fails = OtherReadFails;
        (void)ReadSectors(handle, buf, r.lba, 8);
        EXPECT_EQ(OtherReadFails - fails, r.counted) << r.what;
    }
    ForgetLostSectors();
}

TEST_F(DiskHandleTest, AVanishedDeviceReportsErrorTwo) {
    FakeBlockBackend backend;
    auto disk = backend.add("usb0", LbaStampedImage(100));
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("usb0", handle));
    std::vector<std::byte> buf(512);
    // A successful read first proves the device worked before it vanishes.
    ASSERT_TRUE(ReadSectors(handle, buf, 0, 1));
    disk->vanish();
    const std::uint32_t others = OtherReads, otherFails = OtherReadFails;
    SectorRead read;
    EXPECT_FALSE(ReadSectors(handle, buf, 1, 1, read));
    EXPECT_EQ(read.error, kReadErrorDeviceGone);
    // The failed read counts once in OtherReads and once in OtherReadFails.
    EXPECT_EQ(OtherReads - others, 1u);
    EXPECT_EQ(OtherReadFails - otherFails, 1u);
}

TEST_F(DiskHandleTest, ASlowPieceFailsAndItsLateDataNeverReachesTheCaller) {
    // A short piece timeout keeps the test quick; TearDown restores the default.
    SetReadPieceTimeout(150ms);
    FakeBlockBackend backend;
    auto disk = backend.add("slow0", LbaStampedImage(5000));
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("slow0", handle));

    // While held, the backend does not answer, so the first piece of the 4096-sector read cannot
    // finish within 150 ms.
    disk->hold();
    std::vector<std::byte> buf(4096 * 512, std::byte{0xEE});
    const auto started = std::chrono::steady_clock::now();
    SectorRead read;
    EXPECT_FALSE(ReadSectors(handle, buf, 0, 4096, read));
    // The time bound only checks that the call returns rather than hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(read.error, kReadErrorIncomplete);

    // While the device still sits on the first piece, a new request fails
    // within its own wait and asks nothing more of the device.
    std::vector<std::byte> other(512, std::byte{0xEE});
    EXPECT_FALSE(ReadSectors(handle, other, 10, 1));
    // The backend still holds just one request: the new read fails on its own timeout without
    // queuing another.
    EXPECT_EQ(disk->reads().size(), 1u);

    disk->release();
    // Waits until the held read has really finished, and then pauses, so any copy into either
    // buffer would already have landed; both must still be all zeros.
    ASSERT_TRUE(disk->waitForCompletedReads(1, 10s));
    // Give a stray copy every chance to land before looking.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::byte b) { return b == std::byte{0}; }));
    EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](std::byte b) { return b == std::byte{0}; }));

    // The device answers again: so do reads.
    SetReadPieceTimeout(kDefaultReadPieceTimeout);
    // With the default timeout back, a fresh read from LBA 800 works, so the handle is still
    // usable; its last sector is 800 + 4095 = 4895.
    ASSERT_TRUE(ReadSectors(handle, buf, 800, 4096));
    EXPECT_EQ(StampedLba(buf, 4095 * 512), 4895u);
    CloseDisk(handle);
}

// A device that takes several reads at once gets several pieces of a
// request in flight; the caller still receives them in order, stops at a
// failed piece and times out a stuck one, with no late bytes.
TEST_F(DiskHandleTest, PiecesReadConcurrentlyArriveInOrderAndStopAtAFailure) {
    FakeBlockBackend backend;
    auto disk = backend.add("fast0", LbaStampedImage(40000));
    // Lets the backend accept several requests at once.
    disk->setConcurrentReads(true);
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("fast0", handle));

    // Held until several pieces wait in the device, then let go at once:
    // they come back in any order.
    disk->hold();
    std::vector<std::byte> buf(16384 * 512, std::byte{0xEE});
    bool ok = false;
    // The read runs on its own thread because it blocks while the device is held; the main thread
    // polls for up to 10 s until four pieces are outstanding.
    std::thread reader([&] { ok = ReadSectors(handle, buf, 100, 16384); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (disk->reads().size() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(disk->reads().size(), 4u) << "four pieces in the device at once";
    disk->release();
    reader.join();
    // Sampling every 511th sector hits a different offset in each piece, checking that pieces
    // finishing out of order were still placed in order.
    ASSERT_TRUE(ok);
    for (std::uint64_t s = 0; s < 16384; s += 511)
        ASSERT_EQ(StampedLba(buf, static_cast<std::size_t>(s * 512)), 100 + s);
    ASSERT_EQ(StampedLba(buf, 16383 * 512), 100u + 16383);

    // A bad sector in the third piece: every other sector is read around it.
    disk->failAt(5000 * 512, IoFailure::Media, EIO);
    std::fill(buf.begin(), buf.end(), std::byte{0xEE});
    SectorRead bad;
    // LBA 5000 lies in the third 2048-sector piece, LBAs 4096 to 6143; recovery must keep sector
    // 4999 and the sectors after 5000.
    EXPECT_FALSE(ReadSectors(handle, buf, 0, 16384, bad));
    EXPECT_EQ(bad.error, kReadErrorCrc);
    EXPECT_EQ(StampedLba(buf, 4999 * 512), 4999u);
    EXPECT_TRUE(std::all_of(buf.begin() + 5000 * 512, buf.begin() + 5001 * 512,
                            [](std::byte b) { return b == std::byte{0}; }));
    for (std::uint64_t s = 5001; s < 16384; s += 97)
        ASSERT_EQ(StampedLba(buf, static_cast<std::size_t>(s * 512)), s);
    CloseDisk(handle);

    // Stuck pieces: the wait ends, and what they bring later lands nowhere.
    // (Pieces read ahead of the failed one may still be in the device.)
    ASSERT_TRUE(disk->waitForCompletedReads(static_cast<int>(disk->reads().size()), 10s));
    SetReadPieceTimeout(150ms);
    ASSERT_TRUE(OpenDisk("fast0", handle));
    disk->hold();
    std::fill(buf.begin(), buf.end(), std::byte{0xEE});
    SectorRead stuck;
    // With a 150 ms timeout and the device held, a 16384-sector read from 20000 must time out;
    // after release and a pause, its buffer must still be zeros.
    EXPECT_FALSE(ReadSectors(handle, buf, 20000, 16384, stuck));
    EXPECT_EQ(stuck.error, kReadErrorIncomplete);
    disk->release();
    ASSERT_TRUE(disk->waitForCompletedReads(static_cast<int>(disk->reads().size()), 10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](std::byte b) { return b == std::byte{0}; }));
    SetReadPieceTimeout(kDefaultReadPieceTimeout);
    // With the default timeout, the same read succeeds and ends at 20000 + 16383.
    ASSERT_TRUE(ReadSectors(handle, buf, 20000, 16384));
    EXPECT_EQ(StampedLba(buf, 16383 * 512), 20000u + 16383);
    CloseDisk(handle);
}

TEST_F(DiskHandleTest, ClosingOneCopyClosesTheDeviceForAll) {
    FakeBlockBackend backend;
    backend.add("fake0", LbaStampedImage(100));
    CDiskHandle first;
    ASSERT_TRUE(OpenDisk("fake0", first));
    // The copy shares the device opened by the original, as the read through the copy shows.
    CDiskHandle copy = first;
    std::vector<std::byte> buf(512);
    ASSERT_TRUE(ReadSectors(copy, buf, 3, 1));
    CloseDisk(first);
    // After the original is closed, reads through both the copy and the original must fail with
    // kReadErrorInvalidHandle.
    for (const CDiskHandle* h : {&copy, &first}) {
        SectorRead read;
        EXPECT_FALSE(ReadSectors(*h, buf, 3, 1, read));
        EXPECT_EQ(read.error, kReadErrorInvalidHandle);
    }
}

TEST_F(DiskHandleTest, ATooSmallBufferIsRefusedWithoutWritingPastIt) {
    FakeBlockBackend backend;
    auto disk = backend.add("fake0", LbaStampedImage(100));
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("fake0", handle));
    std::vector<std::byte> buf(3 * 512, std::byte{0xEE});
    SectorRead read;
    // Two sectors into a 512-byte span are refused with kReadErrorBadBuffer; the span is zeroed,
    // and buf[512] past its end keeps 0xEE.
    EXPECT_FALSE(ReadSectors(handle, std::span(buf).first(512), 0, 2, read));
    EXPECT_EQ(read.error, kReadErrorBadBuffer);
    EXPECT_EQ(buf[0], std::byte{0});
    EXPECT_EQ(buf[512], std::byte{0xEE});
    // 0x800001 sectors are 4 GiB and 512 bytes: in 32 bits that would be one sector.
    EXPECT_FALSE(ReadSectors(handle, std::span(buf).first(1024), 0, 0x800001, read));
    EXPECT_EQ(read.error, kReadErrorBadBuffer);
    EXPECT_EQ(buf[1024], std::byte{0xEE});
    // Neither refused read reached the backend.
    EXPECT_TRUE(disk->reads().empty());
}

TEST_F(DiskHandleTest, VendorProductUsbAndTrimComeFromTheDisksIdentity) {
    using platform::BusType;
    struct Case {
        BusType bus;
        const char* vendor;
        const char* product;
        bool ok;
        const char* text;
    };
    // Vendor and product are trimmed and joined by one space, and an empty or blank part is
    // dropped; file-backed, virtual and unknown buses give no text.
    const Case cases[] = {
        {BusType::Sata, "ATA     ", "Samsung SSD 860 ", true, "ATA Samsung SSD 860"},
        {BusType::Usb, "Generic ", "Flash Disk      ", true, "Generic Flash Disk"},
        {BusType::Nvme, "", "WDC PC SN730", true, "WDC PC SN730"},
        {BusType::Sd, "   ", "SD32G", true, "SD32G"},
        {BusType::Scsi, "QEMU", "", true, "QEMU"},
        {BusType::FileBackedVirtual, "Linux", "loop", false, ""},
        {BusType::Virtual, "", "", false, ""},
        {BusType::Unknown, "X", "Y", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeBlockBackend backend;
        auto disk = backend.add("disk", LbaStampedImage(1));
        platform::DeviceIdentity id;
        id.bus = c.bus;
        id.vendor = c.vendor;
        id.product = c.product;
        // Only the NVMe case gets a nonzero discard limit, and only it must report trim as
        // enabled.
        id.discardMaxBytes = c.bus == BusType::Nvme ? 2147450880 : 0;
        disk->setIdentity(id);
        CDiskHandle handle;
        ASSERT_TRUE(OpenDisk("disk", handle));
        // The text is preset so that a failed call can be seen; the expected text is checked only
        // when the call succeeds.
        std::string text = "unchanged";
        EXPECT_EQ(GetDiskVendorProduct(handle, text), c.ok);
        if (c.ok) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(IsUsbDisk(handle), c.bus == BusType::Usb);
        EXPECT_EQ(IsTrimEnabled(handle), c.bus == BusType::Nvme);
    }

    // No identity is set for this backend entry; the test expects it to answer as an image file
    // does.
    FakeBlockBackend backend;
    backend.add("file", LbaStampedImage(1));
    CDiskHandle file;
    ASSERT_TRUE(OpenDisk("file", file));
    std::string text;
    EXPECT_FALSE(GetDiskVendorProduct(file, text)) << "an image file has no vendor";
    EXPECT_FALSE(IsUsbDisk(file));
    EXPECT_FALSE(IsTrimEnabled(file));
    CloseDisk(file);
    // After CloseDisk the query must still fail.
    EXPECT_FALSE(GetDiskVendorProduct(file, text));
}

// The advice about a poor connection after read errors is true only of a
// disk the system puts on the USB bus or calls removable; never of a
// disk-image file, though a small image's record is marked removable to be
// read in small pieces.
TEST_F(DiskHandleTest, PoorContactIsForUsbAndRemovableDisksNeverForAnImageFile) {
    using platform::BusType;
    struct Case {
        const char* name;
        bool device;             // a block device with an identity; else an image file
        BusType bus;
        bool removableDisk;      // as the system tells it
        std::uint32_t removable; // the record's flag
        bool advice;
    };
    // The two image-file cases differ only in the record's removable flag, and neither may get the
    // advice; a USB disk gets it even when the system calls it fixed.
    const Case cases[] = {
        {"an image file below 135 GiB", false, BusType::Unknown, false, 1, false},
        {"an image file above it", false, BusType::Unknown, false, 0, false},
        {"a USB stick", true, BusType::Usb, false, 1, true},
        {"a USB disk the system calls fixed", true, BusType::Usb, false, 0, true},
        {"a card in a reader", true, BusType::Sd, true, 1, true},
        {"a fixed disk", true, BusType::Sata, false, 0, false},
        {"a loop device over an image", true, BusType::FileBackedVirtual, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBlockBackend backend;
        auto disk = backend.add("/dev/sdx", LbaStampedImage(8));
        if (c.device) {
            platform::DeviceIdentity id;
            id.bus = c.bus;
            id.removable = c.removableDisk;
            disk->setIdentity(id);
        }
        CPartInfo record;
        record.openPath = "/dev/sdx";
        record.removable = c.removable;
        // MayHavePoorContact is given only the record, so it must find the device through
        // openPath.
        EXPECT_EQ(MayHavePoorContact(record), c.advice);
    }

    // A device that cannot be opened any more (unplugged) keeps what its
    // record says; an image file that the reader cannot open is still a file.
    FakeBlockBackend backend;
    // No backend entry exists for this path, so the answer follows the record's removable flag
    // alone.
    CPartInfo gone;
    gone.openPath = "/dev/sd-unplugged";
    gone.removable = 1;
    EXPECT_TRUE(MayHavePoorContact(gone));
    gone.removable = 0;
    EXPECT_FALSE(MayHavePoorContact(gone));
    TempDir dir;
    CPartInfo image;
    image.openPath = dir.file("stick.img");
    writeFile(image.openPath, std::vector<std::byte>(4096, std::byte{0x78}));
    image.removable = 1;
    // A real file gets no advice even when its record is flagged removable.
    EXPECT_FALSE(MayHavePoorContact(image));
}

TEST_F(DiskHandleTest, FreeBytesOfAFolderNotYetMade) {
    TempDir dir;
    // The temp folder itself must report some free space.
    const std::uint64_t here = GetVolumeFreeBytes(dir.file(""));
    EXPECT_GT(here, 0u);
    const std::uint64_t below = GetVolumeFreeBytes(dir.file("not/yet/made"));
    EXPECT_GT(below, 0u) << "answered by the nearest existing folder";
    // Both answers come from the same volume, so they must agree within 1 GiB, allowing for writes
    // that happen in between.
    EXPECT_LT(below > here ? below - here : here - below, 1ull << 30);
}
