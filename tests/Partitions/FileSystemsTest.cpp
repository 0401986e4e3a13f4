#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/ThreadTrace.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/support/DiskImage.h"
#include "tests/support/FakeAppServices.h"

#include "Base/FoundFileServices.h"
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

// The program's node table with the model's operations recorded in order;
// the model answers as the real one does: four records of its own after a
// rebuild, one more for each partition added.
class RecordingModel : public FoundFiles {
public:
    RecordingModel() { setFoundFiles(this); }
    ~RecordingModel() override { setFoundFiles(nullptr); }

    void PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t mode) override {
        calls.push_back("pick " + part.volumePath + " mode " + std::to_string(mode) + " nodes " +
                        std::to_string(part.nodes().nodeCount) + " target " + GetScanPart().volumePath);
        results.push_back(part);
    }
    void Rebuild(platform::StatusWord*) override {
        calls.push_back("rebuild live " + std::to_string(LiveThreadCount() - liveBefore));
        records_ = 4;
    }
    void AddParsedPart(CPartInfo& part, platform::StatusWord*) override {
        calls.push_back("add " + part.volumePath + " mounted " + std::to_string(part.mounted));
        ++records_;
    }
    std::uint32_t ModelRecordCount() override { return records_; }
    void NotifyViews(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
        calls.push_back(std::string(message == WM_FILEVIEW_RESET ? "reset " : "other ") + std::to_string(wParam));
    }

    std::vector<std::string> calls;
    std::int32_t liveBefore = LiveThreadCount();

private:
    std::uint32_t records_ = 0;
};

TEST(PartOpenParseTest, ParsesThePlainDisksVolumesIntoTheModelInOrder) {
    ResetSoftCfgForTests();
    setSoftCfg("ParseFileSys", "1");
    parts_test::TempDir dir;
    fat_test::Volume v(fat_test::BootParams{});
    v.writeRoot(fat_test::shortEntry("A       TXT", 0x20, 3, 1));
    v.chain({3});
    std::string image = dir.file("fat16.img");
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.bytes.data()), static_cast<std::streamsize>(v.bytes.size()));

    // Disk 0 is an SSD, so disk 1 is the plain one: two volumes there (one
    // whose device is gone), a USB volume, and a volume of the SSD.
    auto volume = [&](const std::string& path, std::uint32_t diskNumber, const std::string& device) {
        fat_test::MemorySource source(v.bytes);
        CPartInfo p;
        fat::MakeFatPartInfo(p, fat_test::view(v.bytes), source, 0);
        p.deviceKind = kDevVolume;
        p.volumePath = path;
        p.openPath = device;
        p.diskNumber = diskNumber;
        return p;
    };
    CPartInfo ssd, hdd;
    ssd.trim = 1;
    hdd.diskNumber = 1;
    CPartInfo usb = volume("/media/usb", 1, image);
    usb.removable = 1;
    SetDeviceLists({ssd, hdd}, {volume("/mnt/ssd", 0, image), volume("/mnt/a", 1, image), usb,
                                volume("/mnt/gone", 1, image + ".missing"), volume("/mnt/b", 1, image)});

    {
        RecordingModel model;
        FakeAppServices app;
        platform::StatusWord status{0};
        PartOpenThread(status);
        EXPECT_EQ(model.calls, (std::vector<std::string>{
                                   "pick /mnt/a mode 2 nodes 7 target /mnt/a",
                                   "rebuild live 1",
                                   "add /mnt/a mounted 1",
                                   "reset 4",
                                   "pick /mnt/b mode 2 nodes 7 target /mnt/b",
                                   "add /mnt/b mounted 1",
                               }));
        auto sent = app.messages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].message, WM_SCANHAND_END);
        EXPECT_EQ(status.load(), 0u);
        EXPECT_EQ(LiveThreadCount(), model.liveBefore);
    }
    fat::ClearFatVisitedDirs();
    SetDeviceLists({}, {});
    StoreScanPart(CPartInfo{});
    ResetSoftCfgForTests();
}

TEST_F(PartOpenTest, AVolumeThatDoesNotParseAddsNothing) {
    setSoftCfg("ParseFileSys", "1");
    platform::StatusWord status{0};
    PartOpenThread(status);  // the device cannot be opened: no model calls (strict mock)
    ASSERT_EQ(app_.messages().size(), 1u);
    EXPECT_EQ(app_.messages()[0].message, WM_SCANHAND_END);
}

}  // namespace
