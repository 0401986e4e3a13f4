// The I/O threads of an open device and the hand-over of its pieces. The
// threads read into a few aligned buffers of their own and copy each piece
// into the caller's buffer once every piece before it has arrived, so the
// copies run beside the reads and beside each other. Where the file takes
// concurrent reads, several pieces of one request are in the device at
// once: a fast disk reaches its speed only with more than one request
// outstanding, and each piece keeps its own wait. A caller that reads one
// stretch after another (a scan, a long file) finds the next stretch
// already read or in the device when it comes back: the threads read ahead
// of it, into the same buffers, while it is away.
//
// The device only ever writes into the threads' buffers. A copy into the
// caller's buffer is memory to memory: a request that is given up waits for
// the copies under way (never for the device), so nothing lands in the
// caller's buffer once the call has returned.
#include "Platform/BlockDevice.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "Platform/AltSignalStack.h"
#include "Platform/LargeMemory.h"

namespace platform {
namespace {

struct AlignedFree {
    void operator()(std::byte* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::byte, AlignedFree>;

constexpr std::size_t kBufferAlignment = 4096;
// Pieces the workers may hold ahead of the caller's copying, read ahead of a request included.
constexpr std::uint64_t kSlotCount = 8;
// Reads in flight at once on a file that takes concurrent reads.
constexpr unsigned kConcurrentWorkers = 4;

AlignedBuffer allocAligned(std::size_t bytes) {
    // Large buffers start on a huge page, so that all of them can be one.
    const std::size_t alignment = bytes >= kLargeBlockBytes ? kHugePageBytes : kBufferAlignment;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    auto* p = static_cast<std::byte*>(std::aligned_alloc(alignment, bytes));
    if (!p)
        throw std::bad_alloc();
    adviseHugePages(p, bytes);
    return AlignedBuffer(p);
}

}  // namespace

struct BlockDevice::State {
    explicit State(std::unique_ptr<BlockFile> f) : file(std::move(f)), align(std::max(file->ioAlignment(), 1u)) {}

    struct Slot {
        AlignedBuffer buffer;
        std::size_t capacity = 0;
        enum class Use { Free, Reading, Ready } use = Use::Free;
        // Read ahead of any request: nobody has asked for the piece yet.
        bool ahead = false;
        // Given up while in the device: its worker frees it when the read comes back.
        bool dropped = false;
        std::uint64_t offset = 0;  // the piece the slot holds or is reading
        std::uint64_t length = 0;
        std::uint64_t piece = 0;  // its number in the request, once it belongs to one
        std::size_t skip = 0;     // bytes before the piece's first byte
        std::size_t got = 0;      // bytes the device gave from the buffer's start
        IoStatus status;

        // Lets go of the piece: a read one is free now, one still in the
        // device is freed by its worker when the read comes back.
        void letGo() {
            if (use == Use::Ready)
                use = Use::Free;
            else
                dropped = true;
        }
        // A buffer of at least `need` bytes (its bytes are not kept).
        void reserve(std::size_t need) {
            if (capacity >= need)
                return;
            buffer.reset();
            capacity = 0;
            buffer = allocAligned(need);
            capacity = need;
        }
    };

    const std::unique_ptr<BlockFile> file;
    const std::uint64_t align;

    std::mutex mutex;
    std::condition_variable workCv;  // the workers wait here
    std::condition_variable doneCv;  // callers wait here
    bool closed = false;
    unsigned inRead = 0;     // workers inside readAt
    unsigned heldReads = 0;  // slots in the device for a request, its given-up pieces included

    // A piece of the request: where it lies on the device, how long it is
    // and where it goes in the caller's buffer.
    struct Piece {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint64_t at = 0;
    };
    enum class PieceRead : std::uint8_t { Pending, Good, Failed };

    // The request being served.
    bool active = false;
    bool givenUp = false;  // no more copies start: the caller is on its way out
    std::byte* dst = nullptr;
    std::vector<Piece> pieces;          // the request's pieces, in the order they go to dst
    std::vector<int> slotOf;            // the slot holding or reading each piece; -1 before it is handed out
    std::vector<PieceRead> readState;   // what the device said of each piece
    std::uint64_t pieceCount = 0;
    std::uint64_t nextPiece = 0;   // the next piece to hand to a worker
    std::uint64_t goodPrefix = 0;  // pieces read, all good, from the first on: these may be copied
    std::uint64_t nextCopy = 0;    // the next piece to copy
    std::uint64_t copied = 0;      // pieces copied into dst
    unsigned copiesRunning = 0;
    Slot slots[kSlotCount];

    // Reading ahead of a sequential reader.
    static constexpr std::uint64_t kNoStream = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t streamEnd = kNoStream;  // where the last whole request of one stretch ended
    std::uint64_t streamPiece = 0;        // its piece length
    bool aheadOn = false;
    std::uint64_t aheadNext = 0;  // the next piece to read ahead
    std::uint64_t aheadEnd = 0;
    std::uint64_t aheadPiece = 0;

    bool idle() const { return !active && heldReads == 0; }

    int freeSlot() const {
        for (int i = 0; i < static_cast<int>(kSlotCount); ++i)
            if (slots[i].use == Slot::Use::Free)
                return i;
        return -1;
    }

    // Moves nextPiece past the pieces that have a slot (read ahead before the request came).
    void skipHandedOut() {
        while (nextPiece < pieceCount && slotOf[nextPiece] >= 0)
            ++nextPiece;
    }

    void advanceGood() {
        while (goodPrefix < pieceCount && readState[goodPrefix] == PieceRead::Good)
            ++goodPrefix;
    }

    bool copyWork() const { return active && !givenUp && nextCopy < goodPrefix; }
    bool requestWork() const { return active && !givenUp && nextPiece < pieceCount; }
    bool aheadWork() const { return aheadOn && !requestWork() && aheadNext < aheadEnd; }
    bool readWork() const { return (requestWork() || aheadWork()) && freeSlot() >= 0; }

    // Copies the next piece that may go to dst; called with the lock held,
    // which it lets go during the copy.
    void copyOne(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t k = nextCopy++;
        Slot& slot = slots[slotOf[k]];
        ++copiesRunning;
        lock.unlock();
        std::memcpy(dst + pieces[k].at, slot.buffer.get() + slot.skip, static_cast<std::size_t>(pieces[k].length));
        lock.lock();
        --copiesRunning;
        ++copied;
        slot.use = Slot::Use::Free;
        doneCv.notify_all();
        workCv.notify_one();  // a worker may wait for a slot
    }

    // Lets go of every piece read ahead: those in the device are dropped when they come back.
    void dropAheadLocked() {
        aheadOn = false;
        for (Slot& s : slots)
            if (s.ahead && s.use != Slot::Use::Free)
                s.letGo();
    }

    // Ends the request: the caller has what it gets. Called with no copy
    // under way; a piece still in the device is dropped when it comes back.
    void endLocked() {
        active = false;
        givenUp = false;
        dst = nullptr;
        for (Slot& s : slots)
            if (!s.ahead && s.use != Slot::Use::Free)
                s.letGo();
        doneCv.notify_all();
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
    using Slot = State::Slot;
    const AltSignalStack altStack;
    std::unique_lock lock(st->mutex);
    for (;;) {
        st->workCv.wait(lock, [&] { return st->closed || st->copyWork() || st->readWork(); });
        if (st->closed)
            return;
        // Copies first: they free the slots the reads need.
        if (st->copyWork()) {
            st->copyOne(lock);
            continue;
        }
        const int index = st->freeSlot();
        Slot& slot = st->slots[index];
        if (st->requestWork()) {
            const std::uint64_t k = st->nextPiece;
            st->slotOf[k] = index;
            st->skipHandedOut();
            slot.offset = st->pieces[k].offset;
            slot.length = st->pieces[k].length;
            slot.piece = k;
            slot.ahead = false;
            ++st->heldReads;
        } else {
            slot.offset = st->aheadNext;
            slot.length = std::min(st->aheadPiece, st->aheadEnd - st->aheadNext);
            st->aheadNext += slot.length;
            slot.ahead = true;
        }
        slot.use = Slot::Use::Reading;
        slot.dropped = false;
        const std::uint64_t pieceStart = slot.offset;
        const std::uint64_t pieceLen = slot.length;
        const std::uint64_t alignedStart = pieceStart / st->align * st->align;
        const std::uint64_t alignedEnd = (pieceStart + pieceLen + st->align - 1) / st->align * st->align;
        const auto need = static_cast<std::size_t>(alignedEnd - alignedStart);

        ++st->inRead;
        lock.unlock();
        ReadOutcome outcome;
        try {
            // The caller sized the free slots for its pieces; a slot that
            // came free later may be smaller. Nobody else touches it now.
            slot.reserve(need);
            outcome = st->file->readAt(std::span<std::byte>(slot.buffer.get(), need), alignedStart);
        } catch (...) {
            outcome = {0, {IoFailure::Other, 0}};
        }
        lock.lock();
        --st->inRead;
        if (!slot.ahead)
            --st->heldReads;
        st->doneCv.notify_all();  // callers waiting for the piece or for the device to fall idle
        st->workCv.notify_one();  // a worker may wait for a slot
        if (slot.dropped) {
            slot.use = Slot::Use::Free;  // given up meanwhile: the bytes stay in our buffer
            slot.dropped = false;
            continue;
        }
        const std::uint64_t needed = pieceStart + pieceLen - alignedStart;
        slot.status = outcome.status;
        if (slot.status.ok() && outcome.bytes < needed)
            slot.status = {IoFailure::EndOfData, 0};
        slot.skip = static_cast<std::size_t>(pieceStart - alignedStart);
        slot.got = std::min(static_cast<std::size_t>(outcome.bytes), need);
        slot.use = Slot::Use::Ready;
        if (slot.ahead) {
            if (!slot.status.ok())
                st->aheadOn = false;  // nothing more read ahead past a failure or the end
            continue;
        }
        if (slot.status.ok()) {
            st->readState[slot.piece] = State::PieceRead::Good;
            st->advanceGood();
            if (st->copyWork())
                st->workCv.notify_all();
        } else {
            st->readState[slot.piece] = State::PieceRead::Failed;
            st->nextPiece = st->pieceCount;  // no piece after a failed one
            st->aheadOn = false;             // and nothing read ahead past it
        }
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

    using Slot = State::Slot;
    using PieceRead = State::PieceRead;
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
    for (Slot& s : st.slots)
        if (s.use == Slot::Use::Free)
            s.reserve(need);
    st.pieces.clear();
    for (const Extent& e : extents)
        for (std::uint64_t at = 0; at < e.bytes; at += piece)
            st.pieces.push_back({e.byteOffset + at, std::min(piece, e.bytes - at), 0});
    std::uint64_t placed = 0;
    for (State::Piece& p : st.pieces) {
        p.at = placed;
        placed += p.length;
    }
    st.pieceCount = st.pieces.size();
    st.slotOf.assign(st.pieces.size(), -1);
    st.readState.assign(st.pieces.size(), PieceRead::Pending);
    st.nextPiece = 0;
    st.goodPrefix = 0;
    st.nextCopy = 0;
    st.copied = 0;
    st.dst = dst.data();

    // Pieces read ahead that this request asks for are its own; the rest are let go.
    const bool oneStretch = extents.size() == 1;
    const std::uint64_t start = extents.front().byteOffset;
    const std::uint64_t end = start + total;
    for (int i = 0; i < static_cast<int>(kSlotCount); ++i) {
        Slot& s = st.slots[i];
        if (!s.ahead || s.use == Slot::Use::Free || s.dropped)
            continue;
        if (oneStretch && s.offset >= start && s.offset < end && (s.offset - start) % piece == 0) {
            const std::uint64_t k = (s.offset - start) / piece;
            if (st.pieces[k].length == s.length && st.slotOf[k] < 0) {
                st.slotOf[k] = i;
                s.ahead = false;
                s.piece = k;
                if (s.use == Slot::Use::Reading)
                    ++st.heldReads;
                else
                    st.readState[k] = s.status.ok() ? PieceRead::Good : PieceRead::Failed;
                continue;
            }
        }
        s.letGo();
    }
    st.aheadOn = false;
    st.skipHandedOut();
    st.advanceGood();
    // A request of several pieces that goes on where the last one ended is
    // a sequential reader: the workers read the same length after it once
    // its own pieces are in hand.
    if (oneStretch && st.file->concurrentReads() && st.pieceCount > 1 && start == st.streamEnd &&
        piece == st.streamPiece && total <= maxOffset - end) {
        st.aheadOn = true;
        st.aheadNext = end;
        st.aheadEnd = end + total;
        st.aheadPiece = piece;
    }
    st.active = true;
    st.givenUp = false;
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

    // Ends the request with the pieces before `k` in dst, copied by
    // whoever gets to them first, and nothing after them.
    auto finish = [&](std::uint64_t k, IoStatus status) {
        st.givenUp = true;
        st.streamEnd = State::kNoStream;
        st.dropAheadLocked();
        st.doneCv.wait(lock, [&] { return st.copiesRunning == 0; });
        while (st.nextCopy < std::min(k, st.goodPrefix))
            st.copyOne(lock);
        report.bytesDone = st.pieces[k].at;
        report.status = status;
        if (status.failure == IoFailure::EndOfData && st.readState[k] == PieceRead::Failed) {
            // The piece that ran into the end of the data gives the bytes
            // that are there (the partial last sector of an image file).
            const Slot& slot = st.slots[st.slotOf[k]];
            if (slot.got > slot.skip) {
                const std::size_t there =
                    std::min(static_cast<std::size_t>(st.pieces[k].length), slot.got - slot.skip);
                std::memcpy(dst.data() + report.bytesDone, slot.buffer.get() + slot.skip, there);
                report.bytesDone += there;
            }
        }
        st.endLocked();
    };

    for (std::uint64_t k = 0; k < st.pieceCount; ++k) {
        // The caller copies too while it waits: the workers may all be in the device.
        const auto deadline = Clock::now() + pieceTimeout;
        bool done = false;
        for (;;) {
            if (st.closed || st.readState[k] != PieceRead::Pending) {
                done = true;
                break;
            }
            if (st.copyWork()) {
                st.copyOne(lock);
                continue;
            }
            if (!st.doneCv.wait_until(lock, deadline, [&] {
                    return st.closed || st.readState[k] != PieceRead::Pending || st.copyWork();
                }))
                break;
        }
        if (st.closed) {
            finish(k, {IoFailure::Closed, 0});
            return report;
        }
        if (!done) {
            finish(k, {IoFailure::Timeout, 0});
            return report;
        }
        if (st.readState[k] == PieceRead::Failed) {
            finish(k, st.slots[st.slotOf[k]].status);
            return report;
        }
    }
    // Every piece is good: the last copies, the caller's share among them.
    while (st.copied < st.pieceCount) {
        if (st.copyWork())
            st.copyOne(lock);
        else
            st.doneCv.wait(lock, [&] { return st.copyWork() || st.copied == st.pieceCount; });
    }
    st.givenUp = true;
    report.bytesDone = total;
    st.endLocked();
    st.streamEnd = oneStretch ? end : State::kNoStream;
    st.streamPiece = piece;
    return report;
}

}  // namespace platform
