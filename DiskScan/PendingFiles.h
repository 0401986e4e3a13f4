// Candidates that wait for bytes the scan has not read yet, in increasing
// order of the first sector they need (equal keys in arrival order). Each
// processed block is offered to them through the read window; a candidate
// the scan has passed without serving is dropped. One handler thread uses
// the list at a time; it has no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"

// A needed range over this many sectors is never queued.
constexpr std::uint64_t kMaxNeededSectors = 0x8000000;

// Queues a copy in order; a reversed or too long needed range is not queued.
void AddPendingFile(const CFoundFileInfo& info);
// Appends a copy at the end, whatever its key.
void AppendPendingFile(const CFoundFileInfo& info);
void ClearPendingFiles();
std::size_t PendingFileCount();
// Copies of the queued candidates in list order (tests and diagnostics).
std::vector<CFoundFileInfo> PendingFilesCopy();

// Session start and end: the read window and the pending list together (a
// window already there is kept with its list).
void InitReadWindow();
void FreeReadWindow();

// Whether a queued candidate needs a sector of the chunk LBA .. LBA + 16383.
// Candidates whose needed range lies wholly before the chunk are dropped:
// the scan has passed them. A chunk read ahead of the scan's order passes
// nothing (`dropPassed` false): those candidates still wait for their chunks.
bool IsChunkNeededByPending(std::uint64_t chunkLba, bool dropPassed = true);
// The first sector needed by the candidates that need a sector of the
// chunk; nothing when none does.
std::optional<std::uint64_t> FirstSectorNeededWith(std::uint64_t chunkLba);

// Adds the block to the read window and validates again every candidate
// whose needed range the window now holds. A candidate that ends (no
// validator, found or invalid) goes to AddCompleteFoundFile and to the
// finish hook, and leaves the list; one that needs more data is queued again
// under its new needed range.
void ResolvePendingFiles(ByteView block, std::uint64_t lba);

// Called for every candidate that leaves the list finished (the sector
// index updates the candidate's record). Null: nothing. Set while no scan runs.
using PendingFinishFn = void (*)(const CFoundFileInfo& info);
void SetPendingFinishHook(PendingFinishFn hook);

// A found candidate (result Found) goes to the found-files model, unless
// the edition hides its type ("ShowAllFile" not "1" and the type not allowed).
void AddCompleteFoundFile(const CFoundFileInfo& info);
