#include "Platform/AltSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

constexpr std::size_t kStackBytes = 64 * 1024;

}  // namespace

AltSignalStack::AltSignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    const long least = ::sysconf(_SC_SIGSTKSZ);
    std::size_t bytes = std::max<std::size_t>(kStackBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
    bytes = (bytes + page - 1) / page * page;
    void* map = ::mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED)
        return;
    // The lowest page stays unmapped for access: a handler that overruns
    // the stack faults there instead of writing over other memory.
    ::mprotect(map, page, PROT_NONE);
    stack_t alt{};
    alt.ss_sp = static_cast<char*>(map) + page;
    alt.ss_size = bytes;
    if (::sigaltstack(&alt, nullptr) != 0) {
        ::munmap(map, bytes + page);
        return;
    }
    map_ = map;
    mapBytes_ = bytes + page;
    stack_ = alt.ss_sp;
}

AltSignalStack::~AltSignalStack() {
    if (!map_)
        return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack_) {
        if (current.ss_flags & SS_ONSTACK)
            return;  // a handler runs on it: left mapped rather than pulled away
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    ::munmap(map_, mapBytes_);
}

}  // namespace platform
