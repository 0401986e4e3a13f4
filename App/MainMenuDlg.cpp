/*
 * Lays out the classic menu page: four picture buttons in a row, centred on the page, with five
 * hint lines under them. Hover messages from the buttons arrive through WindowProc and replace the
 * hint lines with that button's text, or bring back the start text once the mouse leaves. A click
 * goes through OnCommand, which hands a recovery mode to the main window through its host
 * interface or opens the tutorial address. The fifth button is built and wired but hidden at every
 * layout.
 */
#include "App/MainMenuDlg.h"

#include <algorithm>

#include "App/MainWindowHost.h"
#include "Base/Config.h"
#include "Base/Messages.h"
#include "Base/PartInfo.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "Platform/Ui/Controls.h"

namespace {

// The two brands whose first two buttons both start the whole-disk mode.
bool AllRecoveryBrand() {
    // Read from the base configuration on each click, so either brand value turns the first two
    // buttons into whole-device starts.
    const std::string brand = GetBaseCfg("Brand");
    return brand == "Ostwyn" || brand == "Ellowick";
}

}  // namespace

CMainMenuDlg::CMainMenuDlg(IMainWindowHost* mainDlg, QWidget* parent)
    : CSkinChildDialog(parent),
      mainDlg_(mainDlg),
      deletedFiles_(this, kIdDeletedFiles),
      partitionFiles_(this, kIdPartitionFiles),
      deviceFiles_(this, kIdDeviceFiles),
      lostPartition_(this, kIdLostPartition),
      support_(this, kIdSupport),
      sixthLine_(this, kIdFirstHintLine + kHintLines) {
    // Five hint statics on consecutive ids from kIdFirstHintLine; the id after them goes to
    // sixthLine_, which OnInitDialog hides.
    for (int k = 0; k < kHintLines; ++k)
        hints_[k] = new CTransparentStatic(this, kIdFirstHintLine + k);
    for (CBmpButton* b : {&deletedFiles_, &partitionFiles_, &deviceFiles_, &lostPartition_, &support_}) {
        b->keyColour = 0xFF00FF;
        connect(b, &QAbstractButton::clicked, this, [this, b] { OnCommand(b->GetDlgCtrlID()); });
    }
}

bool CMainMenuDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    partitionFiles_.setFocus();
    const QFont menuFont = CreateUiFont("MenuNom");
    for (CTransparentStatic* line : hints_) {
        CloneFont(&menuFont, line->font);
        line->textColour = 0;
        line->update();
    }
    sixthLine_.hide();
    SetHintLines(StartHintLines(false));
    struct Images {
        CBmpButton* button;
        const char* normal;
        const char* active;
    };
    const Images images[] = {
        {&deletedFiles_, "OldMianBtn/DelFileRecoveryNormal.bmp", "OldMianBtn/DelFileRecoveryUp.bmp"},
        {&partitionFiles_, "OldMianBtn/PartFileRecoveryNormal.bmp", "OldMianBtn/PartFileRecoveryUp.bmp"},
        {&deviceFiles_, "OldMianBtn/DiskFileRecoveryNormal.bmp", "OldMianBtn/DiskFileRecoveryUp.bmp"},
        {&support_, "OldMianBtn/SoftHelpNormal.bmp", "OldMianBtn/SoftHelpUp.bmp"},
    };
    // The lost-partition button gets no pictures; OnSizeChanged hides it anyway.
    for (const Images& i : images)
        i.button->SetBitmaps(GetSkinBytes(i.normal), GetSkinBytes(i.active));
    // The tutorial button keeps its place in the row; without an address it
    // opens nothing and is off.
    support_.setEnabled(IsUrlToOpen(GetSoftCfg("HelpSoft")));
    OnSizeChanged(width(), height());
    return false;  // the focus was given
}

// With cx 1000 and cy 600: x0 = 380/2 - 42 = 148 and y0 = 150 - 30 = 120. The buttons start at
// 148, 335, 522 and 709, each 139 wide, so the last ends at 848. The hint lines start at 183 and
// run 665 wide to the same 848.
void CMainMenuDlg::OnSizeChanged(int cx, int cy) {
    lostPartition_.hide();
    // A page narrower than the buttons starts them at its left edge rather
    // than at a coordinate wrapped round.
    const int x0 = std::max((cx - 620) / 2 - 42, 0);
    const int y0 = std::max((cy - 300) / 2 - 30, 0);
    int x = x0;
    for (CBmpButton* b : {&deletedFiles_, &partitionFiles_, &deviceFiles_, &support_}) {
        b->setGeometry(x, y0, 139, 184);
        x += 187;
    }
    // The lines reach to the last button's right edge (not 550 pixels): the
    // fall-back faces here are wider than the design's, and a cut hint line
    // loses its button's name.
    for (int k = 0; k < kHintLines; ++k)
        hints_[k]->setGeometry(x0 + 35, y0 + 220 + 28 * k, kHintLineWidth, 22);
}

// The hover message is handled here and answers 0; every other message goes to the base dialog.
std::intptr_t CMainMenuDlg::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_BTN_HOVER) {
        OnBtnHover(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    }
    return CSkinChildDialog::WindowProc(message, wParam, lParam);
}

QStringList CMainMenuDlg::StartHintLines(bool left) {
    return {Lang("MenuHintFirstUse"), Lang("MenuHintHover"), Lang("MenuHintDeleted"), Lang("MenuHintPartition"),
            left ? Lang("MenuHintDeviceAgain") : Lang("MenuHintDevice")};
}

QStringList CMainMenuDlg::HintLines(int id) {
    switch (id) {
    case kIdDeletedFiles:
        // The empty fifth line overwrites whatever a five-line button left showing there.
        return {Lang("MenuHintDel1"), Lang("MenuHintDel2"), Lang("MenuHintDel3"), Lang("MenuHintDel4"), QString()};
    case kIdPartitionFiles:
        return {Lang("MenuHintPart1"), Lang("MenuHintPart2"), Lang("MenuHintPart3"), Lang("MenuHintPart4"),
                Lang("MenuHintPart5")};
    case kIdDeviceFiles:
        return {Lang("MenuHintDev1"), Lang("MenuHintDev2"), Lang("MenuHintDev3"), Lang("MenuHintDev4"),
                Lang("MenuHintDev5")};
    case kIdLostPartition:
        return {Lang("MenuHintLost1"), Lang("MenuHintLost2"), Lang("MenuHintLost3"), Lang("MenuHintLost4"), QString()};
    case kIdSupport: return {QString(), Lang("MenuHintTutorial"), QString(), QString(), QString()};
    default: return StartHintLines(false);
    }
}

void CMainMenuDlg::OnBtnHover(int id, int what) {
    // Leaving any button brings back the start lines with the 'again' form of the last line;
    // entering an id outside the five changes nothing.
    if (what != 1) {
        SetHintLines(StartHintLines(true));
        return;
    }
    if (id == kIdDeletedFiles || id == kIdPartitionFiles || id == kIdDeviceFiles || id == kIdLostPartition ||
        id == kIdSupport)
        SetHintLines(HintLines(id));
}

void CMainMenuDlg::SetHintLines(const QStringList& lines) {
    // Only as many lines as given are set; a shorter list leaves the rest showing their old text.
    for (int k = 0; k < kHintLines && k < lines.size(); ++k)
        hints_[k]->SetText(lines[k]);
}

QStringList CMainMenuDlg::ShownHintLines() const {
    QStringList lines;
    for (const CTransparentStatic* line : hints_)
        lines << line->WindowText();
    return lines;
}

void CMainMenuDlg::OnCommand(int id) {
    switch (id) {
    case kIdDeletedFiles:
        // Without a host the mode buttons do nothing.
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(AllRecoveryBrand() ? kRecoverWholeDevice : kRecoverDeleted);
        break;
    case kIdPartitionFiles:
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(AllRecoveryBrand() ? kRecoverWholeDevice : kRecoverFormatted);
        break;
    case kIdDeviceFiles:
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(kRecoverLostPartitions);
        break;
    // Opens the same address that decided at init whether this button is enabled.
    case kIdSupport: OpenUrl(GetSoftCfg("HelpSoft")); break;
    default: break;  // the lost-partition button does nothing
    }
}
