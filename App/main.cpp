// The program: the composition root. The application object prepares the
// environment and loads the configuration; the engine's services go in as
// the engine sets them up; then the window layer's services, with the main
// window, carry the engine's questions and messages to the user, or, in an
// unattended run, answer them without one.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "App/BrenmoorApp.h"
#include "App/DialogHooks.h"
#include "App/ProgramServices.h"
#include "App/ProgramVersion.h"
#include "App/QtAppServices.h"
#include "App/StartUpServices.h"
#include "App/UnattendedRun.h"
#include "CkCtrl/SkinDraw.h"
#include "CkCtrl/SplashWnd.h"
#include "FileModel/EngineSetup.h"

namespace {

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

constexpr const char* kNeedsDesktop =
    "start it in a desktop session, or run it unattended: DiskRecovery --unattended --out DIR --image FILE";

// What Qt says while it looks for its window system, held back: when none
// starts, Qt would end the process with its own text (and a core dump); the
// program says it in one line and ends with 1. When one starts, the held
// lines go out as Qt would have written them.
std::vector<std::pair<QtMsgType, std::string>> heldMessages;
QtMessageHandler qtHandler = nullptr;

void HoldPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "DiskRecovery: cannot open the display%s%s: %s\n", display ? " " : "",
                     display ? display : "", kNeedsDesktop);
        std::fflush(stderr);
        std::_Exit(1);
    }
    (void)context;
    heldMessages.emplace_back(type, message.toStdString());
}

// Qt's own line when the desktop has no program for a file ("Open the
// recovery folder" without a file manager): the program's box says so
// already, with the folder. Every other message goes out as Qt writes it.
void PassQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Unable to detect a launcher for '")))
        return;
    qtHandler(type, context, message);
}

// An unattended run's stderr is read by scripts for the program's own
// lines: there Qt's notes on how it set itself up (no XDG_RUNTIME_DIR on a
// server, say) are left out, and only its critical ones go out.
void ReleasePlatformMessages(bool unattended) {
    qInstallMessageHandler(PassQtMessage);
    for (const auto& [type, text] : heldMessages)
        if (!unattended || type == QtCriticalMsg)
            qtHandler(type, QMessageLogContext(), QString::fromStdString(text));
    heldMessages.clear();
}

}  // namespace

int main(int argc, char** argv) {
    // Answered without a display.
    bool offScreen = false;
    for (int i = 1; i < argc; ++i) {
        offScreen = offScreen || std::strcmp(argv[i], "--unattended") == 0;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: DiskRecovery [--version] [-Embedding | -Automation]\n"
                "       DiskRecovery --unattended --out DIR [--image FILE]... [--volume MOUNTPOINT]...\n"
                "                    [--volume2 MOUNTPOINT]...\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("DiskRecovery %s (build %u)\n", kProgramVersion, static_cast<unsigned>(kProgramBuild));
            return 0;
        }
    }

    // The window needs a desktop session; the unattended run needs none and
    // draws off screen. A platform named by QT_QPA_PLATFORM is the caller's.
    if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY") && !EnvSet("QT_QPA_PLATFORM")) {
        if (!offScreen) {
            std::fprintf(stderr, "DiskRecovery: no desktop session (DISPLAY and WAYLAND_DISPLAY are not set): %s\n",
                         kNeedsDesktop);
            return 1;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    qtHandler = qInstallMessageHandler(HoldPlatformMessages);
    QApplication qtApp(argc, argv);
    ReleasePlatformMessages(offScreen);
    UnattendedOptions unattended;
    std::string error;
    if (!ParseUnattendedArgs(QApplication::arguments(), unattended, error)) {
        std::fprintf(stderr, "DiskRecovery: %s\n", error.c_str());
        return 2;
    }
    theApp.InitInstance(QApplication::arguments());

    SetUpEngine();
    SetUpProgramServices(theApp);
    SkinTheme().SetDefaults();

    QtAppServices services;
    services.onWriteRunInfo = WriteRunInfo;
    InstallDialogHooks(services);
    std::unique_ptr<CUnattendedRun> run;
    if (unattended.unattended) {
        SplashEnabled = 0;
        run = std::make_unique<CUnattendedRun>(unattended);
        if (!run->Prepare(services, error)) {
            std::fprintf(stderr, "DiskRecovery: %s\n", error.c_str());
            return 2;
        }
        // A refused run makes nothing: another copy is looked for before the
        // output folder is made (the lock then stays held for the window).
        if (theApp.CheckSingleInstance())
            return theApp.ExitInstance(kExitAlreadyRunning);
        if (!run->MakeOutputFolder(error)) {
            std::fprintf(stderr, "DiskRecovery: %s\n", error.c_str());
            return 2;
        }
        theApp.onMainWindowCreated = [&run](IMainWindowHost& dlg) { run->Attach(dlg); };
    }
    int exitCode = theApp.RunMainDialog(services);
    if (run && exitCode == 0)
        exitCode = run->ExitCode();
    return theApp.ExitInstance(exitCode);
}
