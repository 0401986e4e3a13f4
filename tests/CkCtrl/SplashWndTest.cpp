// The splash window: the countdown digit as drawn, pausing, the close and
// link areas, and when there is no splash at all.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "Base/Config.h"
#include "CkCtrl/SplashWnd.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/DeviceContext.h"
#include "Platform/Ui/Fonts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUrlOpener.h"
#include "tests/support/TestSkin.h"

namespace {

// Fills both the skin's splash picture and each reference drawing, so ShownDigit sees differences
// only where the digits differ.
constexpr QRgb kPictureColour = 0xFF10305A;

// A window that stands in for the main window.
class Owner : public QWidget, public ISplashOwner {
public:
    void OnSplashEnded() override { ++ended; }
    int ended = 0;
};

class SplashWndTest : public testing::Test {
protected:
    void SetUp() override {
        InitUiFontTable();
        QImage picture(720, 520, QImage::Format_RGB32);
        picture.fill(kPictureColour);
        skin_.Put("Other/Splash.bmp", picture);
        SplashEnabled = 1;
        // Ticks come from the test unless it asks for a short period.
        CSplashWnd::SetTickPeriodForTests(3600 * 1000);
        // Sets the help address that the link area opens and marks the configuration as loaded.
        SetCfgValue(SoftCfgTable(), "Default-HelpSoft:", "https://example.org/help");
        SoftCfgLoaded.store(1);
    }
    void TearDown() override {
        // Ends any splash left over and sets the period back to 100 ms and the config back.
        CSplashWnd::DestroyCurrent();
        SplashEnabled = 0;
        CSplashWnd::SetTickPeriodForTests(100);
        ResetSoftCfgForTests();
    }

    static CSplashWnd& Splash() {
        CSplashWnd* splash = CSplashWnd::Current();
        EXPECT_NE(splash, nullptr);
        return *splash;
    }
    static void Ticks(int n) {
        // Stops as soon as the splash has ended, since Current() is then null.
        for (int i = 0; i < n && CSplashWnd::Current(); ++i)
            CSplashWnd::Current()->OnTimer(CSplashWnd::kTimerId);
    }
    static void Click(QPoint at) {
        QTest::mouseClick(&Splash(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Which digit the countdown rectangle shows: the one whose drawing in
    // the digit's font and colour matches the grabbed pixels best.
    static int ShownDigit() {
        const QImage shown = testing_support::grabbed(Splash()).copy(CSplashWnd::kCountdownRect);
        int best = -1;
        long bestDiff = -1;
        for (int digit = 0; digit <= 9; ++digit) {
            platform::ui::DeviceContext dc;
            QImage ref(720, 520, QImage::Format_RGB32);
            ref.fill(kPictureColour);
            dc.attachImage(ref);
            dc.setFont(platform::ui::fontByCellHeight(SelectUiFace(), 36, 400));
            dc.setTextColor(0x3DF8FF);
            dc.setBkTransparent(true);
            dc.drawText(QString::number(digit), CSplashWnd::kCountdownRect,
                        platform::ui::DT_VCENTER | platform::ui::DT_SINGLELINE);
            const QImage expected = dc.image().copy(CSplashWnd::kCountdownRect);
            long diff = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    diff += std::abs(qRed(shown.pixel(x, y)) - qRed(expected.pixel(x, y))) +
                            std::abs(qGreen(shown.pixel(x, y)) - qGreen(expected.pixel(x, y)));
            if (bestDiff < 0 || diff < bestDiff) {
                bestDiff = diff;
                best = digit;
            }
        }
        return best;
    }

    testing_support::TestSkin skin_;
};

// The countdown starts at 30 ticks and shows the count divided by ten, rounded up: 29 shows 3, 20
// shows 2, 10 shows 1.
TEST_F(SplashWndTest, CountsDownThreeToZeroThenShowsTheOwner) {
    Owner owner;
    CSplashWnd::ShowSplash(&owner);
    CSplashWnd& splash = Splash();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.size(), QSize(720, 520));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // For a 1920 x 1080 screen this gives x = (1920 - 720) / 2 = 600 and y = (1080 - 520) / 2 =
    // 280.
    EXPECT_EQ(splash.pos(), QPoint(screen.x() + (screen.width() - 720) / 2, screen.y() + (screen.height() - 520) / 2))
        << "centred on the screen";
    EXPECT_FALSE(splash.Raised());
    EXPECT_EQ(ShownDigit(), 3);

    Ticks(1);
    EXPECT_TRUE(splash.Raised());
    EXPECT_TRUE(splash.Topmost()) << "topmost from the first tick";
    EXPECT_EQ(ShownDigit(), 3);
    Ticks(9);
    EXPECT_EQ(ShownDigit(), 2);
    Ticks(10);
    EXPECT_EQ(ShownDigit(), 1);
    Ticks(10);
    EXPECT_EQ(CSplashWnd::Countdown(), 0);
    EXPECT_EQ(ShownDigit(), 0);
    EXPECT_EQ(owner.ended, 0);

    // The tick taken at zero ends the splash. The QPointer becomes null once the deferred delete
    // is handled.
    QPointer<CSplashWnd> gone(&splash);
    Ticks(1);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_EQ(owner.ended, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "the window deletes itself";
}

TEST_F(SplashWndTest, PauseFreezesAndEscEndsAtTheNextTick) {
    Owner owner;
    CSplashWnd::ShowSplash(&owner);
    Ticks(12);
    // After 12 of the 30 ticks, 18 remain.
    EXPECT_EQ(CSplashWnd::Countdown(), 18);
    CSplashWnd::TogglePause();
    Ticks(25);
    EXPECT_EQ(CSplashWnd::Countdown(), 18);
    EXPECT_EQ(ShownDigit(), 2) << "frozen in its second second";
    CSplashWnd::TogglePause();
    Ticks(3);
    EXPECT_EQ(CSplashWnd::Countdown(), 15) << "resumes where it stopped";

    CSplashWnd::TogglePause();
    // The pause is back on here, so the end happens even though ticks no longer count down.
    CSplashWnd::SetCountdown(0);  // what Esc does
    Ticks(1);
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "ends also while paused";
    EXPECT_EQ(owner.ended, 1);
}

TEST_F(SplashWndTest, TheCloseAreaEndsTheLinkAreaOpensHelp) {
    testing_support::RecordingUrlOpener opener;
    Owner owner;
    CSplashWnd::ShowSplash(&owner);
    Ticks(1);
    ASSERT_TRUE(Splash().Topmost());

    // A click outside both areas does nothing, while the link area opens the configured help
    // address.
    Click(QPoint(372, 400));  // between the areas: nothing
    Click(QPoint(373, 364));
    EXPECT_EQ(opener.opened(), QStringList{QStringLiteral("https://example.org/help")});
    EXPECT_FALSE(Splash().Topmost()) << "the browser may come to the front";
    Ticks(5);
    // The link click does not stop the timer: 30 - 1 - 5 = 24.
    EXPECT_EQ(CSplashWnd::Countdown(), 24) << "the countdown goes on";

    for (const char* help : {"", "file:///etc/passwd", "example.org"}) {
        SetCfgValue(SoftCfgTable(), "Default-HelpSoft:", help);
        Click(QPoint(625, 432));
    }
    // An empty value, a file address and one without a scheme are each refused.
    EXPECT_EQ(opener.opened().size(), 1) << "only http and https open";

    // The close area sets the countdown to 0, and the splash ends at the next tick.
    Click(QPoint(344, 432));
    EXPECT_EQ(CSplashWnd::Countdown(), 0);
    Ticks(1);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_EQ(owner.ended, 1);
}

// A splash needs both SplashEnabled and a decodable picture. A second ShowSplash while one is up
// keeps the first.
TEST_F(SplashWndTest, NoSplashUnlessWantedAndDrawable) {
    Owner owner;
    SplashEnabled = 0;
    CSplashWnd::ShowSplash(&owner);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);

    SplashEnabled = 1;
    skin_.Put("Other/Splash.bmp", QImage());  // no decodable picture
    CSplashWnd::ShowSplash(&owner);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);

    skin_.Put("Other/Splash.bmp", QImage(720, 520, QImage::Format_RGB32));
    CSplashWnd::ShowSplash(&owner);
    CSplashWnd* first = CSplashWnd::Current();
    ASSERT_NE(first, nullptr);
    CSplashWnd::ShowSplash(&owner);
    EXPECT_EQ(CSplashWnd::Current(), first) << "one splash at a time";
}

TEST_F(SplashWndTest, AGoneOwnerTakesTheSplashWithIt) {
    auto owner = std::make_unique<Owner>();
    CSplashWnd::ShowSplash(owner.get());
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    // Destroying the owner ends the splash with it.
    owner.reset();
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

TEST_F(SplashWndTest, TheTimerRunsTheCountdownByItself) {
    // A 5 ms period lets the real timer run all 30 ticks while the events are processed.
    CSplashWnd::SetTickPeriodForTests(5);
    Owner owner;
    CSplashWnd::ShowSplash(&owner);
    EXPECT_TRUE(testing_support::processEventsUntil([&] { return owner.ended == 1; }));
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

}  // namespace
