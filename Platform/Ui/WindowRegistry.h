// The program's messages between threads and windows. Windows that take
// messages register here and get a handle that is never reused; the registry
// knows which of them still exist.
//
// send: on the UI thread the handler runs at once; from any other thread the
// call is queued to the UI thread and the sender waits for the answer. The
// answer is 0 when the window is gone (also when it goes while the message
// waits), when the program is closing, or when the UI thread will never run
// the call (its application object is gone). Closing releases every waiting
// sender at once, so shut-down never hangs a worker.
// post: queued to the UI thread; dropped when the window is gone by then.
// Sends and posts from one thread reach the UI thread in the order made,
// modal loops included.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform::ui {

using WindowHandle = std::uint64_t;
using MessageHandler = std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)>;

class WindowRegistry {
public:
    static WindowRegistry& instance();

    // UI thread. Registers a window; its entry goes when the window is
    // destroyed or removed, whichever comes first.
    WindowHandle add(QObject* window, MessageHandler handler);
    void remove(WindowHandle handle);
    // 0 when the window is not registered.
    WindowHandle handleOf(const QObject* window) const;
    // The window of a handle, or nullptr (UI thread).
    QObject* objectOf(WindowHandle handle) const;
    // Any thread.
    bool exists(WindowHandle handle) const;

    std::intptr_t send(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void post(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Convenience for windows known by object (UI thread).
    std::intptr_t send(const QObject* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void post(const QObject* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    // The program is closing: every send from now on answers 0 and every
    // waiting sender is released with 0. Posts are dropped.
    void beginShutdown();
    bool closing() const { return closing_.load(std::memory_order_acquire); }
    // Undoes beginShutdown (tests that run several programs in one process).
    void resetShutdown();

    static bool onUiThread();

private:
    struct Entry {
        QPointer<QObject> window;
        MessageHandler handler;
    };
    struct Pending;
    friend struct PendingGuard;

    WindowRegistry() = default;
    std::intptr_t dispatch(WindowHandle handle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    void finish(Pending& pending, std::intptr_t result);
    bool abandoned(Pending& pending);

    mutable std::mutex mutex_;
    std::map<WindowHandle, Entry> entries_;
    std::map<const QObject*, WindowHandle> byObject_;
    WindowHandle next_ = 1;
    std::atomic<bool> closing_{false};

    std::mutex waitMutex_;
    std::condition_variable waitCv_;
};

// Registers a window for the lifetime of this member; declare it in the
// window class so that it unregisters before the window's members go.
class RegisteredWindow {
public:
    RegisteredWindow(QObject* window, MessageHandler handler)
        : handle_(WindowRegistry::instance().add(window, std::move(handler))) {}
    ~RegisteredWindow() { WindowRegistry::instance().remove(handle_); }
    RegisteredWindow(const RegisteredWindow&) = delete;
    RegisteredWindow& operator=(const RegisteredWindow&) = delete;
    WindowHandle handle() const { return handle_; }

private:
    WindowHandle handle_;
};

}  // namespace platform::ui
