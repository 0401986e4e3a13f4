// Times the listing of a large NTFS volume by fsprobe (the engine's NTFS
// parser, tree building included) beside `fls -r -p` of The Sleuth Kit on
// the same image, and reports wall time and peak memory of each. Then reads
// 256 MiB of text stored compressed (LZNT1) and the same stored plainly with
// `fsprobe cat`, and reports each read's MB/s.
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

// The median of kRuns runs.
Figure report(const char* name, const std::vector<std::string>& args) {
    std::vector<Figure> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(runOnce(args));
    std::sort(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
    const Figure& median = runs[runs.size() / 2];
    std::printf("%-22s %s  best %.3f s  median %.3f s  peak RSS %.1f MB  %ld lines\n", name,
                median.ok ? "ok    " : "FAILED", runs.front().seconds, median.seconds, median.maxRssKb / 1024.0,
                median.lines);
    return median;
}

bool ensureImage(const std::string& image, const std::string& command, const char* what) {
    if (std::filesystem::exists(image))
        return true;
    std::printf("building %s (%s; takes minutes, needs root and FUSE)\n", image.c_str(), what);
    std::fflush(stdout);
    if (std::system(command.c_str()) == 0)
        return true;
    std::fprintf(stderr, "ntfs_bench: cannot build %s\n", image.c_str());
    return false;
}

// The node id of a path in `fsprobe list` of the image; empty when missing.
std::string nodeOf(const std::string& image, const std::string& path) {
    std::string cmd = std::string(FSPROBE_PATH) + " list '" + image + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return {};
    char line[4096];
    std::string id;
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        if (l.size() > path.size() && l.compare(l.size() - path.size(), path.size(), path) == 0 &&
            l[l.size() - path.size() - 1] == '\t')
            id = l.substr(0, l.find('\t'));
    }
    pclose(p);
    return id;
}

// fsprobe cat of one node into /dev/null: the read's MB/s.
void reportRead(const char* name, const std::string& image, const std::string& path, double megabytes) {
    std::string id = nodeOf(image, path);
    if (id.empty()) {
        std::printf("%-22s FAILED  %s not listed\n", name, path.c_str());
        return;
    }
    Figure f = report(name, {FSPROBE_PATH, "cat", image, "--node", id, "--out", "/dev/null"});
    std::printf("%-22s %.0f MB/s (median)\n", "", megabytes / f.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::string image = argc > 1 ? argv[1] : DEFAULT_IMAGE;
    std::string packed = argc > 2 ? argv[2] : DEFAULT_PACKED_IMAGE;
    if (!ensureImage(image, std::string(MAKE_IMAGE_SCRIPT) + " '" + image + "' 200000", "200,000 files") ||
        !ensureImage(packed, std::string(MAKE_PACKED_SCRIPT) + " '" + packed + "'", "256 MiB twice"))
        return 1;
    std::printf("image %s, volume at LBA %s, %d runs each (cache warm after the first)\n", image.c_str(), kStartLba,
                kRuns);
    report("fsprobe list", {FSPROBE_PATH, "list", image, "--start", kStartLba});
    report("fls -r -p (sleuthkit)", {"fls", "-r", "-p", "-o", kStartLba, image});
    std::printf("image %s: 256 MiB of text read whole\n", packed.c_str());
    reportRead("fsprobe cat compressed", packed, "/packed/text.txt", 256 * 1.048576);
    reportRead("fsprobe cat plain", packed, "/text.txt", 256 * 1.048576);
    return 0;
}
