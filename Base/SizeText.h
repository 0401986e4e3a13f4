// Size texts, range comparison and bit helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

// A number with its unit as the interface language writes it: "512.00 MB"
// in English, "512.00(MB)" otherwise.
std::string WithUnit(std::string_view number, std::string_view unit);

// Bytes in powers of two: "%u B", "%.2f KB", "%.2f MB", "%.2f GB", "%.2f TB"
// (the units in brackets, "%u(B)", unless English).
std::string FormatByteSize(std::uint64_t bytes);
// 512-byte sectors in whole megabytes: "%0.2f MB", "%0.2f GB", "%0.2f TB".
// Traces, saved-scan rows and messages keep this form.
std::string FormatSectorSize(std::uint64_t sectors);
// The same units, to the hundredth: 495,520 sectors are "241.95 MB", not
// "241.00 MB". The figure is cut, never rounded up, so a volume's free
// space never shows more than there is, nor more than its size.
std::string FormatSectorSizeToHundredths(std::uint64_t sectors);

// How range Y lies against range X (inclusive bounds):
// 6 a range ends before it starts; Y starts at or before X: 2 Y ends before X,
// 5 Y ends inside X, 1 Y covers X; Y starts after X's start: 0 Y after X,
// 3 Y inside X, 4 Y runs past X's end.
int CompareRanges(std::uint64_t xStart, std::uint64_t xEnd, std::uint64_t yStart, std::uint64_t yEnd);

bool IsPowerOfTwoByte(std::uint8_t value);
std::uint64_t CountSetBits(const std::uint8_t* bytes, std::size_t length);
bool ListContainsValue(const std::list<std::uint32_t>& list, std::uint32_t value);
