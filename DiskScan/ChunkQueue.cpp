/*
 * Hands out fixed-size chunks of the scanned range to readers through one process-wide
 * CScanChunks, guarded by a single mutex. A byte per chunk records whether it is not read, handed
 * out or scanned. Next takes chunks first from a queue (priority ranges, probe-grid points, or
 * follow-ups pushed to the front), then from a cursor sweeping the range in order, and marks each
 * one handed out so it is not given out again while so marked. In free-area mode only the queue is
 * used. The free functions at the end wrap the singleton: SetScanRange sets the range and builds
 * the queue, and readers call NextScanChunk and report with SetChunkState.
 */
#include "DiskScan/ChunkQueue.h"

#include <algorithm>
#include <limits>

#include "Base/Arith.h"
#include "Base/Config.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanHooks.h"

std::atomic<std::uint32_t> FollowUpQueueing{0};
std::atomic<std::uint64_t> RateBaseSectors{0};

namespace {

// Calls `visit` for first, first + step, ... up to and including last,
// without wrapping at the top of the LBA space.
template <class Visit>
void forEachStep(std::uint64_t first, std::uint64_t last, std::uint64_t step, Visit visit) {
    if (first > last)
        return;
    // Testing before the addition keeps v from wrapping: with first 0, last 10 and step 4, it
    // visits 0, 4 and 8, then stops because 10 − 8 < 4.
    for (std::uint64_t v = first;; v += step) {
        visit(v);
        if (last - v < step)
            break;
    }
}

}  // namespace

void CScanChunks::NewMap(std::uint64_t deviceSectorCount) {
    std::lock_guard lock(lock_);
    // There is one entry per chunk, rounded up, so a device one sector longer than two chunks gets
    // three entries. The range and cursor are left as they were.
    map_.assign((deviceSectorCount + kScanChunkSize - 1) / kScanChunkSize, kChunkNotRead);
    outOfOrder_.assign(map_.size(), false);
    queue_.clear();
    queuedChunkCount_ = 0;
    freeAreasOnly_ = false;
}

void CScanChunks::SetMap(std::vector<std::uint8_t> map, std::uint64_t cursor, std::uint64_t rangeStart,
                         std::uint64_t rangeEnd) {
    std::lock_guard lock(lock_);
    // Restores a saved map with its cursor and range; the queue is left as it is, and no chunk
    // counts as taken out of order.
    map_ = std::move(map);
    outOfOrder_.assign(map_.size(), false);
    cursor_ = cursor;
    rangeStart_ = chunkFloor(rangeStart);
    rangeEnd_ = chunkFloor(rangeEnd);
    rangeEmpty_ = rangeStart_ > rangeEnd_;
}

void CScanChunks::Free() {
    std::lock_guard lock(lock_);
    map_.clear();
    map_.shrink_to_fit();
    outOfOrder_.clear();
    outOfOrder_.shrink_to_fit();
    queue_.clear();
    queuedChunkCount_ = 0;
    freeAreasOnly_ = false;
}

void CScanChunks::SetRange(const CPartInfo& record) {
    std::lock_guard lock(lock_);
    rangeStart_ = chunkFloor(record.startLba);
    cursor_ = rangeStart_;
    // The end is the chunk of the record's last sector: a record that ends
    // on a chunk boundary must not have the chunk after it read.
    rangeEmpty_ = record.sectorCount == 0;
    rangeEnd_ = rangeEmpty_ ? rangeStart_ : chunkFloor(addClamped(record.startLba, record.sectorCount - 1));
}

void CScanChunks::BuildQueue(const CDeepScanParam& param, const CPartInfo& record, bool followUps) {
    std::lock_guard lock(lock_);
    queue_.clear();
    freeAreasOnly_ = false;
    if (param.PrioritySectorCount != 0) {
        // The end is taken as a chunk start, as the settings give it: a
        // priority range of one whole chunk also queues the chunk after it.
        forEachStep(chunkFloor(param.PriorityStartLba),
                    chunkFloor(addClamped(param.PriorityStartLba, param.PrioritySectorCount)), kScanChunkSize,
                    [&](std::uint64_t lba) { queue_.push_back(lba); });
    }
    if (followUps && record.sectorCount > 0x800000) {
        const std::uint64_t end = addClamped(record.startLba, record.sectorCount);
        // Probe points lie on a grid aligned to LBA 0; those below the record's start are skipped.
        forEachStep(record.startLba / kProbeGridSectors * kProbeGridSectors, end, kProbeGridSectors,
                    [&](std::uint64_t lba) {
                        if (lba >= record.startLba)
                            queue_.push_back(lba);
                    });
    }
}

void CScanChunks::QueueFreeAreaChunks(const CPartInfo& record,
                                      const std::function<bool(std::uint64_t)>& hasFreeCluster) {
    const std::uint64_t end = addClamped(record.startLba, record.sectorCount);
    const std::uint64_t last = chunkFloor(addClamped(end, kScanChunkSize - 1));
    std::vector<std::uint64_t> chunks;
    // The free-cluster test reads the volume's allocation copy; it runs
    // outside the lock so that the reader is never held up by it.
    forEachStep(chunkFloor(record.startLba), last, kScanChunkSize, [&](std::uint64_t lba) {
        // A missing test queues every chunk.
        if (!hasFreeCluster || hasFreeCluster(lba))
            chunks.push_back(lba);
    });
    std::lock_guard lock(lock_);
    queue_.assign(chunks.begin(), chunks.end());
    // The count is kept because Next pops the queue; Totals takes it as the amount to scan.
    queuedChunkCount_ = static_cast<std::uint32_t>(queue_.size());
    freeAreasOnly_ = true;
}

bool CScanChunks::inRangeLocked(std::uint64_t chunkLba) const {
    return !rangeEmpty_ && chunkLba >= rangeStart_ && chunkLba <= rangeEnd_;
}

bool CScanChunks::takeLocked(std::uint64_t chunkLba) {
    const std::uint64_t index = chunkLba / kScanChunkSize;
    // Only a not-read chunk inside both the range and the map is taken. Marking it handed out
    // keeps it from being taken again, whether it was queued twice or is later reached by the
    // cursor.
    if (!inRangeLocked(chunkLba) || index >= map_.size() || map_[index] != kChunkNotRead)
        return false;
    map_[index] = kChunkHandedOut;
    return true;
}

void CScanChunks::QueueFront(std::uint64_t lba) {
    std::lock_guard lock(lock_);
    const std::uint64_t chunk = chunkFloor(lba);
    // At the front of the queue, the next call to Next tries it before anything else; out-of-range
    // LBAs are dropped.
    if (inRangeLocked(chunk))
        queue_.push_front(chunk);
}

bool CScanChunks::Next(std::uint64_t& chunkLba) {
    std::lock_guard lock(lock_);
    while (!queue_.empty()) {
        const std::uint64_t lba = queue_.front();
        queue_.pop_front();
        // Entries already taken or outside the range are discarded, and the loop moves on.
        if (takeLocked(lba)) {
            if (!freeAreasOnly_)
                outOfOrder_[lba / kScanChunkSize] = true;
            chunkLba = lba;
            return true;
        }
    }
    // In free-area mode only queued chunks are read.
    if (freeAreasOnly_ || rangeEmpty_)
        return false;
    // A cursor below the range start, as SetMap may leave it, is moved up to that start.
    if (cursor_ < rangeStart_)
        cursor_ = rangeStart_;
    while (cursor_ <= rangeEnd_) {
        const std::uint64_t lba = cursor_;
        cursor_ += kScanChunkSize;
        if (takeLocked(lba)) {
            chunkLba = lba;
            return true;
        }
        if (cursor_ < lba)  // wrapped at the top of the LBA space
            break;
    }
    return false;
}

bool CScanChunks::TakenOutOfOrder(std::uint64_t lba) const {
    std::lock_guard lock(lock_);
    const std::uint64_t index = lba / kScanChunkSize;
    return index < outOfOrder_.size() && outOfOrder_[index];
}

void CScanChunks::SetState(std::uint64_t lba, std::uint8_t value) {
    std::lock_guard lock(lock_);
    const std::uint64_t index = lba / kScanChunkSize;
    if (index < map_.size())
        map_[index] = value;
}

std::uint8_t CScanChunks::State(std::uint64_t lba) const {
    std::lock_guard lock(lock_);
    const std::uint64_t index = lba / kScanChunkSize;
    return index < map_.size() ? map_[index] : std::uint8_t{kChunkNotRead};
}

bool CScanChunks::CopyMap(std::vector<std::uint8_t>& out) const {
    std::lock_guard lock(lock_);
    out = map_;
    return !map_.empty();
}

std::uint64_t CScanChunks::ReleaseHandedOutChunks() {
    std::lock_guard lock(lock_);
    std::uint64_t scanned = 0;
    // Handed-out chunks go back to not read, so a later sweep takes them again; the return value
    // is the number of scanned chunks, not sectors.
    for (auto& b : map_) {
        if (b == kChunkHandedOut)
            b = kChunkNotRead;
        else if (b == kChunkScanned)
            ++scanned;
    }
    return scanned;
}

ScanTotals CScanChunks::Totals(const CPartInfo& record) const {
    std::lock_guard lock(lock_);
    ScanTotals t;
    auto countsAsScanned = [&](std::uint64_t lba) {
        const std::uint64_t index = lba / kScanChunkSize;
        // Chunks outside the range or the map count as scanned.
        return !inRangeLocked(lba) || index >= map_.size() || map_[index] == kChunkScanned;
    };
    if (freeAreasOnly_) {
        // Only entries still in the queue are checked, since Next pops the ones it hands out.
        t.toScan = std::uint64_t{queuedChunkCount_} * kScanChunkSize;
        for (std::uint64_t lba : queue_)
            if (countsAsScanned(lba))
                t.scanned += kScanChunkSize;
        return t;
    }
    t.toScan = record.sectorCount;
    if (!rangeEmpty_)
        forEachStep(rangeStart_, rangeEnd_, kScanChunkSize, [&](std::uint64_t lba) {
            if (countsAsScanned(lba))
                t.scanned += SectorsInRecord(record, lba, kScanChunkSize);
        });
    return t;
}

std::uint64_t CScanChunks::RangeStart() const {
    std::lock_guard lock(lock_);
    return rangeStart_;
}

std::uint64_t CScanChunks::RangeEnd() const {
    std::lock_guard lock(lock_);
    return rangeEnd_;
}

std::uint64_t CScanChunks::Cursor() const {
    std::lock_guard lock(lock_);
    return cursor_;
}

bool CScanChunks::RangeEmpty() const {
    std::lock_guard lock(lock_);
    return rangeEmpty_;
}

std::uint32_t CScanChunks::QueuedChunkCount() const {
    std::lock_guard lock(lock_);
    return queuedChunkCount_;
}

std::vector<std::uint64_t> CScanChunks::QueueCopy() const {
    std::lock_guard lock(lock_);
    return {queue_.begin(), queue_.end()};
}

std::size_t CScanChunks::MapSize() const {
    std::lock_guard lock(lock_);
    return map_.size();
}

bool CScanChunks::FreeAreasOnly() const {
    std::lock_guard lock(lock_);
    return freeAreasOnly_;
}

CScanChunks& ScanChunks() {
    // Built on first use; C++ makes that initialisation thread-safe.
    static CScanChunks chunks;
    return chunks;
}

void UpdateFollowUpFlag() {
    const CPartInfo part = GetScanPart();
    // Removable media get the larger of the two limits.
    const std::uint64_t limit = part.removable ? 0x32000000ull : 0x9600000ull;
    // The video fragment handler reads in order: its read window and the
    // sample ranges that span blocks lose what an out-of-order chunk breaks.
    const bool videoHandler = MovFragRecoveryFlag.load() != 0 && scanHooks().videoFragmentHandler;
    // Follow-up queueing is on only for a scan of a whole device from LBA 0 above the size limit,
    // with no video fragment handler active.
    FollowUpQueueing = (!videoHandler && part.startLba == 0 && part.sectorCount == part.deviceSectorCount &&
                        part.sectorCount > limit)
                           ? 1
                           : 0;
}

void SetScanRange(const CPartInfo& record, platform::StatusWord& state, const CDeepScanParam& param) {
    ScanChunks().SetRange(record);
    const ScanHooks& hooks = scanHooks();
    // A cluster-bounded record whose geometry hook succeeds gets a queue of free-area chunks only;
    // every other case gets the priority and probe queue. The range is set first because Next and
    // QueueFront filter against it.
    if (IsClusterBoundedMode(record.recoveryMode) && hooks.initClusterGeometry &&
        hooks.initClusterGeometry(record, state))
        QueuePriorityChunks(record);
    else
        BuildScanChunkQueue(param, record);
}

void BuildScanChunkQueue(const CDeepScanParam& param, const CPartInfo& record) {
    ScanChunks().BuildQueue(param, record, FollowUpQueueing.load() != 0);
}

void QueuePriorityChunks(const CPartInfo& record) {
    const auto& test = scanHooks().chunkHasFreeCluster;
    std::function<bool(std::uint64_t)> hasFree;
    if (test)
        hasFree = [&](std::uint64_t lba) { return test(record, lba); };
    ScanChunks().QueueFreeAreaChunks(record, hasFree);
}

void QueueScanChunk(std::uint64_t lba) {
    // Follow-ups are dropped while the flag is off.
    if (FollowUpQueueing.load() == 0)
        return;
    ScanChunks().QueueFront(lba);
}

bool NextScanChunk(std::uint64_t& chunkLba) { return ScanChunks().Next(chunkLba); }

void SetChunkState(std::uint64_t lba, std::uint8_t value) { ScanChunks().SetState(lba, value); }

bool GetScanStateMap(std::vector<std::uint8_t>& out) { return ScanChunks().CopyMap(out); }

void SetScanChunkMap(std::vector<std::uint8_t> map, std::uint64_t cursor, std::uint64_t rangeStart,
                     std::uint64_t rangeEnd) {
    ScanChunks().SetMap(std::move(map), cursor, rangeStart, rangeEnd);
}
