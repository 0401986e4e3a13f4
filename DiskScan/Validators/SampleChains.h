// Video samples stored as a 32-bit big-endian length and the sample's bytes
// (AVC and HEVC in MP4/MOV): chains of such samples found in raw data, and
// the validator of the fragment scan's sample ranges (type 203), which turns
// each chain into a list of sample positions for the reassembly.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "DiskScan/Validators/CandidateRead.h"
#include "DiskScan/VideoFragmentScan.h"

namespace validators {

constexpr int kSampleRangeTypeId = kVideoSampleRange;
// A sample range: 0xFFFF sectors from the block's first LBA.
constexpr std::uint32_t kSampleRangeSectors = 0xFFFF;
constexpr std::uint32_t kSampleRangeBytes = kSampleRangeSectors * kSectorSize;
// Chains are looked for from every position of the range's first 16 MB.
constexpr std::uint32_t kSampleRangeStarts = 0x1000000;
constexpr std::uint32_t kMinChainSamples = 5;

// One sample of a chain: where its length field lies and its length with
// the field.
struct CSampleLink {
    std::uint64_t lba;            // the sector holding the length field
    std::uint32_t sectorOffset;   // 0-511
    std::uint32_t length;         // the sample's length + 4
};

// A length a video sample of interest has: over 8 KB, under 2 MB (both
// bounds excluded). Smaller frames are too common in noise to chain on.
inline bool IsPlausibleSampleLength(std::uint32_t length) { return length > 8192 && length < 0x200000; }

// True when a chain starts at `position` of `data` (whose first byte is at
// `firstLba`): the sample there and the two after it have plausible
// lengths wholly inside the data. Appends each sample for which the test
// holds and goes on from the next one until the test fails.
bool IsSampleChain(std::uint64_t firstLba, ByteView data, std::uint64_t position, std::vector<CSampleLink>& chain);
// The same with each sample padded to 8 bytes (some cameras' muxers).
bool IsPaddedSampleChain(std::uint64_t firstLba, ByteView data, std::uint64_t position,
                         std::vector<CSampleLink>& chain);

// Type 203: reads the range, finds the chains of five samples or more and
// gives them as the candidate's detail (a CVideoListArray, one list of
// byte offsets from the range's start per chain). Found with at least one
// list, Invalid without.
Answer ValidateAvcDataRange(Candidate& candidate, const CandidateData& data);

// Detail release of the records that hold a CVideoListArray.
void ReleaseVideoListArray(void* block);

}  // namespace validators
