// The workers of the content checks; see ContentCheckPool.h.
#include "DiskScan/ContentCheckPool.h"

#include <algorithm>
#include <exception>

ContentCheckPool::ContentCheckPool(std::size_t threads, std::size_t maxHeldBytes)
    : threadCount_(std::max<std::size_t>(threads, 1)), maxHeldBytes_(maxHeldBytes) {}

ContentCheckPool::~ContentCheckPool() {
    Cancel();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::size_t ContentCheckPool::DefaultThreads() {
    const std::size_t cpus = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cpus > 1 ? cpus - 1 : 1, 1, 4);
}

void ContentCheckPool::Submit(std::size_t heldBytes, std::function<void()> job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return heldBytes_ == 0 || heldBytes_ + heldBytes <= maxHeldBytes_; });
    queue_.push_back({heldBytes, std::move(job)});
    heldBytes_ += heldBytes;
    if (threads_.size() < threadCount_ && threads_.size() < queue_.size() + running_)
        threads_.emplace_back([this] { work(); });
    lock.unlock();
    changed_.notify_all();
}

void ContentCheckPool::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void ContentCheckPool::Cancel() {
    std::unique_lock lock(mutex_);
    for (const Job& j : queue_)
        heldBytes_ -= j.heldBytes;
    queue_.clear();
    changed_.notify_all();
    changed_.wait(lock, [&] { return running_ == 0; });
}

void ContentCheckPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;  // stopping, nothing left
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        // A job that throws (no memory) is a check not done: its file stays
        // unchecked, as one the scan could not hand over.
        try {
            job.run();
        } catch (const std::exception&) {
        }
        job.run = nullptr;  // what it held goes before the bound counts it free
        lock.lock();
        --running_;
        heldBytes_ -= job.heldBytes;
        changed_.notify_all();
    }
}
