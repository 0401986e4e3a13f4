#include <gtest/gtest.h>
#include <utility>

#include "Base/AppState.h"
#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "Platform/CodePage.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"

using namespace fat;
using namespace fat_test;

namespace {

class FatDirEntryTest : public testing::Test {
protected:
    void SetUp() override { platform::setAnsiCodePage(platform::CodePage::Cp1252); }
    void TearDown() override {
        app_state::setDeletedNameMark(u'!');
        platform::setAnsiCodePage(platform::CodePage::Cp936);
    }
};

TEST_F(FatDirEntryTest, ShortNames) {
    struct Case {
        std::string name11;
        std::uint8_t caseFlags;
        std::u16string expected;
    } cases[] = {
        {"FOO     TXT", 0, u"FOO.TXT"},
        {"README  TXT", 0x18, u"readme.txt"},
        {"README  TXT", 0x08, u"readme.TXT"},
        {"MAKEFILE   ", 0, u"MAKEFILE"},
        {"A B     C  ", 0, u"A.C"},  // stops at the first blank
        {"\xE9T\xC9     TXT", 0, u"\u00E9T\u00C9.TXT"},  // CP1252
        {"\x05" "BC     TXT", 0, u"\u00E5BC.TXT"},     // 0x05 stands for a first byte 0xE5
        {"        TXT", 0, u""},
    };
    for (const auto& c : cases) {
        auto e = shortEntry(c.name11, 0x20, 5, 10);
        e[12] = c.caseFlags;
        EXPECT_EQ(GetShortName(view(e)), c.expected) << c.name11;
    }
}

TEST_F(FatDirEntryTest, ShortNamesFollowTheCodePage) {
    platform::setAnsiCodePage(platform::CodePage::Cp936);
    auto e = shortEntry("\xD6\xD0\xCE\xC4    TXT", 0x20, 5, 10);  // 中文 in CP936
    EXPECT_EQ(GetShortName(view(e)), u"\u4E2D\u6587.TXT");
}

// The name of a live entry whose 8.3 name fails the checks, as the
// recovery writes it.
TEST_F(FatDirEntryTest, SafeShortNames) {
    struct Case {
        std::string name11;
        std::u16string expected;
    } cases[] = {
        {"PL:IN   TXT", u"PL:IN.TXT"},  // ":" stays: the recovery writes it as a blank
        {" LAIN   TXT", u" LAIN.TXT"},  // a leading blank is kept
        {"A B     C  ", u"A B.C"},      // and one inside
        {"           ", u"_"},          // no name at all
        {"..         ", u"_.."},
        {".          ", u"_."},
        {"TAB\tX   TXT", u"TAB_X.TXT"},  // control characters and slashes as the sanitiser has them
        {"A/B\\C   TXT", u"A_B_C.TXT"},
        {std::string("NUL\0PAD\0TXT", 11), u"NUL_PAD.TXT"},  // trailing NULs pad like blanks
        {"\x05" "BC     TXT", u"\u00E5BC.TXT"},
        // A one-letter name that lost its first byte, or no name before the
        // extension, must not become a hidden ".BIN".
        {std::string("\0       BIN", 11), u"_.BIN"},
        {"        BIN", u"_.BIN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSafeShortName(view(shortEntry(c.name11, 0x20, 5, 10))), c.expected) << c.name11;
}

TEST_F(FatDirEntryTest, DeletedShortNameCarriesTheMark) {
    auto e = shortEntry("\xE5OO     TXT", 0x20, 5, 10);
    EXPECT_EQ(GetShortName(view(e)), u"!OO.TXT");
    app_state::setDeletedNameMark(u'_');
    EXPECT_EQ(GetShortName(view(e)), u"_OO.TXT");
}

TEST_F(FatDirEntryTest, LongNameOverTwoParts) {
    const std::u16string name = u"A long file name.jpeg";
    auto dir = longEntries(name, "ALONGF~1JPE") + shortEntry("ALONGF~1JPE", 0x20, 5, 10);
    std::u16string got;
    std::size_t consumed = 0;
    ASSERT_TRUE(GetLongName(view(dir), 0, got, consumed));
    EXPECT_EQ(got, name);
    EXPECT_EQ(consumed, 2u);

    const std::u16string exact = u"Thirteen char";  // fills one part: no terminator
    dir = longEntries(exact, "THIRTE~1   ") + shortEntry("THIRTE~1   ", 0x20, 5, 10);
    ASSERT_TRUE(GetLongName(view(dir), 0, got, consumed));
    EXPECT_EQ(got, exact);

    const std::u16string cjk = u"\u7167\u7247\u6587\u4EF6.txt";
    dir = longEntries(cjk, "_____~1 TXT") + shortEntry("_____~1 TXT", 0x20, 5, 10);
    ASSERT_TRUE(GetLongName(view(dir), 0, got, consumed));
    EXPECT_EQ(got, cjk);
}

TEST_F(FatDirEntryTest, BrokenLongNamesAreRefused) {
    const std::u16string name = u"A long file name.jpeg";
    std::u16string got;
    std::size_t consumed = 0;

    auto wrongSum = longEntries(name, "ALONGF~1JPE") + shortEntry("ALONGF~2JPE", 0x20, 5, 10);
    EXPECT_FALSE(GetLongName(view(wrongSum), 0, got, consumed));
    EXPECT_EQ(consumed, 2u) << "the parts are passed over, the short entry stays";

    auto gap = longEntries(name, "ALONGF~1JPE") + shortEntry("ALONGF~1JPE", 0x20, 5, 10);
    gap[32] = 3;  // order 1 becomes 3
    EXPECT_FALSE(GetLongName(view(gap), 0, got, consumed));
    EXPECT_EQ(consumed, 1u);

    auto noStart = longEntries(name, "ALONGF~1JPE");
    EXPECT_FALSE(GetLongName(view(noStart), 1, got, consumed)) << "order 1 without the 0x40 flag";
    EXPECT_EQ(consumed, 0u);

    EXPECT_FALSE(GetLongName(view(noStart), 0, got, consumed)) << "cut before the short entry";

    auto toLabel = longEntries(name, "ALONGF~1JPE") + shortEntry("ALONGF~1JPE", 0x08, 0, 0);
    EXPECT_FALSE(GetLongName(view(toLabel), 0, got, consumed));
}

TEST_F(FatDirEntryTest, DeletedLongNames) {
    const std::u16string name = u"Holiday picture 2019.jpg";
    auto dir = longEntries(name, "HOLIDA~1JPG") + shortEntry("HOLIDA~1JPG", 0x20, 5, 10);
    deleteEntries(dir);
    std::u16string got;
    std::size_t consumed = 0;
    ASSERT_TRUE(GetDeletedLongName(view(dir), 0, got, consumed));
    EXPECT_EQ(got, name);
    EXPECT_EQ(consumed, 2u);

    // The short entry's slot now holds a live file: the parts are orphans.
    auto reused = longEntries(name, "HOLIDA~1JPG");
    deleteEntries(reused);
    reused = reused + shortEntry("NEW     TXT", 0x20, 7, 1);
    EXPECT_FALSE(GetDeletedLongName(view(reused), 0, got, consumed));
    EXPECT_EQ(consumed, 2u);

    auto cut = longEntries(name, "HOLIDA~1JPG");
    deleteEntries(cut);
    EXPECT_FALSE(GetDeletedLongName(view(cut), 0, got, consumed));
    EXPECT_EQ(consumed, 2u);
}

TEST_F(FatDirEntryTest, TimesArePacked) {
    // 2019-05-03 10:15:58 (two-second field 29), written 2020-12-31 23:59:58.
    std::uint16_t cdate = (39 << 9) | (5 << 5) | 3, ctime = (10 << 11) | (15 << 5) | 29;
    std::uint16_t wdate = (40 << 9) | (12 << 5) | 31, wtime = (23 << 11) | (59 << 5) | 29;
    auto e = shortEntry("FOO     TXT", 0x20, 5, 10, cdate, ctime);
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(e)), kEntryWriteDateOffset, wdate);
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(e)), kEntryWriteTimeOffset, wtime);
    PackedTime created = 0, modified = 0;
    GetFatTimes(view(e), created, modified);
    EXPECT_EQ(FormatPackedTimeIso(created), "2019-05-03 10:15:58");
    EXPECT_EQ(FormatPackedTimeIso(modified), "2020-12-31 23:59:58");

    e = shortEntry("FOO     TXT", 0x20, 5, 10, 0, 0);
    GetFatTimes(view(e), created, modified);
    EXPECT_EQ(created, 0u) << "no date stored: no time known";

    // A field out of its range empties that time alone: no month 13 or
    // hour 25 is bent into a date that looks true.
    e = shortEntry("FOO     TXT", 0x20, 5, 10, static_cast<std::uint16_t>((39 << 9) | (13 << 5) | 3), ctime);
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(e)), kEntryWriteDateOffset, wdate);
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(e)), kEntryWriteTimeOffset, wtime);
    GetFatTimes(view(e), created, modified);
    EXPECT_EQ(created, 0u) << "month 13";
    EXPECT_EQ(FormatPackedTimeIso(modified), "2020-12-31 23:59:58");
    writeLe<std::uint16_t>(std::as_writable_bytes(std::span(e)), kEntryWriteTimeOffset, 25 << 11);
    GetFatTimes(view(e), created, modified);
    EXPECT_EQ(modified, 0u) << "hour 25";

    // The seven-bit year runs to 2107: fields from 64 on once wrapped or
    // read as years before 1980.
    for (const auto& [year, text] : {std::pair{63u, "2043-12-31 23:59:58"}, std::pair{64u, "2044-12-31 23:59:58"},
                                     std::pair{100u, "2080-12-31 23:59:58"}, std::pair{127u, "2107-12-31 23:59:58"}}) {
        e = shortEntry("FOO     TXT", 0x20, 5, 10, static_cast<std::uint16_t>((year << 9) | (12 << 5) | 31), wtime);
        GetFatTimes(view(e), created, modified);
        EXPECT_EQ(FormatPackedTimeIso(created), text);
    }
}

}  // namespace
