#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace exfat {
namespace {

// The walks run on one thread at a time; the lock only keeps a stray
// reader on another thread from seeing a half-updated list.
struct VisitedList {
    std::mutex lock;
    std::vector<std::uint64_t> order;
    std::unordered_set<std::uint64_t> lookup;
    std::map<std::uint64_t, std::uint32_t> spans;  // first LBA -> sectors
    std::uint32_t longestSpan = 1;
};

VisitedList& visited() {
    static VisitedList list;
    return list;
}

}  // namespace

bool IsExfatVisitedDir(std::uint64_t lba) {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    return v.lookup.count(lba) != 0;
}

bool AddExfatVisitedDir(std::uint64_t lba, std::uint32_t sectors) {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    if (sectors > 1) {
        std::uint32_t& span = v.spans[lba];
        span = std::max(span, sectors);
        v.longestSpan = std::max(v.longestSpan, sectors);
    }
    if (!v.lookup.insert(lba).second)
        return false;
    v.order.push_back(lba);
    return true;
}

bool IsInExfatVisitedCluster(std::uint64_t lba) {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    if (v.lookup.count(lba) != 0)
        return true;
    // Clusters never overlap within a volume; across volumes a later span
    // may start inside a longer earlier one, so every span that can still
    // reach the LBA is looked at.
    for (auto it = v.spans.upper_bound(lba); it != v.spans.begin();) {
        --it;
        if (lba - it->first >= v.longestSpan)
            break;
        if (lba - it->first < it->second)
            return true;
    }
    return false;
}

ExfatVisitedState SaveExfatVisitedState() {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    return {v.order, v.spans};
}

void RestoreExfatVisitedState(const ExfatVisitedState& state) {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    v.order.clear();
    v.lookup.clear();
    for (std::uint64_t lba : state.order)
        if (v.lookup.insert(lba).second)
            v.order.push_back(lba);
    v.spans = state.spans;
    v.longestSpan = 1;
    for (const auto& [lba, sectors] : v.spans)
        v.longestSpan = std::max(v.longestSpan, sectors);
}

std::vector<std::uint64_t> CopyExfatVisitedDirs() {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    return v.order;
}

void RestoreExfatVisitedDirs(const std::vector<std::uint64_t>& lbas) {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    v.order.clear();
    v.lookup.clear();
    v.spans.clear();
    v.longestSpan = 1;
    for (std::uint64_t lba : lbas)
        if (v.lookup.insert(lba).second)
            v.order.push_back(lba);
}

void ClearExfatVisitedDirs() {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    v.order.clear();
    v.order.shrink_to_fit();
    v.lookup.clear();
    v.spans.clear();
    v.longestSpan = 1;
}

std::size_t ExfatVisitedDirCount() {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    return v.order.size();
}

}  // namespace exfat
