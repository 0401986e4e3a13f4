// Validators that find where a picture or document ends from its own
// structure: PNG by its chunk walk to IEND, GIF by its block walk to the
// trailer, PDF by its end-of-file marker.
// A candidate whose structure cannot be followed keeps an open size (the
// post-scan organisation gives it the gap to the next record).
#pragma once

#include <cstdint>

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

// A PDF read grows by 8 MB per round up to 48 MB, so that every read fits
// in the scan's read window (eight 8 MB chunks) wherever it starts.
constexpr std::uint32_t kPdfReadGrowth = 0x800000;
constexpr std::uint32_t kPdfMaxReadLength = 0x3000000;
// How far past the first end-of-file marker a later one (an incremental
// update) is still taken as this file's end.
constexpr std::uint64_t kPdfUpdateSpan = 0x800000;

// Type 44: walks the chunks from the signature; Found with the size ending
// after the IEND chunk's CRC.
Answer ValidatePngFile(Candidate& candidate, const CandidateData& data);

// Type 45: walks the header, the colour table and the blocks (extensions,
// images with their colour tables and data sub-blocks); Found with the size
// ending after the trailer that follows the last block, once at least one
// image was met. A byte where no block can start, an LZW code size no
// decoder takes, another file's header at a sector start the walk passed,
// or a walk past kGifMaxSize leaves the size open.
constexpr std::uint64_t kGifMaxSize = 0x10000000;
Answer ValidateGifFile(Candidate& candidate, const CandidateData& data);

// Type 40: a linearized file by the length its first object gives (when an
// end marker lies there); otherwise the last "%%EOF" (with its line end)
// within kPdfUpdateSpan of the first one and before the next "%PDF-" at a
// sector start.
Answer ValidatePdfFile(Candidate& candidate, const CandidateData& data);

}  // namespace validators
