// Found files of one volume that claim the same sectors. Two deleted
// entries may name one cluster: a file deleted, its clusters taken by a
// newer file that was deleted in turn, or a FAT32 entry whose start lost its
// high word and now names another deleted file's first cluster. The bytes
// there are one file's at most, so neither is counted whole unless it is
// confirmed as their owner and nothing confirms the other.
#pragma once

#include <functional>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/DataRun.h"

// What confirms a found file as the owner of the bytes its runs read.
// A content check that passes is not among them: two files that claim one
// cluster read the same bytes there, and a picture or an archive that
// decodes to its end says the bytes are a sound file, not whose they are.
struct FoundConfirmation {
    // As the volume's claims measured it where another found file claims
    // too: its last sector there holds its tail up to its last word and
    // zeros after it; or it was read through a chain of pieces apart and
    // is newer than every other claimant of its sectors.
    bool byClaims = false;

    bool any() const { return byClaims; }
};

// The one place that says whether a found file of a volume is confirmed as
// the owner of what its runs (as its parser gives them) read, where other
// found files claim those sectors too: by its fill or chain, as the claims
// measured them. A deleted copy of a live entry (kNodeLiveData) is
// confirmed by its live owner and is never asked here.
FoundConfirmation FoundFileConfirmed(const ClusterClaims& claims, const CFileNode& node, const DataRunList& runs);

// Marks contested (Shared) the runs of a found file that lie over sectors
// another found file of its volume claims too, unless the file is confirmed
// and no other claimant there is confirmed by its fill. Holes and runs
// already contested are left as they are.
void MarkFoundRunsContested(const ClusterClaims& claims, const CFileNode& node, DataRunList& runs);

// The runs of a node as the volume's parser gives them (no contest marks);
// false when it gives none.
using NodeRunsOf = std::function<bool(const CFileNode& node, DataRunList& runs)>;

// Where the deleted files of the record (not copies of live entries, not
// those whose start or record is damaged or a guess) claim the same
// sectors, their runs taken by `runsOf`; an entry listed twice (the same
// start, size, time and name) counts once. The last sectors of the files
// that meet another are read from the record's device for their fill. A
// volume whose deleted files give more runs than the bound gives no
// found-file claims.
FoundFileClaims ClaimFoundFiles(const CPartInfo& part, const NodeRunsOf& runsOf);

// Whether the sector ends a file of `size` bytes exactly: the file's tail
// (the bytes past the size's last multiple of 512) has a non-zero byte in
// its last 16-bit word, and every byte after it is zero, at least 8 of them
// (a tail that fills its sector, or nearly, confirms nothing).
bool SectorFillExact(ByteView sector, std::uint64_t size);
