// The walk of a moov box: finds the video track's sample table and turns it
// into the file offsets of the video samples, with the movie's creation time
// and duration. Validates the moov records of the fragment scan.
#pragma once

#include <cstdint>
#include <vector>

#include "DiskScan/Validators/CandidateRead.h"
#include "DiskScan/VideoFragmentScan.h"

namespace validators {

constexpr int kMoovRecordTypeId = kVideoMoov;
constexpr std::uint32_t kMinMoovSamples = 5;
constexpr unsigned kMaxMoovDepth = 16;
// More video samples than this (38 hours at 30 frames a second) only come
// from a damaged or crafted table; refusing them bounds the offsets built.
constexpr std::uint64_t kMaxMoovSamples = 0x400000;
// 1904-01-01 to 1970-01-01: 24107 days.
constexpr std::uint32_t kMacToUnixSeconds = 2082844800;

struct CChunkMapEntry {
    std::uint32_t firstChunk = 0;       // counted from 0
    std::uint32_t samplesPerChunk = 0;
    std::uint32_t chunkCount = 0;
    std::uint32_t firstSample = 0;      // number of the first chunk's first sample
};

enum class HandlerKind { Other = 0, Video = 1, Sound = 2, Subtitle = 3 };

// The state of one moov walk (one per validation).
struct CMoovParseState {
    HandlerKind handler = HandlerKind::Other;
    bool built = false;
    std::vector<CChunkMapEntry> chunkMap;
    // Sample sizes: listed one by one, or one fixed size for all (never expanded).
    std::vector<std::uint32_t> sampleSizes;
    std::uint32_t fixedSampleSize = 0;
    std::uint64_t fixedSampleCount = 0;
    std::vector<std::uint32_t> chunkOffsets;
    std::vector<std::uint32_t> sampleOffsets;
    std::uint64_t creationTime = 0;  // seconds since 1970; 0 when unknown
    std::uint32_t duration = 0;      // seconds

    std::uint64_t sampleCount() const { return fixedSampleSize != 0 ? fixedSampleCount : sampleSizes.size(); }
    std::uint32_t sampleSize(std::uint64_t i) const { return fixedSampleSize != 0 ? fixedSampleSize : sampleSizes[i]; }
    void clearTables();
};

void ResetMoovParse(CMoovParseState& state);
// Walks the boxes from `start` to `end` of the view; always true.
bool WalkQtAtoms(CMoovParseState& state, const ReadView& view, std::uint64_t start, std::uint64_t end,
                 unsigned depth);
void ReadMovieTimes(CMoovParseState& state, const ReadView& view, std::uint64_t box, std::uint64_t end);
void ReadHandlerType(CMoovParseState& state, const ReadView& view, std::uint64_t box, std::uint64_t end);
void ReadStscBox(CMoovParseState& state, const ReadView& view, std::uint64_t box, std::uint64_t end);
void ReadStszBox(CMoovParseState& state, const ReadView& view, std::uint64_t box, std::uint64_t end);
void ReadStcoBox(CMoovParseState& state, const ReadView& view, std::uint64_t box, std::uint64_t end);
void ReadCo64Box(CMoovParseState& state, const ReadView& view, std::uint64_t box, std::uint64_t end);
void BuildSampleOffsets(CMoovParseState& state);

// True when the video track's offsets were built, one per sample.
bool GetMoovSampleOffsets(const CMoovParseState& state, std::uint64_t& creationTime,
                          std::vector<std::uint32_t>& offsets, std::uint32_t& duration);

// Type 201. The candidate's read offset is the moov header's offset in its
// first sector. Found with a CMoovDetail as the candidate's detail.
Answer ValidateMoovRecord(Candidate& candidate, const CandidateData& data);

}  // namespace validators
