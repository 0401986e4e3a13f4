// Reads OLE compound files from memory; see OleFile.h.
#include "DiskScan/Validators/OleFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Base/FileTypeId.h"
#include "Base/TextUtil.h"
#include "DiskScan/CarvedNames.h"
#include "DiskScan/ValidatorDispatch.h"
#include "Platform/CodePage.h"
#include "Platform/TimeConv.h"

namespace {

// The 512-byte sector size is assumed throughout; the header's sector-size field is not read.
constexpr std::size_t kOleSectorBytes = 512;
constexpr std::size_t kMiniSector = 64;
constexpr std::uint32_t kFirstSpecial = 0xFFFFFFFC;  // 0xFFFFFFFC..0xFFFFFFFF: free, end, FAT, DIFAT
constexpr std::uint64_t kListByteLimit = 0x8000000;  // list and FAT reading
constexpr std::uint64_t kStreamByteLimit = 0x7FFFFFF;
constexpr std::size_t kEntry = 128;
constexpr std::uint32_t kChunkBytes = 0x800000;      // 8 MB: one scan chunk

// The top four values mark chain ends and special sectors, never a real successor.
bool isSpecial(std::uint32_t sector) { return sector >= kFirstSpecial; }
// Sector n lies after the 512-byte header: sector 0 starts at byte 512, and sector 3 at 2048.
std::uint64_t sectorOffset(std::uint32_t sector) { return (std::uint64_t{sector} + 1) * kOleSectorBytes; }

// Where a sector lies: Ok when wholly in the data.
OleStatus placeSector(ByteView data, std::uint32_t sector, std::uint64_t limit) {
    // Invalid for a special number or an offset past `limit`; NeedMore when the sector is in range
    // but its bytes are not yet in `data`.
    if (isSpecial(sector) || sectorOffset(sector) > limit)
        return OleStatus::Invalid;
    if (sectorOffset(sector) + kOleSectorBytes > data.size())
        return OleStatus::NeedMore;
    return OleStatus::Ok;
}

bool hasSignature(ByteView data) {
    return leAt<std::uint32_t>(data, 0) == 0xE011CFD0 && leAt<std::uint32_t>(data, 4) == 0xE11AB1A1;
}

// Each value 1..count-1 may be a successor once: two entries pointing at
// one sector would join two chains.
OleStatus checkTable(const std::vector<std::uint32_t>& table) {
    // Zero is skipped because it never stands as a successor here. Any other normal value must
    // index the table and appear only once.
    std::vector<std::uint8_t> seen(table.size(), 0);
    for (std::uint32_t value : table) {
        if (value == 0 || isSpecial(value))
            continue;
        if (value >= table.size() || seen[value])
            return OleStatus::Invalid;
        seen[value] = 1;
    }
    return OleStatus::Ok;
}

bool isRoot(ByteView directory) {
    // The name length at 64 counts bytes with the terminator: 22 for the 10 characters checked
    // below.
    if (directory.size() < kEntry || leAt<std::uint16_t>(directory, 64) != 22)
        return false;
    static constexpr char16_t kRoot[] = u"Root Entry";
    for (std::size_t i = 0; i < 10; ++i)
        if (leAt<std::uint16_t>(directory, i * 2) != kRoot[i])
            return false;
    return true;
}

OleStatus loadDirectory(OleFile& ole) {
    ole.directory.clear();
    // The directory's first sector is at header offset 48, and its chain is followed through the
    // loaded FAT.
    std::uint32_t first = leAt<std::uint32_t>(ole.data, 48);
    return FollowOleChain(ole, first, kOleMaxChainSectors, ole.directory);
}

}  // namespace

OleStatus ListOleFatSectors(OleFile& ole) {
    const ByteView data = ole.data;
    ole.fatSectors.clear();
    // The header lists up to 109 FAT sectors from byte 76, and the list ends at the first special
    // value.
    for (std::size_t i = 0; i < 109; ++i) {
        std::uint32_t sector = leAt<std::uint32_t>(data, 76 + i * 4);
        if (isSpecial(sector))
            break;
        if (OleStatus s = placeSector(data, sector, kListByteLimit); s != OleStatus::Ok)
            return s;
        ole.fatSectors.push_back(sector);
    }
    // Further FAT sectors are listed in a DIFAT chain whose first sector is at 68 and whose length
    // is at 72. Each DIFAT sector holds 127 entries and then the next DIFAT sector at byte 508.
    std::uint32_t difat = leAt<std::uint32_t>(data, 68);
    const std::uint32_t difatCount = leAt<std::uint32_t>(data, 72);
    for (std::uint32_t n = 0; n < difatCount; ++n) {
        if (OleStatus s = placeSector(data, difat, kListByteLimit); s != OleStatus::Ok)
            return s;
        const ByteView block = data.subspan(sectorOffset(difat), kOleSectorBytes);
        for (std::size_t i = 0; i < 127; ++i) {
            std::uint32_t sector = leAt<std::uint32_t>(block, i * 4);
            // Unused DIFAT slots are skipped, not taken as the end.
            if (sector == 0xFFFFFFFF)
                continue;
            if (OleStatus s = placeSector(data, sector, kListByteLimit); s != OleStatus::Ok)
                return s;
            ole.fatSectors.push_back(sector);
            // This caps how many sectors can be listed, so a long DIFAT chain is refused instead
            // of growing the list.
            if (ole.fatSectors.size() >= kOleMaxFatEntries)
                return OleStatus::Invalid;
        }
        difat = leAt<std::uint32_t>(block, 127 * 4);
    }
    std::vector<std::uint32_t> sorted = ole.fatSectors;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal numbers next to each other; a FAT sector listed twice makes the file
    // invalid.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return OleStatus::Invalid;
    return OleStatus::Ok;
}

OleStatus LoadOleFat(OleFile& ole) {
    ole.fat.clear();
    // The header's FAT sector count at 44 must match the sectors listed.
    if (ole.fatSectors.size() != leAt<std::uint32_t>(ole.data, 44))
        return OleStatus::Invalid;
    if (ole.fatSectors.size() * 128 > kOleMaxFatEntries)
        return OleStatus::Invalid;
    // Each FAT sector holds 128 four-byte entries, so the table gets one entry per sector of the
    // file.
    ole.fat.reserve(ole.fatSectors.size() * 128);
    for (std::uint32_t sector : ole.fatSectors) {
        // ListOleFatSectors placed every listed sector wholly in the data, so it must run first.
        const ByteView block = ole.data.subspan(sectorOffset(sector), kOleSectorBytes);  // placed by the list
        for (std::size_t i = 0; i < 128; ++i)
            ole.fat.push_back(leAt<std::uint32_t>(block, i * 4));
    }
    return checkTable(ole.fat);
}

OleStatus FollowOleChain(const OleFile& ole, std::uint32_t first, std::size_t maxSectors,
                         std::vector<std::byte>& out) {
    // out is filled only with whole 512-byte sectors; callers trim it to the stream size.
    out.clear();
    if (isSpecial(first) || first >= ole.fat.size())
        return OleStatus::Invalid;
    // A sector met twice means a loop in the chain, which is Invalid rather than an endless walk.
    std::vector<std::uint8_t> visited(ole.fat.size(), 0);
    std::uint32_t sector = first;
    // The chain may also stop at maxSectors without error; the bytes gathered so far stand.
    for (std::size_t n = 0; n < std::min(maxSectors, kOleMaxChainSectors); ++n) {
        if (visited[sector])
            return OleStatus::Invalid;
        visited[sector] = 1;
        if (sectorOffset(sector) > kStreamByteLimit)
            return OleStatus::Invalid;
        // A chain that reaches bytes not yet read answers NeedMore so a caller can read further.
        if (sectorOffset(sector) + kOleSectorBytes > ole.data.size())
            return OleStatus::NeedMore;
        const ByteView block = ole.data.subspan(sectorOffset(sector), kOleSectorBytes);
        out.insert(out.end(), block.begin(), block.end());
        const std::uint32_t next = ole.fat[sector];
        // Any special value ends the chain normally.
        if (isSpecial(next))
            break;
        if (next >= ole.fat.size())
            return OleStatus::Invalid;
        sector = next;
    }
    return OleStatus::Ok;
}

OleStatus LoadOleMiniFat(OleFile& ole) {
    ole.miniFat.clear();
    // The mini FAT's sector count is at header offset 64 and its first sector at 60. A count of 0
    // means there is no mini FAT.
    const std::uint32_t count = leAt<std::uint32_t>(ole.data, 64);
    if (count == 0)
        return OleStatus::Ok;
    std::vector<std::byte> bytes;
    if (OleStatus s = FollowOleChain(ole, leAt<std::uint32_t>(ole.data, 60), count, bytes); s != OleStatus::Ok)
        return s;
    // Four bytes per entry, capped at kOleMaxFatEntries.
    const std::size_t entries = std::min(bytes.size() / 4, kOleMaxFatEntries);
    ole.miniFat.resize(entries);
    for (std::size_t i = 0; i < entries; ++i)
        ole.miniFat[i] = leAt<std::uint32_t>(bytes, i * 4);
    return checkTable(ole.miniFat);
}

OleStatus OpenOleFile(ByteView data, OleFile& ole) {
    ole = OleFile{};
    ole.data = data;
    // 1024 bytes hold the header and at least one sector.
    if (data.size() < 1024 || !hasSignature(data))
        return OleStatus::Invalid;
    // The order matters: the FAT list places the sectors LoadOleFat reads, and the mini FAT and
    // the directory are both followed through the FAT.
    for (auto step : {ListOleFatSectors, LoadOleFat, LoadOleMiniFat, loadDirectory})
        if (OleStatus s = step(ole); s != OleStatus::Ok)
            return s;
    if (isRoot(ole.directory)) {
        // A root starting at sector 0 is as valid as any other.
        const std::uint32_t first = leAt<std::uint32_t>(ole.directory, 116);
        const std::uint32_t size = leAt<std::uint32_t>(ole.directory, 120);
        // The root entry's first sector (116) and size (120) locate the mini stream in normal
        // sectors, rounded up: a size of 1000 needs 2 sectors.
        if (size != 0 && !isSpecial(first)) {
            if (OleStatus s = FollowOleChain(ole, first, (std::uint64_t{size} + kOleSectorBytes - 1) / kOleSectorBytes,
                                             ole.miniStream);
                s != OleStatus::Ok)
                return s;
        }
    }
    return OleStatus::Ok;
}

bool IsOleEntryName(ByteView entry) {
    if (entry.size() < kEntry)
        return false;
    // The name length is in bytes with the terminator, from 2 (an empty name) to 64 (31 characters
    // and the terminator).
    const std::uint16_t length = leAt<std::uint16_t>(entry, 64);
    if (length < 2 || length > 64)
        return false;
    std::size_t chars = 0;
    while (chars < 31 && leAt<std::uint16_t>(entry, chars * 2) != 0)
        ++chars;
    // Example: Book has 4 characters, so its length must be 10.
    if (length != chars * 2 + 2)
        return false;
    for (std::size_t i = 0; i < chars; ++i) {
        const std::uint16_t c = leAt<std::uint16_t>(entry, i * 2);
        // Only printable ASCII and 0x05 are allowed; 0x05 opens names such as
        // \005SummaryInformation, read below.
        if (c != 5 && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

std::string OleEntryName(ByteView entry) {
    std::string name;
    for (std::size_t i = 0; i < 31 && i * 2 + 1 < entry.size(); ++i) {
        const std::uint16_t c = leAt<std::uint16_t>(entry, i * 2);
        if (c == 0)
            break;
        // Only the low byte of each character is kept; IsOleEntryName has already limited the
        // characters to one byte.
        name.push_back(static_cast<char>(c & 0xFF));
    }
    return name;
}

bool OpenOleStreamByName(const OleFile& ole, std::string_view wanted, bool exact, std::vector<std::byte>& stream) {
    stream.clear();
    if (!isRoot(ole.directory))
        return false;
    // The directory is scanned in 128-byte entries, and the first matching name decides. If its
    // stream cannot be read, false is returned without trying later entries.
    for (std::size_t at = 0; at + kEntry <= ole.directory.size(); at += kEntry) {
        const ByteView entry = ByteView(ole.directory).subspan(at, kEntry);
        if (!IsOleEntryName(entry))
            continue;
        const std::string name = OleEntryName(entry);
        if (exact ? name != wanted : name.find(wanted) == std::string::npos)
            continue;
        const std::uint32_t first = leAt<std::uint32_t>(entry, 116);
        const std::uint32_t size = leAt<std::uint32_t>(entry, 120);
        // Streams of 4096 bytes or more sit in normal sectors. Smaller ones sit in the mini stream
        // as 64-byte blocks chained by the mini FAT.
        if (size >= 4096) {
            if (FollowOleChain(ole, first, (std::uint64_t{size} + kOleSectorBytes - 1) / kOleSectorBytes, stream) != OleStatus::Ok)
                return false;
        } else {
            // Example: a size of 100 needs 2 mini sectors, or 128 bytes, which are trimmed to 100
            // below.
            const std::size_t want = (size + kMiniSector - 1) / kMiniSector;
            std::vector<std::uint8_t> visited(ole.miniFat.size(), 0);
            std::uint32_t mini = first;
            for (std::size_t n = 0; n < want; ++n) {
                if (mini >= ole.miniFat.size() || visited[mini])
                    return false;
                visited[mini] = 1;
                const std::uint64_t offset = std::uint64_t{mini} * kMiniSector;
                if (offset + kMiniSector > ole.miniStream.size())
                    return false;
                stream.insert(stream.end(), ole.miniStream.begin() + static_cast<std::ptrdiff_t>(offset),
                              ole.miniStream.begin() + static_cast<std::ptrdiff_t>(offset + kMiniSector));
                mini = ole.miniFat[mini];
                if (isSpecial(mini))
                    break;
            }
        }
        // The chain gives whole sectors, so the result is cut to the entry's size.
        if (stream.size() > size)
            stream.resize(size);
        return true;
    }
    return false;
}

std::int32_t ClassifyOleStreams(const OleFile& ole) {
    // Each stream name is listed with the type id this document gives it; the first directory
    // entry that matches a name decides.
    static constexpr std::pair<std::string_view, std::int32_t> kKnown[] = {
        {"WordDocument", 36}, {"Workbook", 87}, {"Book", 87},      {"Props", 91},
        {"VisioDocument", 96}, {"PowerPoint Document", 90}, {"Pictures", 90},
    };
    if (!isRoot(ole.directory))
        return 0;
    for (std::size_t at = 0; at + kEntry <= ole.directory.size(); at += kEntry) {
        const ByteView entry = ByteView(ole.directory).subspan(at, kEntry);
        if (!IsOleEntryName(entry))
            continue;
        const std::string name = OleEntryName(entry);
        for (const auto& [known, type] : kKnown)
            if (name == known)
                return type;
    }
    return 0;
}

ValidateResult CheckOleFile(ByteView bytes, CFoundFileInfo& info) {
    if (bytes.size() < kOleSectorBytes || !hasSignature(bytes))
        return ValidateResult::Invalid;
    OleFile ole;
    ole.data = bytes;
    auto answer = [](OleStatus s) {
        return s == OleStatus::NeedMore ? ValidateResult::NeedMore : ValidateResult::Invalid;
    };
    if (OleStatus s = ListOleFatSectors(ole); s != OleStatus::Ok)
        return answer(s);
    if (OleStatus s = LoadOleFat(ole); s != OleStatus::Ok)
        return answer(s);
    // Trailing 0xFFFFFFFF entries are free sectors. The last sector in use sets the file's end.
    std::size_t last = ole.fat.size();
    while (last > 0 && ole.fat[last - 1] == 0xFFFFFFFF)
        --last;
    if (last == 0)
        return ValidateResult::Invalid;
    // Example: if the last entry in use is at index 9, last is 10 and size is 11 * 512 = 5632, the
    // header included.
    const std::uint64_t size = (std::uint64_t{last} + 1) * kOleSectorBytes;
    // A directory past the bytes read is awaited like the FAT.
    if (OleStatus s = loadDirectory(ole); s != OleStatus::Ok)
        return answer(s);
    // A compound file is taken only when a known stream name says what it is.
    const std::int32_t type = ClassifyOleStreams(ole);
    if (type == 0)
        return ValidateResult::Invalid;
    info.typeId = type;
    info.size = size;
    return ValidateResult::Found;
}

ValidateResult ValidateOleFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    constexpr std::uint64_t kMaxRead = 0x4000000;
    // Bytes from the hit to the end of the device: reads stop there, or a
    // file in the device's last, partial chunk would wait for ever.
    const std::uint64_t deviceBytes = info.scanEndLba <= info.startLba ? 0
                                      : info.scanEndLba - info.startLba > kMaxRead / kOleSectorBytes
                                          ? kMaxRead + kChunkBytes
                                          : (info.scanEndLba - info.startLba) * kOleSectorBytes;
    if (info.readLength == 0) {
        // The first read reaches the end of the current 8 MB scan chunk. Example: with dataLba
        // 1000 and startLba 1010 it covers 16374 sectors. A hit past that chunk gets one whole
        // chunk.
        const std::uint64_t chunkEnd = dataLba + kChunkBytes / kOleSectorBytes;
        const std::uint64_t bytes = info.startLba < chunkEnd ? (chunkEnd - info.startLba) * kOleSectorBytes : kChunkBytes;
        // The read is capped at kMaxRead and at the device's end, but is at least one sector.
        info.readLength = static_cast<std::uint32_t>(std::min({bytes, kMaxRead, std::max<std::uint64_t>(deviceBytes, kOleSectorBytes)}));
        info.readOffset = 0;
    }
    for (;;) {
        if (info.readLength > kMaxRead)
            return ValidateResult::Invalid;
        // Read in place when the scan block holds the whole range: an 8 MB
        // copy per hit would cost more than the test itself.
        ByteView block;
        std::unique_ptr<std::byte[]> copy;
        const std::uint64_t inBlock = (info.startLba - dataLba) * kOleSectorBytes + info.readOffset;
        // The in-place view needs the hit and the whole requested range inside the block held.
        if (info.startLba >= dataLba && info.startLba - dataLba <= data.size() / kOleSectorBytes &&
            inBlock <= data.size() && data.size() - inBlock >= info.readLength) {
            block = data.subspan(inBlock, info.readLength);
        } else {
            copy = std::make_unique_for_overwrite<std::byte[]>(info.readLength);
            const std::span<std::byte> into(copy.get(), info.readLength);
            const ValidateResult read = ReadCandidateBytes(into, info, dataLba, data);
            if (read != ValidateResult::Copied)
                return read;
            block = into;
        }
        // The check runs on a copy, so a failed or partial check leaves info's type and size
        // untouched.
        CFoundFileInfo probe = info;
        const ValidateResult r = CheckOleFile(block, probe);
        // More bytes are needed when the check answers NeedMore, or when the FAT gives a size
        // beyond what was read.
        if (r == ValidateResult::NeedMore || (r == ValidateResult::Found && probe.size > info.readLength)) {
            if (info.readLength >= deviceBytes)
                return ValidateResult::Invalid;  // the device ends before the file would
            // A file of known size asks for just its bytes: the scan's read
            // window need not hold a further 8 MB past its end.
            const std::uint64_t wanted = r == ValidateResult::Found ? (probe.size + kOleSectorBytes - 1) / kOleSectorBytes * kOleSectorBytes
                                                                    : std::uint64_t{info.readLength} + kChunkBytes;
            // The min with kMaxRead + 1 makes the loop's first test turn a read that would grow
            // past kMaxRead into Invalid.
            info.readLength = static_cast<std::uint32_t>(std::min({wanted, deviceBytes, kMaxRead + 1}));
            continue;
        }
        if (r != ValidateResult::Found)
            return ValidateResult::Invalid;
        info.typeId = probe.typeId;
        info.size = probe.size;
        if (info.typeId == FileTypeId::Doc || info.typeId == FileTypeId::Xls || info.typeId == FileTypeId::Ppt)
            SetFoundFileProps(block, info, info.readLength);
        return ValidateResult::Found;
    }
}

ValidateResult ValidateHlpFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    info.readOffset = 0;
    info.readLength = 256;
    // The first 256 bytes are read into a buffer on the stack.
    std::byte head[256];
    const ValidateResult read = ReadCandidateBytes(head, info, dataLba, data);
    if (read != ValidateResult::Copied)
        return read;
    const std::uint32_t size = leAt<std::uint32_t>(head, 12);
    // The size at 12 must be at least 512 and not below the word at 4.
    if (size < 512 || size < leAt<std::uint32_t>(head, 4))
        return ValidateResult::Invalid;
    info.size = size;
    return ValidateResult::Found;
}

bool ReadPropertySetTexts(ByteView stream, DocProps& props) {
    // The number of property sets is at 24. Each set's 20-byte entry starts at 28, with the set's
    // offset in its last 4 bytes.
    const auto sets = readLe<std::uint32_t>(stream, 24);
    if (!sets)
        return false;
    for (std::uint64_t s = 0; s < *sets; ++s) {
        const std::uint64_t entryAt = 28 + s * 20;
        const auto setAt = readLe<std::uint32_t>(stream, entryAt + 16);
        if (!setAt || entryAt + 20 > stream.size())
            break;
        // A set's property count is at its offset + 4, followed by id/offset pairs of 8 bytes
        // each, with offsets counted from the set's start.
        const auto count = readLe<std::uint32_t>(stream, *setAt + 4);
        if (!count)
            break;
        for (std::uint64_t p = 0; p < *count; ++p) {
            const std::uint64_t at = *setAt + 8 + p * 8;
            const auto id = readLe<std::uint32_t>(stream, at);
            const auto offset = readLe<std::uint32_t>(stream, at + 4);
            // When readLe gives no value, the walk of this set ends.
            if (!id || !offset)
                break;
            const std::uint64_t value = std::uint64_t{*setAt} + *offset;
            const auto type = readLe<std::uint32_t>(stream, value);
            if (!type)
                break;
            // Ids 4 and 8 fill author and lastAuthor. Type 30 is a single-byte string, and type 31
            // is UTF-16 whose length counts two-byte units.
            if (*id == 4 || *id == 8) {
                const auto length = readLe<std::uint32_t>(stream, value + 4);
                // Another type skips just this property. A missing length skips it too.
                if (!length || (*type != 30 && *type != 31))
                    continue;
                // A length outside 1 to 255 ends this set's walk.
                if (*length < 1 || *length > 255)
                    break;
                const std::uint64_t bytes = *type == 30 ? *length : std::uint64_t{*length} * 2;
                if (value + 8 + bytes > stream.size())
                    break;
                std::string text;
                if (*type == 30) {
                    std::string raw(reinterpret_cast<const char*>(stream.data() + value + 8), bytes);
                    // Text is cut at the first NUL before conversion.
                    raw = raw.substr(0, raw.find('\0'));
                    text = platform::ansiToUtf8(raw);
                } else {
                    std::u16string wide;
                    for (std::uint64_t i = 0; i < *length; ++i) {
                        const char16_t c = leAt<std::uint16_t>(stream, value + 8 + i * 2);
                        if (c == 0)
                            break;
                        wide.push_back(c);
                    }
                    text = utf16ToUtf8(wide);
                }
                (*id == 4 ? props.author : props.lastAuthor) = text;
            } else if ((*id == 12 || *id == 13) && *type == 64) {
                const auto fileTime = readLe<std::uint64_t>(stream, value + 4);
                if (!fileTime)
                    break;
                const auto local = platform::localFromUnix(platform::unixFromFileTime(*fileTime));
                // A time that cannot be converted skips just this property.
                if (!local)
                    continue;
                char text[64];
                std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local->year, local->month,
                              local->day, local->hour, local->minute, local->second);
                (*id == 12 ? props.created : props.modified) = text;
            }
        }
    }
    return true;
}

bool ReadSummaryInfo(ByteView data, DocProps& props) {
    OleFile ole;
    if (OpenOleFile(data, ole) != OleStatus::Ok)
        return false;
    std::vector<std::byte> stream;
    // Only the exactly named stream is read; a file without it gives false.
    if (!OpenOleStreamByName(ole, "\005SummaryInformation", true, stream))
        return false;
    return ReadPropertySetTexts(stream, props);
}
