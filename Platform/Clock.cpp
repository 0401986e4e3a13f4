/*
 * Supplies the real clock as the default behind clock(), and lets setClock swap in another through
 * an atomic pointer.
 */
#include "Platform/Clock.h"

#include <atomic>
#include <thread>

namespace platform {
namespace {

class RealClock final : public Clock {
public:
    std::int64_t nowUnixSeconds() override {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    std::uint64_t monotonicMs() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

RealClock realClock;
// Release on store and acquire on load make a clock installed on one thread visible, fully built,
// to readers on others; setClock maps nullptr back to realClock.
std::atomic<Clock*> currentClock{&realClock};

}  // namespace

Clock& clock() { return *currentClock.load(std::memory_order_acquire); }

void setClock(Clock* replacement) {
    currentClock.store(replacement ? replacement : &realClock, std::memory_order_release);
}

}  // namespace platform
