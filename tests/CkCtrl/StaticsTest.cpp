// The group box's frame and the transparent label's text over a skin.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SxGroupBox.h"
#include "CkCtrl/TransparentStatic.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

using platform::ui::refToRgb;

namespace {
struct StaticsTest : testing::Test {
    testing_support::TestSkin skin;
    CSkinDialogEx host{DialogTemplate{QStringLiteral("Host"), QSize(400, 300)}};
    void SetUp() override { host.Create(); }
    QRgb At(QWidget& w, int x, int y) { return testing_support::grabbed(w).pixel(x, y); }
};
}  // namespace

TEST_F(StaticsTest, GroupBoxFrameIsClosedWithoutCaptionAndOpenUnderIt) {
    CSxGroupBox closed(&host, QString());
    closed.setGeometry(20, 60, 200, 100);
    closed.show();
    const QRgb line = refToRgb(closed.lineColour);
    // Top line at the frame's top, sides one pixel in, corners cut.
    EXPECT_EQ(At(closed, 100, 0), line);
    EXPECT_EQ(At(closed, 3, 0), line);
    EXPECT_EQ(At(closed, 2, 1), line);
    EXPECT_NE(At(closed, 0, 0), line);
    EXPECT_NE(At(closed, 1, 0), line);
    EXPECT_EQ(At(closed, 1, 50), line);
    EXPECT_EQ(At(closed, 199, 50), line);
    EXPECT_EQ(At(closed, 100, 99), line);

    CSxGroupBox right(&host, QStringLiteral("Options"), CSxGroupBox::Align::Right);
    right.setGeometry(20, 180, 200, 100);
    right.show();
    const int y = QFontMetrics(right.font()).height() / 2 - 1;
    // The caption ends 8 pixels left of the frame's right side.
    EXPECT_EQ(At(right, 200 - 8, y), line);
    EXPECT_NE(At(right, 200 - 9, y), line);
    EXPECT_EQ(At(right, 5, y), line);
}

TEST_F(StaticsTest, DrawnTextStaysWhenTheWindowTextChanges) {
    CTransparentStatic label(&host, 1);
    label.setGeometry(20, 60, 200, 40);
    label.show();
    label.SetDrawText(QStringLiteral("shown"));
    label.SetWindowText(QStringLiteral("window"));
    EXPECT_EQ(label.DrawnText(), QStringLiteral("shown"));
    label.SetText(QStringLiteral("both"));
    EXPECT_EQ(label.WindowText(), QStringLiteral("both"));
    // Transparent: where no text is drawn, the skin under it shows.
    EXPECT_EQ(At(label, 190, 35), host.GetBkgndDC()->pixel(210, 95));
}
