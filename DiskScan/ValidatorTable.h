// The one table of deep-scan validators and of document-text readers: a new
// file format is a new validator plus one line in ValidatorTable.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "DiskScan/ValidatorDispatch.h"

struct ValidatorEntry {
    std::int32_t typeId;
    ValidatorFn check;
};

// Reads the text or member list of a file of its type; false when it has none.
using DetailTextFn = bool (*)(ByteView data, std::u16string& text);
struct DetailTextEntry {
    std::int32_t typeId;
    DetailTextFn read;
};

std::span<const ValidatorEntry> ValidatorTable();
std::span<const DetailTextEntry> DetailTextTable();
