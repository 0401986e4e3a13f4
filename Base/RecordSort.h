// In-place sorts of large arrays of fixed-size records.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct Record16 {
    std::uint64_t key;
    std::uint64_t value;
};
using Record24 = std::array<std::uint64_t, 3>;

// Ascending; with dropDuplicates a value equal to the one before it is removed.
void SortUnique8(std::vector<std::uint64_t>& records, bool dropDuplicates);
// By the first field, ascending (equal keys keep no defined order).
void SortVector16(std::vector<Record16>& records);
// By the three fields, lexicographic ascending.
void SortVector24(std::vector<Record24>& records);

// Plain ascending comparison of 32-bit values, for qsort-style callers.
int CompareU32(const void* a, const void* b);
