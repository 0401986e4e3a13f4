// The main window: a skinned top-level dialog that lives for the whole
// interactive run; closing it ends the program. It hosts four pages in one
// rectangle (the bitmap or classic menu page, the device page and the
// results page), shown one at a time; below them a row of small buttons,
// an advert link and the version; at the top right the menu button. It
// takes the engine's cross-thread messages, the notices of USB disks that
// come and go, and runs the start-up timer (run state, last-run check,
// update notice, advert).
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/BitMenuDlg.h"
#include "App/DevSelDlg.h"
#include "App/FdrexDlg.h"
#include "App/MainMenuDlg.h"
#include "App/MainWindowHost.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SplashWnd.h"
#include "CkCtrl/TransparentStatic.h"
#include "Platform/DeviceMonitor.h"
#include "Platform/Ui/IdTimers.h"
#include "Platform/Ui/UiDialogs.h"

// "N. " with the counter, which then grows by one.
QString FormatMenuNumber(int& counter);

// Ticks of the start-up timer seen so far.
extern int MainTimerTicks;

// The device-interface events the main window takes.
constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

class CBrenmoorDlg : public CSkinDialogEx, public ISplashOwner, public IDevPageHost, public IMainWindowHost {
    Q_OBJECT
public:
    static constexpr int kStartUpTimer = 1;
    static constexpr int kStartUpTimerMs = 500;
    static constexpr int kStartUpTimerLastTick = 120;
    static constexpr int kUnattendedTimer = 101;
    static constexpr int kUsbArrivalTimer = 1036;
    static constexpr int kUsbRemovalTimer = 1037;
    // Looks again for the end of a modal dialog or refresh that holds back
    // a device refresh.
    static constexpr int kRefreshRetryTimer = 1038;
    static constexpr QSize kMainSize{1130, 780};
    static constexpr QPoint kPageOrigin{3, 83};

    // Controls and commands.
    static constexpr int kIdVersion = 1002;
    static constexpr int kIdAbout = 1008;
    static constexpr int kIdWebsite = 1009;
    static constexpr int kIdMenu = 1010;
    static constexpr int kIdConsult = 1011;
    static constexpr int kIdAdvert = 1034;
    static constexpr int kCmdWebsite = 1135;
    static constexpr int kCmdAbout = 1136;
    static constexpr int kCmdFirstHelpPage = 1155;
    static constexpr int kCmdLastHelpPage = 1161;
    static constexpr int kSysCmdAbout = 16;
    static constexpr int kSysCmdClose = 0xF060;

    CBrenmoorDlg();
    ~CBrenmoorDlg() override;

    // The main window while one exists, else nullptr.
    static CBrenmoorDlg* Current();

    // Makes the window: the splash when one is wanted, then the dialog's
    // set-up, which shows the window unless a splash stands in front of it.
    void CreateMainWindow();
    // The program's main loop: runs until the window is closed (at once
    // when it already was); the dialog's result.
    int RunMainLoop();
    bool Ended() const { return ended_; }

    // The splash (when wanted); 0.
    int OnCreate();
    bool OnInitDialog() override;
    // Shown: 1130 x 780 (clamped to the screen) in its middle, topmost until
    // the start-up timer's first tick. Not shown: hidden (a splash runs).
    void ShowMainWindow(bool show);
    // The splash has gone: the window comes without staying on top.
    void OnSplashEnded() override;
    void SetTopmost(bool on);
    bool Topmost() const;

    void CreatePages();
    void InitButtons();
    void SetCaptions();
    void OnSizeChanged(int cx, int cy) override;
    void OnDrawBkgnd(DeviceContext* dc) override;
    void OnTimer(int id);
    void ShowAdvert();
    void OnSysCommand(int id);
    // A command of a button or a menu entry.
    void OnCommand(int id);
    void OnBnClickedAdvert();
    void OnBnClickedWebsite();
    void OnBnClickedAbout();
    void OnBnClickedConsult();

    // Page switching.
    void SelectRecoveryMode(int mode) override;
    void ShowMenuPage() override;
    void ShowDevicePage() override;
    void ShowResultsPage() override;

    // The unattended run: timer 101 ticks `tick` until StopUnattendedTimer.
    void StartUnattendedTimer(int periodMs, std::function<void()> tick) override;
    void StopUnattendedTimer() override;

    // The engine's messages (each answers 0 but the retry).
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t OnScanHandStart();
    std::intptr_t OnScanHandEnd();
    std::intptr_t OnClassifyDone();
    // The scan's device has gone: the user is asked to reconnect it. The
    // scan is paused while the box is up (when it ran); Retry resumes only
    // that pause, Cancel stops the scan and goes back to the device page.
    // 1: the user was asked.
    std::intptr_t OnReadRetry();
    // A disk came or went; USB disks start (or restart) a one-second
    // timer, so that a burst of notices gives one refresh.
    std::intptr_t OnDeviceChange(std::uint32_t event, const platform::DeviceEvent* data);

    // Menus and help pages.
    void ShowMainMenu(const QPoint& screenPoint);
    void ShowShortMenu(const QPoint& screenPoint);
    void OnRButtonDown(const QPoint& screenPoint);
    std::intptr_t OnCaptionMenu();
    void OnBnClickedMenu();
    void OnHelpPage(int command);
    // The help page of a command (1155-1161), or nullptr.
    static const char* HelpPage(int command);

    // Exit: "SureQuit" with "Exit" and "Cancel"; on Exit the program-end
    // report (run state 1, a running scan paused) and the window closes.
    void OnClose();
    // The same way out without the question (a termination signal).
    void CloseWithoutQuestion() override;

    // Where the window goes on a screen of that geometry.
    static QRect MainWindowRect(const QRect& screen, bool show);

    CBitMenuDlg& BitMenuPage() { return bitMenu_; }
    CMainMenuDlg& ClassicMenuPage() { return classicMenu_; }
    CDevSelDlg& DevicePage() override { return devPage_; }
    CFdrexDlg& ResultsPage() { return results_; }
    CSkinButton& MenuButton1010() { return menuButton_; }
    CHyperlinkButton& AdvertLink() { return advert_; }
    const std::string& LinkAddress() const { return linkAddress_; }
    // How many device refreshes the window ran (device page shown).
    int DeviceRefreshCount() const { return deviceRefreshes_; }

    // Tests shorten the start-up timer and the settling of device notices.
    static void SetTimerPeriodsForTests(int startUpMs, int deviceSettleMs);

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Enter and Esc end nothing here: the program ends only through Exit.
    void OnOK() override {}
    void OnCancel() override {}
    void done(int result) override;

private:
    static int DeviceSettleMs();
    void EndMainWindow();
    // Runs the refresh now, or once the modal dialog or refresh in the way
    // has ended.
    void RequestDeviceRefresh();
    void RefreshDevicePage();
    // Shows the device page with the list at hand, or rebuilt when due.
    void PresentDevicePage();
    bool RefreshHeldBack() const;
    void OnDeviceTimer(int id);
    void StartDeviceMonitor();
    // The menu's entries numbered from 1, with their pictures, shown at the
    // point; the chosen command runs.
    void TrackMenu(const std::vector<int>& commands, const QPoint& screenPoint);

    bool ended_ = false;
    bool asking_ = false;
    bool pagesCreated_ = false;
    bool refreshing_ = false;
    bool refreshPending_ = false;
    int deviceRefreshes_ = 0;
    std::string linkAddress_;
    // Pages, created in their Z order.
    CBitMenuDlg bitMenu_;
    CMainMenuDlg classicMenu_;
    CDevSelDlg devPage_;
    CFdrexDlg results_;
    CSkinButton website_, about_, menuButton_, consult_;
    QFont bottomFont_;
    CTransparentStatic version_;
    CHyperlinkButton advert_;
    std::function<void()> unattendedTick_;
    platform::ui::IdTimers timers_;
    // Last: its thread ends before the members its events reach.
    std::unique_ptr<platform::IDeviceMonitor> deviceMonitor_;
};
