/*
 * Implements the text helpers declared in the header: UTF-8 and UTF-16 conversion built on one
 * code-point decoder and one encoder, ASCII-only case folding for comparisons and extensions,
 * blank and colon clean-up for titles, copies into fixed or tagged UTF-16 buffers, and guesses at
 * whether a file's first bytes are plain text. Conversions never fail; each malformed sequence
 * becomes U+FFFD. The ANSI routines cut at the first zero byte and convert through the platform
 * code page before any characters are counted or cut.
 */
#include "Base/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "Platform/CodePage.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Folds only ASCII a to z; every other unit, non-ASCII letters included, is compared as it stands.
template <class Ch>
Ch asciiUpper(Ch c) {
    return (c >= 'a' && c <= 'z') ? static_cast<Ch>(c - 32) : c;
}

// Tries every start position and compares unit by unit, so the cost is text length times part
// length; an empty part is found in any text, an empty one included.
template <class Str>
bool containsNoCase(Str text, Str part) {
    if (part.size() > text.size())
        return false;
    if (part.empty())
        return true;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < part.size() && same; ++j)
            same = asciiUpper(text[i + j]) == asciiUpper(part[j]);
        if (same)
            return true;
    }
    return false;
}

template <class Str>
bool equalNoCase(Str a, Str b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    return true;
}

// Only ASCII A to Z are lowered. "Report.TXT" gives "txt", "x.tar.GZ" gives "gz", ".profile" gives
// false, and "a." gives true with an empty extension.
template <class View, class Str>
bool extLower(View name, Str& extension) {
    if (name.size() <= 1)
        return false;
    std::size_t dot = name.rfind('.');
    if (dot == View::npos || dot == 0)
        return false;
    extension.assign(name.substr(dot + 1));
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<typename Str::value_type>(c + 32);
    return true;
}

}  // namespace

// Needs pos < s.size(). The lead byte fixes the number of continuation bytes, and 0x3F >> extra
// keeps its payload bits (0x1F, 0x0F or 0x07). E2 82 AC gives 0x02, then 0x82, then 0x20AC. A
// sequence cut by the end leaves pos just past the lead byte; a bad continuation byte leaves pos
// on it, so the next call decodes it afresh.
char32_t nextCodePoint(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(pos++);
    if (c < 0x80)
        return c;
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || pos + static_cast<std::size_t>(extra) > s.size())
        return kReplacement;
    char32_t cp = c & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        unsigned char cc = byte(pos);
        if ((cc & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (cc & 0x3F);
        ++pos;
    }
    // Values beyond U+10FFFF and encoded surrogates are refused even when their bytes are well
    // formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

// Picks the one-, two-, three- or four-byte form by the code point's range.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one joins into one code point and both units are
        // consumed: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit (four bytes give two), so the byte count
    // bounds the result.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = nextCodePoint(text, pos);
        // Code points above the BMP become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // giving D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Blanks before any text are dropped, and a run adds one blank only when the output does not
// already end in one; a trailing blank is popped at the end. "  a", no-break space, tab, "b "
// gives "a b".
void SingleSpaced(std::string& text) {
    static constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool blank = text[i] == ' ' || text[i] == '\t';
        // The no-break space is the two UTF-8 bytes C2 A0; ++i skips the second byte so it is not
        // copied as a stray byte.
        if (text.compare(i, kNoBreakSpace.size(), kNoBreakSpace) == 0) {
            blank = true;
            ++i;
        }
        if (!blank)
            out += text[i];
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    text = std::move(out);
}

// "C:a:b" becomes "C:a b".
void ReplaceColons(std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == ':' && i != 1)
            text[i] = ' ';
}

bool SplitAtStar(const std::string& text, std::string& after, std::string& before) {
    if (text.empty())
        return false;
    after.clear();
    before = text;
    std::size_t star = text.find('*');
    // A '*' at index 0 does not split: "*x" gives before "*x" and after empty, while "ab*cd" gives
    // before "ab" and after "cd".
    if (star != std::string::npos && star >= 1) {
        before = text.substr(0, star);
        after = text.substr(star + 1);
    }
    return true;
}

bool GetFileExtLower(std::string_view name, std::string& extension) { return extLower(name, extension); }
bool GetFileExtLower(std::u16string_view name, std::u16string& extension) { return extLower(name, extension); }

bool ContainsNoCase(std::string_view text, std::string_view part) { return containsNoCase(text, part); }
bool ContainsNoCase(std::u16string_view text, std::u16string_view part) { return containsNoCase(text, part); }
bool IsEqualNoCase(std::string_view a, std::string_view b) { return equalNoCase(a, b); }
bool IsEqualNoCase(std::u16string_view a, std::u16string_view b) { return equalNoCase(a, b); }

// Buffers under 20 bytes are left alone. The scan stops two units before the end, so at least two
// units survive. The memmove shifts the remaining units down, and the terminator lands at index
// units - count, still inside the buffer. 40 bytes give 20 units, of which at most 18 are looked
// at.
void TrimLeadingBreaks(char16_t* buffer, std::size_t byteSize) {
    if (!buffer || byteSize < 20)
        return;
    std::size_t units = byteSize / 2;
    std::size_t limit = units - 2;
    std::size_t count = 0;
    while (count < limit && (buffer[count] == u'\n' || buffer[count] == u'\r' || buffer[count] == u' '))
        ++count;
    if (count == 0)
        return;
    std::memmove(buffer, buffer + count, (units - count) * sizeof(char16_t));
    buffer[units - count] = 0;
}

void CopyToWideBuffer(char16_t* buffer, std::size_t n, std::u16string_view text) {
    if (!buffer || n == 0 || text.empty())
        return;
    // One unit is kept for the terminator, so n = 1 writes only a zero.
    std::size_t len = std::min(text.size(), n - 1);
    std::copy_n(text.data(), len, buffer);
    buffer[len] = 0;
}

bool DupStringToBuffer(std::u16string_view text, char16_t*& buffer) {
    if (text.empty())
        return false;
    // The old buffer is released only once the text is known to be non-empty.
    MemFree(buffer);
    // The extra unit is not written here; MemAlloc's zero fill makes it the terminator.
    buffer = static_cast<char16_t*>(MemAlloc((text.size() + 1) * sizeof(char16_t), 616));
    std::copy_n(text.data(), text.size(), buffer);
    return true;
}

std::string Utf8ToCString(std::string_view bytes) {
    std::size_t end = bytes.find('\0');
    // The round trip through UTF-16 turns every malformed sequence into U+FFFD.
    return utf16ToUtf8(utf8ToUtf16(bytes.substr(0, end)));
}

std::string AnsiToCString(std::string_view bytes) {
    std::size_t end = bytes.find('\0');
    return platform::ansiToUtf8(bytes.substr(0, end));
}

// Characters are counted as code points of the converted UTF-8, so the cut never splits a
// multi-byte sequence; maxChars 0 gives an empty text.
std::string BufferAnsiToCString(std::string_view buffer, std::size_t offset, std::size_t maxChars) {
    if (offset >= buffer.size())
        return {};
    std::string_view s = buffer.substr(offset);
    s = s.substr(0, s.find('\0'));
    std::string text = platform::ansiToUtf8(s);
    // Cut to maxChars characters, never inside one.
    std::size_t pos = 0, chars = 0;
    while (pos < text.size() && chars < maxChars) {
        nextCodePoint(text, pos);
        ++chars;
    }
    text.resize(pos);
    return text;
}

bool IsAnsiText(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes)
        return false;
    // Only the first 1024 bytes are judged.
    std::size_t n = std::min<std::size_t>(length, 1024);
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = bytes[i];
        if ((c >= 32 && c <= 126) || c == 13 || c == 10 || c == 9) {
            ++i;
            continue;
        }
        // Any other byte must start a two-byte pair, read low byte first, inside 0xA1A1 to 0xFEFE;
        // such a byte in the window's last position rejects the text.
        if (i + 1 >= n)
            return false;
        std::uint16_t pair = static_cast<std::uint16_t>(c | (bytes[i + 1] << 8));
        if (pair < 0xA1A1 || pair > 0xFEFE)
            return false;
        i += 2;
    }
    return true;
}

// A single byte counts as text. Up to 2048 bytes are read as little-endian 16-bit units.
bool IsUnicodeText(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0)
        return false;
    if (length == 1)
        return true;
    std::size_t p = 0, errors = 0;
    while (p + 1 < length && p < 2048) {
        std::uint16_t v = static_cast<std::uint16_t>(bytes[p] | (bytes[p + 1] << 8));
        if ((v >= 0xA1A1 && v <= 0xFEFE) || (v >= 32 && v <= 126)) {
            p += 2;
        } else {
            // A unit outside both ranges is an error, and the scan moves on by one byte to
            // resynchronise; texts under 128 bytes fail on the first error.
            ++errors;
            if (length < 128)
                return false;
            p += 1;
        }
    }
    // At most one error per 20 bytes scanned, so a full 2048-byte scan tolerates 102.
    return errors <= p / 20;
}

bool IsValidUtf8(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes)
        return false;
    std::size_t i = 0;
    while (i < length) {
        std::uint8_t c = bytes[i];
        std::size_t extra;
        // Lead bytes from 0xF0 up are refused, so four-byte sequences fail.
        if (c < 0x80)
            extra = 0;
        else if (c < 0xC0)
            return false;
        else if (c < 0xE0)
            extra = 1;
        else if (c < 0xF0)
            extra = 2;
        else
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= length)
                return true;  // cut by the buffer's end
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

std::u16string CutUtf16(std::u16string_view text, std::size_t units) {
    if (text.size() <= units)
        return std::u16string(text);
    std::size_t n = units;
    // When the last kept unit is a high surrogate, the cut moves back one so that the whole pair
    // is dropped; units 0 gives an empty text.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    return std::u16string(text.substr(0, n));
}
