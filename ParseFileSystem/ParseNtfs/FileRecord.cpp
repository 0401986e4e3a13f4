#include "ParseFileSystem/ParseNtfs/FileRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Base/PackedTime.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/RecordMerge.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace ntfs {
namespace {

constexpr std::uint16_t kSiteName = 2102;
constexpr std::uint16_t kSiteRuns = 2103;

std::size_t recordEnd(ByteView record) { return std::min(record.size(), kRecordBytes); }

// Hands the start LBA of each extent of a directory's index blocks to the
// scan engine. Only a non-resident attribute whose run list lies inside it
// and is 3 to 1024 bytes long counts.
void GetIndexAllocRuns(const CPartInfo& part, ByteView record, const AttrRef& attr) {
    if (!attr.nonResident)
        return;
    auto h = ReadNonResidentHeader(record, attr);
    if (!h || h->runsOffset > 1024 || h->runsOffset >= attr.length)
        return;
    if (h->mappingPairs.size() < 3 || h->mappingPairs.size() > 1024)
        return;
    DataRunList runs;
    if (!MappingPairsToRuns(h->mappingPairs, runs) || !RunsToSectors(runs, part))
        return;
    for (const CDataRun& r : runs)
        if (!r.hole)
            AddIndexAllocLba(r.startLba);
}

}  // namespace

namespace {

constexpr std::uint16_t kRecordUsaCount = 3;  // the sequence number, then one tail per 512-byte sector
constexpr std::size_t kMinUsaOffset = 0x28;   // past the header's fixed fields
constexpr std::size_t kMaxUsaOffset = kSectorBytes - 2 - 2 * kRecordUsaCount;

bool usaOffsetSane(std::size_t usa) { return usa >= kMinUsaOffset && usa <= kMaxUsaOffset && (usa & 1) == 0; }

// Whether each sector's last two bytes are the sequence number at `usa`.
bool tailsCarry(ByteView record, std::size_t usa) {
    const std::uint16_t number = leAt<std::uint16_t>(record, usa);
    for (std::size_t i = 1; i < kRecordUsaCount; ++i)
        if (leAt<std::uint16_t>(record, kSectorBytes * i - 2) != number)
            return false;
    return true;
}

}  // namespace

bool ApplyFixup(MutableByteView record) {
    if (record.size() < kRecordBytes)
        return false;
    std::size_t usa = leAt<std::uint16_t>(record, kRecUsaOffsetOffset);
    const bool holds = usaOffsetSane(usa) && leAt<std::uint16_t>(record, kRecUsaCountOffset) == kRecordUsaCount &&
                       tailsCarry(record, usa);
    if (!usaOffsetSane(usa) || (!holds && usa != kRecDefaultUsaOffset && !tailsCarry(record, usa) &&
                                tailsCarry(record, kRecDefaultUsaOffset)))
        usa = kRecDefaultUsaOffset;
    for (std::size_t i = 0; i < 2; ++i) {
        std::size_t from = usa + 2 + 2 * i;
        std::size_t to = 512 * (i + 1) - 2;
        record[to] = record[from];
        record[to + 1] = record[from + 1];
    }
    return holds;
}

bool IsFileRecord(ByteView record) {
    return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

bool MayBeFileRecord(ByteView record) {
    if (record.size() < 4)
        return false;
    if (std::memcmp(record.data(), "BAAD", 4) == 0)
        return true;
    const std::uint32_t flipped = leAt<std::uint32_t>(record, 0) ^ leAt<std::uint32_t>(asBytes("FILE", 4), 0);
    return std::popcount(flipped) <= 2;
}

std::optional<std::uint32_t> HeaderRecordNumber(ByteView record) {
    if (record.size() < kRecNumberOffset + 4 || leAt<std::uint16_t>(record, kRecUsaOffsetOffset) < kRecNumberOffset + 4)
        return std::nullopt;
    return leAt<std::uint32_t>(record, kRecNumberOffset);
}

bool RecordIsAt(ByteView record, std::uint64_t place) {
    if (!IsFileRecord(record))
        return false;
    const std::optional<std::uint32_t> number = HeaderRecordNumber(record);
    return !number || *number == place;
}

bool MayBeFileRecord(ByteView record, bool sequenceHolds) { return sequenceHolds || MayBeFileRecord(record); }

HeaderFault CheckRecordHeader(ByteView record, std::uint64_t place, bool sequenceHolds) {
    if (!IsFileRecord(record))
        return HeaderFault::Magic;
    const std::size_t end = recordEnd(record);
    const std::size_t usa = leAt<std::uint16_t>(record, kRecUsaOffsetOffset);
    const std::size_t used = std::min<std::size_t>(leAt<std::uint32_t>(record, kRecUsedBytesOffset), end);
    const std::size_t first = leAt<std::uint16_t>(record, kRecFirstAttrOffset);
    if (first % 8 != 0 || (usaOffsetSane(usa) && first < usa + 2 * kRecordUsaCount) || first + 4 > used)
        return HeaderFault::FirstAttribute;
    if (IsExtensionRecord(record) && FindAttribute(record, kAttrStandardInformation))
        return HeaderFault::BaseReference;
    if (const std::optional<std::uint32_t> number = HeaderRecordNumber(record); number && *number != place)
        return HeaderFault::Number;
    return sequenceHolds ? HeaderFault::None : HeaderFault::UpdateSequence;
}

bool IsExtensionRecord(ByteView record) { return leAt<std::uint64_t>(record, kRecBaseRefOffset) != 0; }

std::uint64_t BaseRecordNumber(ByteView record) {
    return leAt<std::uint64_t>(record, kRecBaseRefOffset) & kRecordRefMask;
}

bool AttributesRunToTheirEnd(ByteView record) {
    const std::size_t end = recordEnd(record);
    if (end < kRecUsedBytesOffset + 4)
        return true;
    const std::size_t used = leAt<std::uint32_t>(record, kRecUsedBytesOffset);
    if (used > kRecordBytes)
        return false;
    std::size_t off = leAt<std::uint16_t>(record, kRecFirstAttrOffset);
    // Each step moves at least a header on: the walk is bounded by the record.
    for (;;) {
        if (off + 4 > used)
            return false;  // no end marker in the bytes in use
        if (off + 4 > end)
            return true;   // cut short before it: nothing more to judge
        const std::uint32_t type = leAt<std::uint32_t>(record, off);
        if (type == kAttrListEnd)
            return true;
        if (type == 0)
            return false;
        if (off + 8 > end)
            return true;
        const std::size_t length = leAt<std::uint32_t>(record, off + kAttrLengthOffset);
        if (length < kAttrHeaderBytes || length > used - off)
            return false;
        off += length;
    }
}

std::optional<AttrRef> FindAttribute(ByteView record, std::uint32_t type, std::optional<std::size_t> from) {
    std::optional<AttrRef> found;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == type && (!from || a.offset >= *from)) {
            found = a;
            return false;
        }
        return true;
    });
    return found;
}

std::optional<AttrRef> FindUnnamedData(ByteView record) {
    std::optional<AttrRef> found;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == kAttrData && a.nameLength == 0) {
            found = a;
            return false;
        }
        return true;
    });
    return found;
}

namespace {

// Notes whether the record holds a folder's index root ("$I30") and an
// unnamed $DATA.
void noteFolderSigns(ByteView record, bool& index, bool& data) {
    constexpr std::uint32_t kAttrIndexRoot = 0x90;
    constexpr std::size_t kAttrNameOffsetOffset = 0x0A;
    constexpr char16_t kFolderIndexName[] = u"$I30";
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == kAttrData && a.nameLength == 0)
            data = true;
        if (a.type == kAttrIndexRoot && a.nameLength == 4) {
            const std::size_t at = a.offset + leAt<std::uint16_t>(record, a.offset + kAttrNameOffsetOffset);
            bool same = true;
            for (std::size_t i = 0; i < 4; ++i)
                same = same && leAt<std::uint16_t>(record, at + 2 * i) == kFolderIndexName[i];
            index = index || same;
        }
        return true;
    });
}

}  // namespace

std::optional<bool> FolderByAttributes(ByteView record) {
    bool index = false, data = false;
    noteFolderSigns(record, index, data);
    if (index == data)
        return std::nullopt;
    return index;
}

std::optional<ResidentHeader> ReadResidentHeader(ByteView record, const AttrRef& attr) {
    std::size_t end = recordEnd(record);
    if (attr.nonResident || attr.offset > end || end - attr.offset < kAttrResidentHeaderBytes)
        return std::nullopt;
    return ResidentHeader{leAt<std::uint32_t>(record, attr.offset + kAttrValueLengthOffset),
                          leAt<std::uint16_t>(record, attr.offset + kAttrValueOffsetOffset)};
}

std::optional<ByteView> ResidentValue(ByteView record, const AttrRef& attr) {
    auto h = ReadResidentHeader(record, attr);
    if (!h)
        return std::nullopt;
    std::size_t end = recordEnd(record);
    std::size_t start = attr.offset + h->valueOffset;
    if (start > end || end - start < h->valueLength)
        return std::nullopt;
    return record.subspan(start, h->valueLength);
}

std::optional<NonResidentHeader> ReadNonResidentHeader(ByteView record, const AttrRef& attr) {
    std::size_t end = recordEnd(record);
    if (!attr.nonResident || attr.offset > end || end - attr.offset < kAttrNonResidentHeaderBytes)
        return std::nullopt;
    NonResidentHeader h;
    h.firstVcn = leAt<std::uint64_t>(record, attr.offset + kAttrFirstVcnOffset);
    h.lastVcn = leAt<std::uint64_t>(record, attr.offset + kAttrLastVcnOffset);
    h.flags = leAt<std::uint16_t>(record, attr.offset + kAttrFlagsOffset);
    h.compressionUnit = leAt<std::uint8_t>(record, attr.offset + kAttrCompressionUnitOffset);
    h.runsOffset = leAt<std::uint16_t>(record, attr.offset + kAttrRunsOffsetOffset);
    h.allocatedSize = leAt<std::uint64_t>(record, attr.offset + kAttrAllocSizeOffset);
    h.dataSize = leAt<std::uint64_t>(record, attr.offset + kAttrDataSizeOffset);
    h.initializedSize = h.runsOffset >= kAttrInitializedSizeOffset + 8 && attr.length >= kAttrInitializedSizeOffset + 8
                            ? leAt<std::uint64_t>(record, attr.offset + kAttrInitializedSizeOffset)
                            : h.dataSize;
    std::size_t attrEnd = attr.offset + attr.length;  // length < 1024: no overflow
    if (h.runsOffset < attr.length && attrEnd <= end)
        h.mappingPairs = record.subspan(attr.offset + h.runsOffset, attr.length - h.runsOffset);
    return h;
}

char16_t* GetNtfsMateName(ByteView value) {
    if (value.size() < kFnNameOffset)
        return nullptr;
    std::size_t chars = leAt<std::uint8_t>(value, kFnNameLengthOffset);
    if (chars == 0 || value.size() - kFnNameOffset < 2 * chars)
        return nullptr;
    auto* name = static_cast<char16_t*>(MemAlloc(2 * (chars + 1), kSiteName));
    for (std::size_t i = 0; i < chars; ++i)
        name[i] = static_cast<char16_t>(leAt<std::uint16_t>(value, kFnNameOffset + 2 * i));
    name[chars] = 0;
    return name;
}

bool ParseFileRecord(CPartInfo& part, ByteView record, CFileNode& node) {
    ParseOptions options;
    options.hideMetaFiles = CurrentParseSettings().hideMetaFiles;
    return ParseFileRecord(part, record, node, options);
}

namespace {

// A compression unit larger than this (2^16 clusters) is damage.
constexpr std::uint8_t kMaxCompressionUnit = 16;

// Fills a node from the attributes of one FILE record, or of a base record
// and its extension records (`merged`): then the unnamed $DATA's pieces are
// joined afterwards, names may stand in any record, and the rule that a
// name comes before the data holds only for the single record.
class NodeFill {
public:
    NodeFill(CPartInfo& part, CFileNode& node, const ParseOptions& options, std::uint32_t number, bool merged)
        : part_(part), node_(node), options_(options), number_(number), merged_(merged),
          volumeClusters_(VolumeClusters(part)) {}

    bool rejected = false;
    bool haveName = false;
    bool haveData = false;
    bool hasList = false;  // the record carries an $ATTRIBUTE_LIST
    // The sizes the name taken gives (its $FILE_NAME's allocated and data
    // sizes; ntfs-3g keeps the first only).
    std::uint64_t nameAllocated = 0;
    std::uint64_t nameSize = 0;
    // The resident unnamed $DATA was taken from the record being visited.
    bool residentDataHere = false;
    RecordDamage damage;
    bool noteIndex = true; // hand this record's index blocks to the scan engine
    // The times of the name taken (FILETIME), for a record whose
    // $STANDARD_INFORMATION holds none.
    std::uint64_t nameCtime = 0;
    std::uint64_t nameMtime = 0;
    // The tag of its reparse point, 0 for none: some say its content is not
    // in its data stream (SetNodeReparseTag).
    std::uint32_t reparseTag = 0;

    // One attribute; false ends the walk of this record.
    bool visit(ByteView record, const AttrRef& a) {
        switch (a.type) {
        case kAttrStandardInformation:
            if (!haveTimes_) {
                auto v = standardInformation(record, a);
                if (v && v->size() >= 16) {
                    node_.ctime = FileTimeToPackedTime(leAt<std::uint64_t>(*v, kSiCreationOffset));
                    node_.mtime = FileTimeToPackedTime(leAt<std::uint64_t>(*v, kSiModificationOffset));
                    haveTimes_ = true;
                }
                if (v && (leAt<std::uint32_t>(*v, kSiFileAttributesOffset) & kFileAttrEncrypted))
                    node_.flags |= kNodeEncrypted;
            }
            return true;
        case kAttrFileName:
            return fileName(record, a);
        case kAttrData:
            return data(record, a);
        case kAttrIndexAllocation:
            if (options_.noteIndexAllocation && noteIndex)
                GetIndexAllocRuns(part_, record, a);
            return true;
        case kAttrAttributeList:
            hasList = true;
            return true;
        case kAttrReparsePoint:
            if (auto v = ResidentValue(record, a); v && v->size() >= 4)
                reparseTag = leAt<std::uint32_t>(*v, 0);
            return true;
        default:
            return true;
        }
    }

    // Stores a run list (mapping pairs, for compressed data the unit after
    // them, and the initialized and data sizes when the first is the
    // smaller: see DataRuns.h) in the node.
    void setRunList(ByteView pairs, std::uint16_t flags, std::uint8_t unit, std::uint64_t initializedSize,
                    std::uint64_t dataSize) {
        if (flags & kAttrFlagEncrypted)
            node_.flags |= kNodeEncrypted;
        pairs = soundRuns(pairs);
        if (pairs.empty())
            return;
        // Encrypted data is kept as stored: it never expands.
        const bool compressed = (flags & kAttrFlagCompressionMask) != 0 && unit != 0 && unit <= kMaxCompressionUnit &&
                                !(node_.flags & kNodeEncrypted);
        const bool zerosPast = initializedSize < dataSize;
        const std::size_t n = pairs.size();
        const std::size_t sizesAt = n + (compressed ? 1 : 0);
        const std::size_t blockBytes = sizesAt + (zerosPast ? kInitializedSizesBytes : 0);
        node_.extra = static_cast<std::uint8_t*>(MemAlloc(blockBytes, kSiteRuns));
        std::memcpy(node_.extra, pairs.data(), n);
        node_.startCluster = static_cast<std::uint32_t>(n);
        if (compressed) {
            node_.extra[n] = unit;
            node_.flags |= kNodeCompressed;
        }
        if (zerosPast) {
            const MutableByteView block = std::as_writable_bytes(std::span(node_.extra, blockBytes));
            writeLe(block, sizesAt, initializedSize);
            writeLe(block, sizesAt + 8, dataSize);
        }
    }

    // Marks the run list damaged: the file is never whole.
    void runListDamaged() {
        damage.runListDamaged = true;
        node_.flags |= kNodeDamaged;
    }

    // A file with no unnamed $DATA whose name gives it a size lost its data
    // attribute: listed at the name's size, with nothing to read. (Files
    // without data, as $Secure, have names of no size.)
    void checkDataFound() {
        // With a list, the set of records decides (when it can be read).
        if (haveData || rejected || node_.isFolder() || (nameAllocated == 0 && nameSize == 0) ||
            (hasList && !merged_))
            return;
        damage.dataMissing = true;
        node_.flags |= kNodeDamaged;
        node_.size = nameSize;
    }

private:
    // One of the file system's own files: the first 16 records, and those
    // of the $Extend folder.
    bool systemFile() const { return haveName && (number_ < 16 || node_.parentId == kRecExtend); }

    // The runs of `pairs` before the first damaged one (all of them when
    // none is).
    ByteView soundRuns(ByteView pairs) {
        const RunListCheck check = CheckRunList(pairs, volumeClusters_);
        if (!check.damaged)
            return pairs;
        runListDamaged();
        return pairs.first(check.soundBytes);
}

    // The value of a $STANDARD_INFORMATION where its header puts it: past
    // the header, 8-aligned and inside the attribute. One whose value offset
    // is damaged gives no times (the name's stand in), not another field's.
    static std::optional<ByteView> standardInformation(ByteView record, const AttrRef& a) {
        auto h = ReadResidentHeader(record, a);
        if (!h || h->valueOffset < kAttrResidentHeaderBytes || h->valueOffset % 8 != 0 ||
            std::uint64_t{h->valueOffset} + h->valueLength > a.length)
            return std::nullopt;
        return ResidentValue(record, a);
    }

    bool fileName(ByteView record, const AttrRef& a) {
        auto h = ReadResidentHeader(record, a);
        if (!h || a.offset + h->valueOffset > kRecordBytes)
            return false;
        auto v = ResidentValue(record, a);
        if (!v || v->size() < kFnNameOffset)
            return true;
        std::uint8_t space = leAt<std::uint8_t>(*v, kFnNameSpaceOffset);
        bool take = (space == kNameSpaceWin32 || space == kNameSpaceWin32AndDos) ||
                    (space == kNameSpacePosix && !haveName);
        if (!take)
            return true;
        char16_t* name = GetNtfsMateName(*v);
        if (!name)
            return true;
        if (options_.hideMetaFiles && number_ < kFirstUserRecord && name[0] == u'$') {
            MemFree(name);
            rejected = true;
            return false;
        }
        MemFree(node_.name);
        node_.name = name;
        node_.parentId = static_cast<std::uint32_t>(leAt<std::uint64_t>(*v, kFnParentOffset));
        nameCtime = leAt<std::uint64_t>(*v, kFnCreationOffset);
        nameMtime = leAt<std::uint64_t>(*v, kFnModificationOffset);
        nameAllocated = leAt<std::uint64_t>(*v, kFnAllocatedSizeOffset);
        nameSize = leAt<std::uint64_t>(*v, kFnDataSizeOffset);
        haveName = true;
        return true;
    }

    bool data(ByteView record, const AttrRef& a) {
        // The unnamed stream is the file's content; named ones are streams.
        // The file system's own files hold theirs in a named one ($Secure's
        // $SDS, the change journal's $J, first in the record): theirs is the
        // content when no unnamed one came before it.
        if (a.nameLength != 0 && (haveData || !systemFile()))
            return true;
        if (merged_) {
            // Its non-resident pieces are joined later.
            if (a.nonResident || haveData)
                return true;
        } else {
            // With a list the name may stand in an extension record: the
            // merge decides (the list, type 0x20, comes before any $DATA).
            if (!haveName && hasList)
                return true;
            if (!haveName) {
                rejected = true;
                return false;
            }
            if (haveData)
                return true;
        }
        haveData = true;
        if (a.nonResident) {
            auto h = ReadNonResidentHeader(record, a);
            if (!h)
                return true;
            if (h->firstVcn != 0) {
                // A later piece: without a list to find the first, the
                // file's data from VCN 0 is lost.
                if (!hasList) {
                    runListDamaged();
                    node_.size = h->dataSize;
                }
                return true;
            }
            node_.size = h->dataSize;
            if (!h->mappingPairs.empty() && h->mappingPairs.size() <= kMaxRunListBytes)
                setRunList(h->mappingPairs, h->flags, h->compressionUnit, h->initializedSize, h->dataSize);
        } else {
            residentDataHere = true;
            node_.flags |= kNodeResident;
            auto h = ReadResidentHeader(record, a);
            if (h && h->valueLength <= kMaxResidentWalkBytes && h->valueOffset <= kRecordBytes)
                node_.size = h->valueLength;
        }
        return true;
    }

    CPartInfo& part_;
    CFileNode& node_;
    const ParseOptions& options_;
    std::uint32_t number_;
    bool merged_;
    std::uint64_t volumeClusters_;
    bool haveTimes_ = false;
};

// Clears the node and sets what the record header gives; false when the
// record is no base FILE record the node table can hold.
bool startNode(ByteView record, CFileNode& node, std::uint32_t& number, const ParseOptions& options) {
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    const bool damaged = options.damagedHeader || options.indexed;
    if (record.size() < kRecNumberOffset + 4 || (!damaged && (!IsFileRecord(record) || IsExtensionRecord(record))))
        return false;
    number = options.place ? *options.place : leAt<std::uint32_t>(record, kRecNumberOffset);
    if (number >= kMaxRecordNumber && !options.anyRecordNumber)
        return false;
    node.id = number;
    std::uint16_t recFlags = leAt<std::uint16_t>(record, kRecFlagsOffset);
    node.setKind(static_cast<NodeKind>(recFlags & (kRecFlagInUse | kRecFlagDirectory)));
    return true;
}

// Gives a node the name, parent and kind a folder's index gives its record
// before its attributes are read: a Win32 name of its own may replace them.
void takeIndexedName(const IndexedName& indexed, NodeFill& fill, CFileNode& node) {
    node.name = static_cast<char16_t*>(MemAlloc(2 * (indexed.name.size() + 1), kSiteName));
    std::copy(indexed.name.begin(), indexed.name.end(), node.name);
    node.name[indexed.name.size()] = 0;
    node.parentId = indexed.parent;
    node.setKind(indexed.folder ? kKindFolder : kKindFile);
    fill.haveName = true;
}

// The kind the attributes give where they contradict the flags, and the
// mark of a record whose header failed or whose name came from an index.
// False when an index-named file holds no $DATA: nothing of it to read.
bool settleKind(ByteView record, const NodeFill& fill, const ParseOptions& options, CFileNode& node) {
    if (options.indexed && !options.indexed->folder && !fill.haveData)
        return false;
    if (!options.indexed) {
        if (const std::optional<bool> folder = FolderByAttributes(record); folder && *folder != node.isFolder())
            node.setKind(static_cast<NodeKind>((node.kind() & kKindFile) | (*folder ? kKindDeletedFolder : 0)));
    }
    if (options.damagedHeader || options.indexed)
        node.flags |= kNodeDamaged;
    return true;
}

bool finishNode(NodeFill& fill, std::uint32_t number, CFileNode& node, const ParseOptions& options) {
    fill.checkDataFound();
    if (options.damage)
        *options.damage = fill.damage;
    if (fill.rejected || !fill.haveName) {
        FreeFileNode(&node);
        return false;
    }
    // mkntfs leaves the times of $MFT's own $STANDARD_INFORMATION at 0;
    // its name carries the volume's creation time.
    if (node.ctime == 0)
        node.ctime = FileTimeToPackedTime(fill.nameCtime);
    if (node.mtime == 0)
        node.mtime = FileTimeToPackedTime(fill.nameMtime);
    if (number == kRecMft && std::u16string_view(node.name) == u"$MFT")
        node.id = kRecAttrDef;
    if (fill.reparseTag != 0 && !node.isFolder())
        SetNodeReparseTag(node, fill.reparseTag);
    return true;
}

// The pieces of the set's unnamed non-resident $DATA joined into the node's
// run list; a piece whose run list is damaged makes the list damaged.
void joinData(NodeFill& fill, const RecordSet& set, CFileNode& node) {
    JoinedData joined = JoinDataPieces(set);
    if (!joined.found)
        return;
    fill.haveData = true;
    node.size = joined.dataSize;
    if (joined.damaged)
        fill.runListDamaged();
    if (joined.mappingPairs.size() > 1)
        fill.setRunList(ByteView(reinterpret_cast<const std::byte*>(joined.mappingPairs.data()),
                                 joined.mappingPairs.size()),
                        joined.flags, joined.compressionUnit, joined.initializedSize, joined.dataSize);
}

// `baseNoted`: the base record's index blocks were handed on already.
bool parseRecordSet(CPartInfo& part, const RecordSet& set, CFileNode& node, const ParseOptions& options,
                    bool baseNoted) {
    std::uint32_t number = 0;
    if (set.records.empty() || !startNode(set.records.front(), node, number, options))
        return false;
    NodeFill fill(part, node, options, number, true);
    std::optional<std::uint64_t> residentRecord;  // an extension record holding the resident $DATA
    for (std::size_t i = 0; i < set.records.size() && !fill.rejected; ++i) {
        ByteView r(set.records[i]);
        if (!AttributesRunToTheirEnd(r)) {
            node.flags |= kNodeDamaged;
            fill.damage.attributesBreakOff = true;
        }
        fill.noteIndex = options.noteIndexAllocation && !(i == 0 && baseNoted);
        ForEachAttribute(r, [&](const AttrRef& a) { return fill.visit(r, a); });
        if (fill.residentDataHere && i > 0 && i < set.numbers.size())
            residentRecord = set.numbers[i];
        fill.residentDataHere = false;
    }
    if (!fill.haveData && !fill.rejected)
        joinData(fill, set, node);
    // The data lies in that record, not in the base: readers go there.
    if (residentRecord && options.extensions)
        node.startLba = options.extensions->RecordLba(*residentRecord);
    // The kind the set's attributes give where they contradict the flags,
    // as for a single record (settleKind).
    bool index = false, data = false;
    for (const RecordBytes& r : set.records)
        noteFolderSigns(r, index, data);
    if (index != data && index != node.isFolder())
        node.setKind(static_cast<NodeKind>((node.kind() & kKindFile) | (index ? kKindDeletedFolder : 0)));
    return finishNode(fill, number, node, options);
}

}  // namespace

bool ParseFileRecord(CPartInfo& part, ByteView record, CFileNode& node, const ParseOptions& options) {
    std::uint32_t number = 0;
    if (!startNode(record, node, number, options))
        return false;
    NodeFill fill(part, node, options, number, false);
    if (options.indexed)
        takeIndexedName(*options.indexed, fill, node);
    if (!AttributesRunToTheirEnd(record)) {
        node.flags |= kNodeDamaged;
        fill.damage.attributesBreakOff = true;
    }
    ForEachAttribute(record, [&](const AttrRef& a) { return fill.visit(record, a); });
    if (fill.hasList && options.extensions && !fill.rejected && !options.indexed) {
        // Records without a list, nearly all, are parsed once; these twice.
        RecordSet set;
        if (GatherRecordSet(record, number, *options.extensions, set)) {
            FreeFileNode(&node);
            const bool ok = parseRecordSet(part, set, node, options, true);
            if (ok && options.damagedHeader)
                node.flags |= kNodeDamaged;
            return ok;
        }
    }
    if (!fill.rejected && fill.haveName && !settleKind(record, fill, options, node)) {
        FreeFileNode(&node);
        return false;
    }
    return finishNode(fill, number, node, options);
}

bool ParseFileRecordSet(CPartInfo& part, const RecordSet& set, CFileNode& node, const ParseOptions& options) {
    return parseRecordSet(part, set, node, options, false);
}

}  // namespace ntfs
