// Reading FILE records from the device and the extents of $MFT and $MFTMirr.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/RecordMerge.h"

namespace ntfs {
namespace {

using Record = std::array<std::byte, kRecordBytes>;

bool readRecord(const CDiskHandle& disk, std::uint64_t lba, Record& rec, UnreadSectors* unread = nullptr) {
    return ReadMftRecords(1, rec, disk, lba, unread) && IsFileRecord(rec);
}

// The first attribute of `type`, non-resident, with a run list of at least
// three bytes inside the record that decodes to at least one run.
bool decodeFirstRuns(ByteView rec, std::uint32_t type, DataRunList& runs) {
    runs.clear();
    auto a = FindAttribute(rec, type);
    if (!a || !a->nonResident)
        return false;
    auto h = ReadNonResidentHeader(rec, *a);
    if (!h || h->mappingPairs.size() < 3)
        return false;
    return MappingPairsToRuns(h->mappingPairs, runs);
}

std::optional<NtfsGeometry> geometryOf(const CPartInfo& part) {
    return ReadNtfsGeometry(asBytes(part.bootSector.data(), part.bootSector.size()));
}

// Whether decoded runs (cluster deltas) that fit their attribute can be
// $MFT's or $MFTMirr's: neither table is ever sparse, and each starts where
// the boot sector says.
bool tableRunsPlaced(const DataRunList& runs, std::uint64_t firstCluster) {
    if (runs.empty() || static_cast<std::uint64_t>(runs.front().clusterDelta) != firstCluster)
        return false;
    return std::none_of(runs.begin(), runs.end(), [](const CDataRun& r) { return r.hole; });
}

// What one copy of a table file's record gave.
enum class CopyRuns { Decoded, Unreadable, Impossible };

CopyRuns readTableRuns(const CDiskHandle& disk, const CPartInfo& part, std::uint64_t lba, std::uint32_t number,
                       DataRunList& runs, UnreadSectors& unread) {
    runs.clear();
    Record rec{};
    if (!readRecord(disk, lba, rec, &unread))
        return CopyRuns::Unreadable;
    return TableRecordRuns(rec, part, number, &runs) ? CopyRuns::Decoded : CopyRuns::Impossible;
}

// Runs of FILE record `number` of the $MFT or of the $MFTMirr copy. `loss`
// (may be null) says what was wrong with the copies.
bool recordRunsFromMftOrMirror(const CDiskHandle& disk, const CPartInfo& part, std::uint32_t number,
                               DataRunList& runs, MftRecordLoss* loss = nullptr) {
    if (loss)
        *loss = {};
    runs.clear();
    auto g = geometryOf(part);
    if (!g)
        return false;
    UnreadSectors unread;
    for (const bool inMirror : {false, true}) {
        auto lba = clusterToLba(part.startLba, inMirror ? g->mftMirrCluster : g->mftCluster, g->sectorsPerCluster);
        if (!lba)
            continue;
        const std::uint64_t recordLba = *lba + std::uint64_t{number} * kRecordSectors;
        UnreadSectors lost;
        switch (readTableRuns(disk, part, recordLba, number, runs, lost)) {
        case CopyRuns::Decoded:
            return true;
        case CopyRuns::Impossible:
            if (loss)
                (inMirror ? loss->impossibleInMirror : loss->impossibleInMft) = recordLba;
            break;
        case CopyRuns::Unreadable:
            for (const SectorRange& r : lost.runs)
                unread.add(r.lba, r.sectors);
            break;
        }
    }
    if (loss)
        loss->unread = std::move(unread);
    runs.clear();
    return false;
}

std::uint64_t clustersOf(const DataRunList& runs) {
    std::uint64_t n = 0;
    for (const CDataRun& r : runs)
        n += r.clusterCount;
    return n;
}

// A large $MFT keeps the rest of its run list in extension records, which
// lie in the part its base record's own list reaches. The joined list is
// held to the volume and the allocated size as the base's is; one that is
// not keeps the base's.
void joinMftExtensions(const CDiskHandle& disk, const CPartInfo& part, DataRunList& runs) {
    std::uint64_t lba = MftRecordLba(runs, kRecMft);
    Record rec{};
    auto g = geometryOf(part);
    if (!g || lba == 0 || !readRecord(disk, lba, rec) || !HasAttributeList(rec))
        return;
    DataRunList partial = runs;
    MftRecordSource source(disk, part, partial);
    RecordSet set;
    if (!GatherRecordSet(rec, kRecMft, source, set))
        return;
    JoinedData joined = JoinDataPieces(set);
    DataRunList longer;
    if (!joined.found ||
        !MappingPairsToRuns(ByteView(reinterpret_cast<const std::byte*>(joined.mappingPairs.data()),
                                     joined.mappingPairs.size()),
                            longer))
        return;
    NonResidentHeader whole;
    whole.lastVcn = clustersOf(longer) - 1;
    whole.allocatedSize = joined.allocatedSize;
    whole.dataSize = joined.dataSize;
    if (!RunListFitsAttribute(longer, whole, *g) || !tableRunsPlaced(longer, g->mftCluster) ||
        !RunsToSectors(longer, part) || clustersOf(longer) <= clustersOf(runs))
        return;
    runs = std::move(longer);
}

}  // namespace

bool ReadMftRecords(std::uint32_t count, std::span<std::byte> buffer, const CDiskHandle& disk, std::uint64_t lba,
                    UnreadSectors* unread, std::vector<bool>* sequenceHolds) {
    std::size_t bytes = std::size_t{count} * kRecordBytes;
    if (buffer.size() < bytes)
        return false;
    SectorRead read;
    bool ok = ReadSectors(disk, buffer.first(bytes), lba, count * kRecordSectors, read);
    if (unread)
        *unread = std::move(read.unread);
    if (sequenceHolds)
        sequenceHolds->assign(count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool holds = ApplyFixup(buffer.subspan(std::size_t{i} * kRecordBytes, kRecordBytes));
        if (sequenceHolds)
            (*sequenceHolds)[i] = holds;
    }
    return ok;
}

bool CheckNtfsDbr(const CDiskHandle& disk, ByteView bootSector, std::uint64_t partStartLba) {
    auto g = ReadNtfsGeometry(bootSector);
    if (!g)
        return false;
    auto lba = clusterToLba(partStartLba, g->mftCluster, g->sectorsPerCluster);
    if (!lba)
        return false;
    constexpr std::uint32_t kRecords = 64;
    std::vector<std::byte> block(kRecords * kRecordBytes);
    (void)ReadMftRecords(kRecords, block, disk, *lba);
    unsigned matching = 0;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        // A header without a number field counts when it is a FILE record.
        const ByteView rec = ByteView(block).subspan(i * kRecordBytes, kRecordBytes);
        const std::optional<std::uint32_t> number = HeaderRecordNumber(rec);
        if (number ? *number == i : IsFileRecord(rec))
            ++matching;
    }
    return matching > 16;
}

bool TableRecordRuns(ByteView record, const CPartInfo& part, std::uint32_t number, DataRunList* out) {
    auto g = geometryOf(part);
    if (!g || !IsFileRecord(record))
        return false;
    auto a = FindAttribute(record, kAttrData);
    if (!a || !a->nonResident)
        return false;
    auto h = ReadNonResidentHeader(record, *a);
    DataRunList runs;
    if (!h || !MappingPairsToRuns(h->mappingPairs, runs) || !RunListFitsAttribute(runs, *h, *g) ||
        !tableRunsPlaced(runs, number == kRecMft ? g->mftCluster : g->mftMirrCluster) || !RunsToSectors(runs, part))
        return false;
    if (out)
        *out = std::move(runs);
    return true;
}

bool ReadIndexAllocationRuns(const CDiskHandle& disk, DataRunList& runs, std::uint64_t lba) {
    Record rec{};
    runs.clear();
    return readRecord(disk, lba, rec) && decodeFirstRuns(rec, kAttrIndexAllocation, runs);
}

bool GetMftRuns(const CDiskHandle& disk, const CPartInfo& part, DataRunList& runs, MftRecordLoss* loss) {
    if (!recordRunsFromMftOrMirror(disk, part, kRecMft, runs, loss))
        return false;
    joinMftExtensions(disk, part, runs);
    return true;
}

bool GetMftMirrRuns(const CDiskHandle& disk, const CPartInfo& part, DataRunList& runs) {
    return recordRunsFromMftOrMirror(disk, part, kRecMftMirr, runs);
}

std::uint64_t MftRecordLba(const DataRunList& mftRuns, std::uint64_t number) {
    std::uint64_t sector = number * kRecordSectors;  // within the $MFT's data
    for (const CDataRun& r : mftRuns) {
        if (sector < r.sectorCount)
            return r.hole ? 0 : r.startLba + sector;
        sector -= r.sectorCount;
    }
    return 0;
}

}  // namespace ntfs
