// Language texts by key. Keys match without regard to case; a missing key,
// an empty key or no loaded language gives the empty text.
#pragma once

#include <string>
#include <string_view>

std::string GetLangText(std::string_view key);

// Stores one text (the key as written in the language file).
void SetLangText(std::string_view key, std::string_view text);
void ClearLangTexts();
