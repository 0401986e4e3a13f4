#include "Platform/StatusWord.h"

namespace platform {

namespace detail {
StatusWaiters& statusWaiters() {
    // Never destroyed: workers left to the process's end may still change
    // a word after the statics are gone.
    static StatusWaiters* waiters = new StatusWaiters;
    return *waiters;
}
}  // namespace detail

void notifyStatusWaiters() {
    detail::StatusWaiters& w = detail::statusWaiters();
    // Pairs with the fence in waitForStatus: either that waiter's look sees
    // this change or this sees the waiter.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (w.count.load(std::memory_order_relaxed) == 0)
        return;
    // Taking the lock orders this wake after a waiter's look that missed
    // the change: that waiter is then inside wait_for and gets the wake.
    { std::lock_guard lock(w.mutex); }
    w.changed.notify_all();
}

}  // namespace platform
