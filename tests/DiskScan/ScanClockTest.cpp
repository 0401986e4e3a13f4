#include "DiskScan/ScanClock.h"

#include <gtest/gtest.h>

#include "Base/LangText.h"
#include "Platform/Clock.h"

namespace {

class ScanRateText : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [k, v] : {std::pair{"ElapsedTime", "E"}, {"RemainTime", "R"}, {"Rate", "V"}, {"Sec", "s"},
                            {"Min", "m"}, {"ReadSuccessRate", "OK"}, {"UnreadSectors", "Lost"}})
            SetLangText(k, v);
    }
    void TearDown() override { ClearLangTexts(); }

    std::string format(ScanRateInputs in, std::uint64_t& previous) {
        std::string text = "untouched";
        EXPECT_TRUE(FormatScanRateText(text, in, previous));
        return text;
    }
};

TEST_F(ScanRateText, ElapsedTimeSwitchesFormAfterSixtyAndThirtySixHundredSeconds) {
    struct Case {
        std::uint32_t elapsed;
        const char* text;
    };
    const Case cases[] = {
        {1, "E: 01     "},      {60, "E: 60     "},       {61, "E: 01:01     "},
        {3600, "E: 60:00     "}, {3601, "E: 1:00:01     "}, {36000, "E: 10:00:00     "},
    };
    for (const Case& c : cases) {
        std::uint64_t previous = 0;
        EXPECT_EQ(format({c.elapsed, 0, 0, 0, 0, 0}, previous), c.text);
    }
    std::string text = "untouched";
    std::uint64_t previous = 0;
    EXPECT_FALSE(FormatScanRateText(text, {}, previous));
    EXPECT_EQ(text, "untouched");
}

TEST_F(ScanRateText, RemainingTimeRateAndReadSuccess) {
    // 100 s for 50 MB/s: 102400 sectors a second.
    const std::uint64_t pace = 102400;
    const std::uint64_t scanned = pace * 100;
    struct Case {
        std::uint64_t remaining;
        const char* text;
    };
    const Case cases[] = {
        {59, "E: 01:40     R: 59     V: 50(MB)/s"},
        {60, "E: 01:40     R: 01:00     V: 50(MB)/s"},
        {3600, "E: 01:40     R: 1:00:00     V: 50(MB)/s"},
    };
    for (const Case& c : cases) {
        std::uint64_t previous = 0;
        EXPECT_EQ(format({100, scanned, scanned + c.remaining * pace, 0, 0, 0}, previous), c.text);
        EXPECT_EQ(previous, c.remaining);
    }
    // Twice the rate also shows GB per minute; reads add the success rate of
    // their sectors and the sectors lost.
    std::uint64_t previous = 0;
    EXPECT_EQ(format({100, 2 * scanned, 2 * scanned, 0, 20, 1}, previous),
              "E: 01:40     R: 00     V: 100(MB)/s  5(GB)/m  OK: 95%  Lost: 1");
    // One bad sector of a large disk still shows.
    EXPECT_EQ(format({60, scanned, 2 * scanned, 0, 1ull << 31, 1}, previous), "E: 60       OK: 99%  Lost: 1");
    // Sectors scanned before the handler started do not count towards the rate.
    EXPECT_EQ(format({100, scanned, scanned, scanned, 0, 0}, previous), "E: 01:40     ");
    // No rate in the first minute.
    EXPECT_EQ(format({60, scanned, 2 * scanned, 0, 4, 0}, previous), "E: 60       OK: 100%");
}

TEST_F(ScanRateText, RemainingTimeRisingByLessThanTenPercentKeepsThePreviousValue) {
    const std::uint64_t pace = 102400, scanned = pace * 100;
    struct Step {
        std::uint64_t remaining;
        std::uint64_t shown;
    };
    const Step steps[] = {{1000, 1000}, {1099, 1000}, {1100, 1100}, {700, 700}, {769, 700}, {770, 770}};
    std::uint64_t previous = 0;
    for (const Step& s : steps) {
        format({100, scanned, scanned + s.remaining * pace, 0, 0, 0}, previous);
        EXPECT_EQ(previous, s.shown) << s.remaining;
    }
}

TEST(ScanClockTest, PausedTimeIsLeftOut) {
    platform::ManualClock manual;
    platform::setClock(&manual);
    CScanClock clock;
    clock.Start();
    manual.advance(100'000);
    clock.Pause();
    manual.advance(50'000);
    clock.Pause();  // already paused: the first pause start stands
    EXPECT_EQ(clock.ElapsedSeconds(), 150);
    EXPECT_EQ(clock.ActiveSeconds(), 100);
    manual.advance(50'000);
    clock.Resume();
    manual.advance(10'000);
    EXPECT_FALSE(clock.Paused());
    EXPECT_EQ(clock.ElapsedSeconds(), 110);
    EXPECT_EQ(clock.ActiveSeconds(), 110);
    clock.Resume();  // not paused: nothing
    EXPECT_EQ(clock.ElapsedSeconds(), 110);
    platform::setClock(nullptr);
}

// A box of the scan stands the clock; overlapping with a pause or with a
// second box, the span from the first hold to the last counts once.
TEST(ScanClockTest, WaitsForBoxesAreLeftOutAndOverlapsCountOnce) {
    platform::ManualClock manual;
    platform::setClock(&manual);
    CScanClock clock;
    clock.Start();
    manual.advance(5'000);
    clock.BeginWait();
    manual.advance(57'000);  // the user reads the box for a minute
    EXPECT_EQ(clock.ElapsedSeconds(), 5) << "a running display stands while the box waits";
    EXPECT_EQ(clock.ActiveSeconds(), 5);
    clock.EndWait();
    EXPECT_EQ(clock.ElapsedSeconds(), 5);
    EXPECT_EQ(clock.PausedSeconds(), 57);

    manual.advance(10'000);  // 15 s of scan
    clock.BeginWait();
    manual.advance(20'000);
    clock.Pause();           // the user pauses while the box waits
    manual.advance(20'000);
    clock.BeginWait();       // a second thread's box
    clock.EndWait();         // the first box answered
    manual.advance(20'000);
    EXPECT_EQ(clock.ActiveSeconds(), 15);
    clock.Resume();
    manual.advance(20'000);
    EXPECT_EQ(clock.ActiveSeconds(), 15) << "the second box still waits";
    clock.EndWait();
    clock.EndWait();  // one more than begun: nothing
    manual.advance(1'000);
    EXPECT_EQ(clock.ElapsedSeconds(), 16);
    EXPECT_EQ(clock.ActiveSeconds(), 16);
    EXPECT_FALSE(clock.Paused());

    // A scan started while a box waits begins held.
    clock.BeginWait();
    clock.Start();
    manual.advance(30'000);
    clock.EndWait();
    manual.advance(2'000);
    EXPECT_EQ(clock.ActiveSeconds(), 2);
    platform::setClock(nullptr);
}

}  // namespace

namespace {

// Wall time that can be set back while the monotonic clock runs on.
struct WallJumpClock : platform::ManualClock {
    std::int64_t wallShift = 0;
    std::int64_t nowUnixSeconds() override { return ManualClock::nowUnixSeconds() + wallShift; }
};

TEST(ScanClockTest, SpansStayRightWhenTheSystemTimeChanges) {
    WallJumpClock manual;
    platform::setClock(&manual);
    CScanClock clock;
    clock.Start();
    manual.advance(30'000);
    clock.Pause();
    manual.advance(60'000);
    manual.wallShift = -7200;  // set back two hours during the pause
    clock.Resume();
    manual.wallShift = 7200;   // and forward later
    manual.advance(10'000);
    EXPECT_EQ(clock.PausedSeconds(), 60);
    EXPECT_EQ(clock.ElapsedSeconds(), 40);
    EXPECT_EQ(clock.ActiveSeconds(), 40);
    platform::setClock(nullptr);
}

TEST(ScanClockTest, PauseAndResumeMoveTheWordOnlyBetweenRunningAndPaused) {
    platform::ManualClock manual;
    platform::setClock(&manual);
    struct Case {
        std::int32_t before;
        bool paused;
        std::int32_t afterPause;
        bool resumed;
        std::int32_t afterResume;
    };
    const Case cases[] = {{0, true, 1, true, 0}, {1, false, 1, true, 0}, {2, false, 2, false, 2},
                          {3, false, 3, false, 3}};
    for (const Case& c : cases) {
        ScanClock().Start();
        platform::StatusWord word{c.before};
        EXPECT_EQ(PauseScanAndClock(word), c.paused) << c.before;
        EXPECT_EQ(word.load(), c.afterPause) << c.before;
        EXPECT_EQ(ScanClock().Paused(), c.paused) << c.before;
        EXPECT_EQ(ResumeScanAndClock(word), c.resumed) << c.before;
        EXPECT_EQ(word.load(), c.afterResume) << c.before;
        EXPECT_FALSE(ScanClock().Paused());
    }
    // A scan stopped during a pause stays stopped; its clock's pause ends.
    platform::StatusWord word{0};
    ASSERT_TRUE(PauseScanAndClock(word));
    word = 2;
    EXPECT_FALSE(ResumeScanAndClock(word));
    EXPECT_EQ(word.load(), 2);
    EXPECT_FALSE(ScanClock().Paused());
    platform::setClock(nullptr);
}

}  // namespace
