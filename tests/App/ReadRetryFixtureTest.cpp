// A USB disk pulled during a real deep scan: the MBR-disk fixture served by
// a FUSE file (faulty_image_fs --gone-while) whose chunk in the middle
// fails with ENXIO while a control file exists. The main window asks
// through its box; Retry once the disk is back ends the scan with the
// records fsprobe lists for the image, Cancel stops it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || !fs::exists(FAULTY_FS))
            GTEST_SKIP() << "no usable /dev/fuse or no " << FAULTY_FS;
        sectors_ = fs::file_size(image_) / 512;
        work_ = install_.path() / "fuse";
        fs::create_directories(work_ / "mnt");
        services_.control = work_ / "pulled";
        std::ofstream(services_.control) << "the disk is out\n";
        // A sector of a chunk in the middle: the scan is well under way.
        const std::string lba = std::to_string(sectors_ / 2 / kChunkSectors * kChunkSectors + 7);
        const std::string image = image_.string(), mount = (work_ / "mnt").string(),
                          control = services_.control.string();
        const char* argv[] = {FAULTY_FS, image.c_str(), mount.c_str(), lba.c_str(), "--gone-while", control.c_str(),
                              nullptr};
        ASSERT_EQ(::posix_spawn(&server_, FAULTY_FS, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        served_ = work_ / "mnt/disk.img";
        for (int i = 0; i < 200 && !fs::exists(served_); ++i)
            std::this_thread::sleep_for(25ms);
        if (!fs::exists(served_))
            GTEST_SKIP() << "FUSE cannot mount here";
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
        if (server_ > 0) {
            const std::string mount = (work_ / "mnt").string();
            const char* argv[] = {"fusermount3", "-u", "-z", mount.c_str(), nullptr};
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
                ::waitpid(pid, nullptr, 0);
            ::waitpid(server_, nullptr, 0);
        }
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
    fs::path image_, work_, served_;
    pid_t server_ = 0;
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
