// Reads the bytes of the small files a save walk is about to write, ahead
// of it on a thread of its own: the device reads of the next files overlap
// with the creating and writing of the files before them. What it read is
// handed over only whole; anything else (not planned, a read that failed)
// is read by the walk itself, as before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "Base/DiskHandle.h"

class SavePrefetch {
public:
    struct Extent {
        std::uint64_t lba = 0;
        std::uint32_t sectors = 0;
    };
    // Reads through `disk`, a handle of its own, open; closes it at the end.
    explicit SavePrefetch(CDiskHandle disk);
    ~SavePrefetch();
    SavePrefetch(const SavePrefetch&) = delete;
    SavePrefetch& operator=(const SavePrefetch&) = delete;

    // Appends extents in the order the walk will ask for them. Each
    // request reads the next of them in the device's order.
    void Plan(std::span<const Extent> extents);
    // Planned extents not yet taken or passed by the walk.
    std::size_t Pending();
    // Copies the bytes of the planned extent at `lba` of dest.size() / 512
    // sectors into `dest` once read (waiting while its read is under way or
    // about to begin); planned extents before it were passed by the walk and
    // are dropped. False when it was not planned or its read failed.
    bool Take(std::uint64_t lba, std::span<std::byte> dest);

private:
    enum class State { Queued, Reading, Read, Failed };
    struct Entry {
        Extent extent;
        State state = State::Queued;
        std::uint64_t seq = 0;  // its place in the plan, counted from the first entry ever planned
        // The read that holds it (one read serves neighbouring extents) and where it starts there.
        std::shared_ptr<std::byte[]> bytes;
        std::size_t at = 0;
    };
    void run();
    // Whether a new request may start: planned entries wait and there is
    // room ahead for them. Room for entries counts in whole requests: a walk
    // that takes one entry at a time does not wake the reads for each.
    bool mayRead() const;

    CDiskHandle disk_;
    std::mutex mutex_;
    std::condition_variable read_;  // an entry's read ended (or the end): the walk may wait for it
    std::condition_variable room_;  // planned entries and room for them: the thread may wait for it
    bool idle_ = false;             // the thread waits on room_
    std::deque<Entry> entries_;  // in the walk's order
    std::size_t next_ = 0;       // first entry not handed to a read yet
    std::uint64_t heldBytes_ = 0;
    std::uint64_t planned_ = 0;  // entries planned so far
    bool stop_ = false;
    std::thread thread_;
};
