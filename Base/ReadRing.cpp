/*
 * Holds the scan's chunk ring as one tagged block of eight slots, with lock_ held for every put
 * and take. Put and Take copy whole slots, while BeginPut/CommitPut and BeginTake/EndTake let the
 * caller work on the slot in place; all of them move the same filled_, fillIndex_ and takeIndex_.
 * Alloc must come before any put, and Release waits for SetReaderDone before it frees the ring.
 */
#include "Base/ReadRing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "Platform/LargeMemory.h"

namespace {
constexpr std::uint32_t kRingBytes = kRingSlotCount * kRingSlotSize;
static_assert(kRingBytes == 0x4001000);
// The result word, the unread word and the 496 bytes after it end exactly at the end of the slot.
static_assert(kRingSlotResultOffset + 4 + 500 == kRingSlotSize);
}  // namespace

void SetRingSlotTrailer(MutableByteView slot, std::uint64_t firstLba, std::uint32_t readResult,
                        std::uint32_t unreadSectors) {
    writeLe<std::uint64_t>(slot, kRingSlotLbaOffset, firstLba);
    writeLe<std::uint32_t>(slot, kRingSlotResultOffset, readResult);
    writeLe<std::uint32_t>(slot, kRingSlotUnreadOffset, unreadSectors);
}

CReadRing::~CReadRing() {
    std::lock_guard lock(lock_);
    // Frees at once, without waiting for ReaderDone as Release does.
    freeLocked();
}

void CReadRing::freeLocked() {
    MemFree(ring_);
    ring_ = nullptr;
    filled_ = 0;
    fillIndex_ = 0;
    takeIndex_ = 0;
}

void CReadRing::Alloc() {
    std::lock_guard lock(lock_);
    freeLocked();
    // Cleared only here, so a flag raised by an earlier scan's reader cannot end the next Release
    // early.
    readerDone_ = 0;
    ring_ = static_cast<std::uint8_t*>(MemAlloc(kRingBytes, kRingAllocSite));
    // Every slot is filled before long: huge pages, one fault per 2 MB.
    platform::adviseHugePages(ring_, kRingBytes);
}

bool CReadRing::Exists() const {
    std::lock_guard lock(lock_);
    return ring_ != nullptr;
}

bool CReadRing::Put(ByteView slotImage) {
    std::lock_guard lock(lock_);
    if (!ring_ || filled_ >= kRingSlotCount)
        return false;
    // fillIndex_ advances only while the ring holds something. With one chunk it equals
    // takeIndex_, and after the last take both stay put, so a put into an empty ring reuses that
    // slot. Starting from fill 0 and take 0: put A goes to slot 0, put B to slot 1, two takes
    // leave both indexes at 1, and the next put goes to slot 1.
    if (filled_ != 0)
        fillIndex_ = (fillIndex_ + 1) % kRingSlotCount;
    std::uint8_t* slot = ring_ + std::size_t{fillIndex_} * kRingSlotSize;
    const std::size_t n = std::min<std::size_t>(slotImage.size(), kRingSlotSize);
    if (n)
        std::memcpy(slot, slotImage.data(), n);
    // A longer image is cut to the slot size; a shorter one leaves no bytes of an earlier chunk
    // behind.
    std::memset(slot + n, 0, kRingSlotSize - n);
    ++filled_;
    return true;
}

bool CReadRing::Take(void* taggedBlock) {
    std::lock_guard lock(lock_);
    if (!ring_ || filled_ == 0)
        return false;
    const std::uint8_t* slot = ring_ + std::size_t{takeIndex_} * kRingSlotSize;
    MemCopyTo(taggedBlock, slot, kRingSlotSize, kRingTakeSite);
    --filled_;
    if (filled_ != 0)
        takeIndex_ = (takeIndex_ + 1) % kRingSlotCount;
    return true;
}

MutableByteView CReadRing::BeginPut() {
    std::lock_guard lock(lock_);
    if (!ring_ || filled_ >= kRingSlotCount)
        return {};
    putIndex_ = filled_ != 0 ? (fillIndex_ + 1) % kRingSlotCount : fillIndex_.load();
    return {reinterpret_cast<std::byte*>(ring_ + std::size_t{putIndex_} * kRingSlotSize), kRingSlotSize};
}

void CReadRing::CommitPut() {
    std::lock_guard lock(lock_);
    if (!ring_ || filled_ >= kRingSlotCount)
        return;
    // The chunk is where BeginPut said. When the handler emptied the ring
    // meanwhile, that slot is one past the take index: both move there, as
    // a ring of one chunk has them equal.
    fillIndex_ = putIndex_;
    if (filled_ == 0)
        takeIndex_ = putIndex_;
    ++filled_;
}

ByteView CReadRing::BeginTake() {
    std::lock_guard lock(lock_);
    if (!ring_ || filled_ == 0)
        return {};
    return {reinterpret_cast<const std::byte*>(ring_ + std::size_t{takeIndex_} * kRingSlotSize), kRingSlotSize};
}

void CReadRing::EndTake() {
    std::lock_guard lock(lock_);
    if (!ring_ || filled_ == 0)
        return;
    --filled_;
    // As in Take, the index stays on the last slot when the ring empties, which keeps the rule Put
    // relies on.
    if (filled_ != 0)
        takeIndex_ = (takeIndex_ + 1) % kRingSlotCount;
}

void CReadRing::SetReaderDone() {
    {
        std::lock_guard lock(doneLock_);
        // Setting the flag under doneLock_ keeps Release from missing the wakeup between its test
        // and its wait.
        readerDone_ = 1;
    }
    doneCv_.notify_all();
}

void CReadRing::Release() {
    {
        std::unique_lock lock(doneLock_);
        // The loop also covers spurious wakeups, and the 100 ms timeout makes it look again even
        // without a notify.
        while (!readerDone_.load())
            doneCv_.wait_for(lock, std::chrono::milliseconds(100));
    }
    std::lock_guard lock(lock_);
    freeLocked();
}

CReadRing& ReadRing() {
    // Constructed on first use; the ring's memory exists only after Alloc.
    static CReadRing ring;
    return ring;
}

void AllocReadRing() { ReadRing().Alloc(); }
bool PutReadRingBlock(ByteView slotImage) { return ReadRing().Put(slotImage); }
bool TakeReadRingBlock(void* taggedBlock) { return ReadRing().Take(taggedBlock); }
void FreeReadRing() { ReadRing().Release(); }
