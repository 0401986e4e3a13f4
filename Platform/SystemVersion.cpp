#include "Platform/SystemVersion.h"

#include <sys/utsname.h>

#include <cstring>

namespace platform {
namespace {

// The number at the front of `text`, its end in `end`.
unsigned leadingNumber(const char* text, const char*& end) {
    unsigned value = 0;
    end = text;
    while (*end >= '0' && *end <= '9' && value < 100000)
        value = value * 10 + static_cast<unsigned>(*end++ - '0');
    return value;
}

}  // namespace

SystemVersion systemVersion() {
    SystemVersion v;
    struct utsname name {};
    if (::uname(&name) != 0)
        return v;
    const char* end = nullptr;
    v.major = leadingNumber(name.release, end);
    if (*end == '.')
        v.minor = leadingNumber(end + 1, end);
    // A 32-bit program on a 64-bit kernel still reports the kernel's width.
    v.bits = (sizeof(void*) == 8 || std::strstr(name.machine, "64") != nullptr) ? 64 : 32;
    return v;
}

}  // namespace platform
