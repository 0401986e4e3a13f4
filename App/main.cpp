// The program: the composition root. The application object prepares the
// environment and loads the configuration; the engine's services go in as
// the engine sets them up; then the window layer's services, with the main
// window, carry the engine's questions and messages to the user, or, in an
// unattended run, answer them without one.
#include <QApplication>
#include <cstdio>
#include <cstring>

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

int main(int argc, char** argv) {
    // Answered without a display.
    for (int i = 1; i < argc; ++i) {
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

    QApplication qtApp(argc, argv);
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
        theApp.onMainWindowCreated = [&run](CBrenmoorDlg& dlg) { run->Attach(dlg); };
    }
    int exitCode = theApp.RunMainDialog(services);
    if (run && exitCode == 0)
        exitCode = run->ExitCode();
    return theApp.ExitInstance(exitCode);
}
