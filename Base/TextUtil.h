// Text tests and conversions. Program texts are UTF-8 std::string; names and
// texts as media store them are UTF-16 (char16_t), and "ANSI" bytes are in the
// code page of the program's language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF conversions; malformed input becomes U+FFFD, never a throw.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
// Decodes one code point at `pos` and moves `pos` past it (U+FFFD for a bad byte).
char32_t nextCodePoint(std::string_view text, std::size_t& pos);
void appendUtf8(std::string& out, char32_t c);

// Removes leading and trailing blanks and tabs.
template <class Str>
void TrimBlanks(Str& text) {
    auto isBlank = [](auto c) { return c == ' ' || c == '\t'; };
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    text = text.substr(b, e - b);
}

// A title or a folder name as a shell types it: no-break spaces and tabs
// become blanks, a run of blanks becomes one, none leads or trails.
void SingleSpaced(std::string& text);

// Every ':' except one at index 1 becomes a blank.
void ReplaceColons(std::string& text);

// False for an empty text. Otherwise `before` is the text and `after` empty,
// unless a '*' stands at index 1 or later: then they are the parts around the first one.
bool SplitAtStar(const std::string& text, std::string& after, std::string& before);

// Replaces every occurrence of `from`. With rescan, the search goes on from the
// start of the inserted text (so `to` must not contain `from`).
template <class Str>
void WStringReplaceAll(Str& text, const Str& from, const Str& to, bool rescan) {
    if (from.empty())
        return;
    std::size_t pos = text.find(from);
    while (pos != Str::npos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, rescan ? pos : pos + to.size());
    }
}

// The text after the last '.', in lower case; false for a name of at most one
// character, without a '.', or whose only '.' is its first character.
bool GetFileExtLower(std::string_view name, std::string& extension);
bool GetFileExtLower(std::u16string_view name, std::u16string& extension);

// Compares exactly n characters (a zero does not stop it), ASCII letters
// without regard to case: -1, 0 or 1.
template <class Ch>
int CompareNoCaseN(const Ch* a, const Ch* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x = static_cast<std::uint32_t>(a[i]);
        std::uint32_t y = static_cast<std::uint32_t>(b[i]);
        if (x == y)
            continue;
        auto upper = [](std::uint32_t c) { return c >= 'A' && c <= 'Z'; };
        auto lower = [](std::uint32_t c) { return c >= 'a' && c <= 'z'; };
        if (upper(x) && lower(y) && x + 32 == y)
            continue;
        if (lower(x) && upper(y) && y + 32 == x)
            continue;
        if (upper(x) && lower(y))
            x += 32;
        else if (lower(x) && upper(y))
            y += 32;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part);
bool ContainsNoCase(std::u16string_view text, std::u16string_view part);
bool IsEqualNoCase(std::string_view a, std::string_view b);
bool IsEqualNoCase(std::u16string_view a, std::u16string_view b);

// Removes leading CR, LF and blanks from a UTF-16 buffer of `byteSize` bytes
// (at most byteSize / 2 - 2 are looked at) and terminates the rest.
void TrimLeadingBreaks(char16_t* buffer, std::size_t byteSize);

// At most `units` UTF-16 units of the text, never cut inside a surrogate pair.
std::u16string CutUtf16(std::u16string_view text, std::size_t units);

// Copies the text with its terminator into a buffer of n characters, cut to
// n - 1; an empty text or n = 0 writes nothing.
void CopyToWideBuffer(char16_t* buffer, std::size_t n, std::u16string_view text);
// Replaces a tagged buffer by a copy of the text; false (buffer kept) for an empty text.
bool DupStringToBuffer(std::u16string_view text, char16_t*& buffer);

// Zero-terminated bytes (bounded by the view) to text.
std::string Utf8ToCString(std::string_view bytes);
std::string AnsiToCString(std::string_view bytes);
// The ANSI string starting at `offset` of `buffer`, ending at its first zero
// or the buffer's end, cut to `maxChars` characters; empty when the offset
// lies outside the buffer.
std::string BufferAnsiToCString(std::string_view buffer, std::size_t offset, std::size_t maxChars);

// Plain-text tests over the first bytes of a found file.
bool IsAnsiText(const std::uint8_t* bytes, std::size_t length);
bool IsUnicodeText(const std::uint8_t* bytes, std::size_t length);
bool IsValidUtf8(const std::uint8_t* bytes, std::size_t length);
