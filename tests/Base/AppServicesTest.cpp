/*
 * Checks the application services the engine calls. A fake hands scripted message-box answers out
 * in order to whichever thread asks, and records each box with that thread. A one-button box
 * answers 0 whatever the script holds. With no fake installed, the services answer 0 and report
 * stop requested. A program end pauses a running scan, records the end and sleeps on the installed
 * clock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Base/AppServices.h"
#include "Base/Report.h"
#include "Platform/Clock.h"
#include "tests/support/FakeAppServices.h"

using testing_support::FakeAppServices;
using testing_support::RecordingReportSink;

TEST(AppServicesTest, WorkerThreadGetsTheScriptedMessageBoxAnswer) {
    FakeAppServices app;
    // Answers are used in order: 1 for the worker's box, then 0 for the main thread's.
    app.scriptMessageBoxAnswers({1, 0});
    auto answer = std::async(std::launch::async, [] {
        return std::make_pair(appServices().ShowMessageDlg("IfSaveScanData", "Yes", "No"), std::this_thread::get_id());
    });
    auto [first, worker] = answer.get();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(appServices().ShowMessageDlg("again", "Yes", "No"), 0);
    auto boxes = app.messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "IfSaveScanData");
    EXPECT_EQ(boxes[0].thread, worker);
}

TEST(AppServicesTest, OneButtonBoxAlwaysAnswersZero) {
    FakeAppServices app;
    app.scriptMessageBoxAnswers({1});
    EXPECT_EQ(appServices().ShowMessageDlg("DevSizeErr", "", ""), 0);
}

TEST(AppServicesTest, HeadlessStandInAnswersZeroAndStartsStopped) {
    EXPECT_EQ(appServices().ShowMessageDlg("x", "Yes", "No"), 0);
    EXPECT_EQ(appServices().SendMainMessage(WM_SCANHAND_END, 0, 0), 0);
    EXPECT_EQ(appServices().ScanState().load(), platform::kStatusStopRequested);
}

TEST(AppServicesTest, ProgramEndPausesARunningScanAndRecordsTheEnd) {
    FakeAppServices app;
    RecordingReportSink sink;
    platform::ManualClock clock;
    platform::setClock(&clock);
    app.ScanState() = platform::kStatusRunning;
    ReportProgramEnd("bye");
    platform::setClock(nullptr);
    EXPECT_EQ(app.ScanState().load(), platform::kStatusPaused);
    // The manual clock counts the 300 ms pause without really sleeping.
    EXPECT_EQ(clock.totalSleptMs(), 300u);
    EXPECT_EQ(app.runInfoStates(), std::vector<std::uint32_t>{1});
    auto events = sink.eventsWithCode(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].queued);
}
