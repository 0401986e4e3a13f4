// Reads $LogFile's pages, collects the log records that tell of files and
// turns them into CLsnFileRec records. Pages come from a medium: a page that
// fails its fixup is read as it is, a record that does not fit its bytes is
// dropped, and a page whose records cannot be followed is left there.
#include "ParseFileSystem/ParseNtfs/NtfsLog.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>
#include <cstring>

#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/PathUtil.h"
#include "Base/ProgressInfo.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/LogReconcile.h"
#include "ParseFileSystem/ParseNtfs/LostRecordNames.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "ParseFileSystem/RunReader.h"

namespace ntfs {
namespace {

// Allocation site tags passed to MemAlloc: kSiteLogData for the analysis window, kSiteLogRecord
// for the blocks that hold bitmap records, and kSiteLogRuns for run lists copied into nodes.
constexpr std::uint16_t kSiteLogData = 2130;
constexpr std::uint16_t kSiteLogRecord = 2131;
constexpr std::uint16_t kSiteLogRuns = 2132;

// Log page header.
constexpr std::size_t kPageUsaOffset = 0x04;
constexpr std::size_t kPageUsaCount = 0x06;
constexpr std::size_t kPageLastLsn = 0x08;
constexpr std::size_t kPageNextRecord = 0x18;
constexpr std::size_t kPageLastEndLsn = 0x20;
// Records start 64 bytes into a page. splitPage copies these first 64 bytes in front of carried
// bytes so the joined buffer keeps the page's header fields.
constexpr std::size_t kPageRecordsStart = 64;

// Log record header and the NTFS client data from offset 48.
constexpr std::size_t kRecLsn = 0x00;
constexpr std::size_t kRecPrevLsn = 0x08;
constexpr std::size_t kRecUndoNextLsn = 0x10;
constexpr std::size_t kRecClientLength = 0x18;
// Redo and undo offsets in a record count from here. For example, a redo offset of 40 puts the
// redo data 88 bytes from the record's start, and that 88 is the constant FindNextLogRecord uses.
constexpr std::size_t kClientStart = 0x30;
constexpr std::size_t kRecRedoOp = 0x30;
constexpr std::size_t kRecUndoOp = 0x32;
constexpr std::size_t kRecRedoOffset = 0x34;
constexpr std::size_t kRecRedoLength = 0x36;
constexpr std::size_t kRecUndoOffset = 0x38;
constexpr std::size_t kRecUndoLength = 0x3A;
constexpr std::size_t kRecRecordOffset = 0x40;
constexpr std::size_t kRecAttrOffset = 0x42;
constexpr std::size_t kRecClusterBlock = 0x44;
constexpr std::size_t kRecTargetVcn = 0x48;
constexpr std::size_t kRecFirstLcn = 0x50;
constexpr std::uint16_t kDataAfterHeader = 40;  // redo offset of a record: the data follows the client header

// Resync needs room for two headers.
constexpr std::size_t kResyncRoom = 264;
// splitRecords reads nothing from a buffer shorter than this.
constexpr std::size_t kMinSplitBytes = 153;
// Progress is posted once per this many records.
constexpr std::size_t kProgressStep = 367;

// Tested against the 32-bit value at byte 72 of an index entry to choose between a deleted folder
// and a deleted file.
constexpr std::uint32_t kIndexFolderFlag = 0x10000000;

// Rounds up to a multiple of 8. For example, 13 becomes 16 and 16 stays 16. Record lengths and the
// undo offset that follows redo data are aligned this way.
std::uint64_t roundUp8(std::uint64_t v) { return (v + 7) & ~std::uint64_t{7}; }

// The twelve opcodes that ParseLogRecord has a case for. splitRecords skips any other record
// before copying it, so those records never reach take.
bool isCollectedOp(std::uint16_t op) {
    switch (op) {
    case kOpInitFileRecord: case kOpDeallocFileRecord: case kOpUpdateResidentValue:
    case kOpUpdateNonresidentValue: case kOpUpdateMappingPairs: case kOpSetNewAttributeSizes:
    case kOpAddIndexEntryRoot: case kOpDeleteIndexEntryRoot: case kOpAddIndexEntryAllocation:
    case kOpDeleteIndexEntryAllocation: case kOpSetBits: case kOpClearBits:
        return true;
    default:
        return false;
    }
}

// Compares only the first four bytes, so the page must hold at least four.
bool isPageMagic(ByteView page, const char* magic) { return std::memcmp(page.data(), magic, 4) == 0; }

// `length` bytes at `offset`, or empty when they do not lie inside.
ByteView slice(ByteView b, std::size_t offset, std::size_t length) {
    // Tests offset against the size first, so b.size() - offset cannot wrap. For example, size
    // 100, offset 96, length 8 leaves 4 < 8 and gives empty. A zero length also gives an empty
    // view, which callers treat as absent data.
    if (offset > b.size() || b.size() - offset < length)
        return {};
    return b.subspan(offset, length);
}

// Always allocates, even for empty input, and skips the memcpy then. The block belongs to the node
// it is stored in and is released with MemFree.
std::uint8_t* copyBlock(ByteView bytes, std::uint16_t site) {
    auto* block = static_cast<std::uint8_t*>(MemAlloc(bytes.size(), site));
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// A record number the MFT can hold.
std::optional<std::uint32_t> inMft(std::uint64_t number, const CLogContext& context) {
    // Rejects numbers at or past the MFT's record count or kAnyRecordNumber before narrowing to 32
    // bits.
    if (number >= context.mftRecords || number >= kAnyRecordNumber)
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

// The MFT record a record changes, where its data does not name one.
std::optional<std::uint32_t> mftRecordNumber(ByteView rec, const CLogContext& context) {
    // Derives the record from the cluster block and target VCN. With 4096-byte clusters, VCN 3 and
    // block 2, the number is 2/2 + 3*4096/1024 = 1 + 12 = 13, and it is then checked against the
    // MFT.
    const std::uint64_t block = leAt<std::uint16_t>(rec, kRecClusterBlock);
    const std::uint64_t vcn = leAt<std::uint32_t>(rec, kRecTargetVcn);
    return inMft(block / 2 + vcn * context.clusterBytes / 1024, context);
}

// Builds the name from `chars` little-endian UTF-16 units starting at `offset`. Callers check that
// these bytes lie inside `b` first.
std::u16string readName(ByteView b, std::size_t offset, std::size_t chars) {
    std::u16string name(chars, u'\0');
    for (std::size_t i = 0; i < chars; ++i)
        name[i] = static_cast<char16_t>(leAt<std::uint16_t>(b, offset + 2 * i));
    return DupSafeFileName(name, chars);
}

// Replaces any run list the node already owns, freeing the old block. The byte count of the new
// list is kept in startCluster.
void setRunList(CFileNode& node, ByteView bytes) {
    MemFree(node.extra);
    node.extra = copyBlock(bytes, kSiteLogRuns);
    node.startCluster = static_cast<std::uint32_t>(bytes.size());
}

// Parses the redo image as a whole FILE record into r.node. When the image's header carries no
// number, the place comes from the log record's cluster block and VCN instead.
bool LsnInitFileRecord(ByteView rec, ByteView redo, const CLogContext& context, CLsnFileRec& r) {
    CPartInfo empty;
    ParseOptions options;
    options.noteIndexAllocation = false;  // a logged record names no live index blocks
    options.anyRecordNumber = true;       // it is not stored under its number
    // A header without a number: the record the log record changes.
    if (!HeaderRecordNumber(redo)) {
        const std::optional<std::uint32_t> place = mftRecordNumber(rec, context);
        if (!place)
            return false;
        options.place = *place;
    }
    // On failure nothing is filled, and ParseLogRecord releases r.node.
    if (!ParseFileRecord(empty, redo, r.node, options))
        return false;
    // A record that parsed but names a number outside the MFT gives its node back here.
    if (!inMft(r.node.id, context)) {
        FreeFileNode(&r.node);
        return false;
    }
    r.kind = kLsnInitRecord;
    r.sequence = leAt<std::uint16_t>(redo, kRecSequenceOffset);
    return true;
}

// Only changes at attribute offset 56 in the record are used, and the redo must hold two 8-byte
// times.
bool LsnResidentValue(ByteView rec, ByteView redo, const CLogContext& context, CLsnFileRec& r) {
    constexpr std::uint16_t kStandardInfoAttr = 56;  // the first attribute of a FILE record
    if (leAt<std::uint16_t>(rec, kRecRecordOffset) != kStandardInfoAttr || redo.size() < 16)
        return false;
    auto number = mftRecordNumber(rec, context);
    if (!number)
        return false;
    // The attribute offset decides where the times start. At 24 the redo begins with ctime and
    // then mtime. At 32 it begins at mtime. Any other offset is not used.
    switch (leAt<std::uint16_t>(rec, kRecAttrOffset)) {
    case 24:
        r.node.ctime = PackFileTime(leAt<std::uint64_t>(redo, 0));
        r.node.mtime = PackFileTime(leAt<std::uint64_t>(redo, 8));
        break;
    case 32:
        r.node.mtime = PackFileTime(leAt<std::uint64_t>(redo, 0));
        break;
    default:
        return false;
    }
    r.kind = kLsnTimes;
    r.node.id = *number;
    return true;
}

// A change-journal record written through the log.
bool LsnNonresidentValue(ByteView redo, const CLogContext& context, CLsnFileRec& r) {
    // Needs at least 62 bytes, and the 16-bit value at byte 4 must be 2.
    if (redo.size() <= 61 || leAt<std::uint16_t>(redo, 4) != 2)
        return false;
    const std::uint16_t nameBytes = leAt<std::uint16_t>(redo, 56);
    // The name's byte count at byte 56 must lie between 2 and 520 and fit after byte 60. For
    // example, 20 name bytes need a redo of 80 bytes and give a 10-character name.
    if (nameBytes < 2 || nameBytes > 520 || redo.size() < std::size_t{nameBytes} + 60)
        return false;
    const auto number = inMft(leAt<std::uint32_t>(redo, 8), context);
    if (!number)
        return false;
    r.kind = kLsnJournalRecord;
    r.node.id = *number;
    r.node.parentId = leAt<std::uint32_t>(redo, 16);
    r.usn = leAt<std::uint64_t>(redo, 24);
    SetNodeName(r.node, readName(redo, 60, nameBytes / 2));
    return true;
}

// Takes the redo when it is usable, else the undo. Usable means 1 to 63 bytes and not all zero.
// The chosen bytes become the node's run list as they stand.
bool LsnMappingPairs(ByteView rec, ByteView redo, ByteView undo, const CLogContext& context, CLsnFileRec& r) {
    auto usable = [](ByteView b) { return !b.empty() && b.size() <= 63 && !AllZero(b); };
    const ByteView pairs = usable(redo) ? redo : usable(undo) ? undo : ByteView{};
    auto number = mftRecordNumber(rec, context);
    if (pairs.empty() || !number)
        return false;
    r.kind = kLsnMappingPairs;
    r.node.id = *number;
    setRunList(r.node, pairs);
    return true;
}

bool LsnAttrSizes(ByteView rec, ByteView redo, ByteView undo, const CLogContext& context, CLsnFileRec& r) {
    // Only a 24-byte image counts, and the size is its third 64-bit value, at byte 16.
    auto usable = [](ByteView b) { return b.size() == 24 && !AllZero(b); };
    const ByteView sizes = usable(redo) ? redo : usable(undo) ? undo : ByteView{};
    auto number = mftRecordNumber(rec, context);
    if (sizes.empty() || !number)
        return false;
    r.kind = kLsnSize;
    r.node.id = *number;
    r.node.size = leAt<std::uint64_t>(sizes, 16);
    return true;
}

// Reads a directory index entry. The name length in characters is at byte 80, the namespace at 81
// and the name from 82. For example, 5 characters need an entry of at least 92 bytes.
bool LsnIndexEntry(ByteView entry, std::uint32_t kind, const CLogContext& context, CLsnFileRec& r) {
    const std::uint8_t chars = leAt<std::uint8_t>(entry, 80);
    if (chars == 0 || entry.size() < std::size_t{2} * chars + 82)
        return false;
    // The low 32 bits of the file reference at byte 0 give the record, and the 32 bits at byte 16
    // give the parent.
    const auto number = inMft(leAt<std::uint32_t>(entry, 0), context);
    if (!number)
        return false;
    r.kind = static_cast<std::uint16_t>(kind);
    r.sequence = leAt<std::uint16_t>(entry, 6);  // the file reference's top 16 bits
    r.node.id = *number;
    r.node.parentId = leAt<std::uint32_t>(entry, 16);
    r.node.size = leAt<std::uint64_t>(entry, 64);
    r.node.ctime = PackFileTime(leAt<std::uint64_t>(entry, 24));
    r.node.mtime = PackFileTime(leAt<std::uint64_t>(entry, 32));
    r.nameSpace = leAt<std::uint8_t>(entry, 81);
    r.node.setKind((leAt<std::uint32_t>(entry, 72) & kIndexFolderFlag) ? kKindDeletedFolder : kKindDeletedFile);
    SetNodeName(r.node, readName(entry, 82, chars));
    return true;
}

// Bits set (21) or cleared (22) in a bitmap: clusters of the volume, or an
// MFT record whose bit in $MFT's bitmap changed.
bool LsnBitmapBits(ByteView rec, ByteView redo, const CLogContext& context, bool set, CLsnFileRec& r) {
    // Clusters under 512 bytes are refused, because sectorsPerCluster would be zero.
    if (redo.size() < 8 || context.clusterBytes < 512)
        return false;
    const std::uint64_t bitOffset = leAt<std::uint32_t>(redo, 0);
    const std::uint32_t bitCount = leAt<std::uint32_t>(redo, 4);
    const std::uint64_t vcn = leAt<std::uint32_t>(rec, kRecTargetVcn);
    const std::uint64_t bitsPerCluster = std::uint64_t{context.clusterBytes} * 8;
    const std::uint64_t firstBit = vcn * bitsPerCluster + bitOffset;
    // A single bit whose target LCN lies outside $Bitmap's runs is read as an MFT bitmap change,
    // and firstBit is taken as the record number.
    if (!IsClusterBitmapPage(context, leAt<std::uint64_t>(rec, kRecFirstLcn), bitCount)) {
        const auto number = inMft(firstBit, context);
        if (!number)
            return false;
        r.kind = set ? kLsnMftBitSet : kLsnMftBitCleared;
        r.node.id = *number;
        return true;
    }
    const std::uint32_t sectorsPerCluster = context.clusterBytes / 512;
    std::uint8_t run[16];
    std::uint32_t length = 0;
    // Bit n is cluster n, so with 8 sectors per cluster bit 65636 starts at LBA 525088. The run
    // spans bitCount clusters of clusterBytes each.
    const std::uint64_t runLba = firstBit * sectorsPerCluster;
    if (!EncodeSingleRun(sectorsPerCluster, 0, runLba, std::uint64_t{context.clusterBytes} * bitCount, run, length))
        return false;
    r.kind = set ? kLsnClustersSet : kLsnClustersCleared;
    r.node.startLba = runLba;
    r.bitCount = bitCount;
    setRunList(r.node, asBytes(run, length));
    return true;
}

bool LsnClearBits(ByteView rec, ByteView redo, const CLogContext& context, CLsnFileRec& r) {
    return LsnBitmapBits(rec, redo, context, false, r);
}

}  // namespace

// Frees the three blocks each node owns and empties the vector. Records handed out by finish are
// released only here.
void FreeLsnFileRecs(std::vector<CLsnFileRec>& records) {
    for (CLsnFileRec& r : records) {
        MemFree(r.node.name);
        MemFree(r.node.extra);
        MemFree(r.node.childIds);
        r.node.name = nullptr;
        r.node.extra = nullptr;
        r.node.childIds = nullptr;
    }
    records.clear();
}

// Puts the records named in `order` first, in that order, and cuts off the rest. The entries of
// `order` must be distinct indices below records.size().
void ReorderLsnFileRecs(std::vector<CLsnFileRec>& records, const std::vector<std::uint32_t>& order) {
    // Where each record goes; those not named go past the end.
    constexpr std::uint32_t kUnnamed = ~std::uint32_t{0};
    std::vector<std::uint32_t> target(records.size(), kUnnamed);
    for (std::size_t k = 0; k < order.size(); ++k)
        target[order[k]] = static_cast<std::uint32_t>(k);
    // Unnamed records get the slots after the named ones, in their old order. For example, 4
    // records with order {2,0} give target {1,2,0,3}.
    std::uint32_t past = static_cast<std::uint32_t>(order.size());
    for (std::uint32_t& t : target)
        if (t == kUnnamed)
            t = past++;
    // Each swap puts one record in its place.
    for (std::size_t i = 0; i < records.size(); ++i)
        while (target[i] != i) {
            const std::uint32_t j = target[i];
            std::swap(records[i], records[j]);
            std::swap(target[i], target[j]);
        }
    records.resize(order.size());
}

// A thin wrapper, so the record parsers convert 64-bit file times in one place.
PackedTime PackFileTime(std::uint64_t fileTime) { return FileTimeToPackedTime(fileTime); }

// ---- pages and records ----

namespace {

// Only pages with one of the four magics are fixed up. The sequence array must start under byte
// 512 and hold 9 entries: the check value and one per 512-byte sector, eight in all.
void fixupLogPage(MutableByteView page) {
    if (!isPageMagic(page, "RCRD") && !isPageMagic(page, "RSTR") && !isPageMagic(page, "BAAD") &&
        !isPageMagic(page, "CHKD"))
        return;
    const std::uint16_t usa = leAt<std::uint16_t>(page, kPageUsaOffset);
    if (usa >= 512 || leAt<std::uint16_t>(page, kPageUsaCount) != 9)
        return;
    const std::uint16_t usn = leAt<std::uint16_t>(page, usa);
    // All eight sector tails are checked before any is written, so a torn page is left exactly as
    // read.
    for (std::size_t s = 0; s < 8; ++s)
        if (leAt<std::uint16_t>(page, s * 512 + 510) != usn)
            return;  // a torn page: its records are read as they stand
    // For example, with the array at byte 40, the check value is at 40 and the replacements are
    // read from 42 to 56 into each sector's last two bytes.
    for (std::size_t s = 0; s < 8; ++s)
        writeLe<std::uint16_t>(page, s * 512 + 510, leAt<std::uint16_t>(page, usa + 2 + 2 * s));
}

}  // namespace

// Only whole pages are fixed up. A trailing part page, or data under kMinLogFileBytes, is left
// untouched.
void FixupLogPages(MutableByteView data) {
    if (data.size() < kMinLogFileBytes)
        return;
    for (std::size_t at = 0; data.size() - at >= kLogPageBytes; at += kLogPageBytes)
        fixupLogPage(data.subspan(at, kLogPageBytes));
}

// Needs the header up to the undo length field (0x3C bytes). A compensation record with no undo
// and zero redo offset passes only when both its previous and undo-next LSNs are zero.
bool IsLogRecordHeader(ByteView b, std::size_t offset) {
    const ByteView rec = slice(b, offset, kRecUndoLength + 2);
    if (rec.empty())
        return false;
    const std::uint16_t redoOp = leAt<std::uint16_t>(rec, kRecRedoOp);
    const std::uint16_t undoOp = leAt<std::uint16_t>(rec, kRecUndoOp);
    const std::uint16_t redoOffset = leAt<std::uint16_t>(rec, kRecRedoOffset);
    const std::uint16_t undoOffset = leAt<std::uint16_t>(rec, kRecUndoOffset);
    if (redoOp == kOpCompensation && undoOp == 0 && redoOffset == 0)
        return leAt<std::uint64_t>(rec, kRecPrevLsn) == 0 && leAt<std::uint64_t>(rec, kRecUndoNextLsn) == 0;
    // Any other record needs opcodes under 256, redo data right after the client header, and undo
    // data at the same place or after the 8-aligned redo. For example, a redo length of 13 allows
    // an undo offset of 40 or 56.
    if (redoOp >= 256 || undoOp >= 256 || redoOffset != kDataAfterHeader)
        return false;
    return undoOffset == kDataAfterHeader ||
           undoOffset == kDataAfterHeader + roundUp8(leAt<std::uint16_t>(rec, kRecRedoLength));
}

// Scans 8-byte steps from `offset` for a header whose implied length lands on another header that
// points back at it. `offset` changes only on success.
bool FindNextLogRecord(ByteView b, std::size_t& offset) {
    for (std::size_t at = offset; at + kResyncRoom < b.size(); at += 8) {
        if (!IsLogRecordHeader(b, at))
            continue;
        const std::uint64_t redoLength = leAt<std::uint16_t>(b, at + kRecRedoLength);
        const std::uint64_t undoOffset = leAt<std::uint16_t>(b, at + kRecUndoOffset);
        const std::uint64_t undoLength = leAt<std::uint16_t>(b, at + kRecUndoLength);
        // With undo data after the redo, the length is redo + 88 + undo. Otherwise it runs to the
        // undo's end. For example, redo 13, undo offset 56 and undo 8 give 109, so the next header
        // is expected 112 bytes on.
        const std::uint64_t length = undoOffset > kDataAfterHeader ? redoLength + 88 + undoLength
                                                                  : kClientStart + undoOffset + undoLength;
        const std::uint64_t next = at + roundUp8(length);
        if (next > b.size() || b.size() - next < kLogRecordHeadBytes || !IsLogRecordHeader(b, next))
            continue;
        const std::uint64_t prev = leAt<std::uint64_t>(b, next + kRecPrevLsn);
        // The following record must chain to this one, through its previous LSN, or begin a chain
        // with zero.
        if (prev == 0 || prev == leAt<std::uint64_t>(b, at + kRecLsn)) {
            offset = at;
            return true;
        }
    }
    return false;
}

// Mends the record in place rather than rejecting it. Only a size outside the record bounds, or
// client data longer than the record, gives false.
bool CheckLogRecordHeader(MutableByteView rec) {
    if (rec.size() < kLogRecordHeadBytes || rec.size() > kMaxLogRecordBytes)
        return false;
    const std::uint64_t clientLength = leAt<std::uint32_t>(rec, kRecClientLength);
    if (kClientStart + clientLength > rec.size())
        return false;
    // LSNs above kMaxSaneLsn become zero, so they match no chain in LinkBitmapRecords.
    for (std::size_t field : {kRecLsn, kRecPrevLsn})
        if (leAt<std::uint64_t>(rec, field) > kMaxSaneLsn)
            writeLe<std::uint64_t>(rec, field, 0);
    for (auto [offsetField, lengthField] : {std::pair{kRecRedoOffset, kRecRedoLength},
                                            std::pair{kRecUndoOffset, kRecUndoLength}}) {
        // A redo or undo area that passes the client data gets length 0. For example, client
        // length 80, offset 40 and length 48 end at 88, so the length is zeroed and slice later
        // gives an empty view.
        const std::uint64_t end = std::uint64_t{leAt<std::uint16_t>(rec, offsetField)} + leAt<std::uint16_t>(rec, lengthField);
        if (end > clientLength)
            writeLe<std::uint16_t>(rec, lengthField, 0);
    }
    return true;
}

// ---- bitmap records ----

namespace {

// One bitmap change: the opcode, the header's target VCN, and the first bit and bit count from the
// redo.
struct BitRange {
    std::uint16_t op;
    std::uint64_t vcn;
    std::uint32_t offset;
    std::uint32_t count;
};

// Returns nothing for opcodes other than set and clear, for a redo under 8 bytes, or for a redo
// that lies outside the record.
std::optional<BitRange> bitRange(ByteView rec) {
    const std::uint16_t op = leAt<std::uint16_t>(rec, kRecRedoOp);
    if ((op != kOpSetBits && op != kOpClearBits) || leAt<std::uint16_t>(rec, kRecRedoLength) < 8)
        return std::nullopt;
    const ByteView redo = slice(rec, kClientStart + leAt<std::uint16_t>(rec, kRecRedoOffset), 8);
    if (redo.empty())
        return std::nullopt;
    return BitRange{op, leAt<std::uint32_t>(rec, kRecTargetVcn), leAt<std::uint32_t>(redo, 0),
                    leAt<std::uint32_t>(redo, 4)};
}

// Two checked bitmap records in LSN order: when `second` goes on with the
// allocation of `first` past a bitmap cluster's end, it is given the one
// range of both, and true comes back (`first` is done with).
bool mergeBitmapRanges(const CLogContext& context, ByteView first, MutableByteView second) {
    const std::uint64_t bitsPerCluster = std::uint64_t{context.clusterBytes} * 8;
    const auto a = bitRange(first);
    const auto b = bitRange(second);
    if (bitsPerCluster == 0 || !a || !b || a->op != b->op || b->offset != 0 || a->vcn >= b->vcn)
        return false;
    const std::uint64_t endBit = std::uint64_t{a->offset} + a->count;
    if (endBit % bitsPerCluster != 0 || endBit / bitsPerCluster != b->vcn - a->vcn)
        return false;
    // One allocation that crossed a bitmap cluster: one range.
    writeLe<std::uint64_t>(second, kRecTargetVcn, leAt<std::uint64_t>(first, kRecTargetVcn));
    writeLe<std::uint64_t>(second, kRecFirstLcn, leAt<std::uint64_t>(first, kRecFirstLcn));
    const std::size_t redo = kClientStart + leAt<std::uint16_t>(second, kRecRedoOffset);
    const std::uint64_t total = std::uint64_t{a->count} + b->count;
    writeLe<std::uint32_t>(second, redo, a->offset);
    // The summed count is capped so it fits the 32-bit field.
    writeLe<std::uint32_t>(second, redo + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
    return true;
}

}  // namespace

// Any count other than one bit counts as a cluster bitmap change. A single bit counts only when
// its LCN's LBA falls in a non-hole run of $Bitmap. For example, 8 sectors per cluster and LCN 100
// give LBA 800, which lies inside a run at 768 of 64 sectors.
bool IsClusterBitmapPage(const CLogContext& context, std::uint64_t firstLcn, std::uint32_t bitCount) {
    if (bitCount != 1)
        return true;
    const std::uint64_t sectorsPerCluster = context.clusterBytes / 512;
    // An LCN whose LBA would overflow is treated as not in the bitmap.
    if (sectorsPerCluster == 0 || firstLcn > ~std::uint64_t{0} / sectorsPerCluster)
        return false;
    const std::uint64_t lba = firstLcn * sectorsPerCluster;
    return std::any_of(context.bitmapRuns.begin(), context.bitmapRuns.end(), [&](const CDataRun& r) {
        return !r.hole && lba >= r.startLba && lba - r.startLba < r.sectorCount;
    });
}

// ---- record parse ----

void DepthAnalysisProgress(std::size_t index, std::size_t count) {
    // Posts when the records left are a multiple of kProgressStep. For 1000 records that happens
    // at indices 266 and 633, showing 26% and 63%.
    if (count == 0 || (count - index) % kProgressStep != 0)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "%s  %d%%", GetLangText("DepthAnalysis").c_str(),
                  static_cast<int>(index * 100 / count));
    PostProgressText(GetLangText("WaitScanData"), text, "");
}

// Turns one checked record into a CLsnFileRec. The client data must fit, and both offsets must lie
// within a page. Redo and undo views that fall outside come out empty.
bool ParseLogRecord(ByteView rec, const CLogContext& context, std::uint32_t position, CLsnFileRec& out) {
    if (rec.size() <= kLogRecordHeadBytes)
        return false;
    const std::uint64_t clientLength = leAt<std::uint32_t>(rec, kRecClientLength);
    const std::uint16_t redoOffset = leAt<std::uint16_t>(rec, kRecRedoOffset);
    const std::uint16_t undoOffset = leAt<std::uint16_t>(rec, kRecUndoOffset);
    if (rec.size() < kClientStart + clientLength || redoOffset > kLogPageBytes || undoOffset > kLogPageBytes)
        return false;
    const ByteView redo = slice(rec, kClientStart + redoOffset, leAt<std::uint16_t>(rec, kRecRedoLength));
    const ByteView undo = slice(rec, kClientStart + undoOffset, leAt<std::uint16_t>(rec, kRecUndoLength));
    CLsnFileRec r;
    bool filled = false;
    const std::uint16_t op = leAt<std::uint16_t>(rec, kRecRedoOp);
    switch (op) {
    case kOpInitFileRecord:
        filled = LsnInitFileRecord(rec, redo, context, r);
        break;
    case kOpDeallocFileRecord:
        // A deallocation carries nothing but the record it frees, taken from the cluster block and
        // VCN.
        if (auto number = mftRecordNumber(rec, context)) {
            r.kind = kLsnDeallocRecord;
            r.node.id = *number;
            filled = true;
        }
        break;
    case kOpUpdateResidentValue:
        filled = LsnResidentValue(rec, redo, context, r);
        break;
    case kOpUpdateNonresidentValue:
        filled = LsnNonresidentValue(redo, context, r);
        break;
    case kOpUpdateMappingPairs:
        filled = LsnMappingPairs(rec, redo, undo, context, r);
        break;
    case kOpSetNewAttributeSizes:
        filled = LsnAttrSizes(rec, redo, undo, context, r);
        break;
    case kOpAddIndexEntryRoot:
    case kOpAddIndexEntryAllocation:
        filled = LsnIndexEntry(redo, kLsnIndexAdd, context, r);
        break;
    case kOpDeleteIndexEntryRoot:
    case kOpDeleteIndexEntryAllocation:
        // A deletion is read from its undo image, the entry as it stood before it went.
        filled = LsnIndexEntry(undo, kLsnIndexDelete, context, r);
        break;
    case kOpSetBits:
        filled = LsnBitmapBits(rec, redo, context, true, r);
        break;
    case kOpClearBits:
        filled = LsnClearBits(rec, redo, context, r);
        break;
    default:
        break;
    }
    // Whatever a parser attached to the node is released before giving up.
    if (!filled) {
        FreeFileNode(&r.node);
        return false;
    }
    r.position = position;
    r.recordNumber = r.node.id;
    r.parent = r.node.parentId;
    r.lsn = leAt<std::uint64_t>(rec, kRecLsn);
    r.previousLsn = leAt<std::uint64_t>(rec, kRecPrevLsn);
    r.attrOffset = leAt<std::uint16_t>(rec, kRecAttrOffset);
    // The node's blocks pass to `out` with the copy, and `r` is not freed afterwards.
    out = r;
    return true;
}

// Gives cluster-bitmap records the MFT record they served, taken from the records logged next.
// Index 0 and the last four records are never examined, so fewer than six records change nothing.
void LinkBitmapRecords(std::vector<CLsnFileRec>& records) {
    auto names = [](std::uint32_t kind) {
        return kind == kLsnSize || kind == kLsnMappingPairs || kind == kLsnIndexAdd || kind == kLsnIndexDelete;
    };
    auto isClusters = [](std::uint32_t kind) { return kind == kLsnClustersSet || kind == kLsnClustersCleared; };
    auto take = [](CLsnFileRec& r, std::uint32_t number) {
        r.recordNumber = number;
        r.node.id = number;
    };
    for (std::size_t i = 1; i + 4 < records.size(); ++i) {
        CLsnFileRec& r = records[i];
        if (!isClusters(r.kind))
            continue;
        const CLsnFileRec& a = records[i + 1];
        const CLsnFileRec& b = records[i + 2];
        const CLsnFileRec& c = records[i + 3];
        std::optional<std::uint32_t> candidate;
        // A following record that chains back to this one and names a file wins first, then the
        // one after it, and then whatever comes next, chained or not.
        if (b.previousLsn == r.lsn && names(b.kind))
            candidate = b.recordNumber;
        else if (c.previousLsn == r.lsn && names(c.kind))
            candidate = c.recordNumber;
        else if (names(a.kind))
            candidate = a.recordNumber;
        // A rename: the old entry deleted twice over, the new one added.
        if (a.kind == kLsnIndexDelete && b.kind == kLsnIndexDelete && c.kind == kLsnIndexAdd &&
            a.recordNumber == c.recordNumber && a.previousLsn == r.lsn && b.previousLsn == a.lsn &&
            c.previousLsn == b.lsn)
            candidate = b.recordNumber;
        // The number also flows back through earlier cluster records chained to this one by
        // previous LSN.
        if (candidate) {
            take(r, *candidate);
            for (std::size_t j = i; j > 0; --j) {
                CLsnFileRec& before = records[j - 1];
                if (before.lsn != records[j].previousLsn || !isClusters(before.kind))
                    break;
                take(before, *candidate);
            }
        } else {
            // With no file named after it, a cluster change of the same direction as a preceding
            // MFT bit change takes that record's number.
            const CLsnFileRec& p = records[i - 1];
            if ((p.kind == kLsnMftBitSet && r.kind == kLsnClustersSet) ||
                (p.kind == kLsnMftBitCleared && r.kind == kLsnClustersCleared))
                take(r, p.recordNumber);
        }
    }
}

// ---- the analysis, window by window ----

namespace {

// A page of sound records holds at most this many (each of at least its
// headers' 88 bytes, and one carried in): the room the analysis sets aside
// for a log of its size, which the system gives as it is used, so the
// bound costs nothing. A damaged log may hold more; they find room as the
// vectors grow.
constexpr std::uint64_t kRecordsPerPage = (kLogPageBytes - kPageRecordsStart) / kLogRecordHeadBytes + 1;
// Bitmap records keep their bytes in blocks of at most this size; a small
// log's blocks are smaller, since each block is zeroed when it is taken and
// the analysis of a small log is not to pay for a big one's.
constexpr std::size_t kBitmapBlockBytes = 0x100000;
static_assert(kBitmapBlockBytes >= kMaxLogRecordBytes, "a record fits in one block");

// The whole pages of `bytes` rounded up, and at least one.
std::size_t wholePages(std::uint64_t bytes) {
    // For example, with 4096-byte pages 4097 bytes give 2, and 0 bytes still give 1.
    return static_cast<std::size_t>(std::max<std::uint64_t>((bytes + kLogPageBytes - 1) / kLogPageBytes, 1));
}

}  // namespace

// The window is a whole number of pages, at least one and no more than the log needs. Bitmap
// blocks are a sixteenth of the log, clamped between one record and 1 MiB. The static_assert keeps
// the clamp's bounds ordered, so a 64 MiB log gets 1 MiB blocks.
CLogAnalysis::CLogAnalysis(const CLogContext& context, std::uint64_t logBytes, std::size_t windowBytes)
    : context_(context),
      windowBytes_(std::min(std::max<std::size_t>(windowBytes / kLogPageBytes, 1), wholePages(logBytes)) * kLogPageBytes),
      bitmapBlockBytes_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(logBytes / 16, kMaxLogRecordBytes, kBitmapBlockBytes))) {
    // Reserves for the largest number of records the log's pages could hold.
    const std::uint64_t room = std::min(logBytes, kMaxLogFileBytes) / kLogPageBytes * kRecordsPerPage;
    entries_.reserve(static_cast<std::size_t>(room));
    parsed_.reserve(static_cast<std::size_t>(room));
}

// Frees whatever parsed_ still holds, which is nothing once finish has handed the records out.
CLogAnalysis::~CLogAnalysis() { FreeLsnFileRecs(parsed_); }

// Pieces may have any size. The window is allocated at the first byte, and bytes are copied until
// it fills. A full window is analysed at once, and because the window is whole pages, held_
// returns to zero.
void CLogAnalysis::add(ByteView bytes) {
    while (!bytes.empty()) {
        if (!window_)
            window_.reset(static_cast<std::uint8_t*>(MemAlloc(windowBytes_, kSiteLogData)));
        const std::size_t n = std::min(bytes.size(), windowBytes_ - held_);
        std::memcpy(window_.get() + held_, bytes.data(), n);
        held_ += n;
        bytes = bytes.subspan(n);
        if (held_ == windowBytes_)
            analyseHeld();
    }
}

// Fixes up and splits the whole pages held; a part page stays.
void CLogAnalysis::analyseHeld() {
    const std::size_t pages = held_ / kLogPageBytes;
    const MutableByteView held(reinterpret_cast<std::byte*>(window_.get()), held_);
    for (std::size_t i = 0; i < pages; ++i) {
        const MutableByteView page = held.subspan(i * kLogPageBytes, kLogPageBytes);
        // Every page is fixed up, but only RCRD pages are split. A restart page in between leaves
        // a pending carry in place.
        fixupLogPage(page);
        // A record carried out of a page goes on in the next RCRD page.
        if (isPageMagic(page, "RCRD"))
            splitPage(page, nextPage_ + static_cast<std::uint32_t>(i));
    }
    // The page index runs on across windows, so positions are byte offsets in the whole log.
    nextPage_ += static_cast<std::uint32_t>(pages);
    held_ -= pages * kLogPageBytes;
    // A part page is moved to the window's front to be completed by the next bytes.
    std::memmove(window_.get(), window_.get() + pages * kLogPageBytes, held_);
}

// Splits one page, carrying a record that goes on into the next page.
void CLogAnalysis::splitPage(ByteView page, std::uint32_t pageIndex) {
    // The joined buffer is this page's header, then the carried bytes, then this page's records,
    // carryLength_ + one page in all.
    if (carryLength_ >= 1 && carryLength_ < kLogPageBytes) {
        std::vector<std::byte> joined(2 * kLogPageBytes);
        std::memcpy(joined.data(), page.data(), kPageRecordsStart);
        std::memcpy(joined.data() + kPageRecordsStart, carry_.data(), carryLength_);
        std::memcpy(joined.data() + kPageRecordsStart + carryLength_, page.data() + kPageRecordsStart,
                    kLogPageBytes - kPageRecordsStart);
        splitRecords(ByteView(joined).first(carryLength_ + kLogPageBytes), pageIndex, carryLength_);
    } else {
        splitRecords(page, pageIndex, 0);
    }
    carryLength_ = 0;
    const std::uint64_t lastLsn = leAt<std::uint64_t>(page, kPageLastLsn);
    const std::uint64_t lastEndLsn = leAt<std::uint64_t>(page, kPageLastEndLsn);
    const std::uint16_t next = leAt<std::uint16_t>(page, kPageNextRecord);
    // A page whose last LSN is past its last end LSN has a record that runs on. It is carried only
    // when the next-record offset holds that LSN. With 4096-byte pages, an offset of 4000 carries
    // 96 bytes.
    if (lastLsn > lastEndLsn && next >= kPageRecordsStart && next < kLogPageBytes &&
        leAt<std::uint64_t>(page, next) == lastLsn) {
        carryLength_ = kLogPageBytes - next;
        std::memcpy(carry_.data(), page.data() + next, carryLength_);
    }
}

// Splits one buffer of records (a page, or a carried record and a page);
// `carried` is the number of bytes carried in front of the page's records.
void CLogAnalysis::splitRecords(ByteView b, std::uint32_t pageIndex, std::uint32_t carried) {
    if (b.size() < kMinSplitBytes)
        return;
    const std::uint64_t lastLsn = leAt<std::uint64_t>(b, kPageLastLsn);
    const std::uint64_t lastEndLsn = leAt<std::uint64_t>(b, kPageLastEndLsn);
    std::size_t offset = kPageRecordsStart;
    while (offset + kLogRecordHeadBytes < b.size()) {
        if (!IsLogRecordHeader(b, offset) && !FindNextLogRecord(b, offset))
            break;
        const std::uint64_t lsn = leAt<std::uint64_t>(b, offset + kRecLsn);
        const std::uint64_t recordLength = kClientStart + leAt<std::uint32_t>(b, offset + kRecClientLength);
        const std::size_t remaining = b.size() - offset;
        if (remaining > kLogRecordHeadBytes && remaining >= recordLength &&
            isCollectedOp(leAt<std::uint16_t>(b, offset + kRecRedoOp))) {
            // The bytes the record holds, and at least the headers' worth:
            // nothing past its own data is ever read.
            const std::size_t length = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining, std::max<std::uint64_t>(recordLength, kLogRecordHeadBytes + 1)));
            std::uint64_t position = std::uint64_t{pageIndex} * kLogPageBytes + offset;
            // A record in the carried bytes began in the page before.
            const std::uint64_t back = carried + (carried && offset < kPageRecordsStart + carried ? kPageRecordsStart : 0);
            position = position >= back ? position - back : 0;
            take(static_cast<std::uint32_t>(position), lsn, b.subspan(offset, length));
        }
        if (lastLsn > lastEndLsn && lsn == lastEndLsn)
            break;  // the rest of the page is the record that goes on in the next
        // A record that reaches the buffer's end ends the walk. Each record is at least 0x30
        // bytes, so the walk always moves on.
        if (recordLength >= b.size() - offset)
            break;
        offset += static_cast<std::size_t>(recordLength);
    }
}

// Checks and parses one record. It is checked on a copy of its own: a
// record shorter than its headers shares bytes with the next one, which
// the check's mends must not reach.
void CLogAnalysis::take(std::uint32_t position, std::uint64_t lsn, ByteView bytes) {
    scratch_.assign(bytes.begin(), bytes.end());
    const MutableByteView rec(scratch_);
    // Every record gets an entry, dropped or not. The LSN drives the sort in finish, and the index
    // points into bitmaps_ or parsed_ according to `taken`.
    Entry e{lsn, 0, Taken::Dropped};
    if (CheckLogRecordHeader(rec)) {
        // Bitmap records are kept as bytes, not parsed yet, so that finish can merge ranges split
        // over bitmap clusters before they are read.
        if (bitRange(rec)) {
            e.taken = Taken::Bitmap;
            e.index = static_cast<std::uint32_t>(bitmaps_.size());
            const MutableByteView kept = keepBytes(rec);
            bitmaps_.push_back({kept.data(), static_cast<std::uint32_t>(kept.size()), position});
        } else if (CLsnFileRec r; ParseLogRecord(rec, context_, position, r)) {
            e.taken = Taken::Record;
            e.index = static_cast<std::uint32_t>(parsed_.size());
            parsed_.push_back(r);
        } else {
            e.taken = Taken::Nothing;
        }
    }
    entries_.push_back(e);
}

// A record goes into the current block only if it fits whole, and otherwise a fresh block is
// taken. Blocks never move, so the pointers in bitmaps_ hold until bitmapBlocks_ is cleared.
MutableByteView CLogAnalysis::keepBytes(ByteView bytes) {
    if (bitmapBlocks_.empty() || bitmapBlockBytes_ - blockUsed_ < bytes.size()) {
        bitmapBlocks_.emplace_back(static_cast<std::uint8_t*>(MemAlloc(bitmapBlockBytes_, kSiteLogRecord)));
        blockUsed_ = 0;
    }
    auto* at = reinterpret_cast<std::byte*>(bitmapBlocks_.back().get()) + blockUsed_;
    std::memcpy(at, bytes.data(), bytes.size());
    blockUsed_ += bytes.size();
    return {at, bytes.size()};
}

// Must come after the last add. Any part page left in the window is never split.
void CLogAnalysis::finish(std::vector<CLsnFileRec>& records) {
    if (window_)
        analyseHeld();
    window_.reset();
    // LSN order; of records read twice (a page's tail copies repeat them)
    // the first read stands.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.lsn < b.lsn; });
    // Then the bitmap ranges that go on past a bitmap cluster become one.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // entries_[i - 1] still holds the sorted neighbour, because writes reach only indices up
        // to the one being read. A parsed duplicate's node is freed here and left out of `order`.
        if (i > 0 && e.lsn == entries_[i - 1].lsn) {
            if (e.taken == Taken::Record)
                FreeFileNode(&parsed_[e.index].node);
            continue;
        }
        if (e.taken == Taken::Dropped)
            continue;
        // A merge lowers kept, so the merged second record takes the place of the first.
        if (kept > 0 && e.taken == Taken::Bitmap && entries_[kept - 1].taken == Taken::Bitmap) {
            const BitmapRecord& first = bitmaps_[entries_[kept - 1].index];
            const BitmapRecord& second = bitmaps_[e.index];
            if (mergeBitmapRanges(context_, ByteView(first.bytes, first.length),
                                  MutableByteView(second.bytes, second.length)))
                --kept;
        }
        entries_[kept++] = e;
    }
    // The records in that order, parsed_ put in it in place.
    std::vector<std::uint32_t> order;
    order.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        DepthAnalysisProgress(i, kept);
        const Entry& e = entries_[i];
        if (e.taken == Taken::Record) {
            order.push_back(e.index);
        } else if (e.taken == Taken::Bitmap) {
            const BitmapRecord& b = bitmaps_[e.index];
            // Merged bitmap records are parsed only now, from their rewritten bytes, and appended
            // after the records already parsed.
            if (CLsnFileRec r; ParseLogRecord(ByteView(b.bytes, b.length), context_, b.position, r)) {
                order.push_back(static_cast<std::uint32_t>(parsed_.size()));
                parsed_.push_back(r);
            }
        }
    }
    // Swapping with empty vectors gives the memory back before the records are handed out.
    std::vector<Entry>().swap(entries_);
    std::vector<BitmapRecord>().swap(bitmaps_);
    bitmapBlocks_.clear();
    ReorderLsnFileRecs(parsed_, order);
    // The records move out without a copy when the caller has none. Otherwise they are appended,
    // and parsed_ is emptied without freeing, since records now owns their blocks.
    if (records.empty()) {
        records.swap(parsed_);
    } else {
        records.insert(records.end(), parsed_.begin(), parsed_.end());
        std::vector<CLsnFileRec>().swap(parsed_);
    }
    LinkBitmapRecords(records);
}

// Analyses a log already held in memory, in one add. A size outside the log bounds adds nothing to
// `records`.
void AnalyseLogFile(MutableByteView data, std::uint32_t clusterBytes, const DataRunList& bitmapRuns,
                    std::vector<CLsnFileRec>& records, std::uint64_t mftRecords) {
    if (data.size() < kMinLogFileBytes || data.size() > kMaxLogFileBytes)
        return;
    CLogContext context;
    context.clusterBytes = clusterBytes;
    context.bitmapRuns = bitmapRuns;
    context.mftRecords = mftRecords;
    CLogAnalysis analysis(context, data.size());
    analysis.add(data);
    analysis.finish(records);
}

// ---- the step ----

bool GetBitmapRunsForLog(CPartInfo& part, DataRunList& runs) {
    // Record kRecBitmap must exist with that number and the name $Bitmap.
    runs.clear();
    if (part.nodes().nodeCount <= kRecBitmap)
        return false;
    const CFileNode* node = foundFiles()->GetFileNode(part, kRecBitmap);
    if (!node || node->id != kRecBitmap || NodeName(*node) != u"$Bitmap" || !GetNtfsNodeRuns(part, *node, runs))
        return false;
    // Runs are made relative to the partition start, to match the LBAs that IsClusterBitmapPage
    // derives from LCNs.
    for (CDataRun& r : runs)
        if (!r.hole && r.startLba >= part.startLba)
            r.startLba -= part.startLba;
    return true;
}

// Finds record 2 as $LogFile within the size bounds. The cluster size comes from the boot sector's
// sectors per cluster, and $Bitmap's runs must also be found, or nothing is returned.
bool FindLogFile(CPartInfo& part, const CFileNode*& logFile, CLogContext& context) {
    constexpr std::uint32_t kRecLogFile = 2;
    logFile = nullptr;
    if (part.nodes().nodeCount <= kRecLogFile || !part.nodes().pages[0])
        return false;
    const CFileNode* node = foundFiles()->GetFileNode(part, kRecLogFile);
    if (!node || node->id != kRecLogFile || NodeName(*node) != u"$LogFile" || node->size < kMinLogFileBytes ||
        node->size > kMaxLogFileBytes)
        return false;
    const auto spc = RecordSectorsPerCluster(asBytes(part.bootSector.data(), part.bootSector.size()));
    if (!spc || !GetBitmapRunsForLog(part, context.bitmapRuns))
        return false;
    context.clusterBytes = *spc * 512;
    logFile = node;
    return true;
}

bool ParseLogAndBitmap(CPartInfo& part, const CDiskHandle& disk, const CFileNode& logFile,
                       const CLogContext& context, std::vector<CLsnFileRec>& records,
                       const platform::StatusWord* runState) {
    DataRunList runs;
    if (!GetNtfsNodeRuns(part, logFile, runs))
        return false;
    CLogAnalysis analysis(context, logFile.size);
    const std::uint64_t want = logFile.size;
    // A failing disk's bad sector reads as zeros: the page it lies in loses
    // its records (its fixup fails, or its header is gone), the other pages
    // give theirs, and the sectors lost are told like a lost folder's.
    CRunReader reader(disk);
    bool stopped = false;
    // Pieces go to the analysis as they are read. Unreadable sector ranges are noted as read
    // losses, and a stop request ends the read at the next piece.
    const std::uint64_t at = reader.Read(runs, 0, want, [&](ByteView piece, GoodBytes good) {
        if (good.count < piece.size())
            for (const SectorRange& lost : reader.PieceUnread().runs)
                NoteParseReadLoss({"$LogFile", 0, lost.lba, lost.sectors, {}});
        analysis.add(piece);
        stopped = runState && runState->load() == platform::kStatusStopRequested;
        return !stopped;
    });
    // A stopped run gives no records at all.
    if (stopped)
        return false;
    // A read that stopped early leaves the rest zero, as in a fresh buffer.
    static constexpr std::array<std::byte, kLogPageBytes> kZeros{};
    // Zeros pad the analysis out to the full log size. For example, want 10000 with 3000 read adds
    // 4096 and then 2904.
    for (std::uint64_t left = at; left < want; left += std::min<std::uint64_t>(want - left, kZeros.size()))
        analysis.add(ByteView(kZeros).first(static_cast<std::size_t>(std::min<std::uint64_t>(want - left, kZeros.size()))));
    analysis.finish(records);
    // True only when some record came out.
    return !records.empty();
}

void ParseNtfsLsn(platform::StatusWord& runState, CPartInfo& part, const CDiskHandle& disk,
                  const DataRunList& mftRuns) {
    // Does nothing when the NoParseLsn setting is "1" or a stop is already requested.
    if (GetBaseCfg("NoParseLsn") == "1" || runState.load() == platform::kStatusStopRequested)
        return;
    std::uint64_t mftSectors = 0;
    for (const CDataRun& run : mftRuns)
        mftSectors += run.sectorCount;
    // The MFT's size in records is its run sectors divided by the sectors of one record.
    const std::uint64_t mftRecords = mftSectors / kRecordSectors;
    const CFileNode* logFile = nullptr;
    CLogContext context;
    context.mftRecords = mftRecords;
    if (!FindLogFile(part, logFile, context))
        return;
    // The change journal first: its window is given back before the log's
    // records take their room.
    CUsnJournal journal;
    if (CollectUsnRecords(part, journal, mftRecords))
        SortUsnRecords(journal);
    std::vector<CLsnFileRec> records;
    if (ParseLogAndBitmap(part, disk, *logFile, context, records, &runState)) {
        LiveSequences live(disk, part, mftRuns);
        // Log records are reconciled against the change journal, with each record's live sequence
        // looked up on disk when asked for.
        ReconcileLogRecords(records, part, journal, [&](std::uint32_t number) { return live.Of(number); });
    }
    // Records are freed whether or not they were reconciled.
    FreeLsnFileRecs(records);
}

}  // namespace ntfs
