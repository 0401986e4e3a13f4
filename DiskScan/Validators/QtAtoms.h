// MP4/QuickTime box headers: the known box types, header reading for carved
// files and inside a moov buffer, and the validator of carved QuickTime-family
// files, which settles a file's size from its top-level boxes.
#pragma once

#include <cstdint>

#include "Base/FileTypeId.h"
#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

constexpr int kMovTypeId = FileTypeId::Mov;

// A box header as read: size (64-bit for a size field of 1) and the four
// type characters as a big-endian integer.
struct CQtAtom {
    std::uint64_t size = 0;
    std::uint32_t type = 0;
};

constexpr std::uint32_t QtType(const char (&t)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}

// True for a type of the known table.
bool IsTableQtAtom(std::uint32_t type);
// True for a type of the known table, or of four ASCII letters and digits.
bool IsKnownQtAtom(std::uint32_t type);

// The header at the view's start of a carved file. Fails for a size of 0, a
// size smaller than the header, an unknown type, and a second "moov" or
// "mdat" (counted in the candidate's scratch: byte 0 moov, byte 1 mdat).
bool ReadQtAtomHeader(const ReadView& view, Candidate& candidate, CQtAtom& header);

// The header at `position` inside a moov buffer ending at `end`: 8 bytes at
// hand, a 32-bit size that covers at least the header, a known type.
bool ReadQtAtomInBuffer(const ReadView& view, std::uint64_t end, CQtAtom& header, std::uint64_t position);

// Types 67, 68, 69, 71, 72 and 202: walks the top-level boxes; found as type
// 67 when a moov and an mdat were met, the size ending at the first bad header.
// A box that would reach past the scanned device's end is bad, and so is a
// box of a type outside the known table once the moov and the mdat are in:
// the file never claims the bytes after it.
Answer ValidateQtAtoms(Candidate& candidate, const CandidateData& data);

}  // namespace validators
