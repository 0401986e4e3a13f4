// JPEG validation: walks the header segments to the start of scan (reading
// camera make, model and date from an Exif APP1 on the way), then searches
// for the end-of-image marker.
#pragma once

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

constexpr std::uint32_t kBlockSectors = 16384;           // the scan's 8 MB block
constexpr std::uint32_t kJpegReadGrowth = 0x800000;      // 8 MB per round
constexpr std::uint32_t kJpegMaxReadLength = 0x20000000;

// Walks the segments of `view` from its start. Found with scratch word 1 set
// to the offset of the start-of-scan code byte; NeedsData when the view ended
// inside the header segments; Invalid otherwise. An Exif APP1 replaces the
// candidate's property block; an APP1 of other data (XMP) leaves it.
Answer WalkJpegSegments(const ReadView& view, Candidate& candidate);

// Searches FF D9 from scratch word 1: Found with the size set, or NeedsData
// with word 1 moved to where the search resumes.
Answer FindJpegEnd(const ReadView& view, Candidate& candidate);

// The bytes from the candidate's start to the end of the 8 MB block the
// data begins with (one sector at least): a search's first read.
std::uint32_t RestOfBlockBytes(const Candidate& candidate, const CandidateData& data);

// FileTypeId::Jpeg.
Answer ValidateJpegFile(Candidate& candidate, const CandidateData& data);

}  // namespace validators
