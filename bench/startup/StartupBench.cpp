// Times the program's start and end, each in a process of its own, the way a
// user meets them:
//   start to first paint   from starting the process to the main window's
//                          first paint (configuration, engine, fonts, skin)
//   Exit to process end    from Exit (as a logout's SIGTERM takes it) to the
//                          end of the process, with two partitions of a
//                          million nodes each in the found-files model and a
//                          deep scan of a 64 GiB (sparse) image running
// Each is run three times; every run and the best are printed. The program's
// Base.dat and Recovery.dat are read from this program's folder (build/bin);
// the run-state file, the registry values and the lock go to a temporary
// folder. The offscreen platform stands in for the screen.
//
//   startup_bench
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "App/BrenmoorApp.h"
#include "App/BrenmoorDlg.h"
#include "App/QtAppServices.h"
#include "App/StartUpServices.h"
#include "Base/FoundFileServices.h"
#include "Base/TextUtil.h"
#include "CkCtrl/SkinDraw.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/NodeTable.h"
#include "Platform/Folders.h"
#include "bench/BenchStep.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kNodesPerPartition = 1000000;
constexpr std::uint64_t kScanImageBytes = std::uint64_t{64} << 30;
constexpr int kRuns = 3;

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The child tells the parent when its measured stretch began or ended.
void mark(const char* what) {
    std::printf("%s %lld\n", what, static_cast<long long>(monotonicNs()));
    std::fflush(stdout);
}

// ---- in the child ----

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            mark("PAINT");
            QTimer::singleShot(0, [] { theApp.OnTerminationSignal(SIGTERM); });
        }
        return QObject::eventFilter(target, event);
    }

private:
    bool seen_ = false;
};

void addPartition(const char* label, std::uint32_t nodes) {
    CPartInfo part;
    part.label = label;
    part.fileSysType = kFsNtfs;
    AddRootNodes(part);
    const char16_t* names[] = {u"IMG_", u"report ", u"clip", u"notes"};
    const char16_t* extensions[] = {u".jpg", u".docx", u".mp4", u".txt"};
    const std::uint32_t folders = nodes / 100;
    std::uint32_t id = 6;
    for (std::uint32_t f = 0; f < folders; ++f, ++id) {
        CFileNode node;
        InitNamedNode(node, f < 20 ? kRootNodeId : 6 + nextRandom() % f, u"folder " + utf8ToUtf16(std::to_string(f)),
                      kKindFolder);
        node.id = id;
        AddFileNode(part, node, false);
    }
    for (; id < nodes; ++id) {
        const std::uint32_t kind = nextRandom() % 4;
        CFileNode node;
        InitNamedNode(node, 6 + nextRandom() % folders, names[kind] + utf8ToUtf16(std::to_string(id)) + extensions[kind],
                      nextRandom() % 10 ? kKindFile : kKindDeletedFile);
        node.id = id;
        node.size = nextRandom() % (4u << 20);
        AddFileNode(part, node, false);
    }
    LinkFileNodes(part, true);
    foundFiles()->AddParsedPart(part, nullptr);
}

int child(int argc, char** argv, bool withWork, const std::string& scanImage) {
    QApplication qtApp(argc, argv);
    theApp.InitInstance(QApplication::arguments());
    SetUpEngine();
    SkinTheme().SetDefaults();
    QtAppServices services;
    services.onWriteRunInfo = WriteRunInfo;

    FirstPaint paint;
    if (!withWork) {
        qtApp.installEventFilter(&paint);
    } else {
        addPartition("FIRST", kNodesPerPartition);
        addPartition("SECOND", kNodesPerPartition);
        std::printf("model: %u records\n", foundFiles()->ModelRecordCount());
        QTimer::singleShot(0, [&] {
            CPartInfo part;
            part.openPath = scanImage;
            part.displayName = "bench";
            part.sectorCount = part.deviceSectorCount = kScanImageBytes / 512;
            part.deviceKind = kDevImageFile;
            part.recoveryMode = kRecoverWholeDevice;
            SetScanPart(part);
            EditDeepScanParam();
            if (!ScanThreads().Start(appServices().ScanState()))
                std::fprintf(stderr, "the scan did not start\n");
            // Exit once the scan is well under way.
            QTimer::singleShot(1500, [] {
                if (!ScanThreads().Running() || appServices().ScanState().load() != platform::kStatusRunning)
                    std::printf("  (the scan was not running at Exit)\n");
                mark("EXIT");
                theApp.OnTerminationSignal(SIGTERM);
            });
        });
    }
    const int exitCode = theApp.RunMainDialog(services);
    if (withWork)
        mark("ENDED");
    const int code = theApp.ExitInstance(exitCode);
    if (withWork)
        mark("CLEARED");
    return code;
}

// ---- in the parent ----

// Runs this program as a child; the milliseconds from `fromStart` (the
// child's start) or from the child's `mark` to its end or its "PAINT".
double runChild(const char* mode, const char* until, const std::string& self, const std::string& scanImage,
                const std::string& work) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const std::int64_t started = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
        setenv("BENCH_DATA_FOLDER", work.c_str(), 1);
        execl(self.c_str(), self.c_str(), mode, scanImage.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    const std::int64_t ended = monotonicNs();
    close(out[0]);
    const std::size_t at = text.find(until);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        std::fprintf(stderr, "%s: the child failed (status %d): %s\n", mode, status, text.c_str());
        return -1;
    }
    auto markAt = [&](const char* what) -> std::int64_t {
        const std::size_t p = text.find(std::string(what) + " ");
        return p == std::string::npos ? 0 : std::atoll(text.c_str() + p + std::strlen(what) + 1);
    };
    const std::int64_t markNs = markAt(until);
    if (std::string(until) == "PAINT")
        return (markNs - started) / 1e6;
    if (const std::int64_t end = markAt("ENDED"), cleared = markAt("CLEARED"); end && cleared)
        std::printf("  Exit to the end of the teardown %8.1f ms, model cleared again %6.1f ms, process end %6.1f ms\n",
                    (end - markNs) / 1e6, (cleared - end) / 1e6, (ended - cleared) / 1e6);
    return (ended - markNs) / 1e6;
}

void report(const char* name, const std::vector<double>& ms) {
    std::printf("%-36s", name);
    for (double m : ms)
        std::printf(" %8.1f", m);
    std::printf("   best %8.1f ms\n", *std::min_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--child-paint" || mode == "--child-exit") {
        if (const char* data = std::getenv("BENCH_DATA_FOLDER"))
            platform::setDataFolderForTests(data);
        return child(1, argv, mode == "--child-exit", argc > 2 ? argv[2] : "");
    }

    const fs::path work = fs::temp_directory_path() / ("startup_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
    const std::string image = (work / "scan.img").string();
    {
        const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kScanImageBytes)) != 0) {
            std::fprintf(stderr, "cannot make %s\n", image.c_str());
            return 1;
        }
        close(fd);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("%d runs each (ms)\n", kRuns);
    std::vector<double> paint, exit;
    for (int i = 0; i < kRuns; ++i)
        paint.push_back(runChild("--child-paint", "PAINT", self, image, work.string()));
    report("start to first paint", paint);
    for (int i = 0; i < kRuns; ++i)
        exit.push_back(runChild("--child-exit", "EXIT", self, image, work.string()));
    report("Exit to process end (2M nodes, scan)", exit);
    fs::remove_all(work);
    const bool ok = std::none_of(paint.begin(), paint.end(), [](double m) { return m < 0; }) &&
                    std::none_of(exit.begin(), exit.end(), [](double m) { return m < 0; });
    return ok ? 0 : 1;
}
