// The application services of the windowed program: what the engine asks of
// the UI, carried to the UI thread. A worker's message box or message waits
// for the UI thread and gets 0 when the target is gone or the program is
// closing; closing never leaves a worker waiting.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "Base/AppServices.h"
#include "Platform/Ui/WindowRegistry.h"

class QtAppServices final : public IAppServices {
public:
    // Made on the UI thread once the QApplication exists; installs itself
    // and removes itself when destroyed.
    QtAppServices();
    ~QtAppServices() override;
    QtAppServices(const QtAppServices&) = delete;
    QtAppServices& operator=(const QtAppServices&) = delete;

    // The window that takes the main-window messages (0: none yet or gone).
    void SetMainWindow(platform::ui::WindowHandle window) { mainWindow_ = window; }
    // The window that takes the preview worker's payloads (0: none).
    void SetPreviewWindow(platform::ui::WindowHandle window) { previewWindow_ = window; }
    // The program is closing: every waiting worker is answered 0.
    void BeginShutdown();

    // What the later windows add: the run-state file and the scan progress
    // strip's pause helpers. They run on the calling thread; an unset
    // run-state hook does nothing, unset pause hooks pause and resume the
    // scan's word and clock directly (PauseScanAndClock).
    std::function<void(std::uint32_t)> onWriteRunInfo;
    std::function<bool()> onPauseScanClock;
    std::function<void()> onResumeScanClock;
    // The save-settings and end-of-recovery dialogs (unset: Cancel, nothing shown).
    std::function<bool(std::uint64_t, std::uint64_t, ViewHandle, SaveSettings&)> onRunSaveParamDlg;
    std::function<void(const std::string&, ViewHandle)> onShowRecoveryEnd;
    // The preview window for a node of a record (a view's Preview command or
    // double click); node ids are numbered per record, so the part comes
    // along. Unset: nothing is shown.
    std::function<void(std::uint32_t part, std::uint32_t nodeId, ViewHandle parent)> onShowPreview;
    // The results views' rename dialog (true with the new name on OK) and
    // file filter dialog (true on OK, the filter stored with SetFileFilter).
    // Unset: nothing shown, false.
    std::function<bool(std::uint32_t part, std::uint32_t nodeId, std::string& newName, ViewHandle parent)>
        onRunRenameDlg;
    std::function<bool(ViewHandle parent)> onRunFileFilterDlg;
    // Answers the message boxes without a user (the unattended run), on the
    // calling thread; unset: the boxes are shown.
    std::function<std::int32_t(const std::string&, const std::string&, const std::string&)> onShowMessage;

    std::int32_t ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                                const std::string& secondCaption) override;
    // True while a worker thread (the scan's reader or handler) waits in
    // ShowMessageDlg for the user's answer: the progress strip says so, and
    // the scan clock stands meanwhile (CScanClock::BeginWait).
    bool WorkerWaitsForUser() const { return workerBoxes_.load() > 0; }
    bool MainWindowOpen() override;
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
    bool PauseScanClock() override;
    void ResumeScanClock() override;
    // The unattended queue's switch and state word.
    bool UnattendedActive() override;
    void SetUnattendedState(std::uint32_t state) override;
    // The one progress dialog; from a worker thread both calls are carried
    // to the UI thread (the worker then waits for the dialog to close).
    bool OpenProgressDlg(platform::StatusWord& status, ViewHandle parent) override;
    bool RunProgressDlg() override;
    bool RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle parent,
                         SaveSettings& settings) override {
        return onRunSaveParamDlg && onRunSaveParamDlg(files, bytes, parent, settings);
    }
    void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent) override {
        if (onShowRecoveryEnd)
            onShowRecoveryEnd(text, parent);
    }
    // As a file URL, on the UI thread (the open and save commands run there).
    bool OpenWithDesktop(const std::string& path) override;

private:
    bool OpenProgressOnUi(platform::StatusWord& status, ViewHandle parent);
    bool RunProgressOnUi();
    std::intptr_t OnCarrierMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    std::atomic<platform::ui::WindowHandle> mainWindow_{0};
    std::atomic<platform::ui::WindowHandle> previewWindow_{0};
    platform::StatusWord scanState_{platform::kStatusStopRequested};
    std::atomic<int> workerBoxes_{0};  // worker threads inside ShowMessageDlg
    std::unique_ptr<class CProgressDlg> progressDlg_;
    platform::StatusWord* progressStatus_ = nullptr;
    // Receives the calls that must run on the UI thread.
    QObject carrier_;
    platform::ui::RegisteredWindow carrierWindow_;
};
