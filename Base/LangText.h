// Language texts by key: the interface texts of the configured language,
// read from the configuration package at start-up (see Base/Config.h).
// Keys match with or without their trailing ':' and without regard to
// ASCII letter case; a missing key, an empty key or no loaded language gives
// the empty text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

std::string GetLangText(std::string_view key);

// Marks a key that a table keeps for a later GetLangText: the check that
// both language files hold every key the code uses finds them by this mark.
constexpr const char* LangKey(const char* key) { return key; }

// Puts the arguments into a language text in place of its "%u", "%d" and
// "%s" in order ("%%" is a percent sign); anything else stays as written,
// so a damaged language file cannot make the formatting read past its
// arguments.
std::string FillLangText(std::string_view text, std::initializer_list<std::string> args);

// The text of `key` for a count of n, its placeholders not yet filled: when
// n is 1 the text of key + "One" where the language has one ("%u file"
// beside "%u files"), else that of `key`. For a text whose count is not its
// first figure.
std::string CountLangTemplate(std::uint64_t n, std::string_view key);
// The text of `key` for a count of n (CountLangTemplate): n in place of its
// first "%u", `rest` in place of the placeholders after it.
std::string CountLangText(std::uint64_t n, std::string_view key, std::initializer_list<std::string> rest = {});

// A count in the program's fixed English lines: "1 file", "2 files".
std::string EnglishCount(std::uint64_t n, std::string_view singular);

// True when the interface speaks English (Base.dat's "language", or the
// locale's, is "EN"): English puts a blank between a number and its unit.
bool EnglishInterface();

// Puts one "key: value" line of a language file into the language table: the
// key is the text up to and including the first ':' (lower-cased, not
// trimmed), the value the rest without surrounding blanks and tabs. A line
// without ':' or starting with it is ignored; a later line wins.
void AddLangLine(std::string_view line);

// Stores one text as if a language file held it, and marks the language as
// loaded (tests and tools).
void SetLangText(std::string_view key, std::string_view text);
// Empties the language table and marks no language as loaded.
void ClearLangTexts();
