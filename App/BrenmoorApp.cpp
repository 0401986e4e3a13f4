/*
 * Runs the program's start and end around the main window. InitInstance wires the termination
 * signals and the splash key filter, then loads the configuration. RunMainDialog checks the
 * single-instance lock, starts the start-up thread and the preview worker, and creates and runs
 * the main window. It then hands window destruction, lock release and the joining of every worker
 * to RunTeardown under one time bound. A termination signal reaches the UI thread through a socket
 * notifier: it sets terminating_, which also suppresses message boxes, dismisses open dialogs and
 * closes the main window.
 */
#include "App/BrenmoorApp.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <random>

#include "App/BrenmoorDlg.h"
#include "App/PreviewDlg.h"
#include "App/ProgramVersion.h"
#include "App/QtAppServices.h"
#include "App/StartUpServices.h"
#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/Registry.h"
#include "Base/Report.h"
#include "Base/TaggedMemory.h"
#include "Base/ThreadTrace.h"
#include "CkCtrl/SplashWnd.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "Platform/Process.h"
#include "Platform/TerminationSignals.h"
#include "Platform/Ui/UiDialogs.h"
#include "Platform/UserLocale.h"

// The single application object; its constructor sets the deleted-name mark during static
// initialisation.
CBrenmoorApp theApp;

namespace {

// ConfigFailedText chooses between these fixed sentences. They need no language text, because that
// text cannot load when the configuration fails.
constexpr const char* kConfigFailedChinese = "抱歉，获取软件配置失败，请重新安装我们软件！";
constexpr const char* kConfigFailedEnglish = "The program's settings could not be read. Please install the program again.";

// Hands every event of the application to the key filter.
class MessageFilter : public QObject {
public:
    explicit MessageFilter(CBrenmoorApp& app) : app_(app) {}
    // Returning true swallows the event for every object of the application.
    bool eventFilter(QObject* target, QEvent* event) override { return app_.PreTranslateMessage(target, event); }

private:
    CBrenmoorApp& app_;
};

// Tells the user on stderr too: a start from a terminal or a script sees why.
void toStderr(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// snprintf cuts any output longer than 511 characters; the arguments must match the format as for
// printf.
std::string formatted(const char* format, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

// ---- texts of the start-up ----

bool SplashWanted(const QStringList& arguments, const std::string& splashSetting) {
    // Any value other than "1" turns the splash off, whatever the arguments say.
    if (splashSetting != "1")
        return false;
    // Index 0, the program path, is skipped. A flag needs '-' or '/' and at least one more
    // character; for example, "/automation" matches regardless of letter case.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg.size() < 2 || (arg[0] != QLatin1Char('-') && arg[0] != QLatin1Char('/')))
            continue;
        const QString flag = arg.mid(1);
        if (flag.compare(QLatin1String("Embedding"), Qt::CaseInsensitive) == 0 ||
            flag.compare(QLatin1String("Automation"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

std::string ConfigFailedText(const std::string& messagesLocale) {
    // Only the prefix is tested, so "zh_CN.UTF-8" counts as Chinese, while "zh_HK" or an empty
    // locale gives English.
    const bool chinese = messagesLocale.starts_with("zh_CN") || messagesLocale.starts_with("zh_TW");
    return chinese ? kConfigFailedChinese : kConfigFailedEnglish;
}

std::string SoftRunningText() {
    // The language text is a format with one "%s"; the name is put in as
    // text, never used as a format itself.
    std::string text = GetLangText("SoftRunning");
    const std::string name = GetSoftCfg("NormalName");
    // Only the first "%s" is replaced; a text without one is returned unchanged.
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

void ReportStartUp() {
    // Seeded from the current second. The id is below 1000000; for example, 123456 gives "ID:
    // 123456 " with a trailing space.
    std::mt19937 random(static_cast<std::uint32_t>(std::time(nullptr)));
    const std::string id = formatted("ID: %u ", static_cast<unsigned>(random() % 1000000));
    app_state::setStartUpIdText(id);
    // The first number is always 0. IncrementRunCount is called here, so each report adds one run.
    std::string text = formatted("%u %u %s ver: %s   Svn: %u   OS: %s   %s", 0u,
                                 static_cast<unsigned>(IncrementRunCount()), GetChannelTag().c_str(), kProgramVersion,
                                 static_cast<unsigned>(kProgramBuild), app_state::systemVersionText().c_str(),
                                 id.c_str());
    // The trace gets the line before the memory figures are added; the report gets them only when
    // GetPhysMemoryMB succeeds.
    TraceText(text);
    std::uint32_t total = 0, available = 0;
    if (GetPhysMemoryMB(total, available))
        text += formatted("   AllMem: %u FreeMem: %u", total, available);
    SendReportEvent(0, text, true);
}

// ---- the application object ----

CBrenmoorApp::CBrenmoorApp() { app_state::setDeletedNameMark(u'!'); }

CBrenmoorApp::~CBrenmoorApp() = default;

void CBrenmoorApp::InitInstance(const QStringList& arguments) {
    // If the signal handlers cannot be installed, no notifier is made and signals never reach
    // OnTerminationSignal.
    signals_ = std::make_unique<platform::TerminationSignals>();
    if (signals_->installed()) {
        signalNotifier_ = std::make_unique<QSocketNotifier>(signals_->readFd(), QSocketNotifier::Read);
        QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, [this] {
            // take returns 0 once no signal is pending, so one activation drains every pending
            // signal.
            while (const int signal = signals_->take())
                OnTerminationSignal(signal);
        });
    }
    InstallMessageFilter();
    InitAppEnvironment();
    // Read after InitAppEnvironment, because GetSoftCfg needs the configuration loaded there.
    SplashEnabled = SplashWanted(arguments, GetSoftCfg("Splash")) ? 1 : 0;
}

void CBrenmoorApp::InitAppEnvironment() {
    std::setlocale(LC_ALL, "");
    // Seeds rand only; ReportStartUp uses its own mt19937.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string os;
    GetOsVersionText(os);
    app_state::setSystemVersionText(os);

    std::string error;
    if (!InitSoftCfg(error)) {
        const std::string text = ConfigFailedText(platform::userMessagesLocale());
        toStderr(text);
        // After a termination signal no box is shown, but the text still goes to stderr.
        if (!terminating_)
            platform::ui::uiDialogs().messageBox(nullptr, Q(text), QString(), platform::ui::BoxButtons::Ok);
        ReportFatalError(kExitConfigFailed, formatted("Get config failed! Ver: %s Svn: %u OS: %s ", kProgramVersion,
                                                      static_cast<unsigned>(kProgramBuild), os.c_str()) +
                                                error);
    }
    InitUiFontTable();
    SetPreparePreviewText(GetLangText("PreparePreview"));
    TraceText("Trace to file!");
}

bool CBrenmoorApp::CheckSingleInstance() {
    // Held already: an earlier check of this run took it.
    if (instanceLock.held())
        return false;
    // The lock name combines SingleRunStr with the base Version, so two different versions do not
    // exclude each other.
    const std::string name = GetSoftCfg("SingleRunStr") + "-" + GetBaseCfg("Version");
    // A lock file that cannot be had says nothing about another instance:
    // the program runs, as it would without the check.
    if (instanceLock.acquire(name) != platform::InstanceLock::Outcome::HeldElsewhere)
        return false;
    const std::string text = SoftRunningText();
    toStderr(text);
    if (!terminating_)
        platform::ui::uiDialogs().messageBox(nullptr, Q(text), QString(), platform::ui::BoxButtons::Ok);
    return true;
}

void CBrenmoorApp::StartUpThread(std::stop_token stop) {
    ThreadTraceScope trace("StartUpThread");
    // checkUpdate may be empty. A stop requested during the update check skips the start-up
    // report.
    if (checkUpdate)
        checkUpdate(stop);
    if (stop.stop_requested())
        return;
    ReportStartUp();
}

void CBrenmoorApp::StartStartUpThread() {
    startUpThread_.start([this](std::stop_token stop) { StartUpThread(stop); });
}

int CBrenmoorApp::RunMainDialog(QtAppServices& services) {
    if (CheckSingleInstance())
        return kExitAlreadyRunning;
    app_state::setJoinImproveFlag(GetJoinImproveFlag());
    app_state::setChannelCode(GetDetailCode());
    StartStartUpThread();
    // Before the main window: its views queue previews from their first paint.
    StartPreviewWorker();

    auto dlg = std::make_unique<CBrenmoorDlg>();
    // Set before the preview window is made. DismissOpenDialogs skips this window, and
    // OnTerminationSignal closes it.
    m_pMainWnd = dlg.get();
    services.SetMainWindow(dlg->Handle());
    // The one preview window, hidden until a view asks for a preview.
    std::unique_ptr<CPreviewDlg> preview = CreatePreviewWindow(services, dlg.get());
    // A signal that arrives before this point skips the window's creation and loop, but the
    // teardown below still runs.
    if (!terminating_) {
        dlg->CreateMainWindow();
        if (onMainWindowCreated)
            onMainWindowCreated(*dlg);
        dlg->RunMainLoop();
    }

    TeardownWindows windows;
    windows.destroySplash = [] { CSplashWnd::DestroyCurrent(); };
    // Detaches the preview window and main window from services and destroys the preview, while
    // dlg still exists.
    windows.beginClosing = [&services, &preview] {
        services.SetPreviewWindow(0);
        services.onShowPreview = nullptr;
        preview.reset();
        services.SetMainWindow(0);
        services.BeginShutdown();
    };
    windows.destroyMainWindow = [this, &dlg] {
        // Cleared before the dialog is deleted, so the signal path no longer reaches it.
        m_pMainWnd = nullptr;
        dlg.reset();
    };
    windows.releaseInstanceLock = [this] { instanceLock.release(); };
    // The workers are gathered now, which includes any added during the run; all of them share
    // teardownBound.
    const TeardownResult result = RunTeardown(windows, Workers(), teardownBound);
    if (!result.clean) {
        // A worker still runs and may use anything left: end here, at once.
        for (const std::string& name : result.stillRunning)
            toStderr("shut-down: " + name + " did not end in time");
        platform::endProcess(kExitNormal);
    }
    return kExitNormal;
}

int CBrenmoorApp::ExitInstance(int exitCode) {
    // foundFiles may return null.
    if (IFoundFileServices* files = foundFiles())
        files->Clear();
    RemoveMessageFilter();
    // The notifier goes before signals_, because it watches signals_'s descriptor.
    signalNotifier_.reset();
    signals_.reset();
    return exitCode;
}

void CBrenmoorApp::AddWorker(StoppableWorker worker) { extraWorkers_.push_back(std::move(worker)); }

std::vector<StoppableWorker> CBrenmoorApp::Workers() {
    std::vector<StoppableWorker> workers{ScanWorker(), PartOpenWorker(), SaveWorkers(), PreviewWorker(),
                                         ContentCheckWorker()};
    // The start-up thread stops through its token and is joined against the shared deadline.
    workers.push_back({"start-up", [this] { startUpThread_.requestStop(); },
                       [this](std::chrono::steady_clock::time_point deadline) {
                           return startUpThread_.joinUntil(deadline);
                       }});
    workers.insert(workers.end(), extraWorkers_.begin(), extraWorkers_.end());
    return workers;
}

// ---- keys and signals ----

bool CBrenmoorApp::PreTranslateMessage(QObject*, QEvent* event) {
    // While no splash exists, every event passes through.
    if (!CSplashWnd::Current())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // no shortcut fires either
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Any other key is still swallowed while the splash exists.
    if (key == Qt::Key_Escape)
        CSplashWnd::SetCountdown(0);
    else if (key == Qt::Key_Space)
        CSplashWnd::TogglePause();
    return true;
}

void CBrenmoorApp::InstallMessageFilter() {
    // A second install, or one before a QApplication exists, does nothing.
    if (messageFilter_ || !qApp)
        return;
    messageFilter_ = std::make_unique<MessageFilter>(*this);
    qApp->installEventFilter(messageFilter_.get());
}

void CBrenmoorApp::RemoveMessageFilter() {
    if (messageFilter_ && qApp)
        qApp->removeEventFilter(messageFilter_.get());
    messageFilter_.reset();
}

void CBrenmoorApp::DismissOpenDialogs() {
    // Boxes and dialogs in front of the main window end as if cancelled
    // (a progress dialog asks its job to stop); their loops unwind once
    // this handler returns.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Hidden windows and the main window are left alone.
        if (!window->isVisible() || window == m_pMainWnd)
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else if (window->isModal())
            window->close();
    }
}

void CBrenmoorApp::OnTerminationSignal(int signal) {
    (void)signal;
    // Set first, so boxes that the closing path would open are skipped.
    terminating_ = true;
    DismissOpenDialogs();
    if (m_pMainWnd)
        m_pMainWnd->CloseWithoutQuestion();
}
