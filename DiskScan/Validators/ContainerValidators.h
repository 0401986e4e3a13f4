// Validators of audio and video containers that walk chunk, tag or object
// headers to the file's end: FLV, Matroska, MPEG program streams, RIFF,
// RealMedia and ASF.
#pragma once

#include <cstdint>
#include <optional>

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

// Type 64. Scratch: word 1 header passed, word 2 expected previous-tag size, word 3 tags walked.
Answer ValidateFlvFile(Candidate& candidate, const CandidateData& data);

// One EBML variable-length integer at `offset`.
struct EbmlValue {
    std::uint64_t value = 0;
    unsigned length = 0;
    bool unknown = false;  // all value bits set: the element's size is not known
};
// Lengths 1, 2, 4 and 8 only; `keepMarker` keeps the length bits (element ids).
std::optional<EbmlValue> ReadEbmlElement(const ReadView& view, std::uint64_t offset, bool keepMarker);

// Type 86. A segment of unknown size (written by a pipe) is found with an open size.
Answer ValidateMkvFile(Candidate& candidate, const CandidateData& data);

// Type 82. Scratch: word 1 first pack passed, words 2-3 start of the last
// packet walked (low, high), word 4 packets walked.
Answer ValidateMpegPsFile(Candidate& candidate, const CandidateData& data);

// Type 147: size from the RIFF chunk, rounded up to 512; type from the form.
Answer ValidateRiffFile(Candidate& candidate, const CandidateData& data);

// Type 66. Scratch: word 1 chunks since the last "DATA" chunk (0 before any).
Answer ValidateRmFile(Candidate& candidate, const CandidateData& data);

// Type 108. Scratch: word 1 objects walked.
Answer ValidateAsfFile(Candidate& candidate, const CandidateData& data);

}  // namespace validators
