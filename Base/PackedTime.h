// The local date-time kept in every found-file node and shown in every
// view: bits 25-22 month, 21-17 day, 16-12 hour, 11-6 minute, 5-0 second
// (whole seconds), and from bit 26 up the year - 1980. 0 means no time is
// known. Values of 1980-2043 are those of the old 32-bit form (a six-bit
// year), so stored 32-bit times read as they always did; the wider year
// carries FAT's dates to 2107 and NTFS's far beyond, where six bits wrapped
// a file of 2044 round to 1980.
#pragma once

#include <cstdint>
#include <string>

using PackedTime = std::uint64_t;

// The 32-bit form that stored layouts keep (scan-state details and the
// summaries read from them): the same bits, years 1980-2043. A later time
// is held as kPackedTime32Later, which orders after every time that fits.
using PackedTime32 = std::uint32_t;
constexpr PackedTime32 kPackedTime32Later = 0xFFFFFFFF;
constexpr PackedTime32 NarrowPackedTime(PackedTime t) {
    return t > kPackedTime32Later ? kPackedTime32Later : static_cast<PackedTime32>(t);
}
// A stored time as a node time; kPackedTime32Later, which names no day,
// becomes 0 (unknown).
constexpr PackedTime WidenPackedTime(PackedTime32 t) { return t == kPackedTime32Later ? 0 : t; }

// Out-of-range fields are brought into range: a year below 100 counts from
// 1980, other years before 1980 become 1980, month or day out of range become
// 1, hour 23, minute and second 59.
PackedTime PackDateTime(std::uint32_t month, std::uint32_t day, std::uint32_t year, std::uint32_t hour,
                        std::uint32_t minute, std::uint32_t second);

// FILETIME (UTC, 100 ns since 1601) of a packed local time; false for 0.
// A day past the month's end rolls into the next month.
bool PackedTimeToFileTime(PackedTime packed, std::uint64_t& fileTime);
// Unix seconds of a packed local time; false for 0.
bool PackedTimeToUnix(PackedTime packed, std::int64_t& unixSeconds);

// "%d-%02d-%02d %02d:%02d:%02d", as the lists and the preview show it;
// empty for 0: a time the medium does not give is shown as none, not as a
// date.
std::string FormatPackedTime(PackedTime packed);
// "YYYY-MM-DD HH:MM:SS" with one blank, as listings and tools print it; empty for 0.
std::string FormatPackedTimeIso(PackedTime packed);

// Packed local time of a Unix time; a time the C library refuses gives
// 1980-01-01 23:59:59.
PackedTime TimeToPackedTime(std::int64_t unixSeconds);
// Packed local time of a FILETIME; 0 for 0.
PackedTime FileTimeToPackedTime(std::uint64_t fileTime);

// The current local time as "%04u-%02u-%02u %02u:%02u:%02u".
std::string FormatNowTime();

// "%d-%d-%dT%d:%d:%dZ" (UTC) re-written as local "%d-%02d-%02d %02d:%02d:%02d".
std::string UtcIsoToLocalText(const std::string& text);

inline std::uint32_t PackedYear(PackedTime t) { return static_cast<std::uint32_t>(t >> 26) + 1980; }
inline std::uint32_t PackedMonth(PackedTime t) { return static_cast<std::uint32_t>(t >> 22) & 0xF; }
inline std::uint32_t PackedDay(PackedTime t) { return static_cast<std::uint32_t>(t >> 17) & 0x1F; }
inline std::uint32_t PackedHour(PackedTime t) { return static_cast<std::uint32_t>(t >> 12) & 0x1F; }
inline std::uint32_t PackedMinute(PackedTime t) { return static_cast<std::uint32_t>(t >> 6) & 0x3F; }
inline std::uint32_t PackedSecond(PackedTime t) { return static_cast<std::uint32_t>(t) & 0x3F; }
