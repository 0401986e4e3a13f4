/*
 * Judges whether a found file can be read whole and, if not, why. JudgeExtents walks the file's
 * runs to find where they meet the medium's end, lost sectors, a shortfall against the size, or a
 * contested or guessed place. CombineNodeMark then adds the node's own flags and content check by
 * taking the larger enum value, since later values tell more. GetNodeMark keeps the extents'
 * judgment in the node, stamped with the lost-sector notes' version, and works it out in two
 * locked passes with the medium's end measured between them.
 */
#include "FileModel/NodeMarks.h"

#include <algorithm>
#include <limits>

#include "Base/Arith.h"
#include "Base/LangText.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "ParseFileSystem/FoundClaims.h"

namespace {

// With no known end, no run's start can reach this value, so `past` stays false and only lost
// sectors, shortfall and contest decide the mark.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// The notes' version as a node keeps it: never 0, which means not judged.
std::uint32_t markStamp(std::uint64_t version) { return static_cast<std::uint32_t>(version % 0xFFFFFFFFu) + 1; }

// Maps a run's contest reason to its mark; a value outside the switch falls back to
// ClustersShared.
NodeMark contestMark(ContestReason why) {
    switch (why) {
    case ContestReason::Shared: return NodeMark::ClustersShared;
    case ContestReason::BitmapUnread: return NodeMark::BitmapUnread;
    case ContestReason::MarkedFree: return NodeMark::ClustersFree;
    case ContestReason::KeptCompressed: return NodeMark::KeptCompressed;
    case ContestReason::StoredOnline: return NodeMark::StoredOnline;
    case ContestReason::KeptElsewhere: return NodeMark::KeptElsewhere;
    }
    return NodeMark::ClustersShared;
}

}  // namespace

NodeMark JudgeExtents(const DataRunList& runs, std::uint64_t size, const std::string& path,
                      const std::optional<MediumEnd>& end) {
    const std::uint64_t endBytes = end ? end->bytes : kNoEnd;
    std::uint64_t covered = 0;  // bytes of the file the runs hold so far
    bool inside = false, past = false, lost = false;
    for (const CDataRun& r : runs) {
        // Runs past the file's size are left out of the end and lost-sector checks; the contest
        // walk below still looks at every run.
        if (covered >= size)
            break;
        const std::uint64_t runBytes = mulClamped(r.sectorCount, kSectorBytes);
        // Capping the skip at the run's length keeps `runBytes - skip` from wrapping below zero.
        const std::uint64_t skip = std::min<std::uint64_t>(r.headSkipBytes, runBytes);
        // Take runBytes 8192, skip 0, size 10000 and covered 8192: bytes = min(8192, 1808) = 1808,
        // so only the file's tail counts.
        const std::uint64_t bytes = std::min(runBytes - skip, size - covered);
        covered += bytes;
        // A hole still adds to `covered`, so sparse bytes count toward the size but are never
        // checked on the medium.
        if (r.hole || bytes == 0)
            continue;
        // The file's bytes in this run; a compressed run's clusters hold its
        // units whole, so all of them count.
        const std::uint64_t first = mulClamped(r.startLba, kSectorBytes);
        const std::uint64_t held = r.compressionUnitSectors != 0 ? runBytes : skip + bytes;
        const std::uint64_t last = addClamped(first, held);
        const std::uint64_t start = addClamped(first, skip);
        // With endBytes 1000, a run with start 900 and last 1100 sets both `inside` and `past`,
        // which gives a Cut mark. A run that starts at 1000 is only `past`.
        if (start >= endBytes) {
            past = true;
        } else {
            inside = true;
            past = past || last > endBytes;
        }
        // The sector count is rounded up, so a partly used last sector is checked too. An empty
        // path skips the check.
        if (!path.empty() && AnyLostSector(path, r.startLba, ceilDiv(held, kSectorBytes)))
            lost = true;
    }
    // Reaching the medium's end outranks lost sectors, which outrank a shortfall. Cut means part
    // of the file lies before the end; Beyond means none of it does.
    if (past) {
        const bool disk = end && end->blockDevice;
        if (inside)
            return disk ? NodeMark::CutByDiskEnd : NodeMark::CutByImageEnd;
        return disk ? NodeMark::BeyondDiskEnd : NodeMark::BeyondImageEnd;
    }
    if (lost)
        return NodeMark::SectorsLost;
    // With no runs, covered is 0 and a file with a size gets NoExtents. Runs covering 8192 of
    // 10000 bytes give ExtentsShort.
    if (covered < size)
        return covered == 0 ? NodeMark::NoExtents : NodeMark::ExtentsShort;
    // Any run, as the recovery asks (AnyRunUntrusted); of the runs' reasons
    // the one that tells more.
    NodeMark contested = NodeMark::None;
    for (const CDataRun& r : runs)
        if (r.contested)
            contested = std::max(contested, contestMark(r.contestedBy));
    if (contested != NodeMark::None)
        return contested;
    return AnyRunGuessed(runs) ? NodeMark::PlaceGuessed : NodeMark::None;
}

// Each flag or check can only raise the mark. For example, ExtentsShort combined with kNodeDamaged
// stays ExtentsShort, because RecordDamaged ranks below it.
NodeMark CombineNodeMark(NodeMark extents, std::uint16_t flags, ContentCheck content) {
    NodeMark mark = extents;
    if (content == ContentCheck::Damaged)
        mark = std::max(mark, NodeMark::ContentDamaged);
    if (flags & kNodeReadLost)
        mark = std::max(mark, NodeMark::SectorsLost);
    if (flags & kNodeDamaged)
        mark = std::max(mark, NodeMark::RecordDamaged);
    return mark;
}

// Gives an empty key for None and for any value outside the enum.
const char* NodeMarkKey(NodeMark mark) {
    switch (mark) {
    case NodeMark::None: return "";
    case NodeMark::PlaceGuessed: return LangKey("FilePlaceGuessed");
    case NodeMark::BitmapUnread: return LangKey("FileBitmapUnread");
    case NodeMark::ClustersFree: return LangKey("FileClustersFree");
    case NodeMark::ClustersShared: return LangKey("FileClustersShared");
    case NodeMark::KeptCompressed: return LangKey("FileKeptCompressed");
    case NodeMark::StoredOnline: return LangKey("FileStoredOnline");
    case NodeMark::KeptElsewhere: return LangKey("FileKeptElsewhere");
    case NodeMark::ContentDamaged: return LangKey("FileContentDamaged");
    case NodeMark::RecordDamaged: return LangKey("FileRecordDamaged");
    case NodeMark::ExtentsShort: return LangKey("FileExtentsShort");
    case NodeMark::NoExtents: return LangKey("FileNoExtents");
    case NodeMark::SectorsLost: return LangKey("FilePartUnread");
    case NodeMark::CutByImageEnd: return LangKey("FileCutByImageEnd");
    case NodeMark::CutByDiskEnd: return LangKey("FileCutByDiskEnd");
    case NodeMark::BeyondImageEnd: return LangKey("FileBeyondImageEnd");
    case NodeMark::BeyondDiskEnd: return LangKey("FileBeyondDiskEnd");
    }
    return "";
}

std::string NodeMarkText(NodeMark mark) {
    // None never reaches the text lookup.
    return mark == NodeMark::None ? std::string() : GetLangText(NodeMarkKey(mark));
}

NodeMark GetNodeMark(CFoundFileModel& model, PartId part, std::uint32_t id) {
    // A cached mark holds only while the node's stamp equals this one. Because the stamp is never
    // 0, a node whose stamp was reset to 0 is always judged again.
    const std::uint32_t stamp = markStamp(LostSectorsVersion());
    bool file = false;
    std::optional<NodeMark> judged;
    std::uint16_t flags = 0;
    ContentCheck content = ContentCheck::Unchecked;
    std::uint64_t generation = 0;
    std::string path;
    // First pass under the lock: reads the node and the model's generation, and takes the cache
    // only when the node is not rivalled.
    model.WithNodeAndGeneration(part, id, [&](CPartInfo& record, CFileNode& node, std::uint64_t now) {
        if (node.isFolder())
            return;
        file = true;
        flags = node.flags;
        content = node.contentCheck();
        generation = now;
        // A deleted file that claims sectors other deleted files claim too
        // owns them or not by their content checks as they come in.
        const bool rivalled = record.tables && record.tables->claims &&
                              IsFoundClaimant(*FoundClaimsOf(record), node.id);
        // A rivalled claimant is judged on every call, because its ownership can change as other
        // files' content checks come in.
        if (node.extentMarkVersion == stamp && !rivalled)
            judged = static_cast<NodeMark>(node.cachedMark());
        else
            path = record.openPath;
    });
    if (!file)
        return NodeMark::None;
    if (!judged) {
        // The medium the readers take the file from: the scan's, else the
        // record's own.
        if (std::optional<CPartInfo> scan = ScanDeviceRecord())
            path = std::move(scan->openPath);
        // Measured outside the model's lock: the first time, it opens the medium.
        const std::optional<MediumEnd> end = path.empty() ? std::nullopt : GetMediumEnd(path);
        // The generation ties this pass to the model seen in the first pass; if the model changed,
        // the callback does not run and `judged` stays empty.
        model.WithNodeAt(generation, part, id, [&](CPartInfo& record, CFileNode& node) {
            // No extents, no runs: the recovery reads none of such a file.
            DataRunList runs;
            // When GetNodeRuns fails, the runs are cleared, so a file with a size judges as
            // NoExtents.
            if (!GetNodeRuns(record, node, runs))
                runs.clear();
            const NodeMark mark = JudgeExtents(runs, node.size, path, end);
            node.setCachedMark(static_cast<std::uint8_t>(mark));
            node.extentMarkVersion = stamp;
            // Flags and the content check are read again, since they may have changed while the
            // lock was released.
            flags = node.flags;
            content = node.contentCheck();
            judged = mark;
        });
        if (!judged)
            return NodeMark::None;  // the model was rebuilt meanwhile
    }
    return CombineNodeMark(*judged, flags, content);
}
