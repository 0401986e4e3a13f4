/*
 * Ends the process from any thread and reports whether it runs as root.
 */
#include "Platform/Process.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void endProcess(int code) {
    std::fflush(nullptr);
    _exit(code);
}

bool runsAsRoot() { return ::geteuid() == 0; }

}  // namespace platform
