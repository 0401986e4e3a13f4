/*
 * Runs one body on a std::jthread and tracks its end through a State shared with that thread, so
 * joinUntil can wait on a condition variable with a deadline instead of blocking in join. start
 * succeeds once; requestStop, joinUntil and the destructor then act on that thread, and a thread
 * still running after the destructor's wait is detached.
 */
#include "Platform/BoundedThread.h"

#include <system_error>

#include "Platform/AltSignalStack.h"

namespace platform {

BoundedThread::~BoundedThread() {
    requestStop();
    if (!joinUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        std::lock_guard lock(mutex_);
        if (thread_.joinable())
            thread_.detach();
    }
}

bool BoundedThread::start(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    if (started_)
        return false;
    try {
        thread_ = std::jthread([state = state_, body = std::move(body)](std::stop_token stop) {
            const AltSignalStack altStack;
            try {
                body(stop);
            } catch (...) {
                // Nothing leaves a thread's entry function.
            }
            std::lock_guard lock(state->mutex);
            state->ended = true;
            state->endedCv.notify_all();
        });
    } catch (const std::system_error&) {
        // started_ stays false, so start may be tried again.
        return false;
    }
    started_ = true;
    return true;
}

void BoundedThread::requestStop() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable())
        thread_.request_stop();
}

bool BoundedThread::joinUntil(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<State> state;
    {
        std::lock_guard own(mutex_);
        if (!started_)
            return true;
        state = state_;
    }
    {
        std::unique_lock lock(state->mutex);
        if (!state->endedCv.wait_until(lock, deadline, [&] { return state->ended; }))
            return false;
    }
    std::jthread ended;
    {
        std::lock_guard own(mutex_);
        // Moved out under the lock and joined outside it; the join is short because the body has
        // already returned. A second caller finds an empty thread, which is not joinable.
        ended = std::move(thread_);
    }
    if (ended.joinable())
        ended.join();
    return true;
}

bool BoundedThread::running() const {
    std::lock_guard own(mutex_);
    std::lock_guard lock(state_->mutex);
    return started_ && !state_->ended;
}

bool BoundedThread::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

}  // namespace platform
