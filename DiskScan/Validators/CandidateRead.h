// What a validator sees of its candidate and of the data the scan holds, and
// the one read routine through which every validator reaches the data.
// Reads are served in place: a validator gets a view into the scan's block
// or read window, never a copy. Bytes that lie past the end of the scanned
// device read as zeros, so that a walk ending at the device's end is settled
// rather than left waiting for sectors that never come.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "Base/Bytes.h"

namespace validators {

// The answers of the read routine and of the validators.
enum class Answer : int {
    Open = 0,       // the file's structure gives no size: the post-scan sizes it
    Copied = 1,     // the bytes are at hand
    NeedsData = 3,  // the bytes lie past the data: wait in the pending list
    Found = 5,      // size and type are final
    Invalid = 6,    // not a file of this type, or a read that cannot be served
};

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint64_t kMaxReadLength = 0x4000000;      // 64 MB: the read window
constexpr std::uint64_t kMaxSectorsAhead = 0x8000000;    // a read further ahead is refused
constexpr std::size_t kScratchWords = 11;                // 44 bytes of validator state

// The part of a found-file candidate that validators read and write.
struct Candidate {
    int typeId = 0;
    std::uint64_t startLba = 0;
    std::uint64_t size = 0;         // set on Found; 0 there means an open size
    std::uint64_t readOffset = 0;   // byte offset of the next read from startLba
    std::uint32_t readLength = 0;   // bytes of the next read
    std::uint64_t firstNeededLba = 0;
    std::uint64_t lastNeededLba = 0;
    std::array<std::uint32_t, kScratchWords> scratch{};  // zero on the first call
    void* detail = nullptr;         // block the validator built; the candidate owns it
    // A block held by the candidate's owner (the scan's record shares it
    // among copies): replacing it leaves it to the owner to free.
    const void* ownerDetail = nullptr;
};

// The data a validator is given: whole sectors from `firstLba` on.
struct CandidateData {
    ByteView bytes;
    std::uint64_t firstLba = 0;
    // First sector past the scanned device or image; sectors from here on read as zeros.
    std::uint64_t endLba = std::numeric_limits<std::uint64_t>::max();
};

// A served read: `length` bytes, of which the first present.size() are the
// device's and the rest read as zeros. Accessors give 0 outside `length` too;
// callers test holds() for the fields they use.
struct ReadView {
    ByteView present;
    std::uint64_t length = 0;

    bool holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= length && length - offset >= count;
    }
    std::uint8_t at(std::uint64_t offset) const {
        return offset < present.size() ? std::to_integer<std::uint8_t>(present[offset]) : 0;
    }
    std::uint64_t be(std::uint64_t offset, unsigned width) const {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v = (v << 8) | at(offset + i);
        return v;
    }
    std::uint64_t le(std::uint64_t offset, unsigned width) const {
        std::uint64_t v = 0;
        for (unsigned i = width; i-- > 0;)
            v = (v << 8) | at(offset + i);
        return v;
    }
    std::uint16_t be16(std::uint64_t o) const { return static_cast<std::uint16_t>(be(o, 2)); }
    std::uint32_t be24(std::uint64_t o) const { return static_cast<std::uint32_t>(be(o, 3)); }
    std::uint32_t be32(std::uint64_t o) const { return static_cast<std::uint32_t>(be(o, 4)); }
    std::uint64_t be64(std::uint64_t o) const { return be(o, 8); }
    std::uint16_t le16(std::uint64_t o) const { return static_cast<std::uint16_t>(le(o, 2)); }
    std::uint32_t le32(std::uint64_t o) const { return static_cast<std::uint32_t>(le(o, 4)); }
    std::uint64_t le64(std::uint64_t o) const { return le(o, 8); }
    // True when the bytes at `offset` equal `text` (all inside the view).
    bool equals(std::uint64_t offset, std::string_view text) const;
};

// Serves the candidate's read (readLength bytes at readOffset). Copied with
// `out` set; NeedsData with the needed sectors recorded in the candidate
// (cut at the device's end: sectors that never come are not waited for);
// Invalid for a request that cannot be served (empty, over 64 MB, ending
// before the data, or starting far beyond it).
Answer ReadCandidateView(Candidate& candidate, const CandidateData& data, ReadView& out);

// Sets the candidate's read position and reads.
inline Answer ReadAt(Candidate& candidate, const CandidateData& data, std::uint64_t offset, std::uint32_t length,
                     ReadView& out) {
    candidate.readOffset = offset;
    candidate.readLength = length;
    return ReadCandidateView(candidate, data, out);
}

// Frees a tagged block (MemFree); the release of most detail blocks.
void ReleaseTaggedBlock(void* block);

// Replaces the candidate's detail block, releasing the one it had with
// `release` unless its owner holds it.
void ReplaceDetail(Candidate& candidate, void* detail, void (*release)(void*) = ReleaseTaggedBlock);

}  // namespace validators
