/*
 * Checks and repairs file names, and splits paths into parts and joins them again. The character
 * tests feed the repairers: FixLastPathName swaps each rejected code point of the last component
 * for a random digit, and MakeFolder falls back on it when mkdir fails. SanitizePathPart works on
 * whole UTF-8 code points through nextCodePoint and appendUtf8, and SanitizeNodeName reaches it by
 * a round trip from UTF-16. PathIsInside and IsOpenableUrl are yes-or-no checks that report any
 * error as false.
 */
#include "Base/PathUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "Base/TextUtil.h"
#include "Platform/Folders.h"

bool IsValidFileNameChar(char32_t c) {
    switch (c) {
    case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        return false;
    default:
        break;
    }
    // Code points below 32 are control characters; from 127 up only the range tested next passes,
    // so 0xE9 is rejected while 0x4E2D passes.
    if (c < 32)
        return false;
    if (c <= 126)
        return true;
    return c >= 0x4E00 && c <= 0x9FA5;
}

bool IsValidFatExtension(const unsigned char* ext3) {
    if (!ext3)
        return false;
    for (int i = 0; i < 3; ++i) {
        unsigned char c = ext3[i];
        // All three bytes are tested, so a NUL does not end the extension early; it fails it.
        if (c <= 25 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
            c == '\\' || c == '|' || c == 0xFF)
            return false;
    }
    return true;
}

bool FixLastPathName(std::string& path) {
    std::string p = path;
    // Trailing slashes go, but a lone "/" stays, so "/" finds nothing after its slash and yields
    // false.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash + 1 >= p.size())
        return false;
    std::string fixed = p.substr(0, slash + 1);
    std::string_view last(p.data() + slash + 1, p.size() - slash - 1);
    std::size_t pos = 0;
    while (pos < last.size()) {
        std::size_t start = pos;
        char32_t c = nextCodePoint(last, pos);
        if (IsValidFileNameChar(c))
            fixed.append(last.substr(start, pos - start));
        else
            fixed += static_cast<char>('0' + std::rand() % 10);
    }
    path = fixed;
    return true;
}

std::u16string DupSafeFileName(std::u16string_view name, std::size_t n) {
    // substr clamps n to the name's length; units are tested one at a time, so both halves of a
    // surrogate pair pass unchanged.
    std::u16string out(name.substr(0, n));
    for (char16_t& c : out) {
        switch (c) {
        case u'"': case u'*': case u':': case u'\\': case u'|': case u'/': case u'<': case u'>': case u'?':
            c = u'_';
            break;
        default:
            if (c < 32)
                c = u'_';
        }
    }
    return out;
}

bool SplitPathParts(const std::string& path, std::list<std::string>& parts) {
    std::string p = path;
    TrimBlanks(p);
    if (std::size_t colon = p.find(':'); colon != std::string::npos)
        p.erase(0, colon + 1);
    auto isSep = [](char c) { return c == '\\' || c == '/'; };
    while (p.size() > 1) {
        if (isSep(p[0]))
            p.erase(0, 1);
        std::size_t sep = std::string::npos;
        for (std::size_t i = 1; i < p.size(); ++i)
            if (isSep(p[i])) {
                sep = i;
                break;
            }
        // No separator is left, so this is the last component and the only way to return true; a
        // path ending in a separator leaves its earlier components in parts and returns false.
        if (sep == std::string::npos) {
            if (p.empty() || isSep(p[0]))
                continue;
            parts.push_back(p);
            return true;
        }
        parts.push_back(p.substr(0, sep));
        // The separator stays at the front and is erased at the top of the next pass.
        p.erase(0, sep);
    }
    return false;
}

std::string GetProgramFolder() { return platform::programFolder(); }

std::string JoinPath(const std::string& first, const std::string& second) {
    std::string out = first;
    // An empty first yields second unchanged, with no separator added.
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    out += second;
    return out;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool MakeFolder(std::string& path) {
    if (PathExists(path))
        return true;
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    std::string repaired = path;
    // Only the last component is repaired, and a repaired name that already exists also counts as
    // success.
    if (FixLastPathName(repaired) && (PathExists(repaired) || ::mkdir(repaired.c_str(), 0777) == 0)) {
        path = repaired;
        return true;
    }
    return false;
}

std::string SanitizePathPart(std::string_view name) {
    std::string clean;
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = nextCodePoint(name, pos);
        if (c < 32 || c == 0x7F || c == U'/' || c == U'\\')
            c = U'_';
        appendUtf8(clean, c);
    }
    // Prefixing turns "" into "_", "." into "_." and ".." into "_..", so no part can name the
    // current or parent folder.
    if (clean.empty() || clean == "." || clean == "..")
        clean = "_" + clean;
    constexpr std::size_t kMaxBytes = 255;
    if (clean.size() <= kMaxBytes)
        return clean;
    // Keep the extension (when short) and cut the stem at a character boundary.
    std::string ext;
    // dot > 0 stops a leading dot from counting as an extension, and the extension, dot included,
    // may be at most 16 bytes; for 300 bytes ending in ".txt" the stem gets a budget of 251 bytes.
    if (std::size_t dot = clean.rfind('.'); dot != std::string::npos && dot > 0 && clean.size() - dot <= 16)
        ext = clean.substr(dot);
    std::string stem = clean.substr(0, clean.size() - ext.size());
    std::size_t budget = kMaxBytes - ext.size();
    std::string cut;
    pos = 0;
    while (pos < stem.size()) {
        std::size_t start = pos;
        nextCodePoint(stem, pos);
        // pos is the end of the whole code point, so one that would cross the budget is left out
        // entirely rather than split.
        if (pos > budget)
            break;
        cut.append(stem, start, pos - start);
    }
    return cut + ext;
}

std::u16string SanitizeNodeName(std::u16string_view name) {
    return utf8ToUtf16(SanitizePathPart(utf16ToUtf8(name)));
}

bool PathIsInside(const std::string& folder, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec)
        return false;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return false;
    if (!f.has_filename())
        f = f.parent_path();  // a trailing separator
    auto fi = f.begin(), pi = p.begin();
    for (; fi != f.end(); ++fi, ++pi)
        if (pi == p.end() || *fi != *pi)
            return false;
    // Components are compared one by one, so "/a/bc" is not inside "/a/b". The path needs a
    // non-empty component beyond the folder, so the folder itself and "/a/b/" both give false.
    return pi != p.end() && !pi->empty();
}

bool IsOpenableUrl(std::string_view url, bool fileUrlAllowed) {
    auto startsNoCase = [&](std::string_view prefix) {
        return url.size() > prefix.size() && IsEqualNoCase(url.substr(0, prefix.size()), prefix);
    };
    for (char c : url)
        if (static_cast<unsigned char>(c) < 32 || c == ' ')
            return false;
    if (startsNoCase("http://") || startsNoCase("https://"))
        return true;
    return fileUrlAllowed && startsNoCase("file:///");
}
