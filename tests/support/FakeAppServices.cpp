/*
 * Each call is appended to a record under one mutex, and the accessors return copies. Sends copy
 * their handler out under the lock and call it after unlocking, so a handler can call back into
 * the fake without deadlocking. Construction installs the fake with setAppServices, and
 * destruction clears it. OpenProgressDlg stores a status word, and RunProgressDlg polls that word
 * until stop or finish, collecting progress records and pressing Stop as scripted.
 */
#include "tests/support/FakeAppServices.h"

#include <algorithm>
#include <utility>

namespace testing_support {

FakeAppServices::FakeAppServices() { setAppServices(this); }
FakeAppServices::~FakeAppServices() { setAppServices(nullptr); }

void FakeAppServices::scriptMessageBoxAnswers(std::vector<std::int32_t> answers) {
    std::lock_guard lock(mutex_);
    // Replaces any answers still queued from an earlier script.
    answers_.assign(answers.begin(), answers.end());
}

void FakeAppServices::onMainMessage(std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> h) {
    std::lock_guard lock(mutex_);
    mainHandler_ = std::move(h);
}

void FakeAppServices::onPreviewMessage(std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> h) {
    std::lock_guard lock(mutex_);
    previewHandler_ = std::move(h);
}

void FakeAppServices::onViewMessage(std::function<void(ViewHandle, std::uint32_t)> h) {
    std::lock_guard lock(mutex_);
    viewHandler_ = std::move(h);
}

std::intptr_t FakeAppServices::SendPreviewMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> handler;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({kPreviewWindow, message, wParam, lParam, false});
        handler = previewHandler_;
    }
    // With no handler set, the send answers 0.
    return handler ? handler(message, wParam, lParam) : 0;
}

std::vector<MessageBoxCall> FakeAppServices::messageBoxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<SentMessage> FakeAppServices::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::uint32_t> FakeAppServices::runInfoStates() {
    std::lock_guard lock(mutex_);
    return runInfo_;
}

std::int32_t FakeAppServices::ShowMessageDlg(const std::string& text, const std::string& first,
                                             const std::string& second) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({text, first, second, std::this_thread::get_id()});
    // A box with an empty first caption consumes no scripted answer and returns 0. Otherwise
    // answers are used in order until none are left.
    if (first.empty() || answers_.empty())
        return 0;
    std::int32_t a = answers_.front();
    answers_.pop_front();
    return a;
}

std::intptr_t FakeAppServices::SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)> handler;
    {
        std::lock_guard lock(mutex_);
        // View 0 marks the main window in the record.
        messages_.push_back({0, message, wParam, lParam, false});
        handler = mainHandler_;
    }
    return handler ? handler(message, wParam, lParam) : 0;
}

void FakeAppServices::PostMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    // Posts are only recorded with posted set to true; no handler runs for them.
    messages_.push_back({0, message, wParam, lParam, true});
}

std::intptr_t FakeAppServices::SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                               std::intptr_t lParam) {
    std::function<void(ViewHandle, std::uint32_t)> handler;
    {
        std::lock_guard lock(mutex_);
        // A view missing from liveViews gets nothing recorded or handled, and the send answers 0.
        if (std::find(liveViews.begin(), liveViews.end(), view) == liveViews.end())
            return 0;
        messages_.push_back({view, message, wParam, lParam, false});
        handler = viewHandler_;
    }
    if (handler)
        handler(view, message);
    // A live view answers 1 whatever the handler does.
    return 1;
}

void FakeAppServices::PostViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
    std::lock_guard lock(mutex_);
    if (std::find(liveViews.begin(), liveViews.end(), view) == liveViews.end())
        return;
    messages_.push_back({view, message, wParam, lParam, true});
}

bool FakeAppServices::ViewExists(ViewHandle view) {
    std::lock_guard lock(mutex_);
    return std::find(liveViews.begin(), liveViews.end(), view) != liveViews.end();
}

void FakeAppServices::WriteRunInfo(std::uint32_t state) {
    std::lock_guard lock(mutex_);
    runInfo_.push_back(state);
}

void FakeAppServices::pressStopAfter(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    stopAfter_ = delay;
}

void FakeAppServices::pressStopWhen(std::function<bool()> ready) {
    std::lock_guard lock(mutex_);
    stopWhen_ = std::move(ready);
}

std::vector<CProgressInfo> FakeAppServices::progressShown() {
    std::lock_guard lock(mutex_);
    return progressShown_;
}

bool FakeAppServices::OpenProgressDlg(platform::StatusWord& status, ViewHandle) {
    std::lock_guard lock(mutex_);
    // A second open while a dialog is pending fails. Only the end of RunProgressDlg clears
    // progressStatus_.
    if (progressStatus_)
        return false;
    progressStatus_ = &status;
    return true;
}

bool FakeAppServices::RunProgressDlg() {
    platform::StatusWord* status;
    std::optional<std::chrono::milliseconds> stopAfter;
    std::function<bool()> stopWhen;
    {
        std::lock_guard lock(mutex_);
        status = progressStatus_;
        // exchange clears both stop scripts, so they apply to this run only.
        stopAfter = std::exchange(stopAfter_, std::nullopt);
        stopWhen = std::exchange(stopWhen_, nullptr);
    }
    // Without a successful Open, Run returns false and is not counted as a run.
    if (!status)
        return false;
    ++progressRuns_;
    auto take = [this] {
        CProgressInfo info;
        if (TakeProgressInfo(info)) {
            std::lock_guard lock(mutex_);
            progressShown_.push_back(info);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        take();
        std::int32_t s = status->load();
        if (s == platform::kStatusStopRequested || s == platform::kStatusFinished)
            break;
        if ((stopAfter && std::chrono::steady_clock::now() - start >= *stopAfter) || (stopWhen && stopWhen())) {
            // Pressing Stop stores kStatusStopRequested and loops again, so the next pass takes
            // one more record and then exits.
            status->store(platform::kStatusStopRequested);
            continue;
        }
        // Polls every 5 ms; see the header for how this compares with the real dialog.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    take();  // a record that came while the dialog was closing is still shown
    // Returns true only when the worker finished; a stop, scripted or not, returns false.
    bool finished = status->load() == platform::kStatusFinished;
    std::lock_guard lock(mutex_);
    progressStatus_ = nullptr;
    return finished;
}

void RecordingReportSink::send(std::uint32_t code, const std::string& text, bool queued) {
    std::lock_guard lock(mutex_);
    events_.push_back({code, text, queued});
}

std::vector<ReportEvent> RecordingReportSink::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ReportEvent> RecordingReportSink::eventsWithCode(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    std::vector<ReportEvent> out;
    // Returns copies of the matching events in the order they arrived.
    for (const auto& e : events_)
        if (e.code == code)
            out.push_back(e);
    return out;
}

void FakeAppServices::answerSaveSettings(std::optional<SaveSettings> settings) {
    std::lock_guard lock(mutex_);
    saveSettings_ = std::move(settings);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> FakeAppServices::saveDlgTotals() {
    std::lock_guard lock(mutex_);
    return saveDlgTotals_;
}

std::vector<std::string> FakeAppServices::endTexts() {
    std::lock_guard lock(mutex_);
    return endTexts_;
}

std::vector<std::string> FakeAppServices::openedPaths() {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool FakeAppServices::RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle, SaveSettings& settings) {
    std::lock_guard lock(mutex_);
    saveDlgTotals_.emplace_back(files, bytes);
    // With no settings scripted the dialog answers Cancel and leaves settings untouched; the
    // totals are recorded either way.
    if (!saveSettings_)
        return false;
    settings = *saveSettings_;
    return true;
}

void FakeAppServices::ShowRecoveryEndDlg(const std::string& text, ViewHandle) {
    std::lock_guard lock(mutex_);
    endTexts_.push_back(text);
}

bool FakeAppServices::OpenWithDesktop(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    // The path is recorded even when desktopOpens makes the open fail.
    return desktopOpens;
}

}  // namespace testing_support
