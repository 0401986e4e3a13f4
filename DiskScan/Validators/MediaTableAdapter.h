// Lets the media and picture validators, which work on their own view of a
// candidate, serve as lines of the validator table: the candidate's fields
// are copied in and out of the scan's record, its 44 scratch bytes are the
// validator's eleven words (least significant byte first), and a detail
// block the validator builds becomes the record's shared detail.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"
#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

using CandidateValidator = Answer (*)(Candidate& candidate, const CandidateData& data);
using DetailRelease = void (*)(void* block);

// Runs `validator` on the record's candidate over `data` (first sector
// `dataLba`; sectors from the record's scan end on read as zeros) and
// copies the candidate's state back. A new detail block replaces the
// record's, freed with `release` once the last copy of the record is gone.
ValidateResult RunCandidateValidator(CandidateValidator validator, DetailRelease release, CFoundFileInfo& info,
                                     ByteView data, std::uint64_t dataLba);

// Detail release of a moov record (the detail owns its offset lists).
void ReleaseMoovDetail(void* block);

// A table line's check for a validator whose detail (if any) is a tagged block.
template <CandidateValidator V, DetailRelease Release = ReleaseTaggedBlock>
ValidateResult TableCheck(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    return RunCandidateValidator(V, Release, info, data, dataLba);
}

}  // namespace validators
