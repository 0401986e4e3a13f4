// Texts for the windows and dialogs: UTF-8 strings and language texts as Qt
// strings.
#pragma once

#include <QString>
#include <string>

#include "Base/LangText.h"

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The language text of `key`.
inline QString Lang(const char* key) { return Q(GetLangText(key)); }
