#include "DiskScan/SignatureMatcher.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "Base/DiskHandle.h"
#include "DiskScan/ParserTests.h"

namespace {

std::uint64_t lastExfatDirLba = 0;
// Whether that sector ended its directory (its last entry slot is the end
// entry): the next directory sector then starts a run of its own.
bool lastExfatDirEnded = false;
constexpr std::size_t kLastEntryOffset = 480;

// Little-endian word of four bytes given in stored order, for comparisons
// with dwordAt.
constexpr std::uint32_t w(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 | std::uint32_t{b3} << 24;
}

// The sector's length was checked once at the top of the matcher; every
// offset below lies inside its 512 bytes.
inline std::uint32_t dwordAt(const std::uint8_t* s, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, s + off, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

template <std::size_t N>
inline bool bytesAt(const std::uint8_t* s, std::size_t off, const char (&text)[N]) {
    return std::memcmp(s + off, text, N - 1) == 0;
}

inline bool bytesAt(const std::uint8_t* s, std::size_t off, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes)
        if (s[off++] != b)
            return false;
    return true;
}

inline bool oneOf(std::uint8_t v, std::initializer_list<std::uint8_t> set) {
    for (const std::uint8_t b : set)
        if (v == b)
            return true;
    return false;
}

// Markup that may follow up to 10 blank-line bytes at the sector's start.
bool isMarkupText(const std::uint8_t* s) {
    std::size_t i = 0;
    while (i < 10 && (s[i] == 0x0D || s[i] == 0x0A))
        ++i;
    const std::uint8_t* p = s + i;
    if (p[0] != '<')
        return false;
    return bytesAt(p, 0, "<html") || bytesAt(p, 0, "<HTML") || bytesAt(p, 0, "<!doctyp") ||
           bytesAt(p, 0, "<!DOCTYP") || bytesAt(p, 0, "<!--") || bytesAt(p, 0, {'<', '?', 'x', 'm', 'l', 0}) ||
           bytesAt(p, 0, "<xs:schema");
}

int matchFileHeader(const std::uint8_t* s) {
    const std::uint32_t d0 = dwordAt(s, 0);
    const std::uint32_t d4 = dwordAt(s, 4);

    if (d0 == w(0xD0, 0xCF, 0x11, 0xE0) && d4 == w(0xA1, 0xB1, 0x1A, 0xE1))
        return 36;
    if (bytesAt(s, 4, "Standard J"))
        return 77;
    if (d0 == w(0x00, 0x01, 0x00, 0x00) && bytesAt(s, 4, "Standard ACE DB"))
        return 78;
    if (d0 == w('I', 'T', 'S', 'F') && s[8] == 0x60)
        return 39;
    if (d0 == w('%', 'P', 'D', 'F') && bytesAt(s, 4, "-1."))
        return 40;
    if (d0 == w(0x3F, 0x5F, 0x03, 0x00) || d0 == w(0x4C, 0x4E, 0x02, 0x00))
        return 41;
    if (d0 == w(0x01, 0xC3, 0x5B, 0x50))
        return 42;
    if (d0 == w(0xEF, 0xBB, 0xBF, 'M') && bytesAt(s, 4, "IME-"))
        return 43;
    if (d0 == w('M', 'I', 'M', 'E') && d4 == w('-', 'V', 'e', 'r'))
        return 43;
    if (d0 == w('F', 'r', 'o', 'm') && s[4] == ':')
        return 43;
    if (d0 == w(0x89, 'P', 'N', 'G') && d4 == w(0x0D, 0x0A, 0x1A, 0x0A))
        return 44;
    if (d0 == w('G', 'I', 'F', '8') && (s[4] == '7' || s[4] == '9') && s[5] == 'a')
        return 45;
    if (d0 == w(0x1A, 0x45, 0xDF, 0xA3))
        return 86;
    if (d0 == w('M', 'S', 'C', 'F') && d4 == 0)
        return 84;
    if (d0 == w('I', 'S', 'c', '('))
        return 84;
    if (d0 == w('M', 'C', 'V', 'L'))
        return 145;
    if (dwordAt(s, 3) == w('{', '\\', 'r', 't') && s[7] == 'f' && s[8] == '1')
        return 164;
    if (d0 == w('{', '\\', 'r', 't') && s[4] == 'f' && s[5] == '1')
        return 164;
    if ((d0 & 0x00FFFFFF) == w(0xFF, 0xD8, 0xFF, 0) &&
        oneOf(s[3], {0xDB, 0xE0, 0xE1, 0xEB, 0xEE, 0xFE, 0xC4, 0xE9}))
        return 46;
    if (d4 == w(0x47, 0x40, 0x00, 0x10) && s[0] <= 0x01)
        return 88;
    if (d0 == w(0x47, 0x48, 0x10, 0x11) && bytesAt(s, 4, {0x00, 0x00, 0x01}))
        return 143;
    if (d0 == w('8', 'B', 'P', 'S') && d4 == w(0x00, 0x01, 0x00, 0x00))
        return 47;
    if (s[0] == 'B' && s[1] == 'M' && s[7] == 0 && s[9] == 0 && s[15] == 0 && oneOf(s[14], {0x0C, 0x28, 0x6C, 0x7C}))
        return 48;
    if (d0 == w('I', 'I', 0x2A, 0x00) || d0 == w('M', 'M', 0x00, 0x2A) || d0 == w('I', 'I', 'R', 'O') ||
        d0 == w('I', 'I', 'U', 0x00))
        return 51;
    if (d0 == w('F', 'U', 'J', 'I') && d4 == w('F', 'I', 'L', 'M'))
        return 144;
    if ((d0 & 0x00FFFFFF) == w('I', 'D', '3', 0) && s[3] >= 2 && s[3] <= 4)
        return 54;
    if (d0 == w('M', 'T', 'h', 'd'))
        return 57;
    if (d0 == w(0x30, 0x26, 0xB2, 0x75) && d4 == w(0x8E, 0x66, 0xCF, 0x11))
        return 108;
    if (d0 == w(0xFF, 0xFA, 0x90, 0x40) || d0 == w(0xFF, 0xE3, 0x20, 0xC0))
        return 59;
    if (d0 == w('O', 'g', 'g', 'S'))
        return 55;
    if (d0 == w('M', 'A', 'C', ' '))
        return 56;
    if (d0 == w('7', 'z', 0xBC, 0xAF) && s[4] == 0x27)
        return 60;
    if (d0 == w('P', 'K', 0x03, 0x04))
        return 61;
    if (d0 == w('R', 'a', 'r', '!') && bytesAt(s, 4, {0x1A, 0x07, 0x00}))
        return 62;
    if (d0 == w(0x5F, 0x27, 0xA8, 0x89))
        return 63;
    if (d0 == w('F', 'L', 'V', 0x01))
        return 64;
    if (d0 == w('.', 'r', 'a', 0x3F))
        return 65;
    if (d0 == w('.', 'R', 'M', 'F'))
        return 66;
    if (d0 == w('R', 'I', 'F', 'F'))
        return 147;
    if (d4 == w('f', 't', 'y', 'p')) {
        const std::uint32_t brand = dwordAt(s, 8);
        if (brand == w('M', '4', 'A', ' '))
            return 69;
        if ((brand & 0x00FFFFFF) == w('3', 'g', 'p', 0))
            return 68;
        if (brand == w('M', '4', 'V', ' '))
            return 71;
        if (brand == w('i', 's', 'o', 'm') || brand == w('m', 'm', 'p', '4'))
            return 72;
        return 67;
    }
    if (d0 == w(0x00, 0x00, 0x01, 0xBA) && (d4 == w(0x21, 0x00, 0x01, 0x00) || d4 == w(0x44, 0x00, 0x04, 0x00)))
        return 82;
    if (s[0] == 'M' && s[1] == 'Z' && s[3] <= 2 && s[5] <= 2)
        return 74;
    if (d0 == w('A', 'C', '1', '0') && IsDwgVersionHeader(ByteView(reinterpret_cast<const std::byte*>(s), 8)))
        return 75;
    // The PostScript section follows the 30-byte header, or starts at 32.
    if (d0 == w(0xC5, 0xD0, 0xD3, 0xC6) && (d4 == w(0x1E, 0x00, 0x00, 0x00) || d4 == w(0x20, 0x00, 0x00, 0x00)))
        return 146;
    if (d0 == w('M', 'i', 'c', 'r')) {
        if (dwordAt(s, 28) == w('o', 'r', 'k', 's'))
            return 80;
        if (dwordAt(s, 24) == w('S', 'o', 'l', 'u'))
            return 81;
    }
    if (d0 == w(0xEF, 0xBB, 0xBF, 0x0D) && dwordAt(s, 28) == w(' ', 'S', 'o', 'l'))
        return 81;
    if (d0 == w('<', 'U', 'i', ' ') && d4 == w('x', 'm', 'l', 'n'))
        return 163;
    if (d0 == w('<', '?', 'x', 'm') || d0 == w('l', ' ', 'v', 'e'))
        return 79;
    if (d0 == w('<', 'H', 'E', 'A') && s[4] == 'D' && s[5] == '>')
        return 79;
    if (d0 == w('<', 's', 'c', 'r') && bytesAt(s, 4, "ipt"))
        return 79;
    if (d0 == w(0xFF, 0xFE, '<', 0x00) || d0 == w(0xEF, 0xBB, 0xBF, '<'))
        return 79;
    if (d0 == w(0xCA, 0xFE, 0xBA, 0xBE))
        return 148;
    return 0;
}

}  // namespace

bool IsDwgVersionHeader(ByteView sector) {
    if (sector.size() < 8)
        return false;
    static constexpr const char* kVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009",
                                                "AC1012", "AC1021", "AC1024", "AC1027"};
    const auto* s = reinterpret_cast<const std::uint8_t*>(sector.data());
    if (s[6] != 0 || s[7] != 0)
        return false;
    for (const char* version : kVersions)
        if (std::memcmp(s, version, 6) == 0)
            return true;
    return false;
}

bool MatchSectorSignature(ByteView sector, int& type, std::uint64_t lba) {
    type = 234;
    if (sector.size() < kSectorBytes)
        return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(sector.data());
    const std::uint32_t d0 = dwordAt(s, 0);
    if (d0 == 0)
        return false;
    if (d0 == 0x7F7F7F7F && dwordAt(s, 4) == 0x7F7F7F7F)
        return false;

    if (const int found = matchFileHeader(s)) {
        type = found;
        return true;
    }

    const ParserTests& tests = parserTests();
    if (tests.isFat32Table && tests.isFat32Table(sector)) {
        type = 228;
        return true;
    }
    const std::uint8_t b0 = s[0];
    if ((b0 == 0x83 || b0 == 0x03) && s[32] == 0x81 && s[64] == 0x82 && tests.isExfatRoot &&
        tests.isExfatRoot(sector)) {
        lastExfatDirLba = lba;
        lastExfatDirEnded = s[kLastEntryOffset] == 0;
        type = 231;
        return true;
    }
    if (oneOf(b0, {0x85, 0xC0, 0xC1, 0x05, 0x40, 0x41, 0x83, 0x03}) && tests.isExfatDir &&
        tests.isExfatDir(0, sector)) {
        // Only the first sector of a run is a hit: the run's validator walks
        // the sectors after it, up to the one that ends the directory. With
        // small clusters another directory may follow right after that one
        // (a sub-folder made just after its parent's cluster filled).
        if (lba != lastExfatDirLba + 1 || lastExfatDirEnded)
            type = 231;
        lastExfatDirLba = lba;
        lastExfatDirEnded = s[kLastEntryOffset] == 0;
        return type != 234;
    }
    if ((b0 == 0x0D || b0 == 0x0A || b0 == '<') && isMarkupText(s)) {
        type = 79;
        return true;
    }
    return false;
}

std::uint64_t LastExfatDirLba() { return lastExfatDirLba; }

void ResetLastExfatDirLba() {
    lastExfatDirLba = 0;
    lastExfatDirEnded = false;
}
