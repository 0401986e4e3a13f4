// The claims on an NTFS volume's clusters, for the record's tables: every
// extent the in-use FILE records of the $MFT hold, and what $Bitmap marks
// in use. They are gathered from the records as the walk reads them, so
// that the system files count whether or not they are listed, and the
// folders' index blocks, which no node keeps, count too.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "Platform/StatusWord.h"

namespace ntfs {

class NtfsRecordClaims {
public:
    // For the volume of the record (its start, end and cluster size), which
    // outlives the claims.
    explicit NtfsRecordClaims(const CPartInfo& part);
    // Claims the extents of every non-resident attribute (data streams,
    // index blocks, attribute lists, bitmaps) of a fixed-up FILE record in
    // use, base or extension record alike; holes claim nothing. Other
    // records, and any on a volume without a cluster size, add nothing.
    // A record in use whose attributes break off claims only what lies
    // before the break, and the records' claims are then incomplete.
    // `place`: the record's number, its place in the $MFT.
    void Add(ByteView record, std::uint64_t place);
    // A FILE record the walk could not read: what it claimed is not known.
    void AddLost() { claimsIncomplete_ = true; }
    // Marks the clusters $Bitmap sets as in use, as far as it can be read,
    // and stores the claims in the record's tables. The sectors of $Bitmap
    // the device cannot give are told as a loss. Where the bitmap could not
    // be read (its lost sectors, or all past where reading it ended), when
    // the records' claims are incomplete too, nothing tells a free cluster:
    // the use of those clusters is not known (ClusterClaims::UseUnknown).
    // The clusters it calls free are kept (ClusterClaims::MarkedFree) where
    // it was read, on a volume cleanly unmounted, when it marks in use the
    // clusters of the volume's own files that never move ($Boot, and the
    // first run of $MFT, $MFTMirr, $LogFile and $Bitmap): a $Bitmap whose
    // run list was damaged reads another file's bytes or zeros, which would
    // call every file's clusters free.
    void Finish(const CDiskHandle& disk, CPartInfo& part, const platform::StatusWord& runState);

private:
    // What the blocks of an attribute whose runs are checked hold: an
    // index's INDX blocks, $MFT's FILE records, $LogFile's pages, $UpCase's
    // table. A run length one bit off would otherwise claim the clusters
    // of the files after the run.
    enum class Content : std::uint8_t { IndexBlocks, FileRecords, LogPages, UpcaseTable };
    struct CheckedAttr {
        Content content;
        std::uint32_t blockSectors;
    };
    // A run of a checked attribute, its first sector counted in the attribute.
    struct CheckedRun {
        std::uint64_t lba;
        std::uint64_t sectors;
        std::uint64_t attrSector;
        std::uint32_t attr;  // in checkedAttrs_
    };
    // Claims the checked runs: a block that meets no other claim and that
    // the bitmap marks in use (or whose bits could not be read, `noBitmap`)
    // as it is; any other only when it reads as what the attribute holds.
    // Past a block that does not, the rest of its run claims nothing.
    void claimCheckedRuns(const CDiskHandle& disk, const platform::StatusWord& runState,
                          const std::vector<LbaExtent>& noBitmap);

    ClusterClaimsBuilder claims_;
    std::vector<CheckedAttr> checkedAttrs_;
    std::vector<CheckedRun> checkedRuns_;
    const CPartInfo& part_;  // the volume (its place and end); outlives the claims
    std::uint64_t startLba_ = 0;
    std::uint32_t sectorsPerCluster_ = 0;
    bool claimsIncomplete_ = false;  // a record was lost, or read only in part
    DataRunList runs_;
    // Clusters a sound $Bitmap marks in use (see Finish).
    std::vector<std::uint64_t> fixedClusters_{0};
};

}  // namespace ntfs
