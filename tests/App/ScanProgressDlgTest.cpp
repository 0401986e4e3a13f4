// The scan progress strip: what each progress record shows, the pause word
// rules of its buttons and helpers, the clock, the save button, and the line
// that says a box of the scan waits for the user.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "App/QtAppServices.h"
#include "App/ScanProgressDlg.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/ScanClock.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "Platform/Clock.h"
#include "Platform/Ui/Controls.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace {

// Each key below is set to its own name as its text, so the expected lines spell the keys, while
// keys not in this list (the video and imaging texts) keep the Chinese texts loaded in SetUp.
const char* const kKeys[] = {"WaitParseData", "FindFileNum", "DirFind",     "FindDelFile",  "FindDelDir",
                             "RecoverImmediately", "RecoverWait", "ScanRange", "ReadSectorInfo",
                             "SaveSectorInfo", "SectorInfo", "WaitSortFile", "NumberFileSorted", "TotalFiles",
                             "PauseScan", "ContinueScan", "SaveProgress", "SaveScanOK", "SaveScanErr",
                             "ElapsedTime", "RemainTime", "Rate", "Sec", "Min", "ReadSuccessRate",
                             "ScanPaused", "ScanFinished", "ScanWaitsForUser"};

// A scan record of `total` sectors with `position` handled; the cases show 2048 sectors to the MB,
// so 409600 sectors reads as 200(MB) and 204800 as 100(MB) with a bar of 50.
CProgressInfo Scan(std::uint64_t total, std::uint64_t position, std::uint32_t files) {
    CProgressInfo info;
    info.kind = kProgressScan;
    info.scan.sectorsToScan = total;
    info.scan.sectorsHandled = position;
    info.scan.filesFound = files;
    return info;
}

// One builder serves every kind that reports a done and total count: records read or saved, nodes
// sorted, videos rebuilt, and an unknown kind.
CProgressInfo Count(std::uint32_t kind, std::uint32_t done, std::uint32_t total) {
    CProgressInfo info;
    info.kind = kind;
    info.count.done = done;
    info.count.total = total;
    return info;
}

// The cases read the bar from chunks tried against the total: 600 read and 200 failed of 1000 give
// 80, while the success rate in the first line, 600 of 800 tried, gives 75%.
CProgressInfo Imaging(std::uint32_t read, std::uint32_t failed, std::uint32_t total) {
    CProgressInfo info;
    info.kind = kProgressImaging;
    info.imaging.chunksRead = read;
    info.imaging.chunksFailed = failed;
    info.imaging.chunksTotal = total;
    return info;
}

// Each test runs on a manual clock and replaces message boxes with a recorder, so no box waits for
// a click unless a test installs one that does.
struct ScanStripTest : testing::Test {
    testing_support::TestSkin skin;
    // Time moves only through advance(), so every second the scan clock counts is one a test
    // added.
    platform::ManualClock clock;  // no second passes: no statistics text
    std::unique_ptr<QtAppServices> services;
    // Filled by the default onShowMessage, which records the text and answers 0 as if the box were
    // closed at once.
    std::vector<std::string> messages;

    // The order matters: the language texts are loaded before the key overrides, and the manual
    // clock is installed before ScanClock().Start() so the scan's start is read from it.
    void SetUp() override {
        InitUiFontTable();
        // The program's fixed texts as a Chinese installation shows them.
        testing_support::LoadLanguageTexts("CN");
        for (const char* key : kKeys)
            SetLangText(key, key);
        platform::setClock(&clock);
        ScanClock().Start();
        services = std::make_unique<QtAppServices>();
        services->onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            messages.push_back(text);
            return 0;
        };
        // Clears any record left by an earlier test, so the strip starts with nothing to take.
        ClearProgressInfo();
    }
    // The services go before the clock they may still read, and the texts and records are cleared
    // so the next test does not see them.
    void TearDown() override {
        services.reset();
        platform::setClock(nullptr);
        ClearLangTexts();
        ClearProgressInfo();
    }
    // The shared status word the strip and helpers move: 0 running and 1 paused, while the tests
    // set 2 and 3 for a stop and a finish, which the pause button leaves alone.
    platform::StatusWord& State() { return appServices().ScanState(); }
    // Looks a control up by its id; the cast gives null when the id is missing or is not a button.
    QAbstractButton* Button(QWidget& strip, int id) {
        return qobject_cast<QAbstractButton*>(platform::ui::findControl(&strip, id));
    }
};

// UTF-8 decoding lets the Chinese literals below compare equal to what the strip shows.
QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Each case gives the expected first and second lines and the bar value, with nullopt meaning the
// update must not carry that part at all.
TEST_F(ScanStripTest, RecordsGiveTheirLinesAndBar) {
    struct Case {
        const char* what;
        CProgressInfo info;
        std::optional<QString> line1, line2;
        std::optional<int> bar;
    };
    // 2^45 sectors at 2048 to the MB is 2^34 MB, so the total and its quarter, 2^32 MB, both need
    // more than 32 bits to print, and the bar must still read 25.
    const std::uint64_t huge = std::uint64_t{1} << 45;  // 2^34 MB: past 32 bits
    // A scan of 2048 sectors is a single MB: it prints 0(MB)/1(MB) and gives no bar.
    const Case cases[] = {
        {"scan, half way", Scan(409600, 204800, 7), Q("RecoverImmediately"),
         Q("ScanRange: 100(MB)/200(MB)     FindFileNum: 7     "), 50},
        {"scan, position past the total", Scan(409600, 500000, 1), Q("RecoverImmediately"),
         Q("ScanRange: 200(MB)/200(MB)     FindFileNum: 1     "), 100},
        {"scan of one MB or less: no bar", Scan(2048, 1024, 0), Q("RecoverImmediately"),
         Q("ScanRange: 0(MB)/1(MB)     FindFileNum: 0     "), std::nullopt},
        {"scan, 64-bit figures", Scan(huge, huge / 4, 0), Q("RecoverImmediately"),
         Q("ScanRange: 4294967296(MB)/17179869184(MB)     FindFileNum: 0     "), 25},
        {"parse", [] {
             CProgressInfo i;
             i.kind = kProgressParse;
             i.parse = {1, 2, 3, 4};
             return i;
         }(),
         Q("WaitParseData"), Q("FindFileNum: 1   DirFind: 2       FindDelFile: 3   FindDelDir: 4"), std::nullopt},
        {"records read, above 42 million", Count(kProgressLoadRecords, 50000000, 100000000), Q("ReadSectorInfo"),
         Q("SectorInfo: 50000000 / 100000000"), 50},
        {"records saved, none to save", Count(kProgressSaveRecords, 0, 0), Q("SaveSectorInfo"),
         Q("SectorInfo: 0 / 0"), std::nullopt},
        {"classified", Count(kProgressSortNodes, 3, 9), Q("WaitSortFile"), Q("NumberFileSorted: 3    TotalFiles: 9"),
         std::nullopt},
        {"videos rebuilt", Count(kProgressVideoMatch, 1, 4), Q("正在重组视频碎片，可能需要几分钟时间，请耐心等候！"),
         Q("已重组个数: 1 总个数: 4"), 25},
        {"imaging, nothing read yet", Imaging(0, 0, 0),
         Q("镜像成功: 0(B) 镜像失败: 0(B) 总镜像: 0(B) 镜像成功率: 100%"), std::nullopt, std::nullopt},
        {"imaging above 511 blocks", Imaging(600, 200, 1000), std::nullopt, std::nullopt, 80},
        {"unknown kind", Count(99, 1, 2), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty current first line makes any first line the record sets count as a change, so
        // the update carries it.
        const ScanStripUpdate u = FormatScanStripUpdate(c.info, QString());
        // An imaging case with no expected first line is not checked here, because its first line
        // holds byte sizes and is checked on its own below.
        if (c.line1) {
            EXPECT_EQ(u.line1, c.line1);
        } else if (c.info.kind != kProgressImaging) {
            EXPECT_FALSE(u.line1);
        }
        // Optional against optional: an absent expected part requires an absent part in the
        // update.
        EXPECT_EQ(u.line2, c.line2);
        EXPECT_EQ(u.bar, c.bar);
    }
    // Imaging sizes are 64-bit: 600 blocks of 0x800200 bytes.
    const ScanStripUpdate img = FormatScanStripUpdate(Imaging(600, 200, 1000), QString());
    ASSERT_TRUE(img.line1);
    EXPECT_TRUE(img.line1->contains(QString::fromStdString(FormatByteSize(600ull * 0x800200))));
    EXPECT_TRUE(img.line1->endsWith(Q("镜像成功率: 75%")));
    // The first line of a scan is set only when it changes; the second is
    // drawn only, and MustScanEnd asks the user to wait.
    const ScanStripUpdate again = FormatScanStripUpdate(Scan(409600, 0, 0), Q("RecoverImmediately"));
    EXPECT_FALSE(again.line1);
    EXPECT_TRUE(again.line2DrawOnly);
    // The config state is saved and put back, so the MustScanEnd key set below does not reach
    // other tests.
    const std::int32_t loaded = SoftCfgLoaded.load();
    SoftCfgLoaded = 1;
    LoadSoftCfgKey("Default-MustScanEnd:1", "T", "MustScanEnd:");
    // With MustScanEnd on, the first line becomes RecoverWait, which differs from the current
    // RecoverImmediately and so is carried.
    EXPECT_EQ(FormatScanStripUpdate(Scan(409600, 0, 0), Q("RecoverImmediately")).line1, Q("RecoverWait"));
    LoadSoftCfgKey("Default-MustScanEnd:0", "T", "MustScanEnd:");
    SoftCfgLoaded = loaded;
}

// The free-text record's fields are filled to their ends with no terminator; the strip must stop
// at each field's size, 64 units for the first and 128 for the second.
TEST_F(ScanStripTest, FreeTextsAreReadWithinTheirFieldsAndLongLinesCutAtAWholeCharacter) {
    CProgressInfo texts;
    texts.kind = kProgressTexts;
    std::fill(std::begin(texts.texts.text1), std::end(texts.texts.text1), u'x');  // no terminator
    std::fill(std::begin(texts.texts.text2), std::end(texts.texts.text2), u'y');
    std::fill(std::begin(texts.texts.text3), std::end(texts.texts.text3), u'z');
    const ScanStripUpdate u = FormatScanStripUpdate(texts, QString());
    EXPECT_EQ(u.line1, QString(64, QChar('x')));
    EXPECT_EQ(u.line2, QString(128, QChar('y')));

    // A language text long enough to push a surrogate pair across unit 260.
    SetLangText("ScanRange", std::string(258, 'a') + "\xF0\x9F\x98\x80");
    const ScanStripUpdate cut = FormatScanStripUpdate(Scan(409600, 0, 0), QString());
    ASSERT_TRUE(cut.line2);
    EXPECT_EQ(cut.line2->size(), 260);  // 258 + the pair
    // One more letter puts the pair across unit 260, so the whole pair is dropped and the line
    // keeps 259 units rather than half a character.
    SetLangText("ScanRange", std::string(259, 'a') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(FormatScanStripUpdate(Scan(409600, 0, 0), QString()).line2->size(), 259);
}

TEST_F(ScanStripTest, PauseMovesOnlyARunningOrPausedScan) {
    CScanProgressDlg strip(nullptr);
    strip.show();
    QAbstractButton* pause = Button(strip, CScanProgressDlg::kIdPause);
    ASSERT_NE(pause, nullptr);
    struct Case {
        std::int32_t before, after;
        const char* caption;
    };
    // Only 0 and 1 swap on a click, and the caption always offers the opposite move; the stop and
    // finish words 2 and 3 stay and the caption reads PauseScan.
    const Case cases[] = {{0, 1, "ContinueScan"}, {1, 0, "PauseScan"}, {2, 2, "PauseScan"}, {3, 3, "PauseScan"}};
    for (const Case& c : cases) {
        State() = c.before;
        QTest::mouseClick(pause, Qt::LeftButton);
        EXPECT_EQ(State().load(), c.after) << c.before;
        EXPECT_EQ(strip.PauseCaption(), Q(c.caption)) << c.before;
    }
    // The helpers, reached through the application services: only a pause
    // they made is theirs to lift.
    struct Helper {
        std::int32_t before;
        bool paused;
        std::int32_t afterResume;
    };
    // A helper pauses only a running scan and says so; from any other word it changes nothing and
    // reports false, so its resume cannot lift a pause the user made.
    for (const Helper& h : {Helper{0, true, 0}, Helper{1, false, 1}, Helper{2, false, 2}, Helper{3, false, 3}}) {
        State() = h.before;
        const bool paused = appServices().PauseScanClock();
        EXPECT_EQ(paused, h.paused) << h.before;
        if (paused) {
            EXPECT_EQ(State().load(), 1);
            appServices().ResumeScanClock();
        }
        EXPECT_EQ(State().load(), h.afterResume) << h.before;
    }
    // A stop while paused by a helper stands when the helper resumes.
    State() = 0;
    ASSERT_TRUE(appServices().PauseScanClock());
    State() = 2;
    appServices().ResumeScanClock();
    EXPECT_EQ(State().load(), 2);
    EXPECT_FALSE(ScanClock().Paused());
}

TEST_F(ScanStripTest, SixtySecondPauseAddsSixtySecondsEvenWhenTheWallClockJumps) {
    // Only the wall-clock reading is shifted; time given by advance() is untouched, so the scan
    // clock should count from the latter.
    struct JumpingClock : platform::ManualClock {
        std::int64_t wallShift = 0;
        std::int64_t nowUnixSeconds() override { return ManualClock::nowUnixSeconds() + wallShift; }
    } jumping;
    platform::setClock(&jumping);
    ScanClock().Start();
    CScanProgressDlg strip(nullptr);
    strip.show();
    State() = 0;
    // advance() takes milliseconds: 10 s run, 60 s paused, then 5 s run, so the active time is 10
    // + 5 = 15 s while the paused time is 60 s.
    jumping.advance(10'000);
    QTest::mouseClick(Button(strip, CScanProgressDlg::kIdPause), Qt::LeftButton);
    jumping.advance(60'000);
    jumping.wallShift = -3600;  // the system time set back an hour meanwhile
    EXPECT_EQ(ScanClock().ActiveSeconds(), 10) << "the elapsed scan time does not grow during a pause";
    QTest::mouseClick(Button(strip, CScanProgressDlg::kIdPause), Qt::LeftButton);
    EXPECT_EQ(ScanClock().PausedSeconds(), 60);
    jumping.advance(5'000);
    EXPECT_EQ(ScanClock().ElapsedSeconds(), 15);
    // Puts back the fixture's clock, since the local clock dies with the test and the scan clock
    // must not read it later.
    platform::setClock(&clock);
}

TEST_F(ScanStripTest, TimerTakesUpdatesOnlyWhileRunningAndTellsEachChange) {
    std::vector<std::string> told;
    // The hook is static and shared by every strip, so it is cleared below before `told` goes out
    // of scope.
    CScanProgressDlg::onShown = [&](int bar, const QString& l1, const QString& l2) {
        told.push_back(std::to_string(bar) + "|" + l1.toStdString() + "|" + l2.toStdString());
    };
    CScanProgressDlg strip(nullptr);
    strip.resize(600, 60);
    strip.show();
    // The strip starts paused, so the record set next must not be taken or shown.
    State() = 1;
    testing_support::processEventsFor(100);  // the first painting draws a frame
    SetProgressInfo(Scan(409600, 204800, 3));
    const int frame = CScanProgressDlg::AnimationFrame();
    testing_support::processEventsFor(500);
    CProgressInfo waiting;
    GetProgressInfo(waiting);
    // The record is still there after a second of paused timer ticks, which shows the paused strip
    // did not consume it.
    EXPECT_EQ(waiting.kind, kProgressScan) << "a paused strip leaves the record for the progress dialog";
    EXPECT_EQ(strip.Line2(), QString());
    EXPECT_EQ(CScanProgressDlg::AnimationFrame(), frame) << "the animation stands still in a pause";

    State() = 0;
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.BarValue() == 50; }));
    EXPECT_EQ(strip.Line1(), Q("RecoverImmediately"));
    EXPECT_EQ(strip.Line2(), Q("ScanRange: 100(MB)/200(MB)     FindFileNum: 3     "));
    // A record with the figures already shown must add nothing to `told`, which is why the list
    // ends with only four entries.
    SetProgressInfo(Scan(409600, 204800, 3));  // the same figures: nothing new to tell
    testing_support::processEventsFor(500);
    SetProgressInfo(Scan(409600, 409600, 4));
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.BarValue() == 100; }));
    EXPECT_NE(CScanProgressDlg::AnimationFrame(), frame);
    CScanProgressDlg::onShown = nullptr;
    // First the paused word, then the empty scan line right after the resume and before any record
    // is read, then one entry per change of figures.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "0|ScanPaused|",
                        "0||",  // the scan's own line, empty before its first record
                        "50|RecoverImmediately|ScanRange: 100(MB)/200(MB)     FindFileNum: 3     ",
                        "100|RecoverImmediately|ScanRange: 200(MB)/200(MB)     FindFileNum: 4     ",
                    }));

    // A new scan starts from an empty strip; a stop or finish word stays.
    State() = 3;
    strip.ResetForScan();
    EXPECT_EQ(strip.BarValue(), 0);
    EXPECT_EQ(strip.Line1(), QString());
    EXPECT_EQ(strip.PauseCaption(), Q("PauseScan"));
    EXPECT_EQ(State().load(), 3);
    State() = 1;
    strip.ResetForScan();
    EXPECT_EQ(State().load(), 0);
}

TEST_F(ScanStripTest, PausedAndFinishedScansSaySo) {
    CScanProgressDlg strip(nullptr);
    strip.resize(600, 60);
    strip.show();
    State() = 0;
    strip.ResetForScan();
    SetProgressInfo(Scan(409600, 204800, 3));
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.BarValue() == 50; }));

    // Paused by its button: said at once, the scan's own line back on Continue.
    QTest::mouseClick(Button(strip, CScanProgressDlg::kIdPause), Qt::LeftButton);
    EXPECT_EQ(strip.Line1(), Q("ScanPaused"));
    EXPECT_EQ(strip.Line2(), Q("ScanRange: 100(MB)/200(MB)     FindFileNum: 3     ")) << "the figures stay";
    QTest::mouseClick(Button(strip, CScanProgressDlg::kIdPause), Qt::LeftButton);
    EXPECT_EQ(strip.Line1(), Q("RecoverImmediately"));
    // Paused by anybody else (a recovery's dialog, the device-gone prompt):
    // the timer follows the word.
    ASSERT_TRUE(strip.PauseScanClock());
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.Line1() == Q("ScanPaused"); }));
    strip.ResumeScanClock();
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.Line1() == Q("RecoverImmediately"); }));

    // The results are in.
    State() = 3;
    // 3723 seconds print as 1:02:03, and 1234 is the file count.
    strip.ShowFinished(3723, 1234);
    EXPECT_EQ(strip.Line1(), Q("ScanFinished"));
    EXPECT_EQ(strip.Line2(), Q("ElapsedTime: 1:02:03     FindFileNum: 1234"));
    EXPECT_FALSE(Button(strip, CScanProgressDlg::kIdPause)->isVisible()) << "nothing left to pause";
    EXPECT_FALSE(Button(strip, CScanProgressDlg::kIdSave)->isVisible()) << "nor to save";
    testing_support::processEventsFor(300);
    EXPECT_EQ(strip.Line1(), Q("ScanFinished")) << "the timer keeps the end";
    // The finish is black, while a running scan's first line is drawn in 0x0000FF, as checked
    // after the reset.
    EXPECT_EQ(strip.Line1Colour(), 0x000000u) << "the end of a scan is not drawn as an error";
    // The busy wheel is gone, however often the strip is drawn.
    const QRect wheel(9, 9, 48, 48);
    auto wheelInk = [&] {
        const QImage shown = strip.grab().toImage().copy(wheel);
        int ink = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ink += shown.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        return ink;
    };
    EXPECT_EQ(wheelInk(), 0) << "no wheel left standing half-turned";
    // Repainting a finished strip must not advance the animation, so the frame stays where it is.
    const int frame = CScanProgressDlg::AnimationFrame();
    for (int i = 0; i < 3; ++i) {
        strip.InvalidateBkgnd();
        (void)strip.grab();
    }
    EXPECT_EQ(CScanProgressDlg::AnimationFrame(), frame);

    // The next scan starts as a scan, with its buttons and its turning wheel.
    State() = 0;
    strip.ResetForScan();
    EXPECT_GT(wheelInk(), 0);
    EXPECT_NE(CScanProgressDlg::AnimationFrame(), frame);
    EXPECT_EQ(strip.Line1Colour(), 0x0000FFu);
    EXPECT_EQ(strip.Line1(), QString());
    EXPECT_TRUE(Button(strip, CScanProgressDlg::kIdPause)->isVisible());
    EXPECT_TRUE(Button(strip, CScanProgressDlg::kIdSave)->isVisible());
}

// A box of the scan's reader (the read errors told) holds it until the user
// answers: meanwhile the strip says that the scan waits for the answer, its
// figures still follow the records, and the scan's own line comes back once
// the box is answered.
TEST_F(ScanStripTest, ABoxOfTheScanSaysTheScanWaitsForTheUser) {
    // `shown` tells the test the box is up, and `answer` keeps that box open until the test
    // answers, so the reader thread blocks as a worker would.
    std::promise<void> shown, answered;
    std::shared_future<void> answer = answered.get_future().share();
    services->onShowMessage = [&](const std::string&, const std::string&, const std::string&) {
        shown.set_value();
        answer.wait();
        return 0;
    };
    CScanProgressDlg strip(nullptr);
    strip.resize(600, 60);
    strip.show();
    State() = 0;
    strip.ResetForScan();
    SetProgressInfo(Scan(409600, 20480, 3));
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.BarValue() == 5; }));
    EXPECT_EQ(strip.Line1(), Q("RecoverImmediately"));

    // The box is raised off the UI thread, as the scan's reader raises it, so the strip can see
    // that a worker is waiting.
    std::thread reader([&] { appServices().ShowMessageDlg("ScanEncountErr", "", ""); });
    // Waits for the box to be open before the strip is checked for its waiting line.
    shown.get_future().wait();
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.Line1() == Q("ScanWaitsForUser"); }));
    SetProgressInfo(Scan(409600, 204800, 4));
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.BarValue() == 50; }))
        << "the figures go on while the box is open";
    EXPECT_EQ(strip.Line1(), Q("ScanWaitsForUser"));
    EXPECT_EQ(strip.Line2(), Q("ScanRange: 100(MB)/200(MB)     FindFileNum: 4     "));

    // The user answers a minute later: the scan's time does not grow by it.
    clock.advance(60'000);
    answered.set_value();
    reader.join();
    clock.advance(3'000);
    EXPECT_EQ(ScanClock().ActiveSeconds(), 3);
    EXPECT_EQ(ScanClock().ElapsedSeconds(), 3);
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return strip.Line1() == Q("RecoverImmediately"); }));
    // A box the UI thread shows itself is the user's own: no waiting line.
    services->onShowMessage = [](const std::string&, const std::string&, const std::string&) { return 0; };
    EXPECT_FALSE(services->WorkerWaitsForUser());
    appServices().ShowMessageDlg("Asked on the UI thread", "", "");
    EXPECT_FALSE(services->WorkerWaitsForUser());
}

TEST_F(ScanStripTest, SaveProgressWithoutAScanFailsAndKeepsTheUsersPause) {
    char dirTemplate[] = "/tmp/scanstrip-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    // A real folder is set so the save has somewhere to write, and each click must still give
    // exactly one SaveScanErr with no scan behind it.
    SetScanSaveFolder(dirTemplate);
    CScanProgressDlg strip(nullptr);
    strip.show();
    for (std::int32_t before : {0, 1}) {
        State() = before;
        messages.clear();
        QTest::mouseClick(Button(strip, CScanProgressDlg::kIdSave), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "SaveScanErr");
        EXPECT_EQ(State().load(), before) << "a running scan runs on, a paused one stays paused";
    }
    // Clears the folder and deletes it so later tests do not inherit a save folder.
    SetScanSaveFolder("");
    std::filesystem::remove_all(dirTemplate);
}
