/*
 * Turns 32-byte FAT directory entries into names and times. Short names join the 8 name bytes and
 * 3 extension bytes, restore a leading 0x05 to 0xE5, apply the lower-case flags and decode through
 * the ANSI code page; GetSafeShortName trims instead of cutting at the first blank, then
 * sanitizes. GetLongName walks a live long-name chain and checks each part's order and checksum
 * against the short entry after it. GetDeletedLongName has no order bytes to check, because the
 * deleted mark overwrote them, and joins the run of deleted parts in reverse. Dates and times are
 * validated before packing.
 */
#include "ParseFileSystem/ParseFat/FatDirEntry.h"

#include "Base/AppState.h"
#include "Base/PathUtil.h"
#include "Platform/CodePage.h"

namespace fat {
namespace {

// Bits of the case byte at offset 12: 0x08 lower-cases the base name and 0x10 the extension, each
// on its own.
constexpr std::uint8_t kCaseLowerBase = 0x08;
constexpr std::uint8_t kCaseLowerExt = 0x10;

// Character offsets of a long-name part: 5 at 1, 6 at 14, 2 at 28.
constexpr std::size_t kLongCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Does not check bounds; callers keep `index` below entryCount first.
ByteView entryAt(ByteView dir, std::size_t index) { return dir.subspan(index * kDirEntrySize, kDirEntrySize); }

// A trailing piece shorter than an entry is not counted: 100 bytes give 3 entries.
std::size_t entryCount(ByteView dir) { return dir.size() / kDirEntrySize; }

bool isLongPart(ByteView e) { return entryAttr(e) == kAttrLongName; }

// Appends exactly 13 code units as stored, NULs and 0xFFFF padding included; cutAtNul trims them
// afterwards.
void appendPartChars(ByteView e, std::u16string& out) {
    for (std::size_t off : kLongCharOffsets)
        out.push_back(static_cast<char16_t>(leAt<std::uint16_t>(e, off)));
}

// Cuts at the first NUL (what follows is 0xFFFF padding).
void cutAtNul(std::u16string& s) {
    auto nul = s.find(u'\0');
    if (nul != std::u16string::npos)
        s.resize(nul);
}

// Only ASCII A-Z are lowered, so bytes from 0x80 up, which may belong to double-byte characters,
// reach the code page unchanged.
std::u16string decodeAnsi(const std::string& bytes, bool lower) {
    std::string text = bytes;
    if (lower)
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return platform::ansiToUtf16(text);
}

}  // namespace

// Rotates the sum right by one bit, then adds the next byte. For example, from 0, 'A' (0x41) gives
// 0x41; rotating gives 0xA0, and adding 'B' (0x42) gives 0xE2.
std::uint8_t ShortNameChecksum(ByteView e) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + leAt<std::uint8_t>(e, i));
    return sum;
}

std::u16string GetShortName(ByteView e) {
    if (e.size() < kDirEntrySize)
        return {};
    std::string base, ext;
    // Stops at the first blank, so bytes after an inner blank are dropped: "AB CD   " reads as
    // "AB".
    for (std::size_t i = 0; i < 8; ++i) {
        auto c = static_cast<char>(leAt<std::uint8_t>(e, kEntryNameOffset + i));
        if (c == ' ')
            break;
        base.push_back(c);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        auto c = static_cast<char>(leAt<std::uint8_t>(e, kEntryExtOffset + i));
        if (c == ' ')
            break;
        ext.push_back(c);
    }
    if (base.empty())
        return {};
    // The 0x05 restore applies only to live entries; a deleted entry's first byte is the mark
    // itself.
    bool deleted = entryDeleted(e);
    if (!deleted && base[0] == 0x05)  // a name whose first byte really is 0xE5
        base[0] = static_cast<char>(0xE5);
    std::uint8_t caseFlags = leAt<std::uint8_t>(e, kEntryCaseOffset);
    std::u16string name;
    // The mark replaces the lost first character. For example, name bytes E5 "EADME  " read as the
    // mark followed by "EADME".
    if (deleted) {
        name.push_back(app_state::deletedNameMark());
        name += decodeAnsi(base.substr(1), caseFlags & kCaseLowerBase);
    } else {
        name = decodeAnsi(base, caseFlags & kCaseLowerBase);
    }
    if (!ext.empty()) {
        name.push_back(u'.');
        name += decodeAnsi(ext, caseFlags & kCaseLowerExt);
    }
    return name;
}

std::u16string GetSafeShortName(ByteView e) {
    if (e.size() < kDirEntrySize)
        return u"_";
    auto part = [&](std::size_t offset, std::size_t length) {
        std::string bytes(reinterpret_cast<const char*>(e.data()) + offset, length);
        while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0'))
            bytes.pop_back();
        return bytes;
    };
    // Unlike GetShortName, only trailing blanks and NULs are cut, so an inner blank stays in the
    // name.
    std::string base = part(kEntryNameOffset, 8), ext = part(kEntryExtOffset, 3);
    // No name before the extension (a one-letter name whose first byte was
    // lost, a name of blanks) would read ".BIN", a hidden file here.
    if (base.empty() && !ext.empty())
        base.push_back('_');
    const bool deleted = entryDeleted(e);
    if (!deleted && !base.empty() && base[0] == 0x05)
        base[0] = static_cast<char>(0xE5);
    const std::uint8_t caseFlags = leAt<std::uint8_t>(e, kEntryCaseOffset);
    std::u16string name = deleted ? std::u16string(1, app_state::deletedNameMark()) +
                                        decodeAnsi(base.substr(1), caseFlags & kCaseLowerBase)
                                  : decodeAnsi(base, caseFlags & kCaseLowerBase);
    if (!ext.empty())
        name += u"." + decodeAnsi(ext, caseFlags & kCaseLowerExt);
    return SanitizeNodeName(name);
}

bool GetLongName(ByteView dir, std::size_t index, std::u16string& name, std::size_t& consumed) {
    name.clear();
    consumed = 0;
    std::size_t count = entryCount(dir);
    if (index >= count)
        return false;
    ByteView first = entryAt(dir, index);
    std::uint8_t order = entryFirstByte(first);
    // A chain must begin at the part carrying the last-part flag 0x40; the flag's other bits give
    // the part count.
    if (!isLongPart(first) || !(order & kLastLongPart))
        return false;
    std::size_t parts = order & ~kLastLongPart;
    if (parts < 1 || parts > kMaxLongParts)
        return false;
    std::uint8_t checksum = leAt<std::uint8_t>(first, kEntryCreateTenthsOffset);
    // Stored last part first: order n holds characters (n - 1) * 13 to n * 13 - 1.
    std::u16string chars(parts * 13, u'\0');
    std::size_t i = 0;
    for (; i < parts; ++i) {
        if (index + i >= count)
            return false;  // the chain runs past the bytes read
        ByteView part = entryAt(dir, index + i);
        // Orders count down. With 3 parts, slot index holds order 3 (characters 26-38), index+1
        // holds order 2 and index+2 holds order 1.
        std::size_t expected = parts - i;
        std::uint8_t partOrder = entryFirstByte(part) & ~kLastLongPart;
        if (!isLongPart(part) || partOrder != expected ||
            leAt<std::uint8_t>(part, kEntryCreateTenthsOffset) != checksum ||
            (i > 0 && (entryFirstByte(part) & kLastLongPart))) {
            consumed = i;
            return false;
        }
        std::u16string partChars;
        appendPartChars(part, partChars);
        chars.replace((expected - 1) * 13, 13, partChars);
    }
    // All parts count as consumed even if the short entry check below fails, so the caller reads
    // that entry on its own.
    consumed = parts;
    if (index + parts >= count)
        return false;
    ByteView shortEntry = entryAt(dir, index + parts);
    std::uint8_t b0 = entryFirstByte(shortEntry);
    // The short entry must be live, must not be a label, and must hash to the parts' checksum.
    if (isLongPart(shortEntry) || b0 == 0 || b0 == kDeletedMark || (entryAttr(shortEntry) & kAttrVolume) ||
        ShortNameChecksum(shortEntry) != checksum)
        return false;
    cutAtNul(chars);
    if (chars.empty())
        return false;
    name = std::move(chars);
    return true;
}

bool GetDeletedLongName(ByteView dir, std::size_t index, std::u16string& name, std::size_t& consumed) {
    name.clear();
    consumed = 0;
    std::size_t count = entryCount(dir);
    std::size_t i = index;
    // Deleted parts lost their order byte to the mark, so the run is taken as it stands.
    while (i < count && entryDeleted(entryAt(dir, i)) && isLongPart(entryAt(dir, i)))
        ++i;
    std::size_t parts = i - index;
    if (parts == 0)
        return false;
    // Orphaned parts (cut off by the end of the bytes, or whose short entry
    // slot a live entry took over) are consumed all at once.
    consumed = parts;
    // The short entry must also be deleted; a live one there means the slot was reused.
    if (i >= count || !entryDeleted(entryAt(dir, i)))
        return false;
    std::u16string chars;
    // Read from the last part backward, because that part holds the name's first 13 characters.
    // Reading stops once 260 characters are gathered.
    for (std::size_t p = parts; p-- > 0 && chars.size() < kMaxDeletedLongChars;)
        appendPartChars(entryAt(dir, index + p), chars);
    cutAtNul(chars);
    if (chars.size() > kMaxDeletedLongChars)
        chars.resize(kMaxDeletedLongChars);
    if (chars.empty())
        return false;
    name = std::move(chars);
    return true;
}

// Date bits: day 0-4, month 5-8, year offset 9-15. Time bits: two-second count 0-4, minute 5-10,
// hour 11-15. For example, time 0x6000 is hour 12, minute 0, second 0.
PackedTime PackFatDateTime(std::uint16_t date, std::uint16_t time) {
    if (date == 0 && time == 0)
        return 0;
    // The seven-bit year counts from 1980 up to 2107: passed as a bare
    // field, 100-127 would read as a year before 1980.
    return PackDateTime((date >> 5) & 0xF, date & 0x1F, 1980u + ((date >> 9) & 0x7F), (time >> 11) & 0x1F,
                        (time >> 5) & 0x3F, (time & 0x1F) * 2u);
}

// The day is checked only for being nonzero, not against the month's length.
bool FatDateValid(std::uint16_t d) {
    if (d == 0)
        return true;
    const std::uint32_t month = (d >> 5) & 0xF;
    return month >= 1 && month <= 12 && (d & 0x1F) != 0;
}

bool FatTimeValid(std::uint16_t t) {
    // For example, 0xBF7D is hour 23, minute 59 and count 29 (second 58), which is valid; a count
    // of 30 would fail.
    return t == 0 || ((t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30);
}

// The created and modified times are validated separately; the access date is not read here.
void GetFatTimes(ByteView e, PackedTime& created, PackedTime& modified) {
    // A month 13 or an hour 25 is no time at all: packed, it would be
    // bent into one that looks true.
    auto packed = [&](std::size_t dateOffset, std::size_t timeOffset) -> PackedTime {
        const auto date = leAt<std::uint16_t>(e, dateOffset);
        const auto time = leAt<std::uint16_t>(e, timeOffset);
        return FatDateValid(date) && FatTimeValid(time) ? PackFatDateTime(date, time) : 0;
    };
    created = packed(kEntryCreateDateOffset, kEntryCreateTimeOffset);
    modified = packed(kEntryWriteDateOffset, kEntryWriteTimeOffset);
}

}  // namespace fat
