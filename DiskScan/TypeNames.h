// Short names of file types and structure kinds, used when carved files are
// named: the catalogue's extension for a file type, a fixed name for most
// structure kinds, "***" for the rest. Built once at start-up.
#pragma once

#include <string>

constexpr int kTypeNameSlots = 233;

// Builds the file-type catalogue and fills the table. Answers 1.
int BuildTypeNameTable();
// The name of a file type; false (text untouched) above 176 or below 0,
// although the table also holds the structure kinds' names.
bool GetTypeName(int typeId, std::u16string& text);
// The table's slot as it stands, for any id below 233 ("" outside).
std::u16string TypeNameSlot(int typeId);
