// A file whose attributes do not fit one FILE record keeps an
// $ATTRIBUTE_LIST in its base record that names the extension records
// holding the rest (names, further pieces of $DATA, index attributes). This
// gathers a base record with its extension records and joins the pieces of
// its unnamed $DATA into one run list. The MFT walk calls it, and so does
// every reader that meets FILE records elsewhere (records found by a scan).
//
// Everything here comes from the medium: the list's size, the records it
// names and the pieces' VCNs are bounded and checked, a record is read at
// most once, and an extension record counts only while it points back at
// its base.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"

namespace ntfs {

using RecordBytes = std::array<std::byte, kRecordBytes>;

// The most of an attribute list that is read, and the most extension
// records one base record may have (more than any real file needs).
constexpr std::uint64_t kMaxAttributeListBytes = 256 * 1024;
constexpr std::size_t kMaxExtensionRecords = 4096;

// Where a merge gets FILE records by number and the bytes of non-resident
// attributes (an attribute list kept in clusters).
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Record `number`, fixed up, into `out`; false when it cannot be read or
    // is not the FILE record of that number (RecordIsAt).
    virtual bool ReadRecord(std::uint64_t number, RecordBytes& out) = 0;
    // The first `byteCount` bytes of the data the mapping pairs describe;
    // false when they cannot all be read.
    virtual bool ReadAttributeData(ByteView mappingPairs, std::uint64_t byteCount, std::vector<std::byte>& out) = 0;
    // The LBA of record `number`'s first sector; 0 when it is not known.
    virtual std::uint64_t RecordLba(std::uint64_t number) = 0;
};

// The first `byteCount` bytes of the data that `mappingPairs` describe on
// the volume of `part` (holes as zeros); false when they cannot all be read.
bool ReadMappedData(const CDiskHandle& disk, const CPartInfo& part, ByteView mappingPairs,
                    std::uint64_t byteCount, std::vector<std::byte>& out);

// Records of a mounted volume: by their place in the $MFT extents.
class MftRecordSource final : public RecordSource {
public:
    MftRecordSource(const CDiskHandle& disk, const CPartInfo& part, const DataRunList& mftRuns)
        : disk_(disk), part_(part), mftRuns_(mftRuns) {}
    bool ReadRecord(std::uint64_t number, RecordBytes& out) override;
    bool ReadAttributeData(ByteView mappingPairs, std::uint64_t byteCount, std::vector<std::byte>& out) override;
    std::uint64_t RecordLba(std::uint64_t number) override;

private:
    const CDiskHandle& disk_;
    const CPartInfo& part_;
    const DataRunList& mftRuns_;
};

// A base record and the extension records its attribute list names, each
// once, in the order the list first names them.
struct RecordSet {
    std::uint64_t baseNumber = 0;
    std::vector<RecordBytes> records;  // records[0] is the base
    std::vector<std::uint64_t> numbers;  // of each record, by its place in the $MFT
    // The list could not be read whole, or named a record that could not be
    // read, does not point back at the base, or one past the limit.
    bool incomplete = false;
};

// True when the record carries an $ATTRIBUTE_LIST.
bool HasAttributeList(ByteView record);

// Fills `set` with the base record (a fixed-up FILE record of 1024 bytes)
// and its extension records. `baseNumber` is the base record's number, its
// place in the $MFT (not every header gives one): the extension records
// must point back at it. False when `base` is not a base FILE record.
bool GatherRecordSet(ByteView base, std::uint64_t baseNumber, RecordSource& source, RecordSet& set);

// The unnamed $DATA of a record set when it is non-resident: its pieces
// (one per record that holds part of it) joined by their starting VCNs into
// one run list, encoded as mapping pairs.
struct JoinedData {
    bool found = false;        // a piece starting at VCN 0 was there
    std::uint64_t dataSize = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t initializedSize = 0;
    std::uint16_t flags = 0;           // of the piece at VCN 0
    std::uint8_t compressionUnit = 0;  // of the piece at VCN 0
    std::vector<std::uint8_t> mappingPairs;
    // A piece was missing, overlapped another or left a gap in the VCNs: the
    // run list stops there, short of the data.
    bool truncated = false;
    // A piece's run list is damaged (CheckRunList): the list stops there too.
    bool damaged = false;
};
JoinedData JoinDataPieces(const RecordSet& set);

// Encodes runs (cluster deltas and counts, holes as sparse runs) as mapping
// pairs; the inverse of MappingPairsToRuns. Counts of 2^32 clusters or more
// are not encodable: false.
bool EncodeMappingPairs(const DataRunList& runs, std::vector<std::uint8_t>& out);

}  // namespace ntfs
