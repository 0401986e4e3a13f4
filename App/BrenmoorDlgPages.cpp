// The main window's pages and the messages of the engine and the system:
// which page shows, the scan handler's start and end, the classification,
// the device that went away during a scan, and USB disks that come and go.
#include <QApplication>
#include <QMetaObject>

#include "App/BrenmoorDlg.h"
#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Messages.h"
#include "Base/PartInfo.h"
#include "Base/Report.h"
#include "CkCtrl/UiText.h"
#include "FileModel/ContentCheckService.h"

namespace {

// The report of each recovery mode a menu page starts.
const char* ModeReportText(int mode) {
    switch (mode) {
    case kRecoverWholeDevice: return "Recovery all file";
    case kRecoverDeleted: return "Recovery del file";
    case kRecoverFormatted: return "Recovery part file";
    case kRecoverUsb: return "Recovery usb file";
    case kRecoverRecycleBin: return "Recovery recycle file";
    case kRecoverLostPartitions: return "Recovery disk file";
    default: return nullptr;
    }
}

}  // namespace

void CBrenmoorDlg::SelectRecoveryMode(int mode) {
    if (const char* text = ModeReportText(mode))
        SendReportEvent(28, text, true);
    devPage_.RecoveryMode = mode;
    devPage_.ShowDevPage();
    devPage_.refreshNeeded = true;
    devPage_.returningFromResults = false;
    PresentDevicePage();
}

void CBrenmoorDlg::PresentDevicePage() {
    // The window runs the refresh itself: it counts, and holds back the
    // device notices that come in while the progress dialog is up.
    const bool refresh = devPage_.refreshNeeded;
    devPage_.refreshNeeded = false;
    devPage_.PresentPage();
    devPage_.raise();
    if (refresh)
        RefreshDevicePage();
}

void CBrenmoorDlg::ShowMenuPage() {
    if (GetSoftCfg("NewMenu") == "1")
        bitMenu_.show();
    else
        classicMenu_.show();
    devPage_.HidePage();
}

void CBrenmoorDlg::ShowDevicePage() {
    PresentDevicePage();
    results_.SetCountLabel(Q(GetLangText("SelAndSave")));
    results_.hide();
}

void CBrenmoorDlg::ShowResultsPage() {
    results_.SetPageState(1);
    results_.SetView(ViewMode::ByPath);
    results_.InitResults(1);
    devPage_.HidePage();
    // Disks come and go while the results show, and only USB storage gives
    // notice of it (a loop device does not): the device page lists them
    // afresh when it shows again, without telling again the disks it could
    // not open before the scan.
    devPage_.refreshNeeded = true;
    devPage_.returningFromResults = true;
}

void CBrenmoorDlg::StartUnattendedTimer(int periodMs, std::function<void()> tick) {
    unattendedTick_ = std::move(tick);
    timers_.set(kUnattendedTimer, periodMs);
}

void CBrenmoorDlg::StopUnattendedTimer() {
    // The tick stays: the run stops the timer from inside it.
    timers_.kill(kUnattendedTimer);
}

// ---- the device list ----

bool CBrenmoorDlg::RefreshHeldBack() const { return refreshing_ || QApplication::activeModalWidget() != nullptr; }

void CBrenmoorDlg::RefreshDevicePage() {
    refreshing_ = true;
    ++deviceRefreshes_;
    devPage_.RefreshDevices();
    refreshing_ = false;
}

void CBrenmoorDlg::RequestDeviceRefresh() {
    // A refresh opens the progress dialog: inside another modal dialog or
    // refresh it would find the one progress dialog taken. It waits and
    // runs once after it.
    if (RefreshHeldBack()) {
        refreshPending_ = true;
        timers_.set(kRefreshRetryTimer, 100);
        return;
    }
    RefreshDevicePage();
}

void CBrenmoorDlg::OnDeviceTimer(int id) {
    timers_.kill(id);
    if (devPage_.shown)
        RequestDeviceRefresh();
    else
        devPage_.refreshNeeded = true;
}

std::intptr_t CBrenmoorDlg::OnDeviceChange(std::uint32_t event, const platform::DeviceEvent* data) {
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !data)
        return 0;
    if (data->usbStorage)
        timers_.set(event == DBT_DEVICEARRIVAL ? kUsbArrivalTimer : kUsbRemovalTimer, DeviceSettleMs());
    return 0;
}

void CBrenmoorDlg::StartDeviceMonitor() {
    deviceMonitor_ = platform::makeDeviceMonitor();
    const bool started = deviceMonitor_->start([this](const platform::DeviceEvent& event) {
        // On the monitor's thread: the window takes it on the UI thread (or
        // never, once it has gone).
        QMetaObject::invokeMethod(
            this,
            [this, event] {
                OnDeviceChange(event.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, &event);
            },
            Qt::QueuedConnection);
    });
    if (!started)
        deviceMonitor_.reset();
}

// ---- the engine's messages ----

std::intptr_t CBrenmoorDlg::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
    case WM_SCANHAND_START: return OnScanHandStart();
    case WM_SCANHAND_END: return OnScanHandEnd();
    case WM_CLASSIFY_DONE: return OnClassifyDone();
    case WM_READ_RETRY: return OnReadRetry();
    case WM_SKINDLG_MENU: return OnCaptionMenu();
    default: return CSkinDialogEx::WindowProc(message, wParam, lParam);
    }
}

std::intptr_t CBrenmoorDlg::OnScanHandStart() {
    results_.DisableViews();
    return 0;
}

std::intptr_t CBrenmoorDlg::OnScanHandEnd() {
    results_.ShowResults();
    // The files the scan could not check on its own reads are checked while
    // the user looks at the results. An unattended run recovers at once,
    // and its recovery checks what it writes.
    if (!appServices().UnattendedActive())
        contentCheckService().CheckModel();
    return 0;
}

std::intptr_t CBrenmoorDlg::OnClassifyDone() {
    if (results_.PageState() != 2) {
        results_.SetPageState(2);
        results_.OnSizeChanged(results_.width(), results_.height());
        results_.InvalidateBkgnd();
    }
    return 0;
}

std::intptr_t CBrenmoorDlg::OnReadRetry() {
    IAppServices& app = appServices();
    // Only a running scan is paused here, and only this pause is undone:
    // a pause or a Stop of the user's stands.
    const bool pausedHere = app.PauseScanClock();
    const std::string text = GetScanPart().displayName + " " + GetLangText("UsbNeedRetry");
    const int answer = app.ShowMessageDlg(text, GetLangText("Retry"), GetLangText("Cancel"));
    // Cancel stops the paused scan first, so that the Back action finds
    // no running scan to ask about; the clock's pause ends either way.
    if (answer != 1)
        results_.OnBnClickedBack();
    if (pausedHere)
        app.ResumeScanClock();
    return 1;
}
