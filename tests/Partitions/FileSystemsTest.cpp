#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "ParseFileSystem/FileSystems.h"
#include "tests/support/FakeAppServices.h"

#include "Base/FoundFileServices.h"

// The scan's sector records are not known down here; gmock prints them by name.
inline void PrintTo(const std::vector<CSectorInfo>&, std::ostream* os) { *os << "sector records"; }

#include "tests/support/MockFoundFiles.h"

namespace {

// A package value of the default edition, as the package reader stores it.
void setSoftCfg(const std::string& key, const std::string& value) {
    SetCfgValue(SoftCfgTable(), "Default-" + key + ":", value);
    SoftCfgLoaded.store(1);
}

using ::testing::_;
using namespace testing_support;

TEST(CopyRangesToRunsTest, ReadsNoMoreRangesThanTheBlockHolds) {
    std::vector<std::byte> block(40);  // two whole ranges and a piece
    auto put = [&](std::size_t off, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            block[off + i] = std::byte(v >> (8 * i));
    };
    put(0, 1000);
    put(8, 16);
    put(16, 5000);
    put(24, 32);
    DataRunList runs{CDataRun{}, CDataRun{}, CDataRun{}};
    ASSERT_TRUE(CopyRangesToRuns(block, 99, runs));  // a count larger than the block
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].startLba, 5000u);
    EXPECT_EQ(runs[1].sectorCount, 32u);
    EXPECT_EQ(runs[0].clusterCount, 0u);

    DataRunList kept{CDataRun{}};
    EXPECT_FALSE(CopyRangesToRuns(block, 0, kept));
    EXPECT_FALSE(CopyRangesToRuns(ByteView{}, 3, kept));
    EXPECT_EQ(kept.size(), 1u);
}

TEST(FirstPlainDiskTest, SkipsRemovableAndTrimDisks) {
    CPartInfo usb, ssd, hdd;
    usb.removable = 1;
    ssd.trim = 1;
    ssd.diskNumber = 1;
    hdd.diskNumber = 2;
    EXPECT_EQ(FindFirstPlainDisk({usb, ssd, hdd}), 2u);
    EXPECT_EQ(FindFirstPlainDisk({usb, ssd}), 0u);
}

class PartOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSoftCfgForTests();
        setFoundFiles(&model_);
        CPartInfo disk;
        disk.diskNumber = 0;
        CPartInfo volume;
        volume.deviceKind = kDevVolume;
        volume.volumePath = "/mnt/d";
        volume.openPath = "/nonexistent/device";
        volume.fileSysType = kFsNtfs;
        CPartInfo usb = volume;
        usb.removable = 1;
        SetDeviceLists({disk}, {volume, usb});
    }
    void TearDown() override {
        setFoundFiles(nullptr);
        SetDeviceLists({}, {});
        StoreScanPart(CPartInfo{});
        ResetSoftCfgForTests();
    }
    testing::StrictMock<MockFoundFiles> model_;
    FakeAppServices app_;
};

TEST_F(PartOpenTest, EndsTheScanWhenParsingIsOff) {
    setSoftCfg("ParseFileSys", "0");
    platform::StatusWord status{0};
    PartOpenThread(status);
    auto sent = app_.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, WM_SCANHAND_END);
    EXPECT_EQ(GetScanPart().recoveryMode, 8u);  // the volume was made the scan target
    EXPECT_EQ(GetScanPart().volumePath, "/mnt/d");
    EXPECT_EQ(status.load(), 0u);
}

TEST_F(PartOpenTest, AVolumeThatDoesNotParseAddsNothing) {
    setSoftCfg("ParseFileSys", "1");
    platform::StatusWord status{0};
    PartOpenThread(status);  // the device cannot be opened: no model calls (strict mock)
    ASSERT_EQ(app_.messages().size(), 1u);
    EXPECT_EQ(app_.messages()[0].message, WM_SCANHAND_END);
}

}  // namespace
