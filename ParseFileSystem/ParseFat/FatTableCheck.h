// The deep scan's test of a FAT32 table found at its first sector: whether
// the bytes from there on read as one FAT copy, and where that copy ends
// (at the first sector of an identical second copy).
#pragma once

#include <cstdint>

#include "Base/Bytes.h"

namespace fat {

enum class FatTableCheck {
    Invalid,   // not a FAT32 table
    NeedMore,  // no end seen yet: more bytes are needed
    Found,     // the table ends at `tableBytes`
};

// Bytes a table must hold before its entries are judged, and the length of
// the head compared with a second copy.
constexpr std::size_t kFatTableHeadBytes = 8192;

// Reads the 32-bit entries from entry 2 on. An entry 1 is invalid, as is a
// value above 0x0FFFFFFF; a value other than its own entry number + 1 (a
// jump in a chain) may be met only once, since two chains never share a
// cluster. A sector past the first 8192 bytes that starts like a table and
// whose 8192 bytes equal the table's first 8192 ends the table there.
FatTableCheck CheckFatTableData(ByteView table, std::uint64_t& tableBytes);

}  // namespace fat
