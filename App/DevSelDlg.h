// The device page: the device panel in which the user picks a disk, a
// partition or a place, the edition's help lines, a download link, the
// deep-scan settings switch and the buttons Refresh, Back and Scan.
// StartScan is the one place where a scan begins.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "CkCtrl/DevWnd.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"
#include "DiskScan/DeepScanParam.h"

// 1 while the settings check box is ticked: the scan start then shows the
// deep-scan settings dialog.
extern std::atomic<int> UseDeepScanDialog;

// What the page needs of the main window that holds it.
class IDevPageHost {
public:
    virtual ~IDevPageHost() = default;
    virtual void ShowResultsPage() = 0;
    virtual void ShowMenuPage() = 0;
};

// Control ids of the page.
enum DevSelControl : int {
    kIdDevBack = 1000,
    kIdDevScan = 1001,
    kIdDevRefresh = 1002,
    kIdDevDownload = 1004,
    kIdDevScanParam = 1103,
    kIdDevHelp1 = 1109,
    kIdDevHelp2 = 1110,
    kIdDevHelp3 = 1111,
    kIdDevPanel = 1112,
};

// How a scan start ended.
enum class ScanStart {
    Started,
    Busy,     // a worker of the last scan or a start in progress: "WaitHandLastData"
    Refused,  // nothing usable chosen, declined, or the thread could not start
};

// The device list's mode for a recovery mode and the "ShowUsbDev" switch.
std::uint32_t DevListModeFor(int recoveryMode, bool usbOnly);
// A worker of a scan (or a start, save or partition open) still runs.
bool ScanWorkerLive();
// True for a mounted volume whose first sector carries the OEM id
// "-FVE-FS-" at offset 3 (a volume locked by BitLocker).
bool IsBitLockerLocked(const CPartInfo& record);

class CDevSelDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    explicit CDevSelDlg(QWidget* parent);
    ~CDevSelDlg() override;

    // The recovery mode in which the page is shown (1 to 7).
    int RecoveryMode = kRecoverWholeDevice;

    bool OnInitDialog() override;
    void SetCaptions();
    void SetProductHelpText();
    // Back hidden when the page is the start page; the check box only with
    // "SetParam" "1".
    void ShowDevPage();
    // What the main window does to show the page once RecoveryMode is set
    // and ShowDevPage ran: the panel made and laid out, the page shown, the
    // device list rebuilt (refresh-needed) or given again when it was built
    // for this mode's list (else left empty for the rebuild), the layout.
    void PresentPage();
    // Leaving the page: hidden, not shown, the panel's widgets gone.
    void HidePage();
    // Rebuilds the device list and the panel, which shows that list also
    // when it is empty. When nothing is listed, or a disk could not be
    // opened, says so with the system's reasons; a text told once is not
    // told again in the same visit of the page.
    void RefreshDevices();
    ScanStart StartScan(bool confirm);
    bool GetSelectedRecord(CPartInfo& record, bool confirm);
    void SetRecordMode(CPartInfo& record) const;
    void OnSizeChanged(int cx, int cy) override;
    void LayoutControls();
    void ShowProductInfo();
    void OnBnClickedScanParam();

    void SetHost(IDevPageHost* host) { host_ = host; }
    CDevWnd& DevWnd() { return devWnd_; }
    CCtrlDev& Panel() { return devWnd_.Root(); }
    const std::vector<CPartInfo>& Devices() const { return devices_; }
    bool shown = false;
    bool refreshNeeded = true;
    // The page comes back from the results of a scan it started: the same
    // visit goes on, so what it told already is not told again.
    bool returningFromResults = false;
    // The deep-scan settings dialog (shown while UseDeepScanDialog is set);
    // RunDeepScanSetDlg unless replaced.
    DeepScanSettingsDialog deepScanDialog;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnRButtonDown(QPoint point, bool ctrlHeld);
    void TellOncePerVisit(const std::string& text);

    IDevPageHost* host_ = nullptr;
    CDevWnd devWnd_;
    std::vector<CPartInfo> devices_;
    // The device-list mode devices_ was built in; none before the first.
    std::optional<std::uint32_t> listMode_;
    CSkinCRButton scanParam_;
    CTransparentStatic help1_;
    CTransparentStatic help2_;
    CTransparentStatic help3_;
    CHyperlinkButton download_;
    CSkinButton refresh_;
    CSkinButton back_;
    CSkinButton scan_;
    // From the first step of a start until its thread runs.
    bool starting_ = false;
    // The device-list messages told during this visit of the page.
    std::vector<std::string> toldThisVisit_;
    bool initDone_ = false;
};
