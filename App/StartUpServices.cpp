/*
 * Keeps several startup values in the application's stored settings: a run counter, an opt-in flag
 * and a support code. A file of run-state lines is written under an exclusive lock. The texts the
 * update check leaves for the windows are held behind one mutex. Wide text is converted to UTF-8
 * or the ANSI code page. WriteRunInfo appends one time-stamped state line per call, and
 * CheckLastRunInfo reads the same file back and counts the lines written since the last state 1.
 */
#include "App/StartUpServices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Base/AppState.h"
#include "Base/PackedTime.h"
#include "Base/Registry.h"
#include "Base/Report.h"
#include "Base/TextUtil.h"
#include "Base/WholeFile.h"
#include "Platform/CodePage.h"
#include "Platform/Folders.h"
#include "Platform/SystemVersion.h"

namespace {

// A run-state line counts only when it is exactly this long without its \r; other lines are
// skipped.
constexpr std::size_t kRunInfoLineChars = 21;
constexpr std::size_t kServeCodeChars = 9;

// Guards the notice, link list and preview text. Every setter and getter below takes it, and each
// getter returns a copy.
std::mutex valuesMutex;
PendingNoticeData notice;
std::vector<UpdateLink> links;
std::string preparePreview;

// The run-state file opened for reading and writing, created when missing,
// never truncated, with other writers kept out while it is open; -1 when
// that cannot be had.
class RunInfoFile {
public:
    RunInfoFile() {
        fd_ = ::open(RunInfoPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // The lock does not wait. While another holder has it, the file is closed and fd is -1, so
        // WriteRunInfo writes nothing and CheckLastRunInfo returns 0.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RunInfoFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RunInfoFile(const RunInfoFile&) = delete;
    RunInfoFile& operator=(const RunInfoFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace

// ---- the run-state file ----

std::string RunInfoPath() { return platform::dataFolder() + "RunInfo.txt"; }

void WriteRunInfo(std::uint32_t state) {
    if (!IsOwnBrand())
        return;
    RunInfoFile file;
    // Seeking to the end makes every call append and keeps earlier lines intact.
    if (file.fd() < 0 || ::lseek(file.fd(), 0, SEEK_END) < 0)
        return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %u\r\n", FormatNowTime().c_str(), state);
    if (n > 0)
        WriteFileSafe(file.fd(), line, static_cast<std::size_t>(n));
}

int CheckLastRunInfo() {
    RunInfoFile file;
    if (file.fd() < 0)
        return 0;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried. End of file or any other error stops the loop
        // and keeps what was already read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    unsigned count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() != kRunInfoLineChars)
            continue;
        // A line ending in '1' resets the count, and any other well-formed line adds one.
        count = line.back() == '1' ? 0 : count + 1;
    }
    // For example, lines ending 0, 1, 0, 0, 0 give a count of 3, report "Last run failed 2" and
    // return 1.
    if (count >= 2) {
        char head[64];
        std::snprintf(head, sizeof head, "Last run failed %u   ", count - 1);
        SendReportEvent(1, head + app_state::systemVersionText() + "   ", false);
    }
    return count >= 3 ? 1 : 0;
}

// ---- system, counter, opt-in, support code ----

void GetOsVersionText(std::string& out) {
    const platform::SystemVersion v = platform::systemVersion();
    out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.bits);
}

int IncrementRunCount() {
    std::string stored;
    // The first character is the counter. A missing value is stored as "1" and gives 1. A stored
    // '1' (49) becomes '2' and gives 49 - 47 = 2. From '~' on, the value is kept and 79 is
    // returned.
    if (!RegReadAppValue(stored, "RunNum")) {
        RegWriteAppValue("1", "RunNum");
        return 1;
    }
    std::u16string value = utf8ToUtf16(stored);
    const char16_t c = value.front();
    if (c >= u'~') {
        RegWriteAppValue(stored, "RunNum");
        return '~' - 47;
    }
    value.front() = static_cast<char16_t>(c + 1);
    RegWriteAppValue(utf16ToUtf8(value), "RunNum");
    return static_cast<int>(c) - 47;
}

bool GetJoinImproveFlag() {
    std::string value;
    return RegReadAppValue(value, "JoinImproveSoft") && value == "1";
}

std::string MakeServeCode() {
    std::string code = "XXXX-XXXX";
    int sum = 0;
    // Seven random digits fill positions 0-3 and 5-7, and position 8 holds their sum mod 10. For
    // example, 1234-567 sums to 28 and gives "1234-5678".
    for (int i : {0, 1, 2, 3, 5, 6, 7}) {
        const int digit = std::rand() % 10;
        code[i] = static_cast<char>('0' + digit);
        sum += digit;
    }
    code[8] = static_cast<char>('0' + sum % 10);
    return code;
}

std::string GetServeCode() {
    std::string stored;
    // Only the length is checked: any stored value of 9 UTF-16 units is kept as it is; otherwise a
    // new code is made and stored.
    if (RegReadAppValue(stored, "ServeCode") && utf8ToUtf16(stored).size() == kServeCodeChars)
        return stored;
    const std::string code = MakeServeCode();
    RegWriteAppValue(code, "ServeCode");
    return code;
}

// ---- what the update check leaves for the windows ----

void SetPendingNotice(int level, const std::string& text, const std::string& link) {
    std::lock_guard lock(valuesMutex);
    // A notice replaces the held one only when its level is strictly higher; a notice of equal or
    // lower level is dropped.
    if (level <= notice.level)
        return;
    notice = {level, text, link};
}

PendingNoticeData PendingNotice() {
    std::lock_guard lock(valuesMutex);
    return notice;
}

void SetUpdateLinkList(std::vector<UpdateLink> list) {
    std::lock_guard lock(valuesMutex);
    links = std::move(list);
}

std::vector<UpdateLink> UpdateLinkList() {
    std::lock_guard lock(valuesMutex);
    return links;
}

void SetPreparePreviewText(const std::string& text) {
    std::lock_guard lock(valuesMutex);
    preparePreview = text;
}

std::string PreparePreviewText() {
    std::lock_guard lock(valuesMutex);
    return preparePreview;
}

void ResetStartUpValuesForTests() {
    std::lock_guard lock(valuesMutex);
    notice = {};
    links.clear();
    preparePreview.clear();
}

// ---- text conversion ----

char* WideToMultiByte(char* dst, const wchar_t* src, int dstSize, unsigned codePage) {
    if (!dst || !src || dstSize <= 0)
        return nullptr;
    dst[0] = 0;
    std::u16string wide;
    for (const wchar_t* p = src; *p; ++p) {
        const auto cp = static_cast<std::uint32_t>(*p);
        // Values above U+10FFFF and lone surrogate values fail the whole conversion.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return nullptr;
        // A value above U+FFFF becomes a surrogate pair. For example, U+1F600 gives 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    std::string out;
    if (codePage == kCodePageUtf8) {
        out = utf16ToUtf8(wide);
    } else if (codePage == kCodePageAnsi) {
        const auto ansi = platform::utf8ToAnsi(utf16ToUtf8(wide));
        if (!ansi)
            return nullptr;
        out = *ansi;
    } else {
        return nullptr;
    }
    // The output plus its terminating zero must fit in dstSize. If it does not, nullptr is
    // returned and dst holds only an empty string.
    if (out.size() + 1 > static_cast<std::size_t>(dstSize))
        return nullptr;
    std::memcpy(dst, out.c_str(), out.size() + 1);
    return dst;
}
