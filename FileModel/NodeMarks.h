// Whether and why a found file is marked as damaged: the detail list's red
// row, the thumbnail's red mark and fsprobe's thumb line all ask here, so
// that a file is marked alike everywhere and before it is recovered. The
// mark says what the program knows without reading the file: its extents
// reach past the medium's end, cover a sector a read already found
// unreadable (the scan's, a parse's, a preview's), end before its size or
// are none at all, or may hold another file's bytes (held by another
// claimant too, over clusters whose allocation is not known or that the
// volume calls free, or placed by a guess); its content is not in its data
// at all (kept compressed by the system, stored online, or kept where
// another kind of reparse point says); the file system's record of it is
// damaged; what a later read of it finds (kNodeReadLost); and that its
// bytes fail their own format's check (the node's ContentCheck). A
// recovery counts such a file never whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/LostSectors.h"
#include "FileModel/ModelCore.h"
#include "ParseFileSystem/DataRun.h"

class CFoundFileModel;

// Why a file is marked, in the order of what tells the user more: of two
// reasons the later one is shown. A failed content check confirms a
// suspicion about the file's place (a guess, a bitmap unread or calling its
// clusters free) and ranks above it; what names the cause of such a failure
// ranks above the failure: another claimant of its clusters (a live file
// that took a deleted photo's first cluster), content kept elsewhere, a
// damaged record, a lost sector, the medium's end.
enum class NodeMark : std::uint8_t {
    None = 0,
    PlaceGuessed,    // a run's place is a guess: its chain was lost with the FAT
    BitmapUnread,    // a deleted file's run where the allocation bitmap could not be read
    ClustersFree,    // a live file's run over clusters the allocation bitmap calls free
    ContentDamaged,  // its bytes fail their own format's check (ContentCheck::Damaged)
    ClustersShared,  // a run over sectors another file or the volume holds too
    KeptCompressed,  // its content is kept compressed by the system, not in its data stream
    StoredOnline,    // its content is stored online (a cloud file), not on the disk
    KeptElsewhere,   // its reparse point keeps its content elsewhere (deduplicated, a placeholder)
    RecordDamaged,   // the file system's record of it is damaged (kNodeDamaged)
    ExtentsShort,    // its extents end before its size
    NoExtents,       // it has a size but no extents at all: nothing of it can be read
    SectorsLost,     // a read found a sector of it unreadable
    CutByImageEnd,   // the image ends inside the file
    CutByDiskEnd,    // the disk ends inside the file
    BeyondImageEnd,  // the image ends before the file
    BeyondDiskEnd,   // the disk ends before the file
};

// What the file's extents tell: `runs` as GetNodeRuns gives them (none
// when it gives false: the recovery then reads nothing of the file), on the
// medium at `path`, which ends at `end` (nothing: not known). Only the
// sectors that hold the file's `size` bytes count for the medium's end and
// the sectors lost; any run may hold another's bytes, as the recovery
// counts it. A file of 0 bytes has nothing to read and is whole.
NodeMark JudgeExtents(const DataRunList& runs, std::uint64_t size, const std::string& path,
                      const std::optional<MediumEnd>& end);
// The extents' judgment together with what the node's flags say
// (kNodeReadLost, kNodeDamaged) and what its content check found: the more
// telling.
NodeMark CombineNodeMark(NodeMark extents, std::uint16_t flags, ContentCheck content = ContentCheck::Unchecked);
// The language key and the text that says why (empty for None).
const char* NodeMarkKey(NodeMark mark);
std::string NodeMarkText(NodeMark mark);

// The mark of a node of the model (a classification link is followed);
// None for a folder or a node that is not there. Its medium is the one the
// readers take it from: the scan's, else its record's. The extents' judgment is
// kept in the node until a read notes another lost sector (or a new scan
// forgets them), so a view may ask for every row it paints: a file's runs
// are walked once. Takes the model's lock; the medium's end may be
// measured meanwhile, outside it.
NodeMark GetNodeMark(CFoundFileModel& model, PartId part, std::uint32_t id);
