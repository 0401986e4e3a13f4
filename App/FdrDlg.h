// One results view of the results page: the folder tree on the left, the
// detail list or the thumbnail view on the right, and a splitter between
// them that the user drags. The page holds five, one per view mode.
#pragma once

#include <QPoint>
#include <QWidget>
#include <memory>

#include "CkCtrl/ExplorerListCtrl.h"
#include "CkCtrl/ExplorerTreeCtrl.h"
#include "CkCtrl/PicListCtrl.h"
#include "CkCtrl/SkinDialog.h"

class CFdrDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 132;
    static constexpr int kIdThumbnailView = 1004;
    static constexpr int kSplitterWidth = 10;
    static constexpr ColorRef kFrameColour = 0xCFCCCA;

    explicit CFdrDlg(QWidget* page);
    ~CFdrDlg() override;

    bool OnInitDialog() override;
    void OnSizeChanged(int cx, int cy) override;
    void OnDrawBkgnd(DeviceContext* dc) override;
    // False (nothing changes) outside 7 .. client width - 7.
    bool SetSplitterX(int x);
    int SplitterX() const { return splitterX_; }
    bool HitTestSplitter(QPoint point) const;
    // The bar that follows the mouse while the splitter is dragged.
    void DrawSplitterBar(int dragMode, bool draw, QPoint point);
    void DrawTabGap(DeviceContext& dc, ViewMode mode);
    void ClearViews();
    // The detail list or the thumbnail view on the right.
    void ShowListView(bool list);
    void EnableViews(bool enable);

    CExplorerTreeCtrl& Tree() { return tree_; }
    CExplorerListCtrl& List() { return list_; }
    // Made by OnInitDialog, in the view's mode.
    CPicListCtrl& ThumbnailView() { return *thumbnails_; }
    ViewMode viewMode = ViewMode::ByPath;
    int DragMode() const { return dragMode_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CExplorerTreeCtrl tree_;
    CExplorerListCtrl list_;
    std::unique_ptr<CPicListCtrl> thumbnails_;
    CFoundFileModel* model_ = nullptr;
    QWidget* page_ = nullptr;
    int splitterX_ = 330;
    int dragMode_ = 0;
    int barX_ = -1;
    QWidget bar_;
};
