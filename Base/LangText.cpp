#include "Base/LangText.h"

#include <cctype>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex mutex;
std::map<std::string, std::string, std::less<>> texts;

// Lookups use the key with a trailing ':' and in lower case.
std::string normalKey(std::string_view key) {
    std::string k(key);
    if (k.empty() || k.back() != ':')
        k += ':';
    for (char& c : k)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

}  // namespace

std::string GetLangText(std::string_view key) {
    if (key.empty())
        return {};
    std::string k = normalKey(key);
    std::shared_lock lock(mutex);
    auto it = texts.find(k);
    return it == texts.end() ? std::string{} : it->second;
}

void SetLangText(std::string_view key, std::string_view text) {
    std::string k = normalKey(key);
    std::unique_lock lock(mutex);
    texts[k] = std::string(text);
}

void ClearLangTexts() {
    std::unique_lock lock(mutex);
    texts.clear();
}
