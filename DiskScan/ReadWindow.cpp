#include "DiskScan/ReadWindow.h"

#include <algorithm>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "Platform/LargeMemory.h"

namespace {
constexpr std::uint64_t kBufferBytes = kWindowChunkBytes * kWindowChunks;
static_assert(kWindowChunks <= 32, "one bit of mapped_ for each slot");
}

CReadWindow::~CReadWindow() { Free(); }

bool CReadWindow::Init() {
    if (Allocated())
        return true;
    if (!mirror_.allocate(kBufferBytes))
        buffer_ = static_cast<std::byte*>(MemAlloc(kBufferBytes, kReadWindowSite));
    head_ = 0;
    mapped_ = 0;
    count_ = 0;
    start_ = 0;
    end_ = 0;
    return Allocated();
}

void CReadWindow::Free() {
    if (buffer_)
        MemFree(buffer_);
    buffer_ = nullptr;
    mirror_.release();
    head_ = 0;
    mapped_ = 0;
    count_ = 0;
    start_ = 0;
    end_ = 0;
}

ByteView CReadWindow::Data() const {
    if (!Allocated())
        return {};
    // In the mirror the run from the oldest slot goes on into the second
    // mapping: the chunks read in order however far the ring has turned.
    return ByteView(slotAt(0), std::size_t{count_} * kWindowChunkBytes);
}

std::byte* CReadWindow::slotAt(std::uint32_t slot) const {
    if (buffer_)
        return buffer_ + std::size_t{slot} * kWindowChunkBytes;
    return mirror_.base() + std::size_t{(head_ + slot) % kWindowChunks} * kWindowChunkBytes;
}

void CReadWindow::copyInto(std::uint32_t slot, ByteView block) {
    std::byte* at = slotAt(slot);
    // A slot's pages are made in one call when it is first filled, rather
    // than faulted in one by one by the copy (the mirror's shared memory
    // gets no huge pages). A window that never fills keeps its other slots
    // unmade.
    const std::byte* first = buffer_ ? buffer_ : mirror_.base();
    const auto bit = std::uint32_t{1} << static_cast<std::uint32_t>((at - first) / kWindowChunkBytes);
    if ((mapped_ & bit) == 0) {
        platform::populateForWrite(at, kWindowChunkBytes);
        mapped_ |= bit;
    }
    const std::size_t n = std::min<std::size_t>(block.size(), kWindowChunkBytes);
    std::memcpy(at, block.data(), n);
    // A short block leaves no bytes of an older chunk behind in its slot.
    std::memset(at + n, 0, kWindowChunkBytes - n);
}

void CReadWindow::restart(ByteView block, std::uint64_t lba) {
    head_ = 0;
    copyInto(0, block);
    start_ = lba;
    count_ = 1;
}

void CReadWindow::AddReadChunk(ByteView block, std::uint64_t lba) {
    if (!Allocated())
        return;
    const std::uint64_t d = lba - start_;
    if (count_ == 0 || lba < start_ || d % kWindowChunkSectors != 0 || d > kWindowChunkSectors * kWindowChunks) {
        restart(block, lba);
    } else if (d / kWindowChunkSectors == count_ && count_ < kWindowChunks) {
        copyInto(count_, block);
        ++count_;
    } else if (d / kWindowChunkSectors == kWindowChunks && count_ == kWindowChunks) {
        if (buffer_) {
            std::memmove(buffer_, buffer_ + kWindowChunkBytes, kWindowChunkBytes * (kWindowChunks - 1));
        } else {
            head_ = (head_ + 1) % kWindowChunks;  // the oldest slot becomes the newest
        }
        copyInto(kWindowChunks - 1, block);
        start_ += kWindowChunkSectors;
    } else {
        restart(block, lba);
    }
    end_ = start_ + std::uint64_t{count_} * kWindowChunkSectors - 1;
}

CReadWindow& ReadWindow() {
    static CReadWindow window;
    return window;
}
