// The status word of a scan or a job, shared between the thread that asks
// and the worker that obeys: 0 running, 1 paused, 2 stop requested, 3 finished.
//
// A worker that waits (paused, a full ring, the end of another thread) does
// not poll: it waits in waitForStatus, and every change of any status word
// wakes it at once to look at its condition again, so a Continue or a Stop
// is obeyed without waiting out the sleep the wait allows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

enum StatusValue : std::int32_t {
    kStatusRunning = 0,
    kStatusPaused = 1,
    kStatusStopRequested = 2,
    kStatusFinished = 3,
};

// Wakes every thread in waitForStatus, to look at its condition again. Each
// change of a status word calls it; whoever changes something else that
// such a condition reads calls it after the change, holding no lock.
void notifyStatusWaiters();

namespace detail {
struct StatusWaiters {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::uint32_t> count{0};
};
StatusWaiters& statusWaiters();
}  // namespace detail

// Waits until `ready()` holds or `timeout` has passed, and returns its last
// answer. `ready` runs under the waiters' lock: it reads atomics only, takes
// no lock and has no effects.
template <class Ready>
bool waitForStatus(std::chrono::milliseconds timeout, Ready ready) {
    if (ready())
        return true;
    detail::StatusWaiters& w = detail::statusWaiters();
    // Counted before the condition is looked at under the lock, so that a
    // change either is seen by that look or finds a waiter to wake.
    w.count.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool result;
    {
        std::unique_lock lock(w.mutex);
        result = w.changed.wait_for(lock, timeout, ready);
    }
    w.count.fetch_sub(1);
    return result;
}

// An atomic 32-bit word that wakes the waiters on every change.
class StatusWord {
public:
    constexpr StatusWord(std::int32_t value = kStatusRunning) noexcept : value_(value) {}
    StatusWord(const StatusWord&) = delete;
    StatusWord& operator=(const StatusWord&) = delete;

    std::int32_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return value_.load(order);
    }
    operator std::int32_t() const noexcept { return load(); }
    void store(std::int32_t value) noexcept {
        value_.store(value);
        notifyStatusWaiters();
    }
    std::int32_t operator=(std::int32_t value) noexcept {
        store(value);
        return value;
    }
    std::int32_t exchange(std::int32_t value) noexcept {
        const std::int32_t old = value_.exchange(value);
        notifyStatusWaiters();
        return old;
    }
    bool compare_exchange_weak(std::int32_t& expected, std::int32_t desired) noexcept {
        return changed(value_.compare_exchange_weak(expected, desired));
    }
    bool compare_exchange_strong(std::int32_t& expected, std::int32_t desired) noexcept {
        return changed(value_.compare_exchange_strong(expected, desired));
    }

    // Waits up to `timeout` while the word holds `value`; returns what it
    // holds then.
    std::int32_t waitWhile(std::int32_t value, std::chrono::milliseconds timeout) const {
        waitForStatus(timeout, [&] { return value_.load() != value; });
        return load();
    }

private:
    static bool changed(bool moved) noexcept {
        if (moved)
            notifyStatusWaiters();
        return moved;
    }

    std::atomic<std::int32_t> value_;
};

// Whether the user asked the work watching `word` to stop.
inline bool stopRequested(const StatusWord& word) { return word.load() == kStatusStopRequested; }

// Sets the word from `from` to `to` only when it still holds `from`.
inline bool moveStatus(StatusWord& word, std::int32_t from, std::int32_t to) {
    return word.compare_exchange_strong(from, to);
}

}  // namespace platform
