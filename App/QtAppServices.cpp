/*
 * Implements the engine's application services for the Qt program. Calls that must run on the UI
 * thread become numbered messages sent to a registered carrier window; its handler
 * OnCarrierMessage performs them and returns their answer to the waiting thread. On the UI thread
 * the same work runs directly. The progress dialog is held between an open call and a run call,
 * message boxes from workers are counted and stop the scan clock while they wait, and window
 * messages are forwarded by handle through the window registry.
 */
#include "App/QtAppServices.h"

#include "App/MessageDlg.h"
#include "App/ProgressDlg.h"
#include "App/UnattendedQueue.h"

#include <QUrl>
#include <QWidget>

#include "DiskScan/ScanClock.h"
#include "Platform/Ui/UrlOpener.h"

using platform::ui::WindowRegistry;

namespace {

// Carrier message codes; any other code is answered 0.
constexpr std::uint32_t kCallShowMessage = 1;
constexpr std::uint32_t kCallOpenProgress = 2;
constexpr std::uint32_t kCallRunProgress = 3;

// The three texts of a box, passed by address from the worker's stack to the UI thread.
struct MessageRequest {
    std::string text, first, second;
};

}  // namespace

QtAppServices::QtAppServices()
    : carrierWindow_(&carrier_, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
          return OnCarrierMessage(m, w, l);
      }) {
    setAppServices(this);
}

QtAppServices::~QtAppServices() { setAppServices(nullptr); }

bool QtAppServices::OpenProgressOnUi(platform::StatusWord& status, ViewHandle parent) {
    // Only one progress dialog at a time; a second open fails until RunProgressOnUi has reset the
    // first.
    if (progressDlg_)
        return false;
    // qobject_cast yields null when the handle's object is not a widget, which leaves the dialog
    // without a parent.
    auto* parentWidget = qobject_cast<QWidget*>(WindowRegistry::instance().objectOf(parent));
    progressDlg_ = std::make_unique<CProgressDlg>(parentWidget);
    progressDlg_->SetStatus(&status);
    // Kept so the result can be read after the dialog has closed.
    progressStatus_ = &status;
    return true;
}

bool QtAppServices::RunProgressOnUi() {
    if (!progressDlg_)
        return false;
    // Blocks until the dialog calls done, which happens only after the status reads stop requested
    // or finished.
    progressDlg_->DoModal();
    // True only for a finished job, false for a stopped one; the status is read before the dialog
    // is released.
    const bool finished = progressStatus_->load() == platform::kStatusFinished;
    progressDlg_.reset();
    progressStatus_ = nullptr;
    return finished;
}

bool QtAppServices::OpenProgressDlg(platform::StatusWord& status, ViewHandle parent) {
    if (WindowRegistry::onUiThread())
        return OpenProgressOnUi(status, parent);
    // The worker blocks in send until the UI thread has opened the dialog; the status goes by
    // address and must outlive the dialog.
    return WindowRegistry::instance().send(carrierWindow_.handle(), kCallOpenProgress,
                                           reinterpret_cast<std::uintptr_t>(&status),
                                           static_cast<std::intptr_t>(parent)) != 0;
}

bool QtAppServices::RunProgressDlg() {
    if (WindowRegistry::onUiThread())
        return RunProgressOnUi();
    // True only when the modal run on the UI thread ended with the job finished.
    return WindowRegistry::instance().send(carrierWindow_.handle(), kCallRunProgress, 0, 0) != 0;
}

void QtAppServices::BeginShutdown() { WindowRegistry::instance().beginShutdown(); }

std::intptr_t QtAppServices::OnCarrierMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == kCallShowMessage) {
        const auto* request = reinterpret_cast<const MessageRequest*>(wParam);
        return ::ShowMessageDlg(request->text, request->first, request->second);
    }
    if (message == kCallOpenProgress)
        return OpenProgressOnUi(*reinterpret_cast<platform::StatusWord*>(wParam), static_cast<ViewHandle>(lParam));
    if (message == kCallRunProgress)
        return RunProgressOnUi();
    return 0;
}

std::int32_t QtAppServices::ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                                           const std::string& secondCaption) {
    const bool onUi = WindowRegistry::onUiThread();
    // A worker's box holds the worker until the user answers it, and the
    // scan's clock with it: the time the box waits is not the scan's.
    struct WaitScope {
        std::atomic<int>* count;
        ~WaitScope() {
            if (!count)
                return;
            --*count;
            ScanClock().EndWait();
        }
    } wait{onUi ? nullptr : &workerBoxes_};
    if (!onUi) {
        // The clock wait starts before the count rises and ends after it falls, so
        // WorkerWaitsForUser reads true only while the clock stands.
        ScanClock().BeginWait();
        ++workerBoxes_;
    }
    // The hook answers in place of any box, on this thread, and is counted for workers like a real
    // box.
    if (onShowMessage)
        return onShowMessage(text, firstCaption, secondCaption);
    if (onUi)
        return ::ShowMessageDlg(text, firstCaption, secondCaption);
    // The request lives on this stack while the send waits; a send cut short
    // by shut-down leaves a queued call that no longer runs.
    MessageRequest request{text, firstCaption, secondCaption};
    // Blocks until the UI thread has shown the box and the user has answered; the answer comes
    // back as the send's result.
    return static_cast<std::int32_t>(WindowRegistry::instance().send(
        carrierWindow_.handle(), kCallShowMessage, reinterpret_cast<std::uintptr_t>(&request), 0));
}

bool QtAppServices::UnattendedActive() { return UnattendedQueue().unattendedMode.load(); }

void QtAppServices::SetUnattendedState(std::uint32_t state) { UnattendedQueue().state = state; }

std::intptr_t QtAppServices::SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // The handle is read atomically; it is 0 until SetMainWindow sets one.
    return WindowRegistry::instance().send(mainWindow_.load(), message, wParam, lParam);
}

std::intptr_t QtAppServices::SendPreviewMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return WindowRegistry::instance().send(previewWindow_.load(), message, wParam, lParam);
}

bool QtAppServices::MainWindowOpen() {
    const platform::ui::WindowHandle window = mainWindow_.load();
    // A handle of 0 is refused before the registry is asked whether the window still exists.
    return window != 0 && WindowRegistry::instance().exists(window);
}

void QtAppServices::PostMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    WindowRegistry::instance().post(mainWindow_.load(), message, wParam, lParam);
}

std::intptr_t QtAppServices::SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam) {
    return WindowRegistry::instance().send(view, message, wParam, lParam);
}

void QtAppServices::PostViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
    WindowRegistry::instance().post(view, message, wParam, lParam);
}

bool QtAppServices::ViewExists(ViewHandle view) { return view != 0 && WindowRegistry::instance().exists(view); }

void QtAppServices::WriteRunInfo(std::uint32_t state) {
    if (onWriteRunInfo)
        onWriteRunInfo(state);
}

bool QtAppServices::PauseScanClock() {
    if (onPauseScanClock)
        return onPauseScanClock();
    // Without a hook, pauses this object's own scan state word together with the clock.
    return PauseScanAndClock(scanState_);
}

void QtAppServices::ResumeScanClock() {
    if (onResumeScanClock)
        onResumeScanClock();
    else
        ResumeScanAndClock(scanState_);
}

bool QtAppServices::OpenWithDesktop(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return false;
    return platform::ui::urlOpener().openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
