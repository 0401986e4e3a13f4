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
        {1, 1, 2044, 0, 0, 0, "1980-01-01 00:00:00"},  // past 2043 wraps
        {12, 31, 2043, 23, 59, 59, "2043-12-31 23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isoOf(PackDateTime(c.month, c.day, c.year, c.hour, c.minute, c.second)), c.expected);
}

TEST(PackedTimeTest, Formats) {
    EXPECT_EQ(FormatPackedTime(0), "1900-01-01  00:00");
    EXPECT_EQ(FormatPackedTime(PackDateTime(3, 2, 2024, 9, 8, 7)), "2024-03-02  09:08:07");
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
