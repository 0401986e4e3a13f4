// The main window's pages, buttons, layout, start-up timer, menus and the
// small dialogs it opens, driven offscreen through its controls, with
// doubles of the URL opener, the system's dialogs, the device monitor and
// the report channel.
#include <gtest/gtest.h>

#include <QCursor>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <mutex>

#include "App/AboutDlg.h"
#include "App/BrenmoorDlg.h"
#include "App/FixFileInfoDlg.h"
#include "App/StartUpServices.h"
#include "App/SupporterDlg.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Messages.h"
#include "Base/PackedTime.h"
#include "Base/Report.h"
#include "CkCtrl/SplashWnd.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/ScanClock.h"
#include "DiskScan/ScanSession.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/WindowRegistry.h"
#include "ScratchInstall.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUiDialogs.h"
#include "tests/support/RecordingUrlOpener.h"
#include "tests/support/TestSkin.h"

using testing_support::processEventsFor;
using testing_support::processEventsUntil;
using testing_support::ScratchInstall;

namespace {

// Drives the main window (CBrenmoorDlg) and the dialogs it opens through their controls and window
// messages, and checks its pages, recovery modes, layout, menus, start-up timer, device notices
// and the About and support dialogs. Each fixture test builds a window with Make after SetUp has
// loaded the Chinese texts, mapped many text keys to their own names so expected strings stay
// predictable, slowed the start-up timer and installed a device monitor that the test feeds by
// hand. Services records message boxes and progress runs and also writes the real run-state file.
// ModalCloser polls every 10 ms for a modal skin dialog, records it and cancels it, so code that
// opens one returns. Reports are read from a recording sink by event code: 28 for mode choices, 27
// for the expert request and 1 for the fatal end.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The services of the tests, writing the real run-state file, with a hook
// that runs while a progress dialog would be up.
class Services : public testing_support::FakeAppServices {
public:
    // Records the state in the fake first, then writes it through the global function, so
    // RunInfo.txt in the scratch install holds lines the start-up tests can read back.
    void WriteRunInfo(std::uint32_t state) override {
        FakeAppServices::WriteRunInfo(state);
        ::WriteRunInfo(state);
    }
    // The hook is taken out with std::exchange before it runs, so it fires for one progress dialog
    // only, and a refresh started from inside the hook does not run it a second time.
    bool RunProgressDlg() override {
        if (auto hook = std::exchange(duringProgress, nullptr))
            hook();
        return FakeAppServices::RunProgressDlg();
    }
    // The scan's word and clock, as the progress strip pauses them.
    bool PauseScanClock() override {
        // The fake's own result is dropped; the caller gets the result of pausing the fake's scan
        // state word together with the scan clock.
        FakeAppServices::PauseScanClock();
        return PauseScanAndClock(ScanState());
    }
    // Mirrors PauseScanClock: the fake records the call, then the shared scan state and clock are
    // resumed together.
    void ResumeScanClock() override {
        FakeAppServices::ResumeScanClock();
        ResumeScanAndClock(ScanState());
    }
    // Empty unless a test sets it; it runs at the moment a refresh's progress dialog would be
    // shown.
    std::function<void()> duringProgress;
};

// A device monitor fed by the test.
struct FedMonitor {
    // Serialises feed against Monitor::start and the Monitor destructor, which set and clear the
    // handler.
    std::mutex lock;
    platform::DeviceEventHandler handler;
    // Delivers one event with a fixed device name; before start has run, or after the Monitor is
    // destroyed, the handler is empty and the event is dropped.
    void feed(bool arrival, bool usb) {
        std::lock_guard guard(lock);
        if (handler)
            handler(platform::DeviceEvent{arrival, usb, "sdz"});
    }
};

// The monitor the window gets from the maker installed in SetUp; instead of watching real devices
// it parks its handler in the test's FedMonitor.
class Monitor : public platform::IDeviceMonitor {
public:
    explicit Monitor(FedMonitor& fed) : fed_(fed) {}
    // Clears the handler under the lock, so notices fed after the window is gone reach nothing.
    ~Monitor() override {
        std::lock_guard guard(fed_.lock);
        fed_.handler = nullptr;
    }
    // Always reports success, so the window believes its monitoring started.
    bool start(platform::DeviceEventHandler handler) override {
        std::lock_guard guard(fed_.lock);
        fed_.handler = std::move(handler);
        return true;
    }

private:
    // Not owned: it refers to the fixture's fed_, which each Monitor made during a test must not
    // outlive.
    FedMonitor& fed_;
};

// What a modal dialog was when it came up; it is closed at once.
struct ModalSeen {
    // The dialog's meta-object class name, compared with names such as CSupporterDlg and
    // CAboutDlg.
    QString type;
    QRect geometry;
    // Stays -1 unless the dialog is a CSupporterDlg, whose mode is copied in.
    int mode = -1;
};

// The timer only ticks while an event loop runs, which includes a dialog's modal loop; without it,
// code under test that opens a skin dialog would block the test.
class ModalCloser {
public:
    ModalCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Only skin dialogs are handled; another modal widget, or none at all, lets the tick
            // pass.
            auto* dialog = qobject_cast<CSkinDialogEx*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ModalSeen s{QString::fromLatin1(dialog->metaObject()->className()), dialog->geometry()};
            if (auto* support = qobject_cast<CSupporterDlg*>(dialog))
                s.mode = support->mode;
            seen.push_back(s);
            // Runs before the dialog ends, so a test can still inspect or drive the live dialog.
            if (onModal)
                onModal(dialog);
            // Ending with IDCANCEL leaves the modal loop, and the code that opened the dialog sees
            // a cancel.
            dialog->EndDialog(IDCANCEL);
        });
        timer_.start(10);
    }
    std::vector<ModalSeen> seen;
    std::function<void(CSkinDialogEx*)> onModal;

private:
    QTimer timer_;
};

class MainPagesTest : public testing::Test {
protected:
    void SetUp() override {
        InitUiFontTable();
        // LocalName names the program and NewMenu 1 makes the bitmap menu the start page; single
        // tests override these before calling Make.
        ScratchInstall::setSoftCfg("LocalName", "DiskRecovery");
        ScratchInstall::setSoftCfg("NewMenu", "1");
        // The program's fixed texts as a Chinese installation shows them.
        testing_support::LoadLanguageTexts("CN");
        // These keys map to their own names, so tests can expect texts such as "Version: ..." or
        // "SelAndSave" no matter what the Chinese text file holds.
        for (const char* key : {"Website", "About", "Version", "Retry", "Cancel", "OK", "Close", "SelAndSave",
                                "SoftName", "SoftVer", "CreateBigTime", "SoftCreater", "ServerMail", "ServiceQQ"})
            SetLangText(key, key);
        // The read-retry question is the device's display name followed by this text, giving "USB
        // stick is gone, reconnect it".
        SetLangText("UsbNeedRetry", "is gone, reconnect it");
        SplashEnabled = 0;
        // Clears start-up values an earlier test may have left, such as a pending notice.
        ResetStartUpValuesForTests();
        // A start-up timer period of an hour keeps that timer from ticking by itself, so tests
        // drive it with OnTimer; the start-up timer test sets a 1 ms period instead.
        CBrenmoorDlg::SetTimerPeriodsForTests(3600 * 1000, 150);
        // Each device monitor the window creates is a Monitor wired to fed_, so notices come only
        // from the test.
        platform::setDeviceMonitorMakerForTests([this] { return std::make_unique<Monitor>(fed_); });
    }
    // Undoes each hook SetUp or a test installed, so no later test sees the fake monitor, the
    // changed timer periods or the throwing exit hook.
    void TearDown() override {
        platform::setDeviceMonitorMakerForTests(nullptr);
        CBrenmoorDlg::SetTimerPeriodsForTests(0, 0);
        setFatalExitHookForTests(nullptr);
        ResetStartUpValuesForTests();
    }

    // Several tests change the brand between windows, and one changes it on a live window to show
    // the brand is read at click time.
    static void SetBrand(const std::string& brand) { SetCfgValue(BaseCfgTable(), "Brand:", brand); }
    // The support dialog has its resource size where its lines fit, as the
    // Chinese ones do in the fonts of a Chinese desktop; the fonts a test
    // machine falls back to may draw them wider, and the dialog then widens.
    static void ExpectSupportSize(QSize size, QSize resource) {
        // The height must match the resource exactly; only the width may grow.
        EXPECT_EQ(size.height(), resource.height());
        EXPECT_GE(size.width(), resource.width());
        // The 60 px allowance covers wider fallback fonts; a larger overrun fails the test.
        EXPECT_LE(size.width(), resource.width() + 60);
    }
    static void SetLanguage(const std::string& language) { SetCfgValue(BaseCfgTable(), "Language:", language); }

    // The config, brand and language set before this call decide which pages and buttons the
    // window shows.
    std::unique_ptr<CBrenmoorDlg> Make() {
        auto dlg = std::make_unique<CBrenmoorDlg>();
        dlg->CreateMainWindow();
        return dlg;
    }
    // Null when no control has that id or it is not a button; callers that dereference it rely on
    // the id existing.
    static QAbstractButton* Button(QWidget& page, int id) {
        return qobject_cast<QAbstractButton*>(platform::ui::findControl(&page, id));
    }
    // The texts of the mode-choice reports, code 28, in the order they reached the fixture's sink.
    std::vector<std::string> ModeReports() {
        std::vector<std::string> texts;
        for (const auto& e : reports_.eventsWithCode(28))
            texts.push_back(e.text);
        return texts;
    }

    ScratchInstall install_;
    testing_support::TestSkin skin_;
    Services services_;
    testing_support::RecordingReportSink reports_;
    testing_support::RecordingUrlOpener opener_;
    testing_support::RecordingUiDialogs dialogs_;
    // Shared with each Monitor the window creates; tests call feed on it.
    FedMonitor fed_;
};

// ---- start page and modes ----

TEST_F(MainPagesTest, TheStartPageFollowsNewMenuAndShowDev) {
    // Each case sets NewMenu, ShowDev and the language, then expects which menu page shows,
    // whether the device page shows, the mode it opens in and the mode reports.
    const struct {
        const char* newMenu;
        const char* showDev;
        const char* language;
        bool bitmapMenu, deviceShown;
        int mode;
        std::vector<std::string> reports;
    } cases[] = {
        {"1", "0", "CN", true, false, 0, {}},
        {"0", "0", "CN", false, false, 0, {}},
        {"1", "1", "CN", true, true, 1, {"Recovery all file"}},
        {"0", "1", "EN", false, true, 7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.newMenu) + c.showDev + c.language);
        // A sink for this case alone, whose events are the ones the case checks.
        testing_support::RecordingReportSink reports;
        ScratchInstall::setSoftCfg("NewMenu", c.newMenu);
        ScratchInstall::setSoftCfg("ShowDev", c.showDev);
        SetLanguage(c.language);
        auto dlg = Make();
        EXPECT_EQ(dlg->BitMenuPage().isVisible(), c.bitmapMenu);
        EXPECT_EQ(dlg->ClassicMenuPage().isVisible(), !c.bitmapMenu);
        EXPECT_EQ(dlg->DevicePage().isVisible(), c.deviceShown);
        EXPECT_EQ(dlg->DevicePage().shown, c.deviceShown);
        // The mode is checked only when the device page shows: with Chinese the page opens in mode
        // 1 and reports it, with English it opens in mode 7 with no report.
        if (c.deviceShown) {
            EXPECT_EQ(dlg->DevicePage().RecoveryMode, c.mode);
        }
        EXPECT_FALSE(dlg->ResultsPage().isVisible());
        std::vector<std::string> texts;
        for (const auto& e : reports.eventsWithCode(28))
            texts.push_back(e.text);
        EXPECT_EQ(texts, c.reports);
    }
}

TEST_F(MainPagesTest, EachRecoveryModeReportsItsTextAndShowsTheDevicePage) {
    auto dlg = Make();
    // Each mode is chosen from the menu page; the expected list has six texts for seven modes, so
    // one mode sends no report.
    for (int mode = 1; mode <= 7; ++mode) {
        dlg->ShowMenuPage();
        EXPECT_FALSE(dlg->DevicePage().isVisible());
        const int refreshes = dlg->DeviceRefreshCount();
        dlg->SelectRecoveryMode(mode);
        EXPECT_EQ(dlg->DevicePage().RecoveryMode, mode);
        EXPECT_TRUE(dlg->DevicePage().isVisible());
        // Each mode choice rebuilds the device list once, even when the device page was already
        // built.
        EXPECT_EQ(dlg->DeviceRefreshCount(), refreshes + 1) << "the list is rebuilt for each mode";
        EXPECT_TRUE(dlg->BitMenuPage().isVisible()) << "the menu page stays under the device page";
    }
    EXPECT_EQ(ModeReports(), (std::vector<std::string>{"Recovery all file", "Recovery del file",
                                                       "Recovery part file", "Recovery usb file",
                                                       "Recovery recycle file", "Recovery disk file"}));
    // Mode reports are queued, unlike the expert report, which is sent at once.
    for (const auto& e : reports_.eventsWithCode(28))
        EXPECT_TRUE(e.queued);
}

TEST_F(MainPagesTest, PagesSwitchBetweenDevicesAndResults) {
    auto dlg = Make();
    dlg->SelectRecoveryMode(2);
    // Leaving the device page clears its shown flag as well as hiding it.
    dlg->ShowResultsPage();
    EXPECT_TRUE(dlg->ResultsPage().isVisible());
    EXPECT_FALSE(dlg->DevicePage().isVisible());
    EXPECT_FALSE(dlg->DevicePage().shown);
    // The results page starts in state 1 with the by-path view.
    EXPECT_EQ(dlg->ResultsPage().PageState(), 1);
    EXPECT_EQ(dlg->ResultsPage().View(), ViewMode::ByPath);

    // Messages go through the window registry to the main window's handle, and each handler
    // returns 0.
    auto send = [&](std::uint32_t m) { return platform::ui::WindowRegistry::instance().send(dlg->Handle(), m, 0, 0); };
    // Scan start disables the views; classify-done moves the page to state 2 and scan end to state
    // 3, which enables the views again.
    EXPECT_EQ(send(WM_SCANHAND_START), 0);
    EXPECT_FALSE(dlg->ResultsPage().ViewsEnabled());
    EXPECT_EQ(send(WM_CLASSIFY_DONE), 0);
    EXPECT_EQ(dlg->ResultsPage().PageState(), 2);
    EXPECT_EQ(send(WM_SCANHAND_END), 0);
    EXPECT_EQ(dlg->ResultsPage().PageState(), 3);
    EXPECT_TRUE(dlg->ResultsPage().ViewsEnabled());

    const int refreshes = dlg->DeviceRefreshCount();
    dlg->ShowDevicePage();
    EXPECT_TRUE(dlg->DevicePage().isVisible());
    EXPECT_FALSE(dlg->ResultsPage().isVisible());
    // Leaving the results resets their count label to the SelAndSave text, which SetUp mapped to
    // its own key.
    EXPECT_EQ(dlg->ResultsPage().CountLabel(), QStringLiteral("SelAndSave"));
    EXPECT_EQ(dlg->DeviceRefreshCount(), refreshes + 1) << "back from the results, the devices are listed afresh";
    dlg->ShowMenuPage();
    EXPECT_FALSE(dlg->DevicePage().isVisible());
    EXPECT_TRUE(dlg->BitMenuPage().isVisible());
}

// ---- the bitmap menu page ----

TEST_F(MainPagesTest, BitmapTabThenStartOpensTheDevicePageInItsMode) {
    auto dlg = Make();
    CBitMenuDlg& page = dlg->BitMenuPage();
    // The first tab is selected at start; button 1122 selects tab 2, which Start turns into mode
    // 3.
    EXPECT_EQ(page.SelectedTab(), 0);
    QAbstractButton* tutorial = Button(page, CBitMenuDlg::kIdTutorial);
    ASSERT_NE(tutorial, nullptr);
    // Tutorial shows only when the selected tab's help key holds an address.
    EXPECT_FALSE(tutorial->isVisible()) << "\"HelpDeep\" is empty";
    // These buttons and the expert button are hidden in this setup.
    for (int id : {1126, 1129, 1130, CBitMenuDlg::kIdExpert})
        EXPECT_FALSE(Button(page, id)->isVisible()) << id;

    QTest::mouseClick(Button(page, 1122), Qt::LeftButton);
    EXPECT_EQ(page.SelectedTab(), 2);
    EXPECT_FALSE(tutorial->isVisible()) << "\"HelpFormat\" is empty: no Tutorial that opens nothing";
    QTest::mouseClick(Button(page, CBitMenuDlg::kIdStart), Qt::LeftButton);
    EXPECT_TRUE(dlg->DevicePage().isVisible());
    EXPECT_EQ(dlg->DevicePage().RecoveryMode, 3);
    EXPECT_EQ(ModeReports(), std::vector<std::string>{"Recovery part file"});
}

TEST_F(MainPagesTest, BitmapTutorialOpensTheSelectedTabsHelpPage) {
    // Only two help keys are set, so Tutorial shows for the first tab and the one chosen with
    // 1124, and hides for the one chosen with 1121.
    ScratchInstall::setSoftCfg("HelpDeep", "https://help.example/deep");
    ScratchInstall::setSoftCfg("HelpRecycle", "https://help.example/recycle");
    auto dlg = Make();
    CBitMenuDlg& page = dlg->BitMenuPage();
    QAbstractButton* tutorial = Button(page, CBitMenuDlg::kIdTutorial);
    EXPECT_TRUE(tutorial->isVisible());
    QTest::mouseClick(tutorial, Qt::LeftButton);
    QTest::mouseClick(Button(page, 1124), Qt::LeftButton);
    EXPECT_TRUE(tutorial->isVisible());
    QTest::mouseClick(tutorial, Qt::LeftButton);
    QTest::mouseClick(Button(page, 1121), Qt::LeftButton);
    EXPECT_FALSE(tutorial->isVisible()) << "\"HelpDelete\" is empty";
    QTest::mouseClick(tutorial, Qt::LeftButton);  // nothing to open
    // The click on the hidden button opened nothing, so exactly two addresses were opened, in
    // click order.
    EXPECT_EQ(opener_.opened(), (QStringList{"https://help.example/deep", "https://help.example/recycle"}));
}

TEST_F(MainPagesTest, BitmapDescriptionsAndTheSelectedPanel) {
    auto dlg = Make();
    CBitMenuDlg& page = dlg->BitMenuPage();
    // Nine described items; the title and lines are compared with the fixed Chinese texts.
    ASSERT_EQ(page.Items().size(), 9u);
    EXPECT_EQ(page.Items()[2].title, U("恢复误格式化前的文件及目录结构"));
    EXPECT_EQ(page.Items()[2].lines[5], U("对扫描到的常用数据类型可进行预览"));
    EXPECT_EQ(page.Items()[6].subTitle, U("本软件支持:"));
    // Under the default brand the last item has three lines, so the fourth is empty.
    EXPECT_EQ(page.Items()[8].lines[3], QString()) << "three lines for other brands";
    SetBrand("Keltro");
    // Rebuilding after the brand change is what adds the fourth and fifth contact lines.
    page.BuildItemDescriptions();
    EXPECT_TRUE(page.Items()[8].lines[3].startsWith(U("咨询电话: ")));
    EXPECT_TRUE(page.Items()[8].lines[4].startsWith(U("咨询QQ: ")));

    // Selecting a tab draws its panel: the grey band stays, text appears in
    // the title band and the bullets sit before the lines.
    page.SelectItem(4);
    const QImage shot = testing_support::grabbed(page);
    // Only the low 24 bits are compared, dropping alpha.
    EXPECT_EQ(shot.pixel(100, 620) & 0xFFFFFF, 0xF2F3F4u) << "the tab column's band";
    bool titleInk = false;
    // Any non-white pixel in x 310 to 699 and y 55 to 84 counts as ink in the title band.
    for (int x = 310; x < 700 && !titleInk; ++x)
        for (int y = 55; y < 85 && !titleInk; ++y)
            titleInk = (shot.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_TRUE(titleInk);
    // Lines start at y 145 and are 35 px apart, and +14+2 probes the bullet's middle: line index 0
    // is probed at y 161 and index 3, an empty line for this item, at 145 + 105 + 16 = 266.
    EXPECT_NE(shot.pixel(327, 145 + 14 + 2) & 0xFFFFFF, 0xFFFFFFu) << "a bullet before line 1";
    EXPECT_EQ(shot.pixel(327, 145 + 3 * 35 + 14 + 2) & 0xFFFFFF, 0xFFFFFFu) << "none before an empty line";
}

TEST_F(MainPagesTest, ExpertReportsAtOnceAndOpensTheExpertService) {
    // The closer must exist before the handler opens the modal support dialog, or the call would
    // block.
    ModalCloser closer;
    auto dlg = Make();
    // The handler is called directly; the expert button is hidden in this setup.
    dlg->BitMenuPage().OnBnClickedExpert();
    const auto events = reports_.eventsWithCode(27);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Need expert");
    // Sent at once, unlike the queued mode reports.
    EXPECT_FALSE(events[0].queued);
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0].type, QStringLiteral("CSupporterDlg"));
    EXPECT_EQ(closer.seen[0].mode, CSupporterDlg::kModeExpert);
    ExpectSupportSize(closer.seen[0].geometry.size(), QSize(300, 315));
    // The support dialog is centred on the main window.
    EXPECT_EQ(closer.seen[0].geometry.center(), dlg->geometry().center());
}

// ---- the classic menu page ----

TEST_F(MainPagesTest, ClassicButtonsStartTheirModesByBrand) {
    ScratchInstall::setSoftCfg("NewMenu", "0");
    ScratchInstall::setSoftCfg("HelpSoft", "https://help.example/soft");
    // Under the default name buttons 1000, 1010 and 1007 start modes 2, 3 and 6; under the other
    // brands listed, 1000 and 1010 both start mode 1.
    const struct {
        const char* brand;
        int button;
        int mode;
    } cases[] = {
        {"DiskRecovery", 1000, 2}, {"DiskRecovery", 1010, 3}, {"DiskRecovery", 1007, 6},
        {"Ostwyn", 1000, 1},       {"Ostwyn", 1010, 1},       {"Ellowick", 1010, 1},
    };
    for (const auto& c : cases) {
        SetBrand(c.brand);
        auto dlg = Make();
        QTest::mouseClick(Button(dlg->ClassicMenuPage(), c.button), Qt::LeftButton);
        EXPECT_EQ(dlg->DevicePage().RecoveryMode, c.mode) << c.brand << " " << c.button;
        EXPECT_TRUE(dlg->DevicePage().isVisible());
    }
    auto dlg = Make();
    // Button 1002 opens HelpSoft; command 1006, whose button is hidden, is sent through OnCommand
    // and opens nothing more.
    QTest::mouseClick(Button(dlg->ClassicMenuPage(), 1002), Qt::LeftButton);
    dlg->ClassicMenuPage().OnCommand(1006);
    EXPECT_EQ(opener_.opened(), QStringList{"https://help.example/soft"});
    EXPECT_FALSE(Button(dlg->ClassicMenuPage(), 1006)->isVisible());
}

TEST_F(MainPagesTest, ClassicHintLinesFollowTheMouse) {
    ScratchInstall::setSoftCfg("NewMenu", "0");
    auto dlg = Make();
    CMainMenuDlg& page = dlg->ClassicMenuPage();
    auto& registry = platform::ui::WindowRegistry::instance();
    // At first the page shows the first form of the start hints.
    EXPECT_EQ(page.ShownHintLines(), CMainMenuDlg::StartHintLines(false));
    // A hover message with lparam 1 shows that button's hint lines.
    registry.send(&page, WM_BTN_HOVER, 1002, 1);
    EXPECT_EQ(page.ShownHintLines(), (QStringList{"", U("立即阅读《软件使用教程》。"), "", "", ""}));
    registry.send(&page, WM_BTN_HOVER, 1010, 1);
    EXPECT_EQ(page.ShownHintLines()[4], U("适合分区出现坏道、文件无法浏览、复制的情况。"));
    // An unknown id such as 4242 leaves the lines as they were.
    registry.send(&page, WM_BTN_HOVER, 4242, 1);
    EXPECT_EQ(page.ShownHintLines()[4], U("适合分区出现坏道、文件无法浏览、复制的情况。")) << "another control";
    // lparam 2 for the same button returns to the start hints, in their second form.
    registry.send(&page, WM_BTN_HOVER, 1010, 2);
    EXPECT_EQ(page.ShownHintLines(), CMainMenuDlg::StartHintLines(true));
    EXPECT_EQ(page.ShownHintLines()[4], U("硬盘分区丢失、误分区，U盘、内存卡数据损坏，请点击[恢复设备的文件]。"));
}

TEST_F(MainPagesTest, ClassicLayoutCentresAndNeverWrapsBelowItsWidth) {
    ScratchInstall::setSoftCfg("NewMenu", "0");
    auto dlg = Make();
    CMainMenuDlg& page = dlg->ClassicMenuPage();
    const struct {
        QSize page;
        QPoint first;
    } cases[] = {{{1124, 664}, {210, 152}}, {{794, 484}, {45, 62}}, {{500, 200}, {0, 0}}};
    for (const auto& c : cases) {
        page.resize(c.page);
        EXPECT_EQ(Button(page, 1000)->geometry(), QRect(c.first, QSize(139, 184))) << c.page.width();
        // Button 1002 sits 561 px to the right of the first, in the same row.
        EXPECT_EQ(Button(page, 1002)->pos(), c.first + QPoint(561, 0));
        // Control 1015 is the fifth hint line: 220 px below the block's top plus four rows of 28.
        EXPECT_EQ(platform::ui::findControl(&page, 1015)->geometry(),
                  QRect(c.first + QPoint(35, 220 + 4 * 28), QSize(665, 22)));
    }
}

// ---- layout ----

TEST_F(MainPagesTest, LayoutAtEachWindowSize) {
    // Advert holds the link text and its address, split at the '*'.
    ScratchInstall::setSoftCfg("Advert", "Get more*https://ad.example/");
    ScratchInstall::setSoftCfg("Web", "https://www.example.org/");
    auto dlg = Make();
    // 59 ticks leave the advert hidden and the 60th shows it.
    for (int tick = 1; tick <= 59; ++tick)
        dlg->OnTimer(CBrenmoorDlg::kStartUpTimer);
    EXPECT_FALSE(dlg->AdvertLink().isVisible());
    dlg->OnTimer(CBrenmoorDlg::kStartUpTimer);
    EXPECT_TRUE(dlg->AdvertLink().isVisible()) << "at tick 60";
    EXPECT_EQ(dlg->AdvertLink().text(), QStringLiteral("Get more"));
    for (QSize size : {QSize(1130, 780), QSize(1024, 728), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        dlg->resize(size);
        const int w = size.width(), h = size.height();
        // Bottom row: buttons 86 px wide from x 5, 29 px above the bottom; Consult is hidden, so
        // About follows Website at 91.
        EXPECT_EQ(Button(*dlg, CBrenmoorDlg::kIdWebsite)->geometry(), QRect(5, h - 29, 86, 25));
        EXPECT_FALSE(Button(*dlg, CBrenmoorDlg::kIdConsult)->isVisible());
        EXPECT_EQ(Button(*dlg, CBrenmoorDlg::kIdAbout)->geometry(), QRect(91, h - 29, 86, 25));
        // The advert runs from x 197 to 120 px short of the right edge; at 1130 wide that is 1130
        // - 120 - 197 = 813 px.
        EXPECT_EQ(dlg->AdvertLink().geometry(), QRect(197, h - 29, w - 120 - 197, 25));
        auto* version = qobject_cast<CTransparentStatic*>(platform::ui::findControl(dlg.get(), CBrenmoorDlg::kIdVersion));
        // The version text is right-aligned to the last column and wide enough for its whole text.
        EXPECT_EQ(version->geometry().topRight(), QPoint(w - 1, h - 25)) << "at the right edge";
        EXPECT_GE(version->width(), 72);
        EXPECT_GE(version->width(), QFontMetrics(*version->font).horizontalAdvance(version->WindowText()))
            << "the whole text shows";
        EXPECT_EQ(version->WindowText(), QStringLiteral("Version: ") + QString::fromLatin1(PROGRAM_VERSION));
        // All four pages share one rectangle: 3 px side margins, 83 px from the top and h - 116
        // tall; at 800 x 600 that is 794 x 484, the middle classic layout case.
        for (QWidget* page : std::initializer_list<QWidget*>{&dlg->BitMenuPage(), &dlg->ClassicMenuPage(),
                                                             &dlg->DevicePage(), &dlg->ResultsPage()})
            EXPECT_EQ(page->geometry(), QRect(3, 83, w - 6, h - 116));
        // The menu button sits 148 px in from the right edge and 5 px from the top.
        EXPECT_EQ(dlg->MenuButton1010().geometry(), QRect(w - 148, 5, 56, 21));
        EXPECT_TRUE(dlg->MenuButton1010().isVisible());
    }
    QTest::mouseClick(&dlg->AdvertLink(), Qt::LeftButton);
    EXPECT_EQ(opener_.opened(), QStringList{"https://ad.example/"});

    // As shipped, without a web address: no Website button, About moves up.
    ScratchInstall::setSoftCfg("Web", "");
    auto shipped = Make();
    EXPECT_FALSE(Button(*shipped, CBrenmoorDlg::kIdWebsite)->isVisible());
    EXPECT_EQ(Button(*shipped, CBrenmoorDlg::kIdAbout)->x(), 5);
}

TEST_F(MainPagesTest, ConsultShowsInTheRowAndOpensBySupportOrChat) {
    ScratchInstall::setSoftCfg("Web", "https://www.example.org/");
    ScratchInstall::setSoftCfg("ShowServeQQ", "1");
    ScratchInstall::setSoftCfg("QQ", "123456");
    ModalCloser closer;
    {
        auto dlg = Make();
        QAbstractButton* consult = Button(*dlg, CBrenmoorDlg::kIdConsult);
        ASSERT_TRUE(consult->isVisible());
        // Consult takes the second slot at 91, pushing About to 177 = 91 + 86.
        EXPECT_EQ(consult->geometry(), QRect(91, dlg->height() - 29, 86, 25));
        EXPECT_EQ(Button(*dlg, CBrenmoorDlg::kIdAbout)->x(), 177);
        QTest::mouseClick(consult, Qt::LeftButton);
        // Under the default brand Consult opens the support dialog in consult mode and opens no
        // address.
        ASSERT_EQ(closer.seen.size(), 1u) << "the maker's brand: the support dialog";
        EXPECT_EQ(closer.seen[0].mode, CSupporterDlg::kModeConsult);
        ExpectSupportSize(closer.seen[0].geometry.size(), QSize(340, 255));
        EXPECT_TRUE(opener_.opened().isEmpty());
    }
    // Under another brand the button gets its own label, the menu button hides and a click opens a
    // chat address built from the chat number in config, with no dialog.
    SetBrand("Halvery");
    auto dlg = Make();
    EXPECT_EQ(Button(*dlg, CBrenmoorDlg::kIdConsult)->text(), U("客服在线"));
    EXPECT_FALSE(dlg->MenuButton1010().isVisible());
    QTest::mouseClick(Button(*dlg, CBrenmoorDlg::kIdConsult), Qt::LeftButton);
    EXPECT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(opener_.opened(), QStringList{"tencent://message/?uin=123456&Site=www.diskrecovery.example&Menu=yes"});
}

// ---- menus ----

TEST_F(MainPagesTest, RightClickMenuOfTheOwnBrandsOnly) {
    ScratchInstall::setSoftCfg("Web", "https://www.example.org/");
    auto dlg = Make();
    // The scripted choice 1159 is the sixth item, whose help page ends in mov.html.
    dialogs_.scriptMenuChoices({1159});
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(600, 760));
    ASSERT_EQ(dialogs_.menus().size(), 1u);
    const auto& menu = dialogs_.menus()[0];
    EXPECT_EQ(menu.at, dlg->mapToGlobal(QPoint(600, 760)));
    // Items are numbered in the order shown, which is not the order of their ids.
    const std::vector<std::pair<int, QString>> expected = {
        {1136, "1. About"},
        {1135, "2. Website"},
        {1155, U("3. 视频教程")},
        {1156, U("4. 如何找到需要恢复的文件")},
        {1157, U("5. 恢复后文件不能使用的处理方法")},
        {1159, U("6. 如何恢复MOV/MP4格式视频")},
        {1160, U("7. 如何恢复MTS格式视频")},
        {1158, U("8. 通过存储设备镜像恢复文件")},
    };
    ASSERT_EQ(menu.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(menu.items[i].id, expected[i].first);
        EXPECT_EQ(menu.items[i].text, expected[i].second);
        // Only the first two items, About and Website, carry bitmaps.
        EXPECT_EQ(!menu.items[i].bitmap.isNull(), i < 2) << i;
    }
    // The chosen help page is the Web value followed by a fixed path.
    EXPECT_EQ(opener_.opened(), QStringList{"https://www.example.org/help/mov.html"});

    // The brand is read at click time: the same window shows no menu once the brand changes.
    SetBrand("Fennick");
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(600, 760));
    EXPECT_EQ(dialogs_.menus().size(), 1u) << "no menu for another brand";
}

TEST_F(MainPagesTest, ShortMenuBelowTheButtonOrAtTheCursor) {
    auto dlg = Make();
    ModalCloser closer;
    // Two choices are queued: 1161 for the first menu, where no item has that id, and 1136 (About)
    // for the second.
    dialogs_.scriptMenuChoices({1161, 1136});
    QTest::mouseClick(&dlg->MenuButton1010(), Qt::LeftButton);
    ASSERT_EQ(dialogs_.menus().size(), 1u);
    // The first menu opens at the button's bottom-left corner, 21 being the button's height.
    EXPECT_EQ(dialogs_.menus()[0].at, dlg->MenuButton1010().mapToGlobal(QPoint(0, 21)));
    QStringList texts;
    for (const auto& item : dialogs_.menus()[0].items)
        texts << item.text;
    EXPECT_EQ(texts, (QStringList{"1. About"})) << "no \"Web\": no Website and no help pages, which would open nothing";
    EXPECT_TRUE(opener_.opened().isEmpty()) << "no \"Web\": no help page, not even the bare name";

    // A skin menu message opens the same menu at the cursor instead of under the button.
    platform::ui::WindowRegistry::instance().send(dlg->Handle(), WM_SKINDLG_MENU, 0, 0);
    ASSERT_EQ(dialogs_.menus().size(), 2u);
    EXPECT_EQ(dialogs_.menus()[1].at, QCursor::pos());
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0].type, QStringLiteral("CAboutDlg"));

    dialogs_.scriptMenuChoices({CBrenmoorDlg::kSysCmdAbout});
    // Alt+Space opens the system menu, whose last item is About; choosing kSysCmdAbout opens the
    // About dialog.
    QTest::keyClick(dlg.get(), Qt::Key_Space, Qt::AltModifier);
    ASSERT_EQ(dialogs_.menus().size(), 3u);
    EXPECT_EQ(dialogs_.menus()[2].items.back().text, QStringLiteral("About Brenmoor..."));
    ASSERT_EQ(closer.seen.size(), 2u);
    EXPECT_EQ(closer.seen[1].type, QStringLiteral("CAboutDlg"));
}

TEST(FormatMenuNumberTest, NumbersFromTheCounter) {
    // Each call formats the counter and then increments it, so two calls from 1 give "1. " and "2.
    // ", and 10 leaves 11.
    int counter = 1;
    EXPECT_EQ(FormatMenuNumber(counter), QStringLiteral("1. "));
    EXPECT_EQ(FormatMenuNumber(counter), QStringLiteral("2. "));
    counter = 10;
    EXPECT_EQ(FormatMenuNumber(counter), QStringLiteral("10. "));
    EXPECT_EQ(counter, 11);
}

// ---- the start-up timer ----

TEST_F(MainPagesTest, StartUpTimerRecordsTheRunAndStopsAt120) {
    // A 1 ms start-up period lets the timer tick by itself.
    CBrenmoorDlg::SetTimerPeriodsForTests(1, 150);
    auto dlg = Make();
    // The window is topmost until the first tick.
    EXPECT_TRUE(dlg->Topmost());
    ASSERT_TRUE(processEventsUntil([] { return MainTimerTicks >= 1; }));
    EXPECT_FALSE(dlg->Topmost());
    const std::string runInfo = install_.read("RunInfo.txt");
    // One line: a 19-character time stamp, a space, the state digit and CR LF make 23 bytes, and
    // the tail is " 0\r\n".
    ASSERT_EQ(runInfo.size(), 21u + 2);
    EXPECT_EQ(runInfo.substr(19), " 0\r\n");
    // Ticks stop at 120: another 60 ms of events add none.
    ASSERT_TRUE(processEventsUntil([] { return MainTimerTicks >= 120; }));
    processEventsFor(60);
    EXPECT_EQ(MainTimerTicks, 120);
    // The run state 0 was written once, at the first tick.
    EXPECT_EQ(services_.runInfoStates(), std::vector<std::uint32_t>{0});
}

TEST_F(MainPagesTest, TwoRunsThatDidNotEndBringTheSupportDialog) {
    ModalCloser closer;
    // Two earlier lines that both end in state 0, runs that did not end, make the first tick open
    // the consult dialog.
    install_.write("RunInfo.txt", "2026-01-01 10:00:00 0\r\n2026-01-02 10:00:00 0\r\n");
    auto dlg = Make();
    dlg->OnTimer(CBrenmoorDlg::kStartUpTimer);
    ASSERT_EQ(closer.seen.size(), 1u);
    EXPECT_EQ(closer.seen[0].mode, CSupporterDlg::kModeConsult);
    ExpectSupportSize(closer.seen[0].geometry.size(), QSize(340, 255));
    EXPECT_EQ(closer.seen[0].geometry.center(), dlg->geometry().center());

    // Under a brand other than the maker's the same lines bring no dialog.
    SetBrand("Fennick");  // not the maker's: no run-state file, no dialog
    install_.write("RunInfo.txt", "2026-01-01 10:00:00 0\r\n2026-01-02 10:00:00 0\r\n");
    auto other = Make();
    other->OnTimer(CBrenmoorDlg::kStartUpTimer);
    EXPECT_EQ(closer.seen.size(), 1u);
}

// Replaces the fatal exit with a throw, so the test can catch the exit code instead of ending the
// process.
[[noreturn]] void ThrowingExit(int code) { throw code; }

TEST_F(MainPagesTest, TheUpdateNoticeShowsAtTickTenOnly) {
    // Level 2 shows the box and opens its link if one is set; level 3 shows it and ends with code
    // 1 at tick 10; a notice set at tick 11 is never shown.
    const struct {
        int level;
        const char* link;
        bool setAfterTickTen;
        bool shown, fatal;
    } cases[] = {
        {2, "https://update.example/", false, true, false},
        {2, "", false, true, false},
        {3, "https://update.example/must", false, true, true},
        {3, "https://update.example/must", true, false, false},
    };
    setFatalExitHookForTests(ThrowingExit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Each case starts with no pending notice and no run lines from the earlier cases, whose
        // lines the two-runs test shows can bring up a dialog.
        ResetStartUpValuesForTests();
        std::filesystem::remove(install_.path() / "RunInfo.txt");
        // The case checks these local recorders, not the fixture's.
        testing_support::RecordingUrlOpener opener;
        Services services;
        testing_support::RecordingReportSink reports;
        if (!c.setAfterTickTen)
            SetPendingNotice(c.level, "Please update", c.link);
        auto dlg = Make();
        bool ended = false;
        for (int tick = 1; tick <= 12; ++tick) {
            if (tick == 11 && c.setAfterTickTen)
                SetPendingNotice(c.level, "Please update", c.link);
            try {
                dlg->OnTimer(CBrenmoorDlg::kStartUpTimer);
            } catch (int code) {
                EXPECT_EQ(code, 1);
                EXPECT_EQ(tick, 10);
                ended = true;
                break;
            }
        }
        EXPECT_EQ(ended, c.fatal);
        const auto boxes = services.messageBoxes();
        ASSERT_EQ(boxes.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(boxes[0].text, "Please update");
            EXPECT_EQ(boxes[0].first, "");
            // *c.link is false only for the empty link, where nothing must open.
            EXPECT_EQ(opener.opened(), *c.link ? QStringList{c.link} : QStringList{});
        }
        if (c.fatal) {
            const auto end = reports.eventsWithCode(1);
            ASSERT_FALSE(end.empty());
            // The fatal end leaves a code-1 report that names the forced update.
            EXPECT_NE(end.back().text.find("Exception: Must update!"), std::string::npos);
        }
    }
}

// ---- device notices ----

TEST_F(MainPagesTest, ABurstOfUsbNoticesGivesOneRefresh) {
    auto dlg = Make();
    // Mode 4 shows the device page, where a settled USB notice refreshes the list.
    dlg->SelectRecoveryMode(4);
    const int start = dlg->DeviceRefreshCount();
    // Five notices queued before the window takes any: each restarts the
    // settle timer, whatever the machine's load, so they make one refresh.
    for (int i = 0; i < 5; ++i)
        fed_.feed(true, true);
    // A notice for a non-USB disk starts no timer.
    fed_.feed(true, false);  // not USB: nothing
    ASSERT_TRUE(processEventsUntil([&] { return dlg->DeviceRefreshCount() > start; }));
    // Another 400 ms with no second refresh shows that the burst was merged.
    processEventsFor(400);
    EXPECT_EQ(dlg->DeviceRefreshCount(), start + 1);

    fed_.feed(true, false);
    processEventsFor(300);
    EXPECT_EQ(dlg->DeviceRefreshCount(), start + 1) << "other disks start nothing";
}

TEST_F(MainPagesTest, OnTheMenuPageTheRefreshWaitsForTheDevicePage) {
    auto dlg = Make();
    dlg->SelectRecoveryMode(1);
    dlg->ShowMenuPage();
    const int start = dlg->DeviceRefreshCount();
    fed_.feed(true, true);
    // The notice settles on a timer, later on a loaded machine: wait for it.
    ASSERT_TRUE(processEventsUntil([&] { return dlg->DevicePage().refreshNeeded; }));
    // Once the notice has settled the refresh is marked as needed, but it does not run while the
    // menu page shows.
    processEventsFor(100);
    EXPECT_EQ(dlg->DeviceRefreshCount(), start);
    // Showing the device page runs the pending refresh once and clears the flag.
    dlg->ShowDevicePage();
    EXPECT_EQ(dlg->DeviceRefreshCount(), start + 1);
    EXPECT_FALSE(dlg->DevicePage().refreshNeeded);
}

TEST_F(MainPagesTest, ARefreshDueDuringARefreshOrABoxRunsOnceAfterIt) {
    auto dlg = Make();
    dlg->SelectRecoveryMode(1);
    const int start = dlg->DeviceRefreshCount();
    const int runs = services_.progressDlgRuns();
    // The settle timer ends while the refresh's progress dialog is up.
    services_.duringProgress = [&] { dlg->OnTimer(CBrenmoorDlg::kUsbArrivalTimer); };
    dlg->ShowMenuPage();
    // Forces a pending refresh, so showing the device page refreshes at once.
    dlg->DevicePage().refreshNeeded = true;
    dlg->ShowDevicePage();
    // +1 right away; the refresh that came due during it runs later as +2, and no third follows.
    EXPECT_EQ(dlg->DeviceRefreshCount(), start + 1);
    ASSERT_TRUE(processEventsUntil([&] { return dlg->DeviceRefreshCount() == start + 2; }));
    processEventsFor(300);
    EXPECT_EQ(dlg->DeviceRefreshCount(), start + 2);
    EXPECT_EQ(services_.progressDlgRuns(), runs + 2) << "one progress dialog after the other";

    // A box is up when the notice settles: the refresh follows its end.
    CSkinDialogEx box(DialogTemplate{});
    // The removal notice is fed once the box's modal loop is running.
    QTimer::singleShot(0, [&] { fed_.feed(false, true); });
    // After 500 ms the count is still unchanged, and the box is then ended.
    QTimer::singleShot(500, [&] {
        EXPECT_EQ(dlg->DeviceRefreshCount(), start + 2) << "nothing while the box is up";
        box.EndDialog(IDCANCEL);
    });
    // DoModal runs its own event loop until the box ends.
    box.DoModal();
    ASSERT_TRUE(processEventsUntil([&] { return dlg->DeviceRefreshCount() == start + 3; }));
    processEventsFor(300);
    EXPECT_EQ(dlg->DeviceRefreshCount(), start + 3);
}

// ---- the device that went away ----

TEST_F(MainPagesTest, ReadRetryResumesOnlyThePauseItMade) {
    CPartInfo part;
    part.displayName = "USB stick";
    // The display name goes into the retry question.
    SetScanPart(part);
    // Answer 1 is Retry and 0 is Cancel: Cancel sets stop-requested and returns to the device
    // page; Retry keeps the running or paused state, and a stop already requested stays.
    const struct {
        std::int32_t before;
        std::int32_t answer;
        std::int32_t after;
        bool backToDevices;
    } cases[] = {
        {platform::kStatusRunning, 1, platform::kStatusRunning, false},
        {platform::kStatusRunning, 0, platform::kStatusStopRequested, true},
        {platform::kStatusPaused, 1, platform::kStatusPaused, false},
        {platform::kStatusStopRequested, 1, platform::kStatusStopRequested, false},
        {platform::kStatusPaused, 0, platform::kStatusStopRequested, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + "/" + std::to_string(c.answer));
        Services services;
        auto dlg = Make();
        dlg->SelectRecoveryMode(1);
        dlg->ShowResultsPage();
        ScanClock().Start();
        // A pause made before the question stands for the user's own pause.
        if (c.before == platform::kStatusPaused)
            ScanClock().Pause();
        services.ScanState() = c.before;
        services.scriptMessageBoxAnswers({c.answer});
        // The device list of the machine may have told of its own trouble.
        const std::size_t setupBoxes = services.messageBoxes().size();
        // The handler returns 1 after asking.
        EXPECT_EQ(platform::ui::WindowRegistry::instance().send(dlg->Handle(), WM_READ_RETRY, 0, 0), 1);
        auto boxes = services.messageBoxes();
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(setupBoxes));
        // Back on the device page the list is made afresh, and may tell of
        // the machine's trouble again after the question.
        ASSERT_FALSE(boxes.empty());
        if (!c.backToDevices) {
            EXPECT_EQ(boxes.size(), 1u);
        }
        EXPECT_EQ(boxes[0].text, "USB stick is gone, reconnect it");
        EXPECT_EQ(boxes[0].first, "Retry");
        EXPECT_EQ(boxes[0].second, "Cancel");
        EXPECT_EQ(services.ScanState().load(), c.after);
        // The clock stays paused only when it was paused before the question; a pause made for the
        // question is undone.
        EXPECT_EQ(ScanClock().Paused(), c.before == platform::kStatusPaused) << "only the user's pause stays";
        EXPECT_EQ(dlg->DevicePage().isVisible(), c.backToDevices);
        EXPECT_EQ(dlg->ResultsPage().isVisible(), !c.backToDevices);
        // Resumes the clock so the next case starts from a running one.
        ScanClock().Resume();
    }
}

// ---- About ----

TEST(AboutDateTest, TheBuildDateReadsAsTheListsTimes) {
    // The lists' form in both languages: the date part of a node's time.
    const std::string listed = FormatPackedTime(PackDateTime(5, 31, 2022, 8, 9, 10));
    // A year.month.day string becomes the date part of a list time, with a dash between parts; a
    // string with only two parts, or with trailing characters, comes back unchanged.
    EXPECT_EQ(CAboutDlg::FormatBuildDate("2022.5.31"), listed.substr(0, listed.find(' ')));
    EXPECT_EQ(CAboutDlg::FormatBuildDate("2022.12.14"), "2022-12-14");
    EXPECT_EQ(CAboutDlg::FormatBuildDate("2022.5"), "2022.5");
    EXPECT_EQ(CAboutDlg::FormatBuildDate("2022.5.31x"), "2022.5.31x");
    unsigned y = 0, m = 0, d = 0;
    // The stored build date must parse as three numbers, with a year from 2024 on and a plausible
    // month and day.
    ASSERT_EQ(std::sscanf(CAboutDlg::StoredBuildDate().c_str(), "%u.%u.%u", &y, &m, &d), 3);
    EXPECT_GE(y, 2024u);
    EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
}

TEST_F(MainPagesTest, AboutRowsByBrand) {
    ScratchInstall::setSoftCfg("Web", "https://www.example.org/");
    ScratchInstall::setSoftCfg("SoftCreater", "The makers");
    ScratchInstall::setSoftCfg("ServerMail", "help@example.org");
    SetLanguage("EN");
    // Kept to show later that leaving rows out makes the box shorter.
    int fullHeight = 0;
    {
        CAboutDlg about;
        about.Create();
        EXPECT_EQ(about.Row(CAboutDlg::kIdName)->WindowText(), QStringLiteral("SoftName: DiskRecovery"));
        EXPECT_EQ(about.Row(CAboutDlg::kIdWebsite)->WindowText(), QStringLiteral("Website: https://www.example.org/"));
        EXPECT_EQ(about.Row(CAboutDlg::kIdBuildDate)->WindowText(),
                  QStringLiteral("CreateBigTime: ") +
                      QString::fromStdString(CAboutDlg::FormatBuildDate(CAboutDlg::StoredBuildDate())));
        // The first row keeps the other dialogs' distance from the title bar.
        CFixFileInfoDlg rename;
        // The rename dialog gives the reference distance from the title bar.
        rename.Create();
        EXPECT_EQ(about.Row(CAboutDlg::kIdName)->y(),
                  platform::ui::findControl(&rename, CFixFileInfoDlg::kIdNameLabel)->y());
        EXPECT_EQ(about.Row(CAboutDlg::kIdMaker)->WindowText(), QStringLiteral("SoftCreater: The makers"));
        EXPECT_TRUE(about.Row(CAboutDlg::kIdMaker)->isVisible());
        EXPECT_TRUE(about.Row(CAboutDlg::kIdServeCode)->isVisible());
        EXPECT_TRUE(about.Row(CAboutDlg::kIdServeCode)->WindowText().startsWith(U("服务号:")));
        EXPECT_EQ(about.Row(CAboutDlg::kIdMail)->WindowText(), QStringLiteral("ServerMail: help@example.org"));
        // One blank between words, as the lists have it.
        for (int id : {CAboutDlg::kIdName, CAboutDlg::kIdVersion, CAboutDlg::kIdBuildDate, CAboutDlg::kIdWebsite,
                       CAboutDlg::kIdMail, CAboutDlg::kIdMaker, CAboutDlg::kIdServeCode})
            EXPECT_FALSE(about.Row(id)->WindowText().contains(QStringLiteral("  ")))
                << about.Row(id)->WindowText().toStdString();
        EXPECT_NE(about.height(), CAboutDlg::kForeignBrandHeight);
        fullHeight = about.height();
    }
    // Under another brand the maker, service code, mail and rights rows hide, and the box takes
    // its fixed foreign height.
    SetBrand("Fennick");
    ScratchInstall::setSoftCfg("ServerMail", "-");
    CAboutDlg about;
    about.Create();
    EXPECT_FALSE(about.Row(CAboutDlg::kIdMaker)->isVisible());
    EXPECT_FALSE(about.Row(CAboutDlg::kIdServeCode)->isVisible());
    EXPECT_FALSE(about.Row(CAboutDlg::kIdMail)->isVisible());
    EXPECT_FALSE(about.Row(CAboutDlg::kIdRights)->isVisible());
    EXPECT_EQ(about.height(), CAboutDlg::kForeignBrandHeight);
    // OK must end at least 4 px above the box's bottom.
    EXPECT_LE(platform::ui::findControl(&about, IDOK)->geometry().bottom(), about.height() - 4) << "OK fits the box";

    // As shipped, with no web address and no mail: those rows are left out
    // and the rows below them close up.
    SetBrand("DiskRecovery");
    ScratchInstall::setSoftCfg("Web", "");
    ScratchInstall::setSoftCfg("ServerMail", "");
    CAboutDlg shipped;
    shipped.Create();
    EXPECT_FALSE(shipped.Row(CAboutDlg::kIdWebsite)->isVisible());
    EXPECT_FALSE(shipped.Row(CAboutDlg::kIdMail)->isVisible());
    EXPECT_FALSE(shipped.Row(CAboutDlg::kIdRights)->isVisible()) << "no text, no row";
    // The left-out rows keep their places, which the next rows take; the
    // box loses their height.
    EXPECT_EQ(shipped.Row(CAboutDlg::kIdMaker)->y(), shipped.Row(CAboutDlg::kIdWebsite)->y());
    EXPECT_EQ(shipped.Row(CAboutDlg::kIdServeCode)->y(), shipped.Row(CAboutDlg::kIdMail)->y());
    EXPECT_LT(shipped.height(), fullHeight);
}

TEST_F(MainPagesTest, SupportDialogLinesAndConsult) {
    ScratchInstall::setSoftCfg("QQ", "https://chat.example/");
    // A dialog made with its default mode shows the consult layout: five lines and a visible
    // Consult button.
    CSupporterDlg consult(nullptr);
    consult.Create();
    EXPECT_EQ(consult.ShownLines().size(), 5);
    EXPECT_EQ(consult.Title(), U("免费咨询"));
    EXPECT_TRUE(Button(consult, CSupporterDlg::kIdConsult)->isVisible());
    // The buttons stay centred however wide the lines made the dialog.
    ExpectSupportSize(consult.size(), QSize(340, 255));
    // Buttons move by half the extra width; 20 px of extra width puts Consult at x 65 + 10 = 75.
    const int consultExtra = consult.width() - 340;
    EXPECT_EQ(Button(consult, CSupporterDlg::kIdConsult)->geometry(), QRect(65 + consultExtra / 2, 209, 90, 28));
    // The chat value here is an address, and it is opened as it stands.
    QTest::mouseClick(Button(consult, CSupporterDlg::kIdConsult), Qt::LeftButton);
    EXPECT_EQ(opener_.opened(), QStringList{"https://chat.example/"});

    CSupporterDlg expert(nullptr);
    expert.mode = CSupporterDlg::kModeExpert;
    expert.Create();
    // Expert mode shows seven lines, ending with what to say on the call, and hides Consult.
    EXPECT_EQ(expert.ShownLines().size(), 7);
    EXPECT_EQ(expert.ShownLines().back(), U("来电后请说明“需要专家服务”"));
    EXPECT_FALSE(Button(expert, CSupporterDlg::kIdConsult)->isVisible());
    ExpectSupportSize(expert.size(), QSize(300, 315));
    // Cancel stays centred: x 105 plus half of any extra width.
    EXPECT_EQ(Button(expert, IDCANCEL)->geometry(), QRect(105 + (expert.width() - 300) / 2, 269, 90, 28));
    // Each line plus 20 px of margins must fit the dialog's width in the menu font.
    const QFontMetrics lines(CreateUiFont("MenuNom"));
    for (const QString& line : expert.ShownLines())
        EXPECT_LE(20 + lines.horizontalAdvance(line), expert.width()) << line.toStdString() << " is cut";
}

}  // namespace
