// The program's own language files for tests: the texts a window shows in
// Chinese or English, read from res/package/Lang as the package holds them.
#pragma once

#include <string>

namespace testing_support {

// Puts every line of res/package/Lang/<language>.txt ("CN" or "EN") into the
// language table, as loading the package does; with `keepTextsSet`, a key the
// test has set already keeps its text. False when the file cannot be read.
bool LoadLanguageTexts(const std::string& language, bool keepTextsSet = false);

}  // namespace testing_support
