// The update check: the web read against an HTTP server on 127.0.0.1
// (redirects, sizes, statuses, byte-order marks), what an answer may set,
// the update values and links, and the whole check into the notice.
#include "App/UpdateCheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "App/ProgramVersion.h"
#include "App/StartUpServices.h"
#include "Base/Config.h"
#include "Base/HttpGet.h"
#include "tests/support/LocalServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two lowercase hex digits per byte, high nibble first. For example, 'A' (0x41) becomes "41" and
// the byte-order mark FF FE becomes "fffe".
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// UTF-16LE of an ASCII text, with or without the byte-order mark.
std::string utf16(const std::string& ascii, bool bom = true) {
    // Each ASCII character is followed by a zero byte, so "hi" with the mark gives FF FE 68 00 69
    // 00.
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both config tables are cleared and Version: is set to DedeDidiv, the prefix
        // MergeUpdateText is given below, so each case starts from the same values.
        SoftCfgTable().clear();
        BaseCfgTable().clear();
        SoftCfgLoaded = 1;
        SetCfgValue(BaseCfgTable(), "Version:", "DedeDidiv");
        ResetStartUpValuesForTests();
    }
    void TearDown() override {
        SoftCfgTable().clear();
        BaseCfgTable().clear();
        ResetStartUpValuesForTests();
        if (!routes.empty())
            fs::remove(routes);
    }
    // Starts the HTTP server with the given routes (path -> JSON object).
    std::string serve(const std::string& routesJson) {
        // The process id in the file name keeps parallel test processes from sharing one routes
        // file. TearDown removes the file.
        routes = fs::temp_directory_path() / ("routes-" + std::to_string(::getpid()) + ".json");
        std::ofstream(routes) << routesJson;
        server = std::make_unique<testing_support::LocalServer>(
            std::vector<std::string>{"http", routes.string(), "--limit", "60"});
        // A port of 0 means the server did not start. The case goes on, and its reads then fail.
        EXPECT_NE(server->port(), 0) << "no python3 to run the test server";
        return "http://127.0.0.1:" + std::to_string(server->port());
    }
    fs::path routes;
    std::unique_ptr<testing_support::LocalServer> server;
};

TEST_F(UpdateCheckTest, WebReadAcceptsOnlyShortHttpAnswers) {
    const std::string base = serve(
        "{\"/bom\": {\"body_hex\": \"" + hexOf(utf16("hello")) + "\"},"
        "\"/nobom\": {\"body_hex\": \"" + hexOf(utf16("plain", false)) + "\"},"
        "\"/zero\": {\"body_hex\": \"" + hexOf(utf16("cut") + std::string("\0\0", 2) + utf16("rest", false)) + "\"},"
        "\"/missing\": {\"status\": 404, \"body_hex\": \"" + hexOf(utf16("gone")) + "\"},"
        "\"/big\": {\"body_hex\": \"" + hexOf(std::string(1024, 'a')) + "\", \"repeat\": 10240},"
        "\"/tofile\": {\"status\": 302, \"headers\": {\"Location\": \"file:///etc/hostname\"}},"
        "\"/tobom\": {\"status\": 302, \"headers\": {\"Location\": \"/bom\"}}}");
    struct Case {
        const char* path;
        bool ok;
        std::string text;
    };
    // "/zero" holds a UTF-16 zero unit after "cut", so the text ends there. "/tobom" is followed
    // to "/bom". "/big" sends 1024 × 10240 bytes, 10 MiB, and is refused. A redirect to a file URL
    // is not followed.
    for (const Case& c : {Case{"/bom", true, "hello"}, Case{"/nobom", true, "plain"}, Case{"/zero", true, "cut"},
                          Case{"/tobom", true, "hello"}, Case{"/missing", false, ""}, Case{"/big", false, ""},
                          Case{"/tofile", false, ""}}) {
        SCOPED_TRACE(c.path);
        // Seeded with "before" so each failing case can show that a failed read leaves the text
        // untouched.
        std::string text = "before";
        const std::uint32_t result = HttpGetText(base + c.path, text);
        EXPECT_EQ(result == 0, c.ok) << result;
        EXPECT_EQ(text, c.ok ? c.text : "before");
    }
    std::string text;
    // A file URL given directly fails too and leaves the empty string empty.
    EXPECT_NE(HttpGetText("file:///etc/hostname", text), 0u);
    EXPECT_TRUE(text.empty());
}

TEST_F(UpdateCheckTest, AnswerSetsOnlyNoticesLinksAndWebPages) {
    SetCfgValue(SoftCfgTable(), "Default-SaveDir:", "/home/user/Recovered");
    SetCfgValue(SoftCfgTable(), "Default-Web:", "https://old.example/help");
    // Only notices, web pages and links may be set: SaveDir keeps its value, MovFragRecovery stays
    // unset and the file URL for HelpDeep is dropped.
    MergeUpdateText("<p>Default-NeedUpdate: 9*New build*https://new.example/dl</p>"
                    "<p>Default-SaveDir:/tmp/evil</p>"
                    "<p>Default-MovFragRecovery:1</p>"
                    "<p>DedeDidiv-Web: https://edition.example/</p>"
                    "<p>Default-HelpDeep:file:///etc/passwd</p>"
                    "<p>Default-Unknown:x</p>"
                    "<p> Default-Link1:a*https://late.example</p>",
                    "DedeDidiv");
    EXPECT_EQ(GetSoftCfg("NeedUpdate"), "9*New build*https://new.example/dl");
    EXPECT_EQ(GetSoftCfg("SaveDir"), "/home/user/Recovered");
    EXPECT_EQ(GetSoftCfg("MovFragRecovery"), "");
    EXPECT_EQ(GetSoftCfg("Web"), "https://edition.example/");  // the edition's entry wins
    EXPECT_EQ(GetSoftCfg("HelpDeep"), "");
    EXPECT_EQ(GetSoftCfg("Link1"), "");  // its key comes later in the block
}

TEST_F(UpdateCheckTest, UpdateValues) {
    const std::uint32_t build = 7;
    struct Case {
        const char* value;
        bool ok;
        const char* text;
        const char* link;
    };
    // With build 7, a value is taken only as number*text*link, with an unsigned number above 7,
    // non-empty text and a web link. The link is everything after the second star, so "a*b" stays
    // in it. A number that does not fit, such as 99999999999, is refused.
    for (const Case& c : {Case{"8*Please update*https://x.example/a*b", true, "Please update", "https://x.example/a*b"},
                          Case{"7*Same build*https://x.example", false, "", ""},
                          Case{"6*Older*https://x.example", false, "", ""},
                          Case{"+8*Signed*https://x.example", false, "", ""},
                          Case{"8 *Blank*https://x.example", false, "", ""},
                          Case{"99999999999*Too big*https://x.example", false, "", ""},
                          Case{"8**https://x.example", false, "", ""},
                          Case{"8*No link", false, "", ""},
                          Case{"8*Local*file:///etc/passwd", false, "", ""},
                          Case{"*8*x*https://x.example", false, "", ""}}) {
        SCOPED_TRACE(c.value);
        // On refusal both outputs stay empty.
        std::string text, link;
        EXPECT_EQ(ParseUpdateValue(c.value, text, link, build), c.ok);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(link, c.link);
    }
}

TEST_F(UpdateCheckTest, LinksInKeyOrderOnlyWebOnes) {
    SetCfgValue(SoftCfgTable(), "Default-Link3:", "Third*https://third.example");
    // The javascript: link is dropped, leaving only Link3 in the list.
    SetCfgValue(SoftCfgTable(), "Default-Link5:", "Fifth*javascript:alert(1)");
    ReadUpdateLinks();
    EXPECT_EQ(UpdateLinkList(), (std::vector<UpdateLink>{{"Third", "https://third.example"}}));
}

TEST_F(UpdateCheckTest, WholeCheckLeavesTheNoticeAndLinks) {
    // MustUpdate names the current build, which is not newer and gives no notice. NeedUpdate names
    // the next build and gives the level-2 notice with its text and link.
    const std::string answer = "<p>Default-MustUpdate:" + std::to_string(kProgramBuild) +
                               "*Not newer*https://must.example</p>"
                               "<p>Default-NeedUpdate:" + std::to_string(kProgramBuild + 1) +
                               "*A new version*https://need.example/page</p>"
                               "<p>Default-Link2:Guide*https://guide.example</p>";
    const std::string base = serve("{\"/update\": {\"body_hex\": \"" + hexOf(utf16(answer)) + "\"}}");
    // WebParam points the check at the local server's /update route.
    SetCfgValue(SoftCfgTable(), "Default-WebParam:", base + "/update");
    CheckUpdate();
    const PendingNoticeData notice = PendingNotice();
    EXPECT_EQ(notice.level, 2);
    EXPECT_EQ(notice.text, "A new version");
    EXPECT_EQ(notice.link, "https://need.example/page");
    EXPECT_EQ(UpdateLinkList(), (std::vector<UpdateLink>{{"Guide", "https://guide.example"}}));
}

TEST_F(UpdateCheckTest, DeadServerCostsABoundedWaitAndAStopEndsIt) {
    const std::string base = serve("{}");
    const std::string url = base + "/update";
    // Without the server nobody answers, so each try fails fast and the time goes into the waits
    // between tries.
    server.reset();  // nobody listens there now
    std::stop_source stop;
    // Requests the stop after 1.5 s, while the fetch is waiting between tries.
    std::thread stopper([&] {
        std::this_thread::sleep_for(1500ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    EXPECT_FALSE(FetchWithRetry(text, url, stop.get_token()));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(took, 1s);   // it waited between the tries
    // and ended at the stop: five tries wait at least 5 s between them. No
    // tighter bound: a loaded machine may be slow to run the stopper.
    EXPECT_LT(took, 5s);
    // A failed fetch leaves no notice.
    EXPECT_EQ(PendingNotice().level, 0);
}

}  // namespace
