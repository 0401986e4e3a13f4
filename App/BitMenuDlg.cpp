#include "App/BitMenuDlg.h"

#include "App/BrenmoorDlg.h"
#include "App/SupporterDlg.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Report.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"

using namespace platform::ui;

namespace {

constexpr int kTabX = 0, kTabY = 3, kTabWidth = 210, kTabHeight = 60;
constexpr ColorRef kLeftBand = 0xF4F3F2;

// The maker's contact lines of the expert item, per brand (placeholders
// until the brands give their numbers).
struct BrandContacts {
    const char* brand;
    const char* telephone;
    const char* messenger;
};
constexpr BrandContacts kExpertContacts[] = {
    {"Keltro", "400-000-0000", "800000000"},
    {"Quorvale", "400-000-0001", "800000001"},
};

}  // namespace

CBitMenuDlg::CBitMenuDlg(CBrenmoorDlg* mainDlg, QWidget* parent)
    : CSkinChildDialog(parent),
      mainDlg_(mainDlg),
      start_(this, kIdStart),
      tutorial_(this, kIdTutorial),
      expert_(this, kIdExpert) {
    for (int t = 0; t < kTabCount; ++t) {
        tabs_[t] = new CTabButton(this, kTabIds[t]);
        tabs_[t]->keyColour = 0xFF00FF;
        connect(tabs_[t], &QAbstractButton::clicked, this, [this, t] { SelectItem(t); });
    }
    // Tabs 6, 7 and 8 and the Expert button are hidden in the page, and
    // nothing here shows them; Tutorial shows once "HelpDeep" asks.
    for (int t : {6, 7, 8})
        tabs_[t]->hide();
    expert_.hide();
    tutorial_.hide();
    connect(&start_, &QAbstractButton::clicked, this, [this] { OnBnClickedStart(); });
    connect(&tutorial_, &QAbstractButton::clicked, this, [this] { OnBnClickedTutorial(); });
    connect(&expert_, &QAbstractButton::clicked, this, [this] { OnBnClickedExpert(); });
}

bool CBitMenuDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    LoadItemBitmaps();
    BuildItemDescriptions();
    bullet_.LoadBitmap(kBmpBullet);
    return true;
}

void CBitMenuDlg::LoadItemBitmaps() {
    tabs_[0]->selected = true;
    const char* const names[kTabCount] = {"NewAllRecovery", "NewDelRecovery", "NewFormatRecovery",
                                          "NewUsbRecovery", "NewRecycleRecovery", "NewDiskRecovery",
                                          nullptr,          nullptr,          "NewHelp"};
    for (int t = 0; t < kTabCount; ++t) {
        if (!names[t])
            continue;
        const std::string base = std::string("NewMainBtn/") + names[t];
        const auto selectedImage = GetSkinBytes(base + "D.bmp");
        tabs_[t]->SetBitmaps(GetSkinBytes(base + "N.bmp"), selectedImage, selectedImage);
    }
    buttonFont_ = CreateUiFont("BigBtn");
    struct Button {
        CSkinButton* button;
        ColorRef text;
        int icon;
        int x;
    };
    const Button buttons[] = {{&start_, 0xFFFFFF, kIconStart, 370},
                              {&tutorial_, 0x303030, kIconTutorial, 570},
                              {&expert_, 0x303030, kIconExpert, 770}};
    for (const Button& b : buttons) {
        CloneFont(&buttonFont_, b.button->font);
        b.button->textColour = b.text;
        b.button->disabledTextColour = 0x99A8AC;
        b.button->icon = ProgramBitmap(b.icon);
        b.button->iconSize = 24;
        b.button->setGeometry(b.x, 440, 160, 48);
    }
    start_.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    // The page's own captions, fixed texts like its descriptions.
    start_.setText(U("立即恢复"));
    tutorial_.setText(U("使用教程"));
    expert_.setText(U("专家服务"));
    if (!GetSoftCfg("VideoHelp").empty())
        tutorial_.setText(QString::fromStdString(GetLangText("VideoHelp")));
    if (!GetSoftCfg("HelpDeep").empty())
        tutorial_.show();
    int y = kTabY;
    for (int t : {0, 1, 2, 3, 4, 5, 8}) {
        tabs_[t]->setGeometry(kTabX, y, kTabWidth, kTabHeight);
        y += kTabHeight;
    }
    y += 15;
    for (int t : {7, 6}) {
        tabs_[t]->setGeometry(kTabX, y, kTabWidth, kTabHeight);
        y += kTabHeight;
    }
}

void CBitMenuDlg::BuildItemDescriptions() {
    items_.clear();
    auto add = [this](const char* title, const char* subTitle, std::initializer_list<const char*> lines) {
        CBitMenuItem item;
        item.title = U(title);
        item.subTitle = U(subTitle);
        int i = 0;
        for (const char* line : lines)
            item.lines[i++] = U(line);
        items_.push_back(item);
    };
    const char* const modes = "本功能支持:";
    add("深度数据恢复，适用各种数据丢失情况", modes,
        {"对数据存储器进行深度扫描", "深度恢复任何原因丢失的数据", "恢复不被系统识别的分区(如:RAW分区或非Windows分区)",
         "深度恢复用户误操作(格式化、删除)导致的数据丢失", "以缩略图和列表的形式预览多个文件"});
    add("恢复误删除的文件或目录", modes,
        {"精准快速恢复误删除的文件或目录", "可恢复原来的目录结构、文件名", "对扫描到的常用数据类型进行预览"});
    add("恢复误格式化前的文件及目录结构", modes,
        {"误格式化的分区/磁盘恢复", "分区/磁盘文件异常消失", "分区/磁盘文件名乱码、分区/磁盘变RAW", "双击文件夹提示错误",
         "分区/磁盘提示未格式化", "对扫描到的常用数据类型可进行预览"});
    add("恢复USB存储设备的数据", modes,
        {"恢复U盘、移动硬盘、手机存储卡、相机存储卡等USB设备", "系统提示未格式化的USB设备", "文件目录变成乱码的USB设备",
         "频繁掉盘的USB设备", "其他各种原因导致的文件丢失、打不开等问题。", "对扫描到的常用数据类型进行预览"});
    add("恢复回收站被清空的文件", modes,
        {"快速精准全盘搜索回收站已清空的文件", "恢复放进回收站后，被系统自动更改的文件名", "对扫描到的常用数据类型进行预览"});
    add("恢复丢失分区中的文件", modes,
        {"误删除分区或重新分区后分区丢失", "整个磁盘变成一个分区", "分区提示未格式化", "误Ghost后，分区变成一个或者变成多个分区",
         "对扫描到的常用数据类型进行预览"});
    const char* const software = "本软件支持:";
    add("安卓手机恢复软件", software,
        {"深度扫描安卓手机上的数据", "支持安卓手机上照片、音频、视频等数据的恢复", "支持无删除或其他原因丢失的数据恢复",
         "对扫描到的数据进行预览", "请用安卓手机APP管理软件扫描下面二维码下载安卓手机恢复APP"});
    add("苹果手机恢复软件", software,
        {"深度扫描任何原因丢失的数据", "支持QQ、微信、照片、音频、视频、文档等数据的恢复",
         "支持删掉或者不明原因丢失的短信、通讯录、通话记录等恢复", "对扫描到的数据进行预览",
         "点击[立即安装]按钮安装苹果手机恢复软件"});
    add("专家远程数据恢复服务", "本服务特点:", {"专业数据恢复软件开发公司", "专家级数据恢复工程师", "一对一远程数据恢复服务"});
    const std::string brand = GetBaseCfg("Brand");
    for (const BrandContacts& c : kExpertContacts) {
        if (brand != c.brand)
            continue;
        items_.back().lines[3] = U("咨询电话: ") + QString::fromLatin1(c.telephone);
        items_.back().lines[4] = U("咨询QQ: ") + QString::fromLatin1(c.messenger);
    }
}

int CBitMenuDlg::SelectedTab() const {
    for (int t = 0; t < kTabCount; ++t)
        if (tabs_[t]->selected)
            return t;
    return -1;
}

void CBitMenuDlg::SelectItem(int tab) {
    if (tab < 0 || tab >= kTabCount || tabs_[tab]->selected)
        return;
    if (const int old = SelectedTab(); old >= 0) {
        tabs_[old]->selected = false;
        tabs_[old]->update();
    }
    tabs_[tab]->selected = true;
    start_.setVisible(tab != 8);
    tutorial_.setVisible(tab != 8);
    tabs_[tab]->update();
    InvalidateBkgnd();
}

void CBitMenuDlg::OnDrawBkgnd(DeviceContext* dc) {
    dc->fillRect(QRect(0, 0, kTabWidth, height()), kLeftBand);
    dc->fillRect(QRect(kTabWidth, 0, std::max(width() - kTabWidth, 0), height()), 0xFFFFFF);
    const int tab = SelectedTab();
    if (tab >= 0 && tab < static_cast<int>(items_.size()))
        DrawItemPanel(*dc, items_[tab]);
}

void CBitMenuDlg::DrawItemPanel(DeviceContext& dc, const CBitMenuItem& item) {
    dc.setBkTransparent(true);
    dc.setTextColor(textColour);
    QRect r = titleBand_;
    dc.setFont(CreateUiFont("MenuBig"));
    dc.drawText(item.title, r, DT_SINGLELINE | DT_VCENTER);
    r.translate(0, 20);
    dc.setFont(CreateUiFont("MenuNom"));
    QRect band(r.left(), r.bottom() + 1, r.width(), 35);
    dc.drawText(item.subTitle, band, DT_SINGLELINE | DT_VCENTER);
    const int indent = bulletsOn ? 30 : 20;
    for (std::size_t i = 0; i < item.lines.size(); ++i) {
        band.translate(0, 35);
        const QString& line = item.lines[i];
        if (i == 6 && line.isEmpty())
            break;
        if (bulletsOn && !bullet_.IsEmpty() && (i == 0 || !line.isEmpty()))
            dc.bitBlt(titleBand_.left() + 15, band.top() + 14, 6, 6, bullet_, 0, 0);
        dc.drawText(line, band.adjusted(indent, 0, 0, 0), DT_SINGLELINE | DT_VCENTER);
    }
}

const char* CBitMenuDlg::TutorialKey(int tab) {
    static const char* const keys[] = {"HelpDeep",     "HelpDelete",  "HelpFormat",  "HelpUsbDev",
                                       "HelpRecycle", "HelpPartLost", "HelpAndroid", "HelpIphone"};
    return tab >= 0 && tab < 8 ? keys[tab] : "";
}

void CBitMenuDlg::OnBnClickedStart() {
    const int tab = SelectedTab();
    if (tab >= 0 && tab <= 5) {
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(tab + 1);
    } else if (tab == 6) {
        OpenUrl(GetSoftCfg("Android"));
    } else if (tab == 7) {
        OpenUrl(GetSoftCfg("Iphone"));
    } else if (tab == 8) {
        OpenUrl(GetSoftCfg("HelpSoft"));
    }
}

void CBitMenuDlg::OnBnClickedTutorial() {
    const char* key = TutorialKey(SelectedTab());
    OpenUrl(*key ? GetSoftCfg(key) : std::string());
}

void CBitMenuDlg::OnBnClickedExpert() {
    SendReportEvent(27, "Need expert", false);
    CSupporterDlg dlg(nullptr);
    dlg.mode = CSupporterDlg::kModeExpert;
    dlg.DoModal();
}
