/*
 * Writes many files' data through fixed pools of worker threads and copy buffers. Put copies a
 * caller's piece into free buffers, blocking while none is free, and queues them on the worker
 * picked by file index modulo thread count. One file's pieces and its Close therefore reach one
 * thread in order. Workers write each buffer, return it to the pool and close the descriptor on a
 * null-buffer item. A failed write or close marks the file, and Finish stops the workers once
 * their queues drain.
 */
#include "tools/fsprobe/PieceWriters.h"

#include <unistd.h>

#include <algorithm>

#include "Base/WholeFile.h"
#include "Platform/LargeMemory.h"

namespace fsprobe {

PieceWriters::PieceWriters(unsigned threads, std::size_t buffers, std::size_t bufferBytes)
    : bufferBytes_(bufferBytes), queues_(threads) {
    for (std::size_t i = 0; i < buffers; ++i) {
        storage_.push_back(std::make_unique_for_overwrite<std::byte[]>(bufferBytes));
        platform::adviseHugePages(storage_.back().get(), bufferBytes);
        free_.push_back(storage_.back().get());
    }
    for (unsigned t = 0; t < threads; ++t)
        threads_.emplace_back([this, t] { work(t); });
}

PieceWriters::~PieceWriters() { Finish(); }

std::size_t PieceWriters::Open(int fd) {
    files_.push_back(std::make_unique<FileState>());
    files_.back()->fd = fd;
    return files_.size() - 1;
}

bool PieceWriters::Put(std::size_t file, ByteView piece) {
    FileState& state = *files_[file];
    while (!piece.empty()) {
        if (state.failed.load())
            return false;
        std::byte* buffer = nullptr;
        {
            std::unique_lock lock(mutex_);
            freed_.wait(lock, [&] { return !free_.empty(); });
            buffer = free_.back();
            free_.pop_back();
        }
        // A piece larger than a buffer is split: with 1 MiB buffers, a 2.5 MiB piece takes buffers
        // of 1, 1 and 0.5 MiB.
        const std::size_t n = std::min(piece.size(), bufferBytes_);
        std::copy_n(piece.data(), n, buffer);
        piece = piece.subspan(n);
        queue(file, Item{&state, buffer, n});
    }
    return !state.failed.load();
}

// The null buffer marks the close. It joins the same queue as the file's data, so it runs after
// all of it.
void PieceWriters::Close(std::size_t file) { queue(file, Item{files_[file].get(), nullptr, 0}); }

void PieceWriters::queue(std::size_t file, Item item) {
    {
        std::lock_guard lock(mutex_);
        queues_[file % queues_.size()].push_back(item);
    }
    queued_.notify_all();
}

void PieceWriters::Finish() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit Finish, returns at once.
        if (ending_)
            return;
        ending_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

bool PieceWriters::Written(std::size_t file) const { return !files_[file]->failed.load(); }

void PieceWriters::work(unsigned index) {
    std::deque<Item>& mine = queues_[index];
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return !mine.empty() || ending_; });
            // Returns only once ending is set and this queue is empty, so items queued before
            // Finish are still handled.
            if (mine.empty())
                return;
            item = mine.front();
            mine.pop_front();
        }
        // Only this thread touches the file: one file, one thread, in order.
        FileState& state = *item.state;
        if (!item.buffer) {
            if (::close(state.fd) != 0)
                state.failed = true;
            continue;
        }
        // After a failure, later pieces are skipped, but their buffers still go back to the pool
        // and wake a waiting Put.
        if (!state.failed.load() && !WriteFileSafe(state.fd, item.buffer, item.bytes))
            state.failed = true;
        {
            std::lock_guard lock(mutex_);
            free_.push_back(item.buffer);
        }
        freed_.notify_one();
    }
}

}  // namespace fsprobe
