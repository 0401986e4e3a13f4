// The copy between the scan's candidate record and the validators' view.
#include "DiskScan/Validators/MediaTableAdapter.h"

#include "DiskScan/Validators/VideoLists.h"

namespace validators {
namespace {

// The record's scratch bytes must match the validator's words exactly, four bytes to a word.
static_assert(sizeof(CFoundFileInfo::scratch) == kScratchWords * 4);

void wordsFromBytes(const std::array<std::uint8_t, kScratchWords * 4>& bytes,
                    std::array<std::uint32_t, kScratchWords>& words) {
    // Each word is built least significant byte first, so bytes 01 02 03 04 give 0x04030201.
    for (std::size_t w = 0; w < kScratchWords; ++w)
        words[w] = std::uint32_t{bytes[4 * w]} | std::uint32_t{bytes[4 * w + 1]} << 8 |
                   std::uint32_t{bytes[4 * w + 2]} << 16 | std::uint32_t{bytes[4 * w + 3]} << 24;
}

void bytesFromWords(const std::array<std::uint32_t, kScratchWords>& words,
                    std::array<std::uint8_t, kScratchWords * 4>& bytes) {
    // This is the inverse of wordsFromBytes, so a word the validator leaves alone returns to the
    // same bytes.
    for (std::size_t w = 0; w < kScratchWords; ++w)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
}

// The fields a validator reads and may change, copied into the candidate
// before the call and back into the record after it.
template <class From, class To>
void copyWorkingFields(const From& from, To& to) {
    // Both directions copy these fields only; startLba is copied inward alone, so a validator
    // cannot move the start.
    to.typeId = from.typeId;
    to.size = from.size;
    to.readOffset = from.readOffset;
    to.readLength = from.readLength;
    to.firstNeededLba = from.firstNeededLba;
    to.lastNeededLba = from.lastNeededLba;
}

ValidateResult resultOf(Answer a) {
    switch (a) {
    // Open maps to NoValidator, and Invalid, like any value the switch does not name, maps to
    // Invalid.
    case Answer::Open: return ValidateResult::NoValidator;
    case Answer::Copied: return ValidateResult::Copied;
    case Answer::NeedsData: return ValidateResult::NeedMore;
    case Answer::Found: return ValidateResult::Found;
    case Answer::Invalid: break;
    }
    return ValidateResult::Invalid;
}

}  // namespace

// The block is cast back so that FreeMoovDetail frees it as a moov detail.
void ReleaseMoovDetail(void* block) { FreeMoovDetail(static_cast<CMoovDetail*>(block)); }

ValidateResult RunCandidateValidator(CandidateValidator validator, DetailRelease release, CFoundFileInfo& info,
                                     ByteView data, std::uint64_t dataLba) {
    Candidate c;
    c.startLba = info.startLba;
    copyWorkingFields(info, c);
    wordsFromBytes(info.scratch, c.scratch);
    // The candidate borrows the record's block without taking ownership; ownerDetail keeps the
    // pointer the record held before the call.
    c.detail = info.detail.get();
    c.ownerDetail = c.detail;

    const Answer a = validator(c, CandidateData{data, dataLba, info.scanEndLba});

    copyWorkingFields(c, info);
    bytesFromWords(c.scratch, info.scratch);
    // Ownership changes only when the pointer changed. A new block is wrapped with `release` as
    // its deleter, and null drops the record's reference; the old block is freed when its last
    // copy goes.
    if (c.detail != info.detail.get()) {
        if (c.detail)
            info.detail = std::shared_ptr<void>(c.detail, release);
        else
            info.detail.reset();
    }
    return resultOf(a);
}

}  // namespace validators
