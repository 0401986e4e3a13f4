#include "Base/AppServices.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Headless stand-in: no windows, no user. Questions get 0 (the second button).
class HeadlessAppServices final : public IAppServices {
public:
    std::int32_t ShowMessageDlg(const std::string&, const std::string&, const std::string&) override { return 0; }
    std::intptr_t SendMainMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    void PostMainMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    std::intptr_t SendViewMessage(ViewHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    void PostViewMessage(ViewHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    bool ViewExists(ViewHandle) override { return false; }
    platform::StatusWord& ScanState() override { return scanState_; }
    void WriteRunInfo(std::uint32_t) override {}
    void PauseScanClock() override {}
    void ResumeScanClock() override {}
    bool UnattendedActive() override { return false; }
    void SetUnattendedState(std::uint32_t) override {}

    bool OpenProgressDlg(platform::StatusWord& status, ViewHandle) override {
        std::lock_guard lock(progressLock_);
        if (progressStatus_)
            return false;
        progressStatus_ = &status;
        return true;
    }

    bool RunProgressDlg() override {
        platform::StatusWord* status;
        {
            std::lock_guard lock(progressLock_);
            status = progressStatus_;
        }
        if (!status)
            return false;
        // Nobody can press Stop: the job runs to its end.
        std::int32_t s;
        while ((s = status->load()) != platform::kStatusStopRequested && s != platform::kStatusFinished)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(progressLock_);
        progressStatus_ = nullptr;
        return s == platform::kStatusFinished;
    }

private:
    platform::StatusWord scanState_{platform::kStatusStopRequested};
    std::mutex progressLock_;
    platform::StatusWord* progressStatus_ = nullptr;
};

HeadlessAppServices headless;
std::atomic<IAppServices*> current{&headless};

}  // namespace

IAppServices& appServices() { return *current.load(std::memory_order_acquire); }

void setAppServices(IAppServices* services) {
    current.store(services ? services : &headless, std::memory_order_release);
}
