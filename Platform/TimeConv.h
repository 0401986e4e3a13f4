// Calendar and clock conversions: local time with the zone's daylight-saving
// rules, UTC, and FILETIME (100 ns units since 1601-01-01 UTC).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct CalendarTime {
    int year = 1970;   // full year
    int month = 1;     // 1-12
    int day = 1;       // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const CalendarTime&) const = default;
};

constexpr std::int64_t kFileTimeUnixOffsetSeconds = 11644473600;  // 1601 -> 1970
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;

// Local calendar fields of a Unix time; nullopt when the C library refuses it.
std::optional<CalendarTime> localFromUnix(std::int64_t unixSeconds);
std::optional<CalendarTime> utcFromUnix(std::int64_t unixSeconds);

// Unix time of local calendar fields. Out-of-range fields roll over the way
// mktime rolls them (February 30 becomes March 2); the zone decides whether
// daylight saving applies. A wall-clock time in the hour repeated when clocks
// go back names either instant.
std::optional<std::int64_t> unixFromLocal(const CalendarTime& local);
std::int64_t unixFromUtc(const CalendarTime& utc);

// FILETIME values; times before 1601 clamp to 0.
std::uint64_t fileTimeFromUnix(std::int64_t unixSeconds);
std::int64_t unixFromFileTime(std::uint64_t fileTime);

}  // namespace platform
