#include "ParseFileSystem/ParseNtfs/NtfsClaims.h"

#include <algorithm>
#include <limits>

#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "ParseFileSystem/ParseStatistics.h"

namespace ntfs {

namespace {

// Keeps of a decoded list the clusters a reader of the attribute can reach:
// its header's VCNs, no more. A damaged length (a run of 2^32 clusters)
// would otherwise claim the clusters of every file after it.
void keepHeaderVcns(DataRunList& runs, const NonResidentHeader& h) {
    std::uint64_t left = h.lastVcn >= h.firstVcn ? h.lastVcn - h.firstVcn + 1 : 0;
    std::size_t kept = 0;
    while (kept < runs.size() && left != 0) {
        runs[kept].clusterCount = std::min(runs[kept].clusterCount, left);
        left -= runs[kept].clusterCount;
        ++kept;
    }
    runs.resize(kept);
}

}  // namespace

NtfsRecordClaims::NtfsRecordClaims(const CPartInfo& part)
    : part_(part),
      startLba_(part.startLba),
      sectorsPerCluster_(RecordSectorsPerCluster(asBytes(part.bootSector.data(), part.bootSector.size())).value_or(0)) {}

void NtfsRecordClaims::Add(ByteView record) {
    if (sectorsPerCluster_ == 0 || record.size() < kRecordBytes || !IsFileRecord(record) ||
        !(leAt<std::uint16_t>(record, kRecFlagsOffset) & kRecFlagInUse))
        return;
    // What lies past the break is not read: its runs claim nothing here.
    if (!AttributesRunToTheirEnd(record))
        claimsIncomplete_ = true;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (!a.nonResident)
            return true;
        auto h = ReadNonResidentHeader(record, a);
        if (h && MappingPairsToRuns(h->mappingPairs, runs_)) {
            keepHeaderVcns(runs_, *h);
            RunsToSectors(runs_, startLba_, sectorsPerCluster_);
            // What a reader would not read (a run past the volume's end and
            // those after it) claims nothing either.
            CutRunsAtVolumeEnd(runs_, part_);
            claims_.ClaimRuns(runs_);
        }
        return true;
    });
}

void NtfsRecordClaims::Finish(const CDiskHandle& disk, CPartInfo& part, const platform::StatusWord& runState) {
    if (sectorsPerCluster_ != 0) {
        std::uint64_t bit = 0;
        NtfsBitmapLoss loss;
        const bool whole = ReadNtfsBitmapPieces(disk, part, runState, [&](ByteView piece) {
            const std::uint64_t bits = std::uint64_t{piece.size()} * 8;
            claims_.MarkBitmapInUse(piece, bits, startLba_ + bit * sectorsPerCluster_, sectorsPerCluster_);
            bit += bits;
        }, &loss);
        for (const SectorRange& r : loss.sectors.runs)
            NoteParseReadLoss({"$Bitmap", 0, r.lba, r.sectors, {}});
        // What the bitmap read marks in use is as sure as on a sound volume;
        // the bytes lost read as zeros and mark nothing. Their clusters (and
        // those past what was read) are free or in use, nobody can tell: a
        // deleted file's there that no record read claims may be a lost
        // record's file's now. Live files are still told apart by their
        // claims, and with every record read those tell all that is in use.
        if (!whole && claimsIncomplete_) {
            const std::uint64_t spc = sectorsPerCluster_;
            for (const ByteStretch& b : loss.bytes)
                claims_.MarkUseUnknown(startLba_ + b.first * 8 * spc, (b.end - b.first) * 8 * spc);
            const std::uint64_t from = startLba_ + bit * spc;
            claims_.MarkUseUnknown(from, std::numeric_limits<std::uint64_t>::max() - from);
        }
    }
    part.tables->claims = claims_.Finish();
}

}  // namespace ntfs
