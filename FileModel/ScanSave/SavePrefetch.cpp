#include "FileModel/ScanSave/SavePrefetch.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// How far the reads may run ahead of the walk.
constexpr std::uint64_t kMaxHeldBytes = 32u << 20;
constexpr std::size_t kMaxEntriesAhead = 4096;
// One request takes up to this many planned extents, and up to 4 MB of them.
constexpr std::size_t kRequestEntries = 256;
constexpr std::uint64_t kMaxRequestBytes = 4u << 20;
// Within a request, extents that lie close on the device (apart by the
// unused tail of a cluster at most) are read as one stretch of up to 1 MB:
// small files written one after another, and the file records of resident
// files, then cost one device read for many.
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

std::size_t SavePrefetch::Pending() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool SavePrefetch::mayRead() const {
    return next_ < entries_.size() && next_ + kRequestEntries <= kMaxEntriesAhead && heldBytes_ < kMaxHeldBytes;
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
    // Not read yet: the next request begins with it. Reading it here as well
    // would only ask the device twice.
    if (entries_.front().state == State::Queued && idle_ && mayRead())
        room_.notify_one();
    read_.wait(lock, [&] {
        const State state = entries_.front().state;
        return stop_ || state == State::Read || state == State::Failed || (state == State::Queued && !mayRead());
    });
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

void SavePrefetch::run() {
    // An extent of the request, and the stretch of the device that serves it.
    struct Member {
        std::uint64_t seq = 0;
        Extent extent;
    };
    struct Stretch {
        SectorRange range;
        std::size_t first = 0;  // its members, in members
        std::size_t count = 0;
        std::uint64_t at = 0;  // its first byte in the request's buffer
    };
    std::vector<Member> members;
    std::vector<Stretch> stretches;
    std::vector<SectorRange> ranges;
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        room_.wait(lock, [&] { return stop_ || mayRead(); });
        idle_ = false;
        if (stop_)
            break;
        // The next entries in the walk's order...
        members.clear();
        std::uint64_t wanted = 0;
        while (next_ < entries_.size() && next_ < kMaxEntriesAhead && heldBytes_ < kMaxHeldBytes &&
               members.size() < kRequestEntries && wanted < kMaxRequestBytes) {
            Entry& entry = entries_[next_++];
            entry.state = State::Reading;
            heldBytes_ += bytesOf(entry.extent);
            wanted += bytesOf(entry.extent);
            members.push_back({entry.seq, entry.extent});
        }
        lock.unlock();
        // ...read in the device's order: scattered ones as stretches of
        // their own in one request, so that the device has them all at once.
        std::sort(members.begin(), members.end(),
                  [](const Member& a, const Member& b) { return a.extent.lba < b.extent.lba; });
        stretches.clear();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Extent& e = members[i].extent;
            const std::uint64_t end = e.lba + e.sectors;
            if (!stretches.empty()) {
                Stretch& last = stretches.back();
                const std::uint64_t lastEnd = last.range.lba + last.range.sectors;
                const std::uint64_t joined = std::max(end, lastEnd);
                if (e.lba <= lastEnd + kMaxGapSectors && joined - last.range.lba <= kMaxGroupSectors) {
                    last.range.sectors = static_cast<std::uint32_t>(joined - last.range.lba);
                    ++last.count;
                    continue;
                }
            }
            stretches.push_back({{e.lba, e.sectors}, i, 1, 0});
        }
        std::uint64_t bytes = 0;
        for (Stretch& stretch : stretches) {
            stretch.at = bytes;
            bytes += std::uint64_t{stretch.range.sectors} * 512;
        }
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
            const Stretch& stretch = stretches[i];
            for (std::size_t k = stretch.first; k < stretch.first + stretch.count; ++k) {
                const Member& member = members[k];
                if (entries_.empty() || member.seq < entries_.front().seq)
                    continue;
                Entry& entry = entries_[static_cast<std::size_t>(member.seq - entries_.front().seq)];
                entry.state = good[i] ? State::Read : State::Failed;
                if (good[i]) {
                    entry.bytes = buffer;
                    entry.at = static_cast<std::size_t>(stretch.at + (member.extent.lba - stretch.range.lba) * 512);
                }
            }
        }
        read_.notify_all();
    }
    lock.unlock();
    CloseDisk(disk_);
}
