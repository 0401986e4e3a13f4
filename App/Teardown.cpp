/*
 * Builds a stop-and-join pair for each kind of worker thread and runs the program's end sequence.
 * Each join is given only the time left until one deadline, so the bound covers all joins
 * together, not each one. RunTeardown asks every worker to stop before joining any, so they wind
 * down side by side.
 */
#include "App/Teardown.h"

#include "App/PartOpenRunner.h"
#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Base/FoundFileServices.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/ContentCheckService.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/ScanSave/SaveOps.h"

namespace {

// An empty function is skipped, so a worker or a test double may leave any step unset.
void call(const std::function<void()>& step) {
    if (step)
        step();
}

// The wait is clamped at zero: once the deadline has passed, later joins get no wait rather than a
// negative one.
std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

}  // namespace

StoppableWorker ScanWorker() {
    return {"scan",
            [] {
                platform::StatusWord& state = appServices().ScanState();
                std::int32_t v = state.load();
                // A finished scan stays finished; a running or paused one stops.
                while (v != platform::kStatusFinished && v != platform::kStatusStopRequested &&
                       !state.compare_exchange_weak(v, platform::kStatusStopRequested)) {
                }
                ScanThreads().Stop();
            },
            [](std::chrono::steady_clock::time_point deadline) { return ScanThreads().Join(remaining(deadline)); }};
}

StoppableWorker PartOpenWorker() {
    return {"part-open", [] { PartOpenRunner().Stop(); },
            [](std::chrono::steady_clock::time_point deadline) { return PartOpenRunner().Join(remaining(deadline)); }};
}

StoppableWorker SaveWorkers() {
    // A worker is only left behind after its Stop: its status word says 2.
    return {"save", [] {},
            [](std::chrono::steady_clock::time_point deadline) { return WaitSaveWorkers(remaining(deadline)); }};
}

StoppableWorker PreviewWorker() {
    return {"preview", [] { previewService().RequestStop(); },
            [](std::chrono::steady_clock::time_point deadline) { return StopPreviewWorker(remaining(deadline)); }};
}

StoppableWorker ContentCheckWorker() {
    return {"content checks", [] { contentCheckService().RequestStop(); },
            [](std::chrono::steady_clock::time_point deadline) {
                return contentCheckService().Stop(remaining(deadline));
            }};
}

TeardownResult RunTeardown(const TeardownWindows& windows, const std::vector<StoppableWorker>& workers,
                           std::chrono::milliseconds bound) {
    app_state::setProgramEnding(true);
    call(windows.destroySplash);
    call(windows.beginClosing);
    for (const StoppableWorker& worker : workers)
        call(worker.requestStop);

    TeardownResult result;
    // The deadline is taken once, after every stop request, and shared by all joins.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Joining goes on after a time-out, so stillRunning names every late worker; the later ones
    // simply get a zero wait.
    for (const StoppableWorker& worker : workers)
        if (worker.joinUntil && !worker.joinUntil(deadline))
            result.stillRunning.push_back(worker.name);
    // Returns with clean still false and nothing freed, since a late worker may still use what
    // would go.
    if (!result.stillRunning.empty())
        return result;

    call(windows.destroyPreviewWindow);
    FreeSectorIndex();
    if (IFoundFileServices* files = foundFiles()) {
        files->Clear();
        files->ClearPreviewCache();
    }
    call(windows.destroyMainWindow);
    // The instance lock goes last, after everything else is freed.
    call(windows.releaseInstanceLock);
    result.clean = true;
    return result;
}
