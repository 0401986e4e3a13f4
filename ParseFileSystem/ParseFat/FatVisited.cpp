/*
 * Keeps the visited LBAs in one function-local static vector held in ascending order, so each
 * lookup is a binary search and each insert goes at the position the search found, which keeps the
 * list sorted and free of duplicates.
 */
#include "ParseFileSystem/ParseFat/FatVisited.h"

#include <algorithm>
#include <vector>

namespace fat {
namespace {

// Ascending, without duplicates.
std::vector<std::uint64_t>& visited() {
    static std::vector<std::uint64_t> list;
    return list;
}

}  // namespace

bool IsVisitedDirLba(std::uint64_t lba, bool insert) {
    auto& list = visited();
    auto it = std::lower_bound(list.begin(), list.end(), lba);
    if (it != list.end() && *it == lba)
        return true;
    if (insert)
        list.insert(it, lba);
    return false;
}

bool AddVisitedDirLba(std::uint64_t lba) { return !IsVisitedDirLba(lba, true); }

void ClearFatVisitedDirs() {
    visited().clear();
    // clear alone keeps the vector's capacity; shrink_to_fit releases it as well.
    visited().shrink_to_fit();
}

std::size_t FatVisitedDirCount() { return visited().size(); }

}  // namespace fat
