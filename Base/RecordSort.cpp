/*
 * Sorts vectors of 8-, 16- and 24-byte records in place with std::sort, and offers a three-way
 * comparator for qsort-style callers.
 */
#include "Base/RecordSort.h"

#include <algorithm>
#include <cstring>

void SortUnique8(std::vector<std::uint64_t>& records, bool dropDuplicates) {
    std::sort(records.begin(), records.end());
    if (dropDuplicates)
        records.erase(std::unique(records.begin(), records.end()), records.end());
}

void SortVector16(std::vector<Record16>& records) {
    std::sort(records.begin(), records.end(), [](const Record16& a, const Record16& b) { return a.key < b.key; });
}

void SortVector24(std::vector<Record24>& records) { std::sort(records.begin(), records.end()); }

int CompareU32(const void* a, const void* b) {
    std::uint32_t x, y;
    // memcpy reads values at any alignment; comparing instead of subtracting avoids wraparound for
    // values far apart.
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}
