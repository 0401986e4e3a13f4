// Messages from worker threads to windows: order, answers, gone windows and
// shut-down.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Ui/WindowRegistry.h"
#include "tests/support/QtTestApp.h"

using platform::ui::WindowRegistry;
using testing_support::processEventsFor;
using testing_support::processEventsUntil;

namespace {

// Receiver records any code except kMsgDone; kMsgDone only triggers its callback.
constexpr std::uint32_t kMsgCount = 0x500;
constexpr std::uint32_t kMsgDone = 0x501;

// Receiver registers its widget at construction, in member order, so the widget exists before add.
// The handler records wParam and whether it ran on the UI thread, then answers wParam + 1, which
// lets a sender check that the answer is for its own message.
struct Receiver {
    QWidget widget;
    std::vector<std::uintptr_t> got;
    std::vector<bool> onUiThread;
    std::function<void()> onDone;
    platform::ui::WindowHandle handle = WindowRegistry::instance().add(
        &widget, [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
            if (msg == kMsgDone) {
                if (onDone)
                    onDone();
                return 1;
            }
            got.push_back(w);
            onUiThread.push_back(WindowRegistry::onUiThread());
            return static_cast<std::intptr_t>(w) + 1;
        });
};

}  // namespace

// modal.exec() runs a nested event loop, and the sends must be served from that loop.
TEST(WindowRegistryTest, TenThousandSendsDuringAModalDialogArriveInOrder) {
    Receiver receiver;
    QDialog modal;
    receiver.onDone = [&] { modal.accept(); };
    constexpr int kCount = 10000;
    std::atomic<int> wrongAnswers{0};
    std::thread sender([&] {
        for (int i = 0; i < kCount; ++i)
            if (WindowRegistry::instance().send(receiver.handle, kMsgCount, i, 0) != i + 1)
                ++wrongAnswers;
        // The post follows every send in the same queue, so the dialog closes only after all 10000
        // messages.
        WindowRegistry::instance().post(receiver.handle, kMsgDone, 0, 0);
    });
    // If the messages stall, the timer rejects the dialog after 60 s and the result is not
    // Accepted.
    QTimer::singleShot(60000, &modal, &QDialog::reject);  // a hang fails, it does not block the suite
    const int result = modal.exec();
    sender.join();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(wrongAnswers.load(), 0);
    ASSERT_EQ(receiver.got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(receiver.got[i], static_cast<std::uintptr_t>(i));
    EXPECT_TRUE(std::all_of(receiver.onUiThread.begin(), receiver.onUiThread.end(), [](bool b) { return b; }));
}

TEST(WindowRegistryTest, PostsAndSendsKeepOneOrder) {
    Receiver receiver;
    std::thread worker([&] {
        auto& reg = WindowRegistry::instance();
        // One queue serves both posts and sends, so the handler sees 1, 2, 3 in the order they
        // were issued.
        reg.post(receiver.handle, kMsgCount, 1, 0);
        reg.send(receiver.handle, kMsgCount, 2, 0);
        reg.post(receiver.handle, kMsgCount, 3, 0);
    });
    ASSERT_TRUE(processEventsUntil([&] { return receiver.got.size() == 3; }));
    worker.join();
    EXPECT_EQ(receiver.got, (std::vector<std::uintptr_t>{1, 2, 3}));
}

TEST(WindowRegistryTest, OnTheUiThreadASendRunsAtOnce) {
    Receiver receiver;
    // On the UI thread a send calls the handler directly: 41 is answered with 42.
    EXPECT_EQ(WindowRegistry::instance().send(receiver.handle, kMsgCount, 41, 0), 42);
    // The widget pointer works as a target as well as the handle.
    EXPECT_EQ(WindowRegistry::instance().send(&receiver.widget, kMsgCount, 1, 0), 2);
    ASSERT_EQ(receiver.got.size(), 2u);
}

TEST(WindowRegistryTest, AGoneWindowAnswersZero) {
    auto& reg = WindowRegistry::instance();
    platform::ui::WindowHandle handle;
    {
        Receiver gone;
        handle = gone.handle;
        EXPECT_TRUE(reg.exists(handle));
    }
    EXPECT_FALSE(reg.exists(handle));
    std::intptr_t answer = -1;
    // A send to a removed window from another thread returns 0 and does not block.
    std::thread([&] { answer = reg.send(handle, kMsgCount, 5, 0); }).join();
    EXPECT_EQ(answer, 0);

    // A window destroyed while the message waits in the queue: the waiting
    // sender is answered 0 and the handler never runs.
    auto receiver = std::make_unique<Receiver>();
    handle = receiver->handle;
    std::atomic<bool> answered{false};
    std::thread sender([&] {
        answer = reg.send(handle, kMsgCount, 7, 0);
        answered = true;
    });
    // The pause gives the sender time to queue its call before the receiver is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiver.reset();
    ASSERT_TRUE(processEventsUntil([&] { return answered.load(); }));
    sender.join();
    EXPECT_EQ(answer, 0);
    // The same handle is never given to another window.
    Receiver next;
    // Handles are not reused, so a send aimed at the old window can never reach a new one.
    EXPECT_NE(next.handle, handle);
}

TEST(WindowRegistryTest, ClosingReleasesWaitingSendersWithZero) {
    auto& reg = WindowRegistry::instance();
    Receiver receiver;
    std::atomic<int> released{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            if (reg.send(receiver.handle, kMsgCount, 9, 0) == 0)
                ++released;
        });
    // The UI thread is busy elsewhere and never runs the calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // beginShutdown answers all four blocked senders with 0 even though the UI thread never served
    // them.
    reg.beginShutdown();
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(released.load(), 4);
    std::intptr_t late = -1;
    // While shutdown is on, a new send is answered 0 at once.
    std::thread([&] { late = reg.send(receiver.handle, kMsgCount, 9, 0); }).join();
    EXPECT_EQ(late, 0);
    // The registry is a singleton, so shutdown must be reset for the tests that follow.
    reg.resetShutdown();
    // The abandoned calls do not reach the window afterwards.
    processEventsFor(50);
    // After processing events, none of the abandoned calls reached the handler.
    EXPECT_TRUE(receiver.got.empty());
}
