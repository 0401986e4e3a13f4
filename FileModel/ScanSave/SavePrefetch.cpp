#include "FileModel/ScanSave/SavePrefetch.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// How far the reads may run ahead of the walk.
constexpr std::uint64_t kMaxHeldBytes = 32u << 20;
constexpr std::size_t kMaxEntriesAhead = 4096;
// Neighbouring extents are read together when the sectors between them are
// few (the unused tail of a cluster) and the read stays within 1 MB: small
// files written one after another then cost one device request for many.
constexpr std::uint64_t kMaxGapSectors = 64;
constexpr std::uint64_t kMaxGroupSectors = 2048;
// One request holds up to this many stretches, and up to 4 MB.
constexpr std::size_t kMaxStretches = 64;
constexpr std::uint64_t kMaxRequestBytes = 4u << 20;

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
    room_.notify_all();
    read_.notify_all();
    thread_.join();
}

void SavePrefetch::Plan(std::span<const Extent> extents) {
    std::unique_lock lock(mutex_);
    for (const Extent& e : extents)
        if (e.sectors != 0)
            entries_.push_back(Entry{e, State::Queued, planned_++, nullptr, 0});
    const bool wake = idle_ && mayRead();
    lock.unlock();
    if (wake)
        room_.notify_one();
}

bool SavePrefetch::mayRead() const {
    return next_ < entries_.size() && next_ + kMaxStretches <= kMaxEntriesAhead && heldBytes_ < kMaxHeldBytes;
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
    read_.wait(lock, [&] { return stop_ || entries_.front().state != State::Reading; });
    Entry& e = entries_.front();
    const bool read = e.state == State::Read;
    if (read)
        std::copy_n(e.bytes.get() + e.at, dest.size(), dest.begin());
    if (e.state != State::Queued)
        heldBytes_ -= bytesOf(e.extent);
    entries_.pop_front();
    next_ = next_ > 0 ? next_ - 1 : 0;
    const bool wake = idle_ && mayRead();
    lock.unlock();
    if (wake)
        room_.notify_one();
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
    // One stretch of a request: neighbouring entries, from seq on.
    struct Stretch {
        SectorRange range;
        std::uint64_t seq = 0;
        std::size_t count = 0;
        std::uint64_t at = 0;  // its first byte in the request's buffer
    };
    std::vector<Stretch> stretches;
    std::vector<SectorRange> ranges;
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        room_.wait(lock, [&] { return stop_ || mayRead(); });
        idle_ = false;
        if (stop_)
            break;
        // Scattered files go into one request as stretches of their own, so
        // that the device has them all at once.
        stretches.clear();
        std::uint64_t bytes = 0;
        while (next_ < entries_.size() && next_ < kMaxEntriesAhead && heldBytes_ < kMaxHeldBytes &&
               stretches.size() < kMaxStretches && bytes < kMaxRequestBytes) {
            const std::size_t count = groupSize();
            const Extent& first = entries_[next_].extent;
            const Extent& last = entries_[next_ + count - 1].extent;
            Stretch stretch{{first.lba, static_cast<std::uint32_t>(last.lba + last.sectors - first.lba)},
                            entries_[next_].seq, count, bytes};
            for (std::size_t i = 0; i < count; ++i) {
                Entry& entry = entries_[next_ + i];
                entry.state = State::Reading;
                entry.at = static_cast<std::size_t>(bytes + (entry.extent.lba - first.lba) * 512);
                heldBytes_ += bytesOf(entry.extent);
            }
            next_ += count;
            bytes += std::uint64_t{stretch.range.sectors} * 512;
            stretches.push_back(stretch);
        }
        lock.unlock();
        auto buffer = std::make_shared_for_overwrite<std::byte[]>(static_cast<std::size_t>(bytes));
        // A read ahead: a failure (also in the gaps inside a stretch) reports
        // nothing, and the walk reads that stretch's files itself. The
        // stretches after a failed one are asked for again.
        std::vector<bool> good(stretches.size(), false);
        for (std::size_t from = 0; from < stretches.size();) {
            ranges.clear();
            for (std::size_t i = from; i < stretches.size(); ++i)
                ranges.push_back(stretches[i].range);
            const std::uint64_t at = stretches[from].at;
            std::uint64_t done = 0;
            const bool ok = ReadRangesAhead(disk_, ranges,
                                            std::span(buffer.get() + at, static_cast<std::size_t>(bytes - at)), done);
            while (from < stretches.size() &&
                   (ok || stretches[from].at + std::uint64_t{stretches[from].range.sectors} * 512 <= at + done))
                good[from++] = true;
            ++from;  // the one that failed
        }
        lock.lock();
        // Entries of the request may have been passed meanwhile (and dropped
        // from the front); those still here are found by their place in the plan.
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            for (std::uint64_t seq = stretches[i].seq; seq < stretches[i].seq + stretches[i].count; ++seq) {
                if (entries_.empty() || seq < entries_.front().seq)
                    continue;
                Entry& entry = entries_[static_cast<std::size_t>(seq - entries_.front().seq)];
                entry.state = good[i] ? State::Read : State::Failed;
                if (good[i])
                    entry.bytes = buffer;
            }
        }
        read_.notify_all();
    }
    lock.unlock();
    CloseDisk(disk_);
}
