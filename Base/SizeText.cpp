/*
 * Turns byte and sector counts into size texts in the interface language's style, and holds small
 * range and bit helpers. Every size text is joined to its unit through WithUnit, so the English
 * and the bracketed forms differ only in that join.
 */
#include "Base/SizeText.h"

#include "Base/LangText.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace {

std::string format(const char* fmt, double v, const char* unit) {
    char buf[64];
    // 64 bytes hold any "%.2f" form of the values these callers pass, which are all below 1024 ×
    // 2^34.
    std::snprintf(buf, sizeof buf, fmt, v);
    return WithUnit(buf, unit);
}

}  // namespace

std::string WithUnit(std::string_view number, std::string_view unit) {
    std::string text(number);
    if (EnglishInterface())
        return text.append(" ").append(unit);
    return text.append("(").append(unit).append(")");
}

// Each unit is chosen by the next power of 1024. Above KB the count is first shifted down one
// unit, so that the division by 1024 gives the fraction. Example: 1,572,864 bytes give (1,572,864
// >> 10) / 1024 = 1.50 MB.
std::string FormatByteSize(std::uint64_t b) {
    if (b < 1024)
        return WithUnit(std::to_string(b), "B");
    if (b < (1ull << 20))
        return format("%.2f", static_cast<double>(b) / 1024.0, "KB");
    if (b < (1ull << 30))
        return format("%.2f", static_cast<double>(b >> 10) / 1024.0, "MB");
    if (b < (1ull << 40))
        return format("%.2f", static_cast<double>(b >> 20) / 1024.0, "GB");
    return format("%.2f", static_cast<double>(b >> 30) / 1024.0, "TB");
}

std::string FormatSectorSize(std::uint64_t s) {
    // With 512-byte sectors, 2^11 sectors make one MB. Below 2^21 sectors (1 GB) the figure is the
    // whole MB count, so 495,520 sectors show as "241.00 MB".
    if (s < (1ull << 21))
        return format("%0.2f", static_cast<double>(s >> 11), "MB");
    // Below 2^31 sectors (1 TB) the whole MB count is divided by 1024 to give GB with a fraction.
    if ((s >> 11) < (1ull << 20))
        return format("%0.2f", static_cast<double>(s >> 11) / 1024.0, "GB");
    return format("%0.2f", static_cast<double>(s >> 21) / 1024.0, "TB");
}

std::string FormatSectorSizeToHundredths(std::uint64_t s) {
    // Sectors per unit: 2^11 (MB), 2^21 (GB), 2^31 (TB); the same unit
    // bounds as FormatSectorSize.
    const unsigned shift = s < (1ull << 21) ? 11 : (s >> 11) < (1ull << 20) ? 21 : 31;
    const char* unit = shift == 11 ? "MB" : shift == 21 ? "GB" : "TB";
    const std::uint64_t whole = s >> shift;
    // The remainder is below 2^31, so times 100 stays far inside 64 bits.
    const std::uint64_t hundredths = ((s & ((1ull << shift) - 1)) * 100) >> shift;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(hundredths));
    return WithUnit(buf, unit);
}

int CompareRanges(std::uint64_t xStart, std::uint64_t xEnd, std::uint64_t yStart, std::uint64_t yEnd) {
    // Code 6 for a reversed range is tested first, so the other codes only ever describe valid
    // ranges. Example: X = [10,20] and Y = [5,15] give 5.
    if (xEnd < xStart || yEnd < yStart)
        return 6;
    if (yStart <= xStart) {
        if (yEnd < xStart)
            return 2;
        if (yEnd < xEnd)
            return 5;
        return 1;
    }
    if (yStart > xEnd)
        return 0;
    if (yEnd < xEnd)
        return 3;
    return 4;
}

// has_single_bit is false for 0, so only the bytes 1, 2, 4 and so on up to 128 pass.
bool IsPowerOfTwoByte(std::uint8_t value) { return std::has_single_bit(value); }

std::uint64_t CountSetBits(const std::uint8_t* bytes, std::size_t length) {
    // A null pointer gives 0 whatever the length.
    if (!bytes)
        return 0;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length; ++i)
        n += static_cast<std::uint64_t>(std::popcount(bytes[i]));
    return n;
}

bool ListContainsValue(const std::list<std::uint32_t>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
