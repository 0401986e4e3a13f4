// The application object: the program's life from the command line to the
// process end. InitInstance prepares the environment and loads the
// configuration (a configuration that cannot be loaded ends the program
// after telling the user); RunMainDialog refuses a second instance, starts
// the start-up thread, runs the main window and tears the run down;
// ExitInstance clears what is left. SIGTERM, SIGINT and SIGHUP take the
// Exit path without its question.
//
// Everything here runs on the UI thread, except the start-up thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "App/Teardown.h"
#include "Platform/BoundedThread.h"
#include "Platform/InstanceLock.h"

class CBrenmoorDlg;
class IMainWindowHost;
class QSocketNotifier;
class QtAppServices;
namespace platform {
class TerminationSignals;
}

// How the program ends.
constexpr int kExitNormal = 0;
constexpr int kExitConfigFailed = 1;
constexpr int kExitAlreadyRunning = 2;

// Whether the splash is wanted: "Splash" is "1" and the command line asks
// for neither embedding nor automation ("-Embedding", "/Automation", any
// letter case); the command line has no other effect.
bool SplashWanted(const QStringList& arguments, const std::string& splashSetting);

// The sentence shown when the configuration cannot be loaded, before any
// language text exists: Chinese for a Chinese interface locale (zh_CN,
// zh_TW), else English.
std::string ConfigFailedText(const std::string& messagesLocale);
// "SoftRunning" with the product name in place of its "%s".
std::string SoftRunningText();

class CBrenmoorApp {
public:
    CBrenmoorApp();
    ~CBrenmoorApp();
    CBrenmoorApp(const CBrenmoorApp&) = delete;
    CBrenmoorApp& operator=(const CBrenmoorApp&) = delete;

    // The command line (the splash flag), the termination signals, the key
    // filter, then InitAppEnvironment. Needs the QApplication.
    void InitInstance(const QStringList& arguments);
    // Locale, random seed, system version text, configuration, UI fonts. A
    // configuration that cannot be loaded: the fixed sentence on stderr and
    // in a system box, then the fatal report, and the process ends with
    // kExitConfigFailed.
    void InitAppEnvironment();
    // The main sequence and the end of the run; the exit code. Installs the
    // main window into `services` while it lives.
    int RunMainDialog(QtAppServices& services);
    // True when another instance runs (the user has been told, also on
    // stderr). The lock taken stays held; a second call finds it so.
    bool CheckSingleInstance();
    // What is left after the run; the exit code to end with.
    int ExitInstance(int exitCode);

    // The key filter of the splash: while a splash exists every key press
    // is taken from all windows; Esc ends the countdown, Space pauses it.
    bool PreTranslateMessage(QObject* target, QEvent* event);
    void InstallMessageFilter();
    void RemoveMessageFilter();

    // A termination signal: boxes and dialogs open now are dismissed and
    // the main window closes as Exit does, without the question.
    void OnTerminationSignal(int signal);

    // The start-up thread: the update check, then the start-up report.
    void StartStartUpThread();
    bool StartUpThreadRunning() const { return startUpThread_.running(); }

    // Workers that later services start (reports, previews, update fetch,
    // crash watcher) join the end here.
    void AddWorker(StoppableWorker worker);
    // Every worker the end stops and joins: the scan, left-over save
    // workers, the start-up thread and those added.
    std::vector<StoppableWorker> Workers();

    // Steps of the start-up thread that the update check supplies; it gets
    // the thread's stop token.
    std::function<void(std::stop_token)> checkUpdate;
    // Runs once the main window is made, before its loop (the unattended
    // run attaches its queue here).
    std::function<void(IMainWindowHost&)> onMainWindowCreated;
    // How long the end waits for all workers together.
    std::chrono::milliseconds teardownBound{5000};

    CBrenmoorDlg* m_pMainWnd = nullptr;
    platform::InstanceLock instanceLock;
    // The folder last chosen for saving (the save settings dialog).
    std::string lastSaveFolder;

private:
    void StartUpThread(std::stop_token stop);
    void DismissOpenDialogs();

    platform::BoundedThread startUpThread_;
    std::vector<StoppableWorker> extraWorkers_;
    std::unique_ptr<QObject> messageFilter_;
    std::unique_ptr<platform::TerminationSignals> signals_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    bool terminating_ = false;
};

// Builds the start-up id text and sends the start-up report (queued).
void ReportStartUp();

extern CBrenmoorApp theApp;
