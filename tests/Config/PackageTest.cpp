/*
 * Runs InitSoftCfg end to end. install writes Base.dat and a ZIP of members, scrambles the ZIP
 * with a fixed mask into Recovery.dat and registers the matching check. init runs the start-up and
 * keeps the error text and the result apart. The tests then read settings, texts, switches and
 * skins, or the error each broken package yields; the BuiltPackageTest cases load the Base.dat and
 * Recovery.dat from PROGRAM_BIN_DIR instead. A manual clock takes any retry waits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "Base/Config.h"
#include "Base/ConfigPackage.h"
#include "Base/LangText.h"
#include "PackageFixture.h"
#include "Platform/Clock.h"
#include "Platform/CodePage.h"

namespace fs = std::filesystem;

namespace {

using cfgtest::ScratchProgramFolder;

// Every optional value is present, so no retry is spent. Brand Acme names the member folder, and
// Version Pro names the edition prefix and the banner.
const std::string kBaseDat =
    "[Setting]\nBrand=Acme\nVersion=Pro\nlanguage=EN\nOwner=o\nDetail=d\nNoPickFile=0\nNoNtfsMateFile=0\n"
    "NoFixRecycle=0\nNoParseLsn=0\nDelFileTag=!\n";

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override { platform::setClock(nullptr); }

    // Writes Base.dat and a package of these members; the check accepts it.
    void install(const std::map<std::string, std::string>& members, const std::string& baseDat = kBaseDat) {
        folder_.write("Base.dat", baseDat);
        std::string archive = cfgtest::zipArchive(members);
        // check_ is a member, so the pointer handed over stays valid for the test.
        check_ = cfgtest::scramble(archive, 0xA55A);
        SetPackageCheckForTests(&check_);
        folder_.write("Recovery.dat", archive);
    }

    // Pro-Key: 116 must win over Default-Key: 3. The skins sit under the brand folder and are
    // found by their path below it.
    static std::map<std::string, std::string> members() {
        return {
            {"Acme/VerCfg.txt", cfgtest::utf16File("Default-Key: 3\nPro-Key: 116\nPro-MovFragRecovery: 1\n"
                                                   "Default-VideoSample02: 1 \n")},
            {"Lang/EN.txt", cfgtest::utf16File("// texts\nSureQuit: Quit now?\n")},
            {"Lang/CN.txt", cfgtest::utf16File("SureQuit: 退出？\n")},
            {"Acme/Dlg/MainDlg.bmp", "BM-main"},
            {"Acme/Banner/Pro.bmp", "BM-banner"},
            {"Acme/Dev/PartIco.png", "\x89PNG-icon"},
        };
    }

    // The error and the result are kept apart because some failures leave the error empty.
    std::string init() {
        std::string error;
        ok_ = InitSoftCfg(error);
        return error;
    }

    platform::ManualClock clock_;
    ScratchProgramFolder folder_;
    PackageCheck check_;
    bool ok_ = false;
};

TEST_F(PackageTest, StartUpLoadsSettingsTextsSwitchesAndSkins) {
    install(members());
    EXPECT_EQ(init(), "");
    ASSERT_TRUE(ok_);
    EXPECT_EQ(GetCfgKeyValue(), 116);
    EXPECT_EQ(GetLangText("SureQuit"), "Quit now?");
    EXPECT_EQ(MovFragRecoveryFlag.load(), 1);
    EXPECT_EQ(MtsFragRecoveryFlag.load(), 0);
    EXPECT_EQ(VideoSampleFlags[2].load(), 1) << "a trailing blank is trimmed";
    EXPECT_EQ(VideoSampleFlags[0].load(), 0);
    // Skin paths are looked up without regard to case.
    const SkinFileData* main = GetSkinBitmap("dlg/MAINDLG.bmp");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main->bytes), main->size), "BM-main");
    EXPECT_NE(GetSkinBitmap("Banner/Pro.bmp"), nullptr);
    EXPECT_NE(GetSkinBitmap("DEV/PARTICO.PNG"), nullptr);
    EXPECT_EQ(GetSkinBitmap("Dlg/ChildDlg.bmp"), nullptr) << "a skin the package lacks is skipped";
}

TEST_F(PackageTest, APackageWithoutTheEditionBannerStillLoads) {
    auto m = members();
    m.erase("Acme/Banner/Pro.bmp");
    install(m);
    init();
    EXPECT_TRUE(ok_);
    EXPECT_EQ(GetSkinBitmap("Banner/Pro.bmp"), nullptr);
}

TEST_F(PackageTest, DamagedOrForeignPackagesAreRefused) {
    install(members());
    const std::string good = cfgtest::readFile(folder_.path() / "Recovery.dat");
    std::string changed = good;
    // One flipped bit in the middle, and below it one extra byte, both fail with error 3.
    changed[changed.size() / 2] ^= 0x01;
    folder_.write("Recovery.dat", changed);
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 3");

    folder_.write("Recovery.dat", good + "x");
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 3");

    folder_.write("Recovery.dat", "");
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 1");
    // LoadPackageSkins runs on its own here and fails for an empty file as it does for a missing
    // one.
    EXPECT_FALSE(LoadPackageSkins()) << "the skin step of an empty file fails (InitSoftCfg err 1)";
    fs::remove(folder_.path() / "Recovery.dat");
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 1");
    EXPECT_FALSE(ok_);
    EXPECT_FALSE(LoadPackageSkins());
}

TEST_F(PackageTest, MissingMembersNameTheirStep) {
    auto noEdition = members();
    noEdition.erase("Acme/VerCfg.txt");
    install(noEdition);
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 4") << "although the language member exists";

    auto commentsOnly = members();
    commentsOnly["Acme/VerCfg.txt"] = cfgtest::utf16File("// nothing here\n");
    // The reset between installs stops values loaded by the earlier start-up from satisfying the
    // next one.
    ResetSoftCfgForTests();
    install(commentsOnly);
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 4");

    ResetSoftCfgForTests();
    // A language with no member fails with error 5 and leaves the texts unloaded. The optional
    // values missing from this Base.dat only cost manual-clock time.
    install(members(), "[Setting]\nBrand=Acme\nVersion=Pro\nlanguage=FR\n");
    EXPECT_EQ(init(), "GetSoftCfgFromFile err 5");
    EXPECT_EQ(LangLoaded.load(), 0);
}

TEST_F(PackageTest, AnEmptyEditionCodeStopsTheStartWithoutAText) {
    auto m = members();
    // Without any Key line the edition code is empty, and InitSoftCfg returns false with no error
    // text.
    m["Acme/VerCfg.txt"] = cfgtest::utf16File("Default-Splash: 1\n");
    install(m);
    EXPECT_EQ(init(), "");
    EXPECT_FALSE(ok_);
}

TEST_F(PackageTest, UnscramblingLeavesAnOddLastByte) {
    // The result fits each byte pair XOR-ed with the mask's low byte, then its high byte:
    // 0x01^0x34 = 0x35 and 0x02^0x12 = 0x10. The third byte has no partner and stays as it is.
    std::string bytes = "\x01\x02\x03";
    UnscramblePackage(std::as_writable_bytes(std::span(bytes.data(), bytes.size())), 0x1234);
    EXPECT_EQ(bytes, std::string("\x35\x10\x03"));
}

// The user's locale for as long as the object lives (LC_ALL, which wins).
class LocaleForTest {
public:
    // The previous LC_ALL is kept, if any, so the destructor can restore it or unset it.
    explicit LocaleForTest(const char* locale) {
        if (const char* old = std::getenv("LC_ALL"))
            old_ = old;
        ::setenv("LC_ALL", locale, 1);
    }
    ~LocaleForTest() {
        if (old_)
            ::setenv("LC_ALL", old_->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> old_;
};

// The package the build made, beside the program with the default Base.dat,
// which leaves the language to the locale: a Chinese desktop gets the
// Chinese texts and pictures, any other the English ones.
TEST(BuiltPackageTest, LoadsWithTheDefaultInstallationAndHoldsEverySkin) {
    platform::ManualClock clock;
    platform::setClock(&clock);
    std::string englishSplash;
    // English runs first, so englishSplash is filled before the Chinese splash is compared to it.
    // Each pass gets its own folder and locale.
    for (const char* locale : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        LocaleForTest user(locale);
        ScratchProgramFolder folder;
        fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Base.dat", folder.path() / "Base.dat");
        fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Recovery.dat", folder.path() / "Recovery.dat");
        std::string error;
        ASSERT_TRUE(InitSoftCfg(error)) << error;
        // Only the zh locale starts with z.
        const bool chinese = locale[0] == 'z';
        EXPECT_EQ(GetBaseCfg("language"), chinese ? "CN" : "EN");
        EXPECT_EQ(GetLangText("SureQuit"), chinese ? "确定要退出软件吗？" : "Are you sure you want to quit?");
        const SkinFileData* splash = GetSkinBitmap("Other/Splash.bmp");
        ASSERT_NE(splash, nullptr);
        const std::string bytes(reinterpret_cast<const char*>(splash->bytes), splash->size);
        if (chinese)
            EXPECT_NE(bytes, englishSplash) << "the splash's words are drawn per language";
        else
            englishSplash = bytes;
    }
    // A last load runs under the test's own environment, for the checks that do not depend on
    // language.
    ScratchProgramFolder folder;
    fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Base.dat", folder.path() / "Base.dat");
    fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Recovery.dat", folder.path() / "Recovery.dat");
    std::string error;
    ASSERT_TRUE(InitSoftCfg(error)) << error;
    EXPECT_EQ(clock.totalSleptMs(), 0u) << "the default Base.dat holds every optional value";
    EXPECT_EQ(GetBaseCfg("Version"), "General");
    EXPECT_EQ(GetCfgKeyValue(), 1);
    EXPECT_EQ(MovFragRecoveryFlag.load() + MtsFragRecoveryFlag.load(), 0) << "the general edition";

    const std::vector<std::string> names = SkinFileNames();
    ASSERT_EQ(names.size(), 105u);
    for (const std::string& name : names) {
        std::string mixed = name;
        // Every even-index character is upper-cased to show that lookup ignores case; for example,
        // dlg/a.bmp becomes DlG/A.BmP.
        for (std::size_t i = 0; i < mixed.size(); i += 2)
            mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
        const SkinFileData* skin = GetSkinBitmap(mixed);
        ASSERT_NE(skin, nullptr) << name;
        // At most four bytes are taken, so a short file is not read past its end. PNG members must
        // start with \x89PNG and the rest with BM.
        const std::string head(reinterpret_cast<const char*>(skin->bytes), std::min<std::size_t>(skin->size, 4));
        EXPECT_EQ(head.substr(0, name.ends_with(".png") ? 4 : 2), name.ends_with(".png") ? "\x89PNG" : "BM") << name;
    }
    platform::setClock(nullptr);
}

TEST(BuiltPackageTest, EveryTestInstallationLoads) {
    // Each installation file from res/test is loaded with the built package, with a fresh clock
    // and folder for each pass.
    for (const char* dat : {"Base-English.dat", "Base-Imaging.dat", "Base-Required.dat", "Base-MtsVideo.dat"}) {
        platform::ManualClock clock;
        platform::setClock(&clock);
        ScratchProgramFolder folder;
        fs::copy_file(fs::path(SOURCE_ROOT) / "res/test" / dat, folder.path() / "Base.dat");
        fs::copy_file(fs::path(PROGRAM_BIN_DIR) / "Recovery.dat", folder.path() / "Recovery.dat");
        std::string error;
        EXPECT_TRUE(InitSoftCfg(error)) << dat << ": " << error;
        EXPECT_FALSE(GetLangText("OK").empty()) << dat;
        EXPECT_NE(GetSkinBitmap("Banner/" + GetBaseCfg("Version") + ".bmp"), nullptr) << dat;
        // 8-bit texts on media follow the installation's language.
        EXPECT_EQ(platform::ansiCodePage(), GetBaseCfg("language") == "CN" ? platform::CodePage::Cp936
                                                                           : platform::CodePage::Cp1252)
            << dat;
        // The clock is cleared before the pass's clock goes out of scope at the end of the loop
        // body.
        platform::setClock(nullptr);
    }
}

}  // namespace
