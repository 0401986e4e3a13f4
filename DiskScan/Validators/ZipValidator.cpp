// Walks ZIP headers in the scan's data and in memory; see ZipValidator.h.
#include "DiskScan/Validators/ZipValidator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "Base/ZipMemory.h"
#include "DiskScan/CarvedNames.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ValidatorDispatch.h"
#include "Platform/CodePage.h"

namespace {

constexpr std::uint32_t kLocal = 0x04034B50;
constexpr std::uint32_t kCentral = 0x02014B50;
constexpr std::uint32_t kEnd = 0x06054B50;
constexpr std::uint32_t kDescriptor = 0x08074B50;
constexpr std::uint16_t kSizesFollow = 0x0008;  // general purpose flag bit 3: a data descriptor follows the data
constexpr std::uint32_t kStepRead = 4096;
constexpr std::uint64_t kWindowBytes = 0x4000000;  // what the read window can hold
constexpr std::size_t kMaxListingBytes = 16384;
// The descriptor search reads this much at a time; consecutive reads
// overlap by the longest descriptor and a signature.
constexpr std::uint32_t kSearchRead = 0x10000;
constexpr std::uint64_t kSearchBehind = 24;  // the longest descriptor: PK 07 08, CRC, two 64-bit sizes
constexpr std::uint64_t kSearchOverlap = kSearchBehind + 4;  // and the next header's signature
// No file the scan can wait for is larger: a member whose descriptor is not
// found within it is no member.
constexpr std::uint64_t kMaxMemberBytes = kMaxNeededSectors * 512;

// Scratch word 8: the headers examined in its low 16 bits, the member names
// seen and the descriptor search above them; words 9 and 10: the offset of
// the data whose descriptor is searched for.
constexpr std::uint32_t kExaminedMask = 0xFFFF;
constexpr std::uint32_t kSawRiffData = 1u << 16;     // "content/riffData.cdr"
constexpr std::uint32_t kSawDataFileList = 1u << 17; // "content/dataFileList.dat"
constexpr std::uint32_t kSawLinks = 1u << 18;        // "links.xml" or "META-INF/links.xml"
constexpr std::uint32_t kSearching = 1u << 24;       // looking for a data descriptor
constexpr std::uint32_t kSearchStored = 1u << 25;    // ... of a stored member

// Scratch words, numbered from 1 as the state is documented.
std::uint32_t word(const CFoundFileInfo& info, int n) {
    return leAt<std::uint32_t>(ByteView(reinterpret_cast<const std::byte*>(info.scratch.data()), 44),
                               static_cast<std::size_t>(n - 1) * 4);
}
void setWord(CFoundFileInfo& info, int n, std::uint32_t value) {
    writeLe<std::uint32_t>(MutableByteView(reinterpret_cast<std::byte*>(info.scratch.data()), 44),
                           static_cast<std::size_t>(n - 1) * 4, value);
}
std::uint64_t word64(const CFoundFileInfo& info, int n) {
    return word(info, n) | (std::uint64_t{word(info, n + 1)} << 32);
}
void setWord64(CFoundFileInfo& info, int n, std::uint64_t value) {
    setWord(info, n, static_cast<std::uint32_t>(value));
    setWord(info, n + 1, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;  // a 32-bit size whose value is in the Zip64 extra field
constexpr std::uint16_t kZip64ExtraTag = 0x0001;

// The packed size a local header's Zip64 extra field gives, when its 32-bit
// packed size says it is there. The field holds the unpacked size first,
// then the packed one; a local header should carry both, but a writer that
// marked only the packed size may have stored that one alone.
std::optional<std::uint64_t> zip64PackedSize(ByteView header) {
    const std::size_t nameLength = leAt<std::uint16_t>(header, 26);
    const std::size_t extraLength = leAt<std::uint16_t>(header, 28);
    if (header.size() < 30 + nameLength)
        return std::nullopt;
    // An extra field longer than what was read is looked at as far as it goes.
    const ByteView extra =
        header.subspan(30 + nameLength).first(std::min(extraLength, header.size() - 30 - nameLength));
    const bool unpackedThere = leAt<std::uint32_t>(header, 22) == kZip64Marker;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t tag = leAt<std::uint16_t>(extra, at);
        const std::size_t length = leAt<std::uint16_t>(extra, at + 2);
        if (extra.size() - at - 4 < length)
            return std::nullopt;
        if (tag == kZip64ExtraTag) {
            const std::size_t offset = unpackedThere || length >= 16 ? 8 : 0;
            if (length < offset + 8)
                return std::nullopt;
            return leAt<std::uint64_t>(extra, at + 4 + offset);
        }
        at += 4 + length;
    }
    return std::nullopt;
}

// What a local header says of where its member's data ends.
struct LocalData {
    std::uint64_t header = 0;   // bytes of the header with its name and extra field
    std::uint64_t packed = 0;   // bytes of data, when they are known
    bool sizesFollow = false;   // the data ends at its descriptor
    bool stored = false;
};

// A streaming writer (flag bit 3) that could not know the sizes leaves them
// 0, or 0xFFFFFFFF with a Zip64 extra field of zeros (zip reading from a
// pipe, python's zipfile with Zip64 forced); zip writing what it read from
// a pipe into a file puts the sizes into the Zip64 extra field alone.
LocalData localData(ByteView header) {
    LocalData d;
    d.header = 30ull + leAt<std::uint16_t>(header, 26) + leAt<std::uint16_t>(header, 28);
    d.stored = leAt<std::uint16_t>(header, 8) == 0;
    const bool described = (leAt<std::uint16_t>(header, 6) & kSizesFollow) != 0;
    d.packed = leAt<std::uint32_t>(header, 18);
    if (d.packed == kZip64Marker) {
        if (const auto wide = zip64PackedSize(header))
            d.packed = *wide;
        else if (described)
            d.packed = 0;
    }
    d.sizesFollow = described && d.packed == 0;
    return d;
}

// Position of the first "PK" in the first 4095 positions; npos without one.
std::size_t findPk(ByteView bytes) {
    const std::size_t end = std::min<std::size_t>(bytes.size(), 4096);
    for (std::size_t i = 0; i + 1 < end; ++i)
        if (bytes[i] == std::byte{'P'} && bytes[i + 1] == std::byte{'K'})
            return i;
    return std::string_view::npos;
}

}  // namespace

void CheckZipMembers(ByteView header, CFoundFileInfo& info) {
    const std::uint32_t state = word(info, 8);
    const std::uint32_t examined = state & kExaminedMask;
    if (examined > 128)
        return;
    std::uint32_t next = (state & ~kExaminedMask) | (examined + 1);
    const std::uint16_t length = leAt<std::uint16_t>(header, 26);
    if (header.size() < 30 || header.size() - 30 < length) {
        setWord(info, 8, next);
        return;
    }
    const std::string_view name(reinterpret_cast<const char*>(header.data() + 30), length);
    if (name == "content/riffData.cdr" || name == "content/dataFileList.dat") {
        if (next & kSawLinks)
            info.typeId = FileTypeId::Cdr;
        else
            next |= name == "content/riffData.cdr" ? kSawRiffData : kSawDataFileList;
    } else if (name == "links.xml" || name == "META-INF/links.xml") {
        if (next & (kSawRiffData | kSawDataFileList))
            info.typeId = FileTypeId::Cdr;
        else
            next |= kSawLinks;
    } else if (name == "word/_rels/document.xml.rels") {
        info.typeId = FileTypeId::Docx;
    } else if (name == "xl/_rels/workbook.xml.rels") {
        info.typeId = FileTypeId::Xlsx;
    } else if (name == "ppt/_rels/presentation.xml.rels") {
        info.typeId = FileTypeId::Pptx;
    }
    setWord(info, 8, next);
}

std::optional<std::uint64_t> FindZipDescriptorEnd(ByteView bytes, std::uint64_t base, std::uint64_t dataStart,
                                                  std::uint64_t from, bool stored, ByteView archive) {
    if (bytes.size() < 4)
        return std::nullopt;
    const std::uint64_t firstHeader = std::max(from, dataStart + 12);
    for (std::uint64_t q = firstHeader > base ? firstHeader - base : 0; q + 4 <= bytes.size(); ++q) {
        const void* hit = std::memchr(bytes.data() + q, 'P', bytes.size() - q);
        if (!hit)
            break;
        q = static_cast<std::uint64_t>(static_cast<const std::byte*>(hit) - bytes.data());
        if (q + 4 > bytes.size())
            break;
        const std::uint32_t signature = leAt<std::uint32_t>(bytes, q);
        if (signature != kLocal && signature != kCentral)
            continue;
        const std::uint64_t at = base + q;  // the next header's offset in the archive
        // The descriptor just before it: CRC, compressed and uncompressed
        // size, with or without PK 07 08, with 32- or 64-bit sizes. Its
        // compressed size must be the distance from the data's start.
        struct Form {
            std::uint64_t length;
            bool signed_;
            bool wide;
        };
        for (const Form f : {Form{16, true, false}, Form{12, false, false}, Form{24, true, true},
                             Form{20, false, true}}) {
            if (at < dataStart + f.length || q < f.length)
                continue;
            const std::uint64_t d = q - f.length;  // the descriptor's offset in `bytes`
            if (f.signed_ && leAt<std::uint32_t>(bytes, d) != kDescriptor)
                continue;
            const std::uint64_t sizes = d + (f.signed_ ? 8 : 4);
            const std::uint64_t packed = f.wide ? leAt<std::uint64_t>(bytes, sizes) : leAt<std::uint32_t>(bytes, sizes);
            const std::uint64_t unpacked = f.wide ? leAt<std::uint64_t>(bytes, sizes + 8)
                                                  : leAt<std::uint32_t>(bytes, sizes + 4);
            const std::uint64_t distance = base + d - dataStart;
            if (packed != (f.wide ? distance : distance & 0xFFFFFFFF))
                continue;
            if (stored) {
                if (unpacked != packed)
                    continue;
                // Stored data at hand: its CRC must be the descriptor's.
                if (dataStart < archive.size() && archive.size() - dataStart >= packed) {
                    const std::uint32_t crc = leAt<std::uint32_t>(bytes, sizes - 4);
                    uLong sum = crc32(0L, Z_NULL, 0);
                    for (std::uint64_t done = 0; done < packed;) {
                        const uInt n = static_cast<uInt>(std::min<std::uint64_t>(packed - done, 1u << 30));
                        sum = crc32(sum, reinterpret_cast<const Bytef*>(archive.data() + dataStart + done), n);
                        done += n;
                    }
                    if (sum != crc)
                        continue;
                }
            }
            return at;
        }
    }
    return std::nullopt;
}

namespace {

// The candidate's bytes from its start as far as `data` holds them; empty
// when its start is not there.
ByteView heldFromStart(const CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    if (info.startLba < dataLba || info.startLba - dataLba >= data.size() / 512)
        return {};
    return data.subspan((info.startLba - dataLba) * 512);
}

// Searches on from the read offset for the descriptor that ends the data
// starting at scratch words 9 and 10; the walk goes on at the header after
// it. The position is the read offset, so a candidate that waits resumes
// the search where it stopped.
ValidateResult searchDescriptor(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    const std::uint64_t dataStart = word64(info, 9);
    const bool stored = (word(info, 8) & kSearchStored) != 0;
    std::vector<std::byte> bytes(kSearchRead);
    for (;;) {
        if (info.readOffset > dataStart && info.readOffset - dataStart > kMaxMemberBytes)
            return ValidateResult::Invalid;
        // What the data holds from here is searched at once; only a read
        // that reaches past it waits for more.
        const ByteView held = heldFromStart(info, data, dataLba);
        const std::uint64_t ahead = info.readOffset < held.size() ? held.size() - info.readOffset : 0;
        info.readLength = ahead >= kSearchOverlap + 64 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(ahead, kSearchRead))
                                                        : kSearchRead;
        const ValidateResult read = ReadCandidateBytes(bytes, info, dataLba, data);
        if (read != ValidateResult::Copied)
            return read;
        // Stored data is checked against its CRC when all of it is held.
        const std::uint64_t from = info.readOffset + (info.readOffset > dataStart ? kSearchBehind : 0);
        if (auto next = FindZipDescriptorEnd(ByteView(bytes).first(info.readLength), info.readOffset, dataStart, from,
                                             stored, stored ? held : ByteView{})) {
            setWord(info, 8, word(info, 8) & ~(kSearching | kSearchStored));
            info.readOffset = *next;
            return ValidateResult::Copied;
        }
        info.readOffset += info.readLength - kSearchOverlap;
    }
}

}  // namespace

ValidateResult WalkZipLocalHeaders(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    std::array<std::byte, kStepRead> bytes;
    for (;;) {
        if (word(info, 8) & kSearching) {
            const ValidateResult found = searchDescriptor(info, data, dataLba);
            if (found != ValidateResult::Copied)
                return found;
        }
        info.readLength = kStepRead;
        const ValidateResult read = ReadCandidateBytes(bytes, info, dataLba, data);
        if (read != ValidateResult::Copied)
            return read;
        const ByteView view(bytes);
        const std::uint32_t signature = leAt<std::uint32_t>(view, 0);
        std::uint64_t step = 0;
        if (signature == kLocal) {
            if (info.typeId == FileTypeId::Zip)
                CheckZipMembers(view, info);
            const LocalData local = localData(view);
            if (local.sizesFollow) {
                // A streaming writer: the sizes follow the data, which ends
                // where its descriptor is found.
                setWord64(info, 9, info.readOffset + local.header);
                setWord(info, 8, word(info, 8) | kSearching | (local.stored ? kSearchStored : 0));
                info.readOffset += local.header;
                info.readOffset = info.readOffset >= kSearchBehind ? info.readOffset - kSearchBehind : 0;
                continue;
            }
            // A Zip64 size past anything the scan can wait for is garbage,
            // and one near 2^64 would turn the walk back on itself.
            if (local.packed > kMaxMemberBytes)
                return ValidateResult::Invalid;
            step = local.header + local.packed;
        } else if (signature == kCentral) {
            step = 46ull + leAt<std::uint16_t>(view, 28) + leAt<std::uint16_t>(view, 30) +
                   leAt<std::uint16_t>(view, 32);
        } else if (signature == kEnd) {
            info.readOffset += 22ull + leAt<std::uint16_t>(view, 20);
            info.size = info.readOffset;
            return ValidateResult::Found;
        } else {
            const std::size_t pk = findPk(view);
            if (pk == std::string_view::npos)
                return ValidateResult::Invalid;
            step = pk == 0 ? 4 : pk;
        }
        if (step == 0)
            return ValidateResult::Invalid;
        info.readOffset += step;
    }
}

ValidateResult ValidateZipFile(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    if (info.readLength != 0) {
        info.readOffset = word64(info, 1);
        info.readLength = word(info, 3);
        info.firstNeededLba = word64(info, 4);
        info.lastNeededLba = word64(info, 6);
    }
    const ValidateResult r = WalkZipLocalHeaders(info, data, dataLba);
    if (r == ValidateResult::Found) {
        const std::uint64_t dataEnd = dataLba + data.size() / 512;
        if (info.startLba >= dataLba && info.startLba < dataEnd &&
            info.size <= data.size() - (info.startLba - dataLba) * 512)
            SetFoundFileProps(data.subspan((info.startLba - dataLba) * 512, info.size), info, info.size);
        return r;
    }
    if (r != ValidateResult::NeedMore)
        return r;
    setWord64(info, 1, info.readOffset);
    setWord(info, 3, info.readLength);
    setWord64(info, 4, info.firstNeededLba);
    setWord64(info, 6, info.lastNeededLba);
    // Wait until the window holds the archive from its first sector, so that
    // its properties can be read when it is found; an archive too large for
    // the window is still found, only without them.
    const std::uint64_t whole = (info.readOffset & 0xFFFFFFFF) + info.readLength;
    if (whole <= kWindowBytes) {
        info.readLength = static_cast<std::uint32_t>(whole);
        info.readOffset = 0;
        info.firstNeededLba = info.startLba;
        info.lastNeededLba = info.startLba + whole / 512;
    } else {
        info.readLength = kStepRead;  // non-zero: the walk position is restored next time
    }
    return r;
}

ValidateResult CheckZipInMemory(ByteView archive) {
    if (archive.empty())
        return ValidateResult::Invalid;
    if (archive.size() < 512)
        return ValidateResult::NeedMore;
    std::uint64_t cursor = 0;
    const std::uint64_t end = archive.size();
    while (cursor < end) {
        const ByteView here = archive.subspan(cursor);
        const auto signature = readLe<std::uint32_t>(here, 0);
        std::uint64_t step = 0;
        if (signature == kLocal && here.size() > 30) {
            const LocalData local = localData(here);
            if (local.sizesFollow) {
                // The sizes follow the data: on to the header after its descriptor.
                const auto next = FindZipDescriptorEnd(archive, 0, cursor + local.header, cursor + local.header,
                                                       local.stored, archive);
                if (!next)
                    return ValidateResult::NeedMore;  // no descriptor yet: cut short
                cursor = *next;
                continue;
            }
            if (local.packed > kMaxMemberBytes)
                return ValidateResult::Invalid;
            step = local.header + local.packed;
        } else if (signature == kCentral && here.size() >= 46) {
            step = 46ull + leAt<std::uint16_t>(here, 28) + leAt<std::uint16_t>(here, 30) +
                   leAt<std::uint16_t>(here, 32);
        } else if (signature == kEnd) {
            return here.size() >= 22 ? ValidateResult::Found : ValidateResult::Invalid;
        } else if (!signature || signature == kLocal || signature == kCentral) {
            return ValidateResult::NeedMore;  // a header cut by the end
        } else {
            // Data whose sizes follow it (a data descriptor): on to the next "PK".
            const std::size_t pk = findPk(here);
            if (pk == std::string_view::npos)
                return here.size() < 4096 ? ValidateResult::NeedMore : ValidateResult::Invalid;
            step = pk == 0 ? 4 : pk;
        }
        if (step == 0)
            return ValidateResult::Invalid;
        cursor += step;
    }
    return cursor - end > 0x10000000 ? ValidateResult::Invalid : ValidateResult::NeedMore;
}

std::u16string ArchiveListHeading() { return utf8ToUtf16(GetLangText("ZipDetail") + "\r\n"); }

std::string ArchiveMemberLine(std::uint64_t ratio, int year, int month, int day, int hour, int minute,
                              std::string_view name) {
    const char* pad = ratio < 10 ? "      " : ratio < 100 ? "     " : "    ";
    char head[96];
    std::snprintf(head, sizeof head, "%llu%%%s%04d-%02d-%02d %02d:%02d   ", static_cast<unsigned long long>(ratio),
                  pad, year, month, day, hour, minute);
    std::string line = head;
    // A line keeps to 255 bytes: a long name is cut.
    const std::size_t room = 253 > line.size() ? 253 - line.size() : 0;
    line += platform::ansiToUtf8(name.substr(0, std::min(room, name.size())));
    line += "\r\n";
    return line;
}

void CapArchiveListing(std::u16string& text) {
    if (text.size() * 2 > kMaxListingBytes)
        text.resize(kMaxListingBytes / 2);
}

bool ListZipMembers(ByteView archive, std::u16string& text) {
    zlib_filefunc64_def funcs;
    FillZipMemoryFileFuncs(funcs);
    CZipMemoryFile file{archive.size(), 0, archive.data()};
    unzFile zip = unzOpen2_64(&file, &funcs);
    if (!zip)
        return false;
    text = ArchiveListHeading();
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        unzClose(zip);
        return false;
    }
    for (std::uint64_t i = 0; i < global.number_entry && text.size() * 2 <= kMaxListingBytes; ++i) {
        unz_file_info64 info{};
        char name[260] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (info.uncompressed_size != 0) {
            const std::uint64_t ratio = info.compressed_size * 100 / info.uncompressed_size;
            if (ratio != 0) {
                const tm_unz& d = info.tmu_date;
                text += utf8ToUtf16(ArchiveMemberLine(ratio, static_cast<int>(d.tm_year), static_cast<int>(d.tm_mon) + 1,
                                                      static_cast<int>(d.tm_mday), static_cast<int>(d.tm_hour),
                                                      static_cast<int>(d.tm_min), name));
            }
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK)
            break;
    }
    unzClose(zip);
    CapArchiveListing(text);
    return true;
}
