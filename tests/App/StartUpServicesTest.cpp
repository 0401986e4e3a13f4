// The start-up services: the run-state file, the run counter, the support
// code, the system version text, the pending notice and the multibyte
// conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <thread>

#include "App/StartUpServices.h"
#include "Base/AppState.h"
#include "Base/Registry.h"
#include "Platform/CodePage.h"
#include "ScratchInstall.h"
#include "tests/support/FakeAppServices.h"

using testing_support::RecordingReportSink;
using testing_support::ScratchInstall;

namespace {

// A run-state line ending in `state`: 21 characters as written, or 20
// (the blank dropped) or 22 (a second digit) to be skipped.
std::string line(char state, std::size_t length = 21) {
    // The timestamp is 19 characters, so a blank and the state digit give the 21 of a written
    // line; the cases change only the length and the final digit.
    const std::string time = "2024-05-01 10:00:00";
    if (length == 20)
        return time + state;
    // A 22-character line keeps the blank and puts a '0' before the state, so it still ends in the
    // state digit but has the wrong length.
    if (length == 22)
        return time + " 0" + state;
    return time + " " + state;
}

TEST(RunInfoTest, StatesAfterTheLastNormalEndDecide) {
    const std::string crlf = "\r\n";
    // WriteRunInfo(0) appends one more state-0 line before the check, and the reported count is
    // the number of 0 lines after the last '1', minus the one just appended. For example, "0 1 0"
    // plus the new line leaves two 0 lines after the '1', which reports 1 and returns 0, while "0
    // 1 0 0" reports 2 and returns 1. In the skip case, only the new line counts, so nothing is
    // reported.
    const struct Case {
        const char* name;
        std::string before;
        int result;
        const char* report;  // nullptr: none
    } cases[] = {
        {"first run", "", 0, nullptr},
        {"0 1", line('0') + crlf + line('1') + crlf, 0, nullptr},
        {"0 1 0", line('0') + crlf + line('1') + crlf + line('0') + crlf, 0, "Last run failed 1   "},
        {"0 1 0 0", line('0') + crlf + line('1') + crlf + line('0') + crlf + line('0') + crlf, 1,
         "Last run failed 2   "},
        {"20 and 22 characters skipped",
         line('0') + crlf + line('1') + crlf + line('0', 20) + crlf + line('0', 22) + crlf, 0, nullptr},
        {"LF only", line('1') + "\n" + line('0') + "\n" + line('0') + "\n", 1, "Last run failed 2   "},
    };
    for (const Case& c : cases) {
        ScratchInstall install;
        // A fixed version text makes each report end in a known tail: the version followed by
        // three blanks.
        app_state::setSystemVersionText("6.1.64");
        RecordingReportSink reports;
        // The first-run case writes no file, so WriteRunInfo has to create it.
        if (!c.before.empty())
            install.write("RunInfo.txt", c.before);
        WriteRunInfo(0);
        const std::string after = install.read("RunInfo.txt");
        // The earlier lines must stay byte for byte, CRLF or LF alike, so the write only appends.
        ASSERT_EQ(after.substr(0, c.before.size()), c.before) << c.name;
        // Whatever the old endings were, the appended part is exactly one timestamped state-0 line
        // ending in CRLF.
        EXPECT_TRUE(std::regex_match(after.substr(c.before.size()),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 0\r\n)")))
            << c.name << ": " << after.substr(c.before.size());
        EXPECT_EQ(CheckLastRunInfo(), c.result) << c.name;
        const auto events = reports.events();
        if (!c.report) {
            EXPECT_TRUE(events.empty()) << c.name;
            continue;
        }
        // A failed run gives exactly one event with code 1, sent at once, and no other event.
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].code, 1u);
        EXPECT_FALSE(events[0].queued) << "sent at once";
        EXPECT_EQ(events[0].text, std::string(c.report) + "6.1.64   ") << c.name;
    }
}

TEST(RunInfoTest, OnlyOwnBrandsKeepTheFile) {
    // With a brand other than the default, neither write leaves a file and the check finds nothing
    // to report.
    ScratchInstall install("Ostwyn");
    WriteRunInfo(0);
    WriteRunInfo(1);
    EXPECT_FALSE(std::filesystem::exists(install.path() / "RunInfo.txt"));
    EXPECT_EQ(CheckLastRunInfo(), 0);
}

TEST(RunInfoTest, AFileThatCannotBeOpenedIsSkipped) {
    ScratchInstall install;
    // A directory under the file's name makes opening fail; both calls go on without a report and
    // the check returns 0.
    std::filesystem::create_directory(install.path() / "RunInfo.txt");
    RecordingReportSink reports;
    WriteRunInfo(0);
    EXPECT_EQ(CheckLastRunInfo(), 0);
    EXPECT_TRUE(reports.events().empty());
}

TEST(RunCountTest, CountsFromTheFirstCharacter) {
    ScratchInstall install;
    std::string stored;
    // When the value is missing, the call returns 1 and stores "1".
    EXPECT_EQ(IncrementRunCount(), 1) << "missing";
    ASSERT_TRUE(RegReadAppValue(stored, "RunNum"));
    EXPECT_EQ(stored, "1");
    EXPECT_EQ(IncrementRunCount(), 2);
    ASSERT_TRUE(RegReadAppValue(stored, "RunNum"));
    EXPECT_EQ(stored, "2");

    // The result is the first character minus '0' plus one, and that character is stepped up in
    // place with the rest kept. '}' (125) gives 78 and "~x", and 'A' gives 18 and "B". '~' gives
    // 79 but is not stepped further.
    const struct {
        const char* before;
        int result;
        const char* after;
    } cases[] = {{"1", 2, "2"}, {"9", 10, ":"}, {"}x", 78, "~x"}, {"~", 79, "~"}, {"A", 18, "B"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(RegWriteAppValue(c.before, "RunNum"));
        EXPECT_EQ(IncrementRunCount(), c.result) << c.before;
        ASSERT_TRUE(RegReadAppValue(stored, "RunNum"));
        EXPECT_EQ(stored, c.after) << c.before;
    }
}

TEST(RunCountTest, WithoutTheKeyEveryStartIsTheFirst) {
    // Without the key folder nothing is stored, so each call sees no count and returns 1, and the
    // opt-in flag reads false.
    ScratchInstall install("DiskRecovery", false);
    EXPECT_EQ(IncrementRunCount(), 1);
    EXPECT_EQ(IncrementRunCount(), 1);
    EXPECT_FALSE(GetJoinImproveFlag());
}

TEST(ServeCodeTest, NineCharactersStayOthersAreReplaced) {
    ScratchInstall install;
    const std::regex shape(R"(\d{4}-\d{4})");
    // The digit at index 8 must equal the sum of the digits at 0-3 and 5-7, mod 10; the dash at 4
    // is skipped. For "1234-5678" that sum is 28, giving 8.
    auto checkDigitOk = [](const std::string& code) {
        int sum = 0;
        for (int i : {0, 1, 2, 3, 5, 6, 7})
            sum += code[i] - '0';
        return code[8] - '0' == sum % 10;
    };
    for (int i = 0; i < 50; ++i) {
        const std::string code = MakeServeCode();
        ASSERT_TRUE(std::regex_match(code, shape)) << code;
        EXPECT_TRUE(checkDigitOk(code)) << code;
    }
    // Stored codes of 8, 9 and 10 characters are tried. Only the 9-character one is returned as it
    // is, and any replacement is written back.
    for (const char* stored : {"1234-567", "1234-5678", "1234-56789"}) {
        ASSERT_TRUE(RegWriteAppValue(stored, "ServeCode"));
        const std::string code = GetServeCode();
        std::string now;
        ASSERT_TRUE(RegReadAppValue(now, "ServeCode"));
        EXPECT_EQ(now, code);
        if (std::string(stored).size() == 9) {
            EXPECT_EQ(code, stored) << "kept, its check digit never tested";
        } else {
            EXPECT_TRUE(std::regex_match(code, shape)) << stored;
            EXPECT_TRUE(checkDigitOk(code)) << stored;
        }
    }
}

TEST(OptInTest, OnlyOneMeansYes) {
    ScratchInstall install;
    // Only the exact value "1" turns the flag on; "11" does not, so this is neither a numeric nor
    // a prefix test.
    for (const auto& [value, on] : {std::pair{"1", true}, std::pair{"0", false}, std::pair{"11", false}}) {
        ASSERT_TRUE(RegWriteAppValue(value, "JoinImproveSoft"));
        EXPECT_EQ(GetJoinImproveFlag(), on) << value;
    }
}

TEST(OsVersionTest, MajorMinorAndWidth) {
    std::string text;
    GetOsVersionText(text);
    // The text is the major and minor numbers followed by ".64".
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.64)"))) << text;
}

TEST(PendingNoticeTest, OnlyAHigherLevelReplacesTheNotice) {
    ResetStartUpValuesForTests();
    EXPECT_EQ(PendingNotice().level, 0);
    // A notice replaces the current one only at a strictly higher level, starting from 0. Here
    // level 0 and the second level 2 are refused, level 3 wins, and the later 2 and -1 are dropped
    // with text and link unchanged.
    SetPendingNotice(0, "zero", "");
    EXPECT_EQ(PendingNotice().text, "") << "level 0 is not above 0";
    SetPendingNotice(2, "advised", "https://example.org/a");
    SetPendingNotice(2, "again", "https://example.org/b");
    EXPECT_EQ(PendingNotice().text, "advised");
    SetPendingNotice(3, "required", "https://example.org/c");
    SetPendingNotice(2, "advised later", "");
    SetPendingNotice(-1, "negative", "");
    const PendingNoticeData n = PendingNotice();
    EXPECT_EQ(n.level, 3);
    EXPECT_EQ(n.text, "required");
    EXPECT_EQ(n.link, "https://example.org/c");
    ResetStartUpValuesForTests();
}

TEST(PendingNoticeTest, WriterThreadAndReaderSeeWholeValues) {
    ResetStartUpValuesForTests();
    // Levels rise on every pass, so every write is taken and the last level is 2000.
    std::thread writer([] {
        for (int level = 1; level <= 2000; ++level) {
            SetPendingNotice(level, "notice " + std::to_string(level), "link " + std::to_string(level));
            SetUpdateLinkList({{"text " + std::to_string(level), "link " + std::to_string(level)}});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const PendingNoticeData n = PendingNotice();
        // Level, text and link must come from the same call, never a mix of two writes.
        if (n.level != 0) {
            EXPECT_EQ(n.text, "notice " + std::to_string(n.level));
            EXPECT_EQ(n.link, "link " + std::to_string(n.level));
        }
        const auto links = UpdateLinkList();
        if (!links.empty()) {
            // "text " and "link " are both five characters, so the suffixes match only if the pair
            // was read whole.
            EXPECT_EQ(links[0].first.substr(5), links[0].second.substr(5));
        }
    }
    writer.join();
    EXPECT_EQ(PendingNotice().level, 2000);
    ResetStartUpValuesForTests();
}

TEST(WideToMultiByteTest, AlwaysTerminatedNeverPastTheBuffer) {
    char buffer[16];
    // A null buffer, a null source or a size of 0 returns nullptr and writes nothing.
    EXPECT_EQ(WideToMultiByte(nullptr, L"a", 4, kCodePageUtf8), nullptr);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(WideToMultiByte(buffer, nullptr, 4, kCodePageUtf8), nullptr);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(WideToMultiByte(buffer, L"a", 0, kCodePageUtf8), nullptr);
    EXPECT_EQ(buffer[0], 'x') << "size 0: nothing written";

    EXPECT_EQ(WideToMultiByte(buffer, L"", 1, kCodePageUtf8), buffer);
    EXPECT_EQ(buffer[0], 0);
    // "中" is three UTF-8 bytes: "/中" needs five with the terminator.
    std::memset(buffer, 'x', sizeof buffer);
    // With only 4 bytes the call fails, but it still terminates at index 0 and never writes past
    // the size given.
    EXPECT_EQ(WideToMultiByte(buffer, L"/中", 4, kCodePageUtf8), nullptr);
    EXPECT_EQ(buffer[0], 0) << "terminated on failure";
    EXPECT_EQ(buffer[4], 'x');
    EXPECT_EQ(WideToMultiByte(buffer, L"/中", 5, kCodePageUtf8), buffer);
    EXPECT_STREQ(buffer, "/\xE4\xB8\xAD");
    // A code point above U+FFFF comes out as four UTF-8 bytes.
    EXPECT_EQ(WideToMultiByte(buffer, L"/\U0001F600", 16, kCodePageUtf8), buffer);
    EXPECT_STREQ(buffer, "/\xF0\x9F\x98\x80");
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    // A lone 0xD800 cannot be converted, so the call fails.
    EXPECT_EQ(WideToMultiByte(buffer, bad, 16, kCodePageUtf8), nullptr);
    EXPECT_EQ(WideToMultiByte(buffer, L"a", 16, 1200), nullptr) << "an unknown code page";

    // The ANSI code page follows the language set: the same text converts under Chinese and fails
    // under English, which leaves an empty, terminated buffer.
    platform::setAnsiCodePageForLanguage("Chinese");
    EXPECT_EQ(WideToMultiByte(buffer, L"中文", 16, kCodePageAnsi), buffer);
    EXPECT_STREQ(buffer, "\xD6\xD0\xCE\xC4");
    platform::setAnsiCodePageForLanguage("English");
    EXPECT_EQ(WideToMultiByte(buffer, L"中文", 16, kCodePageAnsi), nullptr);
    EXPECT_EQ(buffer[0], 0);
    platform::setAnsiCodePageForLanguage("Chinese");
}

}  // namespace
