// Turns a run of exFAT directory entries into file entry sets (file, stream
// and name entries, live or deleted), in the order they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Base/Bytes.h"
#include "Base/PackedTime.h"

namespace exfat {

// Names are cut at this many characters.
constexpr std::size_t kMaxNameChars = 259;

struct ExfatEntrySet {
    std::u16string name;
    bool deleted = false;           // the file entry was 0x05
    bool directory = false;         // attribute 0x10
    bool contiguous = false;        // stream general flags exactly 3: no FAT chain
    std::uint32_t firstCluster = 0;
    // Bytes of data, never above the data length: a valid-data length past
    // what the entry allocates is damage, cut to the data length and marked.
    std::uint64_t validLength = 0;
    bool lengthCut = false;
    std::uint64_t dataLength = 0;   // bytes the entry allocates, as it stands
    std::size_t offset = 0;         // of its file entry in the bytes walked
    PackedTime ctime = 0;
    PackedTime mtime = 0;
};

// Walks the entries until the bytes end or an end entry; calls `onSet` for
// every closed set with a name. A set closes at its last name entry (by the
// file entry's secondary count, or at a name entry that completes the length
// its stream entry gives and is not followed by another name entry, so that
// vendor entries counted after the names do not lose the set),
// or when its name would pass 259 characters (it keeps the name so far).
// `onSet` returns false to end the walk. Returns true when an end entry was
// met, false when the bytes ran out or `onSet` ended the walk.
bool ForEachExfatEntrySet(ByteView entries, const std::function<bool(const ExfatEntrySet&)>& onSet);

}  // namespace exfat
