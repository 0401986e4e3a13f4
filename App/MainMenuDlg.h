// The classic menu page: four large picture buttons that start a recovery
// mode at once (or open the tutorial), and five hint lines below them that
// follow the mouse over the buttons.
#pragma once

#include <QStringList>
#include <array>

#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"

class IMainWindowHost;

class CMainMenuDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 130;
    static constexpr int kIdDeletedFiles = 1000;
    static constexpr int kIdPartitionFiles = 1010;
    static constexpr int kIdDeviceFiles = 1007;
    static constexpr int kIdLostPartition = 1006;
    static constexpr int kIdSupport = 1002;
    static constexpr int kIdFirstHintLine = 1011;
    static constexpr int kHintLines = 5;
    static constexpr int kHintLineWidth = 561 + 139 - 35;

    CMainMenuDlg(IMainWindowHost* mainDlg, QWidget* parent);

    bool OnInitDialog() override;
    void OnSizeChanged(int cx, int cy) override;
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    // wParam: the button; what 1 the mouse came, anything else it left.
    void OnBtnHover(int id, int what);
    void OnCommand(int id);

    // The hint lines for the mouse over a button (the start lines for any
    // other id); `left`: the lines once the mouse has left a button.
    static QStringList HintLines(int id);
    static QStringList StartHintLines(bool left);
    QStringList ShownHintLines() const;

private:
    void SetHintLines(const QStringList& lines);

    IMainWindowHost* mainDlg_;
    CBmpButton deletedFiles_, partitionFiles_, deviceFiles_, lostPartition_, support_;
    std::array<CTransparentStatic*, kHintLines> hints_{};
    CTransparentStatic sixthLine_;
};
