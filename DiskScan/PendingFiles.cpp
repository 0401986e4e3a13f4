#include "DiskScan/PendingFiles.h"

#include <iterator>
#include <list>

#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/SizeText.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanContentChecks.h"
#include "DiskScan/ValidatorDispatch.h"

namespace {

std::list<CFoundFileInfo> pending;
PendingFinishFn finishHook = nullptr;

// CompareRanges answers for range Y against range X.
constexpr int kYBeforeX = 2;
constexpr int kYAfterX = 0;
constexpr int kYCoversX = 1;
constexpr int kReversed = 6;

bool queueable(const CFoundFileInfo& info) {
    return info.lastNeededLba >= info.firstNeededLba &&
           info.lastNeededLba - info.firstNeededLba <= kMaxNeededSectors;
}

void insertSorted(const CFoundFileInfo& info) {
    auto at = pending.begin();
    while (at != pending.end() && at->firstNeededLba <= info.firstNeededLba)
        ++at;
    pending.insert(at, info);
}

}  // namespace

void AddPendingFile(const CFoundFileInfo& info) {
    if (!queueable(info))
        return;
    // Sectors past the end of the scanned range never come: the candidate
    // waits for the last one before it and reads the rest as zeros then.
    if (info.firstNeededLba < info.scanEndLba && info.lastNeededLba >= info.scanEndLba) {
        CFoundFileInfo clamped = info;
        clamped.lastNeededLba = info.scanEndLba - 1;
        insertSorted(clamped);
        return;
    }
    insertSorted(info);
}

void AppendPendingFile(const CFoundFileInfo& info) { pending.push_back(info); }

void ClearPendingFiles() { pending.clear(); }

std::size_t PendingFileCount() { return pending.size(); }

std::vector<CFoundFileInfo> PendingFilesCopy() { return {pending.begin(), pending.end()}; }

void InitReadWindow() {
    CReadWindow& window = ReadWindow();
    if (!window.Allocated()) {
        window.Init();
        ClearPendingFiles();
    }
}

void FreeReadWindow() {
    ReadWindow().Free();
    ClearPendingFiles();
}

bool IsChunkNeededByPending(std::uint64_t chunkLba, bool dropPassed) {
    const std::uint64_t chunkEnd = chunkLba + kWindowChunkSectors - 1;
    bool needed = false;
    // Dropping a candidate does not change how the others lie against the
    // chunk, so the walk goes on from the next one.
    for (auto it = pending.begin(); it != pending.end();) {
        const int where = CompareRanges(chunkLba, chunkEnd, it->firstNeededLba, it->lastNeededLba);
        if (where == kReversed || (where == kYBeforeX && dropPassed)) {
            it = pending.erase(it);
            continue;
        }
        if (where != kYAfterX && where != kYBeforeX)
            needed = true;
        ++it;
    }
    return needed;
}

std::optional<std::uint64_t> FirstSectorNeededWith(std::uint64_t chunkLba) {
    const std::uint64_t chunkEnd = chunkLba + kWindowChunkSectors - 1;
    std::optional<std::uint64_t> first;
    for (const CFoundFileInfo& info : pending) {
        const int where = CompareRanges(chunkLba, chunkEnd, info.firstNeededLba, info.lastNeededLba);
        if (where != kYAfterX && where != kYBeforeX && where != kReversed &&
            (!first || info.firstNeededLba < *first))
            first = info.firstNeededLba;
    }
    return first;
}

void ResolvePendingFiles(ByteView block, std::uint64_t lba) {
    CReadWindow& window = ReadWindow();
    window.AddReadChunk(block, lba);
    if (window.ChunkCount() == 0)
        return;
    const ByteView data = window.Data();
    const std::uint64_t start = window.StartLba();
    const std::uint64_t end = window.EndLba();

    // A candidate whose validator answers NeedMore again asked for bytes
    // beyond the window, so it is not served a second time in this walk,
    // wherever it is queued anew; the walk needs no restart from the head.
    std::list<CFoundFileInfo> requeue;
    for (auto it = pending.begin(); it != pending.end();) {
        if (CompareRanges(it->firstNeededLba, it->lastNeededLba, start, end) != kYCoversX) {
            ++it;
            continue;
        }
        const ValidateResult r = ValidateFoundFile(data, *it, start);
        auto next = std::next(it);
        if (r == ValidateResult::NeedMore) {
            requeue.splice(requeue.end(), pending, it);
        } else {
            // Found in the window, which holds what the validator read.
            OfferScanContentCheck(*it, data, start);
            AddCompleteFoundFile(*it);
            if (finishHook)
                finishHook(*it);
            pending.erase(it);
        }
        it = next;
    }
    for (const CFoundFileInfo& info : requeue)
        AddPendingFile(info);
}

void SetPendingFinishHook(PendingFinishFn hook) { finishHook = hook; }

void AddCompleteFoundFile(const CFoundFileInfo& info) {
    if (info.result != ValidateResult::Found)
        return;
    if (GetSoftCfg("ShowAllFile") != "1" && !IsFileTypeAllowed(info.typeId))
        return;
    if (IFoundFileServices* model = foundFiles())
        model->AddFoundFile(static_cast<std::uint32_t>(info.typeId), info.detail.get(), info.startLba, info.size);
}
