/*
 * Looks up one value in an INI file by the rules of the system's private-profile reader. fileText
 * loads the whole file and decodes it to UTF-8 text. ReadIniValue then walks that text line by
 * line through trimmed views into it, tracking whether the current section is the wanted one.
 */
#include "Base/IniFile.h"

#include <vector>

#include "Base/TextUtil.h"
#include "Base/WholeFile.h"
#include "Base/TaggedMemory.h"

namespace {

// A settings file is a few hundred bytes; anything larger is not ours.
constexpr std::uint64_t kMaxIniBytes = 1 << 20;

std::string fileText(const std::string& path) {
    std::uint64_t size = 0;
    void* block = nullptr;
    if (!ReadWholeFile(path, size, block) || !block)
        return {};
    // A file over 1 MiB is kept as no bytes at all, so the lookup finds nothing.
    std::string bytes(static_cast<const char*>(block), size > kMaxIniBytes ? 0 : size);
    MemFree(block);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string wide;
        // Starts just after the FF FE mark; an odd last byte is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 static_cast<unsigned char>(bytes[i + 1]) << 8));
        return utf16ToUtf8(wide);
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    return bytes;
}

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string ReadIniValue(const std::string& path, std::string_view section, std::string_view key) {
    std::string text = fileText(path);
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = trimmed(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // Once the wanted section has been entered, any later header ends the search, so a
            // second section of that name is never read.
            if (sectionSeen)
                break;  // only the first section of that name counts
            std::size_t close = line.find(']');
            // The name is what lies between '[' and ']', or the rest of the line when no ']'
            // follows.
            std::string_view name = trimmed(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            inSection = IsEqualNoCase(name, section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection)
            continue;
        std::size_t eq = line.find('=');
        // Lines without '=' are skipped; the first matching key in the section wins.
        if (eq == std::string_view::npos || !IsEqualNoCase(trimmed(line.substr(0, eq)), key))
            continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        // Quotes go only when both ends hold the same mark: 'abc' gives abc, while 'abc" is kept
        // whole.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Cut at a character boundary, counting characters as the system does.
        std::u16string wide = utf8ToUtf16(value);
        // The limit counts UTF-16 code units: a 300-unit value keeps its first 259.
        if (wide.size() > kMaxIniValueChars)
            wide.resize(kMaxIniValueChars);
        return utf16ToUtf8(wide);
    }
    return {};
}
