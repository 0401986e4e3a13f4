// Reads one value of an INI file the way the system's private-profile reader
// does: section and key names match without regard to letter case, blanks
// around names and values are dropped, a value enclosed in matching quotes
// loses them, lines starting with ';' are comments. The file may be UTF-8
// (with or without a byte-order mark) or UTF-16LE with its mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Values longer than this many characters are cut to it.
constexpr std::size_t kMaxIniValueChars = 259;

// The value of `key` in the first section named `section`; "" when the file,
// the section or the key is missing.
std::string ReadIniValue(const std::string& path, std::string_view section, std::string_view key);
