// Trace of worker threads and notable steps. The texts go to no sink unless
// a tool sets one; the live-thread counter has an effect: no scan starts
// while it is not 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "Platform/AltSignalStack.h"

// Workers between TraceThreadBegin and TraceThreadEnd.
std::int32_t LiveThreadCount();

void TraceThreadBegin(std::string_view name);
void TraceThreadEnd(std::string_view name);

void TraceText(std::string_view text);
// Where TraceText's texts go (null: nowhere). Set while no worker runs; the
// sink is called from any thread.
using TraceSink = void (*)(std::string_view text);
void SetTraceSink(TraceSink sink);
void TraceTextValue(std::string_view text1, std::string_view text2, std::uint64_t value);
void TraceFourValues(std::string_view prefix, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d);

// Brackets a worker's life: begin in the constructor, end in the destructor,
// so that every way out of the worker lowers the counter. The worker has a
// signal stack of its own meanwhile: a stack overflow in it still reaches
// the crash handler.
class ThreadTraceScope {
public:
    explicit ThreadTraceScope(std::string_view name) : name_(name) { TraceThreadBegin(name_); }
    ~ThreadTraceScope() { TraceThreadEnd(name_); }
    ThreadTraceScope(const ThreadTraceScope&) = delete;
    ThreadTraceScope& operator=(const ThreadTraceScope&) = delete;

private:
    platform::AltSignalStack altStack_;
    std::string_view name_;
};
