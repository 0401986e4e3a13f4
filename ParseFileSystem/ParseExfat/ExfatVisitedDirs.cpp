#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"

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

bool AddExfatVisitedDir(std::uint64_t lba) {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    if (!v.lookup.insert(lba).second)
        return false;
    v.order.push_back(lba);
    return true;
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
}

std::size_t ExfatVisitedDirCount() {
    VisitedList& v = visited();
    std::lock_guard guard(v.lock);
    return v.order.size();
}

}  // namespace exfat
