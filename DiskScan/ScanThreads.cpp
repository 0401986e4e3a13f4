#include "DiskScan/ScanThreads.h"

#include <atomic>
#include <memory>
#include <system_error>

#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ResumePending.h"
#include "DiskScan/ScanClock.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "Platform/Clock.h"

namespace {

using platform::StatusWord;

constexpr std::chrono::milliseconds kRingWait{100};
constexpr std::chrono::milliseconds kPauseWait{1000};
constexpr std::uint32_t kResultsDelayMs = 500;

// The ring's partners wait at most 100 ms while it is full or empty, and the
// paused reader 1000 ms. Each wakes the other as soon as it put or took a
// chunk, and every change of the status word (Continue, Stop) wakes both,
// so neither waits out its time while there is work.

// A running or paused scan moves to `to`; a stop or a finish stays.
void leaveLiveState(StatusWord& state, std::int32_t to) {
    std::int32_t v = state.load();
    while ((v == platform::kStatusRunning || v == platform::kStatusPaused) && !state.compare_exchange_weak(v, to)) {
    }
}

// 0 or 1 become 2; a finished scan stays finished.
void requestStop(StatusWord& state) { leaveLiveState(state, platform::kStatusStopRequested); }

// The reading reached its end: 0, or a pause that came too late to hold
// anything back, become 3; a stop stays a stop.
void finishReading(StatusWord& state) { leaveLiveState(state, platform::kStatusFinished); }

std::atomic<ScanThreadPhase> readerPhase{ScanThreadPhase::Idle};
std::atomic<ScanThreadPhase> handlerPhase{ScanThreadPhase::Idle};

// A change of phase wakes whoever waits for both threads to park.
void setPhase(std::atomic<ScanThreadPhase>& phase, ScanThreadPhase to) {
    if (phase.exchange(to) != to)
        platform::notifyStatusWaiters();
}

// Waits (parked) while paused; false once a stop is asked for.
bool waitWhilePaused(StatusWord& state) {
    for (;;) {
        const std::int32_t v = state.load();
        if (v == platform::kStatusStopRequested)
            return false;
        if (v != platform::kStatusPaused) {
            setPhase(readerPhase, ScanThreadPhase::Working);
            return true;
        }
        setPhase(readerPhase, ScanThreadPhase::Parked);
        state.waitWhile(platform::kStatusPaused, kPauseWait);
    }
}

// The reading is over only once the handler is done with every chunk read:
// until then the scan runs and can be paused, also where the ring holds the
// whole device (64 MiB or less) and the reads end at once. The strip shows
// progress and offers Pause only while the word says running; a paused scan
// holds the handler before its next chunk, and the reader parked here.
void waitForTheHandler(StatusWord& state, const CReadRing& ring) {
    for (;;) {
        const std::int32_t v = state.load();
        if (v == platform::kStatusStopRequested)
            return;
        if (v == platform::kStatusPaused) {
            setPhase(readerPhase, ScanThreadPhase::Parked);
            state.waitWhile(platform::kStatusPaused, kPauseWait);
            continue;
        }
        setPhase(readerPhase, ScanThreadPhase::Working);
        if (ring.RingFilledCount() == 0)
            return;
        platform::waitForStatus(kRingWait, [&] { return ring.RingFilledCount() == 0 || state.load() != v; });
    }
}

// Marks a thread working for its loop and idle on every way out of it.
class PhaseScope {
public:
    explicit PhaseScope(std::atomic<ScanThreadPhase>& phase) : phase_(phase) {
        setPhase(phase_, ScanThreadPhase::Working);
    }
    ~PhaseScope() { setPhase(phase_, ScanThreadPhase::Idle); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    std::atomic<ScanThreadPhase>& phase_;
};

// The ordinary handler tells the scan's read errors with what the parses of
// its results lost, in one box (a sector the scan could not read that held
// a folder or a bitmap is told once); the reader then leaves them to it.
// Set by the scan thread before it starts the handler and the reading.
std::atomic<bool> readErrorsToldWithResults{false};

ScanHandlerProc chooseHandler() {
    const ScanHooks& hooks = scanHooks();
    ScanHandlerProc chosen;
    if (MovFragRecoveryFlag.load())
        chosen = hooks.videoFragmentHandler;
    else if (MtsFragRecoveryFlag.load())
        chosen = hooks.mtsFragmentHandler;
    else if (GetBaseCfg("Version") == "DedeDidiv")
        chosen = hooks.imagingHandler;
    readErrorsToldWithResults = !chosen;
    return chosen ? chosen : ScanHandlerProc(DiskFileScanHandThread);
}

}  // namespace

std::atomic<std::uint32_t> ScanChunksScanned{0};

// ---- the owner ----

CScanThreads::~CScanThreads() {
    Stop();
    if (!Join(std::chrono::seconds(10))) {
        // A thread stuck in a device read past every time-out: the process is
        // ending, and waiting for it would hang the end.
        std::lock_guard lock(mutex_);
        if (scan_.joinable())
            scan_.detach();
        if (handler_.joinable())
            handler_.detach();
    }
}

bool CScanThreads::Start(StatusWord& state) {
    std::lock_guard lock(mutex_);
    if (live_ != 0)
        return false;
    // Both ended (their last step was threadEnded): these joins return at once.
    if (scan_.joinable())
        scan_.join();
    if (handler_.joinable())
        handler_.join();
    state = platform::kStatusRunning;
    state_ = &state;
    ++live_;
    try {
        scan_ = std::thread([this, &state] {
            try {
                DiskScanAndViewThread(state, *this);
            } catch (...) {
                requestStop(state);
            }
            threadEnded();
        });
    } catch (const std::system_error&) {
        --live_;
        state = platform::kStatusStopRequested;
        return false;
    }
    return true;
}

bool CScanThreads::StartHandler(const ScanHandlerProc& proc, StatusWord& state) {
    std::lock_guard lock(mutex_);
    if (handler_.joinable())
        return false;  // one handler per scan
    ++live_;
    try {
        handler_ = std::thread([this, proc, &state] {
            try {
                proc(state);
            } catch (...) {
                requestStop(state);
            }
            threadEnded();
        });
    } catch (const std::system_error&) {
        --live_;
        return false;
    }
    return true;
}

void CScanThreads::threadEnded() {
    std::lock_guard lock(mutex_);
    --live_;
    ended_.notify_all();
}

void CScanThreads::Stop() {
    std::lock_guard lock(mutex_);
    // The user's stop holds also after the reading finished: the handler
    // then leaves without organising the results, as the back button wants.
    if (live_ != 0 && state_)
        *state_ = platform::kStatusStopRequested;
}

bool CScanThreads::Join(std::chrono::milliseconds timeout) {
    std::thread scan, handler;
    {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, timeout, [this] { return live_ == 0; }))
            return false;
        scan = std::move(scan_);
        handler = std::move(handler_);
    }
    if (scan.joinable())
        scan.join();
    if (handler.joinable())
        handler.join();
    return true;
}

bool CScanThreads::Running() const {
    std::lock_guard lock(mutex_);
    return live_ != 0;
}

CScanThreads& ScanThreads() {
    // What the threads use is made first, so that it is destroyed after them.
    ReadRing();
    SectorIndex();
    ScanChunks();
    SectorFillMap();
    KnownStartMap();
    ScanClock();
    scanHooks();
    static CScanThreads threads;
    return threads;
}

// ---- the scan thread and the reader ----

int DiskScanAndViewThread(StatusWord& state, CScanThreads& threads) {
    ThreadTraceScope trace("DiskScanAndViewThread");
    if (!StartScanSession(state)) {
        requestStop(state);
        return 0;
    }
    const CDeepScanParam param = GetDeepScanParam();
    const ScanHooks& hooks = scanHooks();
    if (param.ShowWhileScanning != 0 && hooks.addRealPartInfo)
        hooks.addRealPartInfo(state);
    if (!threads.StartHandler(chooseHandler(), state)) {
        // Nobody would take the chunks: end the session here.
        requestStop(state);
        ReadRing().SetReaderDone();
        EndScanSession(state.load());
        return 0;
    }
    ScanReadBlocks(state);
    return 0;
}

bool ScanReadBlocks(StatusWord& state) {
    // Raised on every way out, so that the session's end never waits for a
    // reader that is gone.
    ReaderDoneScope readerDone;
    PhaseScope phase(readerPhase);
    const CPartInfo part = GetScanPart();
    CDiskHandle disk;
    if (!OpenPartImage(part, disk)) {
        requestStop(state);
        // The system's reason (missing, permission denied...) on a line of its own.
        const std::string why = OpenErrorText(disk);
        appServices().ShowMessageDlg(
            part.displayName + " " + GetLangText("OpenFileFailed") + (why.empty() ? "" : "\n" + why), "", "");
        return false;
    }
    ScanChunkReads = 0;
    ScanChunkReadFails = 0;
    ScanSectorReads = 0;
    ScanSectorReadFails = 0;
    CReadRing& ring = ReadRing();

    std::uint64_t lba = 0;
    bool have = NextScanChunk(lba);
    while (have) {
        if (!waitWhilePaused(state))
            break;
        // The chunk is read straight into the ring's next free slot; while
        // the ring is full the reader waits for the handler to take one.
        MutableByteView slot;
        while ((slot = ring.BeginPut()).empty()) {
            const std::int32_t v = state.load();
            if (v == platform::kStatusStopRequested)
                break;
            // A paused handler takes nothing: the reader waits parked.
            if (v == platform::kStatusPaused)
                setPhase(readerPhase, ScanThreadPhase::Parked);
            platform::waitForStatus(kRingWait,
                                    [&] { return ring.RingFilledCount() < kRingSlotCount || state.load() != v; });
        }
        setPhase(readerPhase, ScanThreadPhase::Working);
        if (slot.empty())
            break;
        if (!waitWhilePaused(state))
            break;  // a stop while waiting: nothing more is read
        ReadScanBlock(disk, slot, state, lba);
        ring.CommitPut();
        platform::notifyStatusWaiters();
        have = NextScanChunk(lba);
    }
    if (!readErrorsToldWithResults.load())
        ReportScanReadErrors();
    CloseDisk(disk);
    waitForTheHandler(state, ring);
    finishReading(state);
    return true;
}

namespace {

// The scan's read counters, to take back the tries that a reconnection made
// good.
struct ScanReadCounts {
    std::uint32_t chunks, chunkFails;
    std::uint64_t sectors, sectorFails;
    static ScanReadCounts now() {
        return {ScanChunkReads.load(), ScanChunkReadFails.load(), ScanSectorReads.load(), ScanSectorReadFails.load()};
    }
    void restore() const {
        ScanChunkReads = chunks;
        ScanChunkReadFails = chunkFails;
        ScanSectorReads = sectors;
        ScanSectorReadFails = sectorFails;
    }
};

}  // namespace

void ReadScanBlock(CDiskHandle& disk, MutableByteView slot, StatusWord& state, std::uint64_t lba) {
    // The reader leaves no stale bytes: what it could not read is zeros.
    const MutableByteView data = slot.first(kRingChunkBytes);
    // The error of this read: the handler's own reads meanwhile (a chunk
    // read again, a record) do not touch it.
    auto readChunk = [&]() -> std::uint32_t {
        SectorRead read;
        const bool ok = ReadSectors(disk, data, lba, kScanChunkSectors, read);
        // Sectors the device could not give cost those sectors: the rest of
        // the chunk is scanned. The last chunk of a range or an image comes
        // short: its sectors are scanned, the zeros after the end with them.
        // Only a chunk of which nothing at all came is handed on as failed.
        const std::uint64_t there = lba <= disk.lastLba ? std::min<std::uint64_t>(kScanChunkSectors, disk.lastLba - lba + 1) : 0;
        const bool got = ok || read.realBytes > 0 || (!read.unread.empty() && read.unread.count < there);
        SetRingSlotTrailer(slot, lba, got ? 1 : 0, static_cast<std::uint32_t>(got ? read.unread.count : 0));
        return ok ? 0 : read.error;
    };
    const ScanReadCounts before = ScanReadCounts::now();
    if (readChunk() != kReadErrorDeviceGone)
        return;
    const CPartInfo part = GetScanPart();
    for (;;) {
        // The main window asks the user and sets 2 on Cancel. No window to
        // ask (0) ends the scan rather than asking nobody for ever.
        if (appServices().SendMainMessage(WM_READ_RETRY, 0, 0) == 0)
            requestStop(state);
        if (state.load() == platform::kStatusStopRequested)
            return;
        CloseDisk(disk);
        if (!OpenPartImage(part, disk))
            continue;
        const ScanReadCounts beforeTry = ScanReadCounts::now();
        if (readChunk() == kReadErrorDeviceGone)
            continue;
        // Read after a reconnection: the chunk counts once, as this try
        // found it, so that the error report and the success rate speak of
        // real losses.
        const ScanReadCounts after = ScanReadCounts::now();
        ScanReadCounts{before.chunks + (after.chunks - beforeTry.chunks),
                       before.chunkFails + (after.chunkFails - beforeTry.chunkFails),
                       before.sectors + (after.sectors - beforeTry.sectors),
                       before.sectorFails + (after.sectorFails - beforeTry.sectorFails)}
            .restore();
        return;
    }
}

bool TakeScanRingBlock(void* slot) {
    if (!TakeReadRingBlock(slot))
        return false;
    platform::notifyStatusWaiters();
    return true;
}

void WaitScanRingBlock(const StatusWord& state, std::int32_t seen) {
    const CReadRing& ring = ReadRing();
    platform::waitForStatus(kRingWait, [&] {
        return state.load() != seen || (seen != platform::kStatusPaused && ring.RingFilledCount() > 0);
    });
}

// ---- parking ----

void SetScanHandlerPhase(ScanThreadPhase phase) { setPhase(handlerPhase, phase); }

bool WaitScanThreadsParked(const StatusWord& stop, std::chrono::milliseconds timeout) {
    auto parked = [] {
        return readerPhase.load() != ScanThreadPhase::Working && handlerPhase.load() != ScanThreadPhase::Working;
    };
    platform::waitForStatus(timeout, [&] { return parked() || stop.load() == platform::kStatusStopRequested; });
    return parked();
}

// ---- the handler ----

int DiskFileScanHandThread(StatusWord& state) {
    ThreadTraceScope trace("DiskFileScanHandThread");
    const ScanHooks& hooks = scanHooks();
    if (hooks.resetLastMovStart)
        hooks.resetLastMovStart();
    ScanHandleLoop(state);

    IAppServices& app = appServices();
    // Nobody answers an unattended run: only the save question is left out;
    // the session ends and the results reach the model as in any scan. The
    // queue hears of the end in every case, also of a stopped scan.
    const bool unattended = app.UnattendedActive();
    struct TellQueue {
        IAppServices& app;
        bool unattended;
        ~TellQueue() {
            if (unattended)
                app.SetUnattendedState(2);
        }
    } tellQueue{app, unattended};
    if (!unattended)
        AskSaveScanData();
    EndScanSession(state.load());
    // This handler tells the reader's errors itself (readErrorsToldWithResults):
    // alone when no results follow, else with what the parses lost.
    const bool tellReadErrors = readErrorsToldWithResults.exchange(false);
    if (state.load() != platform::kStatusFinished) {
        if (tellReadErrors)
            ReportScanReadErrors();
        return 0;
    }

    state = platform::kStatusRunning;
    app.SendMainMessage(WM_SCANHAND_START, 0, 0);
    // The pause lets the window settle with its views disabled before the
    // model is refilled; without a window there is nothing to wait for.
    if (app.MainWindowOpen())
        platform::sleepMs(kResultsDelayMs);
    std::vector<CPartInfo> results;
    const bool organised = hooks.handFoundInfo ? hooks.handFoundInfo(state, results) : true;
    if (organised) {
        if (IFoundFileServices* files = foundFiles())
            files->AddHandScanResults(&state, results);
    }
    app.SendMainMessage(WM_SCANHAND_END, 0, 0);
    // A pause the user gave during the results' organising ends here too:
    // the scan is finished, not left paused.
    leaveLiveState(state, platform::kStatusFinished);
    // Over the results: what the scan and the parses could not read, and
    // what that costs them.
    (void)ReportParseReadLosses(tellReadErrors ? TakeScanReadErrorsText() : std::string());
    // The records share their tables with the model's copies: letting them go
    // frees nothing the model holds.
    return 0;
}

void ScanHandleLoop(StatusWord& state) {
    PhaseScope phase(handlerPhase);
    ScanChunksScanned = 0;
    const CPartInfo part = GetScanPart();
    CProgressInfo stats = NewScanStatistics();
    ProcessSectorInfo(stats, part);
    PublishScanStatistics(stats);

    CReadRing& ring = ReadRing();
    // The handler's own handle, for the few records that run past a block's
    // end; without it they stay unread.
    CDiskHandle disk;
    const CDiskHandle* ownDisk = OpenPartImage(part, disk) ? &disk : nullptr;
    if (RateBaseSectors.load() > 0)
        ResumePendingCandidates(part, ownDisk);
    while (state.load() != platform::kStatusStopRequested) {
        // The word is read before the take: the reader sets 3 only after its
        // last put, so a 3 seen here means that take saw every chunk.
        const std::int32_t seen = state.load();
        if (seen == platform::kStatusPaused) {
            setPhase(handlerPhase, ScanThreadPhase::Parked);
            WaitScanRingBlock(state, seen);
            continue;
        }
        setPhase(handlerPhase, ScanThreadPhase::Working);
        // The chunk is examined where the reader put it; its slot is given
        // back (and the reader woken) once the handler is done with it.
        if (const ByteView slot = ring.BeginTake(); !slot.empty()) {
            struct GiveBack {
                CReadRing& ring;
                ~GiveBack() {
                    ring.EndTake();
                    platform::notifyStatusWaiters();
                }
            } giveBack{ring};
            ScanProcessBlock(slot, part, state, stats, ownDisk);
            continue;
        }
        if (seen == platform::kStatusFinished)
            break;
        WaitScanRingBlock(state, seen);
    }
    CloseDisk(disk);
}

bool ScanProcessBlock(ByteView slot, const CPartInfo& part, StatusWord& state, CProgressInfo& stats,
                      const CDiskHandle* disk) {
    if (leAt<std::uint32_t>(slot, kRingSlotResultOffset) == 0)
        return false;  // nothing read: its chunk stays handed out, a resumed scan reads it again
    // The sectors the device could not give are zeros: no more than empty
    // sectors to the recognisers, and not counted as handled.
    const std::uint32_t unread = std::min(leAt<std::uint32_t>(slot, kRingSlotUnreadOffset), kScanChunkSectors);
    const std::uint64_t lba = leAt<std::uint64_t>(slot, kRingSlotLbaOffset);
    const ByteView block = slot.first(kRingChunkBytes);
    const CDeepScanParam param = GetDeepScanParam();
    const ScanHooks& hooks = scanHooks();

    std::vector<CSectorInfo> records;
    std::uint32_t fileRecordCount = 0;
    ScanBlockSectors(state, stats, part, param, block, lba, records, fileRecordCount, disk);
    if (hooks.resolvePending)
        hooks.resolvePending(block, lba);
    if (param.ShowWhileScanning != 0 && param.SmartScan != 0 && hooks.collectFoundParts)
        hooks.collectFoundParts(fileRecordCount, state, lba, records);

    const bool show = param.ShowWhileScanning != 0 && hooks.showFoundFilesNow;
    const bool followUps = FollowUpQueueing.load() != 0 && !records.empty() && hooks.queueFollowUpChunks;
    if (show || followUps)
        InsertSectorInfos(lba, records);
    else
        InsertSectorInfos(lba, std::move(records));
    if (show)
        hooks.showFoundFilesNow(records, lba);
    if (hooks.resolvePendingAhead)
        hooks.resolvePendingAhead(lba);
    SetChunkState(lba, kChunkScanned);
    ++ScanChunksScanned;
    if (followUps)
        hooks.queueFollowUpChunks(records);

    const std::uint64_t inRecord = SectorsInRecord(part, lba, kScanChunkSectors);
    stats.scan.sectorsHandled += inRecord - std::min<std::uint64_t>(unread, inRecord);
    PublishScanStatistics(stats);
    return true;
}

void ScanBlockSectors(StatusWord& state, CProgressInfo& stats, const CPartInfo& part, const CDeepScanParam& param,
                      ByteView block, std::uint64_t blockLba, std::vector<CSectorInfo>& records,
                      std::uint32_t& fileRecordCount, const CDiskHandle* disk) {
    SectorFillMap().SetBlockFill(blockLba, block);
    const ScanHooks& hooks = scanHooks();
    if (!hooks.matchSignature && !hooks.classifyStructure)
        return;
    ScanSectorContext ctx;
    ctx.block = block;
    ctx.blockLba = blockLba;
    ctx.state = &state;
    ctx.param = &param;
    ctx.scanPart = &part;
    ctx.disk = disk;
    const std::uint32_t sectors = static_cast<std::uint32_t>(block.size() / kSectorSize);
    for (std::uint32_t i = 0; i < sectors; ++i) {
        ctx.sectorIndex = i;
        ctx.lba = blockLba + i;
        ctx.sector = block.subspan(std::size_t{i} * kSectorSize, kSectorSize);
        if (hooks.matchSignature) {
            CSectorInfo record;
            const SignatureOutcome outcome = hooks.matchSignature(ctx, record);
            if (outcome == SignatureOutcome::Kept) {
                if (record.typeId <= kLastCarvedTypeId)
                    ++stats.scan.filesFound;
                else
                    CountStructureKind(stats, record.typeId);  // FAT tables and exFAT directory runs
                records.push_back(std::move(record));
            }
            if (outcome != SignatureOutcome::None)
                continue;
        }
        if (!hooks.classifyStructure)
            continue;
        const std::uint8_t kind = hooks.classifyStructure(ctx, records);
        if (kind == kSectorNone)
            continue;
        CountStructureKind(stats, kind);
        if (param.ShowWhileScanning != 0 && hooks.foundVolumeWhileScanning)
            hooks.foundVolumeWhileScanning(ctx, kind);
        if (kind == kSectorFileRecord)
            ++fileRecordCount;
    }
}
