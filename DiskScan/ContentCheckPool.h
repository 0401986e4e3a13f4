// Worker threads that run content checks (DiskScan/ContentCheck.h) beside
// the thread that hands them out: the scan's handler hands each carved file
// it has just found whole in its data, the save worker each file it has just
// written. A photo's check decodes all of its entropy-coded data, tens of
// milliseconds each; run in line it would hold the scan or the copy up for
// as long again.
//
// The memory the waiting jobs hold is bounded: a hand-over waits while it
// would pass the bound (one job alone always goes), so the hand-over slows
// down to the checks' pace instead of piling up copies.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ContentCheckPool {
public:
    // `threads` workers, started with the first job; `maxHeldBytes` the
    // bound on what queued and running jobs hold.
    ContentCheckPool(std::size_t threads, std::size_t maxHeldBytes);
    // Drops the jobs not started and waits for the running ones.
    ~ContentCheckPool();
    ContentCheckPool(const ContentCheckPool&) = delete;
    ContentCheckPool& operator=(const ContentCheckPool&) = delete;

    // Queues `job`, which holds `heldBytes` until it has run; waits while
    // the bound would be passed.
    void Submit(std::size_t heldBytes, std::function<void()> job);
    // Waits until every job handed over has run.
    void Wait();
    // Drops the jobs not started yet and waits for the running ones.
    void Cancel();

    // How many workers a pool of checks beside another busy thread gets on
    // this machine: one fewer than the processors, at least one, at most four.
    static std::size_t DefaultThreads();

private:
    struct Job {
        std::size_t heldBytes = 0;
        std::function<void()> run;
    };
    void work();

    const std::size_t threadCount_;
    const std::size_t maxHeldBytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::size_t heldBytes_ = 0;  // by queued and running jobs
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: joined before the members they use go
};
