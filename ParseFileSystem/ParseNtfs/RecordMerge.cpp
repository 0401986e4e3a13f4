/*
 * Reads FILE records and attribute data from the volume, gathers a base record together with the
 * extension records its attribute list names, and joins the pieces of its unnamed non-resident
 * $DATA into one encoded run list. MftRecordSource finds a record by its place in the MFT extents
 * and reads list data through ReadMappedData. GatherRecordSet pulls everything through whatever
 * RecordSource it is given, and JoinDataPieces then works only on the bytes already in the set.
 * Each piece's cluster deltas are rebased onto the last run placed before it, so
 * EncodeMappingPairs can write one continuous list.
 */
#include "ParseFileSystem/ParseNtfs/RecordMerge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"

namespace ntfs {
namespace {

// A joined run list longer than this stems from damage, not from a file.
constexpr std::size_t kMaxJoinedRuns = 1u << 22;

// Bytes of an unsigned count read back positive (top bit of its last byte clear).
unsigned unsignedBytes(std::uint64_t v) {
    // Example: 0x7F needs 1 byte, while 0x80 needs 2 because its top bit would be set. The loop
    // stops at 8 even when the top bit of the eighth byte is set.
    unsigned n = 1;
    while (n < 8 && (v >> (8 * n - 1)) != 0)
        ++n;
    return n;
}

// Bytes of a signed delta that sign-extend back to it (at least one).
unsigned signedBytes(std::int64_t v) {
    // Example: -129 falls outside -128..127 for n=1 but fits -32768..32767 for n=2, so 2 is
    // returned.
    for (unsigned n = 1; n < 8; ++n) {
        std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
        std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi)
            return n;
    }
    // Only deltas outside the 7-byte signed range reach this line.
    return 8;
}

// firstVcn is copied out of the header so it can serve directly as the sort key.
struct DataPiece {
    std::uint64_t firstVcn = 0;
    NonResidentHeader header;
};

}  // namespace

bool MftRecordSource::ReadRecord(std::uint64_t number, RecordBytes& out) {
    // An LBA of 0 means the number lies outside the known extents.
    std::uint64_t lba = MftRecordLba(mftRuns_, number);
    if (lba == 0 || number >= kMaxRecordNumber)
        return false;
    // Zeroing first means that when the read fails, only zeros are left for RecordIsAt to judge,
    // never bytes from an earlier call; RecordIsAt alone decides the result.
    out.fill(std::byte{0});
    (void)ReadMftRecords(1, out, disk_, lba);
    return RecordIsAt(out, number);
}

std::uint64_t MftRecordSource::RecordLba(std::uint64_t number) { return MftRecordLba(mftRuns_, number); }

bool MftRecordSource::ReadAttributeData(ByteView mappingPairs, std::uint64_t byteCount, std::vector<std::byte>& out) {
    return ReadMappedData(disk_, part_, mappingPairs, byteCount, out);
}

bool ReadMappedData(const CDiskHandle& disk, const CPartInfo& part, ByteView mappingPairs,
                    std::uint64_t byteCount, std::vector<std::byte>& out) {
    out.clear();
    DataRunList runs;
    if (!MappingPairsToRuns(mappingPairs, runs) || !RunsToSectors(runs, part))
        return false;
    // The size is rounded up to whole sectors. With 512-byte sectors, 1000 bytes need 2 sectors
    // (1024 bytes), and the tail is trimmed at the end.
    const std::uint64_t sectorsWanted = (byteCount + kSectorBytes - 1) / kSectorBytes;
    out.resize(static_cast<std::size_t>(sectorsWanted * kSectorBytes));
    std::uint64_t at = 0;
    for (const CDataRun& r : runs) {
        if (at >= sectorsWanted)
            break;
        std::uint64_t n = std::min(r.sectorCount, sectorsWanted - at);
        auto dest = std::span(out).subspan(static_cast<std::size_t>(at * kSectorBytes),
                                           static_cast<std::size_t>(n * kSectorBytes));
        // Sparse runs cost no read; their span is filled with zeros.
        if (r.hole)
            std::fill(dest.begin(), dest.end(), std::byte{0});
        else if (!ReadSectors(disk, dest, r.startLba, static_cast<std::uint32_t>(n)))
            return false;
        at += n;
    }
    // Runs that cover fewer sectors than wanted fail the whole read rather than return short data.
    if (at < sectorsWanted)
        return false;
    out.resize(static_cast<std::size_t>(byteCount));
    return true;
}

bool HasAttributeList(ByteView record) { return FindAttribute(record, kAttrAttributeList).has_value(); }

bool GatherRecordSet(ByteView base, std::uint64_t baseNumber, RecordSource& source, RecordSet& set) {
    set = RecordSet{};
    // An extension record cannot start a set; only a base record can.
    if (base.size() < kRecordBytes || !IsFileRecord(base) || IsExtensionRecord(base))
        return false;
    set.baseNumber = baseNumber;
    RecordBytes copy;
    std::copy_n(base.begin(), kRecordBytes, copy.begin());
    set.records.push_back(copy);
    set.numbers.push_back(baseNumber);
    ByteView baseRec(set.records.front());

    auto attr = FindAttribute(baseRec, kAttrAttributeList);
    if (!attr)
        return true;
    std::vector<std::byte> list;
    if (!attr->nonResident) {
        auto v = ResidentValue(baseRec, *attr);
        if (v)
            list.assign(v->begin(), v->end());
        else
            set.incomplete = true;
    } else {
        auto h = ReadNonResidentHeader(baseRec, *attr);
        // A list larger than the cap is marked incomplete and not read at all.
        std::uint64_t bytes = h ? std::min(h->dataSize, kMaxAttributeListBytes) : 0;
        if (!h || h->dataSize > kMaxAttributeListBytes || h->mappingPairs.empty() ||
            !source.ReadAttributeData(h->mappingPairs, bytes, list))
            set.incomplete = true;
    }

    // The records the entries name, each once, the base itself left out (a
    // list may name it, and a damaged one may name nothing else).
    std::vector<std::uint64_t> wanted;
    std::unordered_set<std::uint64_t> named;
    ByteView entries(list);
    // The length check below keeps off at or below entries.size(), so the subtraction cannot wrap.
    for (std::size_t off = 0; entries.size() - off >= kListEntryMinBytes;) {
        std::uint16_t length = leAt<std::uint16_t>(entries, off + kListLengthOffset);
        if (length < kListEntryMinBytes || length > entries.size() - off) {
            set.incomplete = true;
            break;
        }
        std::uint64_t ref = leAt<std::uint64_t>(entries, off + kListRecordRefOffset) & kRecordRefMask;
        // Set insertion drops repeated references, so each record is read at most once.
        if (ref != set.baseNumber && named.insert(ref).second) {
            if (wanted.size() >= kMaxExtensionRecords) {
                set.incomplete = true;
                break;
            }
            wanted.push_back(ref);
        }
        off += length;
    }

    for (std::uint64_t number : wanted) {
        RecordBytes rec;
        // An extension record must name this base; one that was reused by another file is left
        // out.
        if (!source.ReadRecord(number, rec) || !IsExtensionRecord(rec) || BaseRecordNumber(rec) != set.baseNumber) {
            set.incomplete = true;  // reused, or never written: what it held is gone
            continue;
        }
        set.records.push_back(rec);
        set.numbers.push_back(number);
    }
    return true;
}

JoinedData JoinDataPieces(const RecordSet& set) {
    JoinedData out;
    std::vector<DataPiece> pieces;
    for (const RecordBytes& rec : set.records) {
        ByteView r(rec);
        ForEachAttribute(r, [&](const AttrRef& a) {
            // Only the unnamed non-resident $DATA is joined; named streams and resident values are
            // skipped.
            if (a.type != kAttrData || a.nameLength != 0 || !a.nonResident)
                return true;
            auto h = ReadNonResidentHeader(r, a);
            if (h && !h->mappingPairs.empty())
                pieces.push_back({h->firstVcn, *h});
            return true;
        });
    }
    // The sort is stable, so pieces with equal VCNs keep record order. The second of them then
    // fails the nextVcn test and truncates the list.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const DataPiece& a, const DataPiece& b) { return a.firstVcn < b.firstVcn; });
    // Without a piece at VCN 0 there are no sizes to report, so found stays false.
    if (pieces.empty() || pieces.front().firstVcn != 0)
        return out;
    const NonResidentHeader& first = pieces.front().header;
    out.found = true;
    out.dataSize = first.dataSize;
    out.allocatedSize = first.allocatedSize;
    out.initializedSize = first.initializedSize;
    out.flags = first.flags;
    out.compressionUnit = first.compressionUnit;

    // Each piece's run list starts from cluster 0; in the joined list each
    // run's delta is from the last placed run before it.
    DataRunList joined;
    // lastLcn carries across pieces. Example: piece 1 ends at LCN 500, and piece 2's first delta
    // of +1000 (from 0) gives LCN 1000, which is stored as a delta of +500.
    std::int64_t lastLcn = 0;
    std::uint64_t nextVcn = 0;
    for (const DataPiece& piece : pieces) {
        DataRunList runs;
        // A piece whose run list is damaged: its sound runs join, and the
        // pieces after it are out of reach.
        if (piece.firstVcn == nextVcn &&
            CheckRunList(piece.header.mappingPairs, std::numeric_limits<std::uint64_t>::max()).damaged)
            out.damaged = true;
        if (piece.firstVcn != nextVcn || !MappingPairsToRuns(piece.header.mappingPairs, runs)) {
            out.truncated = true;
            break;
        }
        std::int64_t lcn = 0;
        bool damaged = false;
        for (const CDataRun& r : runs) {
            CDataRun j;
            j.clusterCount = r.clusterCount;
            j.hole = r.hole;
            if (!r.hole) {
                std::int64_t delta = 0;
                if (__builtin_add_overflow(lcn, r.clusterDelta, &lcn) ||
                    __builtin_sub_overflow(lcn, lastLcn, &delta)) {
                    damaged = true;
                    break;
                }
                j.clusterDelta = delta;
                lastLcn = lcn;
            }
            joined.push_back(j);
            nextVcn += r.clusterCount;
        }
        // Runs decoded before the overflow stay in joined, so the list keeps its sound prefix.
        if (damaged || out.damaged || joined.size() > kMaxJoinedRuns) {
            out.truncated = true;
            break;
        }
    }
    // A count that cannot be encoded leaves empty mapping pairs, while found and the sizes are
    // kept.
    if (!EncodeMappingPairs(joined, out.mappingPairs))
        out.mappingPairs.clear();
    return out;
}

bool EncodeMappingPairs(const DataRunList& runs, std::vector<std::uint8_t>& out) {
    out.clear();
    for (const CDataRun& r : runs) {
        // A zero-length run adds nothing, so it is omitted from the output.
        if (r.clusterCount == 0)
            continue;
        if (r.clusterCount > 0xFFFFFFFFull)
            return false;
        unsigned lenBytes = unsignedBytes(r.clusterCount);
        unsigned offBytes = r.hole ? 0 : signedBytes(r.clusterDelta);
        // The high nibble is the delta's byte count and the low nibble the count's. Example: count
        // 0x100 with delta -2 gives header 0x12, then bytes 00 01 FE.
        out.push_back(static_cast<std::uint8_t>(offBytes << 4 | lenBytes));
        for (unsigned i = 0; i < lenBytes; ++i)
            out.push_back(static_cast<std::uint8_t>(r.clusterCount >> (8 * i)));
        const auto delta = static_cast<std::uint64_t>(r.clusterDelta);
        for (unsigned i = 0; i < offBytes; ++i)
            out.push_back(static_cast<std::uint8_t>(delta >> (8 * i)));
    }
    // The zero header byte ends the list.
    out.push_back(0);
    return true;
}

}  // namespace ntfs
