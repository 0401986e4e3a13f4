// Bounds-checked access to bytes that came from a medium. Every field of an
// on-disk structure is read through these; none of them can overflow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

using ByteView = std::span<const std::byte>;
using MutableByteView = std::span<std::byte>;

inline ByteView asBytes(const void* data, std::size_t size) {
    return ByteView(static_cast<const std::byte*>(data), size);
}

// True when every byte is zero (and for no bytes).
inline bool AllZero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

template <class T>
std::optional<T> readLe(ByteView b, std::size_t off) {
    static_assert(std::is_unsigned_v<T>);
    if (off > b.size() || b.size() - off < sizeof(T))
        return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(std::to_integer<T>(b[off + i]) << (8 * i));
    return v;
}

// For fields already known to lie inside `b` (the record's length was
// checked once at its top): out-of-range offsets read as 0, never past the end.
template <class T>
T leAt(ByteView b, std::size_t off) {
    return readLe<T>(b, off).value_or(T{0});
}

template <class T>
void writeLe(MutableByteView b, std::size_t off, T v) {
    static_assert(std::is_unsigned_v<T>);
    if (off > b.size() || b.size() - off < sizeof(T))
        return;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[off + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}
