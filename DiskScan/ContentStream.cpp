// Bytes from a copy to a content check; see ContentStream.h.
#include "DiskScan/ContentStream.h"

#include <algorithm>

ContentStream::ContentStream(std::uint64_t size, std::size_t maxHeldBytes)
    : size_(size), maxHeld_(std::max<std::size_t>(maxHeldBytes, 1)), tailAt_(size) {}

void ContentStream::SetTail(std::uint64_t offset, std::vector<std::byte> bytes) {
    std::lock_guard lock(mutex_);
    if (offset > size_ || size_ - offset != bytes.size())
        return;
    tail_ = std::move(bytes);
    tailAt_ = offset;
}

void ContentStream::letGo(std::size_t bytes) {
    front_ += bytes;
    base_ += bytes;
    // The room before the bytes held is reused once it is the larger part.
    if (front_ >= held_.size() - front_) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(front_));
        front_ = 0;
    }
}

void ContentStream::Push(ByteView bytes) {
    std::unique_lock lock(mutex_);
    while (!bytes.empty()) {
        changed_.wait(lock, [&] { return done_ || heldBytes() < maxHeld_; });
        if (done_)
            return;
        // What the check has gone past is dropped as it comes.
        if (pushed_ < skipTo_) {
            const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(skipTo_ - pushed_, bytes.size()));
            pushed_ += skip;
            base_ = pushed_;
            bytes = bytes.subspan(skip);
            continue;
        }
        const std::size_t n = std::min(bytes.size(), maxHeld_ - heldBytes());
        held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        pushed_ += n;
        bytes = bytes.subspan(n);
        changed_.notify_all();
    }
}

void ContentStream::Close(bool whole) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (!whole)
        done_ = true;  // nothing more comes: what the check waits for is lost
    changed_.notify_all();
}

void ContentStream::Done() {
    std::lock_guard lock(mutex_);
    done_ = true;
    held_ = {};
    front_ = 0;
    changed_.notify_all();
}

std::optional<ByteView> ContentStream::Read(std::uint64_t offset, std::size_t want) {
    std::unique_lock lock(mutex_);
    if (offset >= size_)
        return ByteView{};
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - offset));
    if (offset >= tailAt_) {
        const auto from = static_cast<std::size_t>(offset - tailAt_);
        out_.assign(tail_.begin() + static_cast<std::ptrdiff_t>(from),
                    tail_.begin() + static_cast<std::ptrdiff_t>(from + want));
        return ByteView(out_);
    }
    // The bytes read ahead answer for the end: the stream's part stops there.
    want = static_cast<std::size_t>(std::min<std::uint64_t>({want, tailAt_ - offset, maxHeld_}));
    if (offset < base_)
        return std::nullopt;  // let go: the check stepped back too far
    // A read that would not fit beside what is held lets go of what lies
    // before it, so that the copy can go on.
    if (offset + want > base_ + maxHeld_) {
        const std::uint64_t drop = std::min(offset, pushed_) - base_;
        letGo(static_cast<std::size_t>(drop));
        if (offset > pushed_)
            skipTo_ = offset;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return done_ || closed_ || pushed_ >= offset + want; });
    if (pushed_ <= offset || offset < base_)
        return std::nullopt;  // the copy ended before them, or the check gave up
    const std::size_t from = front_ + static_cast<std::size_t>(offset - base_);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, pushed_ - offset));
    out_.assign(held_.begin() + static_cast<std::ptrdiff_t>(from),
                held_.begin() + static_cast<std::ptrdiff_t>(from + n));
    return ByteView(out_);
}
