// The main window's life: hidden behind the splash until it ends, keys kept
// from every window during the splash, its place on the screen, the Exit
// question (its box above the window, which is shown once), and the way
// out a termination signal takes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <csignal>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "App/BrenmoorApp.h"
#include "App/BrenmoorDlg.h"
#include "App/MessageDlg.h"
#include "App/QtAppServices.h"
#include "Base/AppState.h"
#include "Base/LangText.h"
#include "CkCtrl/SplashWnd.h"
#include "CkCtrl/UiFonts.h"
#include "FileModel/EngineSetup.h"
#include "ScratchInstall.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

using testing_support::FakeAppServices;
using testing_support::processEventsUntil;

namespace {

// Each test starts from the same state: SetUp names the program "DiskRecovery" (the title
// HiddenUntilTheSplashEnds expects), gives the quit box its three texts, puts a splash picture in
// the skin and makes splash ticks short. TearDown puts back the globals that outlive a test: the
// splash, the tick period of 100, SplashEnabled, the message filter and programEnding.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        InitUiFontTable();
        testing_support::ScratchInstall::setSoftCfg("LocalName", "DiskRecovery");
        SetLangText("SureQuit", "Are you sure you want to quit?");
        SetLangText("Exit", "Exit");
        SetLangText("Cancel", "Cancel");
        // A splash is made only from a picture, so one is put in the skin here;
        // WithoutASplashTheWindowShowsAtOnce puts an empty image to get none.
        QImage splash(720, 520, QImage::Format_RGB32);
        splash.fill(QColor(0x10, 0x30, 0x5A));
        skin_.Put("Other/Splash.bmp", splash);
        // With a period of 5 the splash's countdown runs out while HiddenUntilTheSplashEnds waits
        // for the window to show.
        CSplashWnd::SetTickPeriodForTests(5);
        app_state::setProgramEnding(false);
    }
    void TearDown() override {
        CSplashWnd::DestroyCurrent();
        CSplashWnd::SetTickPeriodForTests(100);
        SplashEnabled = 0;
        theApp.RemoveMessageFilter();
        app_state::setProgramEnding(false);
    }

    testing_support::ScratchInstall install_;
    testing_support::TestSkin skin_;
    // Message boxes go to this fake, which answers them from its script and records their texts.
    // Tests that need a real box on screen make a QtAppServices of their own.
    FakeAppServices services_;
};

TEST_F(MainWindowTest, HiddenUntilTheSplashEnds) {
    SplashEnabled = 1;
    // Catches what Qt would print, so the test can check that the offscreen platform reported
    // nothing.
    testing_support::QtMessagesKept kept;
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.Title(), QStringLiteral("DiskRecovery"));
    // The window shows only when the splash ends, so this wait runs through the whole countdown.
    ASSERT_TRUE(processEventsUntil([&] { return dlg.isVisible(); }));
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "shown when the splash has gone";
    // The place comes from MainWindowRect applied to the primary screen, the same function
    // MainWindowPlaceTest checks.
    EXPECT_EQ(dlg.geometry(), CBrenmoorDlg::MainWindowRect(QGuiApplication::primaryScreen()->geometry(), true));
    EXPECT_FALSE(dlg.Topmost()) << "a window the splash shows does not stay on top";
    // Nothing the offscreen platform cannot do (a shape, a raise, size
    // hints sent again) is asked of it: it would say so on stderr.
    EXPECT_EQ(kept.messages(), std::vector<std::string>{});
    EXPECT_EQ(dlg.minimumSize(), QSize(800, 600)) << "the limit is the window's all the same";
}

// First half: no splash, so the window is shown and kept topmost until the start-up timer ticks.
// Second half: a splash is wanted, but the empty picture means none is made.
TEST_F(MainWindowTest, WithoutASplashTheWindowShowsAtOnce) {
    // "-Embedding" asks for no splash; a missing picture makes none.
    SplashEnabled = SplashWanted({"DiskRecovery", "-Embedding"}, "1") ? 1 : 0;
    {
        testing_support::QtMessagesKept kept;
        CBrenmoorDlg dlg;
        dlg.CreateMainWindow();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(dlg.Topmost()) << "topmost until the start-up timer's first tick";
        // Calling OnTimer with kStartUpTimer stands for that first tick.
        dlg.OnTimer(CBrenmoorDlg::kStartUpTimer);
        EXPECT_FALSE(dlg.Topmost());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(kept.messages(), std::vector<std::string>{}) << "nothing the offscreen platform cannot do";
    }
    SplashEnabled = 1;
    skin_.Put("Other/Splash.bmp", QImage());
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_TRUE(dlg.isVisible()) << "a splash wanted but not made never hides the window";
}

// Counts the Show events of the widget it watches.
class ShowCounter : public QObject {
public:
    // Returns false so every event still reaches the window; the filter only counts.
    bool eventFilter(QObject*, QEvent* event) override {
        shows += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
    int shows = 0;
};

// Two zero-delay timers fire in the order they were queued. The first closes the window, which
// puts up the modal quit box in its own loop. The second runs inside that loop: it fires the
// start-up tick while the box is up, reads the box's owner, modality and focus, then cancels.
// asked is set even when no box is found, so the wait below still ends.
TEST_F(MainWindowTest, TheQuitBoxOfTheStartUpStaysAboveTheMainWindow) {
    // The user closes the window at once; the start-up timer's first tick
    // (no longer topmost) comes while the question is up.
    QtAppServices real;
    CBrenmoorDlg dlg;
    ShowCounter counter;
    dlg.installEventFilter(&counter);
    dlg.CreateMainWindow();
    ASSERT_TRUE(dlg.isVisible());
    QWindow* const shownWindow = dlg.windowHandle();
    bool asked = false, modal = false, keyboard = false;
    QWindow* owner = nullptr;
    QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
    QTimer::singleShot(0, &dlg, [&] {
        auto* box = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget());
        asked = true;
        if (!box)
            return;
        dlg.OnTimer(CBrenmoorDlg::kStartUpTimer);
        // Lets the effects of the tick, such as the window losing topmost, settle before the box
        // is read.
        QApplication::processEvents();
        owner = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        modal = box->isModal() && QApplication::activeModalWidget() == box;
        keyboard = box->windowHandle() && QGuiApplication::focusWindow() == box->windowHandle();
        // Cancel closes only the box, so the window stays up and does not end.
        box->EndDialog(IDCANCEL);  // Cancel
    });
    ASSERT_TRUE(processEventsUntil([&] { return asked; }));
    // Dropping topmost at the tick must not show the window a second time.
    EXPECT_EQ(counter.shows, 1) << "the window is shown once";
    EXPECT_FALSE(dlg.Topmost());
    EXPECT_EQ(owner, shownWindow) << "the box belongs to the main window: kept above it";
    EXPECT_TRUE(modal);
    EXPECT_TRUE(keyboard) << "the box takes the keyboard";
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.Ended());
}

// Only the setting "1" turns the splash on. After the program's name, an exact "-Embedding" or
// "automation" option turns it off, whatever its case and whether it starts with '-' or '/'.
// "-Embeddings" is no such option, and other arguments do not matter.
TEST(SplashWantedTest, OnlyTheSettingAndEmbeddingDecide) {
    const struct {
        QStringList args;
        const char* setting;
        bool wanted;
    } cases[] = {
        {{"prog"}, "1", true},
        {{"prog"}, "0", false},
        {{"prog"}, "", false},
        {{"prog", "-Embedding"}, "1", false},
        {{"prog", "/automation"}, "1", false},
        {{"prog", "-AUTOMATION"}, "1", false},
        {{"prog", "-Embeddings"}, "1", true},
        {{"prog", "file.img", "-x"}, "1", true},
        {{"-Embedding"}, "1", true},  // the program's own name, not an option
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplashWanted(c.args, c.setting), c.wanted) << c.args.join(' ').toStdString() << " " << c.setting;
}

// The message filter takes keys from every window while the splash is up. An hour-long tick period
// means only the OnTimer calls made here count down. One tick brings the countdown to 29, and the
// typed keys leave it there.
TEST_F(MainWindowTest, KeysDuringTheSplashReachNoWindow) {
    theApp.InstallMessageFilter();
    QLineEdit other;
    other.show();
    other.activateWindow();
    other.setFocus();
    CSplashWnd::SetTickPeriodForTests(3600 * 1000);
    SplashEnabled = 1;
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    CSplashWnd* splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    splash->OnTimer(CSplashWnd::kTimerId);

    QTest::keyClicks(&other, "abc");
    QTest::keyClick(&other, Qt::Key_Return);
    EXPECT_TRUE(other.text().isEmpty()) << "taken from the other window";
    EXPECT_EQ(CSplashWnd::Countdown(), 29);

    // Space pauses the splash even when typed into another window; a tick while paused leaves 29,
    // and Space on the splash resumes it, so the next tick gives 28.
    QTest::keyClick(&other, Qt::Key_Space);
    EXPECT_TRUE(CSplashWnd::Paused());
    EXPECT_TRUE(other.text().isEmpty());
    splash->OnTimer(CSplashWnd::kTimerId);
    EXPECT_EQ(CSplashWnd::Countdown(), 29) << "frozen";
    QTest::keyClick(splash, Qt::Key_Space);
    EXPECT_FALSE(CSplashWnd::Paused());
    splash->OnTimer(CSplashWnd::kTimerId);
    EXPECT_EQ(CSplashWnd::Countdown(), 28) << "resumed";

    // Esc sets the countdown to 0. The splash and the hidden window stay as they are until the
    // next tick ends the splash and shows the window.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(CSplashWnd::Countdown(), 0);
    EXPECT_FALSE(dlg.isVisible());
    splash->OnTimer(CSplashWnd::kTimerId);
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "Esc ends it at the next tick";
    EXPECT_TRUE(dlg.isVisible());

    // Without a splash keys go where they belong.
    QTest::keyClicks(&other, "abc");
    EXPECT_EQ(other.text(), QStringLiteral("abc"));
}

// The window is 1130x780, centred on the screen and offset by the screen's origin. On 1920x1080
// that gives x = (1920-1130)/2 = 395 and y = (1080-780)/2 = 150; on 1280x800 it gives x = 75 with
// the height cut to 760. With false the size is 0x0.
TEST(MainWindowPlaceTest, MiddleOfTheScreenClampedToIt) {
    const struct {
        QRect screen;
        QRect expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, {395, 150, 1130, 780}},
        {{0, 0, 1024, 768}, {0, 0, 1024, 728}},
        {{0, 0, 1280, 800}, {75, 0, 1130, 760}},
        {{1920, 0, 1600, 900}, {1920 + 235, 60, 1130, 780}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CBrenmoorDlg::MainWindowRect(c.screen, true), c.expected) << c.screen.width();
    EXPECT_EQ(CBrenmoorDlg::MainWindowRect({0, 0, 1920, 1080}, false).size(), QSize(0, 0));
}

// Answer 0 (Cancel) leaves everything as it was, and Esc and Return put up no further box. Answer
// 1 (Exit) ends the window, records run-info state 1, pauses a running scan and sends one report
// with code 1 that carries the start-up ID text.
TEST_F(MainWindowTest, ExitAsksAndEndsWithTheProgramEndReport) {
    testing_support::RecordingReportSink reports;
    app_state::setStartUpIdText("ID: 42 ");
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();

    services_.scriptMessageBoxAnswers({0});  // Cancel
    dlg.close();
    ASSERT_EQ(services_.messageBoxes().size(), 1u);
    EXPECT_EQ(services_.messageBoxes()[0].text, "Are you sure you want to quit?");
    EXPECT_EQ(services_.messageBoxes()[0].first, "Exit");
    EXPECT_EQ(services_.messageBoxes()[0].second, "Cancel");
    EXPECT_FALSE(dlg.Ended());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(services_.runInfoStates().empty());

    // Enter and Esc end nothing.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_FALSE(dlg.Ended());
    EXPECT_EQ(services_.messageBoxes().size(), 1u);

    services_.scriptMessageBoxAnswers({1});  // Exit
    services_.ScanState() = platform::kStatusRunning;
    dlg.close();
    EXPECT_TRUE(dlg.Ended());
    EXPECT_FALSE(dlg.isVisible());
    // The loop returns IDCANCEL at once because the window has already ended.
    EXPECT_EQ(dlg.RunMainLoop(), IDCANCEL) << "the main loop ends at once";
    EXPECT_EQ(services_.runInfoStates(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(app_state::programEnding());
    EXPECT_EQ(services_.ScanState().load(), platform::kStatusPaused) << "a running scan is paused";
    const auto events = reports.eventsWithCode(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "ID: 42 ");
}

// On the start page only the general question is asked. On the results page, with a found file
// present, the question says the results are dropped. Both answers are Cancel.
TEST_F(MainWindowTest, ClosingWithFoundFilesOnTheResultsPageSaysTheyAreDropped) {
    SetLangText("QuitDropResults", "Quitting drops the results. Quit anyway?");
    SetUpEngine();
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    // Rebuild, then add a part that holds one 4096-byte file under the root, so there are found
    // files.
    foundFileModel().Rebuild(nullptr, true);
    model_test::PartBuilder b("DATA");
    b.file(kRootNodeId, u"photo.jpg", 4096);
    foundFileModel().AddParsedPart(b.part, nullptr, true);
    services_.scriptMessageBoxAnswers({0, 0});  // Cancel both times
    dlg.close();  // on the start page: the results are out of sight
    dlg.ShowResultsPage();
    dlg.close();
    std::vector<std::string> texts;
    for (const auto& box : services_.messageBoxes())
        texts.push_back(box.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Are you sure you want to quit?",
                                               "Quitting drops the results. Quit anyway?"}));
    EXPECT_FALSE(dlg.Ended()) << "Cancel keeps them";
    // The found-file model is shared, so it is emptied for the tests after this one.
    foundFileModel().Clear();
}

// The real quit box is up when SIGTERM comes 50 ms later. The window ends without an answer,
// RunMainLoop returns, and no modal box is left.
TEST_F(MainWindowTest, ATerminationSignalEndsWithoutTheQuestion) {
    QtAppServices real;  // the real Exit box is up when the signal comes
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    // Set so that OnTerminationSignal can reach this window; it is cleared again before the
    // checks.
    theApp.m_pMainWnd = &dlg;
    bool boxShown = false;
    QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
    QTimer::singleShot(50, &dlg, [&] {
        boxShown = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget()) != nullptr;
        theApp.OnTerminationSignal(SIGTERM);
    });
    dlg.RunMainLoop();
    theApp.m_pMainWnd = nullptr;
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_TRUE(app_state::programEnding()) << "through the program-end report";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
