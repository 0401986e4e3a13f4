// The "ANSI" code page of texts found on media (FAT short names, labels,
// old documents): CP936 when the program's language is Chinese, else CP1252.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class CodePage { Cp936, Cp1252 };

// The code page in force; set once the language is known.
CodePage ansiCodePage();
void setAnsiCodePage(CodePage page);
// Chooses the code page from a language name ("Chinese", "简体中文", "zh...").
void setAnsiCodePageForLanguage(std::string_view language);

// Converts bytes in the code page to UTF-8. Bytes that cannot be converted
// become U+FFFD; never throws, never reads past `bytes`.
std::string ansiToUtf8(std::string_view bytes);
std::string ansiToUtf8(std::string_view bytes, CodePage page);
std::u16string ansiToUtf16(std::string_view bytes);
// Converts UTF-8 to bytes in the code page in force; nothing when a
// character has no form there (no stand-in is put in its place).
std::optional<std::string> utf8ToAnsi(std::string_view utf8);

}  // namespace platform
