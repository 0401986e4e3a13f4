#include <gtest/gtest.h>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/RecordSort.h"
#include "Base/SizeText.h"

TEST(SizeTextTest, ByteAndSectorTexts) {
    EXPECT_EQ(FormatByteSize(0), "0(B)");
    EXPECT_EQ(FormatByteSize(1023), "1023(B)");
    EXPECT_EQ(FormatByteSize(1024), "1.00(KB)");
    EXPECT_EQ(FormatByteSize(1048576), "1.00(MB)");
    EXPECT_EQ(FormatByteSize(1536ull << 20), "1.50(GB)");
    EXPECT_EQ(FormatByteSize(5ull << 40), "5.00(TB)");
    EXPECT_EQ(FormatSectorSize(2097151), "1023.00(MB)");
    EXPECT_EQ(FormatSectorSize(2097152), "1.00(GB)");
    EXPECT_EQ(FormatSectorSize(2147483648ull), "1.00(TB)");
}

// The device page's figures keep their two decimals, cut and never rounded
// up; the units change where FormatSectorSize changes them.
TEST(SizeTextTest, SectorSizesToTheHundredth) {
    struct Case {
        std::uint64_t sectors;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.00(MB)"},
        {495520, "241.95(MB)"},              // 241.953125 MB
        {490917, "239.70(MB)"},              // 239.705... MB: cut, not 239.71
        {2047, "0.99(MB)"},                  // just under 1 MB
        {2097151, "1023.99(MB)"},            // not "1024.00(MB)": the unit bound holds
        {2097152, "1.00(GB)"},
        {62914560 + 20971, "30.00(GB)"},     // 30.0099... GB
        {976773168, "465.76(GB)"},           // a 500 GB disk
        {2147483647ull, "1023.99(GB)"},
        {2147483648ull, "1.00(TB)"},
        {7814037168ull, "3.63(TB)"},         // a 4 TB disk
        {~0ull, "8589934591.99(TB)"},        // no overflow at the top
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSectorSizeToHundredths(c.sectors), c.text) << c.sectors;
    SetCfgValue(BaseCfgTable(), "language:", "EN");
    EXPECT_EQ(FormatSectorSizeToHundredths(495520), "241.95 MB");
    SetCfgValue(BaseCfgTable(), "language:", "");
}

// English separates a number from its unit by a blank; Chinese keeps the
// bracketed unit.
TEST(SizeTextTest, EnglishUnitsFollowABlank) {
    SetCfgValue(BaseCfgTable(), "language:", "EN");
    EXPECT_EQ(FormatByteSize(1), "1 B");
    EXPECT_EQ(FormatByteSize(512ull << 20), "512.00 MB");
    EXPECT_EQ(FormatSectorSize(2097152), "1.00 GB");
    EXPECT_EQ(WithUnit("96.00", "GB"), "96.00 GB");
    SetCfgValue(BaseCfgTable(), "language:", "CN");
    EXPECT_EQ(FormatByteSize(512ull << 20), "512.00(MB)");
    SetCfgValue(BaseCfgTable(), "language:", "");
}

// A count picks the singular text for 1 where the language has one, and
// fills the placeholders after the count in order.
TEST(SizeTextTest, CountTextsAgreeWithTheirNumber) {
    ClearLangTexts();
    SetLangText("SectorsLost:", "%u sectors (%s) lost");
    SetLangText("SectorsLostOne:", "%u sector (%s) lost");
    SetLangText("Minutes:", "%u minutes");
    EXPECT_EQ(CountLangText(1, "SectorsLost", {"512 B"}), "1 sector (512 B) lost");
    EXPECT_EQ(CountLangText(0, "SectorsLost", {"0 B"}), "0 sectors (0 B) lost");
    EXPECT_EQ(CountLangText(2, "SectorsLost", {"1.00 KB"}), "2 sectors (1.00 KB) lost");
    EXPECT_EQ(CountLangText(1, "Minutes"), "1 minutes") << "no singular text: the plural serves";
    ClearLangTexts();
}

TEST(SizeTextTest, CompareRangesTable) {
    struct Case {
        std::uint64_t ys, ye;
        int expected;
    } cases[] = {{20, 30, 4}, {5, 9, 2}, {10, 20, 1}, {5, 15, 5}, {12, 18, 3}, {21, 30, 0}, {9, 8, 6}, {5, 25, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CompareRanges(10, 20, c.ys, c.ye), c.expected) << c.ys << "-" << c.ye;
    EXPECT_EQ(CompareRanges(20, 10, 1, 2), 6);
}

TEST(SizeTextTest, Bits) {
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(IsPowerOfTwoByte(static_cast<std::uint8_t>(v)), v && !(v & (v - 1))) << v;
    const std::uint8_t bytes[] = {0xFF, 0x01, 0x80};
    EXPECT_EQ(CountSetBits(bytes, 3), 10u);
    EXPECT_EQ(CountSetBits(nullptr, 3), 0u);
}

TEST(RecordSortTest, SortsInPlace) {
    std::vector<std::uint64_t> v{5, 1, 5, 3, 1};
    SortUnique8(v, true);
    EXPECT_EQ(v, (std::vector<std::uint64_t>{1, 3, 5}));
    std::vector<Record16> r{{9, 1}, {2, 2}, {5, 3}};
    SortVector16(r);
    EXPECT_EQ(r[0].key, 2u);
    EXPECT_EQ(r[2].value, 1u);
    std::vector<Record24> t{{1, 2, 3}, {1, 1, 9}, {0, 9, 9}};
    SortVector24(t);
    EXPECT_EQ(t[0], (Record24{0, 9, 9}));
    EXPECT_EQ(t[1], (Record24{1, 1, 9}));
}
