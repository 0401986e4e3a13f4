// The recognisers the sector walk runs by default: the signature matcher
// with its validators and pending list, and the structure classifier with
// the records it keeps for each structure kind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Base/DiskHandle.h"
#include "DiskScan/FoundFileInfo.h"
#include "DiskScan/ScanHooks.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"

// The sector-index record of a found file (its type, result, place, size and detail).
CSectorInfo recordOf(const CFoundFileInfo& info);

// Signature test, validation on the block, pending on NeedMore. A record is
// kept for a found file and for every catalogue type whatever its validator
// said; video records and structures found by signature only when found.
SignatureOutcome SignatureStep(const ScanSectorContext& ctx, CSectorInfo& record);

// Structure classification of a sector without a signature, with its
// record appended (AddStructureSectorInfo); the kind, or 234.
std::uint8_t StructureStep(const ScanSectorContext& ctx, std::vector<CSectorInfo>& records);

// The record of a structure sector by kind: a copy of the sector for
// partition tables and boot sectors, the FILE-record summary, the INDX
// parent, the FAT directory summary; the GPT header queues its partitions.
// A kind whose summary cannot be made adds no record.
void AddStructureSectorInfo(std::uint8_t kind, const ScanSectorContext& ctx, std::vector<CSectorInfo>& records);
// The detail of a kind-224 record: the summary with its name and run list,
// freed with the record's last copy.
SectorDetail AdoptFileRecordSummary(std::unique_ptr<ntfs::CFoundFileRecInfo> info);

// A GPT header found: the chunk where each partition of the scanned device's
// table (LBA 2, 16 entries) starts is read next.
void QueueGptPartitionStarts(const ScanSectorContext& ctx);

// The pending list's finish hook: the candidate updates its record in the
// sector index.
void FinishPendingCandidate(const CFoundFileInfo& info);

// The pending candidates that waited for this block are validated again.
// What a candidate gets must not depend on the reading order: a block read
// ahead of the scan's order (a priority, probe or follow-up chunk) drops no
// candidate that waits for an earlier chunk; and chunks read ahead of their
// turn, which the reader does not hand out again, are read again (on a
// handle of this step's own) where the block's candidates need them before
// it and the window lost them.
void ResolvePendingStep(ByteView block, std::uint64_t blockLba);
// After the block's records went into the index: the chunks right after it
// that were read ahead of their turn are read again for the candidates that
// wait for them, as they would have got them in order. A candidate found in
// the block itself may end here, so its record must be there.
void ResolvePendingAheadStep(std::uint64_t blockLba);

// Reads a scanned chunk again into `buffer` (a chunk's bytes), in two
// halves so that it does not count among the scan's chunk reads. As the
// scan read it: a chunk cut short by the end of the image reads as far as it
// goes, and sectors the device cannot give are zeros, costing only those
// sectors. False only when nothing of the chunk came (the device gone or
// not answering, or the chunk past the end).
bool ReadScanChunkAgain(const CDiskHandle& disk, std::vector<std::byte>& buffer, std::uint64_t lba);
