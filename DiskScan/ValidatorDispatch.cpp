/*
 * Sends each candidate to the validator of its type id through a 256-slot array that is built from
 * ValidatorTable on first use and can be swapped slot by slot. CopyFromReadWindow turns a byte
 * offset from the candidate's first sector into sector numbers and copies only when all of them
 * lie in the data. ReadCandidateBytes wraps it for validators: it zero-fills the part of a read
 * past scanEndLba, turns refused requests into Invalid and, on NeedMore, records the sectors the
 * candidate waits for.
 */
#include "DiskScan/ValidatorDispatch.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "DiskScan/ValidatorTable.h"

namespace {

constexpr std::uint64_t kMaxReadBytes = 0x4000000;       // 64 MB: the read window
constexpr std::uint64_t kFarAheadSectors = 0x8000000;    // 64 GB past the data: a wild offset
// Ids 1 to 255 only; id 0 and larger ids never get a validator.
constexpr std::size_t kSlots = 256;

std::array<ValidatorFn, kSlots> buildSlots() {
    std::array<ValidatorFn, kSlots> slots{};
    // Entries without a function are skipped, and a type listed twice keeps its last line.
    for (const ValidatorEntry& entry : ValidatorTable())
        if (entry.check && entry.typeId > 0 && static_cast<std::size_t>(entry.typeId) < kSlots)
            slots[static_cast<std::size_t>(entry.typeId)] = entry.check;
    return slots;
}

std::array<ValidatorFn, kSlots>& slots() {
    // Built once, on the first lookup or override; the language runs this initialisation only once
    // even with concurrent first callers.
    static std::array<ValidatorFn, kSlots> table = buildSlots();
    return table;
}

bool addOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

}  // namespace

ValidatorFn FindValidator(std::int32_t typeId) {
    if (typeId <= 0 || static_cast<std::size_t>(typeId) >= kSlots)
        return nullptr;
    return slots()[static_cast<std::size_t>(typeId)];
}

ValidatorFn OverrideValidator(std::int32_t typeId, ValidatorFn validator) {
    if (typeId <= 0 || static_cast<std::size_t>(typeId) >= kSlots)
        return nullptr;
    ValidatorFn& slot = slots()[static_cast<std::size_t>(typeId)];
    const ValidatorFn previous = slot;
    if (validator) {
        slot = validator;
    } else {
        slot = nullptr;
        // Restores the table's function, or null when the table has none; as in buildSlots, the
        // last matching line wins.
        for (const ValidatorEntry& entry : ValidatorTable())
            if (entry.typeId == typeId)
                slot = entry.check;
    }
    return previous;
}

ValidateResult ValidateFoundFile(ByteView data, CFoundFileInfo& info, std::uint64_t dataLba) {
    const ValidatorFn validator = FindValidator(info.typeId);
    info.result = validator ? validator(info, data, dataLba) : ValidateResult::NoValidator;
    return info.result;
}

ValidateResult CopyFromReadWindow(std::uint64_t candidateLba, std::uint64_t dataLba, ByteView data,
                                  std::uint64_t readOffset, std::uint32_t readLength,
                                  std::span<std::byte> destination) {
    if (readLength == 0 || readLength > kMaxReadBytes || destination.size() < readLength)
        return ValidateResult::BadRequest;
    std::uint64_t firstSector = 0, lastByte = 0, lastSector = 0;
    // Example: candidate 1000, offset 600, length 100 gives first sector 1001, last byte 699 and
    // last sector 1001.
    if (addOverflows(candidateLba, readOffset / 512, firstSector) ||
        addOverflows(readOffset, readLength - 1, lastByte) ||
        addOverflows(candidateLba, lastByte / 512, lastSector))
        return ValidateResult::BadRequest;
    const std::uint64_t dataSectors = data.size() / 512;
    std::uint64_t dataEnd = 0, farLimit = 0;  // dataEnd: first sector after the data
    if (addOverflows(dataLba, dataSectors, dataEnd))
        return ValidateResult::BadRequest;
    if (lastSector < dataLba)
        return ValidateResult::BadRequest;
    // When dataEnd plus the far limit itself overflows, no start counts as too far.
    if (!addOverflows(dataEnd, kFarAheadSectors, farLimit) && firstSector >= farLimit)
        return ValidateResult::BadRequest;
    if (firstSector < dataLba || lastSector >= dataEnd)
        return ValidateResult::NeedMore;
    // With data from sector 1000 and the example above: (1001 - 1000) * 512 + 600 % 512 = 600, the
    // read's own offset.
    const std::uint64_t at = (firstSector - dataLba) * 512 + readOffset % 512;
    std::memcpy(destination.data(), data.data() + at, readLength);
    return ValidateResult::Copied;
}

ValidateResult ReadCandidateBytes(std::span<std::byte> destination, CFoundFileInfo& info, std::uint64_t dataLba,
                                  ByteView data) {
    ValidateResult r = CopyFromReadWindow(info.startLba, dataLba, data, info.readOffset, info.readLength, destination);
    // Bytes past the end of the device read as zeros: a structure read in
    // steps (a ZIP's end record, a RAR end block) that ends near the device
    // end would otherwise wait for ever.
    std::uint64_t first = 0, end = 0;
    // Applies only when the read reaches the device end: with end 10240 and first 10000, a
    // 512-byte read has 240 bytes on the device, which are copied while the other 272 are zeroed.
    if (r == ValidateResult::NeedMore && info.readLength > 0 && destination.size() >= info.readLength &&
        !__builtin_mul_overflow(info.startLba, 512, &first) && !__builtin_add_overflow(first, info.readOffset, &first) &&
        !__builtin_mul_overflow(info.scanEndLba, 512, &end) && end - std::min(first, end) < info.readLength) {
        // Nothing of it on the device: the candidate cannot be completed.
        if (first >= end)
            return ValidateResult::Invalid;
        const auto inDevice = static_cast<std::uint32_t>(end - first);
        r = CopyFromReadWindow(info.startLba, dataLba, data, info.readOffset, inDevice, destination);
        // If the shortened read still needs more, nothing is zeroed and NeedMore stands.
        if (r == ValidateResult::Copied)
            std::fill(destination.begin() + inDevice, destination.begin() + info.readLength, std::byte{0});
    }
    if (r == ValidateResult::BadRequest)
        return ValidateResult::Invalid;
    if (r == ValidateResult::NeedMore) {
        // No overflow here: CopyFromReadWindow refused those requests.
        info.firstNeededLba = info.startLba + info.readOffset / 512;
        // Uses the end offset, not the last byte: offset 0 with length 512 names startLba + 1.
        info.lastNeededLba = info.startLba + (info.readOffset + info.readLength) / 512;
    }
    return r;
}

bool GetFileDetailText(std::int32_t typeId, ByteView data, std::u16string& text) {
    // Checked before the lookup, so no reader is given under 1024 bytes.
    if (data.size() < 1024)
        return false;
    // The first line with a reader for the id decides; the {0, nullptr} line never matches.
    for (const DetailTextEntry& entry : DetailTextTable())
        if (entry.read && entry.typeId == typeId)
            return entry.read(data, text);
    return false;
}
