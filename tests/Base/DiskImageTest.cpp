// The imaging edition's path file, free-space margins, source test and
// summary text.
#include "Base/DiskImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Base/LangText.h"
#include "Platform/Folders.h"
#include "tests/support/LanguageTexts.h"

namespace {

namespace fs = std::filesystem;

// Points the data folder at a temp directory named by the process ID, so ClonePath.txt is written
// and read there; TearDown unsets it and removes the directory.
class ClonePathFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("clonepath-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        platform::setDataFolderForTests(dir.string());
    }
    void TearDown() override {
        platform::setDataFolderForTests("");
        fs::remove_all(dir);
    }
    // Writes the bytes exactly as given, so damaged files can be built by hand.
    void writeRaw(const std::string& bytes) { std::ofstream(dir / "ClonePath.txt", std::ios::binary) << bytes; }
    fs::path dir;
};

TEST_F(ClonePathFileTest, SavedPathReadsBackWithItsCaseAsUtf16) {
    const std::string path = "/media/Backup/镜像/Disk One.KKD";
    ASSERT_TRUE(SaveClonePath(path));
    std::ifstream in(dir / "ClonePath.txt", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw.substr(0, 4), std::string("/\0m\0", 4));  // UTF-16LE, no signature
    EXPECT_NE(raw.substr(raw.size() - 2), std::string("\0\0", 2));  // no terminator
    std::string back;
    ASSERT_TRUE(LoadClonePath(back));
    EXPECT_EQ(back, path);
}

TEST_F(ClonePathFileTest, DamagedFilesGiveNoPath) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // 300 letters and a slash make 301 UTF-16 units, which is over the 518-byte limit that load
    // enforces.
    const std::string longPath = "/" + std::string(300, 'a');  // 602 bytes in UTF-16
    std::string longRaw;
    for (char c : longPath)
        longRaw += std::string{c, '\0'};
    // Each damaged file must make LoadClonePath fail and leave its output untouched.
    for (const Case& c : {Case{"two bytes", std::string("/\0", 2)}, Case{"not absolute", std::string("a\0b\0", 4)},
                          Case{"empty text", std::string(6, '\0')}, Case{"over 518 bytes", longRaw}}) {
        SCOPED_TRACE(c.what);
        writeRaw(c.bytes);
        std::string out = "kept";
        EXPECT_FALSE(LoadClonePath(out));
        EXPECT_EQ(out, "kept");
    }
    // A missing file must fail as well.
    fs::remove(dir / "ClonePath.txt");
    std::string out;
    EXPECT_FALSE(LoadClonePath(out));
    // Three bytes is the least: "/" and an odd byte that ends it.
    writeRaw(std::string("/\0x", 3));
    EXPECT_TRUE(LoadClonePath(out));
    EXPECT_EQ(out, "/x");
}

TEST(DiskImageTest, MarginsOnTheSystemVolumeAndElsewhere) {
    // The margin added to the image size depends on whether the target is the system volume.
    EXPECT_EQ(ImageBytesNeeded(1000, true), 1000 + 947912704u);
    EXPECT_EQ(ImageBytesNeeded(1000, false), 1000 + 524288000u);
}

TEST(DiskImageTest, SummaryUsesTheCountsAndSizes) {
    ASSERT_TRUE(testing_support::LoadLanguageTexts("CN"));
    ImagingTotals t;
    // Default totals have handled nothing, and the rate is then reported as 100%.
    EXPECT_NE(FormatCloneResult(t).find("镜像成功率: 100%"), std::string::npos);  // nothing handled
    t = {10, 0, 10, 80ull << 20, 80ull << 20, 0};
    EXPECT_EQ(FormatCloneResult(t), "总镜像: 80.00(MB) 镜像成功: 80.00(MB) 镜像失败: 0(B) 镜像成功率: 100%");
    // Two thirds gives 66%: the rate is cut off, not rounded up to 67.
    t = {2, 1, 3, 24ull << 20, 16ull << 20, 8ull << 20};
    EXPECT_NE(FormatCloneResult(t).find("镜像成功率: 66%"), std::string::npos);
    // In English the same figures, no Chinese.
    ClearLangTexts();
    // Texts are cleared before English is loaded, so no Chinese text remains.
    ASSERT_TRUE(testing_support::LoadLanguageTexts("EN"));
    EXPECT_EQ(FormatCloneResult(t), "Total: 24.00(MB)  read: 16.00(MB)  failed: 8.00(MB)  success rate: 66%");
    ClearLangTexts();
}

TEST(DiskImageTest, TheSourceImageFileItselfIsOnTheSource) {
    const fs::path dir = fs::temp_directory_path() / ("onsource-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "src.img") << "x";
    CPartInfo source;
    source.openPath = (dir / "src.img").string();
    // A path to the source image file itself, even one written through '.', counts as on the
    // source; another file in the same folder and a missing source image do not.
    EXPECT_TRUE(IsPathOnSourceDevice((dir / "src.img").string(), source));
    EXPECT_TRUE(IsPathOnSourceDevice((dir / "." / "src.img").string(), source));
    EXPECT_FALSE(IsPathOnSourceDevice((dir / "other.KKD").string(), source));
    source.openPath = (dir / "gone.img").string();
    EXPECT_FALSE(IsPathOnSourceDevice((dir / "gone.img").string(), source));
    fs::remove_all(dir);
}

}  // namespace
