// The 32-byte FAT directory entry: short (8.3) names, live and deleted long
// names, start clusters and times.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Bytes.h"
#include "Base/PackedTime.h"

namespace fat {

constexpr std::size_t kDirEntrySize = 32;
constexpr std::size_t kEntryNameOffset = 0;
constexpr std::size_t kEntryExtOffset = 8;
constexpr std::size_t kEntryAttrOffset = 11;
constexpr std::size_t kEntryCaseOffset = 12;
constexpr std::size_t kEntryCreateTenthsOffset = 13;  // long-name parts: the checksum
constexpr std::size_t kEntryCreateTimeOffset = 14;
constexpr std::size_t kEntryCreateDateOffset = 16;
constexpr std::size_t kEntryAccessDateOffset = 18;
constexpr std::size_t kEntryClusterHighOffset = 20;
constexpr std::size_t kEntryWriteTimeOffset = 22;
constexpr std::size_t kEntryWriteDateOffset = 24;
constexpr std::size_t kEntryClusterLowOffset = 26;
constexpr std::size_t kEntrySizeOffset = 28;

constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrReserved = 0x40;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLastLongPart = 0x40;
constexpr std::size_t kMaxLongParts = 20;
constexpr std::size_t kMaxDeletedLongChars = 260;

// One entry's fields; `e` must hold at least 32 bytes.
inline std::uint8_t entryFirstByte(ByteView e) { return leAt<std::uint8_t>(e, 0); }
inline std::uint8_t entryAttr(ByteView e) { return leAt<std::uint8_t>(e, kEntryAttrOffset); }
inline bool entryDeleted(ByteView e) { return entryFirstByte(e) == kDeletedMark; }
inline std::uint32_t entrySize(ByteView e) { return leAt<std::uint32_t>(e, kEntrySizeOffset); }
// high word << 16 | low word, unmasked.
inline std::uint32_t entryClusterRaw(ByteView e) {
    return (std::uint32_t{leAt<std::uint16_t>(e, kEntryClusterHighOffset)} << 16) |
           leAt<std::uint16_t>(e, kEntryClusterLowOffset);
}
// The start cluster as the volume reads it: the low word on FAT16, the high
// word (cut to 28 bits) and the low word on FAT32.
inline std::uint32_t entryStartCluster(ByteView e, bool fat16) {
    return fat16 ? leAt<std::uint16_t>(e, kEntryClusterLowOffset) : entryClusterRaw(e) & 0x0FFFFFFF;
}

// The FAT long-name checksum of an entry's 11 name bytes.
std::uint8_t ShortNameChecksum(ByteView entry);

// The 8.3 name: name bytes up to the first blank, then "." and the extension
// bytes up to the first blank when there is one, decoded in the ANSI code
// page; a deleted entry's first character becomes the deleted-name mark.
// Empty when there is no name.
std::u16string GetShortName(ByteView entry);

// The 8.3 name of an entry whose name bytes fail the checks (a leading
// blank, a forbidden or control character, no name at all, "." or ".."
// where no such entry belongs), as the recovery writes it: each part up to
// its trailing blanks (and NULs), "_" for no name before an extension (a
// one-letter name that lost its first byte), decoded as GetShortName does (a deleted
// entry's first character the deleted-name mark), then made
// safe by SanitizeNodeName ("_" for nothing, "_.." for "..", "_" for a
// control character; ":" stays, which the recovery writes as a blank).
std::u16string GetSafeShortName(ByteView entry);

// A live long name that starts at entry `index` of `dir` (entries of 32
// bytes). True with the name when the chain is whole and its checksum matches
// the short entry after it; `consumed` is then the count of parts. On a
// failure `consumed` counts the parts that formed a proper chain (0 when the
// entry starts none): the caller passes over them and reads the entry after
// them on its own, so a damaged or orphaned long name never hides a file.
bool GetLongName(ByteView dir, std::size_t index, std::u16string& name, std::size_t& consumed);
// A deleted long name at `index`: the run of deleted long-name parts (the
// first in the directory holds the end of the name) followed by a deleted
// short entry, whose name it is. `consumed` is the count of parts in the run,
// also when it fails (the run reaches the end of `dir` or a live entry).
bool GetDeletedLongName(ByteView dir, std::size_t index, std::u16string& name, std::size_t& consumed);

// A date that is 0 or has a month 1-12 and a day; a time that is 0 or
// has an hour below 24, a minute below 60 and a two-second count below 30.
bool FatDateValid(std::uint16_t date);
bool FatTimeValid(std::uint16_t time);

// Packed creation and modification (write) times of a short entry; a time
// whose date or time field is not valid is left empty (0), the other kept.
void GetFatTimes(ByteView entry, PackedTime& created, PackedTime& modified);
PackedTime PackFatDateTime(std::uint16_t date, std::uint16_t time);

}  // namespace fat
