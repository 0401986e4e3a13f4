#include "App/FdrexDlg.h"

#include "App/BrenmoorDlg.h"
#include "Base/AppServices.h"

CFdrexDlg::CFdrexDlg(CBrenmoorDlg* mainDlg, QWidget* parent)
    : CSkinChildDialog(parent), mainDlg_(mainDlg), strip_(this) {
    strip_.setGeometry(0, 0, 600, 80);
}

void CFdrexDlg::SetPageState(int state) { pageState_ = state; }

void CFdrexDlg::SetView(int view) { view_ = view; }

void CFdrexDlg::InitResults(int) {
    strip_.ResetForScan();
    OnSizeChanged(width(), height());
    show();
}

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

void CFdrexDlg::OnSizeChanged(int cx, int cy) {
    // The strip sits in the middle while a scan starts, on top once
    // results come in.
    constexpr int kStripHeight = 60;
    strip_.setGeometry(0, pageState_ == 1 ? cy / 2 - kStripHeight / 2 : 2, cx, kStripHeight);
}
