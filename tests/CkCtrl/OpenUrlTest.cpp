/*
 * Checks the guards in front of opening addresses. A recording opener keeps every address that
 * reaches the desktop, so each test compares what got through with what was expected. Only http
 * and https addresses without spaces or line breaks pass. A consult value opens either such an
 * address or a chat link built from a digits-only number. Help page URLs join a web address and a
 * page path with exactly one slash.
 */
#include <gtest/gtest.h>

#include "CkCtrl/OpenUrl.h"
#include "tests/support/RecordingUrlOpener.h"

TEST(OpenUrlTest, OnlyWebAddressesReachTheDesktop) {
    testing_support::RecordingUrlOpener opener;
    struct Case {
        const char* address;
        bool opened;
    } cases[] = {
        {"https://example.org/help?page=1", true},
        {"HTTP://example.org/", true},
        {"", false},
        {"example.org", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"http://exa mple.org/", false},
        {"https://example.org/\n", false},
    };
    QStringList expected;
    for (const Case& c : cases) {
        EXPECT_EQ(OpenUrl(c.address), c.opened) << c.address;
        if (c.opened)
            expected << QUrl(QString::fromUtf8(c.address)).toString();
    }
    EXPECT_EQ(opener.opened(), expected);
}

TEST(OpenUrlTest, ConsultOpensAWebAddressOrAChatOfADigitNumberOnly) {
    testing_support::RecordingUrlOpener opener;
    const struct {
        const char* qq;
        const char* opened;  // nullptr: nothing
    } cases[] = {
        {"https://example.org/chat", "https://example.org/chat"},
        {"123456789", "tencent://message/?uin=123456789&Site=www.diskrecovery.example&Menu=yes"},
        {"", nullptr},
        {"12345 6789", nullptr},
        {"123&Menu=no", nullptr},
        {"httpd.example", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
    };
    QStringList expected;
    for (const auto& c : cases) {
        EXPECT_EQ(OpenConsultLink(c.qq), c.opened != nullptr) << c.qq;
        if (c.opened)
            expected << QString::fromLatin1(c.opened);
    }
    EXPECT_EQ(opener.opened(), expected);
}

TEST(OpenUrlTest, HelpPagesGetExactlyOneSlashBelowAWebAddress) {
    const struct {
        const char* web;
        const char* url;
    } cases[] = {
        {"https://example.org", "https://example.org/help/mov.html"},
        {"https://example.org/", "https://example.org/help/mov.html"},
        {"https://example.org/docs//", "https://example.org/docs/help/mov.html"},
        {"", ""},
        {"example.org", ""},
        {"ftp://example.org/", ""},
    };
    // Trailing slashes of the web address collapse into the one slash placed before the page. An
    // empty, schemeless or ftp address gives an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(HelpPageUrl(c.web, "help/mov.html"), c.url) << c.web;
}
