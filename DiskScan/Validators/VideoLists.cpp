// Building and releasing the offset lists of video records.
#include "DiskScan/Validators/VideoLists.h"

#include <algorithm>
#include <cstring>

#include "Base/TaggedMemory.h"

// Fewer than `minimum` offsets gives null. The bound 0x3FFFFFF0 keeps 4 × count + 9 below 2^32.
// Only the first min(minimum, 5) tail bytes are set: with minimum 3, tail bytes 0 to 2 get the low
// bytes of offsets 0 to 2.
CVideoOffsetList* MakeSampleOffsetList(const std::vector<std::uint32_t>& offsets, std::uint32_t minimum) {
    if (offsets.size() < minimum || offsets.size() > 0x3FFFFFF0)
        return nullptr;
    const std::uint64_t bytes = 4 * std::uint64_t{offsets.size()} + 4 + kOffsetListTailBytes;
    auto* list = static_cast<CVideoOffsetList*>(MemAlloc(bytes, kVideoListSite));
    list->count = static_cast<std::uint32_t>(offsets.size());
    std::copy(offsets.begin(), offsets.end(), list->offsets());
    auto* tail = reinterpret_cast<std::uint8_t*>(list->offsets() + list->count);
    for (std::uint32_t i = 0; i < std::min(minimum, kOffsetListTailBytes); ++i)
        tail[i] = static_cast<std::uint8_t>(offsets[i] & 0xFF);
    return list;
}

// A null list is dropped. Capacity goes 100, 150, 225 and so on (times 150 / 100). The copy takes
// the header and every old pointer, and the old block is freed, so `array` must be updated through
// the reference.
void AppendOffsetList(CVideoListArray*& array, CVideoOffsetList* list) {
    if (list == nullptr)
        return;
    auto blockSize = [](std::uint32_t capacity) { return 8 + sizeof(CVideoOffsetList*) * std::uint64_t{capacity}; };
    if (array == nullptr) {
        array = static_cast<CVideoListArray*>(MemAlloc(blockSize(100), kVideoListSite));
        array->capacity = 100;
    } else if (array->count == array->capacity) {
        const std::uint32_t capacity = array->capacity * 150 / 100;
        auto* grown = static_cast<CVideoListArray*>(MemAlloc(blockSize(capacity), kVideoListSite));
        std::memcpy(static_cast<void*>(grown), array, blockSize(array->capacity));
        grown->capacity = capacity;
        MemFree(array);
        array = grown;
    }
    array->lists()[array->count++] = list;
}

// Frees each owned list and then the block itself; every list must have come from MemAlloc.
void FreeVideoListArray(CVideoListArray* array) {
    if (array == nullptr)
        return;
    for (std::uint32_t i = 0; i < array->count; ++i)
        MemFree(array->lists()[i]);
    MemFree(array);
}

CMoovDetail* NewMoovDetail() {
    return static_cast<CMoovDetail*>(MemAlloc(sizeof(CMoovDetail), kVideoListSite));
}

// Frees the samples array with all its lists before the detail block.
void FreeMoovDetail(CMoovDetail* detail) {
    if (detail == nullptr)
        return;
    FreeVideoListArray(detail->samples);
    MemFree(detail);
}
