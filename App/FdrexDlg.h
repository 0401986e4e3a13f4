// The results page: the found files of the scan in five views, with the
// scan progress strip above them. This is the page as the main window hosts
// it; the views and the strip fill it in.
#pragma once

#include <QString>

#include "App/ScanProgressDlg.h"
#include "CkCtrl/SkinDialog.h"

class CBrenmoorDlg;

class CFdrexDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 278;

    CFdrexDlg(CBrenmoorDlg* mainDlg, QWidget* parent);

    // 1 scanning, 2 classified (strip on top, views below), 3 scan ended.
    void SetPageState(int state);
    int PageState() const { return pageState_; }
    // The view shown: -2 by path, -1 filter result, 0-2 by type and time.
    void SetView(int view);
    int View() const { return view_; }
    // Prepares the views for a new scan and shows the page.
    void InitResults(int how);
    // The scan handler fills the model: the views keep away meanwhile.
    void DisableViews();
    // The scan has ended: state 3, views enabled and laid out.
    void ShowResults();
    // Back: stops a running scan and returns to the device page.
    void OnBnClickedBack();
    // The count label above the views.
    void SetCountLabel(const QString& text) { countLabel_ = text; }
    const QString& CountLabel() const { return countLabel_; }
    bool ViewsEnabled() const { return viewsEnabled_; }

    void OnSizeChanged(int cx, int cy) override;

    CScanProgressDlg& ProgressStrip() { return strip_; }

private:
    CBrenmoorDlg* mainDlg_;
    int pageState_ = 0;
    int view_ = -2;
    bool viewsEnabled_ = true;
    QString countLabel_;
    CScanProgressDlg strip_;
};
