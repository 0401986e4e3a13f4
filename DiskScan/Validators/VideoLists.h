// Offset lists of video records: the sample offsets of a moov's video track
// and the pattern positions of the fragment scan, held in tagged blocks that
// the records own.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/PackedTime.h"

constexpr std::uint16_t kVideoListSite = 201;
constexpr std::uint32_t kOffsetListTailBytes = 5;

// A tagged block of 4 x count + 9 bytes: the count, the offsets, and 5 tail
// bytes (byte i the low byte of offset i, for i below the list's minimum).
struct CVideoOffsetList {
    std::uint32_t count;
    std::uint32_t* offsets() { return reinterpret_cast<std::uint32_t*>(this + 1); }
    const std::uint32_t* offsets() const { return reinterpret_cast<const std::uint32_t*>(this + 1); }
    const std::uint8_t* tail() const { return reinterpret_cast<const std::uint8_t*>(offsets() + count); }
};

// A tagged block: capacity, count and `capacity` list pointers. It owns its lists.
struct CVideoListArray {
    std::uint32_t capacity;
    std::uint32_t count;
    CVideoOffsetList** lists() { return reinterpret_cast<CVideoOffsetList**>(this + 1); }
    CVideoOffsetList* const* lists() const { return reinterpret_cast<CVideoOffsetList* const*>(this + 1); }
};

// The detail of a found moov record. In memory the samples pointer is a
// native pointer; the scan-state stream writes the fields one by one.
struct CMoovDetail {
    std::uint64_t position;       // byte position of the moov box on the device
    std::uint32_t boxSize;        // the box's 32-bit size field
    PackedTime32 creationTime;    // packed date-time (stored form), 0 when unknown
    std::uint32_t reserved[8];
    std::uint32_t duration;       // whole seconds
    CVideoListArray* samples;     // one list: the video samples' file offsets
};

// The detail of a found mdat record: where its box header lies on the
// device and the box's size (the 32-bit field, or the 64-bit one after a
// size field of 1).
struct CMdatDetail {
    std::uint64_t position;
    std::uint64_t boxSize;
};

// The allocation site of the blocks holding a CMdatDetail.
constexpr std::uint16_t kMdatDetailSite = 145;

// The run state of an MTS candidate and the detail of each MTS run record
// (kinds 207 and 208); stored as 68 bytes in scan-state files.
struct CMtsRunInfo {
    std::uint32_t state;           // 0 searching, 1 run from a start window, 2 from a continuation window
    std::uint64_t runStartLba;
    std::uint32_t shift;           // byte offset of the run's first packet in its first sector
    std::uint64_t runLength;       // bytes
    std::int32_t firstCounter[4];  // per PID, -1 when not seen
    std::uint64_t runEndLba;
    std::uint32_t goodBytes;       // bytes of good packets in the last window
    std::int32_t lastCounter[4];
};

// A new list of all offsets, or null when there are fewer than `minimum`.
CVideoOffsetList* MakeSampleOffsetList(const std::vector<std::uint32_t>& offsets, std::uint32_t minimum);

// Appends a list (the array takes it), creating the array with room for 100
// and growing it by half when full.
void AppendOffsetList(CVideoListArray*& array, CVideoOffsetList* list);

void FreeVideoListArray(CVideoListArray* array);
CMoovDetail* NewMoovDetail();
void FreeMoovDetail(CMoovDetail* detail);
