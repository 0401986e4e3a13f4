// MP3 validation: the ID3v2 tag (artist and title for the name), then a walk
// of the MPEG audio frames, APE and ID3v1 tags to the end of the audio.
#pragma once

#include <cstdint>
#include <string>

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

constexpr std::uint32_t kMp3ReadLength = 65536;
constexpr std::uint32_t kMaxId3TagSize = 0xA00000;
constexpr std::uint32_t kMinMp3Frames = 11;

// Length in bytes of the MPEG-1/2/2.5 audio frame whose header is the four
// bytes given; 0 when they are no valid header (reserved or free-format fields).
std::uint32_t GetMpegFrameLength(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);

// The text of an ID3v2 text frame of `size` bytes at `offset` (encoding byte
// first); empty for sizes outside 2 to 259 and for UTF-16 without an FF FE BOM.
std::string ReadId3TextFrame(const ReadView& view, std::uint64_t offset, std::uint32_t size);

// Artist (TPE1) and title (TIT2) of the ID3v2 tag at the view's start; true
// when either was found.
bool ReadId3Tags(const ReadView& view, std::uint32_t tagSize, std::string& artist, std::string& title);

// Type 54. Scratch: word 1 the state (0 before the ID3 tag, 1 after it, 2
// after an APE tag's first part), word 2 the parts walked.
Answer ValidateMp3File(Candidate& candidate, const CandidateData& data);

}  // namespace validators
