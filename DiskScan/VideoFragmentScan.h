// The handler of the MP4/MOV fragment scan: instead of the per-sector
// signature walk it looks at every byte of each block for the ftyp, moov
// and mdat box headers, at every sector start for photo headers, and (as
// the edition's switches ask) for the byte patterns that start video
// samples. Its records (ids 200-206 and photos) go into the sector index;
// once the reading is over the reassembly (VideoReassembly.h) builds the
// videos from them.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

enum VideoRecordKind : std::uint8_t {
    kVideoFtyp = 200,
    kVideoMoov = 201,
    kVideoMdat = 202,
    kVideoSampleRange = 203,
    kVideoPattern20 = 204,
    kVideoPattern02 = 205,
    kVideoPattern01 = 206,
};

// The last offset of a block at which the byte tests run.
constexpr std::uint32_t kFragmentLastOffset = 0x7FFFFC;
// A moov box at least this big is not believed.
constexpr std::uint32_t kMaxMoovBoxSize = 0x2000000;
constexpr std::uint32_t kMaxFtypBoxSize = 510;

// The sample switches of the edition, as loaded at start-up.
struct FragmentSwitches {
    bool sampleSize = false;  // "VideoSampleSize": sample ranges (203)
    bool sample01 = false;    // "VideoSample01": 00 00 01 start codes (206)
    bool sample02 = false;    // "VideoSample02": length fields of 2, delimiters (205)
    bool sample20 = false;    // "VideoSample20": 0x20/0x24/0x28 words (204)
    static FragmentSwitches Loaded();
};

// What the block scan needs beside the block.
struct FragmentScanContext {
    FragmentSwitches switches;
    std::uint64_t scanEndLba = ~std::uint64_t{0};  // first sector past the scanned range
    bool showWhileScanning = false;
};

// The handler thread procedure; 0.
int VideoFragmentScanHandThread(platform::StatusWord& state);
// The block loop, until the reading ends or a stop; settles the candidates
// still pending when the reading ended.
void VideoFragmentScanWorker(platform::StatusWord& state);

// Scans one ring slot (8 MB data, then the trailer with the first LBA at
// its start), puts the records into the index and updates the statistics;
// 1 (0 for a slot whose read failed).
int ScanFragmentWindow(ByteView slot, const FragmentScanContext& ctx, CProgressInfo& stats);

// The per-offset and per-block record makers. `slot` is the block with its
// trailer after it: the tests near the block's end read into the trailer.
void MatchPictureHeader(std::uint32_t offset, std::uint64_t firstLba, ByteView slot,
                        const FragmentScanContext& ctx, std::vector<CSectorInfo>& records);
void ScanAtomHeaders(std::uint32_t offset, ByteView slot, std::uint64_t firstLba, const FragmentScanContext& ctx,
                     std::vector<CSectorInfo>& records, CProgressInfo& stats);
void AddMoovRecord(std::uint32_t offset, ByteView block, std::uint64_t firstLba, const FragmentScanContext& ctx,
                   std::vector<CSectorInfo>& records);
void AddAvcRangeRecord(std::uint64_t firstLba, const FragmentScanContext& ctx, std::vector<CSectorInfo>& records);
// One record (204, 205, 206 in the order of the lists) per non-empty list.
void AddSampleListRecords(std::uint64_t firstLba, const std::vector<std::uint32_t> (&lists)[3],
                          std::vector<CSectorInfo>& records);

// Shows the block's found moovs and photos in the model while scanning.
void AddFragmentScanFiles(const std::vector<CSectorInfo>& records);

// Candidates still waiting when the reading ended (a read failed, the
// window restarted): each is validated once more over its bytes read from
// the device, with everything past the scanned range as zeros; one that
// still waits becomes Invalid. Every record then has its final result.
void SettlePendingVideoCandidates(const CPartInfo& part, const CDiskHandle* disk);
