// The carved files shown in the model while the scan runs: each block's
// finds, sized to the next record, go to the model as soon as the block is
// indexed. A block's last file waits until its following neighbour is known,
// so every file is shown once, at the size the post-scan gives it.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/PartInfo.h"
#include "DiskScan/SectorInfo.h"

// The block's records framed by their neighbours in the index: the last
// record before the block (when inside `current`), the block's records, and
// the first record after it (when the block is not the range's last); video
// records are passed over in the search, as the sizing passes over them.
// Carved records at the start of a parsed file become "none". True when the
// following neighbour was added.
bool FilterFoundFileInfos(std::vector<CSectorInfo>& out, std::uint64_t blockLba,
                          const std::vector<CSectorInfo>& blockInfos, const CPartInfo& current);
void FilterFoundFileInfos(std::vector<CSectorInfo>& out, std::uint64_t blockLba,
                          const std::vector<CSectorInfo>& blockInfos);

// Sizes the framed records and hands them to the model's deep-scan results,
// all but the following neighbour, or without one all but the last record
// that is no video record. An empty block still shows the preceding
// neighbour when a following one is known: no later block would reach it.
void ShowFoundFilesNow(const std::vector<CSectorInfo>& blockInfos, std::uint64_t blockLba, const CPartInfo& current);
void ShowFoundFilesNow(const std::vector<CSectorInfo>& blockInfos, std::uint64_t blockLba);
