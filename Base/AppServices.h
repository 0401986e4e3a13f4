// What the engine needs of the application and its windows. The window layer
// implements it; headless tools and tests install their own. Every call may
// come from any thread: the implementation carries it to the UI thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Base/Messages.h"
#include "Platform/StatusWord.h"

// What the save-settings dialog hands back: the folder to save into and the
// two choices (what to do with an existing name, with a failed read). The
// read-error choice starts where the dialog starts: keep every byte before
// the first sector that could not be read.
struct SaveSettings {
    std::string folder;
    std::uint32_t existsChoice = 0;
    std::uint32_t readErrorChoice = 1;
};

class IAppServices {
public:
    virtual ~IAppServices() = default;

    // The program's modal message box. With an empty first caption it shows
    // one "OK" button and returns 0; otherwise 1 for the first button and 0
    // for the second. Blocks the calling thread until answered.
    virtual std::int32_t ShowMessageDlg(const std::string& text, const std::string& firstCaption,
                                        const std::string& secondCaption) = 0;

    // Sends a message to the main window and waits for its handler; 0 when
    // there is no main window or the program is closing.
    virtual std::intptr_t SendMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // True while a main window takes the messages; tools and tests without
    // one say false, so that nothing waits for a window to settle.
    virtual bool MainWindowOpen() { return false; }
    // Queues a message to the main window.
    virtual void PostMainMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // The same for a registered view; 0 / nothing when the view is gone.
    virtual std::intptr_t SendViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam) = 0;
    virtual void PostViewMessage(ViewHandle view, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) = 0;
    virtual bool ViewExists(ViewHandle view) = 0;
    // Sends a message to the preview window (WM_PREVIEW_READY with a
    // payload the window takes when it answers non-zero); 0 when there is
    // no preview window or the program is closing.
    virtual std::intptr_t SendPreviewMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        (void)message, (void)wParam, (void)lParam;
        return 0;
    }

    // The status word of the one running scan (0 running, 1 paused, 2 stop
    // requested, 3 finished); 2 before the first scan.
    virtual platform::StatusWord& ScanState() = 0;

    // Appends the local time and the state to the run-state file; state 1
    // marks a normal end.
    virtual void WriteRunInfo(std::uint32_t state) = 0;

    // Work that blocks the user interface pauses a running scan with its
    // clock (status word 0 -> 1) and resumes it afterwards, but only when
    // its own pause took: a pause of the user's, a stop or a finish stands.
    // Pause answers whether this call paused the scan.
    virtual bool PauseScanClock() = 0;
    virtual void ResumeScanClock() = 0;

    // The unattended scan queue: its active flag and state word.
    virtual bool UnattendedActive() = 0;
    virtual void SetUnattendedState(std::uint32_t state) = 0;

    // The one modal progress dialog of the job pattern. Open creates it bound
    // to the job's status word (parent 0 for none); false when one exists.
    // Run shows it until it closes itself, 200 ms after it saw status 2 (its
    // Stop button sets 2) or 3, then destroys it; true when the status is 3.
    // Called on the thread that opened it.
    virtual bool OpenProgressDlg(platform::StatusWord& status, ViewHandle parent) = 0;
    virtual bool RunProgressDlg() = 0;

    // The save-settings dialog, shown the files and bytes about to be saved;
    // true when it closed with OK and filled `settings`. Without a window
    // nobody can answer: false.
    virtual bool RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle parent,
                                 SaveSettings& settings) {
        (void)files, (void)bytes, (void)parent, (void)settings;
        return false;
    }
    // The end-of-recovery dialog with its text; returns when it is closed.
    virtual void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent) { (void)text, (void)parent; }
    // Asks the desktop to open a file the program wrote, with the program
    // registered for its type (a file URL, never run itself). False when
    // nothing could be asked.
    virtual bool OpenWithDesktop(const std::string& path) {
        (void)path;
        return false;
    }
};

// No windows, no user: questions get 0 (the second button), messages are
// dropped, and the progress dialog has no Stop button and waits for the job
// to end. Tools derive from it to answer or print what they need.
class HeadlessAppServices : public IAppServices {
public:
    std::int32_t ShowMessageDlg(const std::string&, const std::string&, const std::string&) override { return 0; }
    std::intptr_t SendMainMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    void PostMainMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    std::intptr_t SendViewMessage(ViewHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    void PostViewMessage(ViewHandle, std::uint32_t, std::uintptr_t, std::intptr_t) override {}
    bool ViewExists(ViewHandle) override { return false; }
    platform::StatusWord& ScanState() override { return scanState_; }
    void WriteRunInfo(std::uint32_t) override {}
    bool PauseScanClock() override { return false; }
    void ResumeScanClock() override {}
    bool UnattendedActive() override { return false; }
    void SetUnattendedState(std::uint32_t) override {}
    bool OpenProgressDlg(platform::StatusWord& status, ViewHandle) override;
    bool RunProgressDlg() override;

protected:
    platform::StatusWord scanState_{platform::kStatusStopRequested};

private:
    std::mutex progressLock_;
    platform::StatusWord* progressStatus_ = nullptr;
};

// The services in force. Until the application installs its own, a headless
// stand-in answers every question with 0 and drops every message; its
// progress dialog has no Stop button and waits for the job to end.
IAppServices& appServices();
// Installs `services` (nullptr restores the headless stand-in); the caller
// keeps ownership and keeps it alive while installed.
void setAppServices(IAppServices* services);
