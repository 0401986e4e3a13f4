// The I/O threads of an open device and the hand-over of its pieces. The
// threads read ahead of the caller into a few aligned buffers while the
// caller copies finished pieces out of the others, so the copy costs no
// device time. Where the file takes concurrent reads, several pieces of one
// request are in the device at once: a fast disk reaches its speed only with
// more than one request outstanding, and each piece keeps its own wait.
#include "Platform/BlockDevice.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "Platform/AltSignalStack.h"

namespace platform {
namespace {

struct AlignedFree {
    void operator()(std::byte* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::byte, AlignedFree>;

constexpr std::size_t kBufferAlignment = 4096;
// Pieces the workers may read ahead of the caller's copying, within one request.
constexpr std::uint64_t kSlotCount = 8;
// Reads in flight at once on a file that takes concurrent reads.
constexpr unsigned kConcurrentWorkers = 4;

AlignedBuffer allocAligned(std::size_t bytes) {
    bytes = (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kBufferAlignment, bytes));
    if (!p)
        throw std::bad_alloc();
    return AlignedBuffer(p);
}

}  // namespace

struct BlockDevice::State {
    explicit State(std::unique_ptr<BlockFile> f) : file(std::move(f)), align(std::max(file->ioAlignment(), 1u)) {}

    struct Slot {
        AlignedBuffer buffer;
        std::size_t capacity = 0;
        bool full = false;  // holds piece `piece`, not yet copied out
        bool busy = false;  // a worker is reading into the buffer
        std::uint64_t piece = 0;
        std::size_t skip = 0;  // bytes before the piece's first byte
        std::size_t got = 0;   // bytes the device gave from the buffer's start
        IoStatus status;
    };

    const std::unique_ptr<BlockFile> file;
    const std::uint64_t align;

    std::mutex mutex;
    std::condition_variable workCv;  // the worker waits here
    std::condition_variable doneCv;  // callers wait here
    bool closed = false;
    unsigned inRead = 0;  // workers inside readAt

    // A piece of the request: where it lies on the device and how long it is.
    struct Piece {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    // The request being served. A request that is given up bumps the
    // generation, so a piece that comes back late is dropped.
    bool active = false;
    std::uint64_t generation = 0;
    std::vector<Piece> pieces;  // the request's pieces, in the order they go to dst
    std::uint64_t pieceCount = 0;
    std::uint64_t nextPiece = 0;
    Slot slots[kSlotCount];

    bool idle() const { return !active && inRead == 0; }

    void cancelLocked() {
        active = false;
        ++generation;
        for (Slot& s : slots)
            s.full = false;
        workCv.notify_all();
    }
};

BlockDevice::BlockDevice(std::unique_ptr<BlockFile> file) : state_(std::make_shared<State>(std::move(file))) {}

BlockDevice::~BlockDevice() {
    close();
    if (workers_.empty())
        return;
    bool stuck;
    {
        std::lock_guard lock(state_->mutex);
        stuck = state_->inRead != 0;
    }
    // A read stuck in a dead device may never come back; the threads own a
    // share of the state and end by themselves once it does.
    for (std::thread& worker : workers_) {
        if (stuck)
            worker.detach();
        else
            worker.join();
    }
}

std::shared_ptr<BlockDevice> BlockDevice::open(const std::string& path, int& error) {
    error = 0;
    auto file = blockBackend().open(path, error);
    if (!file) {
        if (error == 0)
            error = ENOENT;
        return nullptr;
    }
    return std::make_shared<BlockDevice>(std::move(file));
}

void BlockDevice::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->workCv.notify_all();
    state_->doneCv.notify_all();
}

bool BlockDevice::closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

std::optional<std::uint64_t> BlockDevice::size(SizeQuery query) {
    if (closed())
        return std::nullopt;
    return state_->file->size(query);
}

std::optional<DeviceIdentity> BlockDevice::identity() {
    if (closed())
        return std::nullopt;
    return state_->file->identity();
}

void BlockDevice::workerLoop(std::shared_ptr<State> st) {
    const AltSignalStack altStack;
    std::unique_lock lock(st->mutex);
    for (;;) {
        st->workCv.wait(lock, [&] {
            if (st->closed)
                return true;
            if (!st->active || st->nextPiece >= st->pieceCount)
                return false;
            const State::Slot& next = st->slots[st->nextPiece % kSlotCount];
            return !next.full && !next.busy;
        });
        if (st->closed)
            return;
        const std::uint64_t generation = st->generation;
        const std::uint64_t k = st->nextPiece++;
        State::Slot& slot = st->slots[k % kSlotCount];
        slot.busy = true;
        const std::uint64_t pieceStart = st->pieces[k].offset;
        const std::uint64_t pieceLen = st->pieces[k].length;
        const std::uint64_t alignedStart = pieceStart / st->align * st->align;
        const std::uint64_t alignedEnd = (pieceStart + pieceLen + st->align - 1) / st->align * st->align;
        std::span<std::byte> target(slot.buffer.get(), static_cast<std::size_t>(alignedEnd - alignedStart));

        ++st->inRead;
        lock.unlock();
        ReadOutcome outcome;
        try {
            outcome = st->file->readAt(target, alignedStart);
        } catch (...) {
            outcome = {0, {IoFailure::Other, 0}};
        }
        lock.lock();
        --st->inRead;
        slot.busy = false;
        st->doneCv.notify_all();  // callers waiting for the piece or for the device to fall idle
        st->workCv.notify_one();  // a worker may wait for this slot
        if (generation != st->generation || !st->active)
            continue;  // given up meanwhile: the bytes stay in our buffer

        const std::uint64_t needed = pieceStart + pieceLen - alignedStart;
        slot.status = outcome.status;
        if (slot.status.ok() && outcome.bytes < needed)
            slot.status = {IoFailure::EndOfData, 0};
        slot.skip = static_cast<std::size_t>(pieceStart - alignedStart);
        slot.got = std::min(static_cast<std::size_t>(outcome.bytes), target.size());
        slot.piece = k;
        slot.full = true;
        if (!slot.status.ok())
            st->nextPiece = st->pieceCount;  // no piece after a failed one
    }
}

PieceReport BlockDevice::read(std::span<std::byte> dst, std::uint64_t byteOffset, std::uint32_t pieceBytes,
                              std::chrono::milliseconds pieceTimeout) {
    const Extent whole{byteOffset, dst.size()};
    return readExtents(dst, std::span(&whole, 1), pieceBytes, pieceTimeout);
}

PieceReport BlockDevice::readExtents(std::span<std::byte> dst, std::span<const Extent> extents,
                                     std::uint32_t pieceBytes, std::chrono::milliseconds pieceTimeout) {
    using Clock = std::chrono::steady_clock;
    PieceReport report;
    if (dst.empty())
        return report;
    const auto maxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t total = 0, longest = 0;
    for (const Extent& e : extents) {
        if (e.byteOffset > maxOffset || maxOffset - e.byteOffset < state_->align ||
            e.bytes > maxOffset - e.byteOffset - state_->align ||
            e.bytes > dst.size() - total) {
            report.status = {IoFailure::EndOfData, 0};
            return report;
        }
        total += e.bytes;
        longest = std::max(longest, e.bytes);
    }
    if (total != dst.size()) {
        report.status = {IoFailure::Other, 0};
        return report;
    }
    const std::uint64_t piece = pieceBytes ? pieceBytes : longest;

    State& st = *state_;
    std::unique_lock lock(st.mutex);
    // A piece given up before may still be in the device: wait for it (and
    // for any other caller) within this piece's own time.
    if (!st.doneCv.wait_until(lock, Clock::now() + pieceTimeout, [&] { return st.closed || st.idle(); })) {
        report.status = {IoFailure::Timeout, 0};
        return report;
    }
    if (st.closed) {
        report.status = {IoFailure::Closed, 0};
        return report;
    }

    const std::size_t need = static_cast<std::size_t>(std::min(piece, longest) + 2 * st.align);
    // The device is idle: no slot is being read into.
    for (State::Slot& s : st.slots) {
        if (s.capacity < need) {
            s.buffer = allocAligned(need);
            s.capacity = need;
        }
        s.full = false;
        s.busy = false;
    }
    st.pieces.clear();
    for (const Extent& e : extents)
        for (std::uint64_t at = 0; at < e.bytes; at += piece)
            st.pieces.push_back({e.byteOffset + at, std::min(piece, e.bytes - at)});
    st.pieceCount = st.pieces.size();
    st.nextPiece = 0;
    ++st.generation;
    st.active = true;
    // Threads start when first needed: a handle that only ever reads single
    // pieces (a parser's sectors, a small file) keeps one.
    const std::uint64_t wanted =
        st.file->concurrentReads() ? std::min<std::uint64_t>(kConcurrentWorkers, st.pieceCount) : 1;
    while (workers_.size() < wanted)
        workers_.emplace_back(workerLoop, state_);
    // A request of one piece (most small reads) needs one worker awake.
    if (st.pieceCount == 1)
        st.workCv.notify_one();
    else
        st.workCv.notify_all();

    for (std::uint64_t k = 0; k < st.pieceCount; ++k) {
        State::Slot& slot = st.slots[k % kSlotCount];
        bool done = st.doneCv.wait_until(lock, Clock::now() + pieceTimeout,
                                         [&] { return st.closed || (slot.full && slot.piece == k); });
        if (st.closed) {
            st.cancelLocked();
            report.status = {IoFailure::Closed, 0};
            return report;
        }
        if (!done) {
            st.cancelLocked();
            report.status = {IoFailure::Timeout, 0};
            return report;
        }
        const auto len = static_cast<std::size_t>(st.pieces[k].length);
        if (!slot.status.ok()) {
            // The piece that ran into the end of the data gives the bytes
            // that are there (the partial last sector of an image file).
            if (slot.status.failure == IoFailure::EndOfData && slot.got > slot.skip) {
                const std::size_t there = std::min(len, slot.got - slot.skip);
                std::memcpy(dst.data() + report.bytesDone, slot.buffer.get() + slot.skip, there);
                report.bytesDone += there;
            }
            report.status = slot.status;
            st.cancelLocked();
            return report;
        }
        // The slot is ours until we mark it empty; the worker fills the other meanwhile.
        lock.unlock();
        std::memcpy(dst.data() + report.bytesDone, slot.buffer.get() + slot.skip, len);
        lock.lock();
        report.bytesDone += len;
        slot.full = false;
        st.workCv.notify_one();
    }
    st.active = false;
    st.doneCv.notify_all();
    return report;
}

}  // namespace platform
