// Test doubles of the application services and the report channel: they
// record every call and answer as the test scripted.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/AppServices.h"
#include "Base/ProgressInfo.h"
#include "Base/Report.h"

namespace testing_support {

struct MessageBoxCall {
    std::string text, first, second;
    std::thread::id thread;
};

struct SentMessage {
    ViewHandle view;  // 0 for the main window
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool posted;
};

class FakeAppServices : public IAppServices {
public:
    // Installs itself on construction and restores the headless services on destruction.
    FakeAppServices();
    ~FakeAppServices() override;

    // Answers for the coming message boxes, in order; 0 once they run out.
    void scriptMessageBoxAnswers(std::vector<std::int32_t> answers);
    // Called for every sent main-window message; its result is the answer.
    void onMainMessage(std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> handler);
    // The same for the preview window; without a handler there is none (0).
    // Its messages are recorded with view kPreviewWindow.
    static constexpr ViewHandle kPreviewWindow = ~ViewHandle{0};
    void onPreviewMessage(std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> handler);
    // Called, on the sender's thread, for every message sent to a live view.
    void onViewMessage(std::function<void(ViewHandle, std::uint32_t)> handler);

    std::vector<MessageBoxCall> messageBoxes();
    std::vector<SentMessage> messages();
    std::vector<std::uint32_t> runInfoStates();
    int pauseCount() const { return pauses_; }
    int resumeCount() const { return resumes_; }

    std::int32_t ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                                const std::string& secondCaption) override;
    std::intptr_t SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void PostMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t SendPreviewMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) override;
    void PostViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam) override;
    bool ViewExists(ViewHandle view) override;
    platform::StatusWord& ScanState() override { return scanState_; }
    void WriteRunInfo(std::uint32_t state) override;
    // Answers as a running scan would (true) unless told otherwise.
    void answerPause(bool paused) { pauseAnswer_ = paused; }
    bool PauseScanClock() override {
        ++pauses_;
        return pauseAnswer_.load();
    }
    void ResumeScanClock() override { ++resumes_; }
    bool UnattendedActive() override { return unattended_; }
    void SetUnattendedState(std::uint32_t state) override { unattendedState_ = state; }

    // The progress dialog takes the progress record every 5 ms, as the real
    // one does every 100, and keeps every record it took. With pressStopAfter
    // the next dialog's Stop button is pressed that long after it starts;
    // with pressStopWhen, at the first look that finds `ready` true (asked
    // on the dialog's thread at every look).
    void pressStopAfter(std::chrono::milliseconds delay);
    void pressStopWhen(std::function<bool()> ready);
    std::vector<CProgressInfo> progressShown();
    int progressDlgRuns() const { return progressRuns_; }
    bool OpenProgressDlg(platform::StatusWord& status, ViewHandle parent) override;
    bool RunProgressDlg() override;

    // The save-settings dialog answers OK with these settings, or Cancel
    // when unset; every call's totals are kept.
    void answerSaveSettings(std::optional<SaveSettings> settings);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> saveDlgTotals();
    std::vector<std::string> endTexts();
    std::vector<std::string> openedPaths();
    bool RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle parent,
                         SaveSettings& settings) override;
    void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent) override;
    bool OpenWithDesktop(const std::string& path) override;

    std::vector<ViewHandle> liveViews;
    bool desktopOpens = true;  // false: the desktop takes nothing, as without a file manager
    bool unattended_ = false;
    std::uint32_t unattendedState_ = 0;

private:
    std::mutex mutex_;
    std::deque<std::int32_t> answers_;
    std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> mainHandler_;
    std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> previewHandler_;
    std::function<void(ViewHandle, std::uint32_t)> viewHandler_;
    std::vector<MessageBoxCall> boxes_;
    std::vector<SentMessage> messages_;
    std::vector<std::uint32_t> runInfo_;
    platform::StatusWord scanState_{platform::kStatusStopRequested};
    std::atomic<int> pauses_{0};
    std::atomic<int> resumes_{0};
    std::atomic<bool> pauseAnswer_{true};
    platform::StatusWord* progressStatus_ = nullptr;
    std::optional<std::chrono::milliseconds> stopAfter_;
    std::function<bool()> stopWhen_;
    std::vector<CProgressInfo> progressShown_;
    std::atomic<int> progressRuns_{0};
    std::optional<SaveSettings> saveSettings_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> saveDlgTotals_;
    std::vector<std::string> endTexts_;
    std::vector<std::string> opened_;
};

struct ReportEvent {
    std::uint32_t code;
    std::string text;
    bool queued;
};

class RecordingReportSink : public IReportSink {
public:
    RecordingReportSink() { setReportSink(this); }
    ~RecordingReportSink() override { setReportSink(nullptr); }
    void send(std::uint32_t code, const std::string& text, bool queued) override;
    std::vector<ReportEvent> events();
    std::vector<ReportEvent> eventsWithCode(std::uint32_t code);

private:
    std::mutex mutex_;
    std::vector<ReportEvent> events_;
};

}  // namespace testing_support
