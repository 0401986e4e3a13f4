// The device page: where the user picks the disk, volume or place to scan in
// the recovery mode a menu page chose. This is the page as the main window
// hosts it; the device panel and the scan start fill it in.
#pragma once

#include <vector>

#include "Base/PartInfo.h"
#include "CkCtrl/SkinDialog.h"

class CBrenmoorDlg;

class CDevSelDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 131;

    CDevSelDlg(CBrenmoorDlg* mainDlg, QWidget* parent);

    // Prepares the page for `RecoveryMode` (texts, places, help line).
    void ShowDevPage();
    // Rebuilds the device list (under the progress dialog) and the panel.
    void RefreshDevices();
    // Starts a scan of the selected record; `ask`: the "ScanDevNow" question first.
    void StartScan(bool ask);

    // The device panel's widget tree on its host: made and laid out when the
    // page comes, taken down when it goes, refilled from the list at hand.
    void AttachDevicePanel();
    void DetachDevicePanel();
    void FillDevicePanel();
    void InvalidateDevicePanel();

    void OnSizeChanged(int cx, int cy) override;

    // The mode the menu page chose (1 to 7).
    int RecoveryMode = 0;
    // Set while the page is the one shown; a refresh that falls due while
    // it is not waits in refreshNeeded for the next showing.
    bool shown = false;
    bool refreshNeeded = false;

private:
    CBrenmoorDlg* mainDlg_;
    std::vector<CPartInfo> devices_;
};
