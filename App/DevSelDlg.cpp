#include "App/DevSelDlg.h"

#include <QMouseEvent>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "App/DeepScanSetDlg.h"
#include "App/DiskImagePath.h"
#include "App/PartOpenRunner.h"
#include "App/ShowScanStateDlg.h"
#include "App/UnattendedQueue.h"
#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/DiskImage.h"
#include "Base/LangText.h"
#include "Base/PackedTime.h"
#include "Base/PartInfo.h"
#include "Base/Report.h"
#include "Base/SizeText.h"
#include "Base/ThreadTrace.h"
#include "CkCtrl/UiText.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/OpenUrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "Platform/Ui/Controls.h"

std::atomic<int> UseDeepScanDialog{0};

namespace {

void OkBox(const std::string& text) { appServices().ShowMessageDlg(text, "", ""); }

// Holds the start flag from the first step of a start until it returns.
class StartingScope {
public:
    explicit StartingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~StartingScope() { flag_ = false; }
    StartingScope(const StartingScope&) = delete;
    StartingScope& operator=(const StartingScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool ScanWorkerLive() {
    // The preview worker runs as long as the program: it is no scan's worker.
    const int live = LiveThreadCount() - (previewService().Running() ? 1 : 0);
    return live > 0 || ScanThreads().Running() || PartOpenRunner().Running();
}

namespace {

// Language keys of the three help lines; the third names the product (%s).
struct HelpTexts {
    const char* line1;
    const char* line2;
    const char* line3;
};

}  // namespace

std::uint32_t DevListModeFor(int recoveryMode, bool usbOnly) {
    if (usbOnly)
        return 3;
    switch (recoveryMode) {
    case kRecoverWholeDevice: return 4;
    case kRecoverUsb: return 3;
    case kRecoverLostPartitions: return 2;
    case kRecoverAllDevices: return 0;
    default: return 1;
    }
}

bool IsBitLockerLocked(const CPartInfo& record) {
    if (record.deviceKind != kDevVolume || !record.mounted || record.openPath.empty())
        return false;
    CDiskHandle disk;
    if (!OpenDisk(record.openPath, disk))
        return false;
    std::array<std::byte, 512> sector{};
    const bool read = ReadSectors(disk, sector, 0, 1);
    CloseDisk(disk);
    static constexpr char kOemId[] = "-FVE-FS-";
    return read && std::memcmp(sector.data() + 3, kOemId, 8) == 0;
}

CDevSelDlg::CDevSelDlg(QWidget* parent)
    : CSkinChildDialog(parent),
      devWnd_(this, kIdDevPanel),
      scanParam_(this, CRButtonKind::CheckBox, kIdDevScanParam),
      help1_(this, kIdDevHelp1),
      help2_(this, kIdDevHelp2),
      help3_(this, kIdDevHelp3),
      download_(this, kIdDevDownload),
      refresh_(this, kIdDevRefresh),
      back_(this, kIdDevBack),
      scan_(this, kIdDevScan) {
    devWnd_.hide();
    devWnd_.onStartScan = [this](bool confirm) { StartScan(confirm); };
    connect(&scan_, &QAbstractButton::clicked, this, [this] { StartScan(false); });
    connect(&back_, &QAbstractButton::clicked, this, [this] {
        if (host_)
            host_->ShowMenuPage();
    });
    connect(&refresh_, &QAbstractButton::clicked, this, [this] { RefreshDevices(); });
    connect(&download_, &QAbstractButton::clicked, this, [] { OpenUrl(GetSoftCfg("ProDown")); });
    connect(&scanParam_, &QAbstractButton::clicked, this, [this] { OnBnClickedScanParam(); });
    deepScanDialog = RunDeepScanSetDlg;
}

CDevSelDlg::~CDevSelDlg() = default;

bool CDevSelDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    const std::pair<CSkinButton*, int> buttons[] = {{&refresh_, kIconRefresh}, {&back_, kIconBack}, {&scan_, kIconScan}};
    for (auto [button, icon] : buttons) {
        button->font = std::make_unique<QFont>(CreateUiFont("GuideBtn"));
        button->icon = ProgramBitmap(icon);
        button->iconSize = 16;
    }
    scan_.textColour = 0xFFFFFF;
    scan_.disabledTextColour = 0x99A8AC;
    scan_.SetBitmaps(kBmpBlueButtonNormal, kBmpBlueButtonHover, kBmpBlueButtonHover, kBmpBlueButtonNormal,
                     kBmpBlueButtonNormal);
    if (!host_)
        host_ = dynamic_cast<IDevPageHost*>(parentWidget());
    for (CTransparentStatic* line : {&help1_, &help2_, &help3_})
        line->textColour = 0x0000FF;
    SetProductHelpText();
    devWnd_.show();
    Panel().Create(&devWnd_);
    devWnd_.RecalcLayout();
    SetCaptions();
    initDone_ = true;
    return true;
}

void CDevSelDlg::SetCaptions() {
    scan_.setText(Lang("Scan"));
    refresh_.setText(Lang("Refresh"));
    back_.setText(Lang("Back"));
    scanParam_.setText(Lang("EnableScanParamSet"));
}

namespace {

// The imaging edition's third help line: where its last image went, when
// that is known.
QString lastImageLine() {
    std::string path;
    if (LoadClonePath(path))
        return Q(FillLangText(GetLangText("LastImagePath"), {path}));
    return Lang("Reflush");
}

}  // namespace

void CDevSelDlg::SetProductHelpText() {
    download_.setText(QString::fromStdString(FillLangText(GetLangText("ClickDownSoft"), {GetSoftCfg("ProName")})));
    const std::int32_t code = GetCfgKeyValue() % 100;
    std::optional<HelpTexts> fixed;
    if (code == 91)
        fixed = HelpTexts{LangKey("DevHelpUsb1"), LangKey("DevHelpUsb2"), LangKey("DevHelpUsb3")};
    else if (code == 5)
        fixed = HelpTexts{LangKey("DevHelpPhoto1"), LangKey("DevHelpPhoto2"), LangKey("DevHelpPhoto3")};
    else if (code == 6)
        fixed = HelpTexts{LangKey("DevHelpVideo1"), LangKey("DevHelpVideo2"), LangKey("DevHelpVideo3")};
    else if (code != 96 && MovFragRecoveryFlag.load())
        fixed = HelpTexts{LangKey("DevHelpMov1"), LangKey("DevHelpMov2"), LangKey("DevHelpMov3")};
    else if (code != 96 && MtsFragRecoveryFlag.load())
        fixed = HelpTexts{LangKey("DevHelpMts1"), LangKey("DevHelpMts2"), LangKey("DevHelpMts3")};
    help2_.show();
    help3_.show();
    if (fixed) {
        help1_.SetText(Lang(fixed->line1));
        help2_.SetText(Lang(fixed->line2));
        help3_.SetText(Q(FillLangText(GetLangText(fixed->line3), {GetSoftCfg("ProName")})));
        return;
    }
    if (code == 96) {
        help1_.SetText(Lang("ClickToClone"));
        help2_.SetText(QString::fromStdString(FillLangText(GetLangText("CloneUsb"), {GetSoftCfg("ProName")})));
        help3_.SetText(lastImageLine());
        download_.show();
        return;
    }
    help1_.SetText(Lang("ClickScanData"));
    help2_.hide();
    help3_.hide();
    download_.hide();
}

void CDevSelDlg::ShowDevPage() {
    if (!host_)
        return;
    back_.setVisible(GetSoftCfg("ShowDev") != "1");
    scanParam_.setVisible(GetSoftCfg("SetParam") == "1");
}

void CDevSelDlg::PresentPage() {
    // A new visit starts at the top of the panel; back from the results of
    // its scan, the panel stays where the user left it.
    if (!returningFromResults) {
        toldThisVisit_.clear();
        devWnd_.ScrollTo(0);
    }
    returningFromResults = false;
    // A list built for another mode is not this one's (a USB page never
    // lists fixed disks): the page holds nothing until it is rebuilt.
    if (listMode_ != DevListModeFor(RecoveryMode, GetSoftCfg("ShowUsbDev") == "1"))
        devices_.clear();
    Panel().SetPageRecoveryMode(RecoveryMode);
    Panel().Create(&devWnd_);
    devWnd_.RecalcLayout();
    show();
    shown = true;
    if (refreshNeeded) {
        refreshNeeded = false;
        RefreshDevices();
    } else {
        Panel().SetDevices(devices_);
    }
    OnSizeChanged(width(), height());
}

void CDevSelDlg::HidePage() {
    hide();
    shown = false;
    Panel().DetachAll();
}

namespace {

// One line per disk that could not be opened, with the system's reason, and
// the remedy below them when root's rights would open one; empty when
// every disk opened.
std::string DiskOpenFailureLines(const std::vector<DiskOpenFailure>& failures) {
    std::string lines;
    bool rootWouldHelp = false;
    for (const DiskOpenFailure& f : failures) {
        lines += "\n" + f.path + ": " + std::strerror(f.error);
        rootWouldHelp = rootWouldHelp || RootRightsWouldHelp(f.error);
    }
    if (rootWouldHelp)
        lines += "\n" + GetLangText("RunWithRootRights");
    return lines;
}

// What the page says when nothing fits its mode: no USB device; no disk
// that could be read (the disks that failed are why); or disks but no
// volume on them, with the way on to a deep scan, the disks that failed
// named after it as a further cause.
std::string NothingListedText(bool usb, const std::string& failures) {
    if (usb)
        return GetLangText("UsbErr") + failures;
    std::vector<CPartInfo> disks;
    if (!GetDiskList(disks))
        return GetLangText("NoDiskRead") + failures;
    std::string text = FillLangText(GetLangText("NoVolumeFound"), {GetLangText("ModeDeep")});
    if (!failures.empty())
        text += "\n" + GetLangText("DiskOpenFailed") + failures;
    return text;
}

}  // namespace

void CDevSelDlg::RefreshDevices() {
    devices_.clear();
    const bool usbOnly = GetSoftCfg("ShowUsbDev") == "1";
    Panel().SetPageRecoveryMode(RecoveryMode);
    const std::uint32_t listMode = DevListModeFor(RecoveryMode, usbOnly);
    listMode_ = listMode;
    const bool listed = RefreshDeviceList(devices_, listMode);
    const std::string failures = DiskOpenFailureLines(GetDiskOpenFailures());
    // Nothing listed is what the page shows too: the devices of an earlier
    // list stay out of reach behind the message.
    Panel().SetDevices(devices_);
    if (!listed) {
        TellOncePerVisit(NothingListedText(usbOnly || RecoveryMode == kRecoverUsb, failures));
        return;
    }
    if (!failures.empty())
        TellOncePerVisit(GetLangText("DiskOpenFailed") + failures);
}

void CDevSelDlg::TellOncePerVisit(const std::string& text) {
    // A device change or Refresh rebuilds the list while the page is shown:
    // what the user was told already is not told again until the next visit.
    if (std::find(toldThisVisit_.begin(), toldThisVisit_.end(), text) != toldThisVisit_.end())
        return;
    toldThisVisit_.push_back(text);
    OkBox(text);
}

ScanStart CDevSelDlg::StartScan(bool confirm) {
    // One scan at a time: a start counts from here until its thread runs,
    // so a start re-entered from the question's loop (a timer, a second
    // click) is refused like one behind a running scan.
    if (starting_ || ScanWorkerLive()) {
        OkBox(GetLangText("WaitHandLastData"));
        return ScanStart::Busy;
    }
    StartingScope starting(starting_);
    CPartInfo record;
    const std::optional<CPartInfo> target = UnattendedQueue().TakeTarget();
    if (target) {
        record = *target;
        if (record.deviceSectorCount == 0 || record.sectorCount == 0) {
            OkBox(GetLangText("DevSizeZero"));
            return ScanStart::Refused;
        }
    } else if (!GetSelectedRecord(record, confirm)) {
        return ScanStart::Refused;
    }
    if (record.mounted && IsBitLockerLocked(record)) {
        OkBox(GetLangText("ScanBitlockerPart"));
        return ScanStart::Refused;
    }
    if (!target)
        record.recoveryMode = static_cast<std::uint32_t>(RecoveryMode);
    SetRecordMode(record);
    // A disk image loaded by its block device: the scan is that disk's.
    ScanImagePlaceAsDisk(record);
    // The question above ran a nested loop: a worker may have started since.
    if (ScanWorkerLive()) {
        OkBox(GetLangText("WaitHandLastData"));
        return ScanStart::Busy;
    }
    SetScanPart(record);
    CheckMemoryForDisk(record);
    EditDeepScanParam(UseDeepScanDialog.load() ? deepScanDialog : nullptr);
    TraceText(FormatNowTime() + "  Oper: " + std::to_string(record.recoveryMode) + "  " + record.displayName + "  " +
              record.openPath + "  " + record.volumePath + "  Lba: " + FormatSectorSize(record.startLba) +
              "   Size: " + FormatSectorSize(record.sectorCount));
    platform::StatusWord& state = appServices().ScanState();
    state = platform::kStatusRunning;
    const bool started = record.deviceKind == kDevRecycleBins ? PartOpenRunner().Start(state)
                                                              : ScanThreads().Start(state);
    if (!started) {
        state = platform::kStatusStopRequested;
        OkBox(GetLangText("WaitHandLastData"));
        return ScanStart::Busy;
    }
    if (host_)
        host_->ShowResultsPage();
    return ScanStart::Started;
}

bool CDevSelDlg::GetSelectedRecord(CPartInfo& record, bool confirm) {
    if (!Panel().OpenSelected(record))
        return false;
    if (record.deviceSectorCount == 0 || record.sectorCount == 0) {
        OkBox(GetLangText("DevSizeZero"));
        return false;
    }
    if (GetBaseCfg("Version") == "DedeDidiv") {
        OkBox(FillLangText(GetLangText("ImageNeedsFreeSpace"), {FormatSectorSize(record.sectorCount)}));
        return ChooseDiskImagePath(record.sectorCount * 512, "DedeDidiv", record, this);
    }
    if (confirm) {
        const std::string question = FillLangText(GetLangText("ScanDevNow"), {record.displayName});
        if (appServices().ShowMessageDlg(question, GetLangText("Yes"), GetLangText("No")) != 1)
            return false;
    }
    char text[128];
    const std::uint64_t freeSectors = record.FreeSpaceKnown() ? record.freeSectors : 0;
    std::snprintf(text, sizeof text, "%llu(GB) %llu(GB)  ", static_cast<unsigned long long>(record.sectorCount >> 21),
                  static_cast<unsigned long long>(freeSectors >> 21));
    SendReportEvent(12, std::string(text) + record.fsName + "  " + record.label, true);
    return true;
}

void CDevSelDlg::SetRecordMode(CPartInfo& record) const {
    if (record.deviceKind == kDevVolume && IsClusterBoundedMode(record.recoveryMode)) {
        bool usable = false;
        switch (record.fileSysType) {
        case kFsNtfs:
        case kFsFat16:
        case kFsFat32: usable = record.bootSector[13] != 0; break;
        case kFsExfat: usable = record.bootSector[109] != 0; break;
        default: break;
        }
        if (!usable)
            record.recoveryMode = kRecoverWholeDevice;
    }
    if (record.deviceKind == kDevImageFile)
        record.recoveryMode = kRecoverWholeDevice;
}

void CDevSelDlg::OnSizeChanged(int cx, int cy) {
    if (!initDone_)
        return;
    devWnd_.setGeometry(5, 5, cx - 10, cy - 51);
    LayoutControls();
    ShowProductInfo();
}

void CDevSelDlg::LayoutControls() {
    const int w = width(), h = height();
    scan_.setGeometry(w - 96, h - 40, 88, 32);
    int right = w - 96 - 10;
    if (back_.isVisibleTo(this)) {
        back_.setGeometry(right - 88, h - 40, 88, 32);
        right -= 88 + 10;
    }
    refresh_.setGeometry(right - 88, h - 40, 88, 32);
    if (scanParam_.isVisibleTo(this))
        scanParam_.setGeometry(right - 88 - 15 - 120, h - 40 + (32 - 20) / 2, 120, 20);
}

void CDevSelDlg::ShowProductInfo() {
    const int w = width(), h = height();
    const int bottom = GetSoftCfg("ShowProInfo") == "1" ? h - 150 : h - 70;
    devWnd_.setGeometry(5, 5, w - 10, bottom - 5);
    int top = bottom + 8;
    for (CTransparentStatic* line : {&help1_, &help2_, &help3_}) {
        line->setGeometry(15, top, w - 20, 16);
        top += 16 + 4;
    }
    download_.setGeometry(35, top, w - 40, 16);
}

void CDevSelDlg::OnBnClickedScanParam() {
    const int checked = scanParam_.GetCheck();
    OkBox(GetLangText(checked ? "ClickScanSetParam" : "DisableScanParam"));
    UseDeepScanDialog = checked;
}

void CDevSelDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        OnRButtonDown(event->position().toPoint(), event->modifiers().testFlag(Qt::ControlModifier));
    CSkinChildDialog::mousePressEvent(event);
}

void CDevSelDlg::OnRButtonDown(QPoint point, bool ctrlHeld) {
    if (!ctrlHeld || point.x() >= 20 || point.y() >= 20)
        return;
    CShowScanStateDlg dlg(this);
    dlg.exec();
}
