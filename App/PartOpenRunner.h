// The thread of the partition-open worker (the recycle-bin place): started
// by the device page like a scan, owned here and joined at shut-down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/StatusWord.h"

class CPartOpenRunner {
public:
    CPartOpenRunner() = default;
    ~CPartOpenRunner();
    CPartOpenRunner(const CPartOpenRunner&) = delete;
    CPartOpenRunner& operator=(const CPartOpenRunner&) = delete;

    // Starts PartOpenThread with `state` (set to 0 first); false while the
    // last one still runs.
    bool Start(platform::StatusWord& state);
    // Asks it to stop (status word 2).
    void Stop();
    // Waits up to `timeout` for it to end and joins it; false when it still runs.
    bool Join(std::chrono::milliseconds timeout);
    bool Running() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    platform::StatusWord* state_ = nullptr;
    std::thread thread_;
};

CPartOpenRunner& PartOpenRunner();
