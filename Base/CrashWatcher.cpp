/*
 * Catches fatal signals and turns each crash into a dump file, an upload and an exit report,
 * without allocating on the crash path. InstallCrashWatcher fills the globals through prepare(),
 * opens two pipes and the semaphore, starts the detached watcher thread and installs
 * CrashExceptionFilter. The first faulting thread copies its signal and registers into a
 * CrashRecord and writes it to gCrashPipe. The watcher reads it, runs handleCrash and answers with
 * one byte on gDonePipe. The faulting thread polls for that byte for at most kDumpWaitMs, then
 * re-raises the signal with its default action.
 */
#include "Base/CrashWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/Registry.h"
#include "Base/ReportClient.h"
#include "Platform/CodePage.h"
#include "Platform/Folders.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kDumpWaitMs = 10000;
constexpr std::size_t kStackWindowBytes = 4096;
constexpr std::size_t kModuleMapMaxBytes = 128 * 1024;
// Width of the name field in the upload header; longer names are cut to 64 bytes with no
// terminator, shorter ones end in the zeroed header.
constexpr std::size_t kUploadNameBytes = 64;

struct CrashRecord {
    int signal = 0;
    int code = 0;
    std::uintptr_t address = 0;
    long thread = 0;
    std::uintptr_t sp = 0;
    std::uint64_t registers[NGREG] = {};
};

// Made at install; read on the crash path, which allocates nothing.
char gFolder[1024];
char gNamePrefix[256];
long gUtcOffset = 0;
ReportTarget gTarget;
ReportPacket gExitPacket;
bool gExitPacketReady = false;
sem_t* gSemaphore = SEM_FAILED;
int gCrashPipe[2] = {-1, -1};
int gDonePipe[2] = {-1, -1};
// Set from 0 to 1 by the first crashing thread and never reset, so only one record is ever sent.
std::atomic<int> gCrashing{0};

// Scratch space of the watcher thread.
char gText[8192];
std::byte gStack[kStackWindowBytes];
std::byte gUpload[kDumpUploadHeaderBytes + kDumpUploadMaxBytes];
char gPath[2048];
// sigaltstack applies only to the calling thread, so only the thread that runs InstallCrashWatcher
// handles a stack-overflow fault on this stack.
alignas(16) char gAltStack[64 * 1024];

// Copies at most size - 1 characters and always terminates; size must be at least 1.
void copyText(char* dst, std::size_t size, const std::string& src) {
    const std::size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// Calls read() or write() until `size` bytes have moved; async-signal-safe.
template <typename Byte, typename Io>
bool moveAll(Io io, int fd, Byte* p, std::size_t size) {
    // EINTR retries the call; a zero return (end of file or nothing written) counts as failure, as
    // does any other error.
    while (size > 0) {
        const ssize_t n = io(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    return moveAll(::write, fd, static_cast<const char*>(data), size);
}

bool readAll(int fd, void* data, std::size_t size) {
    return moveAll(::read, fd, static_cast<char*>(data), size);
}

bool writeText(int fd, const char* format, auto... args) {
    const int n = std::snprintf(gText, sizeof gText, format, args...);
    // snprintf returns the untruncated length, so an 8192-byte overflow still writes only the 8191
    // bytes held in gText.
    return n > 0 && writeAll(fd, gText, std::min(static_cast<std::size_t>(n), sizeof gText - 1));
}

// The dump: what the signal was, the registers, the stack above the
// crashing thread's stack pointer and the module map.
bool writeDump(const CrashRecord& r, const char* path) {
    // O_TRUNC replaces an earlier dump of the same minute; O_NOFOLLOW refuses a symbolic link at
    // the path.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = writeText(fd, "QZM crash dump 1\nsignal %d code %d address 0x%llx thread %ld\nregisters", r.signal,
                        r.code, static_cast<unsigned long long>(r.address), r.thread);
    for (std::size_t i = 0; ok && i < NGREG; ++i)
        ok = writeText(fd, " %llx", static_cast<unsigned long long>(r.registers[i]));
    ok = ok && writeText(fd, "\nstack 0x%llx\n", static_cast<unsigned long long>(r.sp));
    // Read through the kernel: a stack window that runs into unmapped
    // memory gives a short read, never a second fault.
    iovec local{gStack, sizeof gStack}, remote{reinterpret_cast<void*>(r.sp), sizeof gStack};
    // sp stays 0 off x86_64, so there the call is skipped and no stack rows are written.
    const ssize_t got = r.sp ? ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) : -1;
    // Only whole 16-byte rows are printed: a short read of 40 bytes gives two rows and drops the
    // last 8.
    for (ssize_t i = 0; ok && got > 0 && i + 16 <= got; i += 16) {
        const auto* b = reinterpret_cast<const unsigned char*>(gStack + i);
        ok = writeText(fd, "%04zx %02x%02x%02x%02x%02x%02x%02x%02x %02x%02x%02x%02x%02x%02x%02x%02x\n",
                       static_cast<std::size_t>(i), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                       b[10], b[11], b[12], b[13], b[14], b[15]);
    }
    ok = ok && writeText(fd, "modules\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    std::size_t copied = 0;
    while (ok && maps >= 0 && copied < kModuleMapMaxBytes) {
        // Each read asks for at most the 8192-byte buffer or what is left of the 128 KiB cap.
        const ssize_t n = ::read(maps, gText, std::min(sizeof gText, kModuleMapMaxBytes - copied));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ok = writeAll(fd, gText, static_cast<std::size_t>(n));
        copied += static_cast<std::size_t>(n);
    }
    if (maps >= 0)
        ::close(maps);
    // The result is false if any write, the fsync or the close failed.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

void handleCrash(const CrashRecord& r) {
    // The watcher still answers with its byte, so the crashing thread does not wait out the 10 s.
    if (app_state::programEnding())
        return;
    // Local time from the offset taken at install: a local time of 45296 s gives 754 minutes, so
    // the path ends in "1234.dmp".
    const std::time_t now = std::time(nullptr) + gUtcOffset;
    const unsigned minutes = static_cast<unsigned>((now / 60) % (24 * 60));
    std::snprintf(gPath, sizeof gPath, "%s%s%02u%02u.dmp", gFolder, gNamePrefix, minutes / 60, minutes % 60);
    if (writeDump(r, gPath))
        UploadCrashDump(gPath);
    // Sent whether or not the dump was written or uploaded.
    if (gExitPacketReady && PassesReportFilter(gExitPacket))
        SendReportBytes(gTarget, gExitPacket);
}

void watcher() {
    for (;;) {
        CrashRecord r;
        // Returns only when the pipe read fails; each record read gets exactly one answer byte.
        if (!readAll(gCrashPipe[0], &r, sizeof r))
            return;
        handleCrash(r);
        writeAll(gDonePipe[1], "d", 1);
    }
}

long elapsedMs(const timespec& since) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// Async-signal-safe: waits for the watcher's word, at most 10 s.
void waitForWatcher() {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // After EINTR the remaining time is computed again, so the total wait stays within 10 s.
        const long left = kDumpWaitMs - elapsedMs(start);
        if (left <= 0)
            return;
        pollfd p{gDonePipe[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // Returns on readiness, timeout or error; the answer byte is never read, so it stays
        // readable and every later waiter returns at once.
        return;
    }
}

void endWithDefault(int signal) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    // Delivered once this handler returns: the default action ends the
    // process (a fault is also raised again by its instruction).
    ::raise(signal);
}

void CrashExceptionFilter(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    int expected = 0;
    // Exactly one thread wins the exchange; the others skip recording and only wait.
    if (gCrashing.compare_exchange_strong(expected, 1)) {
        if (gSemaphore != SEM_FAILED)
            ::sem_post(gSemaphore);
        CrashRecord r;
        r.signal = signal;
        // info and context are checked, so a record with zeros is still sent if either is null.
        r.code = info ? info->si_code : 0;
        r.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
        r.thread = ::syscall(SYS_gettid);
        if (context) {
            const auto* uc = static_cast<const ucontext_t*>(context);
            for (std::size_t i = 0; i < NGREG; ++i)
                r.registers[i] = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]);
#if defined(__x86_64__)
            r.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#endif
        }
        // Without the pipe or after a failed write there is no wait; the process ends at once.
        if (gCrashPipe[1] >= 0 && writeAll(gCrashPipe[1], &r, sizeof r))
            waitForWatcher();
    } else {
        // Another thread is writing the dump: end with it.
        waitForWatcher();
    }
    endWithDefault(signal);
    // Restored for the case where the handler returns to the interrupted code.
    errno = savedErrno;
}

void prepare() {
    copyText(gFolder, sizeof gFolder, GetProgramFolderAnsi());
    const std::string id = app_state::machineId();
    std::string name = CrashDumpName(GetBaseCfg("Brand"), IsOwnBrand(), id, 0, 0);
    // CrashDumpName with hour and minute 0 ends in "_0000.dmp"; dropping 8 characters leaves a
    // prefix ending in '_' for handleCrash to complete.
    name.resize(name.size() - std::strlen("0000.dmp"));
    copyText(gNamePrefix, sizeof gNamePrefix, name);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The offset is fixed when prepare last ran; later clock changes are not seen.
    gUtcOffset = local.tm_gmtoff;
    if (!ResolveReportTarget(gTarget))
        gTarget = {};
    gExitPacket = BuildReportPacket(28, id, "Exit exception");
    // No exit report is sent without a machine identifier.
    gExitPacketReady = !id.empty();
}

}  // namespace

std::string CrashDumpName(std::string_view brand, bool ownBrand, std::string_view machineId, unsigned hour,
                          unsigned minute) {
    // With ownBrand only the first character of the brand is kept.
    std::string b(ownBrand ? brand.substr(0, 1) : brand);
    std::string id(machineId);
    for (std::string* part : {&b, &id})
        for (char& c : *part)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
                c = '_';
    char tail[16];
    std::snprintf(tail, sizeof tail, "_%02u%02u.dmp", hour % 100, minute % 100);
    // Product 1, brand "Ab" (not own), identifier "m 1", 9:05 gives "1Ab3_0_m_1_0905.dmp".
    return std::to_string(kDumpProductNumber) + b + "3_0_" + id + tail;
}

std::string GetProgramFolderAnsi() {
    const std::string folder = platform::dataFolder();
    // Falls back to the UTF-8 path when the conversion yields nothing.
    return platform::utf8ToAnsi(folder).value_or(folder);
}

std::string FileNameOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // A path whose only slash is at index 0, such as "/x", is returned whole.
    if (slash == std::string_view::npos || slash == 0)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

void UploadCrashDump(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    // Only a regular file of 1 to kDumpUploadMaxBytes bytes is uploaded.
    const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                      static_cast<std::uint64_t>(st.st_size) <= kDumpUploadMaxBytes;
    bool delivered = false;
    if (fits) {
        const auto size = static_cast<std::size_t>(st.st_size);
        std::memset(gUpload, 0, kDumpUploadHeaderBytes);
        std::memcpy(gUpload, "QZM ", 4);
        const std::uint32_t total = static_cast<std::uint32_t>(kDumpUploadHeaderBytes + size);
        // The total goes out little-endian: a 1000-byte dump gives 1074, bytes 32 04 00 00.
        for (int i = 0; i < 4; ++i)
            gUpload[4 + i] = static_cast<std::byte>(total >> (8 * i));
        gUpload[8] = std::byte{kReportKindUpload};
        gUpload[9] = std::byte{1};
        const char* slash = std::strrchr(path, '/');
        const char* name = slash && slash != path ? slash + 1 : path;
        std::memcpy(gUpload + 10, name, std::min(std::strlen(name), kUploadNameBytes));
        // A file that shrank since fstat fails this read and is kept.
        if (readAll(fd, gUpload + kDumpUploadHeaderBytes, size)) {
            const ByteView packet(gUpload, total);
            delivered = PassesReportFilter(packet) && SendReportBytes(gTarget, packet);
        }
    }
    ::close(fd);
    if (delivered)
        ::unlink(path);
}

void InstallCrashWatcher() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Runs before the installed check, so every call refreshes the prepared names, offset and
    // server.
    prepare();
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // installed is already set, so a failed pipe is not retried and no handlers are installed.
    if (::pipe2(gCrashPipe, O_CLOEXEC) != 0 || ::pipe2(gDonePipe, O_CLOEXEC) != 0)
        return;
    // A failed sem_open leaves SEM_FAILED, which the handler checks before posting.
    gSemaphore = ::sem_open(kCrashSemaphoreName, O_CREAT, 0644, 0);
    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    ::sigaltstack(&alt, nullptr);
    try {
        std::thread(watcher).detach();
    } catch (...) {
        return;  // no watcher: crashes take the system's default
    }
    struct sigaction sa {};
    sa.sa_sigaction = CrashExceptionFilter;
    // SA_ONSTACK moves the handler onto gAltStack where one is set; SA_SIGINFO supplies the
    // siginfo and context it reads.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    for (int signal : kFatalSignals)
        ::sigaction(signal, &sa, nullptr);
}
