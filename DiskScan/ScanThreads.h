// The two threads of a deep scan. The scan thread opens the session,
// starts one handler thread and then reads the device chunk by chunk into
// the read ring; the handler takes the chunks out in order, walks them
// sector by sector, publishes the statistics and, once the reading is done,
// offers to save the scan and hands the results to the found-files model.
// Both are steered by the scan's status word: 0 running, 1 paused (the
// reader sleeps), 2 stop requested, 3 reading finished, then scan complete.
//
// CScanThreads owns both threads and joins them; a stop is cooperative
// (status word 2) and every wait inside the threads is bounded, so a join
// after a stop ends soon. Whoever joins must not be the thread that answers
// the workers' blocking window messages, unless those answer 0 by then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

using ScanHandlerProc = std::function<int(platform::StatusWord& state)>;

class CScanThreads {
public:
    CScanThreads() = default;
    // Stops a running scan and waits for its threads (bounded; a thread
    // that does not end in time is left to the process's end).
    ~CScanThreads();
    CScanThreads(const CScanThreads&) = delete;
    CScanThreads& operator=(const CScanThreads&) = delete;

    // Starts the scan thread with `state` (set to 0 first). False when the
    // threads of an earlier scan still run or no thread could be started.
    bool Start(platform::StatusWord& state);
    // Called on the scan thread: starts the handler thread.
    bool StartHandler(const ScanHandlerProc& proc, platform::StatusWord& state);
    // Asks a running scan to stop (status word 2), also while its handler
    // still works through the last chunks or organises the results.
    void Stop();
    // Waits up to `timeout` for both threads to end and joins them; false
    // when one still runs.
    bool Join(std::chrono::milliseconds timeout);
    bool Running() const;

private:
    void threadEnded();

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    int live_ = 0;
    platform::StatusWord* state_ = nullptr;
    std::thread handler_;
    std::thread scan_;
};

// The threads of the program's one deep scan.
CScanThreads& ScanThreads();

// The scan thread procedure: session start, the handler, then the reader.
int DiskScanAndViewThread(platform::StatusWord& state, CScanThreads& threads);
// The handler of the ordinary deep scan.
int DiskFileScanHandThread(platform::StatusWord& state);

// The block reader; false when the device could not be opened (the user is
// told and the scan stops).
bool ScanReadBlocks(platform::StatusWord& state);
// Reads one chunk into a slot image (data and trailer). A device that is
// gone is offered for a retry through the main window until it reads, fails
// otherwise, or the user cancels; the handle is opened again for each retry.
// A chunk cut short by the end of the range or of the image is read as far
// as it goes (zeros after) and handed on as read; so is one with sectors
// the device could not give (zeros, their count in the trailer). Only a
// chunk of which nothing came is handed on as failed.
void ReadScanBlock(CDiskHandle& disk, MutableByteView slot, platform::StatusWord& state, std::uint64_t lba);

void ScanHandleLoop(platform::StatusWord& state);
// The chunks the handler loop of the last scan scanned (zeroed as it
// starts): a chunk the reader read ahead and a pause or stop handed back
// unscanned, for a resumed scan to read, is not among them.
extern std::atomic<std::uint32_t> ScanChunksScanned;
// For another handler's block loop: takes the next read chunk (a tagged
// block of kRingSlotSize bytes) and wakes the reader; false when none is
// ready.
bool TakeScanRingBlock(void* slot);
// A handler's wait, at most 100 ms, after it saw `seen` in the word and
// found no chunk or was paused: ends as soon as the word changes from
// `seen` (Continue, Stop, the reading's end) or, unless paused, the reader
// puts a chunk.
void WaitScanRingBlock(const platform::StatusWord& state, std::int32_t seen);

// While the scan is paused both threads park: the reader before its next
// read (or holding a read chunk the ring has no room for, or with all its
// chunks read), the handler before its next block. A chunk read but not yet
// scanned stays handed out (1) in the chunk map. A save of the scan state
// reads the chunk map and the index only once neither thread can change
// them. Another handler (video, imaging) reports its phase the same way
// around its block loop.
enum class ScanThreadPhase : int { Idle, Working, Parked };
void SetScanHandlerPhase(ScanThreadPhase phase);
// True once neither thread is working: both parked or not running. False
// when `timeout` passes first or `stop` turns 2 while waiting.
bool WaitScanThreadsParked(const platform::StatusWord& stop, std::chrono::milliseconds timeout);
// One slot: false when nothing of it could be read (nothing else happens
// for it); its unreadable sectors do not count as handled.
// `disk` is the handler's own handle on the device (for records that run
// past the block's end), or null.
bool ScanProcessBlock(ByteView slot, const CPartInfo& part, platform::StatusWord& state, CProgressInfo& stats,
                      const CDiskHandle* disk = nullptr);
void ScanBlockSectors(platform::StatusWord& state, CProgressInfo& stats, const CPartInfo& part,
                      const CDeepScanParam& param, ByteView block, std::uint64_t blockLba,
                      std::vector<CSectorInfo>& records, std::uint32_t& fileRecordCount,
                      const CDiskHandle* disk = nullptr);
