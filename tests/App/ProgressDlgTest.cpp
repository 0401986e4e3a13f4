// The progress dialog: what each kind of record shows, and a real copy
// stopped from the dialog.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "App/ProgressDlg.h"
#include "App/QtAppServices.h"
#include "Base/LangText.h"
#include "Base/DiskHandle.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ScanClock.h"
#include "Platform/Clock.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct ProgressDlgTest : testing::Test {
    testing_support::TestSkin skin;
    void SetUp() override {
        InitUiFontTable();
        for (const char* key : {"WaitRecoverData", "TotalCopyData", "NumberOfFiles", "CurrCopyData", "SectorInfo",
                                "WaitParseData", "FindFileNum", "DirFind", "FindDelFile", "FindDelDir",
                                "ReadSectorInfo", "ProcessInfo", "WaitScanData", "ScanRange", "ElapsedTime",
                                "RemainTime", "Rate", "Sec", "Min", "ReadSuccessRate"})
            SetLangText(key, key);
    }
    void TearDown() override { ClearLangTexts(); }
};

CProgressInfo CopyRecord(std::uint64_t total, std::uint64_t done, const std::u16string& name) {
    CProgressInfo info;
    info.kind = kProgressCopy;
    info.copy.totalFiles = 7;
    info.copy.filesDone = 2;
    info.copy.totalBytes = total;
    info.copy.bytesDone = done;
    info.copy.currentSize = 5u << 20;
    info.copy.currentDone = 3u << 20;
    name.copy(info.copy.currentName, std::min(name.size(), kProgressNameUnits - 1));
    return info;
}

QString Drawn(CProgressDlg& dlg, int line) { return dlg.Line(line).DrawnText(); }

}  // namespace

TEST_F(ProgressDlgTest, CopyRecordShowsItsTextsAndBar) {
    // Short words for the statistics: the longest a scan shows fits the
    // resource's lines (longer ones widen them, below).
    for (const char* key : {"ElapsedTime", "RemainTime", "Rate", "Sec", "Min", "ReadSuccessRate"})
        SetLangText(key, "x");
    platform::StatusWord status{0};
    CProgressDlg dlg;
    dlg.SetStatus(&status);
    dlg.Create();
    EXPECT_FALSE(dlg.CloseButton().isVisible());
    EXPECT_FALSE(dlg.Bar().isVisible());

    dlg.ShowSnapshot(CopyRecord(200u << 20, 50u << 20, u"<b>a&b</b>.jpg"));
    EXPECT_EQ(dlg.Title(), QStringLiteral("WaitRecoverData"));
    EXPECT_TRUE(dlg.Bar().isVisible());
    EXPECT_EQ(dlg.Bar().geometry(), QRect(17, 45, 411, 20));
    EXPECT_EQ(dlg.Bar().value(), 25);
    EXPECT_EQ(Drawn(dlg, 0), QStringLiteral("<b>a&b</b>.jpg"));  // a name from the medium, as it stands
    EXPECT_EQ(Drawn(dlg, 1), QStringLiteral("TotalCopyData(MB):  50 / 200"));
    EXPECT_EQ(Drawn(dlg, 2), QStringLiteral("NumberOfFiles:  2 / 7"));
    EXPECT_EQ(Drawn(dlg, 3), QStringLiteral("CurrCopyData(MB):  3 / 5"));
    EXPECT_EQ(dlg.Line(0).geometry(), QRect(17, 70, 411, 20));
    EXPECT_EQ(dlg.ExitButton().geometry(), QRect(360, 150, 70, 25));
    EXPECT_TRUE(dlg.ExitButton().isVisible());

    // Less than 1 MB in all: 0 / 0 and the bar stays where it was.
    dlg.ShowSnapshot(CopyRecord(1000, 10, u"small.txt"));
    EXPECT_EQ(Drawn(dlg, 1), QStringLiteral("TotalCopyData(MB):  0 / 0"));
    EXPECT_EQ(dlg.Bar().value(), 25);
}

// Words longer than the resource allows (English) widen the lines to the
// longest statistics a scan shows; the buttons keep to the right edge.
TEST_F(ProgressDlgTest, LinesWidenForTheLongestStatistics) {
    SetLangText("ReadSuccessRate", "Share of the blocks read without an error");
    platform::StatusWord status{0};
    CProgressDlg dlg;
    dlg.SetStatus(&status);
    dlg.Create();
    dlg.ShowSnapshot(CopyRecord(200u << 20, 50u << 20, u"a.jpg"));
    const int lineWidth = dlg.Line(0).width();
    EXPECT_GT(lineWidth, 411);
    EXPECT_EQ(dlg.Bar().width(), lineWidth);
    EXPECT_EQ(dlg.width(), lineWidth + 34);
    EXPECT_EQ(dlg.ExitButton().geometry().right() + 1, dlg.width() - 15);
    const QString longest = QStringLiteral("ElapsedTime: 10:00:00     RemainTime: 99:59:59     Rate: 500(MB)/Sec  "
                                           "29(GB)/Min  Share of the blocks read without an error: 100%");
    const QFont& font = dlg.Line(1).font ? *dlg.Line(1).font : dlg.Line(1).QWidget::font();
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(longest), lineWidth);
}

// The scan kind: range and files found, the statistics text of the scan's
// clock and reads, and the structure counters, on all four lines.
TEST_F(ProgressDlgTest, ScanRecordShowsAllFourLines) {
    platform::ManualClock clock;
    platform::setClock(&clock);
    ScanClock().Start();
    ResetScanRateMemory();
    RateBaseSectors = 0;
    ScanChunkReads = 10;
    ScanChunkReadFails = 1;
    platform::StatusWord status{0};
    CProgressDlg dlg;
    dlg.SetStatus(&status);
    dlg.Create();
    CProgressInfo scan;
    scan.kind = kProgressScan;
    scan.scan.sectorsToScan = 4u << 20;  // 2 GiB
    scan.scan.sectorsHandled = 1u << 20;
    scan.scan.filesFound = 37;
    scan.scan.ebrSectors = 1;
    scan.scan.fatBootSectors = 2;
    scan.scan.ntfsBootSectors = 3;
    scan.scan.exfatBootSectors = 4;
    scan.scan.ntfsFileRecords = 5;
    scan.scan.fatDirSectors = 6;
    scan.scan.ntfsIndexRecords = 7;
    scan.scan.exfatDirSectors = 8;
    dlg.ShowSnapshot(scan);  // no second has passed: no statistics yet
    EXPECT_EQ(dlg.Title(), QStringLiteral("WaitScanData"));
    EXPECT_EQ(Drawn(dlg, 1), QString());

    clock.advance(125000);
    dlg.ShowSnapshot(scan);
    EXPECT_EQ(dlg.Bar().value(), 25);
    EXPECT_EQ(Drawn(dlg, 0), QStringLiteral("ScanRange: 512(MB)/2048(MB)     FindFileNum: 37     "));
    EXPECT_EQ(Drawn(dlg, 1),
              QStringLiteral("ElapsedTime: 02:05     RemainTime: 06:15     Rate: 4(MB)/Sec  ReadSuccessRate: 90%"));
    EXPECT_EQ(Drawn(dlg, 2), QStringLiteral("Ebr: 1     Fat dbr: 2     Ntfs dbr: 3     Exfat dbr: 4 "));
    EXPECT_EQ(Drawn(dlg, 3), QStringLiteral("File record: 5     Fat dir: 6     Ntfs dir: 7     Exfat dbr: 8 "));
    platform::setClock(nullptr);
    ScanChunkReads = 0;
    ScanChunkReadFails = 0;
}

TEST_F(ProgressDlgTest, ChangeOfKindEmptiesTheLinesSameKindDoesNot) {
    platform::StatusWord status{0};
    CProgressDlg dlg;
    dlg.SetStatus(&status);
    dlg.Create();
    CProgressInfo parse;
    parse.kind = kProgressParse;
    parse.parse = {10, 2, 3, 1};
    dlg.ShowSnapshot(parse);
    EXPECT_FALSE(dlg.Bar().isVisible());
    EXPECT_EQ(dlg.Line(0).geometry().top(), 45);
    EXPECT_EQ(Drawn(dlg, 0), QStringLiteral("FindFileNum:  10     DirFind:  2"));
    EXPECT_EQ(Drawn(dlg, 1), QStringLiteral("FindDelFile:  3     FindDelDir:  1"));

    CProgressInfo texts;
    texts.kind = kProgressTexts;
    std::u16string(u"second").copy(texts.texts.text2, 6);
    dlg.ShowSnapshot(texts);
    EXPECT_EQ(Drawn(dlg, 0), QString());  // emptied by the change of kind
    EXPECT_EQ(Drawn(dlg, 1), QStringLiteral("second"));
    EXPECT_EQ(dlg.Title(), QStringLiteral("WaitParseData"));  // kind 11 keeps the title

    CProgressInfo load;
    load.kind = kProgressLoadRecords;
    load.count = {0, 0};
    dlg.ShowSnapshot(load);
    EXPECT_EQ(Drawn(dlg, 1), QStringLiteral("SectorInfo: 0 / 0"));
    EXPECT_EQ(dlg.Bar().value(), -1);  // never set: a total of 0 leaves it
    dlg.Line(3).SetText(QStringLiteral("kept"));
    load.count = {5, 10};
    dlg.ShowSnapshot(load);
    EXPECT_EQ(Drawn(dlg, 3), QStringLiteral("kept"));
    EXPECT_EQ(dlg.Bar().value(), 50);
}

TEST_F(ProgressDlgTest, EscAsksTheJobToStopAndTheDialogWaitsForIt) {
    QtAppServices services;
    platform::StatusWord status{0};
    std::atomic<bool> stillShownAfterEsc{false};
    QTimer::singleShot(150, [&] {
        auto* dlg = qobject_cast<CProgressDlg*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dlg, &esc);
        stillShownAfterEsc = dlg->isVisible() && status.load() == platform::kStatusStopRequested;
    });
    const bool finished = RunProgressJob(status, [](platform::StatusWord& st) {
        while (st.load() == platform::kStatusRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_TRUE(stillShownAfterEsc.load());
    EXPECT_FALSE(finished);
    EXPECT_EQ(status.load(), platform::kStatusStopRequested);
}

// Stop during a real copy: the order of what happens, not how long it
// takes (a loaded machine may take any time for each step). The worker
// writes at most the chunk it was in when Stop came, then ends; the dialog
// closes only after Stop, and the job returns only after both.
TEST_F(ProgressDlgTest, StopEndsARealCopyAndNothingIsWrittenAfter) {
    const fs::path dir = fs::temp_directory_path() / ("progress-copy-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path source = dir / "source.bin", target = dir / "target.bin";
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kChunks = 200;
    {
        std::vector<char> chunk(kChunk, 'x');
        std::FILE* f = std::fopen(source.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (std::size_t i = 0; i < kChunks; ++i)
            ASSERT_EQ(std::fwrite(chunk.data(), 1, kChunk, f), kChunk);
        std::fclose(f);
    }

    // What happened, in the order it happened, from both threads.
    enum Event { kStop, kWrite, kWorkerEnd, kDialogClosed, kReturned };
    std::mutex logLock;
    std::vector<Event> log;
    auto note = [&](Event e) {
        std::lock_guard lock(logLock);
        log.push_back(e);
    };

    QtAppServices services;
    platform::StatusWord status{0};
    std::atomic<std::uint64_t> copied{0};
    std::atomic<bool> stopped{false};
    Clock::time_point stopAt;
    // Press Stop once the dialog shows the copy.
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CProgressDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->ExitButton().isVisible() || stopped.load())
            return;
        QObject::connect(dlg, &QDialog::finished, [&] { note(kDialogClosed); });
        {
            // Under the log's lock: no chunk can be noted between the
            // Stop and its note.
            std::lock_guard lock(logLock);
            stopAt = Clock::now();
            log.push_back(kStop);
            stopped = true;
            dlg->ExitButton().click();
        }
        EXPECT_FALSE(dlg->ExitButton().isEnabled());
    });
    presser.start(5);

    const bool finished = RunProgressJob(status, [&](platform::StatusWord& st) {
        std::FILE* in = std::fopen(source.c_str(), "rb");
        std::FILE* out = std::fopen(target.c_str(), "wb");
        std::vector<char> buffer(kChunk);
        CProgressInfo mine;
        mine.kind = kProgressCopy;
        mine.copy.totalFiles = 1;
        mine.copy.totalBytes = mine.copy.currentSize = kChunk * kChunks;
        while (in && out && st.load() == platform::kStatusRunning) {
            const std::size_t n = std::fread(buffer.data(), 1, kChunk, in);
            if (n == 0)
                break;
            std::fwrite(buffer.data(), 1, n, out);
            std::fflush(out);
            fdatasync(fileno(out));
            note(kWrite);
            copied += n;
            mine.copy.bytesDone = mine.copy.currentDone = copied.load();
            SetProgressInfo(mine);
        }
        if (in)
            std::fclose(in);
        if (out)
            std::fclose(out);
        note(kWorkerEnd);
    });
    note(kReturned);
    const auto returnedAt = Clock::now();
    presser.stop();
    std::error_code ec;
    const std::uintmax_t written = fs::file_size(target, ec);
    fs::remove_all(dir, ec);

    ASSERT_TRUE(stopped.load()) << "the dialog never showed the copy";
    const auto at = [&](Event e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
    // A machine this slow to show the dialog (sanitizer builds) may finish
    // the copy first; there is nothing to stop then.
    if (at(kWorkerEnd) < at(kStop))
        GTEST_SKIP() << "the copy ended before Stop could be pressed";
    EXPECT_FALSE(finished);
    EXPECT_EQ(status.load(), platform::kStatusStopRequested);
    EXPECT_LT(copied.load(), kChunk * kChunks);
    EXPECT_EQ(written, copied.load()) << "nothing is written after the worker's last chunk";

    const auto writesAfterStop = std::count(log.begin() + at(kStop), log.end(), kWrite);
    EXPECT_LE(writesAfterStop, 1) << "only the chunk under way when Stop came";
    ASSERT_EQ(std::count(log.begin(), log.end(), kDialogClosed), 1);
    EXPECT_LT(at(kStop), at(kDialogClosed));
    EXPECT_LT(at(kStop), at(kWorkerEnd));
    EXPECT_EQ(log.back(), kReturned) << "the job returns after the worker and the dialog have ended";
    // The dialog stays a moment to show the last state: a lower bound only.
    EXPECT_GE(returnedAt - stopAt, std::chrono::milliseconds(200));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
