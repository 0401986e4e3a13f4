// The settings dialog and the progress strip on a real scan of the MBR-disk
// fixture (grown to 256 MiB): a range and a priority range typed in, JPEG unticked in the type
// tree and NTFS analysis switched off, all with real clicks and keys; the
// scan, paused midway from the strip, has read only inside the range and
// the whole priority range first, and ends with the records fsprobe finds
// with the same settings.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <chrono>
#include <thread>
#include <filesystem>

#include "App/BrenmoorDlg.h"
#include "App/DeepScanSetDlg.h"
#include "App/ScanProgressDlg.h"
#include "Base/AppServices.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/ReadRing.h"
#include "Base/DiskHandle.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "Platform/Ui/Controls.h"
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

constexpr std::uint64_t kChunk = 16384;
// More chunks than the read ring holds, so the reading cannot end while
// the handler waits on its first chunk.
constexpr std::uint64_t kRangeStart = 2 * kChunk, kRangeCount = 20 * kChunk;
constexpr std::uint64_t kPriorityStart = 7 * kChunk, kPriorityCount = kChunk;
constexpr int kJpg = 46;

class Services : public testing_support::FakeAppServices {
public:
    std::intptr_t SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        FakeAppServices::SendMainMessage(message, wParam, lParam);
        return platform::ui::WindowRegistry::instance().send(window, message, wParam, lParam);
    }
    platform::ui::WindowHandle window = 0;
};

class ScanSettingsFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        const fs::path fixture = fs::path(FIXTURE_DIR) / "mbr.img";
        if (!fs::exists(fixture))
            GTEST_SKIP() << "no " << fixture << " (build the fixture images)";
        // The disk grown to 256 MiB, as a user's larger image would be.
        image_ = install_.path() / "mbr-256.img";
        fs::copy_file(fixture, image_, fs::copy_options::overwrite_existing);
        fs::resize_file(image_, 256u << 20);
        sectors_ = fs::file_size(image_) / 512;
        SetUpEngine();
        ResetDeepScanParam();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        dlg_ = std::make_unique<CBrenmoorDlg>();
        dlg_->CreateMainWindow();
        services_.window = dlg_->Handle();
        dlg_->SelectRecoveryMode(1);
        scanHooks().handFoundInfo = [this](platform::StatusWord& state, std::vector<CPartInfo>& out) {
            HandFoundInfo(state, out);
            results_ = out;
            return false;
        };
    }
    void TearDown() override {
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        dlg_.reset();
        if (IFoundFileServices* files = foundFiles())
            files->Clear();
        ResetDeepScanParam();
        SetUpEngine();
    }

    // The settings as a user gives them: keys into the edits, clicks on
    // the boxes, the tab and the tree, then OK.
    static void Settle(CDeepScanSetDlg& dlg) {
        auto type = [&](int id, std::uint64_t value) {
            CSkinEdit& e = dlg.RangePage().Edit(id);
            e.selectAll();
            QTest::keyClick(&e, Qt::Key_Delete);
            QTest::keyClicks(&e, QString::number(value));
        };
        type(kIdScanStartEdit, kRangeStart);
        type(kIdScanCountEdit, kRangeCount);
        type(kIdPriorityStartEdit, kPriorityStart);
        type(kIdPriorityCountEdit, kPriorityCount);
        QTest::mouseClick(dlg.RangePage().OptionBox(1086), Qt::LeftButton);  // NTFS analysis off
        auto* typesTab = qobject_cast<QAbstractButton*>(platform::ui::findControl(&dlg, CDeepScanSetDlg::kIdTypesTab));
        QTest::mouseClick(typesTab, Qt::LeftButton);
        CFileFormatTreeCtrl& tree = dlg.TypesPage().Tree();
        tree.ItemOf(kPhotoCategoryId)->setExpanded(true);
        tree.scrollToItem(tree.ItemOf(kJpg));
        QApplication::processEvents();
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree.StateIconRect(tree.ItemOf(kJpg)).center());
        auto* ok = qobject_cast<QAbstractButton*>(platform::ui::findControl(&dlg, IDOK));
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    testing_support::ScratchInstall install_;
    Services services_;
    std::unique_ptr<CBrenmoorDlg> dlg_;
    std::uint64_t sectors_ = 0;
    fs::path image_;
    std::vector<CPartInfo> results_;
    std::atomic<bool> firstChunk_{false};
};

}  // namespace

TEST_F(ScanSettingsFixtureTest, NarrowedScanPausedMidwayEndsWithFsprobesRecords) {
    SetScanPart(testing_support::imageFileRecord(image_.string(), "disk", sectors_));
    bool accepted = false;
    EditDeepScanParam([&](CDeepScanParam& block) {
        CDeepScanSetDlg settings;
        settings.param = block;
        settings.Create();
        Settle(settings);
        accepted = settings.result() == IDOK && !settings.isVisible();
    });
    ASSERT_TRUE(accepted);
    const CDeepScanParam stored = GetDeepScanParam();
    EXPECT_EQ(stored.ScanStartLba, kRangeStart);
    EXPECT_EQ(stored.ScanSectorCount, kRangeCount);
    EXPECT_EQ(stored.PriorityStartLba, kPriorityStart);
    EXPECT_EQ(stored.PrioritySectorCount, kPriorityCount);
    EXPECT_EQ(stored.ScanNtfs, 0);
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    EXPECT_EQ(infos[kJpg].selected, 0);

    // The scan under the real strip. The handler holds its first chunk
    // until the user has clicked Pause, so the pause comes midway however
    // fast the machine reads.
    platform::StatusWord& state = services_.ScanState();
    const auto resolvePending = scanHooks().resolvePending;
    // Captures only what outlives the test body: a failed assertion leaves
    // the scan to TearDown.
    scanHooks().resolvePending = [this, resolvePending](ByteView block, std::uint64_t lba) {
        if (resolvePending)
            resolvePending(block, lba);
        if (firstChunk_.exchange(true))
            return;
        for (int i = 0; i < 1000 && services_.ScanState().load() == platform::kStatusRunning; ++i)
            std::this_thread::sleep_for(10ms);
    };
    dlg_->ShowResultsPage();
    CScanProgressDlg& strip = dlg_->ResultsPage().ProgressStrip();
    auto* pause = qobject_cast<QAbstractButton*>(platform::ui::findControl(&strip, CScanProgressDlg::kIdPause));
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(ScanThreads().Start(state));
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return firstChunk_.load(); }, 60000));
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_EQ(state.load(), platform::kStatusPaused);
    EXPECT_EQ(strip.PauseCaption(), QString::fromStdString(GetLangText("ContinueScan")));
    testing_support::processEventsFor(200);  // the handler finishes its chunk and parks
    ASSERT_TRUE(WaitScanThreadsParked(state, 10s));
    std::vector<std::uint8_t> map;
    ASSERT_TRUE(GetScanStateMap(map));
    std::size_t scanned = 0;
    for (std::size_t chunk = 0; chunk < map.size(); ++chunk) {
        const std::uint64_t lba = chunk * kChunk;
        scanned += map[chunk] == kChunkScanned;
        if (lba < kRangeStart || lba >= kRangeStart + kRangeCount) {
            EXPECT_EQ(map[chunk], kChunkNotRead) << "chunk " << chunk << " lies outside the range";
        }
        if (lba >= kPriorityStart && lba < kPriorityStart + kPriorityCount) {
            EXPECT_EQ(map[chunk], kChunkScanned) << "priority chunk " << chunk << " comes first";
        }
    }
    EXPECT_LT(scanned, kRangeCount / kChunk) << "paused midway";
    testing_support::processEventsFor(300);
    EXPECT_TRUE(ScanThreads().Running()) << "a paused scan waits";
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(testing_support::processEventsUntil([] { return !ScanThreads().Running(); }, 120000));
    ASSERT_TRUE(ScanThreads().Join(10s));
    scanHooks().resolvePending = resolvePending;
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    const std::string args = "'" + image_.string() + "' --range " + std::to_string(kRangeStart) + ":" +
                             std::to_string(kRangeCount) + " --priority " + std::to_string(kPriorityStart) + ":" +
                             std::to_string(kPriorityCount) + " --untick 46 --option ScanNtfs=0";
    const std::vector<std::string> rows = testing_support::RecordRows(results_);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, testing_support::FsprobeRows(FSPROBE, args));
}

namespace {

// The strip's Pause/Continue button of the results page.
QAbstractButton* StripButton(CBrenmoorDlg& dlg, int id) {
    return qobject_cast<QAbstractButton*>(platform::ui::findControl(&dlg.ResultsPage().ProgressStrip(), id));
}

std::size_t ScannedChunks() {
    std::vector<std::uint8_t> map;
    GetScanStateMap(map);
    return static_cast<std::size_t>(std::count(map.begin(), map.end(), kChunkScanned));
}

}  // namespace

TEST_F(ScanSettingsFixtureTest, PauseAndContinueEvery50msToTheEndKeepsEveryResult) {
    SetScanPart(testing_support::imageFileRecord(image_.string(), "disk", sectors_));
    platform::StatusWord& state = services_.ScanState();
    // Each block handed over takes 5 ms longer, so the clicks fall all through
    // the scan.
    const auto resolvePending = scanHooks().resolvePending;
    scanHooks().resolvePending = [resolvePending](ByteView block, std::uint64_t lba) {
        if (resolvePending)
            resolvePending(block, lba);
        std::this_thread::sleep_for(5ms);
    };
    dlg_->ShowResultsPage();
    QAbstractButton* pause = StripButton(*dlg_, CScanProgressDlg::kIdPause);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(ScanThreads().Start(state));
    int clicks = 0, pausedClicks = 0;
    while (ScanThreads().Running() && clicks < 6000) {
        const int before = state.load();
        QTest::mouseClick(pause, Qt::LeftButton);
        ++clicks;
        const int after = state.load();
        // 0 -> 1 and 1 -> 0. The scan may finish between the two reads,
        // paused or not: organising the results at the end does not pause.
        if (before == platform::kStatusRunning && after != platform::kStatusFinished) {
            EXPECT_EQ(after, platform::kStatusPaused) << "click " << clicks;
        }
        if (before == platform::kStatusPaused) {
            if (after != platform::kStatusFinished) {
                EXPECT_EQ(after, platform::kStatusRunning) << "click " << clicks;
            }
            ++pausedClicks;
        }
        testing_support::processEventsFor(50);
    }
    ASSERT_TRUE(ScanThreads().Join(60s));
    scanHooks().resolvePending = resolvePending;
    EXPECT_GE(pausedClicks, 5) << "the scan was paused and continued all along";
    // Clicks after the end leave the finished word alone.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(state.load(), platform::kStatusFinished) << "a scan that ends while paused is finished";
    const std::vector<std::string> rows = testing_support::RecordRows(results_);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, testing_support::FsprobeRows(FSPROBE, "'" + image_.string() + "'"));
}

// A device the read ring holds whole (32 MiB, four chunks): the reader has
// read it all while the handler still works on its second chunk. The
// strip's Pause holds the scan there all the same, as on a big disk, and
// Continue runs it to its end.
TEST_F(ScanSettingsFixtureTest, PauseOnASmallImageHoldsTheScanUntilContinued) {
    const fs::path small = fs::path(FIXTURE_DIR) / "fat16.img";
    ASSERT_TRUE(fs::exists(small));
    const std::uint64_t sectors = fs::file_size(small) / 512;
    ASSERT_EQ(sectors, 4 * kChunk);
    SetScanPart(testing_support::imageFileRecord(small.string(), "disk", sectors));
    platform::StatusWord& state = services_.ScanState();
    // The handler holds its second chunk until the test lets it go. The
    // flags outlive the test body; a stop lets it go too.
    auto taken = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto resolvePending = scanHooks().resolvePending;
    scanHooks().resolvePending = [resolvePending, taken, release](ByteView block, std::uint64_t lba) {
        if (resolvePending)
            resolvePending(block, lba);
        if (taken->fetch_add(1) != 1)
            return;
        for (int i = 0; i < 6000 && !release->load() &&
                        appServices().ScanState().load() != platform::kStatusStopRequested;
             ++i)
            std::this_thread::sleep_for(10ms);
    };
    dlg_->ShowResultsPage();
    CScanProgressDlg& strip = dlg_->ResultsPage().ProgressStrip();
    QAbstractButton* pause = StripButton(*dlg_, CScanProgressDlg::kIdPause);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(ScanThreads().Start(state));
    // Every chunk read: the held one and the two after it wait in the ring.
    ASSERT_TRUE(testing_support::processEventsUntil(
        [&] { return taken->load() == 2 && ScanChunkReads.load() == 4 && ReadRing().RingFilledCount() == 3; },
        60000));
    testing_support::processEventsFor(200);  // the reader has long come to its end
    ASSERT_TRUE(strip.isVisible());
    EXPECT_EQ(state.load(), platform::kStatusRunning) << "the scan runs while the handler works";
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_EQ(state.load(), platform::kStatusPaused);
    EXPECT_EQ(strip.PauseCaption(), QString::fromStdString(GetLangText("ContinueScan")));

    // The handler finishes the chunk it holds and parks before the next.
    release->store(true);
    ASSERT_TRUE(WaitScanThreadsParked(state, 10s));
    testing_support::processEventsFor(300);
    EXPECT_EQ(ScannedChunks(), 2u);
    EXPECT_TRUE(ScanThreads().Running()) << "a paused scan waits";
    EXPECT_EQ(state.load(), platform::kStatusPaused);

    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(strip.PauseCaption(), QString::fromStdString(GetLangText("PauseScan")));
    ASSERT_TRUE(testing_support::processEventsUntil([] { return !ScanThreads().Running(); }, 120000));
    ASSERT_TRUE(ScanThreads().Join(10s));
    scanHooks().resolvePending = resolvePending;
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    EXPECT_FALSE(results_.empty());
}

TEST_F(ScanSettingsFixtureTest, SaveProgressMidScanWritesTheStateFsprobeLoads) {
    SetScanPart(testing_support::imageFileRecord(image_.string(), "disk", sectors_));
    SetLangText("SaveScanOK", "SaveScanOK");
    SetLangText("SaveScanErr", "SaveScanErr");
    platform::StatusWord& state = services_.ScanState();
    // The handler holds its fifth chunk until the user has paused, so the
    // save comes midway. The count outlives the test body.
    auto held = std::make_shared<std::atomic<int>>(0);
    const auto resolvePending = scanHooks().resolvePending;
    scanHooks().resolvePending = [resolvePending, held](ByteView block, std::uint64_t lba) {
        if (resolvePending)
            resolvePending(block, lba);
        if (held->fetch_add(1) != 4)
            return;
        for (int i = 0; i < 6000 && appServices().ScanState().load() == platform::kStatusRunning; ++i)
            std::this_thread::sleep_for(10ms);
    };
    dlg_->ShowResultsPage();
    QAbstractButton* pause = StripButton(*dlg_, CScanProgressDlg::kIdPause);
    QAbstractButton* save = StripButton(*dlg_, CScanProgressDlg::kIdSave);
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(ScanThreads().Start(state));
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return held->load() > 4; }, 60000));

    // The user pauses, then saves: the pause stays after the save.
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_EQ(state.load(), platform::kStatusPaused);
    ASSERT_TRUE(WaitScanThreadsParked(state, 10s));
    const std::size_t scanned = ScannedChunks();
    EXPECT_GT(scanned, 0u);
    QTest::mouseClick(save, Qt::LeftButton);
    const auto boxes = services_.messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "SaveScanOK");
    EXPECT_EQ(state.load(), platform::kStatusPaused) << "the user's pause survives the save";

    // The index names the data file; fsprobe loads it as the program would.
    const fs::path folder = install_.path() / "ScanSave";
    const std::string index = testing_support::commandOutput(std::string(FSPROBE) + " load --index '" +
                                                             folder.string() + "'");
    ASSERT_EQ(index.rfind("entry\t", 0), 0u) << index;
    ASSERT_EQ(std::count(index.begin(), index.end(), '\n'), 1) << index;
    const std::string line = index.substr(0, index.find('\n'));
    const std::string dataFile = line.substr(line.rfind('\t') + 1);
    const std::string loaded = testing_support::commandOutput(std::string(FSPROBE) + " load '" + dataFile +
                                                              "'; echo \"exit $?\"");
    EXPECT_NE(loaded.find("\nexit 0\n"), std::string::npos) << loaded;
    std::istringstream in(loaded);
    std::string header, map;
    std::getline(in, header);
    std::getline(in, map);
    // header, magic, disk name, map bytes (a byte a chunk), cursor, range...
    std::vector<std::string> fields;
    std::istringstream headerFields(header);
    for (std::string f; std::getline(headerFields, f, '\t');)
        fields.push_back(f);
    ASSERT_GE(fields.size(), 4u) << loaded;
    EXPECT_EQ(fields[0], "header");
    EXPECT_EQ(fields[3], std::to_string((sectors_ + kChunk - 1) / kChunk)) << header;
    std::istringstream counts(map.substr(map.find('\t') + 1));
    std::size_t unread = 0, handedOut = 0, scannedInFile = 0;
    counts >> unread >> handedOut >> scannedInFile;
    EXPECT_EQ(map.rfind("map\t", 0), 0u) << loaded;
    EXPECT_EQ(scannedInFile, scanned) << map;
    EXPECT_EQ(unread + handedOut + scannedInFile, (sectors_ + kChunk - 1) / kChunk) << map;

    // Continue: the scan runs to its end.
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(testing_support::processEventsUntil([] { return !ScanThreads().Running(); }, 120000));
    ASSERT_TRUE(ScanThreads().Join(10s));
    scanHooks().resolvePending = resolvePending;
    EXPECT_EQ(state.load(), platform::kStatusFinished);
}
