#include "App/UnattendedRun.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

#include "App/DevSelDlg.h"
#include "App/MainWindowHost.h"
#include "App/PartOpenRunner.h"
#include "App/QtAppServices.h"
#include "App/SaveParamDlg.h"
#include "App/ScanProgressDlg.h"
#include "App/UnattendedQueue.h"
#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/PathUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "Platform/Ui/UiDialogs.h"

namespace {

constexpr int kUnattendedTimerMs = 200;

std::mutex printLock;

// A box's text on the one line of its event: its lines joined by blanks.
std::string MessageLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return "message\t" + text;
}

// The system's boxes and choosers without a user: boxes are printed and
// answered with their last button, choosers are cancelled.
}  // namespace

class UnattendedUiDialogs : public platform::ui::IUiDialogs {
public:
    int messageBox(QWidget*, const QString& text, const QString&, platform::ui::BoxButtons buttons) override {
        CUnattendedRun::PrintLine(MessageLine(text.toStdString()));
        return buttons == platform::ui::BoxButtons::Ok ? platform::ui::kIdOk
               : buttons == platform::ui::BoxButtons::YesNo ? platform::ui::kIdNo
                                                            : platform::ui::kIdCancel;
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int popupMenu(QWidget*, const std::vector<platform::ui::MenuItem>&, QPoint) override { return 0; }
};

bool ParseUnattendedArgs(const QStringList& arguments, UnattendedOptions& out, std::string& error) {
    out = UnattendedOptions{};
    for (int i = 1; i < arguments.size(); ++i) {
        const QString a = arguments[i];
        if (a == "--unattended") {
            out.unattended = true;
            continue;
        }
        const bool takesValue = a == "--out" || a == "--image" || a == "--volume" || a == "--volume2";
        if (!takesValue)
            continue;
        if (i + 1 >= arguments.size()) {
            error = a.toStdString() + " needs a value";
            return false;
        }
        const std::string value = arguments[++i].toStdString();
        if (a == "--out")
            out.outDir = value;
        else if (a == "--image")
            out.images.push_back(value);
        else if (a == "--volume2")
            out.volumes2.push_back(value);
        else
            out.volumes.push_back(value);
    }
    if (!out.unattended)
        return true;
    if (out.outDir.empty()) {
        error = "--unattended needs --out DIR";
        return false;
    }
    if (out.images.empty() && out.volumes.empty() && out.volumes2.empty()) {
        error = "--unattended needs an --image, a --volume or a --volume2";
        return false;
    }
    return true;
}

void AdmitVirtualDisksFor(const std::vector<std::string>& mountPoints) {
    // The volumes named on the command line may lie on ram or zram disks,
    // which the device lists leave out unless asked.
    if (mountPoints.empty())
        return;
    SetCfgValue(SoftCfgTable(), "Default-ListVirtualDisks:", "1");
    const std::string version = GetBaseCfg("Version");
    if (!version.empty())
        SetCfgValue(SoftCfgTable(), version + "-ListVirtualDisks:", "1");
}

CUnattendedRun::CUnattendedRun(UnattendedOptions options) : options_(std::move(options)) {}

CUnattendedRun::~CUnattendedRun() {
    platform::ui::setUiDialogs(nullptr);
    CScanProgressDlg::onShown = nullptr;
    UnattendedQueue().print = nullptr;
    UnattendedQueue().ClearSwitches();
}

void CUnattendedRun::PrintLine(const std::string& line) {
    std::lock_guard lock(printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool CUnattendedRun::Prepare(QtAppServices& services, std::string& error) {
    // Recovered files never go onto an image to be scanned, also not through
    // a volume mounted from it: refused before anything is made there.
    for (const std::string& image : options_.images) {
        CPartInfo record;
        record.openPath = image;
        if (IsFolderOnSourceDevice(options_.outDir, record)) {
            error = options_.outDir + " lies on " + image + ", which is to be scanned";
            return false;
        }
    }
    // Recovered files never go onto a volume being scanned, nor the folder
    // made for them: the volume is that of the nearest folder that exists.
    std::vector<std::string> scanned = options_.volumes;
    scanned.insert(scanned.end(), options_.volumes2.begin(), options_.volumes2.end());
    std::error_code ec;
    std::filesystem::path existing = std::filesystem::absolute(options_.outDir, ec);
    struct stat out {};
    while (::stat(existing.c_str(), &out) != 0 && existing.has_parent_path() && existing.parent_path() != existing)
        existing = existing.parent_path();
    for (const std::string& volume : scanned) {
        struct stat v {};
        if (::stat(volume.c_str(), &v) == 0 && v.st_dev == out.st_dev) {
            error = options_.outDir + " lies on " + volume + ", which is to be scanned";
            return false;
        }
    }
    AdmitVirtualDisksFor(scanned);
    CUnattendedQueue& q = UnattendedQueue();
    q.Reset();
    q.firstQueue.assign(options_.volumes.begin(), options_.volumes.end());
    q.secondQueue.assign(options_.volumes2.begin(), options_.volumes2.end());
    q.images.assign(options_.images.begin(), options_.images.end());
    q.print = PrintLine;
    targets_ = static_cast<int>(scanned.size() + options_.images.size());
    dialogs_ = std::make_unique<UnattendedUiDialogs>();
    platform::ui::setUiDialogs(dialogs_.get());
    // Every box is answered with its second button: Cancel for the read
    // retry ("UsbNeedRetry"), OK for a box with one button.
    services.onShowMessage = [](const std::string& text, const std::string&, const std::string&) {
        PrintLine(MessageLine(text));
        return 0;
    };
    CScanProgressDlg::onShown = [](int bar, const QString& line1, const QString& line2) {
        PrintLine("progress\t" + std::to_string(bar) + "\t" + line1.toStdString() + "\t" + line2.toStdString());
    };
    // The recovery of each target goes to a folder of its own.
    services.onRunSaveParamDlg = [this](std::uint64_t, std::uint64_t, ViewHandle, SaveSettings& settings) {
        settings = SaveSettings{};
        settings.folder = TargetFolder(UnattendedQueue().TargetName());
        // As the dialog's OK with its defaults: a file the medium cannot
        // give whole keeps what was read before the failure.
        settings.readErrorChoice = kReadErrorKeepPart;
        return !settings.folder.empty();
    };
    services.onShowRecoveryEnd = [](const std::string& text, ViewHandle) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                PrintLine("end\t" + text.substr(start, end - start));
            start = end + 1;
        }
    };
    return true;
}

namespace {

// Removes the folders that making `folder` made below `existing`, the
// nearest one that was there before: empty ones only, deepest first.
void RemoveMadeFolders(const std::filesystem::path& folder, const std::filesystem::path& existing) {
    std::error_code ec;
    for (std::filesystem::path p = folder; p != existing && p.has_parent_path() && p.parent_path() != p;
         p = p.parent_path()) {
        if (!std::filesystem::remove(p, ec))
            return;
    }
}

}  // namespace

bool CUnattendedRun::MakeOutputFolder(std::string& error) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(options_.outDir, ec).lexically_normal();
    if (!folder.has_filename())  // "out/"
        folder = folder.parent_path();
    std::filesystem::path existing = folder;
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0 && existing.has_parent_path() && existing.parent_path() != existing)
        existing = existing.parent_path();
    std::filesystem::create_directories(options_.outDir, ec);
    if (::stat(options_.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        RemoveMadeFolders(folder, existing);
        error = "cannot create " + options_.outDir;
        return false;
    }
    // The folder as the save settings dialog's OK would take it.
    for (const std::string& image : options_.images) {
        CPartInfo record;
        record.openPath = image;
        const std::string problem = SaveDirProblem(options_.outDir, 0, record);
        if (!problem.empty()) {
            RemoveMadeFolders(folder, existing);
            error = options_.outDir + ": " + GetLangText(problem) + " (" + image + ")";
            return false;
        }
    }
    return true;
}

std::string CUnattendedRun::TargetFolder(const std::string& name) const {
    // A name already taken (two images of one name) gets a free one.
    std::string folder = JoinPath(options_.outDir, name);
    for (int n = 2; PathExists(folder) && n < 10000; ++n)
        folder = JoinPath(options_.outDir, name + " (" + std::to_string(n) + ")");
    if (PathExists(folder) || !MakeFolder(folder))
        return {};
    return folder;
}

void CUnattendedRun::Attach(IMainWindowHost& mainWindow) {
    mainWindow_ = &mainWindow;
    // The switches are set once the window has started (it clears them).
    CUnattendedQueue& q = UnattendedQueue();
    q.unattendedMode = true;
    q.allRecords = true;
    q.includeCarved = true;
    foundFileModel().SetUnattendedSelection(true, true);

    // The window's own device page starts the scans; timer 101 drives it.
    CDevSelDlg& page = mainWindow.DevicePage();
    page.RecoveryMode = kRecoverAllDevices;
    page.ShowDevPage();
    page.refreshNeeded = !options_.volumes.empty() || !options_.volumes2.empty();
    mainWindow.ShowDevicePage();
    SkipDrivesWithoutDeviceLists();
    mainWindow.StartUnattendedTimer(kUnattendedTimerMs, [this] { OnTimer101(); });
}

void CUnattendedRun::SkipDrivesWithoutDeviceLists() {
    // The page's refresh has ended. Without any disk the lists are never
    // marked built, and the queue would wait for them for ever: the mount
    // points are skipped (the images still go on) and the run ends non-zero.
    if (DeviceInfoReady.load())
        return;
    CUnattendedQueue& q = UnattendedQueue();
    for (std::deque<std::string>* queue : {&q.firstQueue, &q.secondQueue}) {
        for (const std::string& mountPoint : *queue)
            q.Skip(mountPoint, "no disk listed");
        queue->clear();
    }
}

void CUnattendedRun::OnTimer101() {
    if (finished_ || !mainWindow_)
        return;
    CUnattendedQueue& q = UnattendedQueue();
    int action = -1;
    if (UnattendedStep(action) && action == 0) {
        switch (mainWindow_->DevicePage().StartScan(false)) {
        case ScanStart::Started: return;
        case ScanStart::Busy: q.Requeue(); return;
        case ScanStart::Refused:
            q.Skip(q.TargetPath(), "not started");
            q.state = kUnattendedIdle;
            return;
        }
    }
    const bool workerLive = ScanWorkerLive();
    if (q.state.load() == kUnattendedIdle && q.Empty() && !workerLive) {
        finished_ = true;
        mainWindow_->StopUnattendedTimer();
        mainWindow_->CloseWithoutQuestion();
    }
}

int CUnattendedRun::ExitCode() const {
    const CUnattendedQueue& q = UnattendedQueue();
    if (!finished_ || q.failures != 0 || q.scanned != targets_)
        return kExitNotAllDone;
    return q.damaged != 0 ? kExitDataLost : 0;
}
