// The running system's version, as the program reports it.
#pragma once

namespace platform {

struct SystemVersion {
    unsigned major = 0;  // of the kernel release ("6.1.0-18-amd64": 6)
    unsigned minor = 0;  // 1
    unsigned bits = 32;  // 64 on a 64-bit system
};

SystemVersion systemVersion();

}  // namespace platform
