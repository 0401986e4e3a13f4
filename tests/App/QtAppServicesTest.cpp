// The windowed application services: calls from workers reach the UI thread,
// and closing never leaves a worker waiting.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "App/MessageDlg.h"
#include "App/QtAppServices.h"
#include "Base/LangText.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUrlOpener.h"
#include "tests/support/TestSkin.h"

using platform::ui::WindowRegistry;

// Constructing QtAppServices makes it what appServices() returns, so worker threads reach this
// object through the global accessor. The window's handler records each message and answers twice
// its number, which shows that a return value came from the UI thread's handler.
TEST(QtAppServicesTest, WorkersReachTheMainWindowAndTheMessageBox) {
    testing_support::TestSkin skin;
    QtAppServices services;
    EXPECT_EQ(&appServices(), &services);
    QWidget mainWindow;
    std::vector<std::uint32_t> got;
    platform::ui::RegisteredWindow reg(&mainWindow, [&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
        got.push_back(m);
        return static_cast<std::intptr_t>(m) * 2;
    });
    std::intptr_t answer = -1;
    // Before SetMainWindow there is no window to send to: the call returns 0 and the handler never
    // runs, since the later check of got lists only the worker's two messages.
    std::thread([&] { answer = appServices().SendMainMessage(WM_SCANHAND_START, 0, 0); }).join();
    EXPECT_EQ(answer, 0);  // no main window yet
    services.SetMainWindow(reg.handle());

    std::atomic<bool> done{false};
    std::int32_t boxAnswer = -1;
    // SendMainMessage and ShowMessageDlg wait for the UI thread, so the main thread must pump
    // events with processEventsUntil before joining; joining first would leave both threads
    // waiting on each other.
    std::thread worker([&] {
        answer = appServices().SendMainMessage(WM_SCANHAND_START, 0, 0);
        appServices().PostMainMessage(WM_SCANHAND_END, 0, 0);
        boxAnswer = appServices().ShowMessageDlg("Continue?", "Yes", "No");
        done = true;
    });
    // Answer the box the worker opened, from inside its modal loop.
    QTimer answerer;
    // The timer fires inside the modal loop that the worker's box runs on the UI thread. It clicks
    // the first button, which ShowMessageDlg reports as 1.
    QObject::connect(&answerer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget()))
            box->FirstButton().click();
    });
    answerer.start(10);
    ASSERT_TRUE(testing_support::processEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answer, WM_SCANHAND_START * 2);
    EXPECT_EQ(boxAnswer, 1);
    // The posted message also reaches the handler, and it arrives after the sent one.
    EXPECT_EQ(got, (std::vector<std::uint32_t>{WM_SCANHAND_START, WM_SCANHAND_END}));
    EXPECT_TRUE(services.ViewExists(reg.handle()));
    EXPECT_FALSE(services.ViewExists(0));
    // The services keep a scan state that ScanState() exposes; this sequence of calls leaves it at
    // kStatusStopRequested.
    EXPECT_EQ(services.ScanState().load(), platform::kStatusStopRequested);
}

// No events are processed after the threads start, so both calls stay blocked until BeginShutdown
// releases them with 0.
TEST(QtAppServicesTest, ClosingReleasesAWorkerWaitingForTheUi) {
    QtAppServices services;
    QWidget mainWindow;
    platform::ui::RegisteredWindow reg(&mainWindow, [](std::uint32_t, std::uintptr_t, std::intptr_t) { return 5; });
    services.SetMainWindow(reg.handle());
    std::atomic<int> released{0};
    // Each thread adds 1 only when its call came back with 0, so a total of 2 means both were
    // released.
    std::thread a([&] { released += appServices().SendMainMessage(1, 0, 0) == 0; });
    std::thread b([&] { released += appServices().ShowMessageDlg("x", "", "") == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the UI thread never gets to them
    services.BeginShutdown();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    // The shutdown state lives in the WindowRegistry singleton, so it is reset here and later
    // tests can send to windows again.
    WindowRegistry::instance().resetShutdown();
    // Pumping events after the reset shows that neither released call is still queued: no box
    // opens afterwards.
    testing_support::processEventsFor(20);  // the abandoned calls run nothing
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// RecordingUrlOpener captures the URLs instead of handing them to the desktop. Relative and empty
// paths are refused and open nothing, which is why exactly one URL is recorded.
TEST(QtAppServicesTest, FilesGoToTheDesktopAsFileUrls) {
    testing_support::RecordingUrlOpener opener;
    QtAppServices services;
    EXPECT_TRUE(services.OpenWithDesktop("/tmp/Data Recovery/报告 #1.docx"));
    EXPECT_FALSE(services.OpenWithDesktop("relative/name.txt"));
    EXPECT_FALSE(services.OpenWithDesktop(""));
    ASSERT_EQ(opener.opened().size(), 1);
    // The space, the non-ASCII name and the '#' would break a URL built as plain text ('#' would
    // start a fragment). The round trip through toLocalFile shows the path was encoded as a file
    // URL.
    const QUrl url(opener.opened().front());
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(url.toLocalFile(), QString::fromUtf8("/tmp/Data Recovery/报告 #1.docx"));
}
