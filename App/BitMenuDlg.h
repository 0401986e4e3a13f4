// The bitmap menu page: a column of picture tabs, one per recovery mode; the
// selected tab's description is drawn beside them; Start starts its mode,
// Tutorial opens its help page, Expert offers the expert service.
#pragma once

#include <QString>
#include <array>
#include <vector>

#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"

class IMainWindowHost;

struct CBitMenuItem {
    QString title;
    QString subTitle;
    std::array<QString, 7> lines;
};

class CBitMenuDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 349;
    static constexpr int kTabCount = 9;
    static constexpr int kIdStart = 1127;
    static constexpr int kIdTutorial = 1128;
    static constexpr int kIdExpert = 1131;
    // Control ids of tabs 0-8 (6 Android, 7 iPhone, 8 the expert service).
    static constexpr std::array<int, kTabCount> kTabIds{1120, 1121, 1122, 1123, 1124, 1125, 1129, 1130, 1126};

    CBitMenuDlg(IMainWindowHost* mainDlg, QWidget* parent);

    bool OnInitDialog() override;
    void LoadItemBitmaps();
    void BuildItemDescriptions();
    // Nothing when the tab is already the selected one.
    void SelectItem(int tab);
    // The selected tab, -1 when none is.
    int SelectedTab() const;
    void OnDrawBkgnd(DeviceContext* dc) override;
    void DrawItemPanel(DeviceContext& dc, const CBitMenuItem& item);

    void OnBnClickedStart();
    void OnBnClickedTutorial();
    void OnBnClickedExpert();

    const std::vector<CBitMenuItem>& Items() const { return items_; }
    // The help-page setting of a tab's Tutorial; empty for the expert tab.
    static const char* TutorialKey(int tab);

    ColorRef textColour = 0;
    bool bulletsOn = true;

private:
    IMainWindowHost* mainDlg_;
    std::array<CTabButton*, kTabCount> tabs_{};
    CSkinButton start_, tutorial_, expert_;
    QFont buttonFont_;
    QRect titleBand_{310, 50, 660, 40};
    std::vector<CBitMenuItem> items_;
    CBitmapDC bullet_;
};
