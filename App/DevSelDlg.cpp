#include "App/DevSelDlg.h"

#include "Base/DeviceList.h"

CDevSelDlg::CDevSelDlg(CBrenmoorDlg* mainDlg, QWidget* parent) : CSkinChildDialog(parent), mainDlg_(mainDlg) {
    (void)mainDlg_;
}

void CDevSelDlg::ShowDevPage() {}

void CDevSelDlg::RefreshDevices() {
    RefreshDeviceList(devices_, 0);
    FillDevicePanel();
}

void CDevSelDlg::StartScan(bool) {}

void CDevSelDlg::AttachDevicePanel() {}

void CDevSelDlg::DetachDevicePanel() {}

void CDevSelDlg::FillDevicePanel() {}

void CDevSelDlg::InvalidateDevicePanel() { update(); }

void CDevSelDlg::OnSizeChanged(int, int) {}
