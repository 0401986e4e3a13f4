// A file's bytes handed from the thread that copies them to a content check
// running on another (DiskScan/ContentCheck.h): the check reads them as the
// copy hands them over, so a file written by a save is checked on the bytes
// the save read, never read again. The copy waits while the stream holds
// its bound of bytes the check has not passed yet; bytes before the check's
// read are let go once more must be held. A check that reads from the end
// first (a ZIP's end record and directory) gets those bytes handed ahead
// (SetTail), or, for a file within the bound, from the bytes held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "DiskScan/ContentCheck.h"

class ContentStream final : public ContentSource {
public:
    // A file of `size` bytes; the stream holds at most `maxHeldBytes` of
    // them waiting for the check.
    ContentStream(std::uint64_t size, std::size_t maxHeldBytes);

    // The copy's side.
    // The file's bytes from `offset` to its end, read ahead of the copy.
    void SetTail(std::uint64_t offset, std::vector<std::byte> bytes);
    // The next bytes of the file, in order; waits while the stream is full
    // and the check still reads.
    void Push(ByteView bytes);
    // The copy ended: every byte pushed (`whole`), or not (the check then
    // decides nothing about what was not).
    void Close(bool whole);

    // The check's side.
    // As ContentSource::Read: waits until the bytes are handed over. Bytes
    // the stream let go, or that the copy never handed, are not there.
    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override;
    std::uint64_t Size() const override { return size_; }
    // The check ended: the copy no longer waits for it.
    void Done();

private:
    const std::uint64_t size_;
    const std::size_t maxHeld_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t heldBytes() const { return held_.size() - front_; }
    void letGo(std::size_t bytes);

    std::vector<std::byte> held_;  // the bytes from base_ on, after front_
    std::size_t front_ = 0;
    std::uint64_t base_ = 0;
    std::uint64_t pushed_ = 0;     // the bytes the copy handed over
    std::uint64_t skipTo_ = 0;     // bytes below this are let go as they come
    std::vector<std::byte> tail_;
    std::uint64_t tailAt_ = 0;
    bool closed_ = false;
    bool done_ = false;
    std::vector<std::byte> out_;   // what Read gave last
};
