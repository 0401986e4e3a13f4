#include "App/SupporterDlg.h"

#include <QGuiApplication>
#include <QScreen>

#include "App/BrenmoorDlg.h"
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
    const QSize size(width > 0 ? width : window->width(), height > 0 ? height : window->height());
    const QWidget* aroundWindow = owner ? owner->window() : nullptr;
    if (!aroundWindow || !aroundWindow->isVisible())
        aroundWindow = CBrenmoorDlg::Current();
    QRect around;
    if (aroundWindow && aroundWindow->isVisible()) {
        around = aroundWindow->isMaximized() || aroundWindow->isMinimized() ? aroundWindow->normalGeometry()
                                                                              : aroundWindow->geometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        around = screen->availableGeometry();
    }
    QRect place(QPoint(0, 0), size);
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
    for (CTransparentStatic& label : labels_)
        label.hide();
    for (CSkinButton* b : {&consult_, &close_})
        b->font = std::make_unique<QFont>(MinBtnFont());
    connect(&consult_, &QAbstractButton::clicked, this, [this] { OnBnClickedConsult(); });
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

bool CSupporterDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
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
    consultTexts_ = {U("免费咨询"),
                     U("您遇到任何问题，都可以随时咨询我们！"),
                     U("专业技术支持在线解决您的问题！"),
                     U("技术支持电话: ") + L1,
                     U("技术支持手机: ") + L2,
                     U("技术支持QQ:   ") + L3,
                     QString(),
                     QString()};
    expertTexts_ = {U("专家服务"),
                    U("专家远程数据恢复服务"),
                    U("1、专业数据恢复软件开发公司"),
                    U("2、专家级数据恢复工程师"),
                    U("3、一对一远程数据恢复服务"),
                    U("    专家电话: ") + QString::fromLatin1(kExpertTelephone),
                    U("    专家QQ:  ") + QString::fromLatin1(kExpertMessenger),
                    U("来电后请说明“需要专家服务”")};
}

void CSupporterDlg::LayoutControls() {
    if (mode == kModeConsult) {
        SetTitle(consultTexts_[0]);
        buttonCaption_ = U("免费咨询");
        consult_.setGeometry(65, 209, 90, 28);
        consult_.setText(buttonCaption_);
        consult_.show();
        close_.setGeometry(185, 209, 90, 28);
        CenterOnMainWindow(this, kConsultSize.width(), kConsultSize.height());
    } else {
        SetTitle(expertTexts_[0]);
        buttonCaption_ = U("联系专家");
        consult_.hide();
        close_.setGeometry(105, 269, 90, 28);
        CenterOnMainWindow(this, kExpertSize.width(), kExpertSize.height());
    }
}

QStringList CSupporterDlg::ShownLines() const {
    QStringList lines;
    const auto& texts = mode == kModeConsult ? consultTexts_ : expertTexts_;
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
    QRect line(20, 50, 480, 28);
    for (const QString& text : ShownLines()) {
        dc->drawText(text, line, DT_SINGLELINE | DT_VCENTER);
        line.translate(0, 28);
    }
    dc->setFont(previous);
}

void CSupporterDlg::OnBnClickedConsult() { OpenConsultLink(GetSoftCfg("QQ")); }
