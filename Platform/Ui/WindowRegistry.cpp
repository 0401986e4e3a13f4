/*
 * Keeps the table of registered windows and carries messages to their handlers on the UI thread.
 * mutex_ guards entries_, byObject_ and next_, while waitMutex_ with waitCv_ guards every Pending.
 * A cross-thread send queues a lambda on the application object that owns a PendingGuard, then
 * waits until finish marks the Pending done or closing is set. The queued run, the guard's
 * destructor and the sender's release each check done under waitMutex_ first, so only the first of
 * them decides the answer.
 */
#include "Platform/Ui/WindowRegistry.h"

#include <QCoreApplication>
#include <QThread>

namespace platform::ui {

// done and result are read and written only under waitMutex_.
struct WindowRegistry::Pending {
    bool done = false;
    std::intptr_t result = 0;
};

// Owned by the queued call: when the call is dropped unrun (its application
// object went away), the sender still gets its answer, 0.
struct PendingGuard {
    PendingGuard(WindowRegistry* r, std::shared_ptr<WindowRegistry::Pending> p) : registry(r), pending(std::move(p)) {}
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;
    // Runs when the queued lambda is destroyed, whether or not it ran; after a run, finish has
    // already set done, so this call has no effect.
    ~PendingGuard() { registry->finish(*pending, 0); }
    WindowRegistry* registry;
    std::shared_ptr<WindowRegistry::Pending> pending;
};

WindowRegistry& WindowRegistry::instance() {
    static WindowRegistry registry;
    return registry;
}

bool WindowRegistry::onUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

WindowHandle WindowRegistry::add(QObject* window, MessageHandler handler) {
    if (!window)
        return 0;
    WindowHandle handle;
    {
        std::lock_guard lock(mutex_);
        // Handles start at 1 and only grow, so 0 means no window and no handle is reused.
        handle = next_++;
        entries_[handle] = Entry{QPointer<QObject>(window), std::move(handler)};
        // A second add of the same object points byObject_ at the new handle; the older entry
        // stays until its handle is removed.
        byObject_[window] = handle;
    }
    // The destroyed connection removes the entry even without a RegisteredWindow; remove returns
    // early on a missing handle, so both paths may run.
    QObject::connect(window, &QObject::destroyed, [this, handle] { remove(handle); });
    return handle;
}

void WindowRegistry::remove(WindowHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end())
        return;
    // byObject_ is keyed by object, so finding a handle's entry takes a linear scan.
    for (auto o = byObject_.begin(); o != byObject_.end(); ++o)
        if (o->second == handle) {
            byObject_.erase(o);
            break;
        }
    entries_.erase(it);
}

WindowHandle WindowRegistry::handleOf(const QObject* window) const {
    std::lock_guard lock(mutex_);
    auto it = byObject_.find(window);
    return it == byObject_.end() ? 0 : it->second;
}

QObject* WindowRegistry::objectOf(WindowHandle handle) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second.window.data();
}

bool WindowRegistry::exists(WindowHandle handle) const {
    std::lock_guard lock(mutex_);
    return entries_.count(handle) != 0;
}

std::intptr_t WindowRegistry::dispatch(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
    MessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(handle);
        // An entry whose QPointer is already null answers 0, like a missing one.
        if (it == entries_.end() || !it->second.window)
            return 0;
        // The handler is copied out so that it runs without mutex_ held and may itself call back
        // into the registry.
        handler = it->second.handler;
    }
    if (!handler)
        return 0;
    try {
        return handler(message, wParam, lParam);
    } catch (...) {
        // A handler's failure never crosses into the event loop.
        return 0;
    }
}

void WindowRegistry::finish(Pending& pending, std::intptr_t result) {
    {
        std::lock_guard lock(waitMutex_);
        // The first caller wins; later results are dropped.
        if (pending.done)
            return;
        pending.done = true;
        pending.result = result;
    }
    waitCv_.notify_all();
}

bool WindowRegistry::abandoned(Pending& pending) {
    std::lock_guard lock(waitMutex_);
    return pending.done;
}

std::intptr_t WindowRegistry::send(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    // Handle 0 is never issued, so it answers 0 without a lookup.
    if (closing() || handle == 0)
        return 0;
    // On the UI thread the handler runs directly, because a queued call waited for there could
    // never run.
    if (onUiThread())
        return dispatch(handle, message, wParam, lParam);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !exists(handle))
        return 0;

    auto pending = std::make_shared<Pending>();
    auto guard = std::make_shared<PendingGuard>(this, pending);
    QMetaObject::invokeMethod(
        app,
        [this, guard, handle, message, wParam, lParam] {
            // A sender released by shut-down no longer waits for this call.
            if (closing() || abandoned(*guard->pending))
                return;
            finish(*guard->pending, dispatch(handle, message, wParam, lParam));
        },
        Qt::QueuedConnection);
    // Dropping the local reference leaves the queued lambda as the guard's only owner, so a lambda
    // destroyed unrun finishes the Pending with 0.
    guard.reset();

    std::unique_lock lock(waitMutex_);
    // Wakes on finish or on beginShutdown. Both notify after changing state under waitMutex_, so
    // no wake falls between the predicate check and the wait.
    waitCv_.wait(lock, [&] { return pending->done || closing(); });
    if (!pending->done) {
        pending->done = true;  // abandoned: the queued call will not run the handler
        return 0;
    }
    return pending->result;
}

void WindowRegistry::post(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (closing() || handle == 0)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [this, handle, message, wParam, lParam] {
            // closing is checked both when the post is made and when it runs; a window gone by
            // then makes dispatch return 0.
            if (!closing())
                dispatch(handle, message, wParam, lParam);
        },
        Qt::QueuedConnection);
}

std::intptr_t WindowRegistry::send(const QObject* window, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) {
    // An unregistered object yields handle 0, which send answers with 0.
    return send(handleOf(window), message, wParam, lParam);
}

void WindowRegistry::post(const QObject* window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
    post(handleOf(window), message, wParam, lParam);
}

void WindowRegistry::beginShutdown() {
    {
        std::lock_guard lock(waitMutex_);
        // Stored under waitMutex_ so that a sender between its predicate check and its wait cannot
        // miss the wake.
        closing_.store(true, std::memory_order_release);
    }
    waitCv_.notify_all();
}

// Only clears the flag; senders released earlier stay released.
void WindowRegistry::resetShutdown() { closing_.store(false, std::memory_order_release); }

}  // namespace platform::ui
