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
