// exFAT directory entries: their types and fields, the tests that tell an
// exFAT directory sector from other data (used by the parser, the deep scan's
// structure matcher and the rebuild of lost directories), and the entry times.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Base/PackedTime.h"

namespace exfat {

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kEntriesPerSector = 16;

// Entry types: a live type has bit 0x80, its deleted form has not.
constexpr std::uint8_t kTypeInUse = 0x80;
enum EntryType : std::uint8_t {
    kTypeEnd = 0x00,
    kTypeLabel = 0x83,
    kTypeDeletedLabel = 0x03,
    kTypeBitmap = 0x81,
    kTypeUpcase = 0x82,
    kTypeFile = 0x85,
    kTypeDeletedFile = 0x05,
    kTypeStream = 0xC0,
    kTypeDeletedStream = 0x40,
    kTypeName = 0xC1,
    kTypeDeletedName = 0x41,
};

// Field offsets inside a 32-byte entry.
constexpr std::size_t kSecondaryCountOffset = 1;  // file entry
constexpr std::size_t kSetChecksumOffset = 2;     // file entry: u16 over the whole set
constexpr std::size_t kAttributesOffset = 4;
constexpr std::size_t kCreateTimeOffset = 8;
constexpr std::size_t kCreateDateOffset = 10;
constexpr std::size_t kModifyTimeOffset = 12;
constexpr std::size_t kModifyDateOffset = 14;
constexpr std::size_t kCreate10msOffset = 20;
constexpr std::size_t kModify10msOffset = 21;
constexpr std::size_t kStreamFlagsOffset = 1;     // stream entry
constexpr std::size_t kNameLengthOffset = 3;
constexpr std::size_t kValidLengthOffset = 8;
constexpr std::size_t kFirstClusterOffset = 20;
constexpr std::size_t kDataLengthOffset = 24;
constexpr std::size_t kNameCharsOffset = 2;       // name and label entries
constexpr std::size_t kLabelCountOffset = 1;
constexpr std::size_t kBitmapClusterOffset = 20;
constexpr std::size_t kBitmapLengthOffset = 24;

constexpr std::uint16_t kAttrDirectory = 0x10;
constexpr std::uint8_t kStreamContiguous = 3;     // general flags: allocation possible, no FAT chain
constexpr std::size_t kNameCharsPerEntry = 15;

inline bool isFileType(std::uint8_t t) { return t == kTypeFile || t == kTypeDeletedFile; }
inline bool isStreamType(std::uint8_t t) { return t == kTypeStream || t == kTypeDeletedStream; }
inline bool isNameType(std::uint8_t t) { return t == kTypeName || t == kTypeDeletedName; }
inline bool isLabelType(std::uint8_t t) { return t == kTypeLabel || t == kTypeDeletedLabel; }

// The type byte of entry `slot` of `bytes` (0 past the end).
inline std::uint8_t entryType(ByteView bytes, std::size_t slot) {
    return leAt<std::uint8_t>(bytes, slot * kEntrySize);
}

// A volume-label entry (live or deleted): fewer than 16 characters, none of
// them 0, and every byte after them 0.
bool IsExfatLabelEntry(ByteView entry);

// The first sector of a root directory: a label entry, the bitmap entry, the
// up-case entry, and from slot 3 entries that pass IsExfatDirSector.
bool IsExfatRootSector(ByteView sector);

// Entries from `firstSlot` (below 16) of a 512-byte sector up to an end entry
// hold at least one complete file entry set (file, stream, names), or a
// single set that runs past the sector's end (then IsExfatFileSet decides).
// Slot 1 may hold the bitmap entry and slot 2 the up-case entry.
bool IsExfatDirSector(std::uint32_t firstSlot, ByteView sector);

// All 16 slots of a sector are file-set entries: at most one file entry,
// followed by a stream entry unless it is the last slot; a stream entry only
// in slot 0 or right after the file entry; name entries anywhere.
bool IsExfatFileSet(ByteView sector);

// The one decoder of exFAT times. The time field counts seconds in steps of
// 2; the 10 ms increment (0-199) adds the odd second and its hundredths,
// which the node, keeping whole seconds, drops: 20:35:22 and 140 give
// 20:35:23, as a listing of seconds shows 23.40 s. An increment past 199 is
// damage and adds nothing. The UTC offset fields are not read: the times
// are taken as local, as the parse has always taken them.
PackedTime ExfatTimePacked(std::uint16_t date, std::uint16_t time, std::uint8_t tenMsIncrement);

// A file entry's creation or modification time, read through ExfatTimePacked.
enum class ExfatStamp { Create, Modify };
PackedTime ExfatEntryTime(ByteView fileEntry, ExfatStamp stamp);

}  // namespace exfat
