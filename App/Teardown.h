// The end of a run, in the order that keeps every thread away from what
// goes: a splash still shown goes; the window layer starts closing (a
// worker's send to a window answers 0 from now on, so nobody waits for the
// UI thread); every worker is asked to stop, then each is joined within one
// shared bound; only when all have ended are the preview window, the sector
// index, the found-files model, the preview cache and the main window freed,
// and the single-instance lock let go last.
//
// A worker still running at the bound (a device read stuck past its time-out)
// may still use any of those: then nothing is freed and the caller ends the
// process at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The window layer's part of the end; tests pass doubles.
struct TeardownWindows {
    std::function<void()> destroySplash;
    std::function<void()> beginClosing;
    std::function<void()> destroyPreviewWindow;
    std::function<void()> destroyMainWindow;
    std::function<void()> releaseInstanceLock;
};

// One thread (or group of threads) the end stops and joins.
struct StoppableWorker {
    std::string name;
    std::function<void()> requestStop;
    // Waits until the deadline for the worker to end and joins it; true
    // when it ended (or never ran).
    std::function<bool(std::chrono::steady_clock::time_point deadline)> joinUntil;
};

// The deep scan's two threads: status word 2, then the join.
StoppableWorker ScanWorker();
// The partition-open worker of the recycle-bin place.
StoppableWorker PartOpenWorker();
// Save, recovery and open workers that a Stop left running.
StoppableWorker SaveWorkers();
// The preview worker: a decode under way is cancelled; once it has ended
// its list is empty and nothing it made is left untaken.
StoppableWorker PreviewWorker();
// The content checks after a scan: the walk ends at its next read.
StoppableWorker ContentCheckWorker();

struct TeardownResult {
    bool clean = false;                 // every worker joined, everything freed
    std::vector<std::string> stillRunning;
};

// The end as described above. The program-ending flag is set first, so a
// running scan asks nothing more on its way out.
TeardownResult RunTeardown(const TeardownWindows& windows, const std::vector<StoppableWorker>& workers,
                           std::chrono::milliseconds bound);
