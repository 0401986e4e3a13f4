// The single-instance lock and the termination signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>

#include "Platform/BoundedThread.h"
#include "Platform/InstanceLock.h"
#include "Platform/TerminationSignals.h"

namespace fs = std::filesystem;

namespace {

// A private runtime folder for the lock files of one test.
class RuntimeFolder {
public:
    // The folder name carries the process id, so test processes running side by side get separate
    // folders; pointing XDG_RUNTIME_DIR at it makes InstanceLock::lockPath put its lock files
    // there, and the earlier value is saved for the destructor.
    RuntimeFolder() {
        path_ = fs::temp_directory_path() / ("lock-test-" + std::to_string(::getpid()));
        fs::create_directories(path_);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            old_ = old;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~RuntimeFolder() {
        // An empty saved value means there was nothing to put back, so the variable is removed
        // instead of being restored.
        if (old_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        // The environment is restored before the folder and any lock files left inside it are
        // deleted.
        fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::string old_;
};

}  // namespace

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    RuntimeFolder runtime;
    platform::InstanceLock first, second;
    // Acquiring also creates the lock file, named after the lock name with ".lock", in the runtime
    // folder.
    EXPECT_EQ(first.acquire("Prog-General"), platform::InstanceLock::Outcome::Acquired);
    EXPECT_TRUE(fs::exists(runtime.path() / "Prog-General.lock"));
    EXPECT_EQ(second.acquire("Prog-General"), platform::InstanceLock::Outcome::HeldElsewhere);
    EXPECT_FALSE(second.held());
    // Another edition has a lock of its own.
    platform::InstanceLock other;
    // A different name gives a different lock file, so it is acquired while "Prog-General" is
    // still held.
    EXPECT_EQ(other.acquire("Prog-DedeDidiv"), platform::InstanceLock::Outcome::Acquired);
    first.release();
    // Once the first holder releases, the same object that was refused before can acquire the
    // lock.
    EXPECT_EQ(second.acquire("Prog-General"), platform::InstanceLock::Outcome::Acquired);
}

TEST(InstanceLockTest, LockOfAKilledProcessIsFree) {
    RuntimeFolder runtime;
    // Another process holding the same kind of lock, as a running instance does.
    const std::string path = platform::InstanceLock::lockPath("Prog-General");
    // The child takes an exclusive flock on the very path lockPath gives, so it competes for the
    // same lock an InstanceLock takes.
    const std::string script = "import fcntl, os, time\n"
                               "fd = os.open('" + path + "', os.O_RDWR | os.O_CREAT)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                               "time.sleep(60)\n";
    const char* argv[] = {"python3", "-c", script.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "python3", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    platform::InstanceLock mine;
    platform::InstanceLock::Outcome seen = platform::InstanceLock::Outcome::Acquired;
    // The other process takes the lock once it has started (slow on a busy machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Until the child holds the lock, acquire keeps succeeding; the loop ends on the first refusal
    // or at the 30 s deadline.
    while ((seen = mine.acquire("Prog-General")) == platform::InstanceLock::Outcome::Acquired &&
           std::chrono::steady_clock::now() < deadline) {
        // Each successful acquire is released at once, or the child could never take the lock and
        // the loop would run to the deadline.
        mine.release();
        ::usleep(5000);
    }
    EXPECT_EQ(seen, platform::InstanceLock::Outcome::HeldElsewhere);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // SIGKILL gives the child no chance to release, yet its flock ends when the process dies;
    // waitpid makes sure it has died before the lock is tried again.
    EXPECT_EQ(mine.acquire("Prog-General"), platform::InstanceLock::Outcome::Acquired);
}

TEST(InstanceLockTest, NamesBecomeOneHarmlessPathPart) {
    // Traced through the cases: "/" and spaces become "_", a leading "." becomes "_" (so ".."
    // becomes "_."), an empty name becomes "instance", and 300 characters are cut to 128.
    EXPECT_EQ(platform::InstanceLock::sanitiseName("DiskRecoverySingleRun-General"), "DiskRecoverySingleRun-General");
    EXPECT_EQ(platform::InstanceLock::sanitiseName("../../etc/x y"), "_._.._etc_x_y");
    EXPECT_EQ(platform::InstanceLock::sanitiseName(".."), "_.");
    EXPECT_EQ(platform::InstanceLock::sanitiseName(""), "instance");
    EXPECT_EQ(platform::InstanceLock::sanitiseName(std::string(300, 'a')).size(), 128u);

    RuntimeFolder runtime;
    EXPECT_EQ(platform::InstanceLock::lockPath("a/b"), (runtime.path() / "a_b.lock").string());
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    // A relative XDG_RUNTIME_DIR is not used; the path falls back to /tmp, with the user id added
    // to the name.
    EXPECT_EQ(platform::InstanceLock::lockPath("a"), "/tmp/a-" + std::to_string(::getuid()) + ".lock");
}

TEST(TerminationSignalsTest, EachSignalArrivesOnThePipe) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        platform::TerminationSignals signals;
        ASSERT_TRUE(signals.installed());
        // take returns 0 when no signal is waiting, and the signal's number otherwise, one per
        // call.
        EXPECT_EQ(signals.take(), 0);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            ::raise(signal);
            EXPECT_EQ(signals.take(), signal);
        }
        EXPECT_EQ(signals.take(), 0);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    // Destroying the TerminationSignals object puts back the SIGTERM handler that was there before
    // it.
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the earlier handler is back";
}

TEST(BoundedThreadTest, StopsJoinsAndGivesUpAtTheDeadline) {
    using namespace std::chrono_literals;
    platform::BoundedThread never;
    // With no thread started, joinUntil succeeds at once, even with a deadline that has already
    // passed.
    EXPECT_TRUE(never.joinUntil(std::chrono::steady_clock::now())) << "nothing started";

    platform::BoundedThread worker;
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(worker.start([&](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        sawStop = true;
    }));
    EXPECT_FALSE(worker.start([](std::stop_token) {})) << "one thread per object";
    EXPECT_TRUE(worker.running());
    EXPECT_FALSE(worker.joinUntil(std::chrono::steady_clock::now() + 20ms)) << "still running";
    // requestStop sets the stop_token the body polls; the body then returns and the join finishes.
    worker.requestStop();
    EXPECT_TRUE(worker.joinUntil(std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(worker.running());

    // A body that ignores the stop keeps running past the deadline.
    std::atomic<bool> release{false};
    platform::BoundedThread stuck;
    ASSERT_TRUE(stuck.start([&](std::stop_token) {
        while (!release)
            std::this_thread::sleep_for(1ms);
    }));
    stuck.requestStop();
    // A stop request does not force the body to end, so joinUntil gives up at the deadline; the
    // thread can still be joined later once it returns, as the next lines show.
    EXPECT_FALSE(stuck.joinUntil(std::chrono::steady_clock::now() + 30ms));
    release = true;
    EXPECT_TRUE(stuck.joinUntil(std::chrono::steady_clock::now() + 5s));
}
