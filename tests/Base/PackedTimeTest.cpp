#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Base/PackedTime.h"
#include "Platform/TimeConv.h"

namespace {

// Runs a test body in another time zone and restores UTC after it.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

std::string isoOf(PackedTime t) { return FormatPackedTimeIso(t); }

}  // namespace

TEST(PackedTimeTest, PackingBringsFieldsIntoRange) {
    struct Case {
        std::uint32_t month, day, year, hour, minute, second;
        const char* expected;
    } cases[] = {
        {2, 30, 2021, 10, 5, 7, "2021-02-30 10:05:07"},  // kept as given; converts to March 2
        {13, 0, 23, 24, 60, 61, "2003-01-01 23:59:59"},
        {6, 15, 1979, 0, 0, 0, "1980-06-15 00:00:00"},
        {6, 15, 100, 0, 0, 0, "1980-06-15 00:00:00"},
        // The old six-bit year ended with 2043 and wrapped 2044 round to 1980.
        {12, 31, 2043, 23, 59, 59, "2043-12-31 23:59:59"},
        {1, 1, 2044, 0, 0, 0, "2044-01-01 00:00:00"},
        {12, 31, 2107, 23, 59, 58, "2107-12-31 23:59:58"},  // FAT's last day
        {9, 14, 30828, 2, 48, 5, "30828-09-14 02:48:05"},   // near NTFS's last
    };
    for (const Case& c : cases)
        EXPECT_EQ(isoOf(PackDateTime(c.month, c.day, c.year, c.hour, c.minute, c.second)), c.expected);
    // Up to 2043 the bits are those of the 32-bit form that saved scans hold.
    EXPECT_EQ(PackDateTime(12, 31, 2043, 23, 59, 59), 0xFF3F7EFBu);
}

TEST(PackedTimeTest, TimesAfter2038And2043RoundTrip) {
    ZoneGuard zone("Europe/Berlin");
    // Both sides of 2038-01-19 03:14:07 UTC (signed 32-bit seconds) and of
    // the turn of 2043 to 2044, and FAT's last second.
    const std::int64_t times[] = {2147483647, 2147483648, 2335215599, 2335215600, 4354815598};
    for (std::int64_t t : times) {
        const PackedTime packed = TimeToPackedTime(t);
        std::int64_t back = 0;
        ASSERT_TRUE(PackedTimeToUnix(packed, back)) << isoOf(packed);
        EXPECT_EQ(back, t) << isoOf(packed);
    }
    EXPECT_EQ(isoOf(TimeToPackedTime(2335215600)), "2044-01-01 00:00:00");
    EXPECT_EQ(isoOf(TimeToPackedTime(4354815598)), "2107-12-31 23:59:58");
}

TEST(PackedTimeTest, StoredFormHoldsLaterTimesAsTheLatest) {
    const PackedTime y2043 = PackDateTime(12, 31, 2043, 23, 59, 59);
    const PackedTime y2044 = PackDateTime(1, 1, 2044, 0, 0, 0);
    EXPECT_EQ(NarrowPackedTime(y2043), y2043);
    EXPECT_EQ(NarrowPackedTime(y2044), kPackedTime32Later);
    EXPECT_GT(NarrowPackedTime(y2044), NarrowPackedTime(y2043));
    EXPECT_EQ(WidenPackedTime(NarrowPackedTime(y2043)), y2043);
    EXPECT_EQ(WidenPackedTime(kPackedTime32Later), 0u) << "names no day: unknown";
}

TEST(PackedTimeTest, Formats) {
    EXPECT_EQ(FormatPackedTime(0), "") << "no time is shown as none, not as 1900";
    EXPECT_EQ(FormatPackedTime(PackDateTime(3, 2, 2024, 9, 8, 7)), "2024-03-02 09:08:07");
    EXPECT_EQ(FormatPackedTimeIso(0), "");
}

TEST(PackedTimeTest, DayPastMonthEndRollsOver) {
    std::uint64_t ft = 0;
    ASSERT_TRUE(PackedTimeToFileTime(PackDateTime(2, 30, 2021, 10, 5, 7), ft));
    auto utc = platform::utcFromUnix(platform::unixFromFileTime(ft));
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc, (platform::CalendarTime{2021, 3, 2, 10, 5, 7}));
    std::uint64_t untouched = 42;
    EXPECT_FALSE(PackedTimeToFileTime(0, untouched));
    EXPECT_EQ(untouched, 42u);
}

TEST(PackedTimeTest, RoundTripsAcrossDaylightSaving) {
    ZoneGuard zone("Europe/Berlin");
    // Winter, summer, and the hours around both changes of 2023.
    const std::int64_t times[] = {1673000000, 1689000000, 1679792399, 1679792400, 1698541199, 1698544800};
    for (std::int64_t t : times) {
        PackedTime packed = TimeToPackedTime(t);
        std::int64_t back = 0;
        ASSERT_TRUE(PackedTimeToUnix(packed, back));
        EXPECT_EQ(back, t) << isoOf(packed);
    }
    // Summer time is shown as the wall clock showed it.
    EXPECT_EQ(isoOf(TimeToPackedTime(1689000000)), "2023-07-10 16:40:00");
}

TEST(PackedTimeTest, RefusedTimeGivesTheFixedFallback) {
    EXPECT_EQ(isoOf(TimeToPackedTime(INT64_MAX)), "1980-01-01 23:59:59");
}

TEST(PackedTimeTest, OutOfRangeFieldsStillConvert) {
    PackedTime odd = (5u << 26) | (15u << 22) | (0u << 17) | (31u << 12) | (63u << 6) | 63u;
    std::uint64_t ft = 0;
    EXPECT_TRUE(PackedTimeToFileTime(odd, ft));
}

TEST(PackedTimeTest, UtcIsoToLocal) {
    ZoneGuard zone("Asia/Shanghai");
    EXPECT_EQ(UtcIsoToLocalText("2024-03-02T10:00:00Z"), "2024-03-02 18:00:00");
}

// Whole days without a change of clocks are converted from a kept offset:
// a second pass over the same days, the days of the changes themselves, and
// a change of zone must all give what mktime gives.
TEST(PackedTimeTest, RepeatedDaysMatchMktimeAcrossChangesAndZones) {
    auto viaMktime = [](PackedTime p) {
        std::tm t{};
        t.tm_year = static_cast<int>(PackedYear(p)) - 1900;
        t.tm_mon = static_cast<int>(PackedMonth(p)) - 1;
        t.tm_mday = static_cast<int>(PackedDay(p));
        t.tm_hour = static_cast<int>(PackedHour(p));
        t.tm_min = static_cast<int>(PackedMinute(p));
        t.tm_sec = static_cast<int>(PackedSecond(p));
        t.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&t));
    };
    const PackedTime times[] = {
        PackDateTime(1, 5, 2023, 0, 0, 0),   PackDateTime(1, 5, 2023, 23, 59, 59),
        PackDateTime(7, 10, 2023, 16, 40, 0), PackDateTime(7, 10, 2023, 3, 0, 0),
        PackDateTime(3, 26, 2023, 1, 59, 59), PackDateTime(3, 26, 2023, 3, 0, 0),   // clocks go forward
        PackDateTime(10, 29, 2023, 1, 0, 0),  PackDateTime(10, 29, 2023, 4, 0, 0),  // and back
        PackDateTime(11, 5, 2023, 12, 0, 0),  PackDateTime(11, 5, 2023, 1, 30, 0),
    };
    for (const char* zoneName : {"Europe/Berlin", "America/New_York", "Asia/Shanghai"}) {
        ZoneGuard zone(zoneName);
        for (int pass = 0; pass < 2; ++pass)
            for (PackedTime p : times) {
                std::int64_t got = 0;
                ASSERT_TRUE(PackedTimeToUnix(p, got));
                EXPECT_EQ(got, viaMktime(p)) << zoneName << " " << isoOf(p) << " pass " << pass;
            }
    }
}
