// The read window: up to 8 consecutive scan chunks (64 MB) kept together,
// so that a pending candidate whose bytes run past its own block can be
// validated once the scan has read far enough. One window per scan, used by
// one handler thread at a time; it has no lock. The chunks sit in a ring of
// eight slots mapped twice in a row, so the window moves on by overwriting its
// oldest slot and still reads as one run; where the system cannot map it so,
// a plain buffer moves its chunks down instead.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Platform/MirroredBuffer.h"

constexpr std::uint64_t kWindowChunkSectors = 16384;
constexpr std::uint64_t kWindowChunkBytes = kWindowChunkSectors * 512;
constexpr std::uint32_t kWindowChunks = 8;
constexpr std::uint16_t kReadWindowSite = 27;

class CReadWindow {
public:
    CReadWindow() = default;
    CReadWindow(const CReadWindow&) = delete;
    CReadWindow& operator=(const CReadWindow&) = delete;
    ~CReadWindow();

    // Allocates the 64 MB buffer when there is none and empties the window;
    // with a buffer already there it does nothing. False when the buffer
    // cannot be had (the window then stays empty and serves nothing).
    bool Init();
    // Frees the buffer and empties the window.
    void Free();

    // Adds the chunk at `lba` (the block is its data): the next chunk
    // extends the window, the ninth moves it on by one chunk, anything else
    // (a gap, an overlap, an earlier chunk) starts it again at this chunk.
    void AddReadChunk(ByteView block, std::uint64_t lba);

    bool Allocated() const { return buffer_ != nullptr || mirror_.allocated(); }
    std::uint32_t ChunkCount() const { return count_; }
    std::uint64_t StartLba() const { return start_; }
    std::uint64_t EndLba() const { return end_; }
    // The chunks held: count x 8 MB bytes from StartLba.
    ByteView Data() const;

private:
    void restart(ByteView block, std::uint64_t lba);
    void copyInto(std::uint32_t slot, ByteView block);
    std::byte* slotAt(std::uint32_t slot) const;

    platform::MirroredBuffer mirror_;
    std::byte* buffer_ = nullptr;  // the plain buffer, when the mirror could not be had
    std::uint32_t head_ = 0;       // the slot of the oldest chunk (always 0 in a plain buffer)
    std::uint32_t mapped_ = 0;     // a bit for each slot of the buffer whose pages are made
    std::uint32_t count_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
};

// The window of the running scan.
CReadWindow& ReadWindow();
