// Times the listing of a large NTFS volume by fsprobe (the engine's NTFS
// parser, tree building included) beside `fls -r -p` of The Sleuth Kit on
// the same image, and reports wall time and peak memory of each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr const char* kStartLba = "2048";

struct Figure {
    double seconds = 0;
    long maxRssKb = 0;
    long lines = 0;
    bool ok = false;
};

// Runs argv with stdout into a pipe whose lines are counted; wall time and peak RSS.
Figure runOnce(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    Figure f;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        f.lines += std::count(buf, buf + n, '\n');
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.maxRssKb = usage.ru_maxrss;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

void report(const char* name, const std::vector<std::string>& args) {
    std::vector<Figure> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(runOnce(args));
    std::sort(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
    const Figure& median = runs[runs.size() / 2];
    std::printf("%-22s %s  best %.3f s  median %.3f s  peak RSS %.1f MB  %ld lines\n", name,
                median.ok ? "ok    " : "FAILED", runs.front().seconds, median.seconds, median.maxRssKb / 1024.0,
                median.lines);
}

}  // namespace

int main(int argc, char** argv) {
    std::string image = argc > 1 ? argv[1] : DEFAULT_IMAGE;
    if (!std::filesystem::exists(image)) {
        std::printf("building %s (200,000 files; takes minutes, needs root and FUSE)\n", image.c_str());
        std::fflush(stdout);
        std::string cmd = std::string(MAKE_IMAGE_SCRIPT) + " '" + image + "' 200000";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "ntfs_bench: cannot build %s\n", image.c_str());
            return 1;
        }
    }
    std::printf("image %s, volume at LBA %s, %d runs each (cache warm after the first)\n", image.c_str(), kStartLba,
                kRuns);
    report("fsprobe list", {FSPROBE_PATH, "list", image, "--start", kStartLba});
    report("fls -r -p (sleuthkit)", {"fls", "-r", "-p", "-o", kStartLba, image});
    return 0;
}
