/*
 * Checks the tagged allocator through its counters and reports: each block is zeroed and carries a
 * tag in front and a guard behind, damage to either is reported once per call site, copies into a
 * block are cut at its end, and growth past each gigabyte level from three is reported. Failed
 * allocations and fatal errors end the process; one test swaps the exit for an exception to watch
 * that path. A last test checks the live-thread count kept by trace scopes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Base/LangText.h"
#include "Base/Report.h"
#include "Base/TaggedMemory.h"
#include "Base/ThreadTrace.h"
#include "Platform/Clock.h"
#include "tests/support/FakeAppServices.h"

using testing_support::FakeAppServices;
using testing_support::RecordingReportSink;

namespace {

// Reports are caught by the recording sink, which lives for the whole test, so each test reads
// back only its own events by code.
class TaggedMemoryTest : public ::testing::Test {
protected:
    // Clears the per-site "already reported" memory, so each test sees its first report again.
    void SetUp() override { ResetMemReportsForTests(); }
    RecordingReportSink reports;
};

TEST_F(TaggedMemoryTest, BlockIsZeroedAndCountsItsOverhead) {
    std::uint64_t before = MemInUseBytes();
    auto* p = static_cast<unsigned char*>(MemAlloc(100, 1));
    // The 9 extra bytes are the block's tag and guard overhead: 100 requested gives 109 counted.
    EXPECT_EQ(MemInUseBytes() - before, 109u);
    EXPECT_EQ(MemBlockSize(p), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0);
    EXPECT_TRUE(MemFree(p));
    EXPECT_EQ(MemInUseBytes(), before);
}

TEST_F(TaggedMemoryTest, ZeroSizeGivesAValidEmptyBlock) {
    std::uint64_t before = MemInUseBytes();
    void* p = MemAlloc(0, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemBlockSize(p), 0u);
    EXPECT_TRUE(MemFree(p));
    EXPECT_EQ(MemInUseBytes(), before);
    EXPECT_TRUE(reports.events().empty());
}

TEST_F(TaggedMemoryTest, WrongTagIsReportedOnceAsSite999AndLeaksTheBlock) {
    auto* p = static_cast<unsigned char*>(MemAlloc(16, 3));
    std::uint64_t held = MemInUseBytes();
    // The byte eight before the data belongs to the tag; flipping it makes the block
    // unrecognisable and then restores it so it can still be freed.
    unsigned char saved = p[-8];
    p[-8] ^= 0xFF;
    EXPECT_FALSE(MemFree(p));
    EXPECT_FALSE(MemFree(p));
    auto events = reports.eventsWithCode(16);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Mem begin err: 999  ");
    // A block with a bad tag is not released, so its 25 counted bytes stay in use.
    EXPECT_EQ(MemInUseBytes(), held);
    p[-8] = saved;
    EXPECT_TRUE(MemFree(p));
}

TEST_F(TaggedMemoryTest, OverwrittenGuardIsReportedOncePerSiteAndStillFreed) {
    std::uint64_t before = MemInUseBytes();
    for (int i = 0; i < 2; ++i) {
        auto* p = static_cast<unsigned char*>(MemAlloc(32, 77));
        // Writes the first byte past the 32 requested, which is the guard.
        p[32] = 0;
        EXPECT_TRUE(MemFree(p));
    }
    auto events = reports.eventsWithCode(17);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Mem end err: 77  ");
    // The damaged blocks' bytes stay counted: their size field is not trusted.
    EXPECT_EQ(MemInUseBytes() - before, 2u * (32 + 9));
    // Puts the counter back, since the two damaged blocks stay counted.
    SetMemInUseForTests(before);
}

TEST_F(TaggedMemoryTest, CopiesAreCutAtTheBlockEnd) {
    auto* block = static_cast<unsigned char*>(MemAlloc(100, 4));
    unsigned char src[200];
    std::memset(src, 0xAB, sizeof src);

    // Copying 200 bytes into a 100-byte block writes only 100 and still returns the block.
    EXPECT_EQ(MemCopyTo(block, src, 200, 50), block);
    EXPECT_EQ(block[99], 0xAB);
    EXPECT_TRUE(MemFree(block));  // guard intact: nothing written past the end

    block = static_cast<unsigned char*>(MemAlloc(100, 4));
    // An offset equal to the block size leaves no room, so nothing is copied.
    EXPECT_EQ(MemCopyToAt(block, 100, src, 1, 51), nullptr);
    // Offset 90 plus 20 bytes is cut to the 10 that fit, and the return points at the offset.
    EXPECT_EQ(MemCopyToAt(block, 90, src, 20, 52), block + 90);
    EXPECT_EQ(block[99], 0xAB);
    EXPECT_EQ(block[89], 0);
    EXPECT_EQ(MemCopyTo(block, nullptr, 10, 53), nullptr);
    EXPECT_EQ(MemCopyTo(block, src, 0, 53), nullptr);
    EXPECT_TRUE(MemFree(block));

    auto cut = reports.eventsWithCode(18);
    // The first three copies are each cut or refused and reported, and the first event names site
    // 50; the null-source and zero-length calls return null.
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].text, "Mem oper: 50  ");
}

TEST_F(TaggedMemoryTest, MemBigIsReportedOncePerGigabyteLevelFromThree) {
    std::uint64_t real = MemInUseBytes();
    constexpr std::uint64_t kGiB = 1ull << 30;
    // Starting 50 bytes under 3 GiB, a 109-byte block crosses the level.
    SetMemInUseForTests(3 * kGiB - 50);
    void* a = MemAlloc(100, 5);  // crosses 3 GiB
    MemFree(a);
    // Each level is reported only once, so crossing 3 GiB again adds nothing.
    a = MemAlloc(100, 5);  // crosses again: nothing new
    MemFree(a);
    SetMemInUseForTests(4 * kGiB - 50);
    a = MemAlloc(100, 5);
    MemFree(a);
    SetMemInUseForTests(real);
    auto big = reports.eventsWithCode(20);
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[0].text.rfind("Mem big: 3072(MB)", 0), 0u);
    EXPECT_EQ(big[1].text.rfind("Mem big: 4096(MB)", 0), 0u);
}

TEST_F(TaggedMemoryTest, FreeUnderflowLeavesTheCounterAndReports) {
    std::uint64_t real = MemInUseBytes();
    void* p = MemAlloc(64, 6);
    // A counter of 10 is smaller than the block's 73 bytes, so the free must not subtract and
    // instead reports code 19.
    SetMemInUseForTests(10);
    MemFree(p);
    EXPECT_EQ(MemInUseBytes(), 10u);
    ASSERT_EQ(reports.eventsWithCode(19).size(), 1u);
    SetMemInUseForTests(real);
}

TEST_F(TaggedMemoryTest, FreeDeferredBlocksWaitsThenFreesTheList) {
    platform::ManualClock clock;
    platform::setClock(&clock);
    std::uint64_t before = MemInUseBytes();
    MemFreeDeferred(MemAlloc(10, 7));
    MemFreeDeferred(nullptr);
    FreeDeferredBlocks();
    platform::setClock(nullptr);
    // The manual clock records the 200 ms wait instead of really sleeping; the null entry adds
    // nothing.
    EXPECT_EQ(clock.totalSleptMs(), 200u);
    EXPECT_EQ(MemInUseBytes(), before);
}

TEST(TaggedMemoryDeathTest, FailedAllocationTellsTheUserAndEndsWithCode1) {
    EXPECT_EXIT(
        {
            FakeAppServices app;
            RecordingReportSink sink;
            SetLangText("AllocMemFailed", "Out of memory");
            MemAlloc(std::uint64_t{1} << 40, 9);
        },
        ::testing::ExitedWithCode(1), "");
}

// The busy thread keeps spinning while the worker's fatal report ends the whole process with code
// 7.
TEST(TaggedMemoryDeathTest, FatalEndFromAWorkerEndsWhileOtherThreadsRun) {
    EXPECT_EXIT(
        {
            std::atomic<bool> stop{false};
            std::thread busy([&] {
                while (!stop)
                    std::this_thread::yield();
            });
            std::thread worker([] { ReportFatalError(7, "worker failed"); });
            worker.join();
            stop = true;
            busy.join();
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(TaggedMemoryTest2, FailurePathShowsTheSizeAndReportsBeforeEnding) {
    // Watch the fatal path without dying: the hook ends it with an exception.
    FakeAppServices app;
    RecordingReportSink sink;
    SetLangText("AllocMemFailed", "Out of memory");
    struct FatalExit {
        int code;
    };
    // The hook throws instead of exiting, so the test survives to inspect the message box, the
    // reports and the run state.
    setFatalExitHookForTests([](int code) { throw FatalExit{code}; });
    try {
        MemAlloc(std::uint64_t{1} << 40, 9);
        ADD_FAILURE() << "MemAlloc returned";
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.code, 1);
    }
    setFatalExitHookForTests(nullptr);
    ClearLangTexts();
    auto boxes = app.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The message appends the failed size, 1 << 40 bytes, formatted as 1.00(TB).
    EXPECT_EQ(boxes[0].text, "Out of memory: 1.00(TB)");
    ASSERT_EQ(sink.eventsWithCode(19).size(), 1u);
    auto end = sink.eventsWithCode(1);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].text, "Exception: Alloc mem failed!");
    EXPECT_EQ(app.runInfoStates(), std::vector<std::uint32_t>{1});
}

TEST(ThreadTraceTest, LiveCountFollowsWorkers) {
    std::int32_t base = LiveThreadCount();
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    auto worker = [&] {
        // The count rises while this scope lives and falls when it is destroyed on the thread's
        // exit.
        ThreadTraceScope trace("DiskFileScanHandThread");
        ++started;
        while (!release)
            std::this_thread::yield();
    };
    std::thread a(worker), b(worker);
    while (started < 2)
        std::this_thread::yield();
    EXPECT_EQ(LiveThreadCount(), base + 2);
    release = true;
    a.join();
    b.join();
    EXPECT_EQ(LiveThreadCount(), base);
}

}  // namespace
