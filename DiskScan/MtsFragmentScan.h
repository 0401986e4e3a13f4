// The handler of the MTS fragment scan: camera transport streams followed
// run by run. One long candidate (type 208) walks the device through the
// read window from the first block read: outside runs it skips to sectors
// that hold packet sync bytes, inside a run it follows the packets' counters
// window by window. Each run that ends becomes a record 207 (it began with
// a recording's first window) or 208 (anywhere else) with the run state as
// its detail; the records go into the index a chunk at a time. Once the
// reading is over the reassembly (MtsReassembly.h) chains the runs into
// files.
//
// Where the data stops following on (the end of the reading, a stop, a
// chunk read out of order, a failed read), the open run is followed to the
// end of the data held as if zeros came next and recorded, and the search
// starts again at the next block.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/FoundFileInfo.h"
#include "DiskScan/SectorInfo.h"
#include "DiskScan/Validators/VideoLists.h"
#include "Platform/StatusWord.h"

enum MtsRecordKind : std::uint8_t {
    kMtsStartRun = 207,         // the run began with a recording's first window
    kMtsContinuationRun = 208,  // anywhere else; also the candidate's type
};

// The handler thread procedure; 0.
int MtsFragmentScanHandThread(platform::StatusWord& state);
// The block loop, until the reading ends or a stop.
void MtsFragmentScanWorker(platform::StatusWord& state);

// Makes the candidate at the block's first LBA and queues it; empties the
// chunk buffer and moves it to the block's chunk.
void AddMtsFragmentRecord(CFoundFileInfo& candidate, std::uint64_t blockLba);
// One ring slot (data, then the trailer): serves the candidate, marks the
// chunk scanned and publishes the statistics (kind 13). A failed read ends
// the open run and leaves its chunk unscanned.
void ResolvePendingMts(ByteView slot, CProgressInfo& stats);

// The validator of type 208: walks the candidate through `data` until the
// bytes it needs are not there yet (NeedMore) or lie before the data
// (Invalid).
ValidateResult ValidateMtsFragment(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);

// Ends the candidate's open run at `goodBytes` into its current window and
// records it; the search goes on at the sector that holds the breaking
// packet.
void EndMtsRun(CFoundFileInfo& candidate, std::uint32_t goodBytes);
// Appends the run record of the candidate's run state to the chunk buffer,
// first moving the buffer's records into the index when the run lies in
// another chunk.
void RecordMtsRun(const CFoundFileInfo& candidate);
// The data stops following on: the open run of the queued candidate is
// followed to the end of the window's data, zeros after, and recorded;
// the candidate leaves the pending list.
void FinishMtsCandidate();
// Moves the chunk buffer's records into the index.
void FlushMtsRunBuffer();
// Runs recorded in the scan (a resumed scan's loaded ones too).
std::uint32_t MtsRunCount();
// Empties the chunk buffer and zeroes the run count (tests).
void ResetMtsRunBuffer();
