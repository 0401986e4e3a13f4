/*
 * Tests the process-wide progress slot and the progress dialog. SetProgressInfo fills the slot
 * only while it is empty, GetProgressInfo looks without emptying it, and TakeProgressInfo empties
 * it. Only one dialog may be open at a time. RunProgressJob runs a worker that watches a
 * StatusWord, shows its deposits in the dialog (here the fake app services), and returns true only
 * when the job finishes. When no fake app services are made, the job runs without a dialog.
 */
#include "Base/ProgressInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/FakeAppServices.h"

using namespace std::chrono_literals;
using testing_support::FakeAppServices;

namespace {

CProgressInfo countRecord(std::uint32_t kind, std::uint32_t done, std::uint32_t total) {
    CProgressInfo info;
    info.kind = kind;
    info.count = {done, total};
    return info;
}

class ProgressInfoTest : public testing::Test {
protected:
    // The slot is shared by the whole process, so each test starts and ends with it empty.
    void SetUp() override { ClearProgressInfo(); }
    void TearDown() override { ClearProgressInfo(); }
};

}  // namespace

TEST_F(ProgressInfoTest, TheSlotKeepsTheFirstDepositUntilItIsTaken) {
    CProgressInfo out;
    EXPECT_FALSE(TakeProgressInfo(out));
    SetProgressInfo(countRecord(kProgressSaveRecords, 1, 10));
    // Dropped, because the first record has not yet been taken.
    SetProgressInfo(countRecord(kProgressSaveRecords, 2, 10));

    CProgressInfo peek;
    ASSERT_TRUE(GetProgressInfo(peek));
    EXPECT_EQ(peek.count.done, 1u);
    ASSERT_TRUE(TakeProgressInfo(out)) << "looking does not empty the slot";
    EXPECT_EQ(out.kind, kProgressSaveRecords);
    EXPECT_EQ(out.count.done, 1u) << "the second deposit was dropped";
    EXPECT_FALSE(TakeProgressInfo(out));

    SetProgressInfo(countRecord(kProgressSaveRecords, 3, 10));
    ASSERT_TRUE(TakeProgressInfo(out));
    EXPECT_EQ(out.count.done, 3u);
}

TEST_F(ProgressInfoTest, ThreeTextsAreCutToTheirFields) {
    PostProgressText("Message", "WaiteGetDevInfo", "");
    CProgressInfo out;
    ASSERT_TRUE(TakeProgressInfo(out));
    EXPECT_EQ(out.kind, kProgressTexts);
    EXPECT_EQ(std::u16string(out.texts.text1), u"Message");
    EXPECT_EQ(std::u16string(out.texts.text2), u"WaiteGetDevInfo");
    EXPECT_EQ(out.texts.text3[0], u'\0');

    const std::string longText(300, 'x');
    // 62 letters and a character outside the basic plane: its pair would not fit.
    const std::string tight = std::string(62, 'a') + "\xF0\x9F\x98\x80";
    PostProgressText(tight, longText, "/dev/sdb \xE4\xB8\xAD");
    ASSERT_TRUE(TakeProgressInfo(out));
    EXPECT_EQ(std::u16string(out.texts.text1), std::u16string(62, u'a'));
    EXPECT_EQ(std::u16string(out.texts.text2), std::u16string(127, u'x'));
    EXPECT_EQ(std::u16string(out.texts.text3), u"/dev/sdb \u4E2D");
}

TEST_F(ProgressInfoTest, ASecondDialogIsRefusedAndTheRecordKept) {
    FakeAppServices app;
    platform::StatusWord first{0}, second{0};
    SetProgressInfo(countRecord(kProgressLoadRecords, 5, 9));
    // Opening the dialog clears any pending record.
    ASSERT_TRUE(OpenProgressDlg(first));
    CProgressInfo out;
    EXPECT_FALSE(GetProgressInfo(out) && out.kind != kProgressNone) << "opening clears the record";

    SetProgressInfo(countRecord(kProgressLoadRecords, 6, 9));
    // Refused while the first dialog is still open, and the pending record is left as it was.
    EXPECT_FALSE(OpenProgressDlg(second));
    ASSERT_TRUE(GetProgressInfo(out));
    EXPECT_EQ(out.count.done, 6u) << "a refused open leaves the record alone";

    // A finished status lets the dialog run end with true and close, which frees the way for the
    // second open. A stop request makes the run return false.
    first = platform::kStatusFinished;
    EXPECT_TRUE(RunProgressDlg());
    EXPECT_TRUE(OpenProgressDlg(second)) << "the first dialog is gone";
    second = platform::kStatusStopRequested;
    EXPECT_FALSE(RunProgressDlg());
}

TEST_F(ProgressInfoTest, AFinishedJobSucceedsAndItsProgressIsShown) {
    FakeAppServices app;
    // Starts at an unrelated value and still ends as finished.
    platform::StatusWord status{99};
    bool ok = RunProgressJob(status, [](platform::StatusWord&) {
        SetProgressInfo(countRecord(kProgressSaveRecords, 4, 4));
        std::this_thread::sleep_for(30ms);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(status.load(), platform::kStatusFinished);
    // The last record the dialog showed is the worker's final deposit.
    auto shown = app.progressShown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().kind, kProgressSaveRecords);
    EXPECT_EQ(shown.back().count.done, 4u);
}

TEST_F(ProgressInfoTest, StopClosesTheDialogButTheStarterWaitsForTheWorker) {
    FakeAppServices app;
    // Stop is pressed after 30 ms. The worker then keeps running for 100 ms and reads the job.
    // workerEnded being true proves RunProgressJob waited for the worker before returning, so
    // job.reset cannot free memory the worker still reads.
    app.pressStopAfter(30ms);
    platform::StatusWord status{0};
    std::atomic<bool> workerEnded{false};
    struct Job {
        std::vector<int> data = std::vector<int>(1000, 7);
    };
    auto job = std::make_unique<Job>();
    bool ok = RunProgressJob(status, [&](platform::StatusWord& st) {
        while (st.load() == platform::kStatusRunning)
            std::this_thread::sleep_for(2ms);
        // Still busy a while after the Stop, and still using the job.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(job->data[999], 7);
        workerEnded = true;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(status.load(), platform::kStatusStopRequested);
    EXPECT_TRUE(workerEnded) << "the starter returned while its worker still ran";
    job.reset();  // safe only because the worker has ended
}

TEST_F(ProgressInfoTest, FailingAndThrowingWorkersEndTheDialog) {
    FakeAppServices app;
    platform::StatusWord status{0};
    // A worker that requests a stop and one that throws both give false. The dialog ran once for
    // each, so both ways out end it.
    EXPECT_FALSE(RunProgressJob(status, [](platform::StatusWord& st) { st = platform::kStatusStopRequested; }));
    EXPECT_FALSE(RunProgressJob(status, [](platform::StatusWord&) { throw std::runtime_error("bug"); }));
    EXPECT_EQ(status.load(), platform::kStatusStopRequested);
    EXPECT_EQ(app.progressDlgRuns(), 2);
}

TEST_F(ProgressInfoTest, NoWorkerStartsWhileAnotherDialogIsOpen) {
    FakeAppServices app;
    platform::StatusWord other{0}, status{0};
    ASSERT_TRUE(OpenProgressDlg(other));
    bool ran = false;
    // Another dialog is already open, so the job is refused before its worker starts.
    EXPECT_FALSE(RunProgressJob(status, [&](platform::StatusWord&) { ran = true; }));
    EXPECT_FALSE(ran);
    other = platform::kStatusFinished;
    EXPECT_TRUE(RunProgressDlg());
}

TEST_F(ProgressInfoTest, HeadlessRunsTheJobToItsEnd) {
    // No fake app services exist here, so there is no dialog. The job's five steps all run, and
    // afterwards no dialog remains to run.
    platform::StatusWord status{0};
    std::atomic<int> steps{0};
    EXPECT_TRUE(RunProgressJob(status, [&](platform::StatusWord& st) {
        for (int i = 0; i < 5 && st.load() == platform::kStatusRunning; ++i) {
            std::this_thread::sleep_for(10ms);
            ++steps;
        }
    }));
    EXPECT_EQ(steps.load(), 5);
    EXPECT_FALSE(RunProgressDlg()) << "no dialog is open any more";
}
