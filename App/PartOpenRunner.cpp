/*
 * Keeps one worker thread at a time for PartOpenThread, reached through the PartOpenRunner()
 * instance. Start hands the thread the caller's status word, and Stop moves that word from running
 * to stop-requested. As the thread exits, it clears running_ and signals ended_, which Join waits
 * for.
 */
#include "App/PartOpenRunner.h"

#include "ParseFileSystem/FileSystems.h"

CPartOpenRunner::~CPartOpenRunner() {
    Stop();
    if (!Join(std::chrono::seconds(10)) && thread_.joinable())
        thread_.detach();  // the process ends around it
}

bool CPartOpenRunner::Start(platform::StatusWord& state) {
    std::unique_lock lock(mutex_);
    if (running_)
        return false;
    // A std::thread that is still joinable must be joined before it is assigned over, or the
    // program terminates.
    if (thread_.joinable())
        thread_.join();  // ended: only the join was left
    state = platform::kStatusRunning;
    state_ = &state;
    running_ = true;
    try {
        thread_ = std::thread([this, &state] {
            PartOpenThread(state);
            std::lock_guard guard(mutex_);
            running_ = false;
            ended_.notify_all();
        });
    } catch (...) {
        running_ = false;
        return false;
    }
    return true;
}

void CPartOpenRunner::Stop() {
    std::lock_guard lock(mutex_);
    if (running_ && state_)
        platform::moveStatus(*state_, platform::kStatusRunning, platform::kStatusStopRequested);
}

bool CPartOpenRunner::Join(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, timeout, [this] { return !running_; }))
        return false;
    // The thread is taken out and joined with the lock released, so Running and Stop are not
    // blocked during the join.
    std::thread done = std::move(thread_);
    lock.unlock();
    if (done.joinable())
        done.join();
    return true;
}

bool CPartOpenRunner::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

CPartOpenRunner& PartOpenRunner() {
    static CPartOpenRunner runner;
    return runner;
}
