// A buffer whose bytes appear twice, back to back, in the address space: the
// byte at `base() + i` is the byte at `base() + size() + i`. A ring of fixed
// slots kept in it can be read as one contiguous run from any slot onward,
// so moving such a ring on by one slot costs no copy of the others.
#pragma once

#include <cstddef>

namespace platform {

class MirroredBuffer {
public:
    MirroredBuffer() = default;
    ~MirroredBuffer();
    MirroredBuffer(const MirroredBuffer&) = delete;
    MirroredBuffer& operator=(const MirroredBuffer&) = delete;

    // Maps `bytes` (a multiple of the page size) twice, zero-filled; false,
    // with nothing mapped, when the system refuses. Replaces any earlier mapping.
    bool allocate(std::size_t bytes);
    void release();

    std::byte* base() const { return base_; }
    std::size_t size() const { return size_; }
    bool allocated() const { return base_ != nullptr; }

private:
    std::byte* base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
