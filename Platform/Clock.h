// Wall clock, monotonic clock and sleep, behind one replaceable object so
// that tests can run the program's fixed waits (retries, 200 ms pauses)
// without waiting for real.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t nowUnixSeconds() = 0;
    // Milliseconds of a clock that never goes back.
    virtual std::uint64_t monotonicMs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
};

// The clock in force; the real one unless a test installed another.
Clock& clock();
// Installs `replacement` (nullptr restores the real clock). The caller keeps
// ownership and must keep it alive while it is installed.
void setClock(Clock* replacement);

inline void sleepMs(std::uint32_t ms) { clock().sleepMs(ms); }
inline std::int64_t nowUnixSeconds() { return clock().nowUnixSeconds(); }
inline std::uint64_t monotonicMs() { return clock().monotonicMs(); }

// A clock for tests: time moves only when something sleeps or advance() is
// called, and sleeping returns at once.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::int64_t unixSeconds = 1700000000) : unixMs_(unixSeconds * 1000) {}
    std::int64_t nowUnixSeconds() override { return unixMs_.load() / 1000; }
    std::uint64_t monotonicMs() override { return static_cast<std::uint64_t>(unixMs_.load()); }
    void sleepMs(std::uint32_t ms) override {
        unixMs_ += ms;
        slept_ += ms;
    }
    void advance(std::uint32_t ms) { unixMs_ += ms; }
    std::uint64_t totalSleptMs() const { return slept_.load(); }

private:
    std::atomic<std::int64_t> unixMs_;
    std::atomic<std::uint64_t> slept_{0};
};

}  // namespace platform
