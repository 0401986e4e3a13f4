// The program: the composition root. The application object prepares the
// environment and loads the configuration; the engine's services go in as
// the engine sets them up; then the window layer's services, with the main
// window, carry the engine's questions and messages to the user.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "App/BrenmoorApp.h"
#include "App/ProgramVersion.h"
#include "App/QtAppServices.h"
#include "App/StartUpServices.h"
#include "CkCtrl/SkinDraw.h"
#include "FileModel/EngineSetup.h"

int main(int argc, char** argv) {
    // Answered without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: DiskRecovery [--version] [-Embedding | -Automation]\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("DiskRecovery %s (build %u)\n", kProgramVersion, static_cast<unsigned>(kProgramBuild));
            return 0;
        }
    }

    QApplication qtApp(argc, argv);
    theApp.InitInstance(QApplication::arguments());

    SetUpEngine();
    SkinTheme().SetDefaults();

    QtAppServices services;
    services.onWriteRunInfo = WriteRunInfo;
    const int exitCode = theApp.RunMainDialog(services);
    return theApp.ExitInstance(exitCode);
}
