/*
 * Shows one frameless splash picture at a time with a countdown digit, and tells its owner when
 * the countdown runs out. ShowSplash creates the window and records it as current. A repeating
 * timer counts down in ticks and repaints the digit on every tenth tick. At zero the timer hides
 * the window, schedules its deletion and calls the owner's OnSplashEnded. Clicks can end the
 * splash at once or open the help link. Countdown, pause and tick period are module state shared
 * with the static accessors, and each new window resets the first two.
 */
#include "CkCtrl/SplashWnd.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "Base/Config.h"
#include "CkCtrl/DrawPic.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/ColorRef.h"
#include "Platform/Ui/DeviceContext.h"
#include "Platform/Ui/Fonts.h"

// Zero keeps ShowSplash from showing anything.
std::atomic<int> SplashEnabled{0};

namespace {

constexpr platform::ui::ColorRef kDigitColour = 0x3DF8FF;
constexpr int kDigitCellHeight = 36;

// UI thread only, as the window is.
CSplashWnd* current = nullptr;
int countdown = CSplashWnd::kStartCount;
bool paused = false;
int tickMs = 100;

}  // namespace

CSplashWnd::CSplashWnd(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint),
      owner_(owner),
      timers_([this](int id) { OnTimer(id); }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    // Each new splash starts from a full, unpaused countdown, whatever an earlier one left behind.
    countdown = kStartCount;
    paused = false;
}

CSplashWnd::~CSplashWnd() {
    if (current == this)
        current = nullptr;
}

void CSplashWnd::ShowSplash(QWidget* owner) {
    if (SplashEnabled.load() == 0 || current)
        return;
    auto* splash = new CSplashWnd(owner);
    current = splash;
    if (!splash->Create()) {
        delete splash;  // clears the current splash
        return;
    }
    splash->repaint();
}

CSplashWnd* CSplashWnd::Current() { return current; }

void CSplashWnd::DestroyCurrent() { delete current; }
int CSplashWnd::Countdown() { return countdown; }
void CSplashWnd::SetCountdown(int ticks) { countdown = ticks; }
bool CSplashWnd::Paused() { return paused; }
void CSplashWnd::TogglePause() { paused = !paused; }
// A period of zero or less falls back to 100 ms.
void CSplashWnd::SetTickPeriodForTests(int ms) { tickMs = ms > 0 ? ms : 100; }

bool CSplashWnd::Create() {
    // Without the picture there is no window: Create fails before showing it or starting the
    // timer.
    if (!BmpBytesToBitmap(picture_, GetSkinBytes("Other/Splash.bmp")))
        return false;
    setFixedSize(picture_.size());
    // Centred on the screen: the owner is hidden meanwhile.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    show();
    timers_.set(kTimerId, tickMs);
    return true;
}

bool CSplashWnd::Topmost() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void CSplashWnd::SetTopmost(bool on) {
    if (Topmost() == on)
        return;
    // Changing the flags takes the window down; it comes back where it was.
    const QPoint at = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    move(at);
    show();
}

void CSplashWnd::OnTimer(int id) {
    if (id != kTimerId || destroyed_)
        return;
    // The first tick, not creation, makes the window topmost.
    if (!raised_) {
        raised_ = true;
        SetTopmost(true);
    }
    if (countdown > 0) {
        if (paused)
            return;
        --countdown;
        if (countdown % 10 == 0)
            update(kCountdownRect);
        return;
    }
    // Held in a QPointer so that the ended callback reaches the owner only while it still exists.
    QPointer<QWidget> owner = owner_;
    Destroy();
    if (auto* o = dynamic_cast<ISplashOwner*>(owner.data()))
        o->OnSplashEnded();
}

void CSplashWnd::Destroy() {
    // destroyed_ stops any tick that still arrives before deleteLater takes effect.
    destroyed_ = true;
    timers_.killAll();
    hide();
    if (current == this)
        current = nullptr;
    deleteLater();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    platform::ui::DeviceContext dc;
    if (!dc.attachImage(picture_.convertToFormat(QImage::Format_RGB32)))
        return;
    dc.setFont(platform::ui::fontByCellHeight(SelectUiFace(), kDigitCellHeight, 400));
    dc.setTextColor(kDigitColour);
    dc.setBkTransparent(true);
    // The digit of the second under way: it changes when the countdown
    // reaches 20, 10 and 0, also when the window repaints in between.
    dc.drawText(QString::number((countdown + 9) / 10), kCountdownRect,
                platform::ui::DT_VCENTER | platform::ui::DT_SINGLELINE);
    KeepShownTexts(dc);
    QPainter p(this);
    p.drawImage(0, 0, dc.image());
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        if (kCloseArea.contains(at)) {
            // The next tick finds zero and ends the splash as if it had run out.
            countdown = 0;
        } else if (kLinkArea.contains(at)) {
            // The browser may come to the front; the countdown goes on.
            SetTopmost(false);
            OpenUrl(GetSoftCfg("HelpSoft"));
        }
    }
    QWidget::mousePressEvent(event);
}
