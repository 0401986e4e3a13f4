// TIFF IFD walks for the TIFF/RAW validator and the Exif reader of JPEGs.
#include "DiskScan/Validators/TiffValidator.h"

#include <algorithm>
#include <array>

#include "Base/TextUtil.h"
#include "DiskScan/FoundFileProps.h"

namespace validators {

namespace {

// Caps each text read; with the max against valueBytes, a Make of count 6 reads at most 6
// characters, one of count 200 at most 64, and one of count 0 at most 1.
constexpr std::size_t kMaxTextChars = 64;
// An IFD whose entry count is 0 or above this ends its chain. The same bound limits how many
// SubIFD or Exif pointers one entry may list.
constexpr std::uint32_t kMaxIfdEntries = 512;
// Nested IFDs (SubIFDs, Exif) are rarely more than three deep; the cap and
// the visited set keep a crafted chain from recursing without end.
constexpr unsigned kMaxIfdDepth = 8;
// Counted through walk.ifdsWalked over every chain and nested walk of one TiffWalk, so the whole
// file is bounded, not just one chain.
constexpr unsigned kMaxIfdsPerFile = 1024;

// Tag numbers as TIFF and Exif define them; 513 and 514 are the offset and length of an embedded
// JPEG thumbnail.
enum : std::uint32_t {
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagStripByteCounts = 279,
    kTagSoftware = 305,
    kTagDateTime = 306,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagSubIfds = 330,
    kTagJpegOffset = 513,
    kTagJpegLength = 514,
    kTagExifIfd = 34665,
    kTagDateTimeOriginal = 36867,
    kTagDateTimeDigitized = 36868,
};

}  // namespace

// Indexed by the TIFF type code, so SHORT (3) gives 2, LONG (4) gives 4 and RATIONAL (5) gives 8.
// Code 0 and codes of 13 or more give 0, which callers treat as an entry they cannot size.
std::uint32_t TiffFieldSize(std::uint32_t type) {
    static constexpr std::array<std::uint32_t, 13> kSizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < kSizes.size() ? kSizes[type] : 0;
}

// Substring match in table order, and the first hit wins: "NIKON CORPORATION" gives 92. An empty
// or unmatched make gives 50, the same id as Panasonic and Hasselblad.
int GetRawTypeByMaker(std::string_view make) {
    struct Maker {
        std::string_view name;
        int typeId;
    };
    static constexpr Maker kMakers[] = {
        {"Canon", 49},    {"NIKON", 92},      {"PENTAX", 98},   {"SONY", 101},   {"OLYMPUS", 104},
        {"Panasonic", 50}, {"Hasselblad", 50}, {"SAMSUNG", 52}, {"Mamiya", 102},
    };
    for (const Maker& m : kMakers)
        if (make.find(m.name) != std::string_view::npos)
            return m.typeId;
    return 50;
}

// `offset` is relative to the TIFF header (base). A start at or past the present bytes gives an
// empty string. Otherwise BufferAnsiToCString gets the view cut 4096 bytes past the start (or at
// its end), the start and the character cap.
std::string TiffCursor::text(std::uint64_t offset, std::size_t maxChars) const {
    const std::uint64_t at = base + offset;
    if (at >= view.present.size())
        return {};
    std::string_view bytes(reinterpret_cast<const char*>(view.present.data()), view.present.size());
    return BufferAnsiToCString(bytes.substr(0, std::min<std::uint64_t>(bytes.size(), at + 4096)), at, maxChars);
}

// Shares cursor.visited with any other walk on the same cursor, so an IFD already read there is
// skipped. An entry not wholly in the view, of an unknown type, or with a value too far away ends
// the read of this IFD and of its later entries.
void ReadExifIfd(TiffCursor& cursor, std::uint32_t ifdOffset, std::uint32_t limit, TiffTexts& texts,
                 unsigned depth) {
    // The visited insert fails for an offset seen before, which ends IFDs that point back at each
    // other.
    if (depth > kMaxIfdDepth || !cursor.visited.insert(ifdOffset).second)
        return;
    const ReadView& v = cursor.view;
    if (!v.holds(cursor.base + ifdOffset, 2))
        return;
    const std::uint32_t count = cursor.u16(ifdOffset);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The table is a 2-byte entry count, then 12-byte entries holding tag, type, value count
        // and the value itself or its offset.
        const std::uint64_t entry = std::uint64_t{ifdOffset} + 2 + 12ull * i;
        if (!v.holds(cursor.base + entry, 12))
            return;
        const std::uint32_t tag = cursor.u16(entry);
        const std::uint32_t type = cursor.u16(entry + 2);
        const std::uint32_t size = TiffFieldSize(type);
        if (size == 0)
            return;
        const std::uint64_t valueBytes = std::uint64_t{cursor.u32(entry + 4)} * size;
        // Values of 4 bytes or fewer sit in the entry's last four bytes. Larger ones are found at
        // the offset held there, from the header: "Canon\0" (count 6, type ASCII) is 6 bytes, so
        // its text lies at that offset.
        const std::uint64_t value = valueBytes <= 4 ? entry + 8 : cursor.u32(entry + 8);
        // Two bounds apply. A value more than `limit` past its own entry ends the IFD read.
        // textInLimit, measured from the IFD start, is stricter, so a value between the two is
        // only left unread.
        if (value > entry + limit)
            return;
        const bool textInLimit = value <= std::uint64_t{ifdOffset} + limit;
        const std::size_t maxChars = std::min<std::uint64_t>(kMaxTextChars, std::max<std::uint64_t>(valueBytes, 1));
        switch (tag) {
        case kTagMake:
            if (textInLimit)
                texts.make = cursor.text(value, maxChars);
            break;
        // Model and Software share one slot, and whichever entry comes later in the table wins.
        case kTagModel:
        case kTagSoftware:
            if (textInLimit)
                texts.model = cursor.text(value, maxChars);
            break;
        case kTagDateTime:
        case kTagDateTimeOriginal:
            if (textInLimit)
                texts.date = cursor.text(value, maxChars);
            break;
        // Fills the date only when no date has been read yet; DateTime and DateTimeOriginal
        // overwrite whatever came before them.
        case kTagDateTimeDigitized:
            if (textInLimit && texts.date.empty())
                texts.date = cursor.text(value, maxChars);
            break;
        case kTagExifIfd:
            // The Exif pointer is read straight from the entry's value field and followed one
            // level deeper with the same limit and texts.
            if (v.holds(cursor.base + entry + 8, 4))
                ReadExifIfd(cursor, cursor.u32(entry + 8), limit, texts, depth + 1);
            break;
        default:
            break;
        }
    }
}

void WalkTiffIfds(TiffWalk& walk, std::uint32_t ifdOffset, unsigned depth) {
    TiffCursor& c = walk.cursor;
    const std::uint64_t d = walk.dataLength;
    std::uint64_t offset = ifdOffset;
    // offset + 2 <= d makes sure the 2-byte entry count can be read.
    while (offset != 0 && offset + 2 <= d && depth <= kMaxIfdDepth && walk.ifdsWalked < kMaxIfdsPerFile) {
        if (!c.visited.insert(static_cast<std::uint32_t>(offset)).second)
            return;
        ++walk.ifdsWalked;
        const std::uint32_t n = c.u16(offset);
        if (n < 1 || n > kMaxIfdEntries)
            return;
        const std::uint64_t end = offset + 2 + 12ull * n;
        walk.farthestEnd = std::max(walk.farthestEnd, end);
        // Stops once the farthest end lies past the read length, whether from this table or from
        // an earlier strip or tile end.
        if (walk.farthestEnd > d)
            return;
        ReadTiffIfdEntries(walk, offset, n, depth);
        // The 4-byte next-IFD pointer follows the last entry.
        if (end + 4 > d)
            return;
        const std::uint64_t next = c.u32(end);
        // A next pointer must lie past the current table, so a chain only moves forward.
        if (next == 0 || next <= end)
            return;
        offset = next;
    }
}

// A value lying out of line past the read length ends the read of this table. Offset tags and
// count tags pair through three slots: 0 for strips, 1 for the JPEG thumbnail, 2 for tiles. Only
// the last element counts: offsets [8, 1000, 5000] with counts [992, 4000, 3000] give an end of
// 8000. A count tag met before its offset tag is ignored.
void ReadTiffIfdEntries(TiffWalk& walk, std::uint64_t ifdOffset, std::uint32_t n, unsigned depth) {
    TiffCursor& c = walk.cursor;
    const std::uint64_t d = walk.dataLength;
    if (ifdOffset + 2 + 12ull * n > d)
        return;
    // The last strip (or tile, or thumbnail) offset and its index, until its byte count is met.
    std::uint64_t lastOffset[3] = {0, 0, 0};
    std::uint64_t lastIndex[3] = {0, 0, 0};
    bool haveOffset[3] = {false, false, false};
    // Reads element `index` of a SHORT or LONG array at `value`; any other field size gives
    // nothing.
    auto element = [&](std::uint64_t value, std::uint32_t size, std::uint64_t index) -> std::optional<std::uint64_t> {
        if (size == 2)
            return c.u16(value + 2 * index);
        if (size == 4)
            return c.u32(value + 4 * index);
        return std::nullopt;
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t entry = ifdOffset + 2 + 12ull * i;
        const std::uint32_t tag = c.u16(entry);
        const std::uint32_t size = TiffFieldSize(c.u16(entry + 2));
        const std::uint64_t count = c.u32(entry + 4);
        const std::uint64_t valueBytes = count * size;
        std::uint64_t value = entry + 8;
        if (valueBytes > 4) {
            value = c.u32(entry + 8);
            if (value + valueBytes > d)
                return;
            walk.farthestEnd = std::max(walk.farthestEnd, value + valueBytes);
        }
        // Text tags here are read without ReadExifIfd's distance limit; Software is not taken in
        // this walk.
        const std::size_t maxChars = std::min<std::uint64_t>(kMaxTextChars, std::max<std::uint64_t>(valueBytes, 1));
        int slot = -1;
        switch (tag) {
        case kTagMake:
            walk.texts.make = c.text(value, maxChars);
            break;
        case kTagModel:
            walk.texts.model = c.text(value, maxChars);
            break;
        case kTagDateTime:
        case kTagDateTimeOriginal:
            walk.texts.date = c.text(value, maxChars);
            break;
        case kTagStripOffsets:
        case kTagJpegOffset:
        case kTagTileOffsets:
            // Maps each offset tag to its slot, and each count tag below uses the same mapping.
            slot = tag == kTagStripOffsets ? 0 : (tag == kTagJpegOffset ? 1 : 2);
            if (count > 0) {
                if (auto last = element(value, size, count - 1)) {
                    lastOffset[slot] = *last;
                    lastIndex[slot] = count - 1;
                    haveOffset[slot] = true;
                }
            }
            break;
        case kTagStripByteCounts:
        case kTagJpegLength:
        case kTagTileByteCounts:
            slot = tag == kTagStripByteCounts ? 0 : (tag == kTagJpegLength ? 1 : 2);
            // The count array must reach the index of the last offset, or the pair adds no end.
            if (haveOffset[slot] && lastIndex[slot] < count) {
                if (auto bytes = element(value, size, lastIndex[slot]))
                    walk.farthestEnd = std::max(walk.farthestEnd, lastOffset[slot] + *bytes);
            }
            break;
        case kTagSubIfds:
        case kTagExifIfd:
            // Pointers must be LONGs. Each listed offset starts its own chain one level deeper,
            // and a single pointer is read inline at entry + 8.
            if (count >= 1 && count <= kMaxIfdEntries && size == 4) {
                for (std::uint64_t k = 0; k < count; ++k)
                    WalkTiffIfds(walk, c.u32(value + 4 * k), depth + 1);
            }
            break;
        default:
            break;
        }
    }
}

// A read that does not copy returns its answer unchanged. The low byte of scratch[0] holds the
// byte order: 1 after "MM" (big-endian), 0 after "II". A header with neither mark keeps the low
// byte it already had.
Answer ValidateTiffFile(Candidate& candidate, const CandidateData& data) {
    ReadView v;
    Answer r = ReadAt(candidate, data, 0, kTiffReadLength, v);
    if (r != Answer::Copied)
        return r;
    if (v.equals(0, "MM"))
        candidate.scratch[0] = (candidate.scratch[0] & ~0xFFu) | 1;
    else if (v.equals(0, "II"))
        candidate.scratch[0] &= ~0xFFu;
    // The cursor sits at base 0 with an empty visited set, and dataLength is the fixed read
    // length.
    TiffWalk walk{TiffCursor{v, 0, (candidate.scratch[0] & 0xFF) == 1, {}}, kTiffReadLength, 0, {}, 0};
    // The first IFD's offset is the 32-bit value at header byte 4.
    WalkTiffIfds(walk, walk.cursor.u32(4));
    // The found props are replaced before the size test, so a rejected candidate keeps the texts
    // read.
    ReplaceDetail(candidate, NewFoundFileProps(walk.texts.make, walk.texts.model, "", walk.texts.date));
    // A farthest end of 0x150000 (about 1.3 MB) is below 2 MB and is rejected.
    if (walk.farthestEnd < kMinTiffSize)
        return Answer::Invalid;
    candidate.size = walk.farthestEnd;
    candidate.typeId = GetRawTypeByMaker(walk.texts.make);
    return Answer::Found;
}

}  // namespace validators
