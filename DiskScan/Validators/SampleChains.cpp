// Sample chains and the sample-range validator.
#include "DiskScan/Validators/SampleChains.h"

#include "Base/Config.h"
#include "DiskScan/Validators/VideoLists.h"

namespace validators {
namespace {

// The length at `at` when its 4 bytes lie wholly inside the data.
bool lengthAt(ByteView data, std::uint64_t at, std::uint32_t& length) {
    if (at > data.size() || data.size() - at < 4)
        return false;
    length = std::to_integer<std::uint32_t>(data[at]) << 24 | std::to_integer<std::uint32_t>(data[at + 1]) << 16 |
             std::to_integer<std::uint32_t>(data[at + 2]) << 8 | std::to_integer<std::uint32_t>(data[at + 3]);
    return true;
}

bool plausibleAt(ByteView data, std::uint64_t at, std::uint32_t& length) {
    return lengthAt(data, at, length) && IsPlausibleSampleLength(length);
}

// The chain walk of both forms: `next` gives where the sample after the
// one at p (of length L) starts. A loop, so that a long chain costs no stack.
template <class Next>
bool walkChain(std::uint64_t firstLba, ByteView data, std::uint64_t p, std::vector<CSampleLink>& chain, Next next) {
    const std::size_t before = chain.size();
    for (;;) {
        std::uint32_t l1 = 0, l2 = 0, l3 = 0;
        if (!plausibleAt(data, p, l1))
            break;
        const std::uint64_t p2 = next(p, l1);
        if (!plausibleAt(data, p2, l2) || !plausibleAt(data, next(p2, l2), l3))
            break;
        chain.push_back({firstLba + p / kSectorSize, static_cast<std::uint32_t>(p % kSectorSize), l1 + 4});
        p = p2;
    }
    return chain.size() > before;
}

bool paddedEdition() {
    const std::int32_t code = GetCfgKeyValue() % 100;
    return code == 4 || code == 18;
}

}  // namespace

bool IsSampleChain(std::uint64_t firstLba, ByteView data, std::uint64_t position, std::vector<CSampleLink>& chain) {
    return walkChain(firstLba, data, position, chain,
                     [](std::uint64_t p, std::uint32_t l) { return p + l + 4; });
}

bool IsPaddedSampleChain(std::uint64_t firstLba, ByteView data, std::uint64_t position,
                         std::vector<CSampleLink>& chain) {
    return walkChain(firstLba, data, position, chain,
                     [](std::uint64_t p, std::uint32_t l) { return (p + l + 11) & ~std::uint64_t{7}; });
}

void ReleaseVideoListArray(void* block) { FreeVideoListArray(static_cast<CVideoListArray*>(block)); }

Answer ValidateAvcDataRange(Candidate& candidate, const CandidateData& data) {
    ReadView v;
    const Answer r = ReadAt(candidate, data, 0, kSampleRangeBytes, v);
    if (r != Answer::Copied)
        return r;
    // Bytes past the device read as zeros: no plausible length lies there.
    const ByteView bytes = v.present.first(std::min<std::uint64_t>(v.present.size(), v.length));
    const bool padded = paddedEdition();
    // Positions already in a chain: a chain met again from one of its later
    // samples is the same chain's tail and is not searched again.
    std::vector<std::uint64_t> taken(kSampleRangeStarts / 64);
    auto isTaken = [&](std::uint64_t p) { return (taken[p >> 6] >> (p & 63)) & 1; };
    CVideoListArray* lists = nullptr;
    std::vector<CSampleLink> chain;
    std::vector<std::uint32_t> offsets;
    const std::uint64_t starts = std::min<std::uint64_t>(kSampleRangeStarts, bytes.size());
    for (std::uint64_t p = 0; p < starts; ++p) {
        std::uint32_t length = 0;
        if (isTaken(p) || !plausibleAt(bytes, p, length))
            continue;
        chain.clear();
        IsSampleChain(candidate.startLba, bytes, p, chain);
        if (chain.size() < kMinChainSamples && padded)
            IsPaddedSampleChain(candidate.startLba, bytes, p, chain);
        if (chain.size() < kMinChainSamples)
            continue;
        offsets.clear();
        for (const CSampleLink& s : chain) {
            const std::uint64_t offset = (s.lba - candidate.startLba) * kSectorSize + s.sectorOffset;
            if (offset < kSampleRangeStarts)
                taken[offset >> 6] |= std::uint64_t{1} << (offset & 63);
            offsets.push_back(static_cast<std::uint32_t>(offset));
        }
        AppendOffsetList(lists, MakeSampleOffsetList(offsets, kMinChainSamples));
    }
    ReplaceDetail(candidate, lists, ReleaseVideoListArray);
    return lists ? Answer::Found : Answer::Invalid;
}

}  // namespace validators
