// Scan-state payloads of the video records, field by field.
#include "DiskScan/Validators/VideoStream.h"

#include <algorithm>
#include <array>
#include <memory>

#include "Base/Bytes.h"
#include "Base/TaggedMemory.h"

namespace {

// Allocation-site tags of the blocks built while loading, distinct from kVideoListSite used when
// building lists during a scan.
constexpr std::uint16_t kListArraySite = 113;
constexpr std::uint16_t kListSite = 122;
constexpr std::uint16_t kMoovDetailSite = 135;
constexpr std::uint16_t kMtsRunInfoSite = 121;
// A stored list takes 9 + 4 × count bytes, so 9 is the least any list can take, which
// LoadFragmentLists uses to bound the list count.
constexpr std::uint64_t kListFixedBytes = 4 + kOffsetListTailBytes;  // count and tail

// Field-by-field builder of a fixed stored layout.
template <std::size_t N>
class Packer {
public:
    // Each put appends sizeof(T) bytes, low byte first, and the puts must add up to exactly N
    // bytes.
    template <class T>
    void put(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes_[at_++] = static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
    // Fails when fewer than N bytes were put, so a layout that falls short of the stored size is
    // not written.
    bool writeTo(IScanStateWriter& out) const { return at_ == N && out.Write(bytes_); }

private:
    std::array<std::byte, N> bytes_{};
    std::size_t at_ = 0;
};

template <std::size_t N>
class Unpacker {
public:
    explicit Unpacker(const std::array<std::byte, N>& bytes) : bytes_(bytes) {}
    // Reads little-endian at the cursor and advances past it; the sequence of gets must mirror the
    // puts of the matching writer.
    template <class T>
    T get() {
        const T v = leAt<T>(ByteView(bytes_), at_);
        at_ += sizeof(T);
        return v;
    }

private:
    const std::array<std::byte, N>& bytes_;
    std::size_t at_ = 0;
};

// Writes the count, each offset little-endian, then the 5 tail bytes as they are.
bool writeList(const CVideoOffsetList& list, IScanStateWriter& file) {
    if (!WriteLe(file, list.count))
        return false;
    for (std::uint32_t i = 0; i < list.count; ++i)
        if (!WriteLe(file, list.offsets()[i]))
            return false;
    const std::uint8_t* tail = list.tail();
    return file.Write(std::as_bytes(std::span(tail, kOffsetListTailBytes)));
}

// Checks that the file still holds the offsets and tail before allocating, so a corrupt count
// allocates nothing. The unique_ptr frees the block on any early return, and release hands it over
// only on success.
CVideoOffsetList* readList(IScanStateReader& file) {
    std::uint32_t count = 0;
    if (!ReadLe(file, count) || count > kMaxStoredOffsetCount)
        return nullptr;
    if (file.BytesLeft() < 4 * std::uint64_t{count} + kOffsetListTailBytes)
        return nullptr;
    std::unique_ptr<void, MemBlockDeleter> block(MemAlloc(4 * std::uint64_t{count} + kListFixedBytes, kListSite));
    auto* list = static_cast<CVideoOffsetList*>(block.get());
    list->count = count;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!ReadLe(file, list->offsets()[i]))
            return nullptr;
    auto* tail = reinterpret_cast<std::byte*>(list->offsets() + count);
    if (!file.Read(std::span(tail, kOffsetListTailBytes)))
        return nullptr;
    return static_cast<CVideoOffsetList*>(block.release());
}

}  // namespace

// A null array saves as zero lists. Null lists and lists above kMaxStoredOffsetCount are skipped
// in both passes, so the count written matches the lists that follow: three lists with one
// oversized write a count of 2.
bool SaveFragmentLists(const CVideoListArray* array, IScanStateWriter& file) {
    std::uint32_t kept = 0;
    const std::uint32_t count = array ? array->count : 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (array->lists()[i] && array->lists()[i]->count <= kMaxStoredOffsetCount)
            ++kept;
    if (!WriteLe(file, kept))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CVideoOffsetList* list = array->lists()[i];
        if (list && list->count <= kMaxStoredOffsetCount && !writeList(*list, file))
            return false;
    }
    return true;
}

// `array` is null after a failure or a count of 0. A count the remaining bytes cannot hold at 9
// bytes per list fails before allocating. The capacity equals the count, so a later append grows
// the array at once. A failed list frees every list read before it.
bool LoadFragmentLists(IScanStateReader& file, CVideoListArray*& array) {
    array = nullptr;
    std::uint32_t lists = 0;
    if (!ReadLe(file, lists) || file.BytesLeft() / kListFixedBytes < lists)
        return false;
    if (lists == 0)
        return true;
    auto* built = static_cast<CVideoListArray*>(MemAlloc(8 + sizeof(CVideoOffsetList*) * std::uint64_t{lists},
                                                         kListArraySite));
    built->capacity = lists;
    for (std::uint32_t i = 0; i < lists; ++i) {
        CVideoOffsetList* list = readList(file);
        if (!list) {
            FreeVideoListArray(built);
            return false;
        }
        built->lists()[built->count++] = list;
    }
    array = built;
    return true;
}

bool WriteMoovDetail(const CMoovDetail* detail, IScanStateWriter& file) {
    // A null detail writes an all-zero block and then a list count of 0, which ReadMoovDetail
    // reads back as a null detail. The stored block is followed by the samples lists.
    Packer<kMoovDetailStoredBytes> p;
    if (detail) {
        p.put(detail->position);
        p.put(detail->boxSize);
        p.put(detail->creationTime);
        for (std::uint32_t r : detail->reserved)
            p.put(r);
        p.put(detail->duration);
        p.put(std::uint32_t{0});  // the samples pointer: meaningless in a file
    } else {
        for (std::size_t i = 0; i < kMoovDetailStoredBytes / 4; ++i)
            p.put(std::uint32_t{0});
    }
    return p.writeTo(file) && SaveFragmentLists(detail ? detail->samples : nullptr, file);
}

// An all-zero block with no lists gives null, but an all-zero block with lists still builds a
// detail. The four bytes written for the samples pointer are not read back; samples comes from the
// lists that follow.
bool ReadMoovDetail(IScanStateReader& file, CMoovDetail*& detail) {
    detail = nullptr;
    std::array<std::byte, kMoovDetailStoredBytes> bytes;
    CVideoListArray* samples = nullptr;
    if (!file.Read(bytes) || !LoadFragmentLists(file, samples))
        return false;
    if (AllZero(bytes) && !samples)
        return true;
    CMoovDetail* d = NewMoovDetail();
    Unpacker u(bytes);
    d->position = u.get<std::uint64_t>();
    d->boxSize = u.get<std::uint32_t>();
    d->creationTime = u.get<std::uint32_t>();
    for (std::uint32_t& r : d->reserved)
        r = u.get<std::uint32_t>();
    d->duration = u.get<std::uint32_t>();
    d->samples = samples;
    detail = d;
    return true;
}

// A null detail writes zeros, so a detail at position 0 with box size 0 also reads back as null.
bool WriteMdatDetail(const CMdatDetail* detail, IScanStateWriter& file) {
    Packer<kMdatDetailStoredBytes> p;
    p.put(detail ? detail->position : 0);
    p.put(detail ? detail->boxSize : 0);
    return p.writeTo(file);
}

bool ReadMdatDetail(IScanStateReader& file, CMdatDetail*& detail) {
    detail = nullptr;
    std::array<std::byte, kMdatDetailStoredBytes> bytes;
    if (!file.Read(bytes))
        return false;
    if (AllZero(bytes))
        return true;
    auto* d = static_cast<CMdatDetail*>(MemAlloc(sizeof(CMdatDetail), kMdatDetailSite));
    Unpacker u(bytes);
    d->position = u.get<std::uint64_t>();
    d->boxSize = u.get<std::uint64_t>();
    detail = d;
    return true;
}

// A null info writes a value-initialised record, all zeros, counters included. Counters are stored
// as their 32-bit patterns, so -1 is written as FF FF FF FF and read back as -1. The fields total
// 4+8+4+8+16+8+4+16 = 68 bytes.
bool WriteMtsRunInfo(const CMtsRunInfo* info, IScanStateWriter& file) {
    const CMtsRunInfo none{};
    const CMtsRunInfo& r = info ? *info : none;
    Packer<kMtsRunInfoStoredBytes> p;
    p.put(r.state);
    p.put(r.runStartLba);
    p.put(r.shift);
    p.put(r.runLength);
    for (std::int32_t c : r.firstCounter)
        p.put(static_cast<std::uint32_t>(c));
    p.put(r.runEndLba);
    p.put(r.goodBytes);
    for (std::int32_t c : r.lastCounter)
        p.put(static_cast<std::uint32_t>(c));
    return p.writeTo(file);
}

// Field order mirrors WriteMtsRunInfo, and an all-zero record reads back as null.
bool ReadMtsRunInfo(IScanStateReader& file, CMtsRunInfo*& info) {
    info = nullptr;
    std::array<std::byte, kMtsRunInfoStoredBytes> bytes;
    if (!file.Read(bytes))
        return false;
    if (AllZero(bytes))
        return true;
    auto* r = static_cast<CMtsRunInfo*>(MemAlloc(sizeof(CMtsRunInfo), kMtsRunInfoSite));
    Unpacker u(bytes);
    r->state = u.get<std::uint32_t>();
    r->runStartLba = u.get<std::uint64_t>();
    r->shift = u.get<std::uint32_t>();
    r->runLength = u.get<std::uint64_t>();
    for (std::int32_t& c : r->firstCounter)
        c = static_cast<std::int32_t>(u.get<std::uint32_t>());
    r->runEndLba = u.get<std::uint64_t>();
    r->goodBytes = u.get<std::uint32_t>();
    for (std::int32_t& c : r->lastCounter)
        c = static_cast<std::int32_t>(u.get<std::uint32_t>());
    info = r;
    return true;
}
