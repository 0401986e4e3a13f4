/*
 * Keeps the interface texts of the loaded language in the shared LangTable and fills their
 * placeholders. Texts enter through AddLangLine or SetLangText. GetLangText reads them back only
 * while LangLoaded is set, and fillText puts arguments in order into the texts taken from the
 * table.
 */
#include "Base/LangText.h"

#include "Base/Config.h"
#include "Base/TextUtil.h"

#include <vector>

std::string GetLangText(std::string_view key) {
    if (LangLoaded.load() == 0 || key.empty())
        return {};
    std::string value;
    FindCfgValue(LangTable(), key, value);
    return value;
}

void AddLangLine(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return;
    std::string value(line.substr(colon + 1));
    TrimBlanks(value);
    // The key passed on keeps its ':' and is not trimmed, so "Size: 5" stores "5" under "Size:".
    SetCfgValue(LangTable(), line.substr(0, colon + 1), value);
}

void SetLangText(std::string_view key, std::string_view text) {
    SetCfgValue(LangTable(), NormalCfgKey(key), text);
    LangLoaded.store(1);
}

void ClearLangTexts() {
    LangTable().clear();
    LangLoaded.store(0);
}

namespace {

// Example: "%u of %s%%" with "3" and "a" gives "3 of a%".
std::string fillText(std::string_view text, const std::vector<std::string>& args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' that ends the text is copied as it stands.
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char conv = text[i + 1];
        if (conv == '%') {
            out += '%';
            ++i;
        } else if ((conv == 'u' || conv == 'd' || conv == 's') && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            // Only the '%' is copied here, and the next step copies the letter after it. So "%x"
            // stays "%x", and a placeholder with no argument left stays as written.
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FillLangText(std::string_view text, std::initializer_list<std::string> args) {
    return fillText(text, std::vector<std::string>(args));
}

std::string CountLangTemplate(std::uint64_t n, std::string_view key) {
    // For n = 1 and key "Files", "FilesOne" is tried first; a missing or empty text falls back to
    // "Files".
    std::string text = n == 1 ? GetLangText(std::string(key) + "One") : std::string();
    return text.empty() ? GetLangText(key) : text;
}

std::string CountLangText(std::uint64_t n, std::string_view key, std::initializer_list<std::string> rest) {
    std::vector<std::string> args{std::to_string(n)};
    args.insert(args.end(), rest.begin(), rest.end());
    return fillText(CountLangTemplate(n, key), args);
}

bool EnglishInterface() { return AsciiUpper(GetBaseCfg("language")) == "EN"; }

std::string EnglishCount(std::uint64_t n, std::string_view singular) {
    return std::to_string(n) + " " + std::string(singular) + (n == 1 ? "" : "s");
}
