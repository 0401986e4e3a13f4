#include "App/MainMenuDlg.h"

#include <algorithm>

#include "App/BrenmoorDlg.h"
#include "Base/Config.h"
#include "Base/Messages.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "Platform/Ui/Controls.h"

namespace {

// The two brands whose first two buttons both start the whole-disk mode.
bool AllRecoveryBrand() {
    const std::string brand = GetBaseCfg("Brand");
    return brand == "Ostwyn" || brand == "Ellowick";
}

}  // namespace

CMainMenuDlg::CMainMenuDlg(CBrenmoorDlg* mainDlg, QWidget* parent)
    : CSkinChildDialog(parent),
      mainDlg_(mainDlg),
      deletedFiles_(this, kIdDeletedFiles),
      partitionFiles_(this, kIdPartitionFiles),
      deviceFiles_(this, kIdDeviceFiles),
      lostPartition_(this, kIdLostPartition),
      support_(this, kIdSupport),
      sixthLine_(this, kIdFirstHintLine + kHintLines) {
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
    for (const Images& i : images)
        i.button->SetBitmaps(GetSkinBytes(i.normal), GetSkinBytes(i.active));
    OnSizeChanged(width(), height());
    return false;  // the focus was given
}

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

std::intptr_t CMainMenuDlg::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_BTN_HOVER) {
        OnBtnHover(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    }
    return CSkinChildDialog::WindowProc(message, wParam, lParam);
}

QStringList CMainMenuDlg::StartHintLines(bool left) {
    return {U("首次使用本软件，强烈建议先阅读《软件使用教程》。"), U("请将鼠标移到主功能按钮上，立即显示详细帮助。"),
            U("恢复删除的文件，请点击[恢复删除的文件]按钮。"),
            U("误格式化、分区不能打开、设备故障等，请点击[恢复分区的文件]。"),
            left ? U("硬盘分区丢失、误分区，U盘、内存卡数据损坏，请点击[恢复设备的文件]。")
                 : U("硬盘分区丢失、破坏，U盘、内存卡数据损坏，请点击[恢复设备的文件]。")};
}

QStringList CMainMenuDlg::HintLines(int id) {
    switch (id) {
    case kIdDeletedFiles:
        return {U("恢复各种原因删除的文件。"), U("恢复Shift+Del删除的文件。"), U("恢复清空回收站删除的文件。"),
                U("恢复病毒破坏的文件、杀毒软件误删除的文件。"), QString()};
    case kIdPartitionFiles:
        return {U("基于底层存储技术，恢复整个分区上的文件。"), U("适合分区无法打开、提示格式化的情况。"),
                U("适合分区出现逻辑错误、变成RAW的情况。"), U("适合分区内目录名、文件名变为乱码的情况。"),
                U("适合分区出现坏道、文件无法浏览、复制的情况。")};
    case kIdDeviceFiles:
        return {U("基于底层存储技术，恢复整个存储设备上的文件。"), U("适合硬盘出现物理坏道、逻辑错误导致的分区丢失。"),
                U("适合误GHOST、误分区导致的分区丢失。"), U("适合病毒破坏、杀毒软件误杀毒导致的分区丢失。"),
                U("适合U盘、SD卡、TF卡、CF卡等设备的各类故障。")};
    case kIdLostPartition:
        return {U("基于磁盘底层技术，搜索磁盘上丢失的分区。"), U("通过重建分区表，完美恢复丢失的分区及分区上的数据。"),
                U("重建分区表后，如果分区上的数据有损坏，可以再使用其他功能恢复分区上的数据。"),
                U("本功能需要写磁盘扇区，非专业人士请慎重使用。"), QString()};
    case kIdSupport: return {QString(), U("立即阅读《软件使用教程》。"), QString(), QString(), QString()};
    default: return StartHintLines(false);
    }
}

void CMainMenuDlg::OnBtnHover(int id, int what) {
    if (what != 1) {
        SetHintLines(StartHintLines(true));
        return;
    }
    if (id == kIdDeletedFiles || id == kIdPartitionFiles || id == kIdDeviceFiles || id == kIdLostPartition ||
        id == kIdSupport)
        SetHintLines(HintLines(id));
}

void CMainMenuDlg::SetHintLines(const QStringList& lines) {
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
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(AllRecoveryBrand() ? 1 : 2);
        break;
    case kIdPartitionFiles:
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(AllRecoveryBrand() ? 1 : 3);
        break;
    case kIdDeviceFiles:
        if (mainDlg_)
            mainDlg_->SelectRecoveryMode(6);
        break;
    case kIdSupport: OpenUrl(GetSoftCfg("HelpSoft")); break;
    default: break;  // the lost-partition button does nothing
    }
}
