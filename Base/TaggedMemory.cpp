/*
 * Wraps calloc with an 8-byte header of tag, call site and size in front of each block and one
 * guard byte after it. Frees and copies can then check that a pointer is one of these blocks and
 * that its end was not overwritten. A shared counter of bytes in use, including kMemOverhead per
 * block, drives two queued reports. One goes out each time a new whole-GiB level from 3 GiB up is
 * reached, and one goes out when a free would take the counter below zero. MemError reports each
 * site once. Blocks handed to MemFreeDeferred stay allocated until FreeDeferredBlocks frees them
 * after a 200 ms pause.
 */
#include "Base/TaggedMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Base/LangText.h"
#include "Base/Report.h"
#include "Base/SizeText.h"
#include "Base/ThreadTrace.h"
#include "Platform/Clock.h"

namespace {

constexpr std::size_t kHeaderSize = 8;
// This site is used when the tag is bad, because the header's own site field cannot be relied on
// then.
constexpr std::uint16_t kBadTagSite = 999;
constexpr std::uint64_t kGiB = 1ull << 30;

// Sits just before the pointer handed out. size is the caller's requested size, not the total.
struct Header {
    std::uint16_t tag;
    std::uint16_t site;
    std::uint32_t size;
};
static_assert(sizeof(Header) == kHeaderSize);

std::mutex statLock;
std::uint64_t inUseBytes = 0;
// The highest GiB level already reported, so each level from 3 upward is reported only once.
std::uint32_t bigLevel = 0;

std::mutex errorLock;
// Sites that MemError has already reported, kept for the rest of the run.
std::vector<std::uint32_t> reportedSites;

std::mutex deferredLock;
std::list<void*> deferred;

std::mutex viewLock;
MemModelView modelView;

unsigned char* base(void* block) { return static_cast<unsigned char*>(block) - kHeaderSize; }

Header readHeader(const void* block) {
    Header h;
    // memcpy reads the header without assuming the caller's pointer is aligned for Header.
    std::memcpy(&h, static_cast<const unsigned char*>(block) - kHeaderSize, sizeof h);
    return h;
}

std::string modelSummary() {
    MemModelView view;
    {
        std::lock_guard lock(viewLock);
        // The view is copied under its lock and its callbacks are called outside that lock.
        view = modelView;
    }
    if (!view.recordCount || !view.nodeCount)
        return {};
    std::uint32_t count = view.recordCount();
    // Three records or fewer give no text. With 5 records the text is "RealPartNum: 2  [0,a] [1,b]
    // ", where a and b are the node counts of records 3 and 4.
    if (count <= 3)
        return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "RealPartNum: %u  ", count - 3);
    std::string text = buf;
    for (std::uint32_t k = 3; k < count; ++k) {
        std::snprintf(buf, sizeof buf, "[%u,%u] ", k - 3, view.nodeCount(k));
        text += buf;
    }
    return text;
}

void trackAlloc(std::uint64_t bytes) {
    std::string text;
    {
        std::lock_guard lock(statLock);
        inUseBytes += bytes;
        // Example: 3.2 GiB in use gives level 3. With bigLevel at 0 a report goes out and bigLevel
        // becomes 3, so the next report waits for 4 GiB.
        std::uint64_t level = inUseBytes / kGiB;
        if (level >= 3 && level > bigLevel) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "Mem big: %llu(MB)",
                          static_cast<unsigned long long>(inUseBytes >> 20));
            text = buf;
            // Model details are added only at levels 3 to 5.
            if (level <= 5)
                text += "   " + modelSummary();
            bigLevel = static_cast<std::uint32_t>(level);
        }
    }
    // The event is sent after statLock has been released.
    if (!text.empty())
        SendReportEvent(20, text, true);
}

void trackFree(std::uint32_t size) {
    // A free removes the same overhead that MemAlloc added to the counter.
    std::uint64_t bytes = std::uint64_t{size} + kMemOverhead;
    std::uint64_t before = 0;
    bool underflow = false;
    {
        std::lock_guard lock(statLock);
        before = inUseBytes;
        // A free larger than the counter leaves the counter unchanged, and event 19 is sent
        // instead.
        if (inUseBytes >= bytes)
            inUseBytes -= bytes;
        else
            underflow = true;
    }
    if (underflow) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Mem size: %llu    free size: %u", static_cast<unsigned long long>(before),
                      size);
        SendReportEvent(19, buf, true);
    }
}

[[noreturn]] void allocFailed(std::uint64_t n, std::uint16_t site) {
    std::string text;
    std::uint64_t inUse;
    {
        std::lock_guard lock(statLock);
        inUse = inUseBytes;
    }
    text = "Use: " + FormatByteSize(inUse) + "  Alloc: " + FormatByteSize(n) + "  ";
    std::uint32_t total = 0, avail = 0;
    // The site and the physical memory figures are put in front of the text only when they can be
    // read.
    if (GetPhysMemoryMB(total, avail)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "line: %u  AllMem: %u  Free: %u  ", site, total, avail);
        text = buf + text;
    }
    TraceText(text);
    SendReportEvent(19, text, true);

    std::string shown = GetLangText("AllocMemFailed") + ": " + FormatByteSize(n);
    // When the system version text contains "32" and more than 1,153,433,600 bytes (1100 MB) are
    // in use, the NeedUseOs64 text is added to the message.
    if (app_state::systemVersionText().find("32") != std::string::npos && inUse > 1153433600ull)
        shown += "\n" + GetLangText("NeedUseOs64");
    appServices().ShowMessageDlg(shown, "", "");
    // This call never returns, and the program ends with code 1.
    ReportFatalError(1, "Alloc mem failed!");
}

void releaseChecked(void* block) {
    Header h = readHeader(block);
    if (h.tag != kMemTag) {
        MemError(kMemBeginErr, kBadTagSite);
        return;
    }
    // The guard byte sits right after the requested size.
    const unsigned char* guard = static_cast<const unsigned char*>(block) + h.size;
    if (*guard != kMemGuard) {
        // The counter keeps this block's bytes: its size field may be damaged too.
        MemError(kMemEndErr, h.site);
        std::free(base(block));
        return;
    }
    trackFree(h.size);
    std::free(base(block));
}

}  // namespace

void* MemAlloc(std::uint64_t size, std::uint16_t site) {
    // The header records the size in 32 bits; anything larger cannot be a block.
    if (size > std::uint64_t{UINT32_MAX} - kMemOverhead)
        allocFailed(size, site);
    // The check above keeps this total within 32 bits.
    std::uint64_t total = size + kMemOverhead;
    // calloc hands big blocks out as fresh zero pages: a scan's 64 MB ring
    // costs nothing until it is written, where a memset touched every page.
    auto* raw = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(total), 1));
    // The size reported on this failure includes the overhead.
    if (!raw)
        allocFailed(total, site);
    trackAlloc(total);
    Header h{kMemTag, site, static_cast<std::uint32_t>(size)};
    std::memcpy(raw, &h, sizeof h);
    // The guard goes at kHeaderSize + size, and the bytes between are already zero from calloc.
    raw[kHeaderSize + size] = kMemGuard;
    return raw + kHeaderSize;
}

bool MemFree(void* block) {
    if (!block)
        return true;
    // The tag is checked here as well as in releaseChecked, so only a bad tag gives false. A bad
    // guard still frees the block and gives true.
    if (readHeader(block).tag != kMemTag) {
        MemError(kMemBeginErr, kBadTagSite);
        return false;
    }
    releaseChecked(block);
    return true;
}

void* MemCopyTo(void* destination, const void* source, std::uint32_t count, std::uint16_t site) {
    // Null pointers or a zero count return nullptr without a report.
    if (!destination || !source || count == 0)
        return nullptr;
    // Only the destination must be a tagged block; the source is not checked.
    Header h = readHeader(destination);
    if (h.tag != kMemTag) {
        MemError(kMemBeginErr, site);
        return nullptr;
    }
    // A copy that is too long is reported and cut to the block size instead of being refused.
    if (h.size < count) {
        MemError(kMemOperErr, site);
        count = h.size;
    }
    std::memmove(destination, source, count);
    return destination;
}

void* MemCopyToAt(void* destination, std::uint32_t offset, const void* source, std::uint32_t count,
                  std::uint16_t site) {
    if (!destination || !source || count == 0)
        return nullptr;
    Header h = readHeader(destination);
    if (h.tag != kMemTag) {
        MemError(kMemBeginErr, site);
        return nullptr;
    }
    // The sum is formed in 64 bits, so offset + count cannot wrap. Example: with a 100-byte block,
    // offset 90 and count 20 are reported and 10 bytes are copied.
    if (std::uint64_t{offset} + count > h.size) {
        MemError(kMemOperErr, site);
        if (offset >= h.size)
            return nullptr;
        count = h.size - offset;
    }
    void* at = static_cast<unsigned char*>(destination) + offset;
    std::memmove(at, source, count);
    return at;
}

std::uint32_t MemBlockSize(const void* block) {
    if (!block)
        return 0;
    Header h = readHeader(block);
    // An untagged block gives 0, the same as null.
    return h.tag == kMemTag ? h.size : 0;
}

void MemError(std::uint32_t kind, std::uint32_t site) {
    std::lock_guard lock(errorLock);
    // The site alone is the key, so a later fault of any kind at the same site is not reported.
    if (std::find(reportedSites.begin(), reportedSites.end(), site) != reportedSites.end())
        return;
    const char* format = kind == kMemBeginErr ? "Mem begin err: %u  "
                         : kind == kMemEndErr ? "Mem end err: %u  "
                         : kind == kMemOperErr ? "Mem oper: %u  "
                                               : "Mem xxx: %u  ";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, site);
    // The error kind doubles as the event code.
    SendReportEvent(kind, buf, true);
    TraceText(buf);
    reportedSites.push_back(site);
}

void MemFreeDeferred(void* block) {
    std::lock_guard lock(deferredLock);
    // Nothing is checked here, and FreeDeferredBlocks skips a null entry.
    deferred.push_back(block);
}

void FreeDeferredBlocks() {
    {
        // The pause gives the last users of a deferred block time to let go
        // of it; with none on the list nobody is waited for.
        std::lock_guard lock(deferredLock);
        if (deferred.empty())
            return;
    }
    // The pause runs outside the lock, so blocks can still be deferred meanwhile, and those are
    // freed in this same pass.
    platform::sleepMs(200);
    std::lock_guard lock(deferredLock);
    while (!deferred.empty()) {
        if (void* block = deferred.front())
            MemFree(block);
        deferred.pop_front();
    }
}

bool GetPhysMemoryMB(std::uint32_t& totalMB, std::uint32_t& availableMB) {
    long pageSize = sysconf(_SC_PAGESIZE);
    long pages = sysconf(_SC_PHYS_PAGES);
    long availPages = sysconf(_SC_AVPHYS_PAGES);
    // If sysconf cannot give a figure, the result is false and both outputs are left unchanged.
    if (pageSize <= 0 || pages <= 0 || availPages < 0)
        return false;
    // Available memory counts the page cache the kernel would give back.
    std::uint64_t avail = static_cast<std::uint64_t>(availPages) * static_cast<std::uint64_t>(pageSize);
    // MemAvailable, when /proc/meminfo has it, replaces the free-page count.
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb = 0;
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                avail = kb * 1024ull;
                break;
            }
        }
        std::fclose(f);
    }
    // Both figures are cut to whole megabytes.
    totalMB = static_cast<std::uint32_t>((static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)) >> 20);
    availableMB = static_cast<std::uint32_t>(avail >> 20);
    return true;
}

std::uint64_t MemInUseBytes() {
    std::lock_guard lock(statLock);
    return inUseBytes;
}

void setMemModelView(MemModelView view) {
    std::lock_guard lock(viewLock);
    modelView = view;
}

void ResetMemReportsForTests() {
    {
        std::lock_guard lock(statLock);
        bigLevel = 0;
    }
    std::lock_guard lock(errorLock);
    reportedSites.clear();
}

void SetMemInUseForTests(std::uint64_t bytes) {
    std::lock_guard lock(statLock);
    inUseBytes = bytes;
}
