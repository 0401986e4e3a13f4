// The reading order of a deep scan. The chunk map keeps one status byte per
// chunk of 16384 sectors of the whole device (0 not read, 1 handed to the
// reader, 2 scanned); the scan range and the sequential cursor say what is
// read in order; the chunk queue holds the chunks read before that: the
// priority range, one probe chunk per GiB of a big disk, follow-up chunks
// that finds point at (newest first), or in the cluster-bounded recovery
// modes only the chunks that hold free clusters.
//
// One lock guards the map, the range, the cursor and the queue: the reader
// takes chunks, the handler queues follow-ups and marks chunks scanned, and
// the window copies the map for its picture of the scanned area.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

struct CDeepScanParam;

constexpr std::uint64_t kScanChunkSize = 16384;     // sectors per chunk
constexpr std::uint64_t kProbeGridSectors = 0x200000;  // 1 GiB

enum ChunkState : std::uint8_t {
    kChunkNotRead = 0,
    kChunkHandedOut = 1,
    kChunkScanned = 2,
};

inline std::uint64_t chunkFloor(std::uint64_t lba) { return lba / kScanChunkSize * kScanChunkSize; }

// The sectors of the `sectors` from `lba` that lie inside the record: a
// chunk at a range's edges or past a short image's end is read whole, but
// only the record's sectors count as scanned.
inline std::uint64_t SectorsInRecord(const CPartInfo& record, std::uint64_t lba, std::uint64_t sectors) {
    const std::uint64_t end = record.startLba + record.sectorCount;
    const std::uint64_t from = std::max(lba, record.startLba);
    const std::uint64_t to = std::min(lba + sectors, end < record.startLba ? ~std::uint64_t{0} : end);
    return to > from ? to - from : 0;
}

// Sectors to scan and already scanned when a (resumed) scan starts.
struct ScanTotals {
    std::uint64_t toScan = 0;
    std::uint64_t scanned = 0;
};

class CScanChunks {
public:
    // A fresh map (all 0) for a device of so many sectors; the queue emptied.
    void NewMap(std::uint64_t deviceSectorCount);
    // Installs a loaded map with its cursor and range (range start and end
    // are chunk starts, the end inclusive).
    void SetMap(std::vector<std::uint8_t> map, std::uint64_t cursor, std::uint64_t rangeStart,
                std::uint64_t rangeEnd);
    // Frees the map and empties the queue.
    void Free();

    // Range and cursor from the record: from the chunk of its first sector to
    // the chunk of its last one. A record without sectors has an empty range.
    void SetRange(const CPartInfo& record);
    // Priority chunks, then the 1 GiB probe grid when follow-ups are on and
    // the record is bigger than 4 GiB. The queue is replaced.
    void BuildQueue(const CDeepScanParam& param, const CPartInfo& record, bool followUps);
    // Only the chunks for which `hasFreeCluster` holds, and no sequential
    // pass afterwards. The queue is replaced.
    void QueueFreeAreaChunks(const CPartInfo& record, const std::function<bool(std::uint64_t)>& hasFreeCluster);
    // Puts the chunk of `lba` at the front of the queue when it lies in the range.
    void QueueFront(std::uint64_t lba);
    // The reader's next chunk: queued chunks first, then (unless only free
    // areas are read) the next unread chunk from the cursor. Marks it 1.
    bool Next(std::uint64_t& chunkLba);
    // Whether the chunk was handed out ahead of the scan's order: a
    // priority, probe or follow-up chunk taken from the queue before the
    // sequential pass came to it. The free-area queue is the scan's order.
    bool TakenOutOfOrder(std::uint64_t lba) const;

    void SetState(std::uint64_t lba, std::uint8_t value);
    // 0 for a chunk outside the map.
    std::uint8_t State(std::uint64_t lba) const;
    bool CopyMap(std::vector<std::uint8_t>& out) const;
    // Turns chunks handed out but not scanned back to unread; answers the
    // number of scanned chunks.
    std::uint64_t ReleaseHandedOutChunks();
    ScanTotals Totals(const CPartInfo& record) const;

    std::uint64_t RangeStart() const;
    std::uint64_t RangeEnd() const;
    std::uint64_t Cursor() const;
    bool RangeEmpty() const;
    std::uint32_t QueuedChunkCount() const;
    std::vector<std::uint64_t> QueueCopy() const;
    std::size_t MapSize() const;
    bool FreeAreasOnly() const;

private:
    bool inRangeLocked(std::uint64_t chunkLba) const;
    bool takeLocked(std::uint64_t chunkLba);  // unread, in range and map: mark 1

    mutable std::mutex lock_;
    std::vector<std::uint8_t> map_;
    std::vector<bool> outOfOrder_;  // one bit per chunk of the map
    std::uint64_t rangeStart_ = 0;
    std::uint64_t rangeEnd_ = 0;
    bool rangeEmpty_ = true;
    std::uint64_t cursor_ = 0;
    std::deque<std::uint64_t> queue_;
    std::uint32_t queuedChunkCount_ = 0;
    bool freeAreasOnly_ = false;
};

// The chunks of the running scan.
CScanChunks& ScanChunks();

// On for whole-device scans of big disks: finds then queue follow-up chunks.
extern std::atomic<std::uint32_t> FollowUpQueueing;
// Sectors already scanned when the handler started (a resumed scan).
extern std::atomic<std::uint64_t> RateBaseSectors;

// Follow-up queueing is on for a whole-device scan from LBA 0 of more than
// 75 GiB (400 GiB for a removable disk).
void UpdateFollowUpFlag();

// Range, cursor and queue for the record: in recovery modes 2 and 5 with a
// known cluster geometry only the chunks with free clusters, otherwise the
// priority and probe chunks before the sequential pass.
void SetScanRange(const CPartInfo& record, platform::StatusWord& state, const CDeepScanParam& param);
void BuildScanChunkQueue(const CDeepScanParam& param, const CPartInfo& record);
void QueuePriorityChunks(const CPartInfo& record);
// A follow-up chunk, read before everything queued so far.
void QueueScanChunk(std::uint64_t lba);
bool NextScanChunk(std::uint64_t& chunkLba);
void SetChunkState(std::uint64_t lba, std::uint8_t value);
// A copy of the chunk map; false with an empty copy when there is none.
bool GetScanStateMap(std::vector<std::uint8_t>& out);
void SetScanChunkMap(std::vector<std::uint8_t> map, std::uint64_t cursor, std::uint64_t rangeStart,
                     std::uint64_t rangeEnd);
