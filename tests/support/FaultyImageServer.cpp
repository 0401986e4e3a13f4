/*
 * Runs a FUSE image server as a child process for tests and tears it down. Start checks for
 * /dev/fuse and the server program, then spawns the server with the image, mount point, sector and
 * extra options. It then polls up to 200 × 25 ms (5 s) for disk.img to appear. Stop unmounts with
 * fusermount3, retrying and then lazily, and then reaps the child, killing it after five more
 * seconds. pid_ is nonzero only while a child may be running, which is what makes Stop safe to
 * call from the destructor.
 */
#include "tests/support/FaultyImageServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testing_support {

namespace {

// Returns false when fusermount3 cannot be spawned, since status keeps its initial 1. The plain
// attempt passes -q, the lazy one -z.
bool RunFusermount(const std::string& mount, bool lazy) {
    const char* argv[] = {"fusermount3", "-u", lazy ? "-z" : "-q", mount.c_str(), nullptr};
    pid_t pid = 0;
    int status = 1;
    if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, &status, 0);
    return status == 0;
}

}  // namespace

bool FaultyImageServer::Start(const std::string& server, const fs::path& image, const fs::path& work,
                              std::uint64_t lba, const std::vector<std::string>& options, std::string& why) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !fs::exists(server)) {
        why = "no usable /dev/fuse or no " + server;
        return false;
    }
    mount_ = work / "mnt";
    fs::create_directories(mount_);
    // The server takes its arguments in this order: image, mount point, sector, then its own
    // options.
    std::vector<std::string> args = {server, image.string(), mount_.string(), std::to_string(lba)};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must outlive the posix_spawn call.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, server.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = 0;
        why = "cannot start " + server;
        return false;
    }
    served_ = mount_ / "disk.img";
    for (int i = 0; i < 200 && !fs::exists(served_); ++i)
        std::this_thread::sleep_for(25ms);
    // The child is killed and reaped before giving up, so no server lingers on a mount that never
    // appeared.
    if (!fs::exists(served_)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
        why = "FUSE cannot mount here";
        return false;
    }
    return true;
}

void FaultyImageServer::Stop() {
    if (pid_ <= 0)
        return;
    bool done = false;
    // Up to 50 tries 100 ms apart, about 5 s: unmounting stays busy while a stalled read is still
    // on its way back.
    for (int i = 0; i < 50 && !(done = RunFusermount(mount_.string(), false)); ++i)
        std::this_thread::sleep_for(100ms);
    if (!done)
        RunFusermount(mount_.string(), true);
    // Polls 100 × 50 ms, 5 s in all, without blocking, then kills the server.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = 0;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

}  // namespace testing_support
