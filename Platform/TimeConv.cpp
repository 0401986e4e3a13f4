#include "Platform/TimeConv.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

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

// The zone's offset for whole local days without a change of clocks, kept
// per thread: mktime looks the zone up again on every call, and a folder of
// files mostly holds times of a few days. Days with a change of clocks are
// never kept, so times near a change still go through mktime.
struct DayOffsets {
    struct Entry {
        std::int64_t day = 0;
        std::int64_t offset = 0;  // local minus UTC, seconds
        bool valid = false;
    };
    std::string zone;  // the TZ the entries were made under
    bool zoneSet = false;
    std::array<Entry, 64> entries{};

    Entry& slot(std::int64_t day) { return entries[static_cast<std::size_t>(day & 63)]; }

    // Drops everything when TZ changed since the last call.
    void follow() {
        const char* tz = std::getenv("TZ");
        if (zoneSet == (tz != nullptr) && (!tz || zone == tz))
            return;
        zoneSet = tz != nullptr;
        zone = tz ? tz : "";
        entries = {};
    }
};

thread_local DayOffsets dayOffsets;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

std::optional<std::int64_t> offsetAt(std::time_t t) {
    std::tm out{};
    if (!localtime_r(&t, &out))
        return std::nullopt;
    return out.tm_gmtoff;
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
    // The fields as if they were UTC, rolled over the way mktime rolls them.
    std::tm naiveTm = t;
    const std::int64_t naive = static_cast<std::int64_t>(timegm(&naiveTm));
    const std::int64_t day = floorDiv(naive, 86400);
    // timegm's -1 may be a refusal: such fields go to mktime alone.
    const bool cacheable = naive != -1;
    DayOffsets& cache = dayOffsets;
    cache.follow();
    if (DayOffsets::Entry& e = cache.slot(day); cacheable && e.valid && e.day == day)
        return naive - e.offset;

    t.tm_isdst = -1;
    std::tm probe = t;
    std::time_t r = std::mktime(&probe);
    // -1 is also a valid instant (1969-12-31 23:59:59 UTC); tell the two apart.
    if (r == static_cast<std::time_t>(-1)) {
        std::tm back{};
        if (!localtime_r(&r, &back) || back.tm_sec != probe.tm_sec)
            return std::nullopt;
    }
    // Kept when the whole local day has this offset.
    const std::int64_t offset = naive - static_cast<std::int64_t>(r);
    const auto first = offsetAt(static_cast<std::time_t>(day * 86400 - offset));
    const auto last = offsetAt(static_cast<std::time_t>(day * 86400 + 86399 - offset));
    if (cacheable && first && last && *first == offset && *last == offset)
        cache.slot(day) = {day, offset, true};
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
