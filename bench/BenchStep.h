// Small helpers the benchmarks share: a repeatable random sequence and a
// step timer that prints its name and milliseconds when it goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

// xorshift64: the same sequence on every run, so runs compare.
inline std::uint32_t nextRandom() {
    static std::uint64_t rng = 0x9E3779B97F4A7C15ull;
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<std::uint32_t>(rng >> 11);
}

class Step {
public:
    explicit Step(const char* name, int width = 40)
        : name_(name), width_(width), start_(std::chrono::steady_clock::now()) {}
    ~Step() {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::printf("%-*s %9.1f ms\n", width_, name_, ms);
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    const char* name_;
    int width_;
    std::chrono::steady_clock::time_point start_;
};
