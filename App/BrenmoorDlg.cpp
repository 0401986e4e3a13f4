#include "App/BrenmoorDlg.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>

#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Report.h"

int MainTimerTicks = 0;

namespace {

constexpr int kDialogResource = 102;
constexpr QSize kMinimumTrackSize{800, 600};
// Room left for a task bar below a window that fills the screen's height.
constexpr int kTaskBarRoom = 40;

DialogTemplate MainTemplate() {
    DialogTemplate t;
    t.size = CBrenmoorDlg::kMainSize;
    t.thickFrame = true;
    t.minimizeBox = true;
    t.maximizeBox = true;
    return t;
}

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

CBrenmoorDlg::CBrenmoorDlg() : CSkinDialogEx(MainTemplate()), timers_([this](int id) { OnTimer(id); }) {
    (void)kDialogResource;
    MainTimerTicks = 0;
}

CBrenmoorDlg::~CBrenmoorDlg() = default;

void CBrenmoorDlg::CreateMainWindow() {
    OnCreate();
    InitOnce();
}

int CBrenmoorDlg::RunMainLoop() {
    if (!ended_) {
        QEventLoop loop;
        connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result();
}

int CBrenmoorDlg::OnCreate() {
    CSplashWnd::ShowSplash(this);
    return 0;
}

bool CBrenmoorDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    minimumTrackSize = kMinimumTrackSize;
    SetTitle(Q(GetSoftCfg("LocalName")));
    // Hidden only while a splash really stands in front: a splash that was
    // wanted but could not be made never leaves the window unseen.
    ShowMainWindow(CSplashWnd::Current() == nullptr);
    timers_.set(kStartUpTimer, kStartUpTimerMs);
    return true;
}

QRect CBrenmoorDlg::MainWindowRect(const QRect& screen, bool show) {
    const int w = screen.width(), h = screen.height();
    int width = show ? kMainSize.width() : 0;
    int height = show ? kMainSize.height() : 0;
    if (w < kMainSize.width())
        width = w;
    bool clamped = false;
    if (height > h - kTaskBarRoom) {
        height = std::max(h - kTaskBarRoom, 0);
        clamped = true;
    }
    const int x = (w - width) / 2;
    const int y = clamped ? 0 : (h - height) / 2;
    return QRect(screen.x() + x, screen.y() + y, width, height);
}

void CBrenmoorDlg::ShowMainWindow(bool shown) {
    if (!shown) {
        hide();
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect place = MainWindowRect(screen ? screen->geometry() : QRect(QPoint(0, 0), kMainSize), true);
    setGeometry(place);
    SetTopmost(true);
    show();
    raise();
    activateWindow();
}

void CBrenmoorDlg::OnSplashEnded() {
    ShowMainWindow(true);
    SetTopmost(false);
}

bool CBrenmoorDlg::Topmost() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void CBrenmoorDlg::SetTopmost(bool on) {
    if (Topmost() == on)
        return;
    // Changing the flags takes a shown window down; it comes back as it was.
    const bool shown = isVisible();
    const QRect place = geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    setGeometry(place);
    if (shown)
        show();
}

void CBrenmoorDlg::OnTimer(int id) {
    if (id != kStartUpTimer)
        return;
    ++MainTimerTicks;
    if (MainTimerTicks == 1)
        SetTopmost(false);
    if (MainTimerTicks >= kStartUpTimerLastTick)
        timers_.kill(kStartUpTimer);
}

void CBrenmoorDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnClose();
}

void CBrenmoorDlg::OnClose() {
    if (ended_ || asking_)
        return;
    asking_ = true;
    const int answer =
        appServices().ShowMessageDlg(GetLangText("SureQuit"), GetLangText("Exit"), GetLangText("Cancel"));
    asking_ = false;
    if (answer == 1)
        CloseWithoutQuestion();
}

void CBrenmoorDlg::CloseWithoutQuestion() {
    if (ended_)
        return;
    // The end report first: it records the normal end and pauses a running
    // scan, so that nothing asks about saving it any more.
    ReportProgramEnd(app_state::startUpIdText());
    EndMainWindow();
}

void CBrenmoorDlg::EndMainWindow() {
    timers_.killAll();
    EndDialog(IDCANCEL);
}

void CBrenmoorDlg::done(int result) {
    ended_ = true;
    CSkinDialogEx::done(result);
}
