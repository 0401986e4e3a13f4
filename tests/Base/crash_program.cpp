// A program that crashes on a worker thread with the crash watcher in place,
// for crash_check.py.
//   crash_program DATA_DIR PORT [--ending]
// PORT 0: no report server. --ending: the program is ending already.
#include <sys/mman.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/CrashWatcher.h"
#include "Base/ReportClient.h"
#include "Platform/Folders.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    platform::setDataFolderForTests(argv[1]);
    SetCfgValue(BaseCfgTable(), "Brand:", "Keltro");
    app_state::setMachineId("0000ABCD-_-SER IAL/x");
    app_state::setJoinImproveFlag(true);
    const int port = std::atoi(argv[2]);
    if (port != 0)
        SetReportServer({"127.0.0.1", "", static_cast<std::uint16_t>(port), std::chrono::milliseconds(3000)});
    InstallCrashWatcher();
    if (argc > 3 && std::string(argv[3]) == "--ending")
        app_state::setProgramEnding(true);
    // A store into a read-only page: a real fault, and none that a
    // sanitizer build stops at first.
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::thread worker([page] { *static_cast<volatile int*>(page) = 1; });
    worker.join();
    return 0;
}
