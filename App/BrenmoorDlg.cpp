#include "App/BrenmoorDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "App/AboutDlg.h"
#include "App/ProgramVersion.h"
#include "App/StartUpServices.h"
#include "App/SupporterDlg.h"
#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/Registry.h"
#include "Base/Report.h"
#include "Base/TextUtil.h"
#include "CkCtrl/DrawPic.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanClock.h"
#include "Platform/Ui/WindowSystem.h"

int MainTimerTicks = 0;

using namespace platform::ui;

namespace {

constexpr int kMainDialogResource = 102;
constexpr QSize kMinimumTrackSize{800, 600};
// Room left for a task bar below a window that fills the screen's height.
constexpr int kTaskBarRoom = 40;
constexpr int kDeviceSettleMs = 1000;
constexpr int kRefreshRetryMs = 100;

int startUpTimerMs = CBrenmoorDlg::kStartUpTimerMs;
int deviceSettleMs = kDeviceSettleMs;
CBrenmoorDlg* currentMainDlg = nullptr;

DialogTemplate MainTemplate() {
    DialogTemplate t;
    t.size = CBrenmoorDlg::kMainSize;
    t.thickFrame = true;
    t.minimizeBox = true;
    t.maximizeBox = true;
    return t;
}

}  // namespace

CBrenmoorDlg::CBrenmoorDlg()
    : CSkinDialogEx(MainTemplate()),
      linkAddress_(GetSoftCfg("Web")),
      bitMenu_(this, this),
      classicMenu_(this, this),
      devPage_(this),
      results_(this, this),
      website_(this, kIdWebsite),
      about_(this, kIdAbout),
      menuButton_(this, kIdMenu),
      consult_(this, kIdConsult),
      version_(this, kIdVersion),
      advert_(this, kIdAdvert),
      timers_([this](int id) { OnTimer(id); }) {
    (void)kMainDialogResource;
    MainTimerTicks = 0;
    currentMainDlg = this;
    // The boxes and dialogs without a parent come up above this window.
    SetMainWindow(this);
    // The dialog resource has every control hidden; the code shows them.
    for (QWidget* w : std::initializer_list<QWidget*>{&bitMenu_, &classicMenu_, &devPage_, &results_, &website_,
                                                      &about_, &menuButton_, &consult_, &version_, &advert_})
        w->hide();
    for (CSkinButton* b : {&website_, &about_, &menuButton_, &consult_})
        connect(b, &QAbstractButton::clicked, this, [this, b] { OnCommand(b->GetDlgCtrlID()); });
    connect(&advert_, &QAbstractButton::clicked, this, [this] { OnCommand(kIdAdvert); });
    devPage_.SetHost(this);
    // Set before the window is made (the splash makes it as its owner),
    // which takes the limit along: set on a window made already, it is
    // sent to the platform again, which the offscreen one cannot take.
    minimumTrackSize = kMinimumTrackSize;
    setMinimumSize(minimumTrackSize);
}

CBrenmoorDlg::~CBrenmoorDlg() {
    deviceMonitor_.reset();
    if (currentMainDlg == this)
        currentMainDlg = nullptr;
}

CBrenmoorDlg* CBrenmoorDlg::Current() { return currentMainDlg; }

QWidget* CurrentMainWindow() { return CBrenmoorDlg::Current(); }

int CBrenmoorDlg::DeviceSettleMs() { return deviceSettleMs; }

void CBrenmoorDlg::SetTimerPeriodsForTests(int startUpMs, int settleMs) {
    startUpTimerMs = startUpMs > 0 ? startUpMs : kStartUpTimerMs;
    deviceSettleMs = settleMs > 0 ? settleMs : kDeviceSettleMs;
}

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
    // Hidden only while a splash really stands in front: a splash that was
    // wanted but could not be made never leaves the window unseen.
    ShowMainWindow(CSplashWnd::Current() == nullptr);
    // The menu caption button shows when the skin has its pictures.
    MenuButton().setVisible(MenuButton().width() > 0);
    SetCaptions();
    InitButtons();
    CreatePages();
    SetBkgndBitmap(GetSkinBytes("Dlg/MainDlg.bmp"));
    SetTitle(Q(GetSoftCfg("LocalName")));
    if (GetSoftCfg("ShowDev") == "1")
        SelectRecoveryMode(GetBaseCfg("Language") == "EN" ? kRecoverAllDevices : kRecoverWholeDevice);
    if (GetSoftCfg("ShowServeQQ") != "1")
        consult_.hide();
    timers_.set(kStartUpTimer, startUpTimerMs);
    if (IsOwnBrand())
        menuButton_.show();
    OnSizeChanged(width(), height());
    StartDeviceMonitor();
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
    platform::ui::raiseWindow(*this);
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
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    // A window made already keeps its native window: changed the widget's
    // way, the flags would make it anew and map it again, over the boxes in
    // front of it (with no window manager nothing puts them back on top).
    if (QWindow* native = windowHandle()) {
        overrideWindowFlags(flags);
        native->setFlags(flags);
        return;
    }
    setWindowFlags(flags);
}

// ---- pages, buttons, layout ----

void CBrenmoorDlg::CreatePages() {
    const QRect rect(kPageOrigin, QSize(904, 300));
    // Each at the top of the Z order as it comes: the results page lies
    // above the device page, both above the menu pages.
    for (QWidget* page : std::initializer_list<QWidget*>{&bitMenu_, &classicMenu_, &devPage_, &results_}) {
        page->setGeometry(rect);
        page->raise();
    }
    const bool bitmapMenu = GetSoftCfg("NewMenu") == "1";
    bitMenu_.setVisible(bitmapMenu);
    classicMenu_.setVisible(!bitmapMenu);
    // Both menu pages are set up now, whichever shows.
    bitMenu_.OnInitDialog();
    classicMenu_.OnInitDialog();
    devPage_.hide();
    // The results page and its views are registered with the model from
    // the start: the first scan's messages find them.
    results_.OnInitDialog();
    results_.hide();
    pagesCreated_ = true;
    OnSizeChanged(width(), height());
}

void CBrenmoorDlg::InitButtons() {
    const QFont& buttonFont = MinBtnFont();
    for (CSkinButton* b : {&website_, &consult_, &about_})
        CloneFont(&buttonFont, b->font);
    CloneFont(&buttonFont, advert_.font);
    CloneFont(&buttonFont, version_.font);
    const struct {
        CSkinButton* button;
        int icon;
    } small[] = {{&website_, kIconWebsite}, {&consult_, kIconConsult}, {&about_, kIconAbout}};
    for (const auto& s : small) {
        s.button->SetBitmaps(kBmpSmallBtnNormal, kBmpSmallBtnHover, kBmpSmallBtnHover, kBmpSmallBtnNormal,
                             kBmpSmallBtnNormal);
        s.button->icon = ProgramBitmap(s.icon);
        s.button->iconSize = 20;
    }
    // No web address (as shipped): no button that opens nothing.
    website_.setVisible(IsUrlToOpen(GetSoftCfg("Web")));
    about_.show();
    consult_.setVisible(GetSoftCfg("ShowServeQQ") == "1");
    menuButton_.SetBitmaps(kBmpMenuBtnNormal, kBmpMenuBtnHover, kBmpMenuBtnHover, kBmpMenuBtnNormal,
                           kBmpMenuBtnNormal);
    menuButton_.textColour = 0xFFFFFF;
    menuButton_.disabledTextColour = 0x99A8AC;
    menuButton_.icon = ProgramBitmap(kIconMenu);
    menuButton_.iconSize = 16;
    bottomFont_ = CreateUiFont("MinBtn");
    CloneFont(&bottomFont_, menuButton_.font);
    version_.show();
}

void CBrenmoorDlg::SetCaptions() {
    website_.setText(Q(GetLangText("Website")));
    about_.setText(Q(GetLangText("About")));
    version_.SetText(Q(GetLangText("Version")));
    const bool ownService = GetBaseCfg("Brand") == "Halvery";
    consult_.setText(Q(GetLangText(ownService ? LangKey("ServiceOnline") : LangKey("ServiceQQ"))));
}

void CBrenmoorDlg::OnSizeChanged(int cx, int cy) {
    if (!pagesCreated_)
        return;
    int x = 5;
    const int rowY = cy - 29;
    for (CSkinButton* b : {&website_, &consult_, &about_}) {
        if (b != &about_ && b->isHidden())
            continue;
        b->setGeometry(x, rowY, 86, 25);
        x += 86;
    }
    // Signed sums, clamped: a narrow window gives an empty link, never one
    // wrapped round.
    const int advertLeft = about_.x() + 106;
    advert_.setGeometry(advertLeft, rowY, std::max(cx - 120 - advertLeft, 0), 25);
    // 72 pixels wide, or as wide as its text needs: a version cut off after
    // its label tells the user nothing.
    version_.SetText(QStringLiteral("%1: %2").arg(Q(GetLangText("Version")), QString::fromLatin1(kProgramVersion)));
    const int versionWidth = std::max(72, QFontMetrics(*version_.font).horizontalAdvance(version_.WindowText()) + 6);
    version_.setGeometry(cx - versionWidth, cy - 25, versionWidth, 22);
    const QSize pageSize(std::max(cx - 6, 0), std::max(cy - 116, 0));
    for (QWidget* page : std::initializer_list<QWidget*>{&bitMenu_, &classicMenu_, &devPage_, &results_})
        page->setGeometry(QRect(kPageOrigin, pageSize));
    menuButton_.setGeometry(cx - 148, 5, 56, 21);
    if (!IsOwnBrand())
        menuButton_.hide();
}

void CBrenmoorDlg::OnDrawBkgnd(DeviceContext* dc) {
    const auto banner = GetSkinBytes("Banner/" + GetBaseCfg("Version") + ".bmp");
    if (!banner.empty()) {
        DrawPic(banner, *dc, 0, 0);
        return;
    }
    dc->setTextColor(0xFFFFFF);
    dc->setBkTransparent(true);
    dc->setFont(CreateUiFont("Banner"));
    dc->drawText(Q(GetSoftCfg("LocalName")), QRect(QPoint(75, 19), QPoint(674, 63)), DT_SINGLELINE | DT_VCENTER);
}

// ---- the start-up timer and the buttons ----

void CBrenmoorDlg::OnTimer(int id) {
    if (id == kStartUpTimer) {
        ++MainTimerTicks;
        switch (MainTimerTicks) {
        case 1:
            if (GetSoftCfg("ShowDev") == "1")
                devPage_.DevWnd().update();
            appServices().WriteRunInfo(0);
            SetTopmost(false);
            if (IsOwnBrand() && CheckLastRunInfo() == 1) {
                CSupporterDlg dlg(this);
                dlg.mode = CSupporterDlg::kModeConsult;
                dlg.DoModal();
            }
            break;
        case 10: {
            const PendingNoticeData notice = PendingNotice();
            if (notice.level != 0 && !notice.text.empty()) {
                appServices().ShowMessageDlg(notice.text, "", "");
                if (!notice.link.empty())
                    OpenUrl(notice.link);
                if (notice.level == 3)
                    ReportFatalError(1, "Must update!");
            }
            break;
        }
        case 60: ShowAdvert(); break;
        case kStartUpTimerLastTick: timers_.kill(kStartUpTimer); break;
        default: break;
        }
        return;
    }
    if (id == kUsbArrivalTimer || id == kUsbRemovalTimer) {
        OnDeviceTimer(id);
        return;
    }
    if (id == kUnattendedTimer) {
        if (unattendedTick_)
            unattendedTick_();
        return;
    }
    if (id == kRefreshRetryTimer) {
        if (RefreshHeldBack())
            return;
        timers_.kill(kRefreshRetryTimer);
        if (refreshPending_) {
            refreshPending_ = false;
            if (devPage_.shown)
                RefreshDevicePage();
            else
                devPage_.refreshNeeded = true;
        }
    }
}

void CBrenmoorDlg::ShowAdvert() {
    const std::string value = GetSoftCfg("Advert");
    std::string caption, link;
    if (!SplitAtStar(value, link, caption))
        return;
    advert_.setText(Q(caption));
    advert_.show();
    linkAddress_ = link;
}

void CBrenmoorDlg::OnCommand(int id) {
    if (id >= kCmdFirstHelpPage && id <= kCmdLastHelpPage) {
        OnHelpPage(id);
        return;
    }
    switch (id) {
    case kIdWebsite:
    case kCmdWebsite: OnBnClickedWebsite(); break;
    case kIdAbout:
    case kCmdAbout: OnBnClickedAbout(); break;
    case kIdConsult: OnBnClickedConsult(); break;
    case kIdAdvert: OnBnClickedAdvert(); break;
    case kIdMenu: OnBnClickedMenu(); break;
    default: break;
    }
}

void CBrenmoorDlg::OnBnClickedAdvert() { OpenUrl(linkAddress_); }

void CBrenmoorDlg::OnBnClickedWebsite() { OpenUrl(GetSoftCfg("Web")); }

void CBrenmoorDlg::OnBnClickedAbout() {
    CAboutDlg dlg(this);
    dlg.DoModal();
}

void CBrenmoorDlg::OnBnClickedConsult() {
    if (IsOwnBrand()) {
        CSupporterDlg dlg(this);
        dlg.mode = CSupporterDlg::kModeConsult;
        dlg.DoModal();
        return;
    }
    OpenConsultLink(GetSoftCfg("QQ"));
}

void CBrenmoorDlg::OnSysCommand(int id) {
    if ((id & 0xFFF0) == kSysCmdAbout)
        OnBnClickedAbout();
    else if ((id & 0xFFF0) == kSysCmdClose)
        close();
}

// ---- closing ----

void CBrenmoorDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnClose();
}

void CBrenmoorDlg::OnClose() {
    if (ended_ || asking_)
        return;
    asking_ = true;
    // Results on the page are dropped with the program: the question says so.
    const bool dropsResults = pagesCreated_ && results_.isVisibleTo(this) && results_.FoundFileCount() > 0;
    const std::string question = dropsResults ? GetLangText("QuitDropResults") : GetLangText("SureQuit");
    const int answer = appServices().ShowMessageDlg(question, GetLangText("Exit"), GetLangText("Cancel"));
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
    deviceMonitor_.reset();
    EndDialog(IDCANCEL);
}

void CBrenmoorDlg::done(int result) {
    ended_ = true;
    CSkinDialogEx::done(result);
}
