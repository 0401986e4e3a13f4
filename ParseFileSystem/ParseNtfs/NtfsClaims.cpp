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
        UnreadSectors unread;
        const bool whole = ReadNtfsBitmapPieces(disk, part, runState, [&](ByteView piece) {
            const std::uint64_t bits = std::uint64_t{piece.size()} * 8;
            claims_.MarkBitmapInUse(piece, bits, startLba_ + bit * sectorsPerCluster_, sectorsPerCluster_);
            bit += bits;
        }, &unread);
        for (const SectorRange& r : unread.runs)
            NoteParseReadLoss({"$Bitmap", 0, r.lba, r.sectors, {}});
        if (!whole) {
            claims_.DropMarks();
            // Nothing tells which clusters are free, and the records read do
            // not tell every cluster in use: a deleted file's clusters that no
            // record read claims may be a lost record's file's now. Every
            // sector of the volume counts as in use, so that no deleted file
            // is counted whole; live files are still told apart by their
            // claims.
            if (claimsIncomplete_)
                claims_.MarkInUse(startLba_, std::numeric_limits<std::uint64_t>::max() - startLba_);
        }
    }
    part.tables->claims = claims_.Finish();
}

}  // namespace ntfs
