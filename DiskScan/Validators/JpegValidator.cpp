// JPEG segment walk, Exif texts and end-of-image search, over the scan's
// data in place (no copy of the candidate).
#include "DiskScan/Validators/JpegValidator.h"

#include <algorithm>
#include <cstring>

#include "DiskScan/FoundFileProps.h"
#include "DiskScan/JpegMarkers.h"
#include "DiskScan/Validators/TiffValidator.h"

namespace validators {

namespace {

constexpr std::uint64_t kMaxOvershoot = 0x100000;  // a segment reaching further past the data is garbage

// Reads the Exif texts of the APP1 whose code byte is at `code`; false when
// the segment holds no Exif TIFF header.
bool readExifSegment(const ReadView& v, std::uint64_t code, std::uint32_t segmentLength, TiffTexts& texts) {
    // The segment's data follows the code byte and its two length bytes.
    const std::uint64_t data = code + 3;
    if (segmentLength < 32 || !v.holds(data, 16))
        return false;
    if (!v.equals(data, std::string_view("Exif\0\0", 6)))
        return false;
    const std::uint64_t tiff = data + 6;
    bool bigEndian;
    // Only a TIFF header whose first IFD is at offset 8 is taken, in either byte order.
    if (v.equals(tiff, std::string_view("II\x2A\0\x08\0\0\0", 8)))
        bigEndian = false;
    else if (v.equals(tiff, std::string_view("MM\0\x2A\0\0\0\x08", 8)))
        bigEndian = true;
    else
        return false;
    TiffCursor cursor{v, tiff, bigEndian, {}};
    // The bound `segmentLength - 14` cannot underflow, because lengths below 32 were turned away
    // above.
    ReadExifIfd(cursor, 8, segmentLength - 14, texts);
    return true;
}

}  // namespace

Answer WalkJpegSegments(const ReadView& v, Candidate& candidate) {
    const std::uint64_t end = v.length;
    std::uint64_t cursor = 0;
    // Runs of FF fill bytes are skipped before each code byte.
    while (cursor < end && v.at(cursor) == jpeg::kMarkerPrefix) {
        while (cursor < end && v.at(cursor) == jpeg::kMarkerPrefix)
            ++cursor;
        if (cursor >= end)
            break;
        const std::uint8_t code = v.at(cursor);
        if (code == jpeg::kSos) {
            // Scratch word 1 holds the start-of-scan code offset. That offset is never 0, because
            // an FF precedes it, so ValidateJpegFile can take 0 to mean the walk has not yet run.
            candidate.scratch[0] = static_cast<std::uint32_t>(cursor);
            return Answer::Found;
        }
        if (code == jpeg::kSoi) {
            ++cursor;
            continue;
        }
        if (cursor + 2 >= end)
            break;
        // The big-endian length counts its own two bytes but not the marker. For example, code E0
        // at 3 with length 16 moves the cursor to 20, the next FF.
        const std::uint32_t length = v.be16(cursor + 1);
        if (code == jpeg::kApp1) {
            if (cursor + 3 >= end)
                break;
            TiffTexts texts;
            if (readExifSegment(v, cursor, length, texts))
                ReplaceDetail(candidate, NewFoundFileProps(texts.make, texts.model, "", texts.date));
        }
        // A zero length would leave the walk stuck near one byte, so it stops here.
        if (length == 0)
            break;
        cursor += 1 + length;
    }
    // If the walk stopped more than two bytes before the end, it met a byte that is not a marker,
    // and the candidate is Invalid.
    if (end < 2 || cursor + 2 < end)
        return Answer::Invalid;
    // Here the cursor is at least end-2. For example, end 1000 and cursor 1500 give an overshoot
    // of 502, so a longer read is asked for.
    return cursor - (end - 2) < kMaxOvershoot ? Answer::NeedsData : Answer::Invalid;
}

Answer FindJpegEnd(const ReadView& v, Candidate& candidate) {
    const std::uint64_t from = candidate.scratch[0];
    const std::uint64_t present = v.present.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.present.data());
    for (std::uint64_t p = from; p + 1 < present;) {
        // The search covers present-1 bytes, so `p + 1` always lies inside the data.
        const void* hit = std::memchr(bytes + p, jpeg::kMarkerPrefix, present - 1 - p);
        if (hit == nullptr)
            break;
        p = static_cast<const unsigned char*>(hit) - bytes;
        if (bytes[p + 1] == jpeg::kEoi) {
            candidate.size = p + 2;
            return Answer::Found;
        }
        ++p;
    }
    // The search resumes at the last byte, so an FF there is checked again with its next byte; max
    // keeps an empty view from wrapping.
    candidate.scratch[0] = static_cast<std::uint32_t>(std::max<std::uint64_t>(v.length, 1) - 1);
    return Answer::NeedsData;
}

std::uint32_t RestOfBlockBytes(const Candidate& candidate, const CandidateData& data) {
    const std::uint64_t blockEnd = data.firstLba + kBlockSectors;
    // A candidate at or past the block's end still gets one sector, and the count is capped at one
    // block. For example, firstLba 1000 and startLba 1100 give 16284 sectors.
    const std::uint64_t sectors = blockEnd > candidate.startLba ? blockEnd - candidate.startLba : 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kBlockSectors) * kSectorSize);
}

Answer ValidateJpegFile(Candidate& candidate, const CandidateData& data) {
    if (candidate.readLength == 0) {
        candidate.readLength = RestOfBlockBytes(candidate, data);
    } else if (candidate.readLength > kJpegMaxReadLength) {
        return Answer::Invalid;
    }
    for (;;) {
        ReadView v;
        const Answer r = ReadAt(candidate, data, 0, candidate.readLength, v);
        if (r != Answer::Copied)
            return r;
        Answer a = Answer::Found;
        // Once the start of scan is known, later rounds only search for the end.
        if (candidate.scratch[0] == 0)
            a = WalkJpegSegments(v, candidate);
        if (a == Answer::Found)
            a = FindJpegEnd(v, candidate);
        if (a != Answer::NeedsData)
            return a;
        // The read grows 8 MB per round; a round that would pass the 512 MB cap makes the
        // candidate Invalid.
        if (candidate.readLength + std::uint64_t{kJpegReadGrowth} > kJpegMaxReadLength)
            return Answer::Invalid;
        candidate.readLength += kJpegReadGrowth;
    }
}

}  // namespace validators
