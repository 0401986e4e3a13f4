#include "FileModel/ScanSave/SavePrefetch.h"

#include <algorithm>
#include <memory>

namespace {

// How far the reads may run ahead of the walk.
constexpr std::uint64_t kMaxHeldBytes = 32u << 20;
constexpr std::size_t kMaxEntriesAhead = 4096;
// Neighbouring extents are read together when the sectors between them are
// few (the unused tail of a cluster) and the read stays within 1 MB: small
// files written one after another then cost one device request for many.
constexpr std::uint64_t kMaxGapSectors = 64;
constexpr std::uint64_t kMaxGroupSectors = 2048;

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
                entries_.push_back(Entry{e, State::Queued, planned_++, nullptr, 0});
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
        std::copy_n(e.bytes.get() + e.at, dest.size(), dest.begin());
    if (e.state != State::Queued)
        heldBytes_ -= bytesOf(e.extent);
    entries_.pop_front();
    next_ = next_ > 0 ? next_ - 1 : 0;
    lock.unlock();
    changed_.notify_all();
    return read;
}

std::size_t SavePrefetch::groupSize() const {
    const Extent& first = entries_[next_].extent;
    std::uint64_t end = first.lba + first.sectors;
    std::uint64_t held = heldBytes_ + bytesOf(first);
    std::size_t n = 1;
    while (next_ + n < entries_.size() && next_ + n < kMaxEntriesAhead) {
        const Extent& e = entries_[next_ + n].extent;
        if (e.lba < end || e.lba - end > kMaxGapSectors || e.lba + e.sectors - first.lba > kMaxGroupSectors ||
            held + bytesOf(e) > kMaxHeldBytes)
            break;
        end = e.lba + e.sectors;
        held += bytesOf(e);
        ++n;
    }
    return n;
}

void SavePrefetch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stop_ || (next_ < entries_.size() && next_ < kMaxEntriesAhead && heldBytes_ < kMaxHeldBytes);
        });
        if (stop_)
            break;
        const std::size_t count = groupSize();
        const std::uint64_t firstSeq = entries_[next_].seq;
        const std::uint64_t lba = entries_[next_].extent.lba;
        const Extent& last = entries_[next_ + count - 1].extent;
        const auto sectors = static_cast<std::uint32_t>(last.lba + last.sectors - lba);
        for (std::size_t i = 0; i < count; ++i) {
            entries_[next_ + i].state = State::Reading;
            heldBytes_ += bytesOf(entries_[next_ + i].extent);
        }
        next_ += count;
        lock.unlock();
        auto bytes = std::make_shared_for_overwrite<std::byte[]>(std::size_t{sectors} * 512);
        // A read ahead: one that fails (also in the gaps between the
        // extents) reports nothing; the walk reads the extents itself.
        const bool ok = ReadSectorsAhead(disk_, std::span(bytes.get(), std::size_t{sectors} * 512), lba, sectors);
        lock.lock();
        // Entries before the group, or of it, may have been passed meanwhile
        // (and dropped from the front); those of it still here are found by
        // their place in the plan.
        for (std::uint64_t seq = firstSeq; seq < firstSeq + count; ++seq) {
            if (entries_.empty() || seq < entries_.front().seq)
                continue;
            Entry& entry = entries_[static_cast<std::size_t>(seq - entries_.front().seq)];
            entry.state = ok ? State::Read : State::Failed;
            if (ok) {
                entry.bytes = bytes;
                entry.at = static_cast<std::size_t>((entry.extent.lba - lba) * 512);
            }
        }
        changed_.notify_all();
    }
    lock.unlock();
    CloseDisk(disk_);
}
