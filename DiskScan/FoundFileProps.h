// The property block of a carved file: up to four short texts (camera make
// and model, artist and title, document author and text, a date) that the
// validators find and that the carved file's name is built from. The block
// is a fixed 280-byte layout because the scan-state file stores it as is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint16_t kFoundFilePropsSite = 48;

// All fields UTF-16, zero-terminated within their field.
struct CFoundFileProps {
    char16_t title[32];   // first naming text
    char16_t second[32];  // second text
    char16_t third[64];   // third text (document text, ID3 title)
    char16_t date[12];    // at most 10 characters used
};
static_assert(sizeof(CFoundFileProps) == 280);

// A new block (tagged, site 48) of the four UTF-8 texts, each trimmed of
// leading and trailing blanks and cut to its field; the date to 10
// characters. When the title is empty the second text is used as title too.
// Null when all four texts are empty. The caller owns it (MemFree).
CFoundFileProps* NewFoundFileProps(std::string_view title, std::string_view second, std::string_view third,
                                   std::string_view date);

// The fields back as UTF-8.
std::string FoundFilePropsText(const char16_t* field, std::size_t capacity);
