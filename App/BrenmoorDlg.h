// The main window: a skinned top-level dialog that lives for the whole
// interactive run; closing it ends the program. This part holds its life:
// creation (the splash in front of it when one is wanted), showing at its
// size in the middle of the screen, and closing with the Exit question.
// Pages, buttons, menus and the rest of the start-up timer are added by the
// main-window code on top of it.
#pragma once

#include <QRect>

#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SplashWnd.h"
#include "Platform/Ui/IdTimers.h"

// Ticks of the start-up timer seen so far.
extern int MainTimerTicks;

class CBrenmoorDlg : public CSkinDialogEx, public ISplashOwner {
    Q_OBJECT
public:
    static constexpr int kStartUpTimer = 1;
    static constexpr int kStartUpTimerMs = 500;
    static constexpr int kStartUpTimerLastTick = 120;
    static constexpr QSize kMainSize{1130, 780};

    CBrenmoorDlg();
    ~CBrenmoorDlg() override;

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
    void OnTimer(int id);

    // Exit: "SureQuit" with "Exit" and "Cancel"; on Exit the program-end
    // report (run state 1, a running scan paused) and the window closes.
    void OnClose();
    // The same way out without the question (a termination signal).
    void CloseWithoutQuestion();

    // Where the window goes on a screen of that geometry.
    static QRect MainWindowRect(const QRect& screen, bool show);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter and Esc end nothing here: the program ends only through Exit.
    void OnOK() override {}
    void OnCancel() override {}
    void done(int result) override;

private:
    void EndMainWindow();

    bool ended_ = false;
    bool asking_ = false;
    platform::ui::IdTimers timers_;
};
