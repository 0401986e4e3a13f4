/*
 * A flag under a mutex: set() raises it and wakes one waiter, which clears it before returning.
 */
#include "Platform/AutoResetEvent.h"

namespace platform {

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cond_.notify_one();
}

void AutoResetEvent::wait() {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [this] { return signalled_; });
    // Cleared while the lock is still held, so one set() lets only one waiter through.
    signalled_ = false;
}

bool AutoResetEvent::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cond_.wait_for(lock, timeout, [this] { return signalled_; }))
        return false;
    signalled_ = false;
    return true;
}

}  // namespace platform
