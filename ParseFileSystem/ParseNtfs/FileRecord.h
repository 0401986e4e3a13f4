// FILE records: the fixup, the attribute walk and the record-to-node parse.
// A record is 1024 bytes; every header, value, name and run list read from it
// must lie inside it, and what would run past it is treated as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Bytes.h"
#include "Base/FileNode.h"
#include "Base/PartInfo.h"

namespace ntfs {

// Puts the two saved sector tails back at the ends of the record's sectors,
// and says whether the update sequence holds as the file system checks it:
// its offset even, past the header's fixed fields, its three entries inside
// the first sector, and each sector's last two bytes equal to the sequence
// number. A record that fails (a torn write, an offset that moved) is still
// fixed up as well as it can be: from where the header says when that place
// is sane, else from 0x30, and from 0x30 as well when the tails carry the
// number found there but not the one where the header says (the offset
// moved). Records shorter than 1024 bytes are left alone (false).
bool ApplyFixup(MutableByteView record);

// True when the record begins with "FILE".
bool IsFileRecord(ByteView record);
// True when it begins with "FILE" or with what a damaged FILE record's
// magic may be: "BAAD", which the file system writes over a record whose
// update sequence failed, or "FILE" with one or two bits changed.
bool MayBeFileRecord(ByteView record);
// The same, or whatever its magic reads ("\0ILE", a byte lost) when the
// rest of its header is a FILE record's: its update sequence holds
// (`sequenceHolds`, what ApplyFixup said), which takes an offset and count
// where a record keeps them and two sector tails that carry its number.
bool MayBeFileRecord(ByteView record, bool sequenceHolds);

// The record number its header gives. Only headers whose update sequence
// starts at 0x30 or later have the field at 0x2C: the older 42-byte header
// (update sequence at 0x2A, as NTFS 3.0 and Linux's ntfs3 driver write
// records) has none, the bytes there belonging to the update sequence.
std::optional<std::uint32_t> HeaderRecordNumber(ByteView record);
// Whether a FILE record read at `place` in the $MFT is the record of that
// place: the number its header gives is the place, or its header has no
// number (a record's place is its number either way).
bool RecordIsAt(ByteView record, std::uint64_t place);

// What fails in the header of a record read at its place in the $MFT
// (`place`, its record number there), in the order checked.
enum class HeaderFault : std::uint8_t {
    None,
    Magic,           // not "FILE" (MayBeFileRecord tells whether it is a record at all)
    FirstAttribute,  // the first attribute's offset is not 8-aligned, lies inside the
                     // update sequence or past the bytes in use: its attributes cannot be found
    BaseReference,   // it names a base record, yet holds a $STANDARD_INFORMATION,
                     // which only a base record holds
    Number,          // the record number its header gives is not its place
    UpdateSequence,  // ApplyFixup said false
};
// `sequenceHolds`: what ApplyFixup said of it. The record number is
// checked only where the header has the field (update sequence at 0x30 or
// later).
HeaderFault CheckRecordHeader(ByteView record, std::uint64_t place, bool sequenceHolds);

// Whether the record's attributes say it is a folder: an $INDEX_ROOT named
// "$I30" and no unnamed $DATA. A record flagged as a folder that holds no
// such index but an unnamed $DATA is a file whose flags are damaged, and
// the other way round.
std::optional<bool> FolderByAttributes(ByteView record);

// True for an extension record: its header names the base record it
// belongs to. Extension records never become nodes of their own.
bool IsExtensionRecord(ByteView record);
// The record number of that base record (the reference's low 48 bits).
std::uint64_t BaseRecordNumber(ByteView record);

// One attribute of a record, as the walk found it. `offset` is from the
// record's start; the header's first 16 bytes lie inside the record.
struct AttrRef {
    std::size_t offset = 0;
    std::uint32_t type = 0;
    std::uint32_t length = 0;
    bool nonResident = false;
    std::uint8_t nameLength = 0;  // 0: the unnamed attribute of its type
};

// Calls `visit` for each attribute in order until it returns false. The walk
// starts at the first-attribute offset and ends at a type of 0 or
// 0xFFFFFFFF, at a length of 0 or of 1024 or more, or where the next header
// would not fit inside the record.
template <class Visit>
void ForEachAttribute(ByteView record, Visit&& visit);

// Whether the record's attributes run from the first-attribute offset to
// the end marker (0xFFFFFFFF) inside the bytes its header says are in use,
// each at least a header long. A record whose chain breaks is damaged: what
// lies past the break (a name, the data) is lost or read from other bytes.
// A record cut short by the data available is judged as far as it goes.
bool AttributesRunToTheirEnd(ByteView record);

// The first attribute of `type` at or after `from` (or from the first
// attribute when `from` is not given).
std::optional<AttrRef> FindAttribute(ByteView record, std::uint32_t type,
                                     std::optional<std::size_t> from = std::nullopt);
// The record's unnamed $DATA: the file's content (named ones are streams).
std::optional<AttrRef> FindUnnamedData(ByteView record);

// The value of a resident attribute when it lies wholly inside the record.
std::optional<ByteView> ResidentValue(ByteView record, const AttrRef& attr);
// Declared value length and offset of a resident attribute (nullopt when the
// resident header does not fit).
struct ResidentHeader {
    std::uint32_t valueLength = 0;
    std::uint16_t valueOffset = 0;
};
std::optional<ResidentHeader> ReadResidentHeader(ByteView record, const AttrRef& attr);

// The header fields of a non-resident attribute and its mapping pairs (empty
// when they do not lie inside the record).
struct NonResidentHeader {
    std::uint64_t firstVcn = 0;
    std::uint64_t lastVcn = 0;
    std::uint16_t flags = 0;            // compression (low byte), encrypted 0x4000, sparse 0x8000
    std::uint8_t compressionUnit = 0;   // log2 of the clusters of a compression unit
    std::uint64_t allocatedSize = 0;
    std::uint64_t dataSize = 0;
    // Bytes past it read as zeros; the data size when the header ends
    // before the field (its mapping pairs start there).
    std::uint64_t initializedSize = 0;
    std::uint16_t runsOffset = 0;
    ByteView mappingPairs;
};
std::optional<NonResidentHeader> ReadNonResidentHeader(ByteView record, const AttrRef& attr);

// Copies a $FILE_NAME value's name into a new zero-terminated tagged block;
// null when the name does not lie inside the value.
char16_t* GetNtfsMateName(ByteView fileNameValue);

class RecordSource;

// Why a parse marked its node damaged (kNodeDamaged); more than one may hold.
struct RecordDamage {
    // A record's attributes do not run to their end (AttributesRunToTheirEnd).
    bool attributesBreakOff = false;
    // The unnamed $DATA's run list is damaged (CheckRunList): the node keeps
    // the runs before the damage. Or its first piece starts past VCN 0 with
    // no attribute list to find the rest: it has none.
    bool runListDamaged = false;
    // A file without an unnamed $DATA whose $FILE_NAME gives it a size: its
    // data attribute is lost (a named stream is never taken for it).
    bool dataMissing = false;
};

// What a folder's index entry says of a record: its name (UTF-16), the
// folder's record number and whether it names a folder.
struct IndexedName {
    std::u16string name;
    std::uint32_t parent = 0;
    bool folder = false;
};

struct ParseOptions {
    // Refuse metadata records (below 128, name starting with '$').
    bool hideMetaFiles = false;
    // Hand the extents of a directory's $INDEX_ALLOCATION to the scan engine.
    bool noteIndexAllocation = true;
    // Where the extension records that a record's $ATTRIBUTE_LIST names are
    // read (RecordMerge.h); without it only the record's own attributes count.
    RecordSource* extensions = nullptr;
    // Take a record of any number: one the log holds is not stored under it.
    bool anyRecordNumber = false;
    // When given, told why the node is damaged (cleared first).
    RecordDamage* damage = nullptr;
    // The record's place in the $MFT: the node's id, whatever number its
    // header gives. Without it the header's number is taken (a header
    // without one, HeaderRecordNumber, needs the place).
    std::optional<std::uint32_t> place;
    // The record's header failed its checks (CheckRecordHeader): its magic
    // and base reference are passed over, its attributes read as far as they
    // go, and the node is marked damaged (kNodeDamaged).
    bool damagedHeader = false;
    // What a folder's index says of the record, when its own attributes give
    // no usable name: the node's name, parent and kind (a file is taken only
    // when its $DATA was found). Marks the node damaged too.
    const IndexedName* indexed = nullptr;
};

// Fills a cleared node from a fixed-up FILE record: id, parent, kind, times,
// name, size, resident, compressed and encrypted flags and run list (see
// the walk); kNodeDamaged for the damage RecordDamage lists. The file's
// content is its unnamed $DATA only. The kind follows the attributes where
// they contradict the flags (FolderByAttributes). An extension record gives
// no node. `record` ends at the
// end of the data available (at most 1024 bytes are looked at). False, with
// the node freed and cleared, when the record is not "FILE", is numbered
// 2,000,000 or more (unless the options take any number), has no usable
// name, or is refused as a metadata file.
bool ParseFileRecord(CPartInfo& part, ByteView record, CFileNode& node, const ParseOptions& options);
// The same with the options in force (see ScanLinks.h).
bool ParseFileRecord(CPartInfo& part, ByteView record, CFileNode& node);

// The same for a base record and its extension records (RecordMerge.h):
// names and index attributes may stand in any of them, and the pieces of the
// unnamed $DATA are joined by VCN into one run list (which may then pass
// the 1023 bytes a single record's list is held to). A set whose pieces do
// not join whole gives the run list up to the first gap: shorter than the
// size, so that no reader takes the file as whole.
struct RecordSet;
bool ParseFileRecordSet(CPartInfo& part, const RecordSet& set, CFileNode& node, const ParseOptions& options);

// ---- template definition ----

template <class Visit>
void ForEachAttribute(ByteView record, Visit&& visit) {
    const std::size_t end = record.size() < 1024 ? record.size() : 1024;
    std::size_t off = leAt<std::uint16_t>(record, 0x14);
    for (unsigned guard = 0; guard < 1024 && off > 0 && off <= end && end - off >= 16; ++guard) {
        AttrRef a;
        a.offset = off;
        a.type = leAt<std::uint32_t>(record, off);
        if (a.type == 0 || a.type == 0xFFFFFFFF)
            return;
        a.length = leAt<std::uint32_t>(record, off + 4);
        a.nonResident = leAt<std::uint8_t>(record, off + 8) != 0;
        a.nameLength = leAt<std::uint8_t>(record, off + 9);
        if (!visit(static_cast<const AttrRef&>(a)))
            return;
        if (a.length == 0 || a.length >= 1024)
            return;
        off += a.length;
    }
}

}  // namespace ntfs
