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
    // Its first entry is of no file entry's type (a flipped type byte), but
    // a stream entry follows it, and the set's checksum does not prove it a
    // file entry: read by its stream and name entries, the first entry's
    // attributes and times taken as they stand.
    OddPrimary,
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
    std::uint64_t validLengthRead = 0;  // the valid-data length as it stands
    std::uint64_t dataLength = 0;   // bytes the entry allocates, as it stands
    std::uint8_t nameLength = 0;    // characters, as the stream entry gives it
    // The type of the first entry that stood where one of the set's belongs
    // and was none, or that cut the set; 0 when there was none.
    std::uint8_t oddType = 0;
    // Its first entry was of no file entry's type; the set's checksum, taken
    // with that entry as a file entry, proved it one when `read` is Whole.
    bool oddPrimary = false;
    // The set's checksum holds over the entries its file entry counts
    // (ExfatSetChecksumHolds): what the system wrote is what was read.
    bool checksumHolds = false;
    // Where it stands after a stretch of zeros in the entries (a folder read
    // past its end, `pastDamagedEnd`): `pastZeros` after zeros that take a
    // whole sector or more, which a sector the device gave as zeros leaves
    // (a failing card's page, a torn write); `pastEnd` after an end entry
    // with less than a sector of zeros after it, which is how the system
    // ends a folder in a cluster it did not clear: what follows is left
    // from before, never a live entry. `zerosAt` is the offset of the first
    // zero entry of the first stretch it stands after.
    bool pastZeros = false;
    bool pastEnd = false;
    std::size_t zerosAt = 0;
    // It was cut by a stretch of zeros of a whole sector or more.
    bool cutByZeros = false;
    std::size_t offset = 0;         // of its file entry in the bytes walked
    PackedTime ctime = 0;
    PackedTime mtime = 0;
};

// Walks the entries until the bytes end or an end entry; calls `onSet` for
// every set. An end entry is a type 0x00; with `pastDamagedEnd` only one
// whose bytes and every byte after it are 0 (a new cluster is written with
// zeros): a type 0x00 with other bytes in its entry is a damaged slot,
// passed over as an entry of no kind; a stretch of entries all zeros with
// others after it cuts the set it stands in, and the sets after it are
// read, marked pastZeros or pastEnd (see ExfatEntrySet). An entry of no file entry's type (a flipped type byte, a damaged
// 0x00) followed by a stream entry, itself not followed by another, opens a
// set all the same: Whole when the set's checksum holds with that entry as
// a file entry, else OddPrimary. A set closes at its last name entry (by the file entry's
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
bool ForEachExfatEntrySet(ByteView entries, const std::function<bool(const ExfatEntrySet&)>& onSet,
                          bool pastDamagedEnd = false);

// Whether the set whose first entry stands at `slot` of `entries` holds its
// checksum (the file entry's bytes 2-3, over the file entry's secondary
// count plus one entries), taken as the system wrote it: the first entry as
// a file entry and every entry in use (a deleted set's types lost bit 0x80
// after the sum was made). False when the set runs past the bytes or counts
// no secondary entry.
bool ExfatSetChecksumHolds(ByteView entries, std::size_t slot);

// Whether the entry at `slot` and every byte after it in `entries` are 0:
// the end of a directory as the system writes it.
bool IsExfatCleanEnd(ByteView entries, std::size_t slot);

}  // namespace exfat
