/*
 * Tells exFAT directory sectors from other data and decodes entry times. IsExfatRootSector checks
 * the root's fixed label, bitmap and up-case slots, then passes slot 3 on to IsExfatDirSector.
 * That function walks entries as file sets and, for a single set running past the sector, falls
 * back to IsExfatFileSet. ExfatEntryTime picks a file entry's create or modify fields and decodes
 * them through ExfatTimePacked.
 */
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace exfat {
namespace {

// Callers pass sectors already checked to hold 512 bytes, and slots below 16.
ByteView slotOf(ByteView sector, std::size_t slot) { return sector.subspan(slot * kEntrySize, kEntrySize); }

}  // namespace

bool IsExfatLabelEntry(ByteView entry) {
    if (entry.size() < kEntrySize || !isLabelType(leAt<std::uint8_t>(entry, 0)))
        return false;
    std::uint32_t count = leAt<std::uint8_t>(entry, kLabelCountOffset);
    // Sixteen characters would need bytes 2-33, past the 32-byte entry, so 15 is the most a label
    // holds.
    if (count >= 16)
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (leAt<std::uint16_t>(entry, kNameCharsOffset + 2 * i) == 0)
            return false;
    // The bytes after the characters must all be zero: with a count of 5, bytes 12-31.
    for (std::size_t i = kNameCharsOffset + 2 * count; i < kEntrySize; ++i)
        if (entry[i] != std::byte{0})
            return false;
    return true;
}

bool IsExfatRootSector(ByteView sector) {
    if (sector.size() < kSectorSize)
        return false;
    return IsExfatLabelEntry(slotOf(sector, 0)) && entryType(sector, 1) == kTypeBitmap &&
           entryType(sector, 2) == kTypeUpcase && IsExfatDirSector(3, sector);
}

bool IsExfatDirSector(std::uint32_t firstSlot, ByteView sector) {
    if (sector.size() < kSectorSize || firstSlot >= kEntriesPerSector)
        return false;
    std::uint32_t started = 0, streams = 0, complete = 0;
    bool inSet = false, expectStream = false;
    std::int32_t remaining = 0;
    // `remaining` starts at the file entry's secondary count, and each stream or name entry takes
    // one. With a count of 3, the stream leaves 2, the first name leaves 1, and the second name
    // completes the set.
    for (std::size_t slot = firstSlot; slot < kEntriesPerSector; ++slot) {
        std::uint8_t t = entryType(sector, slot);
        if (t == kTypeEnd)
            break;
        // Bitmap and up-case are skipped only outside a set, and only at the root's fixed slots.
        if (!inSet && ((slot == 1 && t == kTypeBitmap) || (slot == 2 && t == kTypeUpcase)))
            continue;
        if (isLabelType(t)) {
            if (inSet || !IsExfatLabelEntry(slotOf(sector, slot)))
                return false;
            continue;
        }
        if (!inSet) {
            if (isFileType(t)) {
                ++started;
                inSet = true;
                expectStream = true;
                remaining = leAt<std::uint8_t>(sector, slot * kEntrySize + kSecondaryCountOffset);
                continue;
            }
            // Stream or name entries before any file entry end a set begun in the previous sector,
            // so they are passed over.
            if (isStreamType(t) || isNameType(t))
                continue;
            return false;
        }
        if (expectStream) {
            if (!isStreamType(t))
                return false;
            ++streams;
            expectStream = false;
            --remaining;
            continue;
        }
        if (!isNameType(t))
            return false;
        if (remaining == 1) {
            ++complete;
            inSet = false;
        }
        --remaining;
    }
    if (complete >= 1)
        return true;
    // With no complete set, the sector still passes when exactly one set started and its stream
    // was read. IsExfatFileSet then checks all 16 slots from slot 0, not from `firstSlot`.
    return started == 1 && streams == 1 && IsExfatFileSet(sector);
}

bool IsExfatFileSet(ByteView sector) {
    if (sector.size() < kSectorSize)
        return false;
    bool fileSeen = false;
    for (std::size_t slot = 0; slot < kEntriesPerSector; ++slot) {
        std::uint8_t t = entryType(sector, slot);
        if (isFileType(t)) {
            if (fileSeen)
                return false;
            fileSeen = true;
            // A file entry in slot 15 has its stream in the next sector, so nothing is checked
            // after it.
            if (slot + 1 < kEntriesPerSector && !isStreamType(entryType(sector, slot + 1)))
                return false;
        } else if (isStreamType(t)) {
            // A stream in slot 0 belongs to a file entry at the end of the previous sector.
            if (slot != 0 && !isFileType(entryType(sector, slot - 1)))
                return false;
        } else if (!isNameType(t)) {
            // Any other type rejects the sector, an end entry (0x00) included.
            return false;
        }
    }
    return true;
}

PackedTime ExfatTimePacked(std::uint16_t date, std::uint16_t time, std::uint8_t tenMsIncrement) {
    constexpr std::uint8_t kMaxTenMsIncrement = 199;
    // An increment of 0-199 adds one second only from 100 up: 22 s with 150 gives 23 s. The
    // hundredths are dropped.
    const std::uint32_t extraSeconds = tenMsIncrement <= kMaxTenMsIncrement ? tenMsIncrement / 100u : 0u;
    // Date bits 0-4 are the day, 5-8 the month, and 9-15 the years after 1980. Time bits 0-4 count
    // two-second steps, 5-10 the minutes, and 11-15 the hours.
    return PackDateTime((date >> 5) & 0xF, date & 0x1F, 1980 + (date >> 9), time >> 11, (time >> 5) & 0x3F,
                        2 * (time & 0x1F) + extraSeconds);
}

PackedTime ExfatEntryTime(ByteView fileEntry, ExfatStamp stamp) {
    const bool create = stamp == ExfatStamp::Create;
    return ExfatTimePacked(leAt<std::uint16_t>(fileEntry, create ? kCreateDateOffset : kModifyDateOffset),
                           leAt<std::uint16_t>(fileEntry, create ? kCreateTimeOffset : kModifyTimeOffset),
                           leAt<std::uint8_t>(fileEntry, create ? kCreate10msOffset : kModify10msOffset));
}

}  // namespace exfat
