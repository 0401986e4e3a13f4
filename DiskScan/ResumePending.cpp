#include "DiskScan/ResumePending.h"

#include <algorithm>
#include <vector>

#include "DiskScan/ChunkQueue.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/ValidatorDispatch.h"

namespace {

// Re-read chunks go in two halves: they are no scan reads of their own and
// must not count into the scan's read statistics. A half cut short by the
// end of the image reads as far as it goes, zeros after, as the scan read it.
bool readChunk(const CDiskHandle& disk, std::vector<std::byte>& buffer, std::uint64_t lba) {
    constexpr std::uint32_t kHalf = kWindowChunkSectors / 2;
    const std::span<std::byte> all(buffer);
    for (std::uint32_t half = 0; half < 2; ++half) {
        std::uint64_t realBytes = 0;
        const bool ok = ReadSectors(disk, all.subspan(half * kHalf * 512, kHalf * 512), lba + half * kHalf, kHalf,
                                    realBytes);
        if (!ok && !(LastReadError.load() == kReadErrorEndOfFile && (realBytes > 0 || half == 1)))
            return false;
    }
    return true;
}

}  // namespace

void ResumePendingCandidates(const CPartInfo& part, const CDiskHandle* disk) {
    CScanChunks& chunks = ScanChunks();
    if (!disk || chunks.RangeEmpty() || chunks.FreeAreasOnly())
        return;
    // The first chunk the sequential pass reads: where the saved scan stopped.
    std::uint64_t next = chunks.RangeStart();
    while (next <= chunks.RangeEnd() && chunks.State(next) == kChunkScanned)
        next += kScanChunkSize;
    if (next > chunks.RangeEnd() || next == chunks.RangeStart())
        return;
    // The window holds 8 chunks: the one read next and the 7 before it.
    const std::uint64_t reach = (kWindowChunks - 1) * kScanChunkSize;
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
        if (!readChunk(*disk, buffer, lba))
            return;  // they stay as saved
        window.AddReadChunk(buffer, lba);
    }
    for (const CSectorInfo& r : waiting) {
        CFoundFileInfo info;
        info.typeId = r.typeId;
        info.startLba = r.lba;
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
