#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/AltSignalStack.h"
#include "Platform/AutoResetEvent.h"
#include "Platform/CodePage.h"
#include "Platform/LargeMemory.h"
#include "Platform/MirroredBuffer.h"
#include "Platform/StatusWord.h"
#include "Platform/TimeConv.h"

using namespace std::chrono_literals;

TEST(AutoResetEventTest, OneSetReleasesOneWait) {
    platform::AutoResetEvent event;
    EXPECT_FALSE(event.waitFor(1ms));
    event.set();
    EXPECT_TRUE(event.waitFor(1ms));
    EXPECT_FALSE(event.waitFor(1ms)) << "falls back to unsignalled";

    std::atomic<int> woken{0};
    std::thread waiter([&] {
        event.wait();
        ++woken;
    });
    event.set();
    waiter.join();
    EXPECT_EQ(woken, 1);
}

// A waiter is woken by the change itself: a wait of an hour ends with the
// change, and every way of changing a word wakes it.
TEST(StatusWordTest, EveryChangeWakesAWaiterAtOnce) {
    using platform::StatusWord;
    const std::pair<const char*, void (*)(StatusWord&)> changes[] = {
        {"assign", [](StatusWord& w) { w = platform::kStatusRunning; }},
        {"store", [](StatusWord& w) { w.store(platform::kStatusStopRequested); }},
        {"exchange", [](StatusWord& w) { w.exchange(platform::kStatusFinished); }},
        {"move", [](StatusWord& w) { platform::moveStatus(w, platform::kStatusPaused, platform::kStatusRunning); }},
        {"weak", [](StatusWord& w) {
             std::int32_t v = platform::kStatusPaused;
             while (!w.compare_exchange_weak(v, platform::kStatusStopRequested) && v == platform::kStatusPaused) {
             }
         }},
    };
    for (const auto& [name, change] : changes) {
        StatusWord word{platform::kStatusPaused};
        std::atomic<bool> waiting{false};
        std::int32_t seen = -1;
        std::thread waiter([&] {
            waiting = true;
            seen = word.waitWhile(platform::kStatusPaused, 1h);
        });
        while (!waiting)
            std::this_thread::yield();
        change(word);
        waiter.join();  // hangs here when the change woke nobody
        EXPECT_NE(seen, platform::kStatusPaused) << name;
    }
    // A failed compare-exchange changes nothing and the word keeps its value.
    StatusWord word{platform::kStatusFinished};
    EXPECT_FALSE(platform::moveStatus(word, platform::kStatusRunning, platform::kStatusPaused));
    EXPECT_EQ(word.waitWhile(platform::kStatusPaused, 0ms), platform::kStatusFinished);
    EXPECT_EQ(word.waitWhile(platform::kStatusFinished, 1ms), platform::kStatusFinished) << "times out";
}

// Two threads hand a turn back and forth many times, each waiting for its
// turn with a wait far longer than the test: a single lost wake-up would
// show as a wait that timed out. A third waits on something else entirely
// and is woken by notifyStatusWaiters.
TEST(StatusWordTest, NoWakeUpIsLostWhenChangesComeFast) {
    platform::StatusWord turn{0};
    constexpr int kRounds = 20000;
    std::atomic<int> timedOut{0};
    auto player = [&](std::int32_t mine) {
        for (int i = 0; i < kRounds; ++i) {
            if (!platform::waitForStatus(30s, [&] { return turn.load() == mine; }))
                ++timedOut;
            turn = 1 - mine;
        }
    };
    std::atomic<int> other{0};
    std::thread watcher([&] {
        if (!platform::waitForStatus(60s, [&] { return other.load() == 1; }))
            ++timedOut;
    });
    std::thread a(player, 0), b(player, 1);
    a.join();
    b.join();
    other = 1;
    platform::notifyStatusWaiters();
    watcher.join();
    EXPECT_EQ(timedOut.load(), 0);
}

TEST(CodePageTest, LanguageChoosesTheCodePage) {
    platform::setAnsiCodePageForLanguage("English");
    EXPECT_EQ(platform::ansiToUtf8("\xE9t\xE9"), "été");
    platform::setAnsiCodePageForLanguage("Chinese");
    EXPECT_EQ(platform::ansiToUtf8("\xD6\xD0\xCE\xC4"), "中文");
    EXPECT_EQ(platform::ansiToUtf16("\xD6\xD0"), u"中");
    // A cut double-byte character does not swallow the rest or read past it.
    EXPECT_EQ(platform::ansiToUtf8(std::string_view("ab\xD6", 3)), "ab\xEF\xBF\xBD");
}

TEST(TimeConvTest, FileTimeAndUtc) {
    EXPECT_EQ(platform::fileTimeFromUnix(0), 116444736000000000ull);
    EXPECT_EQ(platform::unixFromFileTime(116444736000000000ull), 0);
    EXPECT_EQ(platform::fileTimeFromUnix(-20000000000), 0u);
    platform::CalendarTime c{2024, 2, 29, 23, 59, 58};
    std::int64_t t = platform::unixFromUtc(c);
    EXPECT_EQ(t, 1709251198);
    EXPECT_EQ(*platform::utcFromUnix(t), c);
}

TEST(CodePageTest, Utf8ToAnsiRefusesWhatTheCodePageLacks) {
    platform::setAnsiCodePageForLanguage("Chinese");
    EXPECT_EQ(platform::utf8ToAnsi("中文 a"), std::optional<std::string>("\xD6\xD0\xCE\xC4 a"));
    EXPECT_EQ(platform::utf8ToAnsi("ü\xF0\x9F\x98\x80"), std::nullopt) << "an emoji has no CP936 form";
    platform::setAnsiCodePageForLanguage("English");
    EXPECT_EQ(platform::utf8ToAnsi("été"), std::optional<std::string>("\xE9t\xE9"));
    EXPECT_EQ(platform::utf8ToAnsi("中"), std::nullopt);
    EXPECT_EQ(platform::utf8ToAnsi(""), std::optional<std::string>(""));
    platform::setAnsiCodePageForLanguage("Chinese");
}

TEST(AltSignalStackTest, AThreadWithoutOneGetsItsOwnForItsLife) {
    // A thread without a signal stack gets one, a nested holder keeps it,
    // and the thread is left without one again. (A sanitizer gives new
    // threads one of its own: put away first.)
    std::thread([] {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        ASSERT_EQ(::sigaltstack(&none, nullptr), 0);
        auto current = [] {
            stack_t s{};
            EXPECT_EQ(::sigaltstack(nullptr, &s), 0);
            return s;
        };
        ASSERT_TRUE(current().ss_flags & SS_DISABLE);
        {
            platform::AltSignalStack outer;
            EXPECT_TRUE(outer.made());
            const stack_t made = current();
            EXPECT_FALSE(made.ss_flags & SS_DISABLE);
            EXPECT_GE(made.ss_size, 64u * 1024);
            {
                platform::AltSignalStack inner;
                EXPECT_FALSE(inner.made());
            }
            EXPECT_EQ(current().ss_sp, made.ss_sp);
        }
        EXPECT_TRUE(current().ss_flags & SS_DISABLE);
    }).join();
}

// The page hints reach only whole pages inside the range given, and change
// no byte, wherever the range starts and however short it is.
TEST(LargeMemoryTest, HintsKeepEveryByteInsideAndAroundTheRange) {
    constexpr std::size_t kBytes = std::size_t{12} << 20;
    auto block = std::make_unique<unsigned char[]>(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i)
        block[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::vector<unsigned char> before(block.get(), block.get() + kBytes);
    struct Range {
        std::size_t offset, bytes;
    };
    for (const Range r : {Range{0, kBytes}, Range{1, kBytes - 2}, Range{4095, 4097}, Range{100, 10},
                          Range{(std::size_t{2} << 20) - 1, (std::size_t{5} << 20) + 3}, Range{kBytes / 2, 0}}) {
        platform::adviseHugePages(block.get() + r.offset, r.bytes);
        platform::populateForWrite(block.get() + r.offset, r.bytes);
        ASSERT_EQ(std::memcmp(block.get(), before.data(), kBytes), 0) << r.offset << "+" << r.bytes;
    }
}

TEST(MirroredBufferTest, ZeroFilledAndEveryByteSeenTwice) {
    platform::MirroredBuffer buffer;
    ASSERT_FALSE(buffer.allocate(1000)) << "not a multiple of the page size";
    ASSERT_TRUE(buffer.allocate(std::size_t{8} << 20));
    const std::size_t n = buffer.size();
    std::byte* p = buffer.base();
    for (std::size_t i = 0; i < 2 * n; i += 4093)
        ASSERT_EQ(p[i], std::byte{0}) << i;
    p[n - 1] = std::byte{0x5A};
    p[n + 1] = std::byte{0xA5};
    EXPECT_EQ(p[2 * n - 1], std::byte{0x5A});
    EXPECT_EQ(p[1], std::byte{0xA5});
}
