#include "Platform/TimeConv.h"

#include <ctime>

namespace platform {
namespace {

CalendarTime fromTm(const std::tm& t) {
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

std::tm toTm(const CalendarTime& c) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    return t;
}

}  // namespace

std::optional<CalendarTime> localFromUnix(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm out{};
    if (!localtime_r(&t, &out))
        return std::nullopt;
    return fromTm(out);
}

std::optional<CalendarTime> utcFromUnix(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm out{};
    if (!gmtime_r(&t, &out))
        return std::nullopt;
    return fromTm(out);
}

std::optional<std::int64_t> unixFromLocal(const CalendarTime& local) {
    // Let the zone decide daylight saving: a fixed flag would put every
    // summer time one hour off and break the round trip with localFromUnix.
    std::tm t = toTm(local);
    t.tm_isdst = -1;
    std::tm probe = t;
    std::time_t r = std::mktime(&probe);
    // -1 is also a valid instant (1969-12-31 23:59:59 UTC); tell the two apart.
    if (r == static_cast<std::time_t>(-1)) {
        std::tm back{};
        if (!localtime_r(&r, &back) || back.tm_sec != probe.tm_sec)
            return std::nullopt;
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t unixFromUtc(const CalendarTime& utc) {
    std::tm t = toTm(utc);
    return static_cast<std::int64_t>(timegm(&t));
}

std::uint64_t fileTimeFromUnix(std::int64_t unixSeconds) {
    if (unixSeconds < -kFileTimeUnixOffsetSeconds)
        return 0;
    return static_cast<std::uint64_t>(unixSeconds + kFileTimeUnixOffsetSeconds) * kFileTimeTicksPerSecond;
}

std::int64_t unixFromFileTime(std::uint64_t fileTime) {
    return static_cast<std::int64_t>(fileTime / kFileTimeTicksPerSecond) - kFileTimeUnixOffsetSeconds;
}

}  // namespace platform
