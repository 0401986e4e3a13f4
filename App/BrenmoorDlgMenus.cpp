// The main window's menus: the main menu on a right click (the maker's own
// brands), the short menu of the menu buttons, the window menu on Alt+Space,
// and the help pages below the configured web address.
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>

#include "App/BrenmoorDlg.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Registry.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "Platform/Ui/WindowSystem.h"

namespace {

// Ties a command to the language key of its menu text and to its page's path below the configured
// web address.
struct HelpEntry {
    int command;
    const char* textKey;
    const char* page;
};
constexpr HelpEntry kHelpEntries[] = {
    {1155, LangKey("HelpMenuVideo"), "help/helpvideo.html"},
    {1161, LangKey("HelpMenuGuide"), "help/help.html"},
    {1156, LangKey("HelpMenuFindFile"), "help/FindFile.html"},
    {1157, LangKey("HelpMenuFileErr"), "help/fileerr.html"},
    {1158, LangKey("HelpMenuClone"), "help/clone.html"},
    {1159, LangKey("HelpMenuMov"), "help/mov.html"},
    {1160, LangKey("HelpMenuMts"), "help/mts.html"},
};

// A linear search of the table; commands without a help page, such as kCmdAbout, give nullptr.
const HelpEntry* FindHelpEntry(int command) {
    for (const HelpEntry& e : kHelpEntries)
        if (e.command == command)
            return &e;
    return nullptr;
}

// What the window menu's About entry says.
// (its mnemonic mark dropped: menu texts here show as written).
constexpr const char* kSysMenuAbout = "About Brenmoor...";

}  // namespace

// Example: with counter 1 the text is "1. " and counter becomes 2, ready for the next entry.
QString FormatMenuNumber(int& counter) {
    const QString text = QStringLiteral("%1. ").arg(static_cast<unsigned>(counter));
    ++counter;
    return text;
}

const char* CBrenmoorDlg::HelpPage(int command) {
    const HelpEntry* e = FindHelpEntry(command);
    return e ? e->page : nullptr;
}

// Numbers are given only to the entries kept, in the caller's order, so a dropped entry leaves no
// gap: if only About remains, it reads "1. " plus its text.
void CBrenmoorDlg::TrackMenu(const std::vector<int>& commands, const QPoint& screenPoint) {
    std::vector<platform::ui::MenuItem> menu;
    int counter = 1;
    const std::string web = GetSoftCfg("Web");
    for (int command : commands) {
        // Entries whose page has no address (none is configured as shipped)
        // are left out: they would open nothing.
        if (command == kCmdWebsite && !IsUrlToOpen(web))
            continue;
        // A help entry stays only when HelpPageUrl builds a non-empty address from the web address
        // and its page.
        if (const HelpEntry* e = FindHelpEntry(command); e && HelpPageUrl(web, e->page).empty())
            continue;
        QString text;
        if (command == kCmdAbout)
            text = QString::fromStdString(GetLangText("About"));
        else if (command == kCmdWebsite)
            text = QString::fromStdString(GetLangText("Website"));
        else if (const HelpEntry* e = FindHelpEntry(command))
            text = QString::fromStdString(GetLangText(e->textKey));
        platform::ui::MenuItem item;
        item.id = command;
        item.text = FormatMenuNumber(counter) + text;
        menu.push_back(item);
    }
    // Pictures are attached by command id once the list is built.
    SetMenuBitmap(menu, kMenuBmpAbout, kCmdAbout);
    SetMenuBitmap(menu, kMenuBmpWebsite, kCmdWebsite);
    // The window is brought forward and activated before the menu pops up over it.
    platform::ui::raiseWindow(*this);
    activateWindow();
    // 0 means nothing was chosen; any other id goes through OnCommand, which sends 1155-1161 to
    // OnHelpPage and About and Website to their button handlers.
    const int chosen = platform::ui::uiDialogs().popupMenu(this, menu, screenPoint);
    if (chosen != 0)
        OnCommand(chosen);
}

void CBrenmoorDlg::ShowMainMenu(const QPoint& screenPoint) {
    if (!IsOwnBrand())
        return;
    // Only for the own brands; help entries follow this list's order, not the table's.
    TrackMenu({kCmdAbout, kCmdWebsite, 1155, 1156, 1157, 1159, 1160, 1158}, screenPoint);
}

void CBrenmoorDlg::ShowShortMenu(const QPoint& screenPoint) {
    TrackMenu({kCmdAbout, kCmdWebsite, 1155, 1161}, screenPoint);
}

void CBrenmoorDlg::OnRButtonDown(const QPoint& screenPoint) { ShowMainMenu(screenPoint); }

std::intptr_t CBrenmoorDlg::OnCaptionMenu() {
    ShowShortMenu(QCursor::pos());
    return 0;
}

// The menu opens at the button's bottom-left corner.
void CBrenmoorDlg::OnBnClickedMenu() { ShowShortMenu(menuButton_.mapToGlobal(QPoint(0, menuButton_.height()))); }

void CBrenmoorDlg::OnHelpPage(int command) {
    if (const char* page = HelpPage(command))
        OpenUrl(HelpPageUrl(GetSoftCfg("Web"), page));
}

// A right click that reaches the window itself opens the main menu; other buttons go to the
// skinned dialog.
void CBrenmoorDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        OnRButtonDown(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    CSkinDialogEx::mousePressEvent(event);
}

void CBrenmoorDlg::keyPressEvent(QKeyEvent* event) {
    // The window menu: the frameless window's own, with About.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::AltModifier) {
        std::vector<platform::ui::MenuItem> menu(3);
        menu[0].id = kSysCmdClose;
        menu[0].text = QString::fromStdString(GetLangText("Close"));
        menu[2].id = kSysCmdAbout;
        menu[2].text = QString::fromLatin1(kSysMenuAbout);
        // OnSysCommand masks the low four bits, so Close (0xF060) calls close(), which goes
        // through closeEvent and still asks before quitting.
        const int chosen = platform::ui::uiDialogs().popupMenu(this, menu, mapToGlobal(QPoint(0, 0)));
        if (chosen != 0)
            OnSysCommand(chosen);
        event->accept();
        return;
    }
    CSkinDialogEx::keyPressEvent(event);
}
