#include "DiskScan/Validators/MtsPackets.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kSync = 0x47;
constexpr std::uint32_t kHeaderOffset = 4;  // the transport header after the arrival stamp
constexpr std::uint8_t kPayloadFlag = 0x10;   // header byte 3: the packet carries payload

enum class FirstRule { Any, MustBeZero };

std::uint8_t byteAt(ByteView data, std::size_t at) { return std::to_integer<std::uint8_t>(data[at]); }

// Walks up to `count` packets from the start of `window`, updating `last`
// (and `first`, when given, for ids not seen before). Answers the number of
// good packets before the first bad one.
std::uint32_t walkPackets(ByteView window, std::uint32_t count, MtsCounters& last, MtsCounters* first,
                          FirstRule rule) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(window.data());
    const std::size_t size = window.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t{i} * kMtsPacketBytes + kHeaderOffset;
        if (at + 4 > size)
            return i;
        const std::uint8_t* h = p + at;
        if (h[0] != kSync)
            return i;
        const int k = MtsPidIndex(static_cast<std::uint16_t>((h[1] & 0x1F) << 8 | h[2]));
        if (k < 0)
            continue;
        const std::int32_t counter = h[3] & 0x0F;
        // A packet without payload (a constant-rate muxer's clock-only
        // packets) keeps the counter of the payload before it. Counters
        // kept are those of payloads: one seen first without payload stands
        // for the payload before it, so the run's first payload has the next.
        const bool payload = (h[3] & kPayloadFlag) != 0;
        const std::int32_t firstPayload = payload ? counter : (counter + 1) % 16;
        if (last[k] >= 0) {
            if (counter != (payload ? (last[k] + 1) % 16 : last[k]))
                return i;
        } else if (rule == FirstRule::MustBeZero && firstPayload != 0) {
            return i;
        }
        if (first && (*first)[k] < 0)
            (*first)[k] = firstPayload;
        last[k] = counter;
    }
    return count;
}

void clear(MtsCounters& c) { std::fill(std::begin(c), std::end(c), -1); }

}  // namespace

int MtsPidIndex(std::uint16_t pid) {
    for (int i = 0; i < kMtsPidCount; ++i)
        if (kMtsPids[static_cast<std::size_t>(i)] == pid)
            return i;
    return -1;
}

std::uint64_t SkipToPacketSector(ByteView data) {
    const std::uint64_t sectors = data.size() / 512;
    for (std::uint64_t s = 0; s < sectors; ++s) {
        const std::size_t base = static_cast<std::size_t>(s * 512);
        for (std::uint32_t shift : kMtsShifts) {
            // A sync byte past the data's end is still to come: the bytes
            // held decide, and the next block the rest.
            bool pass = true;
            for (std::uint32_t k = 0; k < 3 && pass; ++k) {
                const std::size_t at = base + shift + kHeaderOffset + k * kMtsPacketBytes;
                pass = at >= data.size() || byteAt(data, at) == kSync;
            }
            if (pass)
                return s;
        }
    }
    return sectors;
}

bool IsMtsRunStart(ByteView window, MtsCounters& last) {
    if (window.size() < kMtsWindowSpan)
        return false;
    const std::uint8_t b0 = byteAt(window, 0);
    if (b0 > 1 || byteAt(window, 4) != kSync || byteAt(window, 5) != 0x40 || byteAt(window, 6) != 0x00 ||
        byteAt(window, 7) != 0x10)
        return false;
    MtsCounters seen;
    clear(seen);
    if (walkPackets(window, kMtsWindowPackets, seen, nullptr, FirstRule::MustBeZero) != kMtsWindowPackets)
        return false;
    std::copy(std::begin(seen), std::end(seen), std::begin(last));
    return true;
}

bool IsMtsRunContinuation(ByteView window, MtsCounters& first, MtsCounters& last) {
    if (window.size() < kMtsWindowSpan || byteAt(window, kHeaderOffset) != kSync ||
        byteAt(window, kHeaderOffset + kMtsPacketBytes) != kSync)
        return false;
    MtsCounters f, l;
    clear(f);
    clear(l);
    if (walkPackets(window, kMtsWindowPackets, l, &f, FirstRule::Any) != kMtsWindowPackets)
        return false;
    std::copy(std::begin(f), std::end(f), std::begin(first));
    std::copy(std::begin(l), std::end(l), std::begin(last));
    return true;
}

bool FollowMtsRun(ByteView window, MtsCounters& last, MtsCounters& first, std::uint32_t& goodBytes) {
    const std::uint32_t good = walkPackets(window, kMtsWindowPackets, last, &first, FirstRule::Any);
    goodBytes = good * kMtsPacketBytes;
    return good == kMtsWindowPackets;
}

std::uint32_t CountMtsRunPackets(ByteView from, MtsCounters& first, MtsCounters& last) {
    clear(first);
    clear(last);
    return walkPackets(from, kMtsWindowPackets, last, &first, FirstRule::Any);
}

bool AnyMtsPidSeen(const MtsCounters& counters) {
    return std::any_of(std::begin(counters), std::end(counters), [](std::int32_t c) { return c >= 0; });
}
