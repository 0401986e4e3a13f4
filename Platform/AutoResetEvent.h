// An auto-reset event: set() wakes one waiter (or the next one to wait) and
// the event falls back to unsignalled as that waiter returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySet = false) : signalled_(initiallySet) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set();
    void wait();
    // False when the time ran out before the event was set.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_;
};

}  // namespace platform
