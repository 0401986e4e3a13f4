// The results page: the scan while it runs and the found files when it has
// ended, in five results views (by path, search result, by type, by
// creation and by modification time), a row of tabs that switches them,
// two toggles between the detail lists and the thumbnails, and the bottom
// row with the selection count, Recover, Back and the video help. The page
// and its views are registered with the found-files model and follow its
// messages.
#pragma once

#include <QString>
#include <array>
#include <memory>

#include "App/FdrDlg.h"
#include "App/ScanProgressDlg.h"
#include "CkCtrl/ExplorerHost.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"

class IMainWindowHost;

// Control ids of the page.
enum FdrexControl : int {
    kIdResBack = 1000,
    kIdResVideoHelp = 1001,
    kIdResRecover = 1011,
    kIdResCount = 1050,
    kIdResByPath = 1106,
    kIdResByType = 1107,
    kIdResByFixTime = 1108,
    kIdResSearch = 1109,
    kIdResByCreateTime = 1110,
    kIdResListToggle = 1113,
    kIdResThumbToggle = 1114,
    kIdResTitle = 1131,
};

class CFdrexDlg : public CSkinChildDialog, public IExplorerHost {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 278;
    static constexpr ViewMode kNoMode = static_cast<ViewMode>(3);

    CFdrexDlg(IMainWindowHost* mainDlg, QWidget* parent);
    ~CFdrexDlg() override;

    bool OnInitDialog() override;
    void CreateViews();
    void SetCaptions();

    // The view shown: -2 by path, -1 filter result, 0-2 by type and time.
    void SetView(ViewMode mode);
    ViewMode View() const { return currentMode_; }
    // The type and time tabs (modes 0, 1, 2).
    void OnBnClickedClassView(ViewMode mode);
    void OnBnClickedSearch();
    // Back: asks while the scan runs, and before it drops results that
    // hold files; otherwise stops the scan and returns to the device page.
    void OnBnClickedBack();
    void OnBnClickedRecover();
    void OnBnClickedVideoHelp();
    void OnBnClickedThumbnailView() override;
    void OnBnClickedListView() override;

    // Prepares the views for a new scan and shows the page (0: hides it).
    void InitResults(int show);
    // 1 scanning, 2 classified (strip on top, views below), 3 scan ended.
    void SetPageState(int state);
    int PageState() const { return pageState_; }
    void ShowControls(bool show);
    // The scan handler fills the model: views, tabs, search and Recover
    // keep away meanwhile.
    void DisableViews();
    // The scan has ended: state 3, the strip on top saying so, views
    // enabled, the video reports.
    void ShowResults();
    // The files of every record of the model (what Back and closing drop).
    std::uint64_t FoundFileCount() const;
    void OnSizeChanged(int cx, int cy) override;
    void PlaceBottomRow();
    void OnDrawBkgnd(DeviceContext* dc) override;

    // WM_FILEVIEW_CHECKCHANGED: the count label from the model's count.
    std::intptr_t OnSelectionChanged();
    void ReportMovRebuild();
    void ReportMtsRebuild();
    void ReportCanonFragments();
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // IExplorerHost: through the application services' hooks.
    void ShowPreview(PartId part, std::uint32_t nodeId, ViewHandle from) override;
    bool RunRenameDlg(PartId part, std::uint32_t nodeId, std::string& newName, ViewHandle from) override;

    void SetCountLabel(const QString& text);
    const QString& CountLabel() const { return countLabel_.DrawnText(); }
    bool ViewsEnabled() const { return viewsEnabled_; }
    std::uint32_t SelectedCount() const { return selectedCount_; }
    std::uint64_t SelectedBytes() const { return selectedBytes_; }
    // The view of a mode (-2 .. 2), or nullptr.
    CFdrDlg* ViewOf(ViewMode mode);
    QString Title() const { return title_.DrawnText(); }
    CScanProgressDlg& ProgressStrip() { return strip_; }

private:
    bool ClassifyShown() const;
    void ShowOnlyView(ViewMode mode);

    IMainWindowHost* mainDlg_;
    CFoundFileModel* model_ = nullptr;
    ViewMode currentMode_ = kNoMode;
    std::uint32_t selectedCount_ = 0;
    std::uint64_t selectedBytes_ = 0;
    int pageState_ = 0;
    int stripHeight_ = 60;
    int stripY_ = 0;
    int viewsTop_ = 5;
    bool viewsEnabled_ = true;
    bool initDone_ = false;
    CTransparentStatic title_;
    CScanProgressDlg strip_;
    std::array<std::unique_ptr<CFdrDlg>, 5> views_;
    CSkinButton byPath_, search_, byType_, byCreateTime_, byFixTime_;
    CSkinButton back_, recover_, videoHelp_;
    CTransparentStatic countLabel_;
    CBmpButton listToggle_, thumbToggle_;
};
