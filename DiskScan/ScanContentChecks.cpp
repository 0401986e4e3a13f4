// The deep scan's content checks; see ScanContentChecks.h.
#include "DiskScan/ScanContentChecks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "DiskScan/ContentCheck.h"
#include "DiskScan/ContentCheckPool.h"

namespace {

// The copies' buffers a finished check left, kept for the next copies up to
// this much: a fresh buffer for every photo costs its pages' first touch
// (more than the copy itself).
constexpr std::size_t kMaxSpareBytes = 8u << 20;

struct ScanChecks {
    std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::int32_t>, ContentCheck> verdicts;  // by LBA and type
    std::unique_ptr<ContentCheckPool> pool;  // made with the first check of a scan
    std::vector<std::pair<std::uint64_t, std::uint64_t>> liveFiles;  // start LBA and size
    bool liveSorted = true;
    std::vector<std::vector<std::byte>> spare;
    std::size_t spareBytes = 0;

    // A buffer holding `bytes`: a spare one that fits when there is one.
    std::vector<std::byte> copyOf(ByteView bytes) {
        std::vector<std::byte> buffer;
        {
            std::lock_guard lock(mutex);
            for (auto it = spare.begin(); it != spare.end(); ++it)
                if (it->capacity() >= bytes.size()) {
                    spareBytes -= it->capacity();
                    buffer = std::move(*it);
                    spare.erase(it);
                    break;
                }
        }
        buffer.assign(bytes.begin(), bytes.end());
        return buffer;
    }
    void giveBack(std::vector<std::byte> buffer) {
        std::lock_guard lock(mutex);
        if (spareBytes + buffer.capacity() > kMaxSpareBytes)
            return;
        spareBytes += buffer.capacity();
        spare.push_back(std::move(buffer));
    }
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
    s.liveFiles.clear();
    s.liveSorted = true;
    s.spare.clear();
    s.spareBytes = 0;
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
    ScanChecks& s = scanChecks();
    {
        std::lock_guard lock(s.mutex);
        if (!s.liveSorted) {
            std::sort(s.liveFiles.begin(), s.liveFiles.end());
            s.liveSorted = true;
        }
        if (std::binary_search(s.liveFiles.begin(), s.liveFiles.end(), std::pair{info.startLba, info.size}))
            return;
    }
    std::vector<std::byte> bytes = s.copyOf(data.subspan(from, info.size));
    const std::size_t held = bytes.size();
    ContentCheckPool* pool = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (!s.pool)
            s.pool = std::make_unique<ContentCheckPool>(ContentCheckPool::DefaultThreads(), kMaxScanCheckHeldBytes);
        pool = s.pool.get();
    }
    const std::pair<std::uint64_t, std::int32_t> key{info.startLba, info.typeId};
    pool->Submit(held, [bytes = std::move(bytes), key]() mutable {
        // A carved file has no cluster of its own: its end is the one the
        // carve found, and padding may follow it only a little.
        const ContentCheckResult r = CheckFileContent(key.second, ByteView(bytes), 0);
        ScanChecks& checks = scanChecks();
        {
            std::lock_guard lock(checks.mutex);
            checks.verdicts[key] = r.verdict;
        }
        checks.giveBack(std::move(bytes));
    });
}

void NoteLiveScanFile(std::uint64_t lba, std::uint64_t size) {
    ScanChecks& s = scanChecks();
    std::lock_guard lock(s.mutex);
    s.liveFiles.emplace_back(lba, size);
    s.liveSorted = false;
}

void FinishScanContentChecks(bool stopped) {
    ScanChecks& s = scanChecks();
    std::unique_ptr<ContentCheckPool> pool;
    {
        std::lock_guard lock(s.mutex);
        pool = std::move(s.pool);
        s.liveFiles = {};
    }
    if (!pool)
        return;
    if (stopped)
        pool->Cancel();
    else
        pool->Wait();
    // The spare buffers go with the scan.
    std::lock_guard lock(s.mutex);
    s.spare.clear();
    s.spareBytes = 0;
}

std::optional<ContentCheck> ScanContentCheckOf(std::uint64_t lba, std::int32_t typeId) {
    ScanChecks& s = scanChecks();
    std::lock_guard lock(s.mutex);
    const auto it = s.verdicts.find({lba, typeId});
    if (it == s.verdicts.end())
        return std::nullopt;
    return it->second;
}
