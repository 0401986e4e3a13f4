/*
 * Builds a menu page with a left column of nine picture tabs and a right panel that shows the
 * selected tab's title, subtitle and up to seven lines. The constructor makes the tabs and buttons
 * and wires their clicks. OnInitDialog then sets the tab pictures, captions and places
 * (LoadItemBitmaps) and fills items_ (BuildItemDescriptions) in tab order, so OnDrawBkgnd can
 * index items_ by SelectedTab. The selected flag on the tab buttons is the only selection state:
 * SelectItem moves it, adjusts Start and Tutorial, and repaints the background. For tabs 0-5,
 * Start hands the mode to the main window; for tabs 6-8 it opens a configured address.
 */
#include "App/BitMenuDlg.h"

#include "App/MainWindowHost.h"
#include "App/SupporterDlg.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/Report.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"

using namespace platform::ui;

namespace {

// The tab column starts at x 0 and 3 pixels down, with each tab 210 x 60. kTabWidth also bounds
// the grey band that OnDrawBkgnd paints.
constexpr int kTabX = 0, kTabY = 3, kTabWidth = 210, kTabHeight = 60;
// Colour of the band behind the tab column; the rest of the page is painted white.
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

// mainDlg_ may be null; Start then does nothing for tabs 0-5.
CBitMenuDlg::CBitMenuDlg(IMainWindowHost* mainDlg, QWidget* parent)
    : CSkinChildDialog(parent),
      mainDlg_(mainDlg),
      start_(this, kIdStart),
      tutorial_(this, kIdTutorial),
      expert_(this, kIdExpert) {
    for (int t = 0; t < kTabCount; ++t) {
        tabs_[t] = new CTabButton(this, kTabIds[t]);
        tabs_[t]->keyColour = 0xFF00FF;
        // Each lambda captures its own index t, so a click selects exactly that tab.
        connect(tabs_[t], &QAbstractButton::clicked, this, [this, t] { SelectItem(t); });
    }
    // Tabs 6, 7 and 8 and the Expert button are hidden in the page, and
    // nothing here shows them; Tutorial shows while the selected tab has a
    // help address to open.
    for (int t : {6, 7, 8})
        tabs_[t]->hide();
    expert_.hide();
    // LoadItemBitmaps shows Tutorial again when HelpDeep is an address. This matches tab 0, the
    // first selection.
    tutorial_.hide();
    connect(&start_, &QAbstractButton::clicked, this, [this] { OnBnClickedStart(); });
    connect(&tutorial_, &QAbstractButton::clicked, this, [this] { OnBnClickedTutorial(); });
    connect(&expert_, &QAbstractButton::clicked, this, [this] { OnBnClickedExpert(); });
}

bool CBitMenuDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    // Marks tab 0 selected, so the panel shows the first item from the first paint.
    LoadItemBitmaps();
    BuildItemDescriptions();
    bullet_.LoadBitmap(kBmpBullet);
    return true;
}

void CBitMenuDlg::LoadItemBitmaps() {
    // SelectedTab returns the lowest selected index, so tab 0 is the selection after start-up.
    tabs_[0]->selected = true;
    // Tabs 6 and 7 have no picture name: they still get a caption, but SetBitmaps is skipped for
    // them.
    const char* const names[kTabCount] = {"NewAllRecovery", "NewDelRecovery", "NewFormatRecovery",
                                          "NewUsbRecovery", "NewRecycleRecovery", "NewDiskRecovery",
                                          nullptr,          nullptr,          "NewHelp"};
    // The tab pictures hold only a pictogram: each tab names its mode beside
    // it, so that the column reads without hovering.
    const char* const titles[kTabCount] = {LangKey("ModeDeep"),     LangKey("ModeDeleted"), LangKey("ModeFormatted"),
                                           LangKey("ModeUsb"),      LangKey("ModeRecycle"), LangKey("ModeLostPart"),
                                           LangKey("MenuAndroidTitle"), LangKey("MenuIphoneTitle"),
                                           LangKey("ExpertService")};
    for (int t = 0; t < kTabCount; ++t) {
        tabs_[t]->setText(Lang(titles[t]));
        if (!names[t])
            continue;
        // For example, "NewAllRecovery" loads "NewMainBtn/NewAllRecoveryN.bmp" for the normal
        // state and "...D.bmp" for both other states.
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
    // Three 160 x 48 buttons sit in a row at y 440, 200 pixels apart. Start has white text over
    // its own bitmaps; the other two have dark text.
    const Button buttons[] = {{&start_, 0xFFFFFF, kIconStart, 370},
                              {&tutorial_, 0x303030, kIconTutorial, 570},
                              {&expert_, 0x303030, kIconExpert, 770}};
    for (const Button& b : buttons) {
        // Each button gets its own copy of the one button font.
        CloneFont(&buttonFont_, b.button->font);
        b.button->textColour = b.text;
        b.button->disabledTextColour = 0x99A8AC;
        b.button->icon = ProgramBitmap(b.icon);
        b.button->iconSize = 24;
        b.button->setGeometry(b.x, 440, 160, 48);
    }
    start_.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    // The page's own captions, fixed texts like its descriptions.
    start_.setText(Lang("StartRecovery"));
    tutorial_.setText(Lang("Tutorial"));
    expert_.setText(Lang("ExpertService"));
    // A configured VideoHelp setting replaces the Tutorial caption with the "VideoHelp" language
    // text.
    if (!GetSoftCfg("VideoHelp").empty())
        tutorial_.setText(QString::fromStdString(GetLangText("VideoHelp")));
    if (IsUrlToOpen(GetSoftCfg("HelpDeep")))
        tutorial_.show();
    int y = kTabY;
    // Tabs 0-5 and the expert tab 8 stack from y 3, 60 pixels apart, so the seventh tab ends at y
    // 423.
    for (int t : {0, 1, 2, 3, 4, 5, 8}) {
        tabs_[t]->setGeometry(kTabX, y, kTabWidth, kTabHeight);
        y += kTabHeight;
    }
    // After a 15-pixel gap come tab 7 at y 438 and then tab 6 at y 498.
    y += 15;
    for (int t : {7, 6}) {
        tabs_[t]->setGeometry(kTabX, y, kTabWidth, kTabHeight);
        y += kTabHeight;
    }
}

void CBitMenuDlg::BuildItemDescriptions() {
    // Cleared first, so a second call does not append a second set. items_[i] must describe tab i.
    items_.clear();
    // Lines past the given ones stay empty; the longest list here gives six of the seven.
    auto add = [this](const char* title, const char* subTitle, std::initializer_list<const char*> lines) {
        CBitMenuItem item;
        item.title = Lang(title);
        item.subTitle = Lang(subTitle);
        int i = 0;
        for (const char* line : lines)
            item.lines[i++] = Lang(line);
        items_.push_back(item);
    };
    const char* const modes = LangKey("MenuModeSupports");
    const char* const preview = LangKey("MenuPreviewFound");
    add(LangKey("MenuDeepTitle"), modes,
        {LangKey("MenuDeep1"), LangKey("MenuDeep2"), LangKey("MenuDeep3"), LangKey("MenuDeep4"), LangKey("MenuDeep5")});
    add(LangKey("MenuDelTitle"), modes, {LangKey("MenuDel1"), LangKey("MenuDel2"), preview});
    add(LangKey("MenuFormatTitle"), modes,
        {LangKey("MenuFormat1"), LangKey("MenuFormat2"), LangKey("MenuFormat3"), LangKey("MenuFormat4"),
         LangKey("MenuFormat5"), LangKey("MenuFormat6")});
    add(LangKey("MenuUsbTitle"), modes,
        {LangKey("MenuUsb1"), LangKey("MenuUsb2"), LangKey("MenuUsb3"), LangKey("MenuUsb4"), LangKey("MenuUsb5"),
         preview});
    add(LangKey("MenuRecycleTitle"), modes, {LangKey("MenuRecycle1"), LangKey("MenuRecycle2"), preview});
    add(LangKey("MenuPartLostTitle"), modes,
        {LangKey("MenuPartLost1"), LangKey("MenuPartLost2"), LangKey("MenuPartLost3"), LangKey("MenuPartLost4"),
         preview});
    const char* const software = LangKey("MenuSoftSupports");
    const char* const previewData = LangKey("MenuPreviewData");
    add(LangKey("MenuAndroidTitle"), software,
        {LangKey("MenuAndroid1"), LangKey("MenuAndroid2"), LangKey("MenuAndroid3"), previewData,
         LangKey("MenuAndroid5")});
    add(LangKey("MenuIphoneTitle"), software,
        {LangKey("MenuIphone1"), LangKey("MenuIphone2"), LangKey("MenuIphone3"), previewData, LangKey("MenuIphone5")});
    add(LangKey("MenuExpertTitle"), LangKey("MenuServiceFeatures"),
        {LangKey("MenuExpert1"), LangKey("MenuExpert2"), LangKey("MenuExpert3")});
    const std::string brand = GetBaseCfg("Brand");
    for (const BrandContacts& c : kExpertContacts) {
        if (brand != c.brand)
            continue;
        items_.back().lines[3] = Lang("MenuExpertPhone") + " " + QString::fromLatin1(c.telephone);
        items_.back().lines[4] = Lang("MenuExpertQQ") + " " + QString::fromLatin1(c.messenger);
    }
}

int CBitMenuDlg::SelectedTab() const {
    for (int t = 0; t < kTabCount; ++t)
        if (tabs_[t]->selected)
            return t;
    return -1;
}

void CBitMenuDlg::SelectItem(int tab) {
    // An index out of range, or a click on the tab already selected, returns before anything
    // repaints.
    if (tab < 0 || tab >= kTabCount || tabs_[tab]->selected)
        return;
    if (const int old = SelectedTab(); old >= 0) {
        tabs_[old]->selected = false;
        tabs_[old]->update();
    }
    tabs_[tab]->selected = true;
    // Start is hidden on the expert tab 8.
    start_.setVisible(tab != 8);
    // TutorialKey gives "" for tab 8. Tutorial therefore shows only when the tab's Help setting is
    // an address that IsUrlToOpen accepts.
    tutorial_.setVisible(IsUrlToOpen(GetSoftCfg(TutorialKey(tab))));
    tabs_[tab]->update();
    // The panel is painted with the background, so the new item appears only after this
    // invalidation.
    InvalidateBkgnd();
}

void CBitMenuDlg::OnDrawBkgnd(DeviceContext* dc) {
    dc->fillRect(QRect(0, 0, kTabWidth, height()), kLeftBand);
    // std::max keeps the white width from going negative when the page is narrower than the tab
    // column.
    dc->fillRect(QRect(kTabWidth, 0, std::max(width() - kTabWidth, 0), height()), 0xFFFFFF);
    const int tab = SelectedTab();
    // This check also covers a selected tab that has no item.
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
    // A bullet is a 6 x 6 picture at x 325, 14 pixels into its band, and the text then starts 30
    // pixels in.
    const int indent = bulletsOn ? 30 : 20;
    for (std::size_t i = 0; i < item.lines.size(); ++i) {
        band.translate(0, 35);
        const QString& line = item.lines[i];
        // Stops only at an empty seventh line; empty earlier lines still advance the band by 35.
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
    // Tabs 0-7 map by index; tab 8, -1 or any other value gives "", which OnBnClickedTutorial
    // turns into an empty address.
    return tab >= 0 && tab < 8 ? keys[tab] : "";
}

void CBitMenuDlg::OnBnClickedStart() {
    const int tab = SelectedTab();
    // Tabs 0-5 map onto consecutive mode values; for example, tab 2 gives kRecoverWholeDevice + 2.
    if (tab >= 0 && tab <= 5) {
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(kRecoverWholeDevice + tab);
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
    // The report event is sent first; then the support dialog opens in its expert mode.
    SendReportEvent(27, "Need expert", false);
    CSupporterDlg dlg(nullptr);
    dlg.mode = CSupporterDlg::kModeExpert;
    dlg.DoModal();
}
