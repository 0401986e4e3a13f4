/*
 * Checks how ReadBaseCfg parses Base.dat from the scratch program folder into the table that
 * GetBaseCfg reads, which errors it reports, and how it picks the language and the deleted-name
 * mark. SetUp installs a manual clock, so each retry for a missing optional value adds to
 * totalSleptMs instead of pausing the test, and the tests count retries by comparing that total.
 * The channel code is process state, so TearDown clears it after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "Base/AppState.h"
#include "Base/Config.h"
#include "PackageFixture.h"
#include "Platform/Clock.h"

namespace {

using cfgtest::ScratchProgramFolder;

// Base.dat reads retry empty values after 1000 ms: a manual clock counts the
// waits without spending them.
class BaseDatTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override {
        platform::setClock(nullptr);
        app_state::setChannelCode("");
    }
    platform::ManualClock clock_;
    ScratchProgramFolder folder_;
};

// Only the [setting] section counts, and its name matches in any case: Brand=Wrong under [Other]
// is ignored. Blanks around key and value are trimmed, key case does not matter, and the quotes
// around General are dropped.
const char kFull[] =
    "; comment\r\n"
    "[Other]\r\nBrand=Wrong\r\n"
    "[setting]\r\n"
    "  brand = DiskRecovery  \r\n"
    "VERSION=\"General\"\r\n"
    "Language=EN\r\n"
    "Owner=dr\r\nDetail=ab\r\nNoPickFile=1\r\nNoNtfsMateFile=0\r\nNoFixRecycle=0\r\nNoParseLsn=1\r\n"
    "DelFileTag=~x\r\n";

TEST_F(BaseDatTest, ReadsEveryValueWithoutWaiting) {
    folder_.write("Base.dat", kFull);
    std::string error;
    ASSERT_TRUE(ReadBaseCfg(error)) << error;
    EXPECT_EQ(clock_.totalSleptMs(), 0u);
    EXPECT_EQ(GetBaseCfg("Brand"), "DiskRecovery");
    // Lookups ignore case and accept the key with its trailing colon.
    EXPECT_EQ(GetBaseCfg("version:"), "General");
    EXPECT_EQ(GetBaseCfg("LANGUAGE"), "EN");
    EXPECT_EQ(GetBaseCfg("NoPickFile"), "1");
    EXPECT_EQ(GetBaseCfg("DelFileTag"), "") << "the mark is not a table value";
    // From DelFileTag=~x only the first character is kept.
    EXPECT_EQ(app_state::deletedNameMark(), u'~');
}

// Two missing values at 1000 ms each make the 2000 ms. Lines ending in LF alone are read as well.
TEST_F(BaseDatTest, EachMissingOptionalValueCostsOneRetry) {
    folder_.write("Base.dat",
                  "[Setting]\nBrand=B\nVersion=V\nlanguage=CN\nNoPickFile=0\nNoNtfsMateFile=0\n"
                  "NoFixRecycle=0\nNoParseLsn=0\nDelFileTag=!\n");
    std::string error;
    ASSERT_TRUE(ReadBaseCfg(error));
    EXPECT_EQ(clock_.totalSleptMs(), 2000u) << "Owner and Detail are missing";
    EXPECT_EQ(GetBaseCfg("Owner"), "");
}

TEST_F(BaseDatTest, MissingRequiredValuesStopWithTheirError) {
    // A missing Brand gives error 1 and a missing Version error 2. A Brand under another section
    // counts as missing.
    const std::pair<const char*, const char*> cases[] = {
        {"[Setting]\nVersion=V\nlanguage=CN\n", "ReadBaseCfg err 1"},
        {"[Setting]\nBrand=B\nlanguage=CN\n", "ReadBaseCfg err 2"},
        {"[Other]\nBrand=B\nVersion=V\nlanguage=CN\n", "ReadBaseCfg err 1"},
    };
    for (auto [text, expected] : cases) {
        ResetSoftCfgForTests();
        folder_.write("Base.dat", text);
        std::string error;
        EXPECT_FALSE(ReadBaseCfg(error));
        EXPECT_EQ(error, expected);
    }
    // A missing file reports the same error as a missing Brand.
    std::filesystem::remove(folder_.path() / "Base.dat");
    std::string error;
    EXPECT_FALSE(ReadBaseCfg(error));
    EXPECT_EQ(error, "ReadBaseCfg err 1");
}

// Without "language" the user's locale picks the texts, the way desktop
// programs do: LC_ALL over LC_MESSAGES over LANG, "zh..." Chinese, else
// English; a pinned value wins over every locale. No retry is spent on it.
TEST_F(BaseDatTest, LanguageFollowsTheLocaleUnlessPinned) {
    // Traced cases: with LC_ALL and LC_MESSAGES empty, zh_TW in LANG still gives CN, so empty
    // values are passed over. LC_ALL=C gives EN although LANG is Chinese, so a set LC_ALL ends the
    // search whatever its value.
    struct Case {
        const char* pinned;  // the Base.dat value, or null
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "CN"},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", "EN"},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "EN"},
        {nullptr, nullptr, nullptr, nullptr, "EN"},
        {nullptr, "", "", "zh_TW.UTF-8", "CN"},
        {nullptr, "C", nullptr, "zh_CN.UTF-8", "EN"},
        {nullptr, nullptr, "zh_CN.UTF-8", "en_GB.UTF-8", "CN"},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "EN"},
        {"CN", "en_US.UTF-8", nullptr, "en_US.UTF-8", "CN"},
        {"EN", nullptr, nullptr, "zh_CN.UTF-8", "EN"},
    };
    // The order matches values below, so names[i] pairs with values[i].
    const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Every variable is saved first. nullopt marks one that was unset, so it can be unset again
    // instead of set to empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const Case& c : cases) {
        ResetSoftCfgForTests();
        // Owner and Detail are present, so the only optional value that can be missing is
        // language, and the sleep check at the end isolates it.
        std::string text = "[Setting]\nBrand=B\nVersion=V\nOwner=o\nDetail=0\nNoPickFile=0\nNoNtfsMateFile=0\n"
                           "NoFixRecycle=0\nNoParseLsn=0\nDelFileTag=!\n";
        if (c.pinned)
            text += std::string("language=") + c.pinned + "\n";
        folder_.write("Base.dat", text);
        const char* values[] = {c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        const std::uint64_t sleptBefore = clock_.totalSleptMs();
        std::string error;
        EXPECT_TRUE(ReadBaseCfg(error)) << error;
        EXPECT_EQ(GetBaseCfg("language"), c.expected)
            << (c.pinned ? c.pinned : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
        EXPECT_EQ(clock_.totalSleptMs(), sleptBefore);
    }
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

TEST_F(BaseDatTest, ReadsUtf16Files) {
    // The file is written as UTF-16LE with a byte-order mark. The non-ASCII brand comes back as
    // UTF-8, and the mark comes back as a UTF-16 unit.
    folder_.write("Base.dat", cfgtest::utf16File("[Setting]\nBrand=Bränd\nVersion=V\nlanguage=CN\nDelFileTag=¤\n"));
    std::string error;
    ASSERT_TRUE(ReadBaseCfg(error));
    EXPECT_EQ(GetBaseCfg("Brand"), "Bränd");
    EXPECT_EQ(app_state::deletedNameMark(), u'¤');
}

TEST_F(BaseDatTest, ChannelTagTakesTheBaseDetailForAOneCharacterCode) {
    folder_.write("Base.dat", kFull);
    std::string error;
    ASSERT_TRUE(ReadBaseCfg(error));
    // A one-character code is replaced by Detail, ab, and the tag is upper-cased with Version's
    // GENERAL before the code. A two-character code such as 77 is used as it stands.
    app_state::setChannelCode("0");
    EXPECT_EQ(GetChannelTag(), "DR-GENERAL-AB");
    EXPECT_EQ(app_state::channelCode(), "ab") << "kept for the rest of the run";
    app_state::setChannelCode("77");
    EXPECT_EQ(GetChannelTag(), "DR-GENERAL-77");
}

}  // namespace
