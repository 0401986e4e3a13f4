/*
 * Narrows each hint to the aligned part of the buffer before calling madvise, which takes only
 * aligned starts; a hint whose flag the system headers lack compiles to nothing.
 */
#include "Platform/LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {
namespace {

constexpr std::uintptr_t kPage = 4096;

// The part of [p, p + bytes) that starts and ends on a multiple of `unit`.
bool inner(void* p, std::size_t bytes, std::uintptr_t unit, void*& start, std::size_t& length) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // Start rounded up and end rounded down: p = 5000, bytes = 20000 and unit 4096 give first
    // 8192, last 24576, length 16384.
    const std::uintptr_t first = (begin + unit - 1) / unit * unit;
    const std::uintptr_t last = (begin + bytes) / unit * unit;
    if (bytes < unit || last <= first)
        return false;
    start = reinterpret_cast<void*>(first);
    length = last - first;
    return true;
}

}  // namespace

void adviseHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    void* start = nullptr;
    std::size_t length = 0;
    // Any 4 MB stretch holds at least one whole aligned 2 MB page, so inner can succeed.
    if (bytes >= kLargeBlockBytes && inner(p, bytes, kHugePageBytes, start, length))
        ::madvise(start, length, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void populateForWrite(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    void* start = nullptr;
    std::size_t length = 0;
    if (inner(p, bytes, kPage, start, length))
        ::madvise(start, length, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace platform
