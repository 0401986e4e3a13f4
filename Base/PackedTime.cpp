/*
 * Packs local calendar times into the PackedTime bit layout and converts between that layout, Unix
 * seconds, FILETIME and display text. Conversions to and from absolute time go through the
 * platform clock helpers, so the local time zone applies at each step. The packed value 0 stays
 * "unknown" in every direction.
 */
#include "Base/PackedTime.h"

#include <cstdio>

#include "Platform/Clock.h"
#include "Platform/TimeConv.h"

PackedTime PackDateTime(std::uint32_t month, std::uint32_t day, std::uint32_t year, std::uint32_t hour,
                        std::uint32_t minute, std::uint32_t second) {
    if (year < 1980)
        year = year < 100 ? year + 1980 : 1980;
    if (month < 1 || month > 12)
        month = 1;
    if (day < 1 || day > 31)
        day = 1;
    if (hour > 23)
        hour = 23;
    if (minute > 59)
        minute = 59;
    if (second > 59)
        second = 59;
    // Only the year is widened before shifting, so years past 2043 keep their bits; 2024-03-05
    // 14:30:15 packs as (44<<26)|(3<<22)|(5<<17)|(14<<12)|(30<<6)|15.
    return (static_cast<PackedTime>(year - 1980) << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) |
           second;
}

bool PackedTimeToUnix(PackedTime packed, std::int64_t& unixSeconds) {
    if (packed == 0)
        return false;
    platform::CalendarTime c{static_cast<int>(PackedYear(packed)), static_cast<int>(PackedMonth(packed)),
                             static_cast<int>(PackedDay(packed)),  static_cast<int>(PackedHour(packed)),
                             static_cast<int>(PackedMinute(packed)), static_cast<int>(PackedSecond(packed))};
    // Fields no packer writes (month 0 or 13-15, day 0, hour 24-31, minute or
    // second 60-63) still convert: mktime rolls them like any other overflow.
    auto t = platform::unixFromLocal(c);
    // On failure, unixSeconds is left untouched.
    if (!t)
        return false;
    unixSeconds = *t;
    return true;
}

bool PackedTimeToFileTime(PackedTime packed, std::uint64_t& fileTime) {
    std::int64_t t = 0;
    // Goes through Unix seconds, so the zone offset is applied once, in unixFromLocal.
    if (!PackedTimeToUnix(packed, t))
        return false;
    fileTime = platform::fileTimeFromUnix(t);
    return true;
}

std::string FormatPackedTime(PackedTime packed) {
    if (packed == 0)
        return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", static_cast<int>(PackedYear(packed)),
                  static_cast<int>(PackedMonth(packed)), static_cast<int>(PackedDay(packed)),
                  static_cast<int>(PackedHour(packed)), static_cast<int>(PackedMinute(packed)),
                  static_cast<int>(PackedSecond(packed)));
    return buf;
}

std::string FormatPackedTimeIso(PackedTime packed) {
    if (packed == 0)
        return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", PackedYear(packed), PackedMonth(packed),
                  PackedDay(packed), PackedHour(packed), PackedMinute(packed), PackedSecond(packed));
    return buf;
}

PackedTime TimeToPackedTime(std::int64_t unixSeconds) {
    auto c = platform::localFromUnix(unixSeconds);
    // Year 0 counts from 1980, month and day 0 become 1, and the all-ones hour, minute and second
    // clamp to 23:59:59.
    if (!c)
        return PackDateTime(0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // PackDateTime takes month and day before year.
    return PackDateTime(static_cast<std::uint32_t>(c->month), static_cast<std::uint32_t>(c->day),
                        static_cast<std::uint32_t>(c->year), static_cast<std::uint32_t>(c->hour),
                        static_cast<std::uint32_t>(c->minute), static_cast<std::uint32_t>(c->second));
}

PackedTime FileTimeToPackedTime(std::uint64_t fileTime) {
    if (fileTime == 0)
        return 0;
    return TimeToPackedTime(platform::unixFromFileTime(fileTime));
}

std::string FormatNowTime() {
    auto c = platform::localFromUnix(platform::nowUnixSeconds());
    // Empty when localFromUnix gives no calendar for the current time.
    if (!c)
        return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(c->year),
                  static_cast<unsigned>(c->month), static_cast<unsigned>(c->day), static_cast<unsigned>(c->hour),
                  static_cast<unsigned>(c->minute), static_cast<unsigned>(c->second));
    return buf;
}

std::string UtcIsoToLocalText(const std::string& text) {
    int f[6] = {0, 0, 0, 0, 0, 0};
    // The match count is not checked: fields past the first mismatch keep 0, so a date without its
    // time part converts as midnight UTC.
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    platform::CalendarTime utc{f[0], f[1], f[2], f[3], f[4], f[5]};
    // The UTC fields become Unix seconds, then the local calendar for that instant.
    auto local = platform::localFromUnix(platform::unixFromUtc(utc));
    if (!local)
        return {};
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", local->year, local->month, local->day, local->hour,
                  local->minute, local->second);
    return buf;
}
