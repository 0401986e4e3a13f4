/*
 * Converts between UTF-8 and the process-wide ANSI code page with iconv, naming CP936 or CP1252
 * from the stored choice. The shared convert loop puts a replacement in place of each byte it
 * cannot convert and keeps going, while utf8ToAnsi gives up at the first such character.
 */
#include "Platform/CodePage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

std::atomic<CodePage> currentCodePage{CodePage::Cp936};

const char* iconvName(CodePage page) { return page == CodePage::Cp936 ? "CP936" : "CP1252"; }

// Runs iconv over the whole input, replacing what it cannot convert.
std::string convert(std::string_view bytes, const char* from, const char* to, std::string_view replacement) {
    std::string out;
    if (bytes.empty())
        return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    // Four output bytes per input byte plus slack; should the buffer still fill, E2BIG only
    // flushes it and the loop goes on with the input left.
    std::vector<char> buf(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buf.data();
        std::size_t oLeft = buf.size();
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (cut sequence): skip one byte.
            out.append(replacement);
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

CodePage ansiCodePage() { return currentCodePage.load(); }
void setAnsiCodePage(CodePage page) { currentCodePage.store(page); }

void setAnsiCodePageForLanguage(std::string_view language) {
    // Matches by substring or prefix, with case mattering except for the forms listed: "zh-CN" and
    // "Simplified Chinese" pick CP936, "English" picks CP1252.
    bool chinese = language.find("Chinese") != std::string_view::npos ||
                   language.find("chinese") != std::string_view::npos ||
                   language.find("中文") != std::string_view::npos || language.starts_with("zh") ||
                   language.starts_with("CN") || language.starts_with("cn");
    setAnsiCodePage(chinese ? CodePage::Cp936 : CodePage::Cp1252);
}

std::string ansiToUtf8(std::string_view bytes, CodePage page) {
    return convert(bytes, iconvName(page), "UTF-8", "\xEF\xBF\xBD");
}

std::string ansiToUtf8(std::string_view bytes) { return ansiToUtf8(bytes, ansiCodePage()); }

std::optional<std::string> utf8ToAnsi(std::string_view utf8) {
    std::string out;
    if (utf8.empty())
        return out;
    iconv_t cd = iconv_open(iconvName(ansiCodePage()), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::vector<char> buf(utf8.size() * 2 + 16);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    bool ok = true;
    while (inLeft > 0) {
        char* o = buf.data();
        std::size_t oLeft = buf.size();
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        // Any error other than a full buffer means a character with no form in the code page or
        // broken UTF-8, so the whole result is dropped rather than returned in part.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

std::u16string ansiToUtf16(std::string_view bytes) {
    std::string raw = convert(bytes, iconvName(ansiCodePage()), "UTF-16LE", std::string_view("\xFD\xFF", 2));
    std::u16string out(raw.size() / 2, u'\0');
    // Rebuilds each unit from its little-endian pair, low byte first: raw bytes 0x41 0x00 give
    // 0x0041. The two-byte replacement keeps raw even in length.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                       (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    return out;
}

}  // namespace platform
