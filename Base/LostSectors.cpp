// The lost sectors of each device as ordered, disjoint stretches: a note
// and a question are a search each, however many stretches a failing disk
// has lost.
#include "Base/LostSectors.h"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

#include "Base/Arith.h"

namespace {

struct LostSectorNotes {
    std::mutex mutex;
    // path -> first LBA -> end LBA (excluded), the stretches apart.
    std::map<std::string, std::map<std::uint64_t, std::uint64_t>> lost;
    std::map<std::string, std::optional<MediumEnd>> ends;
    std::atomic<std::uint64_t> version{1};
};

LostSectorNotes& lostSectorNotes() {
    static LostSectorNotes notes;
    return notes;
}

// Adds [first, end) to the stretches, merged with those it touches; false
// when it was known already or there is no room for another stretch.
bool addStretch(std::map<std::uint64_t, std::uint64_t>& stretches, std::uint64_t first, std::uint64_t end) {
    auto at = stretches.upper_bound(first);
    if (at != stretches.begin()) {
        auto before = std::prev(at);
        if (before->second >= end)
            return false;  // inside a known stretch
        if (before->second >= first)
            at = before;
    }
    if (at == stretches.end() || at->first > end) {
        if (stretches.size() >= kMaxLostStretches)
            return false;
        stretches.emplace_hint(at, first, end);
        return true;
    }
    // Swallow every stretch that [first, end) touches.
    std::uint64_t mergedFirst = std::min(first, at->first);
    std::uint64_t mergedEnd = end;
    while (at != stretches.end() && at->first <= end) {
        mergedEnd = std::max(mergedEnd, at->second);
        at = stretches.erase(at);
    }
    stretches.emplace_hint(at, mergedFirst, mergedEnd);
    return true;
}

}  // namespace

bool NoteLostSectors(const std::string& path, std::span<const SectorRange> runs) {
    LostSectorNotes& notes = lostSectorNotes();
    bool added = false;
    {
        std::lock_guard lock(notes.mutex);
        auto& stretches = notes.lost[path];
        for (const SectorRange& r : runs)
            if (r.sectors != 0 && r.lba <= ~std::uint64_t{0} - r.sectors)
                added = addStretch(stretches, r.lba, r.lba + r.sectors) || added;
    }
    if (added)
        ++notes.version;
    return added;
}

bool AnyLostSector(const std::string& path, std::uint64_t lba, std::uint64_t sectors) {
    if (sectors == 0)
        return false;
    LostSectorNotes& notes = lostSectorNotes();
    std::lock_guard lock(notes.mutex);
    const auto device = notes.lost.find(path);
    if (device == notes.lost.end() || device->second.empty())
        return false;
    const std::uint64_t end = addClamped(lba, sectors);
    // The first stretch that starts at or past `end` and every one after it
    // lie beyond the range; the one before it reaches into it or not.
    auto after = device->second.lower_bound(end);
    if (after == device->second.begin())
        return false;
    return std::prev(after)->second > lba;
}

std::uint64_t LostSectorsVersion() { return lostSectorNotes().version.load(); }

std::optional<MediumEnd> GetMediumEnd(const std::string& path) {
    LostSectorNotes& notes = lostSectorNotes();
    {
        std::lock_guard lock(notes.mutex);
        if (auto known = notes.ends.find(path); known != notes.ends.end())
            return known->second;
    }
    // Measured outside the lock: an open may wait for the device.
    const std::optional<MediumEnd> end = MeasureMediumEnd(path);
    std::lock_guard lock(notes.mutex);
    notes.ends.emplace(path, end);
    return end;
}

void ForgetLostSectors() {
    LostSectorNotes& notes = lostSectorNotes();
    {
        std::lock_guard lock(notes.mutex);
        notes.lost.clear();
        notes.ends.clear();
    }
    ++notes.version;
}
