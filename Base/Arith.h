// Unsigned arithmetic on sizes and sector numbers that came from a medium:
// no result wraps.
#pragma once

#include <cstdint>
#include <limits>

// a + b, held at the top of the range instead of wrapping.
inline std::uint64_t addClamped(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// a * b, held at the top of the range instead of wrapping.
inline std::uint64_t mulClamped(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

// a / b rounded up, for any a (a + b - 1 would wrap near the top); b > 0.
inline std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }
