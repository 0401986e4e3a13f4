#include "CkCtrl/SkinSource.h"

#include <mutex>

namespace {
std::mutex mutex;
SkinBytesSource testSource;
}  // namespace

std::span<const std::byte> GetSkinBytes(std::string_view name) {
    SkinBytesSource source;
    {
        std::lock_guard lock(mutex);
        source = testSource;
    }
    if (source) {
        auto bytes = source(name);
        if (!bytes.empty())
            return bytes;
    }
    return {};
}

void SetSkinSourceForTests(SkinBytesSource source) {
    std::lock_guard lock(mutex);
    testSource = std::move(source);
}
