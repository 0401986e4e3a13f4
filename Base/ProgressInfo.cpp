#include "Base/ProgressInfo.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "Base/AppServices.h"
#include "Base/TextUtil.h"

namespace {

std::mutex progressLock;  // held only while one record is copied in or out
CProgressInfo shared;
// The slot's kind, readable without the lock for the writers' quick test.
std::atomic<std::uint32_t> sharedKind{0};

// Copies a text into a field of n units, cut to n - 1 and never in the middle
// of a surrogate pair, and terminates it.
void copyText(char16_t* field, std::size_t n, std::string_view utf8) {
    std::u16string text = utf8ToUtf16(utf8);
    std::size_t len = std::min(text.size(), n - 1);
    if (len > 0 && len < text.size() && text[len - 1] >= 0xD800 && text[len - 1] <= 0xDBFF)
        --len;
    std::copy_n(text.begin(), len, field);
    field[len] = 0;
}

}  // namespace

void SetProgressInfo(const CProgressInfo& info) {
    if (sharedKind.load(std::memory_order_relaxed) != kProgressNone)
        return;
    std::lock_guard lock(progressLock);
    if (shared.kind != kProgressNone)
        return;  // another writer got there first; its record is as good
    shared = info;
    sharedKind = info.kind;
}

void PostProgressText(std::string_view text1, std::string_view text2, std::string_view text3) {
    CProgressInfo info;
    info.kind = kProgressTexts;
    copyText(info.texts.text1, kProgressText1Units, text1);
    copyText(info.texts.text2, kProgressText2Units, text2);
    if (!text3.empty())
        copyText(info.texts.text3, kProgressText2Units, text3);
    SetProgressInfo(info);
}

bool GetProgressInfo(CProgressInfo& out) {
    std::lock_guard lock(progressLock);
    out = shared;
    return true;
}

bool TakeProgressInfo(CProgressInfo& out) {
    std::lock_guard lock(progressLock);
    if (shared.kind == kProgressNone)
        return false;
    out = shared;
    shared.kind = kProgressNone;
    sharedKind = kProgressNone;
    return true;
}

void ClearProgressInfo() {
    std::lock_guard lock(progressLock);
    shared = CProgressInfo{};
    sharedKind = kProgressNone;
}

bool OpenProgressDlg(platform::StatusWord& status, ViewHandle parent) {
    if (!appServices().OpenProgressDlg(status, parent))
        return false;
    ClearProgressInfo();
    return true;
}

bool RunProgressDlg() { return appServices().RunProgressDlg(); }

bool RunProgressJob(platform::StatusWord& status, const std::function<void(platform::StatusWord&)>& worker,
                    ViewHandle parent) {
    status = platform::kStatusRunning;
    if (!OpenProgressDlg(status, parent))
        return false;
    std::thread thread;
    try {
        thread = std::thread([&status, &worker] {
            try {
                worker(status);
                platform::moveStatus(status, platform::kStatusRunning, platform::kStatusFinished);
            } catch (...) {
                platform::moveStatus(status, platform::kStatusRunning, platform::kStatusStopRequested);
            }
        });
    } catch (const std::system_error&) {
        status = platform::kStatusStopRequested;  // no thread: let the dialog close
    }
    bool finished = RunProgressDlg();
    // The dialog may close on Stop while the worker still runs; it notices the
    // 2 at its next step. Nothing it uses may go before it does.
    if (thread.joinable())
        thread.join();
    return finished;
}
