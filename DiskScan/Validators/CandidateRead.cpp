// Serving validator reads from the scan's data in place.
#include "DiskScan/Validators/CandidateRead.h"

#include <algorithm>
#include <string_view>

#include "Base/TaggedMemory.h"

namespace validators {

// holds() tests against length, not present, so a range in the zero tail passes and is matched
// against zeros.
bool ReadView::equals(std::uint64_t offset, std::string_view text) const {
    if (!holds(offset, text.size()))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (at(offset + i) != static_cast<std::uint8_t>(text[i]))
            return false;
    return true;
}

Answer ReadCandidateView(Candidate& c, const CandidateData& data, ReadView& out) {
    // Cleared first, so every answer but Copied leaves an empty view.
    out = {};
    const std::uint64_t length = c.readLength;
    const std::uint64_t dataSectors = data.bytes.size() / kSectorSize;
    if (length == 0 || length > kMaxReadLength || dataSectors == 0)
        return Answer::Invalid;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t offsetSectors = c.readOffset / kSectorSize;
    const std::uint64_t endSectors = (c.readOffset + length - 1) / kSectorSize;
    // Refuses a read whose last byte or last sector would pass 2^64.
    if (c.readOffset > kMax - length || c.startLba > kMax - endSectors - 1)
        return Answer::Invalid;
    const std::uint64_t firstSector = c.startLba + offsetSectors;
    const std::uint64_t lastSector = c.startLba + endSectors;
    const std::uint64_t dataLast = data.firstLba + dataSectors - 1;
    if (lastSector < data.firstLba)
        return Answer::Invalid;
    // Sectors from the data's end up to kMaxSectorsAhead past it are waited for; a start beyond
    // that is refused.
    if (firstSector > dataLast && firstSector - dataLast > kMaxSectorsAhead)
        return Answer::Invalid;
    out.length = length;
    if (firstSector >= data.endLba)
        return Answer::Copied;  // wholly past the device's end: all zeros
    const std::uint64_t servedLast = std::min(lastSector, data.endLba - 1);
    if (firstSector < data.firstLba || servedLast > dataLast) {
        c.firstNeededLba = firstSector;
        c.lastNeededLba = std::min(c.startLba + (c.readOffset + length) / kSectorSize, data.endLba - 1);
        out = {};
        return Answer::NeedsData;
    }
    // Example: data from sector 100, 8 sectors, endLba 104; start 100, offset 1500, length 1000
    // gives begin 1500, servedLast 103 and servedEnd 2048, so 548 bytes are present and the other
    // 452 read as zeros.
    const std::uint64_t begin = (firstSector - data.firstLba) * kSectorSize + c.readOffset % kSectorSize;
    const std::uint64_t servedEnd = std::min<std::uint64_t>((servedLast - data.firstLba + 1) * kSectorSize,
                                                            data.bytes.size());
    const std::uint64_t count = std::min(length, servedEnd - begin);
    out.present = data.bytes.subspan(begin, count);
    return Answer::Copied;
}

void ReleaseTaggedBlock(void* block) { MemFree(block); }

// Passing the block it already has changes nothing; otherwise the old block is released unless it
// is ownerDetail, and the candidate takes over the new one.
void ReplaceDetail(Candidate& candidate, void* detail, void (*release)(void*)) {
    if (candidate.detail == detail)
        return;
    if (candidate.detail && candidate.detail != candidate.ownerDetail)
        release(candidate.detail);
    candidate.detail = detail;
}

}  // namespace validators
