// One carving candidate: a signature hit whose validator decides whether it
// is a real file, of which exact type and how long. A candidate that needs
// bytes the scan has not read yet is kept whole in the pending list, so a
// validator called again finds its read position and scratch as it left them.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

enum class ValidateResult : std::int32_t {
    NoValidator = 0,  // no validator for the type id
    Copied = 1,       // bytes copied (read routines only)
    BadRequest = 2,   // a read that cannot be met (read routines only)
    NeedMore = 3,     // needs data not yet read: the candidate goes pending
    Found = 5,        // type id and size are final
    Invalid = 6,      // not a file of this type
};

struct CFoundFileInfo {
    std::int32_t typeId = 0;                 // a validator may change it (RIFF to WAV or AVI)
    ValidateResult result = ValidateResult::NoValidator;
    std::uint64_t startLba = 0;
    std::uint64_t size = 0;                  // bytes, set with Found
    std::uint32_t reserved = 0;
    std::uint64_t readOffset = 0;            // byte offset of the next read from startLba
    std::uint32_t readLength = 0;            // bytes of the next read
    std::uint64_t firstNeededLba = 0;        // of the last read that had to wait
    std::uint64_t lastNeededLba = 0;
    std::array<std::uint8_t, 44> scratch{};  // the validator's own state between calls
    // Detail built by the validator (document properties, tags, video
    // detail); shared by the candidate's copies, freed with the last.
    std::shared_ptr<void> detail;
    // First sector past the device or partition being scanned: the media
    // validators read sectors from there on as zeros, so a file that ends at
    // the device's end is settled rather than left waiting. No end by default.
    std::uint64_t scanEndLba = std::numeric_limits<std::uint64_t>::max();
};
