// The machine-wide values in the registry folder, and the brand tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Base/Config.h"
#include "Base/Registry.h"
#include "Platform/Clock.h"
#include "PackageFixture.h"

namespace fs = std::filesystem;

namespace {

// A scratch program folder whose package names the key "Maker/Product".
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        SetCfgValue(SoftCfgTable(), "Default-Company:", "Maker");
        SetCfgValue(SoftCfgTable(), "Default-LocalName:", "Product");
        SoftCfgLoaded.store(1);
        // key_ is only a path here and nothing creates it, so each test starts without the key
        // unless it calls makeKey.
        key_ = folder_.path() / "Registry/SOFTWARE/Maker/Product";
    }
    void makeKey() { fs::create_directories(key_); }
    void writeRaw(const std::string& name, const std::string& bytes) {
        // Writes the bytes verbatim in binary mode, bypassing RegWriteAppValue, to store encodings
        // the writer would not produce.
        std::ofstream(key_ / name, std::ios::binary) << bytes;
    }

    cfgtest::ScratchProgramFolder folder_;
    fs::path key_;
};

TEST_F(RegistryTest, WithoutTheKeyNothingIsReadOrCreated) {
    std::string value = "kept";
    EXPECT_FALSE(RegReadAppValue(value, "RunNum"));
    EXPECT_FALSE(RegWriteAppValue("1", "RunNum"));
    // The refused write must not create any part of the Registry folder tree.
    EXPECT_FALSE(fs::exists(folder_.path() / "Registry"));
    // With no key there is no stored value, and the detail code falls back to "0".
    EXPECT_EQ(GetDetailCode(), "0");
}

TEST_F(RegistryTest, ValuesRoundTripAsUtf16WithoutTerminator) {
    makeKey();
    EXPECT_EQ(AppRegistryKeyFolder(), key_.string() + "/");
    EXPECT_TRUE(RegWriteAppValue("1", "RunNum"));
    // "1" is stored as UTF-16LE, 0x31 then 0x00, with no terminating zero pair after it.
    EXPECT_EQ(cfgtest::readFile(key_ / "RunNum"), std::string("1\0", 2));
    std::string value;
    EXPECT_TRUE(RegReadAppValue(value, "RunNum"));
    EXPECT_EQ(value, "1");
    // Non-ASCII text goes in as UTF-8, is stored as UTF-16 and must come back byte for byte.
    EXPECT_TRUE(RegWriteAppValue("代码-7", "ServeCode"));
    EXPECT_TRUE(RegReadAppValue(value, "ServeCode"));
    EXPECT_EQ(value, "代码-7");
    // An empty value exists but reads as missing.
    EXPECT_TRUE(RegWriteAppValue("", "JoinImproveSoft"));
    EXPECT_FALSE(RegReadAppValue(value, "JoinImproveSoft"));
    // The text ends at the first zero character.
    writeRaw("Detail", std::string("a\0b\0\0\0c\0", 8));
    EXPECT_TRUE(RegReadAppValue(value, "Detail"));
    EXPECT_EQ(value, "ab");
}

TEST_F(RegistryTest, ValuesPast260BytesCannotBeRead) {
    makeKey();
    std::string value;
    // 130 characters take 260 bytes in UTF-16, the largest that reads back; 131 take 262 bytes,
    // which are written but refused on reading.
    EXPECT_TRUE(RegWriteAppValue(std::string(130, 'x'), "ServeCode"));
    EXPECT_TRUE(RegReadAppValue(value, "ServeCode"));
    EXPECT_EQ(value.size(), 130u);
    EXPECT_TRUE(RegWriteAppValue(std::string(131, 'x'), "ServeCode"));
    EXPECT_FALSE(RegReadAppValue(value, "ServeCode"));
}

TEST_F(RegistryTest, DetailCodeIsLettersAndDigitsOrZero) {
    makeKey();
    // Only a value made entirely of ASCII letters and digits comes back; missing, empty, a hyphen,
    // a space or non-ASCII letters all give "0".
    const struct {
        const char* stored;  // nullptr: missing
        const char* code;
    } cases[] = {{nullptr, "0"}, {"", "0"}, {"a7Z9", "a7Z9"}, {"ab-12", "0"}, {"a b", "0"}, {"渠道", "0"}};
    for (const auto& c : cases) {
        // Removing the value first keeps one case's value from leaking into the next and leaves
        // the missing case with no file.
        fs::remove(key_ / "Detail");
        if (c.stored) {
            ASSERT_TRUE(RegWriteAppValue(c.stored, "Detail"));
        }
        EXPECT_EQ(GetDetailCode(), c.code) << (c.stored ? c.stored : "(missing)");
    }
}

TEST_F(RegistryTest, KeyNamesStayOneFolderEach) {
    SetCfgValue(SoftCfgTable(), "Default-LocalName:", "Video (MP4/MOV) 100%");
    // '/' becomes %2F and '%' becomes %25, so the name stays a single folder; spaces and
    // parentheses are kept as they are.
    EXPECT_EQ(AppRegistryKeyFolder(), (folder_.path() / "Registry/SOFTWARE/Maker/Video (MP4%2FMOV) 100%25/").string());
    // Company names that are empty or a dot entry give no key folder at all.
    for (const char* bad : {"", ".", ".."}) {
        SetCfgValue(SoftCfgTable(), "Default-Company:", bad);
        EXPECT_EQ(AppRegistryKeyFolder(), std::nullopt) << bad;
    }
    std::vector<char> bytes;
    // Names that climb out of the base folder are refused by both the raw read and the raw write.
    EXPECT_FALSE(RegRawRead(folder_.path().string() + "/", "../x", bytes));
    EXPECT_FALSE(RegRawWrite(folder_.path().string() + "/", "..", "x", 1));
}

// Matching is exact and case-sensitive: a brand in another case matches neither test, and an empty
// brand matches none.
TEST(BrandTest, OwnAndFennickBrands) {
    cfgtest::ScratchProgramFolder folder;
    const struct {
        const char* brand;
        bool own, fennick;
    } cases[] = {{"DiskRecovery", true, false}, {"Keltro", true, false},  {"Dravenly", true, false},
                 {"Quorvale", true, false},     {"keltro", false, false}, {"Fennick", false, true},
                 {"FENNICK", false, false},     {"", false, false}};
    for (const auto& c : cases) {
        SetCfgValue(BaseCfgTable(), "Brand:", c.brand);
        EXPECT_EQ(IsOwnBrand(), c.own) << c.brand;
        EXPECT_EQ(IsFennickBrand(), c.fennick) << c.brand;
    }
}

TEST(BrandTest, ShippedAndForeignInstallations) {
    platform::ManualClock clock;  // no waits for optional Base.dat values
    // The manual clock is installed before ReadBaseCfg and cleared at the end so it does not
    // outlive this test.
    platform::setClock(&clock);
    for (const auto& [dat, own] : {std::pair{"Base-English.dat", true}, std::pair{"Base-Foreign.dat", false}}) {
        cfgtest::ScratchProgramFolder folder;
        // Each Base.dat goes into a fresh scratch folder; the English one must read as an own
        // brand, the foreign one not, and neither passes IsFennickBrand.
        fs::copy_file(fs::path(SOURCE_ROOT) / "res/test" / dat, folder.path() / "Base.dat");
        std::string error;
        ASSERT_TRUE(ReadBaseCfg(error)) << dat << ": " << error;
        EXPECT_EQ(IsOwnBrand(), own) << dat;
        EXPECT_FALSE(IsFennickBrand()) << dat;
    }
    platform::setClock(nullptr);
}

}  // namespace
