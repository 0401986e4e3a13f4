// TIFF and camera RAW validation: walks the IFDs of a TIFF header to find the
// farthest structure (the file's size), reads Make, Model and date, and
// settles the RAW type by the maker. Also the Exif IFD reader that the JPEG
// validator uses on its APP1 segment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

constexpr std::uint32_t kTiffReadLength = 0x3800000;  // 56 MB from the file's start
constexpr std::uint64_t kMinTiffSize = 0x200000;       // smaller TIFFs are thumbnails, not photos

// Bytes per value of a TIFF field type; 0 for types outside 1 to 12.
std::uint32_t TiffFieldSize(std::uint32_t type);

// Camera-RAW type of a validated TIFF by its Make text.
int GetRawTypeByMaker(std::string_view make);

// Texts of an IFD walk.
struct TiffTexts {
    std::string make;
    std::string model;  // Model, or Software when it comes later (Exif)
    std::string date;
};

// One TIFF structure inside a read view: its header's position, byte order
// and the IFDs already walked (each is walked once, so IFDs that point at
// each other end).
struct TiffCursor {
    const ReadView& view;
    std::uint64_t base = 0;  // position of the TIFF header in the view
    bool bigEndian = false;
    std::unordered_set<std::uint32_t> visited;

    std::uint32_t u16(std::uint64_t offset) const {
        return bigEndian ? view.be16(base + offset) : view.le16(base + offset);
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return bigEndian ? view.be32(base + offset) : view.le32(base + offset);
    }
    // The zero-terminated text at `offset`, at most `maxChars` characters.
    std::string text(std::uint64_t offset, std::size_t maxChars) const;
};

// Reads one Exif IFD (offsets from the TIFF header) and the Exif IFD it
// points to; `limit` bounds how far values may lie from their entry.
void ReadExifIfd(TiffCursor& cursor, std::uint32_t ifdOffset, std::uint32_t limit, TiffTexts& texts,
                 unsigned depth = 0);

// Farthest end of the structures walked, and the texts met.
struct TiffWalk {
    TiffCursor cursor;
    std::uint64_t dataLength = 0;  // D: the read length
    std::uint64_t farthestEnd = 0; // E
    TiffTexts texts;
    unsigned ifdsWalked = 0;
};

void WalkTiffIfds(TiffWalk& walk, std::uint32_t ifdOffset, unsigned depth = 0);
void ReadTiffIfdEntries(TiffWalk& walk, std::uint64_t ifdOffset, std::uint32_t entryCount, unsigned depth);

// Type 51. Reads 56 MB from the start; found when the farthest structure ends
// at 2 MB or later, with the type replaced by the maker's RAW type.
Answer ValidateTiffFile(Candidate& candidate, const CandidateData& data);

}  // namespace validators
