// The ring between a scan's reader thread and its handler thread: eight
// slots, each one 8 MB chunk of 16384 sectors followed by a 512-byte trailer
// (first LBA, read result). The reader puts chunks in order and the handler
// takes them in the same order; neither blocks on the other: each sleeps
// 100 ms while the ring is full or empty. The reader says it has finished
// through ReaderDone, which the end of the scan waits for before freeing the
// ring; a reader therefore holds a ReaderDoneScope for its whole life, so
// every way out of it (a device that cannot be opened, a stop, an error)
// raises the flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Base/Bytes.h"

constexpr std::uint32_t kRingSlotCount = 8;
constexpr std::uint32_t kRingChunkBytes = 8388608;  // 16384 sectors
constexpr std::uint32_t kRingSlotSize = 0x800200;
constexpr std::uint32_t kRingSlotLbaOffset = 8388608;     // u64 first LBA of the chunk
constexpr std::uint32_t kRingSlotResultOffset = 8388616;  // u32: 1 read, 0 failed
// u32: the sectors of a read chunk that the device could not give (zeros).
constexpr std::uint32_t kRingSlotUnreadOffset = 8388620;
constexpr std::uint16_t kRingAllocSite = 16;
constexpr std::uint16_t kRingTakeSite = 62;

// Writes the trailer of a slot image (the 496 bytes after the unread count are left as they are).
void SetRingSlotTrailer(MutableByteView slot, std::uint64_t firstLba, std::uint32_t readResult,
                        std::uint32_t unreadSectors = 0);

class CReadRing {
public:
    CReadRing() = default;
    ~CReadRing();
    CReadRing(const CReadRing&) = delete;
    CReadRing& operator=(const CReadRing&) = delete;

    // Replaces any ring by a new empty one and clears the counters and ReaderDone.
    void Alloc();
    // Copies one slot image (kRingSlotSize bytes; a shorter one is padded with
    // zeros) into the next slot. False when there is no ring or it is full:
    // the reader then sleeps 100 ms and tries again unless the scan is stopping.
    bool Put(ByteView slotImage);
    // Copies the oldest chunk into a tagged block (MemAlloc), with the block
    // checks of MemCopyTo: a block smaller than a slot gets its own size. The
    // slot counts as taken even when nothing could be copied. False, with the
    // block untouched, when there is no ring or it is empty.
    bool Take(void* taggedBlock);
    // The same two steps without the copies, for the scan's own reader and
    // handler. BeginPut hands out the slot the next put fills (empty when
    // there is no ring or it is full); the reader writes a whole slot image
    // there and CommitPut counts it, as Put would have. BeginTake hands out
    // the oldest chunk (empty when there is none); it stays counted, so that
    // no put reuses its slot, until EndTake counts it taken, as Take would
    // have. One putting and one taking thread, as for Put and Take.
    MutableByteView BeginPut();
    void CommitPut();
    ByteView BeginTake();
    void EndTake();

    // Waits until ReaderDone is set (woken by it, looking again every 100 ms);
    // then frees the ring and clears the counters.
    void Release();

    bool Exists() const;
    void SetReaderDone();
    std::uint32_t ReaderDone() const { return readerDone_.load(); }
    std::uint32_t RingFilledCount() const { return filled_.load(); }
    std::uint32_t RingFillIndex() const { return fillIndex_.load(); }
    std::uint32_t RingTakeIndex() const { return takeIndex_.load(); }

private:
    void freeLocked();

    mutable std::mutex lock_;  // held for a whole put or take, never while sleeping
    std::uint8_t* ring_ = nullptr;  // tagged block of 8 slots
    std::atomic<std::uint32_t> filled_{0};
    std::atomic<std::uint32_t> fillIndex_{0};  // the slot filled last
    std::atomic<std::uint32_t> takeIndex_{0};  // the slot to take next
    std::atomic<std::uint32_t> readerDone_{0};
    std::uint32_t putIndex_ = 0;  // the slot BeginPut handed out
    std::mutex doneLock_;
    std::condition_variable doneCv_;  // ReaderDone was raised
};

// The process-wide ring of the running scan.
CReadRing& ReadRing();
void AllocReadRing();
bool PutReadRingBlock(ByteView slotImage);
bool TakeReadRingBlock(void* taggedBlock);
void FreeReadRing();

// Raises ReaderDone of a ring when it goes out of scope. A reader creates one
// first thing, before it so much as opens the device.
class ReaderDoneScope {
public:
    explicit ReaderDoneScope(CReadRing& ring = ReadRing()) : ring_(ring) {}
    ~ReaderDoneScope() { ring_.SetReaderDone(); }
    ReaderDoneScope(const ReaderDoneScope&) = delete;
    ReaderDoneScope& operator=(const ReaderDoneScope&) = delete;

private:
    CReadRing& ring_;
};
