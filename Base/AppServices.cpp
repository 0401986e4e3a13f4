/*
 * Keeps the services in force in an atomic pointer that starts at a file-level headless instance
 * and falls back to it on null. It also gives that instance a progress dialog: Open records one
 * job's status word, and Run waits until that job stops or finishes, then forgets it.
 */
#include "Base/AppServices.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

HeadlessAppServices headless;
std::atomic<IAppServices*> currentServices{&headless};

}  // namespace

bool HeadlessAppServices::OpenProgressDlg(platform::StatusWord& status, ViewHandle) {
    std::lock_guard lock(progressLock_);
    if (progressStatus_)
        return false;
    progressStatus_ = &status;
    return true;
}

bool HeadlessAppServices::RunProgressDlg() {
    platform::StatusWord* status;
    {
        std::lock_guard lock(progressLock_);
        status = progressStatus_;
    }
    if (!status)
        return false;
    // Nobody can press Stop: the job runs to its end.
    std::int32_t s;
    // The wait wakes at least once a second. It ends true on kStatusFinished and false on
    // kStatusStopRequested; a paused job keeps it waiting.
    while ((s = status->load()) != platform::kStatusStopRequested && s != platform::kStatusFinished)
        status->waitWhile(s, std::chrono::seconds(1));
    std::lock_guard lock(progressLock_);
    progressStatus_ = nullptr;
    return s == platform::kStatusFinished;
}

IAppServices& appServices() { return *currentServices.load(std::memory_order_acquire); }

void setAppServices(IAppServices* services) {
    currentServices.store(services ? services : &headless, std::memory_order_release);
}
