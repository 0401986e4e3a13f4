// The MTS fragment scan's handler, its candidate and its run records.
#include "DiskScan/MtsFragmentScan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Base/AppServices.h"
#include "Base/FoundFileServices.h"
#include "Base/Messages.h"
#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/MtsReassembly.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/Validators/MtsPackets.h"
#include "Platform/Clock.h"

namespace {

using platform::StatusWord;

constexpr std::uint16_t kMtsSlotSite = 1219;
constexpr std::uint16_t kMtsRunStateSite = 1220;
constexpr std::uint16_t kMtsRunRecordSite = 1221;
constexpr std::uint32_t kResultsDelayMs = 500;
constexpr std::uint64_t kBlockSectors = kRingChunkBytes / 512;
// Scratch byte 0 of a candidate made after a jump: a recording already
// under way at its first sector is taken up however short its rest is.
constexpr std::uint8_t kTakeUpRunAtStart = 1;
// A run shorter than a window is believed from this many packets on, with
// a followed id among them: random bytes hold two sync bytes in line once
// in 65536 tries per shift, and seldom a followed id.
constexpr std::uint32_t kMinShortRunPackets = 2;

// The run records of one index chunk, moved into the index when a record
// falls into another chunk and when the scan ends.
struct MtsRunBuffer {
    std::uint64_t chunk = 0;
    std::vector<CSectorInfo> records;
    std::uint32_t runCount = 0;
};

MtsRunBuffer& runBuffer() {
    static MtsRunBuffer buffer;
    return buffer;
}

CMtsRunInfo* runOf(const CFoundFileInfo& info) { return static_cast<CMtsRunInfo*>(info.detail.get()); }

CMtsRunInfo* newRunInfo(std::uint16_t site) {
    auto* run = static_cast<CMtsRunInfo*>(MemAlloc(sizeof(CMtsRunInfo), site));
    std::memset(static_cast<void*>(run), 0, sizeof(CMtsRunInfo));
    return run;
}

void startRun(CMtsRunInfo& run, std::uint32_t state, std::uint64_t lba, std::uint32_t shift) {
    run.state = state;
    run.runStartLba = lba;
    run.shift = shift;
    run.runLength = 0;
    run.runEndLba = 0;
    run.goodBytes = 0;
}

// The candidate's 0x60000 bytes at its read offset, in place in `data`:
// Copied with `window` set; NeedMore with the needed range stored when the
// data does not hold them yet; Invalid when they begin before the data.
ValidateResult windowAt(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba, ByteView& window) {
    info.readLength = kMtsWindowBytes;
    const std::uint64_t first = info.startLba + info.readOffset / 512;
    const std::uint64_t last = info.startLba + (info.readOffset + kMtsWindowBytes - 1) / 512;
    const std::uint64_t dataEnd = dataLba + data.size() / 512;
    if (first < dataLba)
        return ValidateResult::Invalid;
    if (last >= dataEnd) {
        info.firstNeededLba = first;
        info.lastNeededLba = info.startLba + (info.readOffset + kMtsWindowBytes) / 512;
        return ValidateResult::NeedMore;
    }
    const std::size_t at = static_cast<std::size_t>((first - dataLba) * 512 + info.readOffset % 512);
    window = data.subspan(at, kMtsWindowBytes);
    return ValidateResult::Copied;
}

// Starts a run of `packets` good packets at the candidate's start sector
// and shift, and ends it at once.
void recordShortRun(CFoundFileInfo& info, std::uint32_t shift, std::uint32_t packets, const MtsCounters& first,
                    const MtsCounters& last) {
    CMtsRunInfo& run = *runOf(info);
    startRun(run, 2, info.startLba, shift);
    std::copy(std::begin(first), std::end(first), run.firstCounter);
    std::copy(std::begin(last), std::end(last), run.lastCounter);
    info.readOffset = shift;
    EndMtsRun(info, packets * kMtsPacketBytes);
}

// The rest of a recording under way at the window's first sector, shorter
// than a window and ending before the window does: recorded as a run.
bool takeUpShortRun(CFoundFileInfo& info, ByteView window) {
    for (std::uint32_t shift : kMtsShifts) {
        MtsCounters first, last;
        const std::uint32_t n = CountMtsRunPackets(window.subspan(shift), first, last);
        if (n >= kMtsWindowPackets)
            return false;  // a whole window: the ordinary check takes it
        if (n >= kMinShortRunPackets && AnyMtsPidSeen(first)) {
            recordShortRun(info, shift, n, first, last);
            return true;
        }
    }
    return false;
}

// A recording that starts in the last sectors the data holds and runs on to
// their end (shorter than a window, so the ordinary check never saw it):
// recorded as a run from its first sector. `held` is the data from the
// candidate's start sector on.
void takeUpRunAtDataEnd(CFoundFileInfo& info, ByteView held) {
    std::vector<std::byte> padded(held.begin(), held.end());
    padded.resize(held.size() + kMtsWindowBytes + 512);  // zeros after the data
    const ByteView all(padded);
    for (std::uint64_t at = 0; at + 512 <= held.size();) {
        at += SkipToPacketSector(held.subspan(static_cast<std::size_t>(at))) * 512;
        if (at >= held.size())
            return;
        for (std::uint32_t shift : kMtsShifts) {
            MtsCounters first, last;
            const std::uint32_t n = CountMtsRunPackets(all.subspan(static_cast<std::size_t>(at) + shift), first, last);
            // Only the zeros past the data may end it.
            const std::uint64_t breakAt = at + shift + std::uint64_t{n} * kMtsPacketBytes + 4;
            if (n >= kMinShortRunPackets && breakAt >= held.size() && AnyMtsPidSeen(first)) {
                info.startLba += at / 512;
                recordShortRun(info, shift, n, first, last);
                return;
            }
        }
        at += 512;
    }
}

std::uint32_t runsInIndex() {
    std::uint32_t n = 0;
    SectorIndex().ForEach([&](const CSectorInfo& r) {
        if (r.typeId == kMtsStartRun || r.typeId == kMtsContinuationRun)
            ++n;
        return true;
    });
    return n;
}

}  // namespace

// ---- the thread ----

int MtsFragmentScanHandThread(StatusWord& state) {
    // The same trace name as the MP4/MOV handler's.
    ThreadTraceScope trace("VideoFragmentScanHandThread");
    MtsFragmentScanWorker(state);
    AskSaveScanData();
    EndScanSession(state.load());
    if (state.load() != platform::kStatusFinished)
        return 0;
    IAppServices& app = appServices();
    state = platform::kStatusRunning;
    app.SendMainMessage(WM_SCANHAND_START, 0, 0);
    // As the other handlers: the window settles first; without one, no wait.
    if (app.MainWindowOpen())
        platform::sleepMs(kResultsDelayMs);
    std::vector<CPartInfo> results;
    if (ReassembleMtsVideos(results)) {
        if (IFoundFileServices* files = foundFiles())
            files->AddHandScanResults(&state, results);
    }
    app.SendMainMessage(WM_SCANHAND_END, 0, 0);
    platform::moveStatus(state, platform::kStatusRunning, platform::kStatusFinished);
    return 0;
}

void MtsFragmentScanWorker(StatusWord& state) {
    const CPartInfo part = GetScanPart();
    CProgressInfo stats;
    stats.kind = kProgressMtsScan;
    // The record replay counts carved files only: the MTS fields keep their sizes.
    ProcessSectorInfo(stats, part);
    stats.kind = kProgressMtsScan;
    ResetMtsRunBuffer();
    // A resumed scan counts the runs it loaded.
    runBuffer().runCount = runsInIndex();
    stats.mts.fragmentsFound = MtsRunCount();
    PublishScanStatistics(stats);
    ClearPendingFiles();
    std::unique_ptr<void, MemBlockDeleter> slot(MemAlloc(kRingSlotSize, kMtsSlotSite));
    const ByteView slotBytes(static_cast<const std::byte*>(slot.get()), kRingSlotSize);
    SetScanHandlerPhase(ScanThreadPhase::Working);
    while (state.load() != platform::kStatusStopRequested) {
        // Read before the take: the reader sets 3 only after its last put.
        const std::int32_t seen = state.load();
        if (seen == platform::kStatusPaused) {
            SetScanHandlerPhase(ScanThreadPhase::Parked);
            WaitScanRingBlock(state, seen);
            continue;
        }
        SetScanHandlerPhase(ScanThreadPhase::Working);
        if (TakeScanRingBlock(slot.get())) {
            ResolvePendingMts(slotBytes, stats);
            continue;
        }
        if (seen == platform::kStatusFinished)
            break;
        WaitScanRingBlock(state, seen);
    }
    FinishMtsCandidate();
    FlushMtsRunBuffer();
    ClearPendingFiles();
    stats.mts.fragmentsFound = MtsRunCount();
    PublishScanStatistics(stats);
    SetScanHandlerPhase(ScanThreadPhase::Idle);
}

// ---- one block ----

void AddMtsFragmentRecord(CFoundFileInfo& candidate, std::uint64_t blockLba) {
    candidate = CFoundFileInfo{};
    candidate.typeId = kMtsContinuationRun;
    candidate.startLba = blockLba;
    candidate.readOffset = 0;
    candidate.readLength = kMtsWindowBytes;
    candidate.result = ValidateResult::NeedMore;
    candidate.firstNeededLba = blockLba;
    candidate.lastNeededLba = blockLba + kMtsWindowSectors;
    candidate.detail = AdoptTaggedDetail(newRunInfo(kMtsRunStateSite));
    candidate.scratch[0] = kTakeUpRunAtStart;
    MtsRunBuffer& buffer = runBuffer();
    FlushMtsRunBuffer();
    buffer.chunk = chunkFloor(blockLba);
    AddPendingFile(candidate);
}

void ResolvePendingMts(ByteView slot, CProgressInfo& stats) {
    if (slot.size() < kRingSlotSize)
        return;
    const std::uint64_t lba = leAt<std::uint64_t>(slot, kRingSlotLbaOffset);
    if (leAt<std::uint32_t>(slot, kRingSlotResultOffset) == 0) {
        // The chunk could not be read and stays unscanned: what was held
        // before it is all the open run gets.
        FinishMtsCandidate();
        return;
    }
    const ByteView block = slot.first(kRingChunkBytes);
    const CReadWindow& window = ReadWindow();
    const bool followsOn = window.ChunkCount() > 0 && lba == window.EndLba() + 1 && PendingFileCount() > 0;
    if (!followsOn) {
        // The first block, or a jump (a priority range, a probe, a skipped
        // chunk): the data held ends here for the open run.
        FinishMtsCandidate();
        CFoundFileInfo candidate;
        AddMtsFragmentRecord(candidate, lba);
    }
    if (IsChunkNeededByPending(lba))
        ResolvePendingFiles(block, lba);
    SetChunkState(lba, kChunkScanned);
    stats.mts.sectorsScanned += kBlockSectors;
    stats.mts.fragmentsFound = MtsRunCount();
    PublishScanStatistics(stats);
}

// ---- the candidate ----

ValidateResult ValidateMtsFragment(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    CMtsRunInfo* run = runOf(info);
    if (!run)
        return ValidateResult::Invalid;
    const std::uint64_t dataEnd = dataLba + data.size() / 512;
    if (run->state == 0 && info.scratch[0] == kTakeUpRunAtStart) {
        ByteView window;
        const ValidateResult r = windowAt(info, data, dataLba, window);
        if (r != ValidateResult::Copied)
            return r;
        info.scratch[0] = 0;
        takeUpShortRun(info, window);
    }
    for (;;) {
        if (run->state == 0) {
            const std::uint64_t at = info.startLba + info.readOffset / 512;
            if (at >= dataLba && at < dataEnd) {
                info.startLba = at + SkipToPacketSector(data.subspan(static_cast<std::size_t>((at - dataLba) * 512)));
                info.readOffset = 0;
            }
        }
        ByteView window;
        const ValidateResult r = windowAt(info, data, dataLba, window);
        if (r != ValidateResult::Copied)
            return r;
        if (run->state == 0) {
            if (IsMtsRunStart(window, run->lastCounter)) {
                startRun(*run, 1, info.startLba, 0);
                std::fill(std::begin(run->firstCounter), std::end(run->firstCounter), 0);
                info.readOffset += kMtsWindowBytes;
                continue;
            }
            bool started = false;
            for (std::uint32_t shift : kMtsShifts) {
                if (IsMtsRunContinuation(window.subspan(shift), run->firstCounter, run->lastCounter)) {
                    startRun(*run, 2, info.startLba, shift);
                    info.readOffset += shift + kMtsWindowBytes;
                    started = true;
                    break;
                }
            }
            if (!started)
                info.startLba += 1;
            continue;
        }
        std::uint32_t good = 0;
        if (FollowMtsRun(window, run->lastCounter, run->firstCounter, good)) {
            info.readOffset += kMtsWindowBytes;
            continue;
        }
        EndMtsRun(info, good);
    }
}

void EndMtsRun(CFoundFileInfo& candidate, std::uint32_t goodBytes) {
    CMtsRunInfo* run = runOf(candidate);
    if (!run || run->state == 0)
        return;
    // The read offset counts from the run's first sector and already holds
    // the shift: the end is that far plus the good packets.
    const std::uint64_t end = candidate.readOffset + goodBytes;
    run->goodBytes = goodBytes;
    run->runLength = end;
    run->runEndLba = run->runStartLba + end / 512 + (end % 512 >= kMtsPartialSectorBytes ? 1 : 0);
    RecordMtsRun(candidate);
    run->state = 0;
    run->shift = 0;
    candidate.startLba += end / 512;
    candidate.readOffset = 0;
}

void RecordMtsRun(const CFoundFileInfo& candidate) {
    const CMtsRunInfo* run = runOf(candidate);
    if (!run)
        return;
    MtsRunBuffer& buffer = runBuffer();
    if (chunkFloor(run->runStartLba) != buffer.chunk) {
        FlushMtsRunBuffer();
        buffer.chunk = chunkFloor(run->runStartLba);
    }
    CMtsRunInfo* detail = newRunInfo(kMtsRunRecordSite);
    *detail = *run;
    CSectorInfo record;
    record.typeId = run->state == 1 ? kMtsStartRun : kMtsContinuationRun;
    record.result = static_cast<std::uint8_t>(ValidateResult::Invalid);
    record.lba = run->runStartLba;
    record.size = 0;
    record.detail = AdoptTaggedDetail(detail);
    buffer.records.push_back(std::move(record));
    ++buffer.runCount;
}

void FinishMtsCandidate() {
    std::vector<CFoundFileInfo> queued = PendingFilesCopy();
    ClearPendingFiles();
    const CReadWindow& window = ReadWindow();
    const ByteView data = window.Data();
    const std::uint64_t dataLba = window.StartLba();
    std::vector<std::byte> tail;
    for (CFoundFileInfo& candidate : queued) {
        CMtsRunInfo* run = runOf(candidate);
        if (candidate.typeId != kMtsContinuationRun || !run)
            continue;
        if (run->state == 0) {
            const std::uint64_t from = candidate.startLba + candidate.readOffset / 512;
            candidate.startLba = from;
            candidate.readOffset = 0;
            if (!data.empty() && from >= dataLba && (from - dataLba) * 512 < data.size())
                takeUpRunAtDataEnd(candidate, data.subspan(static_cast<std::size_t>((from - dataLba) * 512)));
            continue;
        }
        // Window after window from the candidate's read position, the bytes
        // past the data read as zeros, until the run breaks.
        for (;;) {
            const std::uint64_t first = candidate.startLba + candidate.readOffset / 512;
            if (first < dataLba || data.empty()) {
                // Nothing of the window held: the run ends where its data did.
                EndMtsRun(candidate, 0);
                break;
            }
            const std::uint64_t at = (first - dataLba) * 512 + candidate.readOffset % 512;
            const std::uint64_t held = at < data.size() ? data.size() - at : 0;
            tail.assign(kMtsWindowBytes, std::byte{0});
            if (held > 0)
                std::memcpy(tail.data(), data.data() + at, static_cast<std::size_t>(std::min<std::uint64_t>(held, kMtsWindowBytes)));
            std::uint32_t good = 0;
            if (held >= kMtsWindowBytes && FollowMtsRun(tail, run->lastCounter, run->firstCounter, good)) {
                candidate.readOffset += kMtsWindowBytes;
                continue;
            }
            if (held < kMtsWindowBytes)
                FollowMtsRun(tail, run->lastCounter, run->firstCounter, good);
            EndMtsRun(candidate, good);
            break;
        }
    }
}

void FlushMtsRunBuffer() {
    MtsRunBuffer& buffer = runBuffer();
    if (buffer.records.empty())
        return;
    // A chunk may come back (a priority range, then the pass in order): its
    // runs join what the index holds for it.
    platform::StatusWord running{platform::kStatusRunning};
    InsertSectorInfoList(running, std::move(buffer.records));
    buffer.records.clear();
}

std::uint32_t MtsRunCount() { return runBuffer().runCount; }

void ResetMtsRunBuffer() {
    MtsRunBuffer& buffer = runBuffer();
    buffer.records.clear();
    buffer.chunk = 0;
    buffer.runCount = 0;
}
