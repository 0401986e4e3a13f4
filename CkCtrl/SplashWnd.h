// The splash picture shown for about three seconds before the main window:
// a countdown digit (3, 2, 1, 0), a close area that enters the program at
// once, a link area that opens the help page. Space pauses the countdown
// and Esc ends it; the application's key filter routes those keys here
// while a splash exists and keeps every key from other windows.
//
// One splash at a time. It is a window owned by the main window (hidden
// meanwhile); when the countdown ends it destroys itself and asks its owner
// to show itself, through ISplashOwner. An owner that is gone is never
// called: the splash goes with it.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <atomic>

#include "Platform/Ui/IdTimers.h"
#include "CkCtrl/ShownTexts.h"

// Whether a splash is wanted this run (set at start-up).
extern std::atomic<int> SplashEnabled;

// What the splash asks of the window it stands in front of.
class ISplashOwner {
public:
    virtual ~ISplashOwner() = default;
    // The splash has gone: show the main window.
    virtual void OnSplashEnded() = 0;
};

class CSplashWnd : public QWidget, public CShownTexts {
    Q_OBJECT
public:
    // In the picture's pixels (the window is exactly as large as it).
    static constexpr QRect kCountdownRect{QPoint(210, 458), QPoint(226, 485)};
    static constexpr QRect kCloseArea{QPoint(91, 364), QPoint(344, 432)};
    static constexpr QRect kLinkArea{QPoint(373, 364), QPoint(625, 432)};
    static constexpr int kStartCount = 30;
    static constexpr int kTimerId = 1;

    // Nothing unless a splash is wanted and none exists; otherwise makes the
    // splash in front of `owner` (which should implement ISplashOwner) and
    // paints it at once. No splash when its picture is missing.
    static void ShowSplash(QWidget* owner);
    // The splash while it exists, else null.
    static CSplashWnd* Current();
    // Destroys a splash still shown, at once and without showing its owner
    // (shut-down). Not from inside the splash's own handlers.
    static void DestroyCurrent();

    // The countdown (ticks left) and the pause flag, for the key filter.
    static int Countdown();
    static void SetCountdown(int ticks);
    static bool Paused();
    static void TogglePause();
    // The tick period (100 ms) for the tests; taken by the next splash.
    static void SetTickPeriodForTests(int ms);

    // One tick of timer 1 (also what the timer calls).
    void OnTimer(int id);
    // Set once the window has been made topmost.
    bool Raised() const { return raised_; }
    bool Topmost() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    explicit CSplashWnd(QWidget* owner);
    ~CSplashWnd() override;
    bool Create();
    void SetTopmost(bool on);
    // Hides the window, stops its timer and lets it go; the object is
    // deleted once the event loop returns to it.
    void Destroy();

    QImage picture_;
    QPointer<QWidget> owner_;
    bool raised_ = false;
    bool destroyed_ = false;
    platform::ui::IdTimers timers_;
};
