/*
 * Loads a language file stored as UTF-16 little-endian into the language table. It reads the raw
 * bytes, pairs them into char16_t, splits the text with ParseCfgText and adds each line with
 * AddLangLine. When keepTextsSet is on, lines whose key the table already holds are skipped.
 * LangLoaded is set only after all lines are in.
 */
#include "tests/support/LanguageTexts.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Base/Config.h"
#include "Base/LangText.h"

namespace testing_support {

bool LoadLanguageTexts(const std::string& language, bool keepTextsSet) {
    const std::filesystem::path file =
        std::filesystem::path(TEST_SUPPORT_DIR) / "../../res/package/Lang" / (language + ".txt");
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A missing or empty file reads as fewer than 2 bytes.
    if (bytes.size() < 2)
        return false;
    // An odd trailing byte is dropped. Bytes 0x41 0x00 give u'A'.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    std::vector<std::string> lines;
    if (!ParseCfgText(text, lines))
        return false;
    for (const std::string& line : lines) {
        std::string kept;
        // The key is the text before the first ':'; a line with no ':' uses the whole line as its
        // key.
        if (keepTextsSet && FindCfgValue(LangTable(), line.substr(0, line.find(':')), kept))
            continue;
        AddLangLine(line);
    }
    LangLoaded.store(1);
    return true;
}

}  // namespace testing_support
