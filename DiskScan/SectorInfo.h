// One record of what the deep scan found at a sector: a carved-file
// candidate, a video record or a file-system structure sector. Records live
// in the sector-information index; every other holder (the per-block vector,
// collections handed to the result organisation or the model, a scan-state
// save) holds copies.
//
// A record's detail block is shared by all copies of the record: the block
// goes when the last copy holding it goes, so a collection may outlive the
// index and no copy can free a block another copy still reads. Each detail
// carries its own release, chosen by whoever builds it (a plain tagged
// block, or a summary that holds further blocks).
#pragma once

#include <cstdint>
#include <memory>

#include "Base/FileTypeId.h"

// Structure kinds and other ids beside the catalogue's file types (36-176).
enum SectorKind : std::uint8_t {
    kVideoFirstKind = 200,
    kVideoLastKind = 209,
    kStructureFirstKind = 221,
    kSectorMbr = 221,
    kSectorEbr = 222,
    kSectorNtfsBoot = 223,
    kSectorFileRecord = 224,
    kSectorIndexRecord = 225,
    kSectorFat16Boot = 226,
    kSectorFat32Boot = 227,
    kSectorFat32Table = 228,
    kSectorFatDir = 229,
    kSectorExfatBoot = 230,
    kSectorExfatDir = 231,
    kSectorGptHeader = 232,
    kStructureLastKind = 232,
    kSectorNone = 234,
};

// The last id of a carved file type; records up to it count as carved files.
constexpr std::uint8_t kLastCarvedTypeId = FileTypeId::Last;

// A detail block with the release its builder chose; null when none.
using SectorDetail = std::shared_ptr<void>;

// Takes over a tagged block (MemAlloc): MemFree when the last copy goes.
// Null gives an empty detail.
SectorDetail AdoptTaggedDetail(void* taggedBlock);
// Takes over a block freed by `release` when the last copy goes (a summary
// that owns further blocks frees them there). Null gives an empty detail.
SectorDetail AdoptDetail(void* block, void (*release)(void*));

struct CSectorInfo {
    std::uint8_t typeId = 0;
    std::uint8_t result = 0;   // low byte of the validator's result; 0 for structures
    std::uint64_t lba = 0;     // absolute in the opened device
    std::uint64_t size = 0;    // bytes for carved files; kind-dependent otherwise
    SectorDetail detail;       // shared by the record's copies
    // Kind 225 (INDX) keeps the parent directory's record number here; it
    // has no detail block.
    std::uint32_t detailValue = 0;

    template <class T>
    T* detailAs() const { return static_cast<T*>(detail.get()); }
};

inline bool IsStructureKind(std::uint32_t typeId) {
    return typeId >= kStructureFirstKind && typeId <= kStructureLastKind;
}
// Video records (the fragment scans' boxes, sample ranges and MTS runs) lie
// between carved files without ending them, and share LBAs with each other.
inline bool IsVideoRecordKind(std::uint32_t typeId) {
    return typeId >= kVideoFirstKind && typeId <= kVideoLastKind;
}
