/*
 * Shows the support dialog in its consultation or expert mode, and centres windows over an owner.
 * The constructor hides the seven labels and wires both buttons. OnInitDialog builds the two text
 * arrays before LayoutControls measures them. ShownLines gives LayoutControls and OnDrawBkgnd the
 * same lines, so the width measured is the width drawn. CenterOnOwner falls back from the owner's
 * top-level window to the main window, then to the primary screen.
 */
#include "App/SupporterDlg.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <algorithm>
#include <QScreen>

#include "App/MainWindowHost.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"

using namespace platform::ui;

namespace {

// The maker's numbers (placeholders until the maker gives its own).
constexpr const char* kSupportTelephone = "400-000-0000";
constexpr const char* kSupportMobile = "13800000000";
constexpr const char* kSupportMessenger = "800000000";
constexpr const char* kExpertTelephone = "400-000-0001";
constexpr const char* kExpertMessenger = "800000001";

DialogTemplate SupporterTemplate() {
    DialogTemplate t;
    t.size = CSupporterDlg::kConsultSize;
    return t;
}

}  // namespace

void CenterOnMainWindow(QWidget* window, int width, int height) { CenterOnOwner(window, nullptr, width, height); }

void CenterOnOwner(QWidget* window, const QWidget* owner, int width, int height) {
    if (!window)
        return;
    // A width or height of zero or less keeps the window's current value for that side.
    const QSize size(width > 0 ? width : window->width(), height > 0 ? height : window->height());
    const QWidget* aroundWindow = owner ? owner->window() : nullptr;
    // A missing or hidden owner gives way to the main window, which may itself be null or hidden.
    if (!aroundWindow || !aroundWindow->isVisible())
        aroundWindow = CurrentMainWindow();
    QRect around;
    if (aroundWindow && aroundWindow->isVisible()) {
        // A maximized or minimized window is centred on by its normal (restored) rectangle rather
        // than its current geometry.
        around = aroundWindow->isMaximized() || aroundWindow->isMinimized() ? aroundWindow->normalGeometry()
                                                                              : aroundWindow->geometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        around = screen->availableGeometry();
    }
    QRect place(QPoint(0, 0), size);
    // With no valid rectangle (no visible window and no screen), the centre is half the size,
    // which puts the window at or next to the screen's top-left corner.
    place.moveCenter(around.isValid() ? around.center() : QPoint(size.width() / 2, size.height() / 2));
    window->setGeometry(place);
}

CSupporterDlg::CSupporterDlg(QWidget* parent)
    : CSkinDialogEx(SupporterTemplate(), parent),
      labels_{CTransparentStatic(this, 1044), CTransparentStatic(this, 1043), CTransparentStatic(this, 1045),
              CTransparentStatic(this, 1046), CTransparentStatic(this, 1128), CTransparentStatic(this, 1129),
              CTransparentStatic(this, 1127)},
      consult_(this, kIdConsult),
      close_(this, IDCANCEL) {
    (void)kDialogResource;
    // The dialog's lines are drawn in OnDrawBkgnd, so none of these labels is shown.
    for (CTransparentStatic& label : labels_)
        label.hide();
    // Both buttons get the small button font before their captions are set and measured.
    for (CSkinButton* b : {&consult_, &close_})
        b->font = std::make_unique<QFont>(MinBtnFont());
    connect(&consult_, &QAbstractButton::clicked, this, [this] { OnBnClickedConsult(); });
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool CSupporterDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    // The texts must exist before LayoutControls measures them and takes the title from index 0.
    BuildServiceTexts();
    textColour = 0;
    SetCaptionIcon();
    LayoutControls();
    labels_[4].SetWindowText(QString::fromStdString(GetSoftCfg("SupporterQQ")));
    labels_[5].SetWindowText(QString::fromStdString(GetSoftCfg("SupporterTelePhone")));
    labels_[6].SetWindowText(QString::fromStdString(GetSoftCfg("SupporterMobilePhone")));
    consult_.textColour = 0xFFFFFF;
    consult_.disabledTextColour = 0x99A8AC;
    consult_.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    close_.setText(QString::fromStdString(GetLangText("Close")));
    return true;
}

void CSupporterDlg::BuildServiceTexts() {
    const QString L1 = QString::fromLatin1(kSupportTelephone), L2 = QString::fromLatin1(kSupportMobile),
                  L3 = QString::fromLatin1(kSupportMessenger);
    // The blanks between a caption and its number line the numbers up.
    consultTexts_ = {Lang("ConsultFree"),
                     Lang("ConsultLine1"),
                     Lang("ConsultLine2"),
                     Lang("SupportPhone") + " " + L1,
                     Lang("SupportMobile") + " " + L2,
                     Lang("SupportQQ") + "   " + L3,
                     QString(),
                     QString()};
    expertTexts_ = {Lang("ExpertService"),
                    Lang("MenuExpertTitle"),
                    Lang("ExpertLine1"),
                    Lang("ExpertLine2"),
                    Lang("ExpertLine3"),
                    "    " + Lang("ExpertPhone") + " " + QString::fromLatin1(kExpertTelephone),
                    "    " + Lang("ExpertQQ") + "  " + QString::fromLatin1(kExpertMessenger),
                    Lang("ExpertCallNote")};
}

void CSupporterDlg::LayoutControls() {
    // The lines start 20 pixels in; a language whose lines reach closer than
    // 10 pixels to the right edge gets a wider dialog, its buttons centred.
    int widest = 0;
    const QFontMetrics lineFont(CreateUiFont("MenuNom"));
    for (const QString& line : ShownLines())
        widest = std::max(widest, lineFont.horizontalAdvance(line));
    const QSize base = mode == kModeConsult ? kConsultSize : kExpertSize;
    // Example: in consult mode the base is 340 wide; a widest line of 330 gives 20 + 330 + 10 -
    // 340 = 20, so the box becomes 360 wide. Any line up to 310 pixels leaves extra at 0.
    const int extra = std::max(0, 20 + widest + 10 - base.width());
    if (mode == kModeConsult) {
        SetTitle(consultTexts_[0]);
        buttonCaption_ = Lang("ConsultFree");
        // The buttons sit at x 65 and 185, 90 pixels wide with a 30-pixel gap; adding half of
        // extra keeps that pair centred in the widened box.
        consult_.setGeometry(65 + extra / 2, 209, 90, 28);
        consult_.setText(buttonCaption_);
        consult_.show();
        close_.setGeometry(185 + extra / 2, 209, 90, 28);
    } else {
        SetTitle(expertTexts_[0]);
        buttonCaption_ = Lang("ContactExpert");
        consult_.hide();
        // Only Close shows in expert mode: at x 105 with width 90 its centre is 150, the middle of
        // the 300-pixel box.
        close_.setGeometry(105 + extra / 2, 269, 90, 28);
    }
    CenterOnMainWindow(this, base.width() + extra, base.height());
}

QStringList CSupporterDlg::ShownLines() const {
    QStringList lines;
    const auto& texts = mode == kModeConsult ? consultTexts_ : expertTexts_;
    // Index 0 is the title. Consult mode draws entries 1 to 5, so its two empty entries are never
    // drawn; expert mode draws 1 to 7.
    const int last = mode == kModeConsult ? 5 : 7;
    for (int i = 1; i <= last; ++i)
        lines << texts[i];
    return lines;
}

void CSupporterDlg::OnDrawBkgnd(DeviceContext* dc) {
    const QFont previous = dc->font();
    dc->setBkTransparent(true);
    dc->setTextColor(textColour);
    dc->setFont(CreateUiFont("MenuNom"));
    // The lines start at (20, 50), each 28 pixels tall and at least 480 wide. Five consult lines
    // end at 190, above the buttons at 209; seven expert lines end at 246, above Close at 269.
    QRect line(20, 50, std::max(width() - 20, 480), 28);
    for (const QString& text : ShownLines()) {
        dc->drawText(text, line, DT_SINGLELINE | DT_VCENTER);
        line.translate(0, 28);
    }
    // The previous font is put back, so later drawing on the same context is unaffected.
    dc->setFont(previous);
}

void CSupporterDlg::OnBnClickedConsult() { OpenConsultLink(GetSoftCfg("QQ")); }
