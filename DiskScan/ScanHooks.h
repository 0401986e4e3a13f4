// The places where the deep scan hands work to the recognisers and passes
// that sit beside it: the signature matcher and validators, the structure
// classifier, the volumes found while scanning, the post-scan organisation,
// the cluster geometry of the cluster-bounded recovery modes and the other
// scan handlers. The recognisers of this library are in by default (see
// ScanSteps.h); the passes of other parts are installed once at start-up by
// the code that serves them. An empty slot means "nothing found" or
// "nothing to do", so a scan runs (reads, walks, counts, saves) before every
// pass is in. Tests put stand-ins in any slot.
//
// Install hooks only while no scan runs: the scan threads read them without
// a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

struct CDeepScanParam;

// One sector of a block, as the sector walk sees it.
struct ScanSectorContext {
    ByteView block;               // the block's data (16384 sectors)
    std::uint64_t blockLba = 0;   // LBA of the block's first sector
    std::uint32_t sectorIndex = 0;
    std::uint64_t lba = 0;        // blockLba + sectorIndex
    ByteView sector;              // the 512 bytes of this sector
    platform::StatusWord* state = nullptr;
    const CDeepScanParam* param = nullptr;
    const CPartInfo* scanPart = nullptr;
    const CDiskHandle* disk = nullptr;  // the handler's own handle on the device, or null
};

// What a signature test made of a sector.
enum class SignatureOutcome {
    None,     // no signature: the structure classifier gets the sector
    Dropped,  // a signature, but nothing to keep
    Kept,     // a signature; `record` is to be kept
};

struct ScanHooks {
    // ---- per sector ----
    // Signature test and validation of one sector (a candidate that needs
    // more data goes pending there). On Kept, `record` holds type id, result,
    // LBA, size and detail.
    std::function<SignatureOutcome(const ScanSectorContext&, CSectorInfo& record)> matchSignature;
    // Structure classification of a sector without a signature: appends the
    // structure's record to `records` when it keeps one and answers its kind
    // (224 FILE records inside a known $MFT run answer 234: skipped); 234
    // when the sector is no structure. A block's walk starts at sector index
    // 0, where per-block state (the $MFT run last found) starts afresh.
    std::function<std::uint8_t(const ScanSectorContext&, std::vector<CSectorInfo>& records)> classifyStructure;
    // Whether a FILE record lies inside an $MFT run already known (it is
    // then skipped: the volume's own walk reads it).
    std::function<bool(const ScanSectorContext&)> fileRecordInKnownMftRun;
    // A GPT header queues the chunks where its partitions start.
    std::function<void(const ScanSectorContext&)> queueGptPartitionStarts;
    // A structure sector met while the found files are shown during the scan.
    std::function<void(const ScanSectorContext&, std::uint8_t kind)> foundVolumeWhileScanning;

    // ---- per block ----
    // Re-validates pending candidates that waited for this block.
    std::function<void(ByteView block, std::uint64_t blockLba)> resolvePending;
    // Called once the block's records are in the index: re-validates the
    // candidates that wait for the chunks right after the block which the
    // scan read ahead of their turn (a priority range).
    std::function<void(std::uint64_t blockLba)> resolvePendingAhead;
    // Rebuilds NTFS volumes from the block's FILE records while scanning.
    std::function<void(std::uint32_t fileRecordCount, platform::StatusWord& state, std::uint64_t blockLba,
                       std::vector<CSectorInfo>& records)>
        collectFoundParts;
    // Shows the block's carved files in the model while scanning; called
    // after the block's records went into the index, also for a block
    // without records.
    std::function<void(std::vector<CSectorInfo>& records, std::uint64_t blockLba)> showFoundFilesNow;
    // Queues the chunks that the block's finds point at (MFT runs, tables).
    std::function<void(std::vector<CSectorInfo>& records)> queueFollowUpChunks;

    // ---- per session ----
    // Steps of other parts at the session's start and end (their read
    // windows, visited lists, run caches), run in the order given.
    std::vector<std::function<void()>> sessionStart;
    std::vector<std::function<void()>> sessionEnd;
    // Parses the disk's existing partitions before reading starts.
    std::function<void(platform::StatusWord& state)> addRealPartInfo;
    // Forgets the last MOV start of the record that files found while
    // scanning go to (the model's carved-files record); the handler calls it
    // when it starts.
    std::function<void()> resetLastMovStart;
    // Turns the index into the partition records for the model; false when
    // the step failed or found nothing. Without it the model gets an empty
    // list. `state` is the scan's status word (2 stops the parses).
    std::function<bool(platform::StatusWord& state, std::vector<CPartInfo>& results)> handFoundInfo;

    // ---- cluster geometry (recovery modes 2 and 5) ----
    std::function<bool(const CPartInfo& record, platform::StatusWord& state)> initClusterGeometry;
    std::function<bool(const CPartInfo& record, std::uint64_t chunkLba)> chunkHasFreeCluster;
    std::function<bool(const CPartInfo& record, std::uint64_t lba, bool test)> isClusterAlignedLba;

    // ---- the other scan handlers ----
    // Each is a handler thread procedure; an empty slot falls back to the
    // ordinary deep-scan handler.
    std::function<int(platform::StatusWord& state)> videoFragmentHandler;
    std::function<int(platform::StatusWord& state)> mtsFragmentHandler;
    std::function<int(platform::StatusWord& state)> imagingHandler;
};

// The hooks in force.
ScanHooks& scanHooks();
// The default hooks: this library's recognisers, every other slot empty.
ScanHooks DefaultScanHooks();
// Restores the default hooks (tests).
void ResetScanHooks();
