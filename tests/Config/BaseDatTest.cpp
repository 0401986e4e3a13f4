#include <gtest/gtest.h>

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
    EXPECT_EQ(GetBaseCfg("version:"), "General");
    EXPECT_EQ(GetBaseCfg("LANGUAGE"), "EN");
    EXPECT_EQ(GetBaseCfg("NoPickFile"), "1");
    EXPECT_EQ(GetBaseCfg("DelFileTag"), "") << "the mark is not a table value";
    EXPECT_EQ(app_state::deletedNameMark(), u'~');
}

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
    const std::pair<const char*, const char*> cases[] = {
        {"[Setting]\nVersion=V\nlanguage=CN\n", "ReadBaseCfg err 1"},
        {"[Setting]\nBrand=B\nlanguage=CN\n", "ReadBaseCfg err 2"},
        {"[Setting]\nBrand=B\nVersion=V\n", "ReadBaseCfg err 3"},
        {"[Other]\nBrand=B\nVersion=V\nlanguage=CN\n", "ReadBaseCfg err 1"},
    };
    for (auto [text, expected] : cases) {
        ResetSoftCfgForTests();
        folder_.write("Base.dat", text);
        std::string error;
        EXPECT_FALSE(ReadBaseCfg(error));
        EXPECT_EQ(error, expected);
    }
    std::filesystem::remove(folder_.path() / "Base.dat");
    std::string error;
    EXPECT_FALSE(ReadBaseCfg(error));
    EXPECT_EQ(error, "ReadBaseCfg err 1");
}

TEST_F(BaseDatTest, ReadsUtf16Files) {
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
    app_state::setChannelCode("0");
    EXPECT_EQ(GetChannelTag(), "DR-GENERAL-AB");
    EXPECT_EQ(app_state::channelCode(), "ab") << "kept for the rest of the run";
    app_state::setChannelCode("77");
    EXPECT_EQ(GetChannelTag(), "DR-GENERAL-77");
}

}  // namespace
