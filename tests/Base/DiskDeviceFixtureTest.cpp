// Reading real block devices: loop devices over a sector-stamped image, with
// 512- and 4096-byte logical blocks. Needs root and a free loop device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Base/DiskHandle.h"
#include "tests/Base/DiskTestFiles.h"
#include "tests/Base/SectorReadCases.h"
#include "tests/support/FakeBlockDevices.h"

namespace {

// Returns the command's output with trailing newlines and spaces trimmed. It returns an empty
// string when the command exits nonzero, which callers take as failure.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        if (::pclose(p) != 0)
            return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A loop device over `image`, detached again on destruction.
class LoopDevice {
public:
    LoopDevice(const std::string& image, unsigned blockSize, bool readOnly) {
        if (::geteuid() != 0)
            return;
        // -f picks a free loop device and --show prints its path. -b sets the logical block size
        // and -r makes the device read-only. Without root the path stays empty.
        path_ = run("losetup -f --show -b " + std::to_string(blockSize) + (readOnly ? " -r " : " ") + "'" + image +
                    "' 2>/dev/null");
    }
    ~LoopDevice() {
        if (!path_.empty())
            run("losetup -d " + path_);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class LoopDeviceTest : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop devices need root";
        image_ = dir_.file("stamped.img");
        disk_test::writeFile(image_, testing_support::LbaStampedImage(sector_cases::kCaseImageSectors));
    }
    // SmallReadMode is global, so it is reset even when a case fails after setting it.
    void TearDown() override { SmallReadMode = 0; }

    disk_test::TempDir dir_;
    std::string image_;
};

}  // namespace

TEST_P(LoopDeviceTest, AnswersTheReadTableWithoutThePageCache) {
    LoopDevice loop(image_, GetParam(), false);
    if (loop.path().empty())
        GTEST_SKIP() << "no free loop device (losetup failed)";
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk(loop.path(), handle));
    // The size counts 512-byte sectors whatever the block size, so both block sizes expect the
    // same size and last LBA.
    EXPECT_EQ(handle.size, sector_cases::kCaseImageSectors * 512);
    EXPECT_EQ(handle.lastLba, sector_cases::kLastLba);
    for (const auto& c : sector_cases::Cases())
        sector_cases::CheckCase(handle, c);
    // The same table is read again with small reads on, so both read paths must return the stamped
    // sectors.
    SmallReadMode = 1;
    for (const auto& c : sector_cases::Cases())
        sector_cases::CheckCase(handle, c);

    // Every read went in whole logical blocks: the device never fell back to buffered reads.
    auto flags = disk_test::openFlagsOf(loop.path());
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(*flags & O_DIRECT);

    std::string text;
    EXPECT_FALSE(GetDiskVendorProduct(handle, text)) << "a loop device is a file in disguise";
    EXPECT_FALSE(IsUsbDisk(handle));
    CloseDisk(handle);
}

TEST_P(LoopDeviceTest, AReadOnlyDeviceOpens) {
    // Opening for writing would fail here: the device under recovery is never written.
    LoopDevice loop(image_, GetParam(), true);
    if (loop.path().empty())
        GTEST_SKIP() << "no free loop device (losetup failed)";
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk(loop.path(), handle));
    std::vector<std::byte> buf(512);
    // Each sector of the image holds its own LBA, so reading LBA 12345 must yield 12345.
    ASSERT_TRUE(ReadSectors(handle, buf, 12345, 1));
    EXPECT_EQ(testing_support::StampedLba(buf, 0), 12345u);
    CloseDisk(handle);
}

// Runs every case at 512- and 4096-byte blocks, named Block512 and Block4096.
INSTANTIATE_TEST_SUITE_P(BlockSizes, LoopDeviceTest, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return "Block" + std::to_string(info.param);
                         });
