// A program that crashes on a worker thread with the crash watcher in place,
// for crash_check.py.
//   crash_program DATA_DIR PORT [--ending | --overflow]
// PORT 0: no report server. --ending: the program is ending already.
// --overflow: the worker (traced as the engine's workers are) overflows
// its stack instead.
#include <sys/mman.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/CrashWatcher.h"
#include "Base/ReportClient.h"
#include "Base/ThreadTrace.h"
#include "Platform/Folders.h"

namespace {

// Deep enough to run off any thread stack; the frame's array keeps each
// call from being folded into a loop.
int recurse(int depth) {
    if (depth == 1 << 30)
        return 0;  // never reached: the stack ends long before
    volatile char frame[4096];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

}  // namespace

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
    const std::string option = argc > 3 ? argv[3] : "";
    if (option == "--ending")
        app_state::setProgramEnding(true);
    if (option == "--overflow") {
        std::thread worker([] {
            ThreadTraceScope trace("OverflowThread");
            recurse(0);
        });
        worker.join();
        return 0;
    }
    // A store into a read-only page: a real fault, and none that a
    // sanitizer build stops at first.
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::thread worker([page] { *static_cast<volatile int*>(page) = 1; });
    worker.join();
    return 0;
}
