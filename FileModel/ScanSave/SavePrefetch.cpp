#include "FileModel/ScanSave/SavePrefetch.h"

#include <algorithm>

namespace {

// How far the reads may run ahead of the walk.
constexpr std::uint64_t kMaxHeldBytes = 32u << 20;
constexpr std::size_t kMaxEntriesAhead = 4096;

std::size_t bytesOf(const SavePrefetch::Extent& e) { return std::size_t{e.sectors} * 512; }

}  // namespace

SavePrefetch::SavePrefetch(CDiskHandle disk) : disk_(std::move(disk)) {
    thread_ = std::thread([this] { run(); });
}

SavePrefetch::~SavePrefetch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SavePrefetch::Plan(std::span<const Extent> extents) {
    {
        std::lock_guard lock(mutex_);
        for (const Extent& e : extents)
            if (e.sectors != 0)
                entries_.push_back(Entry{e, State::Queued, nullptr});
    }
    changed_.notify_all();
}

bool SavePrefetch::Take(std::uint64_t lba, std::span<std::byte> dest) {
    std::unique_lock lock(mutex_);
    const auto match = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.extent.lba == lba && bytesOf(e.extent) == dest.size();
    });
    if (match == entries_.end())
        return false;
    // The walk has passed the entries before this one.
    const auto passed = static_cast<std::size_t>(match - entries_.begin());
    for (std::size_t i = 0; i < passed; ++i) {
        if (entries_.front().state != State::Queued)
            heldBytes_ -= bytesOf(entries_.front().extent);
        entries_.pop_front();
    }
    next_ = next_ > passed ? next_ - passed : 0;
    changed_.wait(lock, [&] { return stop_ || entries_.front().state != State::Reading; });
    Entry& e = entries_.front();
    const bool read = e.state == State::Read;
    if (read)
        std::copy_n(e.bytes.get(), dest.size(), dest.begin());
    if (e.state != State::Queued)
        heldBytes_ -= bytesOf(e.extent);
    entries_.pop_front();
    next_ = next_ > 0 ? next_ - 1 : 0;
    lock.unlock();
    changed_.notify_all();
    return read;
}

void SavePrefetch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stop_ || (next_ < entries_.size() && next_ < kMaxEntriesAhead && heldBytes_ < kMaxHeldBytes);
        });
        if (stop_)
            break;
        Entry& started = entries_[next_++];
        const Extent extent = started.extent;
        started.state = State::Reading;
        heldBytes_ += bytesOf(extent);
        lock.unlock();
        auto bytes = std::make_unique_for_overwrite<std::byte[]>(bytesOf(extent));
        const bool ok = ReadSectors(disk_, std::span(bytes.get(), bytesOf(extent)), extent.lba, extent.sectors);
        lock.lock();
        // Entries before it may have been passed meanwhile; next_ moved back
        // with them, so the entry is still the one before next_ unless it
        // was passed itself. One read runs at a time.
        if (next_ > 0 && entries_[next_ - 1].state == State::Reading) {
            Entry& entry = entries_[next_ - 1];
            entry.state = ok ? State::Read : State::Failed;
            if (ok)
                entry.bytes = std::move(bytes);
        }
        changed_.notify_all();
    }
    lock.unlock();
    CloseDisk(disk_);
}
