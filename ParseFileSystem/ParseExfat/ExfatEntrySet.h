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

// How much of an entry set could be read.
enum class SetRead : std::uint8_t {
    Whole,     // its file, stream and name entries
    // Its file and stream entries, and of its name what the name entries
    // gave before an entry where one belongs was none (a flipped type bit),
    // or a new file entry or an end entry cut the set; maybe nothing.
    NameCut,
    NoStream,  // the entry after its file entry is no stream entry
};

struct ExfatEntrySet {
    SetRead read = SetRead::Whole;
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
    std::uint8_t nameLength = 0;    // characters, as the stream entry gives it
    // The type of the first entry that stood where one of the set's belongs
    // and was none, or that cut the set; 0 when there was none.
    std::uint8_t oddType = 0;
    std::size_t offset = 0;         // of its file entry in the bytes walked
    PackedTime ctime = 0;
    PackedTime mtime = 0;
};

// Walks the entries until the bytes end or an end entry; calls `onSet` for
// every set. A set closes at its last name entry (by the file entry's
// secondary count, or at a name entry that completes the length its stream
// entry gives and is not followed by another name entry, so that vendor
// entries counted after the names do not lose the set), or when its name
// would pass 259 characters (it keeps the name so far): Whole, or NameCut
// when no character was read. An entry of another kind among its name
// entries is passed over. A set that a new file entry, an end entry or the
// bytes' end cuts before its last name entry is NameCut. One whose file
// entry is followed by anything but a stream entry is NoStream (the bytes'
// end gives none). `onSet` returns false to end the walk. Returns true when
// an end entry was met, false when the bytes ran out or `onSet` ended the
// walk.
bool ForEachExfatEntrySet(ByteView entries, const std::function<bool(const ExfatEntrySet&)>& onSet);

}  // namespace exfat
