/*
 * Classifies a 512-byte sector by a chain of byte tests in which the first match wins.
 * matchFileHeader holds the file-type headers that all three public matchers share;
 * MatchSectorSignature runs it first, then a FAT32-table test, two exFAT directory tests and a
 * markup test. The exFAT tests call the parser test hooks, each checked for null first. They
 * remember the last directory sector's LBA and whether it ended its directory in two file-scope
 * variables, so that only the first sector of a run of consecutive directory sectors is reported.
 * That memory lasts across calls until ResetLastExfatDirLba clears it.
 */
#include "DiskScan/SignatureMatcher.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "Base/DiskHandle.h"
#include "Base/FileTypeId.h"
#include "DiskScan/JpegMarkers.h"
#include "DiskScan/ParserTests.h"
#include "DiskScan/SectorInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"

namespace {

// LBA of the last sector that passed either exFAT directory test (root or ordinary); 0 after a
// reset.
std::uint64_t lastExfatDirLba = 0;
// Whether that sector ended its directory (its last entry slot is the end
// entry): the next directory sector then starts a run of its own.
bool lastExfatDirEnded = false;
// Offset of the last 32-byte entry slot in a 512-byte sector: 512 - 32 = 480, the sixteenth slot.
constexpr std::size_t kLastEntryOffset = 480;

// Little-endian word of four bytes given in stored order, for comparisons
// with dwordAt.
constexpr std::uint32_t w(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    // Example: w(0x01, 0x02, 0x03, 0x04) is 0x04030201, the value dwordAt reads from those four
    // bytes on any host. With a 0 last byte and a 0x00FFFFFF mask on the read word, only three
    // bytes are compared.
    return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 | std::uint32_t{b3} << 24;
}

// The sector's length was checked once at the top of the matcher; every
// offset below lies inside its 512 bytes.
inline std::uint32_t dwordAt(const std::uint8_t* s, std::size_t off) {
    // memcpy reads the word at any offset, including odd ones such as 3, without an aligned or
    // aliased access.
    std::uint32_t v;
    std::memcpy(&v, s + off, 4);
    // Swapping on big-endian hosts keeps the value little-endian, so comparisons with w give the
    // same answer everywhere.
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

template <std::size_t N>
inline bool bytesAt(const std::uint8_t* s, std::size_t off, const char (&text)[N]) {
    // Compares N - 1 bytes and leaves out the literal's terminating zero, so "<html" checks 5
    // bytes. Patterns that must contain a zero byte use the list overload instead.
    return std::memcmp(s + off, text, N - 1) == 0;
}

inline bool bytesAt(const std::uint8_t* s, std::size_t off, std::initializer_list<std::uint8_t> bytes) {
    // Stops at the first differing byte; the list's length sets how many bytes are read.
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
    // Skips at most 10 CR or LF bytes: a sector starting CR LF CR LF "<html" gives i = 4. With 11
    // or more, p points at a line-break byte and the '<' test fails.
    std::size_t i = 0;
    while (i < 10 && (s[i] == 0x0D || s[i] == 0x0A))
        ++i;
    const std::uint8_t* p = s + i;
    if (p[0] != '<')
        return false;
    // Only all-lower or all-upper spellings match, so "<Html" is not markup here.
    return bytesAt(p, 0, "<html") || bytesAt(p, 0, "<HTML") || bytesAt(p, 0, "<!doctyp") ||
           bytesAt(p, 0, "<!DOCTYP") || bytesAt(p, 0, "<!--") || bytesAt(p, 0, {'<', '?', 'x', 'm', 'l', 0}) ||
           bytesAt(p, 0, "<xs:schema");
}

// Returns 0 when nothing matches, not the 234 that MatchSectorSignature reports. The first two
// words are read once and reused by most tests. Where prefixes overlap, the earlier test wins.
int matchFileHeader(const std::uint8_t* s) {
    const std::uint32_t d0 = dwordAt(s, 0);
    const std::uint32_t d4 = dwordAt(s, 4);

    if (d0 == w(0xD0, 0xCF, 0x11, 0xE0) && d4 == w(0xA1, 0xB1, 0x1A, 0xE1))
        return FileTypeId::Doc;
    if (bytesAt(s, 4, "Standard J"))
        return FileTypeId::Mdb;
    if (d0 == w(0x00, 0x01, 0x00, 0x00) && bytesAt(s, 4, "Standard ACE DB"))
        return FileTypeId::Accdb;
    if (d0 == w('I', 'T', 'S', 'F') && s[8] == 0x60)
        return FileTypeId::Chm;
    if (d0 == w('%', 'P', 'D', 'F') && bytesAt(s, 4, "-1."))
        return FileTypeId::Pdf;
    if (d0 == w(0x3F, 0x5F, 0x03, 0x00) || d0 == w(0x4C, 0x4E, 0x02, 0x00))
        return FileTypeId::Hlp;
    if (d0 == w(0x01, 0xC3, 0x5B, 0x50))
        return FileTypeId::Pub;
    if (d0 == w(0xEF, 0xBB, 0xBF, 'M') && bytesAt(s, 4, "IME-"))
        return FileTypeId::Mht;
    if (d0 == w('M', 'I', 'M', 'E') && d4 == w('-', 'V', 'e', 'r'))
        return FileTypeId::Mht;
    if (d0 == w('F', 'r', 'o', 'm') && s[4] == ':')
        return FileTypeId::Mht;
    if (d0 == w(0x89, 'P', 'N', 'G') && d4 == w(0x0D, 0x0A, 0x1A, 0x0A))
        return FileTypeId::Png;
    if (d0 == w('G', 'I', 'F', '8') && (s[4] == '7' || s[4] == '9') && s[5] == 'a')
        return FileTypeId::Gif;
    if (d0 == w(0x1A, 0x45, 0xDF, 0xA3))
        return FileTypeId::Mkv;
    if (d0 == w('M', 'S', 'C', 'F') && d4 == 0)
        return FileTypeId::Cab;
    if (d0 == w('I', 'S', 'c', '('))
        return FileTypeId::Cab;
    if (d0 == w('M', 'C', 'V', 'L'))
        return FileTypeId::Mcb;
    // This RTF form is tested at offset 3, before the form at offset 0.
    if (dwordAt(s, 3) == w('{', '\\', 'r', 't') && s[7] == 'f' && s[8] == '1')
        return FileTypeId::Rtf;
    if (d0 == w('{', '\\', 'r', 't') && s[4] == 'f' && s[5] == '1')
        return FileTypeId::Rtf;
    // The mask compares bytes 0 to 2; byte 3 must be one of the markers IsFirstSegmentMarker
    // accepts.
    if ((d0 & 0x00FFFFFF) == w(jpeg::kMarkerPrefix, jpeg::kSoi, jpeg::kMarkerPrefix, 0) &&
        jpeg::IsFirstSegmentMarker(s[3]))
        return FileTypeId::Jpeg;
    if (d4 == w(0x47, 0x40, 0x00, 0x10) && s[0] <= 0x01)
        return FileTypeId::Mts;
    if (d0 == w(0x47, 0x48, 0x10, 0x11) && bytesAt(s, 4, {0x00, 0x00, 0x01}))
        return FileTypeId::M2t;
    if (d0 == w('8', 'B', 'P', 'S') && d4 == w(0x00, 0x01, 0x00, 0x00))
        return FileTypeId::Psd;
    if (s[0] == 'B' && s[1] == 'M' && s[7] == 0 && s[9] == 0 && s[15] == 0 && oneOf(s[14], {0x0C, 0x28, 0x6C, 0x7C}))
        return FileTypeId::Bmp;
    if (d0 == w('I', 'I', 0x2A, 0x00) || d0 == w('M', 'M', 0x00, 0x2A) || d0 == w('I', 'I', 'R', 'O') ||
        d0 == w('I', 'I', 'U', 0x00))
        return FileTypeId::Tiff;
    if (d0 == w('F', 'U', 'J', 'I') && d4 == w('F', 'I', 'L', 'M'))
        return FileTypeId::Raf;
    if ((d0 & 0x00FFFFFF) == w('I', 'D', '3', 0) && s[3] >= 2 && s[3] <= 4)
        return FileTypeId::Mp3;
    if (d0 == w('M', 'T', 'h', 'd'))
        return FileTypeId::Midi;
    if (d0 == w(0x30, 0x26, 0xB2, 0x75) && d4 == w(0x8E, 0x66, 0xCF, 0x11))
        return FileTypeId::Wmv;
    if (d0 == w(0xFF, 0xFA, 0x90, 0x40) || d0 == w(0xFF, 0xE3, 0x20, 0xC0))
        return FileTypeId::Wma;
    if (d0 == w('O', 'g', 'g', 'S'))
        return FileTypeId::Ogg;
    if (d0 == w('M', 'A', 'C', ' '))
        return FileTypeId::Ape;
    if (d0 == w('7', 'z', 0xBC, 0xAF) && s[4] == 0x27)
        return FileTypeId::SevenZip;
    if (d0 == w('P', 'K', 0x03, 0x04))
        return FileTypeId::Zip;
    if (d0 == w('R', 'a', 'r', '!') && bytesAt(s, 4, {0x1A, 0x07, 0x00}))
        return FileTypeId::Rar;
    if (d0 == w(0x5F, 0x27, 0xA8, 0x89))
        return FileTypeId::Jar;
    if (d0 == w('F', 'L', 'V', 0x01))
        return FileTypeId::Flv;
    if (d0 == w('.', 'r', 'a', 0x3F))
        return FileTypeId::Ram;
    if (d0 == w('.', 'R', 'M', 'F'))
        return FileTypeId::Rmvb;
    if (d0 == w('R', 'I', 'F', 'F'))
        return FileTypeId::Riff;
    // Any sector with these four bytes at offset 4 is claimed here; a brand not listed below falls
    // back to Mov.
    if (d4 == w('f', 't', 'y', 'p')) {
        const std::uint32_t brand = dwordAt(s, 8);
        if (brand == w('M', '4', 'A', ' '))
            return FileTypeId::M4a;
        // The mask leaves the brand's fourth byte free, so every brand beginning with these three
        // bytes is ThreeGp.
        if ((brand & 0x00FFFFFF) == w('3', 'g', 'p', 0))
            return FileTypeId::ThreeGp;
        if (brand == w('M', '4', 'V', ' '))
            return FileTypeId::M4v;
        if (brand == w('i', 's', 'o', 'm') || brand == w('m', 'm', 'p', '4'))
            return FileTypeId::Mp4;
        return FileTypeId::Mov;
    }
    if (d0 == w(0x00, 0x00, 0x01, 0xBA) && (d4 == w(0x21, 0x00, 0x01, 0x00) || d4 == w(0x44, 0x00, 0x04, 0x00)))
        return FileTypeId::Mpeg;
    if (s[0] == 'M' && s[1] == 'Z' && s[3] <= 2 && s[5] <= 2)
        return FileTypeId::Exe;
    // The four-byte test selects candidates cheaply; IsDwgVersionHeader then checks all eight
    // bytes.
    if (d0 == w('A', 'C', '1', '0') && IsDwgVersionHeader(ByteView(reinterpret_cast<const std::byte*>(s), 8)))
        return FileTypeId::Dwg;
    // The PostScript section follows the 30-byte header, or starts at 32.
    if (d0 == w(0xC5, 0xD0, 0xD3, 0xC6) && (d4 == w(0x1E, 0x00, 0x00, 0x00) || d4 == w(0x20, 0x00, 0x00, 0x00)))
        return FileTypeId::Eps;
    // When neither inner test matches, the sector falls through to the tests below.
    if (d0 == w('M', 'i', 'c', 'r')) {
        if (dwordAt(s, 28) == w('o', 'r', 'k', 's'))
            return FileTypeId::Dsw;
        if (dwordAt(s, 24) == w('S', 'o', 'l', 'u'))
            return FileTypeId::Sln;
    }
    if (d0 == w(0xEF, 0xBB, 0xBF, 0x0D) && dwordAt(s, 28) == w(' ', 'S', 'o', 'l'))
        return FileTypeId::Sln;
    if (d0 == w('<', 'U', 'i', ' ') && d4 == w('x', 'm', 'l', 'n'))
        return FileTypeId::Xml;
    if (d0 == w('<', '?', 'x', 'm') || d0 == w('l', ' ', 'v', 'e'))
        return FileTypeId::Html;
    if (d0 == w('<', 'H', 'E', 'A') && s[4] == 'D' && s[5] == '>')
        return FileTypeId::Html;
    if (d0 == w('<', 's', 'c', 'r') && bytesAt(s, 4, "ipt"))
        return FileTypeId::Html;
    if (d0 == w(0xFF, 0xFE, '<', 0x00) || d0 == w(0xEF, 0xBB, 0xBF, '<'))
        return FileTypeId::Html;
    if (d0 == w(0xCA, 0xFE, 0xBA, 0xBE))
        return FileTypeId::Class;
    return 0;
}

}  // namespace

// Checks the size itself because it is also called directly, not only from matchFileHeader.
// Example: "AC1018" followed by two zero bytes passes; the same version followed by 0x00 0x01
// fails at the zero-byte check.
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

// Uses the header table alone: no structure tests, no markup, and the exFAT run state is neither
// read nor changed.
int MatchFileHeader(ByteView sector) {
    if (sector.size() < kSectorBytes)
        return 0;
    return matchFileHeader(reinterpret_cast<const std::uint8_t*>(sector.data()));
}

// Markup is tried only when no header matched. The first-byte check skips the markup scan for
// sectors that cannot start with a line break or '<'.
int MatchFileStart(ByteView sector) {
    if (sector.size() < kSectorBytes)
        return 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(sector.data());
    if (const int found = matchFileHeader(s))
        return found;
    return (s[0] == 0x0D || s[0] == 0x0A || s[0] == '<') && isMarkupText(s) ? FileTypeId::Html : 0;
}

// type is preset so every false return leaves it as None.
bool MatchSectorSignature(ByteView sector, int& type, std::uint64_t lba) {
    type = FileTypeId::None;
    if (sector.size() < kSectorBytes)
        return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(sector.data());
    const std::uint32_t d0 = dwordAt(s, 0);
    // An all-zero first word is rejected before any table lookup, which cheaply passes over empty
    // sectors.
    if (d0 == 0)
        return false;
    // A sector whose first eight bytes are all 0x7F is rejected before any test.
    if (d0 == 0x7F7F7F7F && dwordAt(s, 4) == 0x7F7F7F7F)
        return false;

    // Headers are tried before the structure tests, so a sector matching both is reported as the
    // file type.
    if (const int found = matchFileHeader(s)) {
        type = found;
        return true;
    }

    const ParserTests& tests = parserTests();
    if (tests.isFat32Table && tests.isFat32Table(sector)) {
        type = kSectorFat32Table;
        return true;
    }
    const std::uint8_t b0 = s[0];
    // The bytes at 0, 32 and 64 prefilter the first three entry slots before the hook runs. A root
    // also sets the run state, so the next directory sector continues its run unless the root
    // ended.
    if ((b0 == exfat::kTypeLabel || b0 == exfat::kTypeDeletedLabel) && s[32] == exfat::kTypeBitmap &&
        s[64] == exfat::kTypeUpcase && tests.isExfatRoot && tests.isExfatRoot(sector)) {
        lastExfatDirLba = lba;
        lastExfatDirEnded = s[kLastEntryOffset] == exfat::kTypeEnd;
        type = kSectorExfatDir;
        return true;
    }
    // Example: a hit at 1000 that does not end its directory, then 1001 passes: no hit, and the
    // state moves to 1001. If 1001's last slot holds the end entry, a passing 1002 is a new hit; a
    // passing 1005 after 1001 is a hit because of the gap.
    if (oneOf(b0, {exfat::kTypeFile, exfat::kTypeStream, exfat::kTypeName, exfat::kTypeDeletedFile,
                   exfat::kTypeDeletedStream, exfat::kTypeDeletedName, exfat::kTypeLabel, exfat::kTypeDeletedLabel}) &&
        tests.isExfatDir && tests.isExfatDir(0, sector)) {
        // Only the first sector of a run is a hit: the run's validator walks
        // the sectors after it, up to the one that ends the directory. With
        // small clusters another directory may follow right after that one
        // (a sub-folder made just after its parent's cluster filled).
        if (lba != lastExfatDirLba + 1 || lastExfatDirEnded)
            type = kSectorExfatDir;
        // The state is updated even when no hit is reported, so a run continues across its
        // sectors. A sector that fails the test leaves the state unchanged.
        lastExfatDirLba = lba;
        lastExfatDirEnded = s[kLastEntryOffset] == exfat::kTypeEnd;
        return type != FileTypeId::None;
    }
    // Reached only when no header or structure test matched.
    if ((b0 == 0x0D || b0 == 0x0A || b0 == '<') && isMarkupText(s)) {
        type = FileTypeId::Html;
        return true;
    }
    return false;
}

std::uint64_t LastExfatDirLba() { return lastExfatDirLba; }

// Both fields are cleared, so after a reset no earlier directory sector counts as open.
void ResetLastExfatDirLba() {
    lastExfatDirLba = 0;
    lastExfatDirEnded = false;
}
