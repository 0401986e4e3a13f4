/*
 * Holds the one process-wide report sink and the fatal-exit hook as atomics, so any thread can
 * send through them or swap them without a lock. SendReportEvent hands each event to whatever sink
 * is installed, or drops it when none is. ReportFatalError always runs the ReportProgramEnd path
 * before it exits.
 */
#include "Base/Report.h"

#include <atomic>

#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Platform/Clock.h"
#include "Platform/Process.h"

namespace {

std::atomic<IReportSink*> sink{nullptr};
std::atomic<FatalExitHook> exitHook{nullptr};

}  // namespace

void setReportSink(IReportSink* s) { sink.store(s); }
void setReportSinkIf(IReportSink* current, IReportSink* replacement) {
    // When the installed sink is not `current`, compare_exchange leaves it as it is.
    sink.compare_exchange_strong(current, replacement);
}
void setFatalExitHookForTests(FatalExitHook hook) { exitHook.store(hook); }

void SendReportEvent(std::uint32_t code, const std::string& text, bool queued) {
    if (IReportSink* s = sink.load())
        s->send(code, text, queued);
}

void ReportProgramEnd(const std::string& text) {
    app_state::setProgramEnding(true);
    IAppServices& app = appServices();
    app.WriteRunInfo(1);
    SendReportEvent(1, text, false);
    // Only a scan that was running is paused, and only then is the 300 ms wait spent.
    if (platform::moveStatus(app.ScanState(), platform::kStatusRunning, platform::kStatusPaused))
        platform::sleepMs(300);
}

void ReportFatalError(int code, const std::string& text) {
    ReportProgramEnd(app_state::startUpIdText() + "Exception: " + text);
    // If a hook returns, the code falls through to endProcess, so the process still ends.
    if (FatalExitHook hook = exitHook.load())
        hook(code);
    platform::endProcess(code);
}
