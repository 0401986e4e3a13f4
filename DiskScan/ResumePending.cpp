/*
 * Re-validates the saved candidates of a resumed scan that still waited for bytes. It finds the
 * first unscanned chunk, reads the chunks those candidates began in again into the read window,
 * and runs each candidate through the validator once more, which either puts it back in the
 * pending list or completes it.
 */
#include "DiskScan/ResumePending.h"

#include <algorithm>
#include <vector>

#include "DiskScan/ChunkQueue.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/ValidatorDispatch.h"

void ResumePendingCandidates(const CPartInfo& part, const CDiskHandle* disk) {
    CScanChunks& chunks = ScanChunks();
    if (!disk || chunks.RangeEmpty() || chunks.FreeAreasOnly())
        return;
    // The first chunk the sequential pass reads: where the saved scan stopped.
    std::uint64_t next = chunks.RangeStart();
    // Walks past the leading run of chunks already scanned; the first unscanned chunk is where the
    // resumed pass reads next.
    while (next <= chunks.RangeEnd() && chunks.State(next) == kChunkScanned)
        next += kScanChunkSize;
    // When nothing was scanned yet or everything was, no candidate can be waiting across the
    // pause.
    if (next > chunks.RangeEnd() || next == chunks.RangeStart())
        return;
    // The window holds 8 chunks: the one read next and the 7 before it.
    const std::uint64_t reach = (kWindowChunks - 1) * kScanChunkSize;
    // The window has room for only 7 chunks before `next`. With `next` 3 chunks past RangeStart,
    // the min keeps `first` at RangeStart.
    const std::uint64_t first = next - std::min(next - chunks.RangeStart(), reach);
    std::vector<CSectorInfo> waiting;
    SectorIndex().Collect(waiting, [&](const CSectorInfo& r) {
        return r.result == static_cast<std::uint8_t>(ValidateResult::NeedMore) && r.typeId <= kLastCarvedTypeId &&
               r.lba >= first && r.lba < next;
    });
    if (waiting.empty())
        return;
    CReadWindow& window = ReadWindow();
    if (!window.Init())
        return;
    std::vector<std::byte> buffer(kWindowChunkBytes);
    for (std::uint64_t lba = chunkFloor(waiting.front().lba); lba < next; lba += kScanChunkSize) {
        if (!ReadScanChunkAgain(*disk, buffer, lba))
            return;  // they stay as saved
        window.AddReadChunk(buffer, lba);
    }
    for (const CSectorInfo& r : waiting) {
        CFoundFileInfo info;
        info.typeId = r.typeId;
        info.startLba = r.lba;
        // The validator is bounded at the part's end only for a part with a known size.
        if (part.sectorCount > 0)
            info.scanEndLba = part.startLba + part.sectorCount;
        const ValidateResult result = ValidateFoundFile(window.Data(), info, window.StartLba());
        if (result == ValidateResult::NeedMore) {
            AddPendingFile(info);
        } else {
            AddCompleteFoundFile(info);
            FinishPendingCandidate(info);
        }
    }
}
