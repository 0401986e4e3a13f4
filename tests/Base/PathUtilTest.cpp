/*
 * Tests the path helpers against real and made-up paths. They check which characters a file name
 * may hold, how a bad last component is repaired, how a path splits into parts and is joined, and
 * how a single name is made usable. They also check whether a path lies inside a folder and which
 * addresses may be opened. Folder tests build a pid-named directory under the temporary directory
 * and remove it afterwards.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Base/PathUtil.h"

namespace fs = std::filesystem;

TEST(PathUtilTest, FileNameCharacters) {
    // The rejected set covers separators, wildcard and quote punctuation, control characters, 0x7f
    // and 'é'. Accepted and rejected cases meet at U+9FA5 and U+9FA6, testing both sides of that
    // edge.
    for (char32_t c : {U'\\', U'/', U':', U'*', U'?', U'"', U'<', U'>', U'|', U'\x01', U'\x7f', U'é', U'\x9FA6'})
        EXPECT_FALSE(IsValidFileNameChar(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U' ', U'~', U'\x4E00', U'\x9FA5'})
        EXPECT_TRUE(IsValidFileNameChar(c)) << static_cast<unsigned>(c);
    const unsigned char ok[3] = {'T', 'X', 26}, bad[3] = {'T', '*', 'T'};
    EXPECT_TRUE(IsValidFatExtension(ok));
    EXPECT_FALSE(IsValidFatExtension(bad));
}

TEST(PathUtilTest, FixLastPathNameTouchesOnlyTheLastComponent) {
    std::string path = "/tmp/a?b/x?y*z/";
    // The trailing slash is dropped and the length otherwise stays the same. "/tmp/a?b/" keeps its
    // '?' because only the last component is touched, and its '?' and '*' become digits. A name
    // with nothing to repair returns false.
    ASSERT_TRUE(FixLastPathName(path));
    ASSERT_EQ(path.size(), std::string("/tmp/a?b/x?y*z").size());
    EXPECT_EQ(path.substr(0, 9), "/tmp/a?b/");
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(path[10])));
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(path[12])));
    EXPECT_EQ(path[9], 'x');
    std::string none = "name";
    EXPECT_FALSE(FixLastPathName(none));
}

TEST(PathUtilTest, SplitPathParts) {
    std::list<std::string> parts;
    EXPECT_TRUE(SplitPathParts("C:\\dir\\a", parts));
    EXPECT_EQ(parts, (std::list<std::string>{"dir", "a"}));
    parts.clear();
    EXPECT_FALSE(SplitPathParts("C:\\", parts));
    EXPECT_TRUE(parts.empty());
    // Surrounding blanks are trimmed, and both '\\' and '/' separate parts. A bare drive root
    // yields no parts and false.
    EXPECT_TRUE(SplitPathParts("  /home/user/file.txt ", parts));
    EXPECT_EQ(parts, (std::list<std::string>{"home", "user", "file.txt"}));
}

TEST(PathUtilTest, JoinAndExists) {
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("", "b"), "b");
    fs::path dir = fs::temp_directory_path() / ("pathutil_test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::string folder = dir.string();
    ASSERT_TRUE(MakeFolder(folder));
    EXPECT_TRUE(PathExists(folder));
    std::ofstream(dir / "file1.txt") << "x";
    EXPECT_TRUE(PathExists((dir / "file1.txt").string()));
    EXPECT_FALSE(PathExists((dir / "file*.txt").string())) << "no wildcards";
    EXPECT_FALSE(PathExists(""));
    // MakeFolder may rewrite the name it is given. The repaired path still contains "bad" and
    // names a real directory.
    std::string repaired = (dir / "bad\x01name").string();
    ASSERT_TRUE(MakeFolder(repaired));
    EXPECT_NE(repaired.find("bad"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(repaired));
    fs::remove_all(dir);
}

TEST(PathUtilTest, SanitizePathPart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.doc", "report.doc"}, {"..", "_.."}, {".", "_."}, {"", "_"},
        {"../x", ".._x"},            {"a\\b", "a_b"}, {"c:d", "c:d"}, {std::string("n\0l", 3), "n_l"},
        {"tab\there", "tab_here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SanitizePathPart(c.in), c.out);

    // 250 copies of a 3-byte UTF-8 character make 750 bytes, plus ".txt". The cut result must fit
    // 255 bytes, keep the extension and hold only whole 3-byte characters before it.
    std::string longCjk;
    for (int i = 0; i < 250; ++i)
        longCjk += "文";
    longCjk += ".txt";
    std::string cut = SanitizePathPart(longCjk);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
    EXPECT_EQ((cut.size() - 4) % 3, 0u) << "cut at a character boundary";
}

TEST(PathUtilTest, PathIsInside) {
    EXPECT_TRUE(PathIsInside("/save", "/save/a/b"));
    EXPECT_TRUE(PathIsInside("/save/", "/save/a"));
    // Paths are checked by their components. A ".." escape, a sibling sharing the prefix
    // ("/saved") and the folder itself are all outside.
    EXPECT_FALSE(PathIsInside("/save", "/save/../etc/passwd"));
    EXPECT_FALSE(PathIsInside("/save", "/saved/x"));
    EXPECT_FALSE(PathIsInside("/save", "/save"));
}

TEST(PathUtilTest, OnlyWebAddressesOpen) {
    // http and https pass in any letter case. file: passes only when the second argument is true,
    // and other schemes, bare paths, blanks inside the address and an empty string fail.
    EXPECT_TRUE(IsOpenableUrl("https://example.invalid/help", false));
    EXPECT_TRUE(IsOpenableUrl("HTTP://example.invalid", false));
    EXPECT_FALSE(IsOpenableUrl("file:///tmp/x.jpg", false));
    EXPECT_TRUE(IsOpenableUrl("file:///tmp/x.jpg", true));
    EXPECT_FALSE(IsOpenableUrl("javascript:alert(1)", true));
    EXPECT_FALSE(IsOpenableUrl("/usr/bin/xterm", true));
    EXPECT_FALSE(IsOpenableUrl("https://a b", false));
    EXPECT_FALSE(IsOpenableUrl("", false));
}
