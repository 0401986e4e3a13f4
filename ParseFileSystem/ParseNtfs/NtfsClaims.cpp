#include "ParseFileSystem/ParseNtfs/NtfsClaims.h"

#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"

namespace ntfs {

NtfsRecordClaims::NtfsRecordClaims(const CPartInfo& part)
    : startLba_(part.startLba),
      sectorsPerCluster_(RecordSectorsPerCluster(asBytes(part.bootSector.data(), part.bootSector.size())).value_or(0)) {}

void NtfsRecordClaims::Add(ByteView record) {
    if (sectorsPerCluster_ == 0 || record.size() < kRecordBytes || !IsFileRecord(record) ||
        !(leAt<std::uint16_t>(record, kRecFlagsOffset) & kRecFlagInUse))
        return;
    ForEachAttribute(record, [&](const AttrRef& a) {
        if (!a.nonResident)
            return true;
        auto h = ReadNonResidentHeader(record, a);
        if (h && MappingPairsToRuns(h->mappingPairs, runs_)) {
            RunsToSectors(runs_, startLba_, sectorsPerCluster_);
            claims_.ClaimRuns(runs_);
        }
        return true;
    });
}

void NtfsRecordClaims::Finish(const CDiskHandle& disk, CPartInfo& part, const platform::StatusWord& runState) {
    if (sectorsPerCluster_ != 0) {
        std::uint64_t bit = 0;
        const bool whole = ReadNtfsBitmapPieces(disk, part, runState, [&](ByteView piece) {
            const std::uint64_t bits = std::uint64_t{piece.size()} * 8;
            claims_.MarkBitmapInUse(piece, bits, startLba_ + bit * sectorsPerCluster_, sectorsPerCluster_);
            bit += bits;
        });
        if (!whole)
            claims_.DropMarks();
    }
    part.tables->claims = claims_.Finish();
}

}  // namespace ntfs
