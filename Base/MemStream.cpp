/*
 * Serves a caller's byte block through a stream interface: Read copies from a cursor, Seek moves
 * that cursor, and CopyTo hands the rest of the block to another stream's Write. The cursor is the
 * only state that changes after construction; the block, its size and the creation time that Stat
 * reports stay fixed. Write, Clone and region locks are refused, while SetSize, Commit and Revert
 * accept the call and change nothing. Reference counting is atomic but never frees the object.
 */
#include "Base/MemStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Platform/Clock.h"

namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

std::uint64_t fileTimeNow() {
    // Unix 0 gives 11644473600 × 10^7 = 116444736000000000, the 100 ns count that Stat reports.
    return static_cast<std::uint64_t>(platform::nowUnixSeconds() + kSecondsFrom1601To1970) * 10000000u;
}

}  // namespace

CStream::CStream(std::span<const std::byte> block) : madeTime_(fileTimeNow()), block_(block) {}

StreamResult CStream::QueryInterface(StreamInterface id, IStreamLike** out) {
    if (!out)
        return StreamResult::InvalidPointer;
    // Each accepted id answers with this same object, counted once more so that the caller's
    // Release balances it.
    if (id == StreamInterface::Unknown || id == StreamInterface::SequentialStream || id == StreamInterface::Stream) {
        AddRef();
        *out = this;
        return StreamResult::Ok;
    }
    *out = nullptr;
    return StreamResult::NoInterface;
}

std::uint32_t CStream::AddRef() { return refCount_.fetch_add(1) + 1; }

std::uint32_t CStream::Release() {
    std::uint32_t now = refCount_.load();
    // The compare-exchange loop stops at zero: a Release past the last AddRef returns 0 and leaves
    // the count at 0.
    while (now > 0 && !refCount_.compare_exchange_weak(now, now - 1)) {
    }
    return now > 0 ? now - 1 : 0;
}

std::span<const std::byte> CStream::remaining() const {
    // A cursor at or past the end, which Seek allows, yields an empty span instead of a subspan
    // beyond the block.
    if (position_ >= block_.size())
        return {};
    return block_.subspan(static_cast<std::size_t>(position_));
}

StreamResult CStream::Read(std::span<std::byte> buffer, std::uint32_t* read) {
    if (!buffer.data())
        return StreamResult::InvalidPointer;
    std::span<const std::byte> left = remaining();
    // With a 10-byte block, the cursor at 8 and a 5-byte buffer, 2 bytes are copied and the cursor
    // ends at 10; at the end, Read still returns Ok with 0 bytes read.
    std::size_t n = std::min(buffer.size(), left.size());
    if (n)
        std::memcpy(buffer.data(), left.data(), n);
    position_ += n;
    if (read)
        *read = static_cast<std::uint32_t>(n);
    return StreamResult::Ok;
}

StreamResult CStream::Write(std::span<const std::byte> buffer, std::uint32_t* written) {
    if (written)
        *written = 0;
    return buffer.data() ? StreamResult::NotImplemented : StreamResult::InvalidPointer;
}

StreamResult CStream::Seek(std::int64_t move, StreamSeek origin, std::uint64_t* newPosition) {
    std::int64_t base = 0;
    switch (origin) {
        case StreamSeek::Set:
            base = 0;
            break;
        case StreamSeek::Current:
            base = static_cast<std::int64_t>(position_);
            break;
        case StreamSeek::End:
            base = static_cast<std::int64_t>(block_.size());
            break;
        default:
            if (newPosition)
                *newPosition = position_;
            return StreamResult::Ok;  // an unknown origin moves nothing
    }
    // Sizes here are far below 2^63, so only a move can overflow.
    if ((move < 0 && base + move < 0) ||
        (move > 0 && base > std::numeric_limits<std::int64_t>::max() - move))
        return StreamResult::InvalidFunction;
    // Moving 4 from End on a 10-byte block gives 14; later reads there return 0 bytes.
    position_ = static_cast<std::uint64_t>(base + move);
    if (newPosition)
        *newPosition = position_;
    return StreamResult::Ok;
}

StreamResult CStream::SetSize(std::uint64_t) { return StreamResult::Ok; }

StreamResult CStream::CopyTo(ISequentialStreamLike& target, std::uint64_t count, std::uint64_t* read,
                             std::uint64_t* written) {
    std::span<const std::byte> left = remaining();
    // Capped at 0xFFFFFFFF because the target's Write reports a 32-bit count.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({count, left.size(), 0xFFFFFFFFu}));
    std::uint32_t done = 0;
    target.Write(left.first(n), &done);  // the target's answer shows in `written`
    // The cursor and `read` count the n bytes offered, whatever the target reports taking.
    position_ += n;
    if (read)
        *read = n;
    if (written)
        *written = done;
    return StreamResult::Ok;
}

StreamResult CStream::Commit(std::uint32_t) { return StreamResult::Ok; }
StreamResult CStream::Revert() { return StreamResult::Ok; }

StreamResult CStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
    return StreamResult::InvalidFunction;
}

StreamResult CStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
    return StreamResult::InvalidFunction;
}

StreamResult CStream::Stat(StreamStat* out, std::uint32_t flag) {
    if (!out)
        return StreamResult::InvalidPointer;
    // Only these two flags are known, and the name is filled in only for the default one.
    if (flag != kStatFlagDefault && flag != kStatFlagNoName)
        return StreamResult::InvalidFlag;
    *out = StreamStat{};
    out->size = block_.size();
    out->modifiedTime = out->createdTime = out->accessedTime = madeTime_;
    if (flag == kStatFlagDefault)
        out->name = "Memory IStream";
    return StreamResult::Ok;
}

StreamResult CStream::Clone(IStreamLike** out) {
    if (out)
        *out = nullptr;
    return StreamResult::NotImplemented;
}
