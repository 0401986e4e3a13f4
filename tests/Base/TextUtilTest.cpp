/*
 * Checks the text helpers through their results: byte-buffer tests for ANSI, UTF-16 and UTF-8
 * text, case-blind comparisons, small string edits, fixed-size wide buffers and encoding
 * conversions. Most cases pass literal byte sequences and compare the outcome. The conversion test
 * switches the process-wide ANSI code page and sets it back to CP936 at the end, so later tests
 * see the same page.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Platform/CodePage.h"

namespace {

// Takes the vector by value so each case can be written as a brace list of byte values.
bool ansi(std::vector<std::uint8_t> b) { return IsAnsiText(b.data(), b.size()); }

}  // namespace

TEST(TextUtilTest, AnsiTextTest) {
    EXPECT_TRUE(ansi({'a', 'b', 13, 10, 9, 'z'}));
    EXPECT_FALSE(ansi({0x01, 0x02}));
    EXPECT_TRUE(ansi({0xD6, 0xD0, 0xCE, 0xC4}));  // two CP936 characters
    EXPECT_FALSE(ansi({'a', 0xD6}));               // a lead byte cut by the end
    // 2000 bytes with a zero at 1500; the test expects a pass because the zero lies past the part
    // that is examined.
    std::vector<std::uint8_t> longText(2000, 'x');
    longText[1500] = 0;  // beyond the 1024 examined bytes
    EXPECT_TRUE(IsAnsiText(longText.data(), longText.size()));
}

TEST(TextUtilTest, UnicodeTextTestNeverReadsPastShortBuffers) {
    const std::uint8_t one[] = {'a'};
    // One byte is enough to be accepted, while a length of zero is refused; neither call reads
    // past the one-byte array.
    EXPECT_TRUE(IsUnicodeText(one, 1));
    EXPECT_FALSE(IsUnicodeText(one, 0));
    const std::uint8_t hello[] = {'h', 0, 'i', 0};
    EXPECT_TRUE(IsUnicodeText(hello, 4));
    const std::uint8_t control[] = {'h', 0, 1, 0};
    EXPECT_FALSE(IsUnicodeText(control, 4));  // short buffers fail at the first bad unit
    // Builds 200 bytes as 100 units. The low byte runs from 0xA1 to 0xD2 because i % 50 wraps at
    // 50, and the high byte is always 0xB0, so no unit is zero or a control value. The longer
    // buffer is still expected to pass.
    std::vector<std::uint8_t> wide;
    for (int i = 0; i < 100; ++i) {
        wide.push_back(0xA1 + i % 50);
        wide.push_back(0xB0);
    }
    EXPECT_TRUE(IsUnicodeText(wide.data(), wide.size()));
}

TEST(TextUtilTest, Utf8Test) {
    // strlen sets the length, so each literal is checked up to its terminator and none may hold an
    // embedded zero.
    auto check = [](const char* s) { return IsValidUtf8(reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)); };
    EXPECT_TRUE(check("plain"));
    EXPECT_TRUE(check("\xE4\xB8\xAD\xE6\x96\x87"));
    EXPECT_TRUE(check("cut \xE4\xB8"));  // cut by the end of the buffer
    // A buffer that opens with a continuation byte is refused.
    EXPECT_FALSE(check("\x80x"));
    // A complete four-byte sequence is still refused.
    EXPECT_FALSE(check("\xF0\x9F\x98\x80"));
    // A lead byte followed by an ordinary letter is refused, unlike the lead byte cut off by the
    // end of the buffer above.
    EXPECT_FALSE(check("\xC3x"));
}

TEST(TextUtilTest, NoCaseComparisons) {
    // Case is ignored, so the first difference is c against d, which gives -1.
    EXPECT_EQ(CompareNoCaseN("ABC", "abd", 3), -1);
    EXPECT_EQ(CompareNoCaseN("abc", "ABC", 3), 0);
    EXPECT_EQ(CompareNoCaseN(u"FILE", u"file", 4), 0);
    EXPECT_EQ(CompareNoCaseN("a\0b", "a\0c", 3), -1);  // a zero does not stop it
    EXPECT_TRUE(ContainsNoCase(std::string_view("Quarterly Report.doc"), "REPORT"));
    // A needle longer than the text never matches, while an empty needle matches any text.
    EXPECT_FALSE(ContainsNoCase(std::string_view("ab"), "abc"));
    EXPECT_TRUE(ContainsNoCase(std::string_view("ab"), ""));
    EXPECT_TRUE(IsEqualNoCase(std::u16string_view(u"$Recycle.Bin"), u"$RECYCLE.BIN"));
}

TEST(TextUtilTest, SmallTextHelpers) {
    std::string after, before;
    EXPECT_FALSE(SplitAtStar("", after, before));
    ASSERT_TRUE(SplitAtStar("Open*Close", after, before));
    EXPECT_EQ(before, "Open");
    EXPECT_EQ(after, "Close");
    // A star at position 0 still returns true, but before keeps the whole input and after is left
    // empty.
    ASSERT_TRUE(SplitAtStar("*x", after, before));
    EXPECT_EQ(before, "*x");
    EXPECT_EQ(after, "");

    std::string ext;
    EXPECT_TRUE(GetFileExtLower(std::string_view("Photo.JPG"), ext));
    EXPECT_EQ(ext, "jpg");
    // A name whose only dot is its first character has no extension, and neither has a name
    // without a dot.
    EXPECT_FALSE(GetFileExtLower(std::string_view(".profile"), ext));
    EXPECT_FALSE(GetFileExtLower(std::string_view("x"), ext));
    EXPECT_FALSE(GetFileExtLower(std::string_view("README"), ext));

    std::string colons = "C:\\a:b:c";
    // The colon right after the drive letter stays; every later colon becomes a space.
    ReplaceColons(colons);
    EXPECT_EQ(colons, "C:\\a b c");

    std::string blanks = " \t name \t";
    TrimBlanks(blanks);
    EXPECT_EQ(blanks, "name");

    // Each pair is input and expected output. Runs of blanks shrink to one space, the two-byte
    // sequence counts as a blank, blanks at both ends go, and other multi-byte text passes
    // unchanged.
    for (auto [raw, spaced] : {std::pair<std::string, std::string>{"02 USBFAT Deleted files  (11\xC2\xA0" "files)",
                                                                   "02 USBFAT Deleted files (11 files)"},
                               {"00    ", "00"},
                               {" \xC2\xA0\t", ""},
                               {"2026 \xE5\xB9\xB4", "2026 \xE5\xB9\xB4"}}) {
        std::string text = raw;
        SingleSpaced(text);
        EXPECT_EQ(text, spaced) << raw;
    }

    std::string text = "aaa";
    // Each a becomes ba and the scan resumes after the inserted text, so aaa gives bababa rather
    // than rescanning the new a without end.
    WStringReplaceAll(text, std::string("a"), std::string("ba"), false);
    EXPECT_EQ(text, "bababa");
}

TEST(TextUtilTest, WideBuffers) {
    char16_t buf[4] = {u'x', u'x', u'x', u'x'};
    // A buffer size of zero writes nothing, not even a terminator.
    CopyToWideBuffer(buf, 0, u"abc");
    EXPECT_EQ(buf[0], u'x');
    // Size 3 holds two characters and the terminator, so abcdef is cut to ab.
    CopyToWideBuffer(buf, 3, u"abcdef");
    EXPECT_EQ(std::u16string(buf), u"ab");

    char16_t breaks[16] = {u'\r', u'\n', u' ', u'H', u'i', 0};
    TrimLeadingBreaks(breaks, sizeof breaks);
    EXPECT_EQ(std::u16string(breaks), u"Hi");

    char16_t* dup = nullptr;
    // An empty source gives false. The copy made for a non-empty source belongs to the caller and
    // is released with MemFree.
    EXPECT_FALSE(DupStringToBuffer(u"", dup));
    EXPECT_TRUE(DupStringToBuffer(u"name", dup));
    EXPECT_EQ(std::u16string(dup), u"name");
    MemFree(dup);
}

TEST(TextUtilTest, Conversions) {
    EXPECT_EQ(utf16ToUtf8(u"中文 ok"), "中文 ok");
    EXPECT_EQ(utf8ToUtf16("\xE4\xB8\xAD"), u"中");
    // An unpaired surrogate unit is not dropped but turned into the three bytes shown.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    platform::setAnsiCodePage(platform::CodePage::Cp936);
    // The view is 9 bytes long, with a zero after the four CP936 bytes. Conversion stops at that
    // zero, so junk never appears.
    EXPECT_EQ(AnsiToCString(std::string_view("\xD6\xD0\xCE\xC4\0junk", 9)), "中文");
    // The two numbers select part of the buffer. (2, 1) is expected to give one character from the
    // bytes after ab, and (3, 5) on a 3-byte buffer an empty string.
    EXPECT_EQ(BufferAnsiToCString("ab\xD6\xD0\xCE\xC4", 2, 1), "中");
    EXPECT_EQ(BufferAnsiToCString("abc", 3, 5), "");
    // Under CP1252 the single byte after caf converts on its own.
    platform::setAnsiCodePage(platform::CodePage::Cp1252);
    EXPECT_EQ(AnsiToCString("caf\xE9"), "café");
    // Restores CP936 because the code page is shared by the whole test process.
    platform::setAnsiCodePage(platform::CodePage::Cp936);
}
