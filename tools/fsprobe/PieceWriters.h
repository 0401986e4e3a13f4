// Writing many files from pieces handed over one after another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/Bytes.h"

namespace fsprobe {

// Writes files while the caller reads on: each piece is copied to a free
// buffer and written by one of a few threads, every file by one thread in
// order, so the page-cache copies of several files run side by side.
class PieceWriters {
public:
    PieceWriters(unsigned threads, std::size_t buffers, std::size_t bufferBytes);
    ~PieceWriters();
    PieceWriters(const PieceWriters&) = delete;
    PieceWriters& operator=(const PieceWriters&) = delete;
    // Takes over an open file; the answer names it below.
    std::size_t Open(int fd);
    // Queues a copy of the piece, waiting for a free buffer. False once a
    // write to the file has failed (nothing more is written to it).
    bool Put(std::size_t file, ByteView piece);
    // Queues the file's close, after its pieces.
    void Close(std::size_t file);
    // Waits until everything queued is written and closed.
    void Finish();
    // After Finish: every write and the close succeeded.
    bool Written(std::size_t file) const;

private:
    struct FileState {
        int fd = -1;
        std::atomic<bool> failed{false};
    };
    struct Item {
        FileState* state = nullptr;
        std::byte* buffer = nullptr;  // null: close the file
        std::size_t bytes = 0;
    };
    void queue(std::size_t file, Item item);
    void work(unsigned index);

    const std::size_t bufferBytes_;
    std::vector<std::unique_ptr<FileState>> files_;  // the caller's thread only
    std::vector<std::unique_ptr<std::byte[]>> storage_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable freed_;
    std::vector<std::byte*> free_;
    std::vector<std::deque<Item>> queues_;  // one per thread
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace fsprobe
