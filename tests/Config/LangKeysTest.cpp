// Every language key the program looks up must be in both language files,
// and the two files must hold the same keys with the same placeholders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "Base/Config.h"
#include "Base/TextUtil.h"
#include "PackageFixture.h"

namespace fs = std::filesystem;

namespace {

// Keys are normalised with their colon, the way lookups normalise them. A repeated key keeps its
// first text and is listed in duplicates.
struct LangFile {
    std::map<std::string, std::string> texts;  // normalised key -> text
    std::vector<std::string> duplicates;
};

LangFile readLangFile(const std::string& language) {
    const std::string bytes = cfgtest::readFile(fs::path(SOURCE_ROOT) / "res/package/Lang" / (language + ".txt"));
    EXPECT_GE(bytes.size(), 2u) << language;
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << language << ": UTF-16LE with its byte-order mark";
    // Bytes are paired low byte first, and an odd last byte is dropped. The BOM stays as the first
    // character, which the parser skips.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    // Only the first line end is checked: its LF must follow a CR. A file with no LF fails too,
    // since npos + 1 wraps to 0 while find returns npos.
    EXPECT_EQ(text.find(u'\n'), text.find(u"\r\n") + 1) << language << ": lines end in CR LF";
    std::vector<std::string> lines;
    ParseCfgText(text, lines);
    LangFile file;
    for (const std::string& line : lines) {
        std::size_t colon = line.find(':');
        // Lines without a colon or with an empty key are skipped, as AddLangLine skips them.
        if (colon == std::string::npos || colon == 0)
            continue;
        std::string key = NormalCfgKey(line.substr(0, colon + 1));
        std::string value = line.substr(colon + 1);
        TrimBlanks(value);
        if (!file.texts.emplace(key, value).second)
            file.duplicates.push_back(key);
    }
    return file;
}

// The literal keys of every GetLangText and Lang call in the program's
// sources, and those that tables mark with LangKey.
std::set<std::string> keysUsedByTheCode() {
    // A call matches only when a single string literal is closed directly by ')'. Keys built at
    // run time or passed with more arguments are not collected.
    const std::regex call(R"re(\b(?:GetLangText|Lang|LangKey)\(\s*"([^"]+)"\s*\))re");
    std::set<std::string> keys;
    for (const char* folder : {"App", "Base", "CkCtrl", "DiskScan", "FileModel", "ParseFileSystem", "Platform"}) {
        const fs::path root = fs::path(SOURCE_ROOT) / folder;
        if (!fs::exists(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            const std::string source = cfgtest::readFile(entry.path());
            for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
                keys.insert((*it)[1].str());
        }
    }
    return keys;
}

std::vector<std::string> placeholders(const std::string& text) {
    // These are printf-style conversions with flags, width and precision. The comparison below is
    // order-sensitive, so both languages must use them in the same order.
    static const std::regex format("%[-+ #0-9.]*[a-zA-Z]");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), format), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

TEST(LangKeysTest, BothLanguagesHoldEveryKeyTheCodeUses) {
    const LangFile cn = readLangFile("CN"), en = readLangFile("EN");
    const std::set<std::string> used = keysUsedByTheCode();
    EXPECT_FALSE(used.empty());
    for (const std::string& key : used) {
        EXPECT_TRUE(cn.texts.count(NormalCfgKey(key))) << "CN.txt lacks " << key;
        EXPECT_TRUE(en.texts.count(NormalCfgKey(key))) << "EN.txt lacks " << key;
    }
}

TEST(LangKeysTest, TheLanguagesMatchKeyForKey) {
    const LangFile cn = readLangFile("CN"), en = readLangFile("EN");
    // gtest streams the message only on failure, so front() is reached only when the list has an
    // entry.
    EXPECT_TRUE(cn.duplicates.empty()) << cn.duplicates.front();
    EXPECT_TRUE(en.duplicates.empty()) << en.duplicates.front();
    for (const auto& [key, text] : cn.texts) {
        auto other = en.texts.find(key);
        if (other == en.texts.end()) {
            ADD_FAILURE() << "EN.txt lacks " << key;
            continue;
        }
        EXPECT_FALSE(text.empty()) << "CN " << key;
        EXPECT_FALSE(other->second.empty()) << "EN " << key;
        EXPECT_EQ(placeholders(text), placeholders(other->second)) << key;
    }
    // The reverse pass catches keys that only EN.txt has.
    for (const auto& [key, text] : en.texts)
        EXPECT_TRUE(cn.texts.count(key)) << "CN.txt lacks " << key;
}

}  // namespace
