#include "App/FdrexDlg.h"

#include "App/BrenmoorDlg.h"
#include "Base/AppServices.h"

CFdrexDlg::CFdrexDlg(CBrenmoorDlg* mainDlg, QWidget* parent) : CSkinChildDialog(parent), mainDlg_(mainDlg) {}

void CFdrexDlg::SetPageState(int state) { pageState_ = state; }

void CFdrexDlg::SetView(int view) { view_ = view; }

void CFdrexDlg::InitResults(int) { show(); }

void CFdrexDlg::DisableViews() { viewsEnabled_ = false; }

void CFdrexDlg::ShowResults() {
    pageState_ = 3;
    viewsEnabled_ = true;
    OnSizeChanged(width(), height());
}

void CFdrexDlg::OnBnClickedBack() {
    // A running or paused scan is asked to stop; a finished one keeps its 3.
    platform::StatusWord& state = appServices().ScanState();
    std::int32_t s = state.load();
    while ((s == platform::kStatusRunning || s == platform::kStatusPaused) &&
           !state.compare_exchange_weak(s, platform::kStatusStopRequested)) {
    }
    if (mainDlg_)
        mainDlg_->ShowDevicePage();
}

void CFdrexDlg::OnSizeChanged(int, int) {}
