// The 32-bit local date-time kept in every found-file node and shown in every
// view: bits 31-26 year - 1980, 25-22 month, 21-17 day, 16-12 hour, 11-6
// minute, 5-0 second (whole seconds). 0 means no time is known.
#pragma once

#include <cstdint>
#include <string>

using PackedTime = std::uint32_t;

// Out-of-range fields are brought into range: a year below 100 counts from
// 1980, other years before 1980 become 1980, month or day out of range become
// 1, hour 23, minute and second 59; years after 2043 wrap.
PackedTime PackDateTime(std::uint32_t month, std::uint32_t day, std::uint32_t year, std::uint32_t hour,
                        std::uint32_t minute, std::uint32_t second);

// FILETIME (UTC, 100 ns since 1601) of a packed local time; false for 0.
// A day past the month's end rolls into the next month.
bool PackedTimeToFileTime(PackedTime packed, std::uint64_t& fileTime);
// Unix seconds of a packed local time; false for 0.
bool PackedTimeToUnix(PackedTime packed, std::int64_t& unixSeconds);

// "%d-%02d-%02d  %02d:%02d:%02d"; 0 gives "1900-01-01  00:00".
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

inline std::uint32_t PackedYear(PackedTime t) { return (t >> 26) + 1980; }
inline std::uint32_t PackedMonth(PackedTime t) { return (t >> 22) & 0xF; }
inline std::uint32_t PackedDay(PackedTime t) { return (t >> 17) & 0x1F; }
inline std::uint32_t PackedHour(PackedTime t) { return (t >> 12) & 0x1F; }
inline std::uint32_t PackedMinute(PackedTime t) { return (t >> 6) & 0x3F; }
inline std::uint32_t PackedSecond(PackedTime t) { return t & 0x3F; }
