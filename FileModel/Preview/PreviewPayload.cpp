/*
 * Builds and reads the preview block laid out in PreviewPayload.h. MakePreviewPayload allocates
 * one block for the header and both parts, writes the kind and the little-endian lengths, and
 * copies the parts in. The accessors decode those lengths again to slice the block.
 * PassPreviewPayload and TakePreviewPayload turn the payload's ownership into a message word and
 * back, so each passed payload has to be taken once or its block is never freed.
 */
#include "FileModel/Preview/PreviewPayload.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "Base/Bytes.h"
#include "Base/TextUtil.h"

namespace {

constexpr std::uint16_t kPayloadSite = 290;

void putLe32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}

}  // namespace

std::uint32_t PreviewPayload::binaryLength() const { return getLe32(block_.get() + kBinaryLengthOffset); }
std::uint32_t PreviewPayload::textLength() const { return getLe32(block_.get() + kTextLengthOffset); }

std::span<const std::byte> PreviewPayload::bytes() const {
    return {reinterpret_cast<const std::byte*>(block_.get()), size_};
}

std::span<const std::byte> PreviewPayload::binary() const {
    return bytes().subspan(kHeaderBytes, binaryLength());
}

std::u16string PreviewPayload::text() const {
    const std::uint32_t b = textLength();
    if (b < 2)
        return {};
    // The text part starts right after the binary part, so A is decoded first; with A = 10 it
    // begins at byte 19.
    const std::uint8_t* at = block_.get() + kHeaderBytes + binaryLength();
    std::u16string out;
    // Each pair of bytes makes one unit, low byte first. An odd trailing byte is ignored, and the
    // first zero unit ends the text, so the zeros the trim left behind are not returned.
    for (std::size_t i = 0; i + 1 < b; i += 2) {
        const char16_t unit = static_cast<char16_t>(at[i] | (at[i + 1] << 8));
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

std::unique_ptr<PreviewPayload> MakePreviewPayload(std::uint8_t kind, std::span<const std::byte> binary,
                                                   const char16_t* text, std::size_t textBytes) {
    const std::size_t a = std::min<std::size_t>(binary.size(), std::numeric_limits<std::uint32_t>::max() - 0x10000);
    // Caps the text at kMaxPayloadTextBytes and rounds down to whole units. For example, textBytes
    // 7 gives t = 6 and B = 8, which is three units plus the 2 terminator bytes that B also
    // counts.
    std::size_t t = text ? std::min(textBytes, kMaxPayloadTextBytes) & ~std::size_t{1} : 0;
    const std::size_t b = t ? t + 2 : 0;
    const std::size_t size = PreviewPayload::kHeaderBytes + a + b;
    auto* block = static_cast<std::uint8_t*>(MemAlloc(size, kPayloadSite));
    std::unique_ptr<PreviewPayload> payload(new PreviewPayload(block, size));
    block[PreviewPayload::kKindOffset] = kind;
    if (a) {
        putLe32(block + PreviewPayload::kBinaryLengthOffset, static_cast<std::uint32_t>(a));
        std::memcpy(block + PreviewPayload::kHeaderBytes, binary.data(), a);
    }
    if (t) {
        // Trimmed in a copy with room for its terminator; what the trim
        // removed leaves zeros behind the text.
        std::vector<char16_t> units(t / 2 + 1, 0);
        std::memcpy(units.data(), text, t);
        TrimLeadingBreaks(units.data(), t);
        putLe32(block + PreviewPayload::kTextLengthOffset, static_cast<std::uint32_t>(b));
        std::uint8_t* out = block + PreviewPayload::kHeaderBytes + a;
        // Stores only the t / 2 trimmed units, low byte first, so the block is little-endian
        // whatever the host's char16_t layout is.
        for (std::size_t i = 0; i < t / 2; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
            out[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
        }
    }
    return payload;
}

std::unique_ptr<PreviewPayload> MakeTextPayload(std::uint8_t kind, std::span<const std::byte> binary,
                                                std::u16string_view text) {
    return MakePreviewPayload(kind, binary, text.empty() ? nullptr : text.data(), text.size() * 2);
}

std::uintptr_t PassPreviewPayload(std::unique_ptr<PreviewPayload>& payload) {
    return reinterpret_cast<std::uintptr_t>(payload.release());
}

// The word has to come from PassPreviewPayload and be taken only once; taking it twice would give
// two owners of one block.
std::unique_ptr<PreviewPayload> TakePreviewPayload(std::uintptr_t wParam) {
    return std::unique_ptr<PreviewPayload>(reinterpret_cast<PreviewPayload*>(wParam));
}
