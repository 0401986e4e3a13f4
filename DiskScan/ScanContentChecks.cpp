// The deep scan's content checks; see ScanContentChecks.h.
#include "DiskScan/ScanContentChecks.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "DiskScan/ContentCheck.h"
#include "DiskScan/ContentCheckPool.h"

namespace {

struct ScanChecks {
    std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::int32_t>, ContentCheck> verdicts;  // by LBA and type
    std::unique_ptr<ContentCheckPool> pool;  // made with the first check of a scan
};

ScanChecks& scanChecks() {
    static ScanChecks checks;
    return checks;
}

}  // namespace

void BeginScanContentChecks() {
    ScanChecks& s = scanChecks();
    std::lock_guard lock(s.mutex);
    s.verdicts.clear();
}

void OfferScanContentCheck(const CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    if (info.result != ValidateResult::Found || info.size == 0 || info.size > kMaxScanCheckBytes ||
        ContentFormatOfType(info.typeId) == ContentFormat::None)
        return;
    // The file's bytes must all be in the data: its start inside it and its
    // size within what follows.
    if (info.startLba < dataLba || info.startLba - dataLba >= data.size() / 512)
        return;
    const std::uint64_t from = (info.startLba - dataLba) * 512;
    if (data.size() - from < info.size)
        return;
    auto bytes = std::make_shared<std::vector<std::byte>>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                                          data.begin() + static_cast<std::ptrdiff_t>(from + info.size));
    ScanChecks& s = scanChecks();
    ContentCheckPool* pool = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (!s.pool)
            s.pool = std::make_unique<ContentCheckPool>(ContentCheckPool::DefaultThreads(), kMaxScanCheckHeldBytes);
        pool = s.pool.get();
    }
    const std::pair<std::uint64_t, std::int32_t> key{info.startLba, info.typeId};
    pool->Submit(bytes->size(), [bytes, key] {
        const ContentCheckResult r = CheckFileContent(key.second, ByteView(*bytes));
        ScanChecks& checks = scanChecks();
        std::lock_guard lock(checks.mutex);
        checks.verdicts[key] = r.verdict;
    });
}

void FinishScanContentChecks(bool stopped) {
    ScanChecks& s = scanChecks();
    std::unique_ptr<ContentCheckPool> pool;
    {
        std::lock_guard lock(s.mutex);
        pool = std::move(s.pool);
    }
    if (!pool)
        return;
    if (stopped)
        pool->Cancel();
    else
        pool->Wait();
}

std::optional<ContentCheck> ScanContentCheckOf(std::uint64_t lba, std::int32_t typeId) {
    ScanChecks& s = scanChecks();
    std::lock_guard lock(s.mutex);
    const auto it = s.verdicts.find({lba, typeId});
    if (it == s.verdicts.end())
        return std::nullopt;
    return it->second;
}
