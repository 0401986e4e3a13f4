// The scan-state payloads of the video records: offset-list arrays, moov and
// mdat details and the MTS run state, written field by field (pointer slots
// as 0) and read back into fresh blocks.
//
// List-array form: u32 number of lists N, then per list u32 count C, C u32
// offsets and the 5 tail bytes. Lists of 0x100000 offsets or more are left
// out when writing (N counts only the others); a reader that meets one
// refuses the stream, since its bytes cannot be skipped unread safely.
//
// A detail that is absent is written as zeros (and an empty list array), and
// zeros read back as an absent detail.
#pragma once

#include <cstdint>

#include "DiskScan/ScanStateStream.h"
#include "DiskScan/Validators/VideoLists.h"

constexpr std::uint32_t kMaxStoredOffsetCount = 0xFFFFF;  // fewer than 0x100000
constexpr std::size_t kMoovDetailStoredBytes = 56;
constexpr std::size_t kMdatDetailStoredBytes = 16;
constexpr std::size_t kMtsRunInfoStoredBytes = 68;

bool SaveFragmentLists(const CVideoListArray* array, IScanStateWriter& file);
// A new array of capacity N (null for N = 0). False, with nothing allocated,
// when the stream is short, a list is too long, or a count passes the bytes
// left.
bool LoadFragmentLists(IScanStateReader& file, CVideoListArray*& array);

// 56 bytes, then the sample lists in list-array form.
bool WriteMoovDetail(const CMoovDetail* detail, IScanStateWriter& file);
// A new detail (FreeMoovDetail) whose samples are the array read after it;
// null when the stream held an absent one.
bool ReadMoovDetail(IScanStateReader& file, CMoovDetail*& detail);

bool WriteMdatDetail(const CMdatDetail* detail, IScanStateWriter& file);
// A new tagged block (MemFree), or null for an absent detail.
bool ReadMdatDetail(IScanStateReader& file, CMdatDetail*& detail);

bool WriteMtsRunInfo(const CMtsRunInfo* info, IScanStateWriter& file);
// A new tagged block (MemFree), or null for an absent detail.
bool ReadMtsRunInfo(IScanStateReader& file, CMtsRunInfo*& info);
