// A USB disk pulled during a real deep scan: the MBR-disk fixture served by
// a FUSE file (faulty_image_fs --gone-while) whose chunk in the middle
// fails with ENXIO while a control file exists. The main window asks
// through its box; Retry once the disk is back ends the scan with the
// records fsprobe lists for the image, Cancel stops it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "App/BrenmoorDlg.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/Messages.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "Platform/Ui/WindowRegistry.h"
#include "ScanRecordRows.h"
#include "ScratchInstall.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FaultyImageServer.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ImageScan.h"
#include "tests/support/QtTestApp.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kChunkSectors = 16384;

// Main-window messages go to the real window; the box removes the control
// file (the disk is plugged back) before it answers.
class Services : public testing_support::FakeAppServices {
public:
    std::intptr_t SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        FakeAppServices::SendMainMessage(message, wParam, lParam);
        return platform::ui::WindowRegistry::instance().send(window, message, wParam, lParam);
    }
    std::int32_t ShowMessageDlg(const std::string& text, const std::string& first,
                                const std::string& second) override {
        const std::int32_t answer = FakeAppServices::ShowMessageDlg(text, first, second);
        if (answer == 1)
            fs::remove(control);
        return answer;
    }
    platform::ui::WindowHandle window = 0;
    fs::path control;
};

class ReadRetryFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        image_ = fs::path(FIXTURE_DIR) / "mbr.img";
        if (!fs::exists(image_))
            GTEST_SKIP() << "no " << image_ << " (build the fixture images)";
        sectors_ = fs::file_size(image_) / 512;
        const fs::path work = install_.path() / "fuse";
        fs::create_directories(work);
        services_.control = work / "pulled";
        std::ofstream(services_.control) << "the disk is out\n";
        // A sector of a chunk in the middle: the scan is well under way.
        const std::uint64_t lba = sectors_ / 2 / kChunkSectors * kChunkSectors + 7;
        std::string why;
        if (!server_.Start(FAULTY_FS, image_, work, lba, {"--gone-while", services_.control.string()}, why))
            GTEST_SKIP() << why;
        served_ = server_.Served();
        SetUpEngine();
        ResetDeepScanParam();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        SetLangText("UsbNeedRetry", "is gone");
        SetLangText("Retry", "Retry");
        SetLangText("Cancel", "Cancel");
        dlg_ = std::make_unique<CBrenmoorDlg>();
        dlg_->CreateMainWindow();
        services_.window = dlg_->Handle();
        dlg_->SelectRecoveryMode(1);
        dlg_->ShowResultsPage();
        // The device list of the machine may have told of its own trouble.
        setupBoxes_ = services_.messageBoxes().size();
        // The results as fsprobe takes them: organised, not put in the model.
        scanHooks().handFoundInfo = [this](platform::StatusWord& state, std::vector<CPartInfo>& out) {
            HandFoundInfo(state, out);
            results_ = out;
            return false;
        };
    }
    void TearDown() override {
        fs::remove(services_.control);
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        dlg_.reset();
        server_.Stop();
        if (IFoundFileServices* files = foundFiles())
            files->Clear();
        SetUpEngine();
    }

    // Scans the served image until its threads end (the UI thread answers
    // the window's messages meanwhile).
    bool ScanToTheEnd() {
        SetScanPart(testing_support::imageFileRecord(served_.string(), "USB stick", sectors_));
        EditDeepScanParam();
        if (!ScanThreads().Start(services_.ScanState()))
            return false;
        return testing_support::processEventsUntil([] { return !ScanThreads().Running(); }, 120000) &&
               ScanThreads().Join(10s);
    }

    testing_support::ScratchInstall install_;
    Services services_;
    // The boxes of the test's own scenario.
    std::vector<testing_support::MessageBoxCall> ScenarioBoxes() {
        auto boxes = services_.messageBoxes();
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(setupBoxes_));
        return boxes;
    }
    std::size_t setupBoxes_ = 0;
    std::unique_ptr<CBrenmoorDlg> dlg_;
    std::uint64_t sectors_ = 0;
    fs::path image_, served_;
    testing_support::FaultyImageServer server_;
    std::vector<CPartInfo> results_;
};

TEST_F(ReadRetryFixtureTest, RetryOnceTheDiskIsBackEndsWithAllRecords) {
    services_.scriptMessageBoxAnswers({1});
    ASSERT_TRUE(ScanToTheEnd());
    const auto boxes = ScenarioBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "USB stick is gone");
    EXPECT_EQ(boxes[0].first, "Retry");
    EXPECT_EQ(ScanCompleted.load(), 1u);
    EXPECT_EQ(testing_support::RecordRows(results_), testing_support::FsprobeRows(FSPROBE, "'" + image_.string() + "'"))
        << "as if the disk had never gone";
    EXPECT_TRUE(dlg_->ResultsPage().isVisible());
}

TEST_F(ReadRetryFixtureTest, CancelStopsTheScan) {
    services_.scriptMessageBoxAnswers({0});
    ASSERT_TRUE(ScanToTheEnd());
    const auto boxes = ScenarioBoxes();
    ASSERT_FALSE(boxes.empty());
    for (std::size_t i = 1; i < boxes.size(); ++i)
        EXPECT_NE(boxes[i].first, "Retry") << "asked once; then: " << boxes[i].text;
    EXPECT_NE(ScanCompleted.load(), 1u);
    EXPECT_TRUE(dlg_->DevicePage().isVisible()) << "back to the devices";
}

}  // namespace
