// The end of a run during a deep scan of the carving corpus, served by a
// FUSE file whose last chunk stops answering (faulty_image_fs
// --stall-while): past the bound nothing is freed; a read that gives up
// within the bound lets everything be joined and freed.
#include <gtest/gtest.h>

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
#include "tests/support/FaultyImageServer.h"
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
        sectors_ = fs::file_size(corpus) / 512;
        const fs::path work = install_.path() / "fuse";
        fs::create_directories(work);
        stall_ = work / "stall";
        std::ofstream(stall_) << "stop answering\n";
        // The first sector of the last chunk: the reader gets there last.
        const std::uint64_t lba = (sectors_ - 1) / kChunkSectors * kChunkSectors + 7;
        std::string why;
        if (!server_.Start(FAULTY_FS, corpus, work, lba, {"--stall-while", stall_.string()}, why))
            GTEST_SKIP() << why;
        served_ = server_.Served();
        SetUpEngine();
        ResetDeepScanParam();
        app_state::setProgramEnding(false);
    }
    void TearDown() override {
        fs::remove(stall_);
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        SetReadPieceTimeout(kDefaultReadPieceTimeout);
        server_.Stop();
        app_state::setProgramEnding(false);
        if (IFoundFileServices* files = foundFiles())
            files->Clear();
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
        // The found files reach the model in the scan's own time (a loaded
        // machine takes longer): wait for them, bounded.
        for (int i = 0; i < 1000 && foundFiles()->ModelRecordCount() == 0; ++i)
            std::this_thread::sleep_for(10ms);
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
    fs::path stall_, served_;
    testing_support::FaultyImageServer server_;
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
