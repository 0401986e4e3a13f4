/*
 * Answers skin image lookups from the test source when one is set and returns bytes, otherwise
 * from the configuration package; the mutex guards only the stored source.
 */
#include "CkCtrl/SkinSource.h"

#include <mutex>

#include "Base/ConfigPackage.h"

namespace {
std::mutex mutex;
SkinBytesSource testSource;
}  // namespace

std::span<const std::byte> GetSkinBytes(std::string_view name) {
    SkinBytesSource source;
    {
        std::lock_guard lock(mutex);
        // Copied under the lock, so the source runs without holding it.
        source = testSource;
    }
    if (source) {
        auto bytes = source(name);
        if (!bytes.empty())
            return bytes;
    }
    if (const SkinFileData* data = GetSkinBitmap(name); data && data->bytes)
        return {data->bytes, data->size};
    return {};
}

void SetSkinSourceForTests(SkinBytesSource source) {
    std::lock_guard lock(mutex);
    testSource = std::move(source);
}
