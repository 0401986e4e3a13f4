// A worker thread owned by whoever starts it and joined with a bounded
// wait: the owner asks it to stop (its stop_token), waits until a deadline
// and joins it only once it has ended. A thread stuck past every wait (a
// device read that never returns) is left to the end of the process rather
// than hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform {

class BoundedThread {
public:
    BoundedThread() = default;
    // Asks a running thread to stop and waits up to 10 s; a thread still
    // running then is detached.
    ~BoundedThread();
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // Starts `body` on a new thread; false when one was started before or
    // no thread could be made.
    bool start(std::function<void(std::stop_token)> body);
    void requestStop();
    // Waits until the thread has ended or `deadline` passed; true (and
    // joined) when it ended or was never started.
    bool joinUntil(std::chrono::steady_clock::time_point deadline);
    bool running() const;
    bool started() const;

private:
    // Shared with the thread, so that a thread left running past its
    // owner never touches the owner.
    struct State {
        std::mutex mutex;
        std::condition_variable endedCv;
        bool ended = false;
    };
    mutable std::mutex mutex_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool started_ = false;
    std::jthread thread_;
};

}  // namespace platform
