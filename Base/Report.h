// The report channel: usage and failure events for the maker's report server,
// and the program's two ways to end after a report. Until a report client is
// installed, events go nowhere (tests install a recording sink).
#pragma once

#include <cstdint>
#include <string>

class IReportSink {
public:
    virtual ~IReportSink() = default;
    // queued: hand to the report worker and return; else send on this thread.
    virtual void send(std::uint32_t code, const std::string& text, bool queued) = 0;
};

// Installs the sink (nullptr: events are dropped); the caller keeps it alive.
void setReportSink(IReportSink* sink);
// Replaces the sink only while `current` is installed (a sink going away).
void setReportSinkIf(IReportSink* current, IReportSink* replacement);

void SendReportEvent(std::uint32_t code, const std::string& text, bool queued);

// Sets the program-ending flag, records the normal end in the run-state file,
// sends event 1 at once and pauses a running scan (300 ms wait).
void ReportProgramEnd(const std::string& text);

// Reports "Exception: " and the text as a program end, then ends the process
// with `code`. Safe from any thread: global destructors are not run under
// live workers.
[[noreturn]] void ReportFatalError(int code, const std::string& text);

// Tests replace the final exit to watch a fatal end without dying; the
// replacement must not return either (throwing is fine).
using FatalExitHook = void (*)(int code);
void setFatalExitHookForTests(FatalExitHook hook);
