#include "Base/ThreadTrace.h"

namespace {

std::atomic<std::int32_t> liveThreads{0};
std::atomic<TraceSink> traceSink{nullptr};

}  // namespace

std::int32_t LiveThreadCount() { return liveThreads.load(); }

void TraceThreadBegin(std::string_view) { liveThreads.fetch_add(1); }
void TraceThreadEnd(std::string_view) { liveThreads.fetch_sub(1); }

void SetTraceSink(TraceSink sink) { traceSink = sink; }

// Trace lines have no reader but a tool's; the calls stay so that the steps remain marked.
void TraceText(std::string_view text) {
    if (const TraceSink sink = traceSink.load())
        sink(text);
}
void TraceTextValue(std::string_view, std::string_view, std::uint64_t) {}
void TraceFourValues(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {}
