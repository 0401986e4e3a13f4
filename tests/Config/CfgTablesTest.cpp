/*
 * Exercises the shared configuration tables. These are the language table that AddLangLine fills
 * and GetLangText reads, the member-text parser ParseCfgText, and the soft table that
 * LoadSoftCfgLines and LoadSoftCfgKey fill from edition-prefixed package lines and GetSoftCfg
 * reads. Each reader answers only once its Loaded flag is 1. The tables are global, so the fixture
 * resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"

namespace {

class CfgTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSoftCfgForTests(); }
    void TearDown() override { ResetSoftCfgForTests(); }

    // Loads member lines ("\n" stands for CR LF) for the edition as the package reader does.
    static void loadMember(const std::string& utf8, const std::string& version) {
        // The base Version is set first, so later edition lookups through the base table, such as
        // GetCfgKeyValue, agree with the lines loaded here.
        SetCfgValue(BaseCfgTable(), "Version:", version);
        // A leading BOM is added because the parser drops the first character untested. CR LF is
        // used because the parser splits lines only there.
        std::u16string text = u"\uFEFF";
        for (char16_t c : utf8ToUtf16(utf8))
            text += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
        std::vector<std::string> lines;
        ParseCfgText(text, lines);
        LoadSoftCfgLines(lines, version);
        // Without this flag GetSoftCfg answers empty.
        SoftCfgLoaded.store(1);
    }
};

TEST_F(CfgTablesTest, LanguageKeysMatchWithOrWithoutColonInAnyCase) {
    // Blanks and tabs around the value are trimmed on the way in.
    AddLangLine("SureQuit:\t Really quit? \t");
    EXPECT_EQ(GetLangText("SureQuit"), "") << "nothing is answered before the language is loaded";
    LangLoaded.store(1);
    for (const char* key : {"SureQuit", "SureQuit:", "surequit", "SUREQUIT:", "sUrEqUiT"})
        EXPECT_EQ(GetLangText(key), "Really quit?") << key;
    EXPECT_EQ(GetLangText(""), "");
    EXPECT_EQ(GetLangText("Missing"), "");
}

TEST_F(CfgTablesTest, LanguageLinesKeepTheKeyUntrimmedAndLaterLinesWin) {
    LangLoaded.store(1);
    AddLangLine("Exit : Leave");      // the blank stays in the key
    AddLangLine("NoColon here");      // ignored
    AddLangLine(":Empty key");        // ignored
    AddLangLine("Open: first");
    AddLangLine("OPEN: second");      // same key, lower-cased
    AddLangLine("Url: http://a/b");   // only the first ':' splits
    EXPECT_EQ(GetLangText("Exit"), "");
    EXPECT_EQ(GetLangText("Exit :"), "Leave");
    EXPECT_EQ(GetLangText("Open"), "second");
    EXPECT_EQ(GetLangText("Url"), "http://a/b");
    // Three entries, exit :, open: and url:, show two things: the lines without a usable colon
    // were dropped, and OPEN replaced Open rather than adding an entry.
    EXPECT_EQ(LangTable().entries().size(), 3u);
}

TEST_F(CfgTablesTest, ParsesMemberLinesAndComments) {
    struct Case {
        std::u16string text;
        std::vector<std::string> lines;
    };
    const std::u16string longLine(1500, u'x');
    const Case cases[] = {
        {u"", {}},
        {u"\uFEFF", {}},
        {u"?a\r\nb", {"a", "b"}},                       // the first character is skipped untested
        {u"\uFEFF\r\n\r\nA: 1\r\n\r\n", {"A: 1"}},      // empty lines dropped
        {u"\uFEFF// note\r\nB: 2", {"B: 2"}},           // a comment line
        {u"\uFEFFC: 3 // note", {"C: 3 "}},             // cut after the blank, which stays
        {u"\uFEFFD: 4\t// note", {"D: 4\t"}},
        {u"\uFEFFWeb: http://x//y // z", {"Web: http://x//y "}},  // "//" after ':' or a letter stays
        {u"\uFEFFE: 5\rF: 6\nG", {"E: 5\rF: 6\nG"}},  // lone CR or LF stay inside the line
        {u"\uFEFF" + longLine, {std::string(kMaxCfgLineChars, 'x')}},
    };
    for (const Case& c : cases) {
        // The stale line shows the output is cleared first. The return value is true only when
        // some line was kept.
        std::vector<std::string> lines{"stale"};
        EXPECT_EQ(ParseCfgText(c.text, lines), !c.lines.empty());
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(CfgTablesTest, EditionValueWinsOverDefaultWhereverItStands) {
    // The order of the lines does not matter, another edition's line is ignored, and with no
    // Default line the value is empty. GetSoftCfg ignores case and a trailing colon.
    loadMember("General-Splash: 1\nDefault-Splash: 0\n", "General");
    EXPECT_EQ(GetSoftCfg("Splash"), "1");
    ResetSoftCfgForTests();
    loadMember("Default-Splash: 0\nGeneral-Splash: 1\n", "General");
    EXPECT_EQ(GetSoftCfg("splash:"), "1");
    ResetSoftCfgForTests();
    loadMember("Default-Splash: 0\nOther-Splash: 1\n", "General");
    EXPECT_EQ(GetSoftCfg("SPLASH"), "0");
    ResetSoftCfgForTests();
    loadMember("Other-Splash: 1\n", "General");
    EXPECT_EQ(GetSoftCfg("Splash"), "");
}

TEST_F(CfgTablesTest, PackageLinesNeedTheExactPrefixAndKey) {
    loadMember(
        "default-Splash: 1\n"       // prefix in the wrong case: nothing
        "Default-splash: 1\n"       // key in the wrong case: nothing
        "Default-WebParam: q\n"     // must not be taken for "Web:"
        "Default-Web: http://site/ // home\n"
        "Default-Unknown: 1\n"      // not in the key list
        "Default-ShowDev: 1 \n"     // trimmed: a switch that is on
        "Default-Key: 01\n",
        "General");
    EXPECT_EQ(GetSoftCfg("Splash"), "");
    EXPECT_EQ(GetSoftCfg("WebParam"), "q");
    EXPECT_EQ(GetSoftCfg("Web"), "http://site/");
    EXPECT_EQ(GetSoftCfg("Unknown"), "");
    EXPECT_EQ(GetSoftCfg("ShowDev"), "1");
    // The value stays as written, 01, and is not read as a number.
    EXPECT_NE(GetSoftCfg("Key"), "1");
    // Keys are stored lower-cased, though matching on the way in is exact.
    for (const CfgEntry& e : SoftCfgTable().entries())
        EXPECT_EQ(e.key, AsciiLower(e.key));
}

TEST_F(CfgTablesTest, PackageValuesAreEmptyUntilLoaded) {
    SetCfgValue(SoftCfgTable(), "Default-Splash:", "1");
    EXPECT_EQ(GetSoftCfg("Splash"), "");
    SoftCfgLoaded.store(1);
    EXPECT_EQ(GetSoftCfg("Splash"), "1");
    EXPECT_EQ(GetSoftCfg(""), "");
}

TEST_F(CfgTablesTest, KeyListHasItsFixedOrder) {
    std::vector<std::string> keys;
    BuildSoftCfgKeyList(keys);
    // The count and positions are fixed, and each key carries its trailing colon.
    ASSERT_EQ(keys.size(), 59u);
    EXPECT_EQ(keys.front(), "QQ:");
    EXPECT_EQ(keys[25], "Key:");
    EXPECT_EQ(keys.back(), "SupporterMobilePhone:");
}

TEST_F(CfgTablesTest, EditionCodeReadsLikeAtoi) {
    // Parsed like atoi: leading blanks are skipped, a sign is read, and digits run up to the first
    // other character. Text with no digits gives 0, and the 11-digit value is clamped to
    // 2147483647.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"116", 116}, {"  42abc", 42}, {"-7", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"99999999999", 2147483647},
    };
    SoftCfgLoaded.store(1);
    SetCfgValue(BaseCfgTable(), "Version:", "General");
    for (auto [text, value] : cases) {
        SetCfgValue(SoftCfgTable(), "General-Key:", text);
        EXPECT_EQ(GetCfgKeyValue(), value) << text;
    }
    SetCfgValue(SoftCfgTable(), "General-Key:", "116");
    EXPECT_EQ(GetCfgKeyValue() % 100, 16);
}

TEST_F(CfgTablesTest, SplitsParagraphs) {
    std::vector<std::string> list{"stale"};
    // Only text between <p> and </p> is kept. The empty paragraph becomes an empty string, while
    // text outside and the unclosed last <p> are dropped.
    SplitParagraphs("x<p>Default-Web: a</p>y<p></p><p>open", list);
    EXPECT_EQ(list, (std::vector<std::string>{"Default-Web: a", ""}));
    SplitParagraphs("no paragraphs", list);
    // The list is cleared even when nothing is found.
    EXPECT_TRUE(list.empty());
}

// The update check merges fetched values while the interface reads them.
TEST_F(CfgTablesTest, LookupsNeverRaceTheMerge) {
    loadMember("Default-Web: start\nDefault-Key: 1\n", "General");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            std::string web = GetSoftCfg("Web");
            // A read sees either the old value or a whole new one. The Key entry, never merged
            // here, stays 1 throughout.
            ASSERT_TRUE(web == "start" || web.rfind("value", 0) == 0) << web;
            ASSERT_EQ(GetSoftCfg("Key"), "1");
        }
    });
    std::vector<std::string> keys;
    BuildSoftCfgKeyList(keys);
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::string> blocks;
        SplitParagraphs("<p>Default-Web: value" + std::to_string(i) + "</p><p>General-Link1: x</p>", blocks);
        // Each block is offered to every key in list order until one takes it.
        for (const std::string& b : blocks)
            for (const std::string& k : keys)
                if (LoadSoftCfgKey(b, "General", k))
                    break;
    }
    stop = true;
    reader.join();
    // The last merge, i = 1999, is what remains.
    EXPECT_EQ(GetSoftCfg("Web"), "value1999");
}

}  // namespace
