// The end of a run during a deep scan of the carving corpus, served by a
// FUSE file whose last chunk stops answering (faulty_image_fs
// --stall-while): past the bound nothing is freed; a read that gives up
// within the bound lets everything be joined and freed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "App/Teardown.h"
#include "Base/AppState.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "ScratchInstall.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ImageScan.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kChunkSectors = 16384;

class TeardownFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        const fs::path corpus = fs::path(FIXTURE_DIR) / "corpus.img";
        if (!fs::exists(corpus))
            GTEST_SKIP() << "no " << corpus << " (build the fixture images)";
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || !fs::exists(FAULTY_FS))
            GTEST_SKIP() << "no usable /dev/fuse or no " << FAULTY_FS;
        sectors_ = fs::file_size(corpus) / 512;
        work_ = install_.path() / "fuse";
        fs::create_directories(work_ / "mnt");
        stall_ = work_ / "stall";
        std::ofstream(stall_) << "stop answering\n";
        // The first sector of the last chunk: the reader gets there last.
        const std::string lba = std::to_string((sectors_ - 1) / kChunkSectors * kChunkSectors + 7);
        const std::string image = corpus.string(), mount = (work_ / "mnt").string(), stall = stall_.string();
        const char* argv[] = {FAULTY_FS, image.c_str(), mount.c_str(), lba.c_str(), "--stall-while", stall.c_str(),
                              nullptr};
        ASSERT_EQ(::posix_spawn(&server_, FAULTY_FS, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        served_ = work_ / "mnt/disk.img";
        for (int i = 0; i < 200 && !fs::exists(served_); ++i)
            std::this_thread::sleep_for(25ms);
        if (!fs::exists(served_))
            GTEST_SKIP() << "FUSE cannot mount here";
        SetUpEngine();
        ResetDeepScanParam();
        app_state::setProgramEnding(false);
    }
    void TearDown() override {
        fs::remove(stall_);
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        SetReadPieceTimeout(kDefaultReadPieceTimeout);
        if (server_ > 0)
            Unmount();
        app_state::setProgramEnding(false);
        if (IFoundFileServices* files = foundFiles())
            files->Clear();
    }

    // The stalled read may still be on its way back: retry, then let the
    // kernel finish the unmount lazily; the server ends with it.
    void Unmount() {
        const std::string mount = (work_ / "mnt").string();
        auto run = [&](bool lazy) {
            const char* argv[] = {"fusermount3", "-u", lazy ? "-z" : "-q", mount.c_str(), nullptr};
            pid_t pid = 0;
            int status = 1;
            if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
                ::waitpid(pid, &status, 0);
            return status == 0;
        };
        bool done = false;
        for (int i = 0; i < 50 && !(done = run(false)); ++i)
            std::this_thread::sleep_for(100ms);
        if (!done)
            run(true);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(server_, nullptr, WNOHANG) == server_)
                return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
    }

    // Scans the served corpus until its files are in the model and the
    // reader waits in the last chunk.
    void ScanUntilStalled() {
        SetScanPart(testing_support::imageFileRecord(served_.string(), "corpus", sectors_));
        EditDeepScanParam();
        ASSERT_TRUE(ScanThreads().Start(services_.ScanState()));
        // The last chunk handed to the reader after all others were scanned:
        // the reader is in its read.
        const std::uint64_t last = (sectors_ - 1) / kChunkSectors * kChunkSectors;
        auto stalled = [&] {
            for (std::uint64_t lba = 0; lba < last; lba += kChunkSectors)
                if (ScanChunks().State(lba) != kChunkScanned)
                    return false;
            return ScanChunks().State(last) == 1;
        };
        for (int i = 0; i < 3000 && !stalled(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(stalled());
        std::this_thread::sleep_for(200ms);
        ASSERT_GT(foundFiles()->ModelRecordCount(), 0u) << "carved files are shown while scanning";
        ASSERT_TRUE(ScanThreads().Running()) << "the scan waits for the stalled read";
    }

    TeardownWindows Windows() {
        return {[this] { calls_.push_back("splash"); }, [this] { calls_.push_back("closing"); },
                [this] { calls_.push_back("preview"); }, [this] { calls_.push_back("main"); },
                [this] { calls_.push_back("lock"); }};
    }

    testing_support::ScratchInstall install_;
    testing_support::FakeAppServices services_;
    std::uint64_t sectors_ = 0;
    fs::path work_, stall_, served_;
    pid_t server_ = 0;
    std::vector<std::string> calls_;
};

TEST_F(TeardownFixtureTest, AReadStalledPastTheBoundFreesNothing) {
    SetReadPieceTimeout(60s);
    ASSERT_NO_FATAL_FAILURE(ScanUntilStalled());
    const std::uint32_t records = foundFiles()->ModelRecordCount();
    const TeardownResult result = RunTeardown(Windows(), {ScanWorker(), SaveWorkers()}, 500ms);
    EXPECT_FALSE(result.clean);
    EXPECT_EQ(result.stillRunning, std::vector<std::string>{"scan"});
    EXPECT_EQ(calls_, (std::vector<std::string>{"splash", "closing"}));
    EXPECT_EQ(foundFiles()->ModelRecordCount(), records) << "the model stays while the handler may use it";
    for (const auto& box : services_.messageBoxes())
        EXPECT_TRUE(box.first.empty()) << "a question on the way out: " << box.text;

    fs::remove(stall_);
    EXPECT_TRUE(ScanThreads().Join(30s)) << "the scan ends once the device answers";
}

TEST_F(TeardownFixtureTest, AReadGivenUpWithinTheBoundIsJoinedAndFreed) {
    SetReadPieceTimeout(400ms);
    ASSERT_NO_FATAL_FAILURE(ScanUntilStalled());
    const TeardownResult result = RunTeardown(Windows(), {ScanWorker(), SaveWorkers()}, 10s);
    EXPECT_TRUE(result.clean);
    EXPECT_EQ(calls_, (std::vector<std::string>{"splash", "closing", "preview", "main", "lock"}));
    EXPECT_FALSE(ScanThreads().Running());
    EXPECT_EQ(foundFiles()->ModelRecordCount(), 0u);
    // The chunk given up is a read error the reader states; nothing asks.
    for (const auto& box : services_.messageBoxes())
        EXPECT_TRUE(box.first.empty()) << "a question on the way out: " << box.text;
}

}  // namespace
