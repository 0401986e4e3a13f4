// The skinned dialog bases: region, caption buttons, title, moving and
// resizing, keys.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "Base/Messages.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/WindowSystem.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

using testing_support::TestSkin;

namespace {

// Probe exposes the computed title position and records each message WindowProc receives,
// answering 1.
struct Probe : CSkinDialogEx {
    using CSkinDialogEx::CSkinDialogEx;
    int TitleX() const { return titleX_; }
    int TitleY() const { return titleY_; }
    std::vector<std::uint32_t> messages;
    std::intptr_t WindowProc(std::uint32_t m, std::uintptr_t, std::intptr_t) override {
        messages.push_back(m);
        return 1;
    }
};

// Builds a template titled Title with the chosen frame and caption-box flags, 320 by 200 unless a
// size is given.
DialogTemplate Tmpl(bool thick, bool minBox, bool maxBox, QSize size = {320, 200}) {
    DialogTemplate t;
    t.caption = QStringLiteral("Title");
    t.size = size;
    t.thickFrame = thick;
    t.minimizeBox = minBox;
    t.maximizeBox = maxBox;
    return t;
}

// button is the one that changed; buttons is the set held after the event.
void SendMouse(QWidget& w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent e(type, QPointF(local), QPointF(w.mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

class SkinDialogTest : public testing::Test {
protected:
    // Theme defaults are reset for every test so values changed by one test never reach the next.
    void SetUp() override { SkinTheme().SetDefaults(); }
    TestSkin skin;
};

}  // namespace

// The shape leaves out the corners: two pixels at the top-left and one at each other corner
// sampled here.
TEST_F(SkinDialogTest, RegionLeavesOutTheGreenCorners) {
    Probe dlg(Tmpl(false, true, false));
    dlg.Create();
    const QRegion mask = dlg.Shape();
    ASSERT_FALSE(mask.isEmpty());
    for (QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(319, 0), QPoint(0, 199), QPoint(319, 199)})
        EXPECT_FALSE(mask.contains(p)) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(2, 0), QPoint(160, 100), QPoint(318, 198)})
        EXPECT_TRUE(mask.contains(p)) << p.x() << "," << p.y();
    // The region follows the size.
    dlg.resize(400, 260);
    // At 400 by 260 the new bottom-right pixel is cut, and the one two pixels in is kept.
    EXPECT_FALSE(dlg.Shape().contains(QPoint(399, 259)));
    EXPECT_TRUE(dlg.Shape().contains(QPoint(397, 257)));
    const QImage shown = testing_support::grabbed(dlg);
    // The top band and the face are drawn in their test-skin colours.
    EXPECT_EQ(shown.pixel(200, 5), TestSkin::kBand);
    EXPECT_EQ(shown.pixel(200, 200), TestSkin::kFace);
}

// The offscreen platform (the unattended run, these tests) cannot shape or
// raise a window and writes a line on stderr at each such call: the dialog
// asks none of it there, and keeps its shape for those who draw it.
TEST_F(SkinDialogTest, OffscreenWindowsAskThePlatformNothingItCannotDo) {
    if (!platform::ui::offscreenPlatform())
        GTEST_SKIP() << "for the offscreen platform";
    // Collects Qt's diagnostic messages for the length of the test, so any platform complaint
    // would show.
    testing_support::QtMessagesKept kept;
    Probe dlg(Tmpl(true, true, true));
    dlg.Create();
    dlg.resize(400, 260);
    platform::ui::raiseWindow(dlg);
    Probe modal(Tmpl(false, false, false));
    // Ends the modal dialog from inside its own event loop; without this, DoModal would not
    // return.
    QTimer::singleShot(0, &modal, [&modal] { modal.EndDialog(IDOK); });
    modal.DoModal();
    EXPECT_EQ(kept.messages(), std::vector<std::string>{});
    // The shape is still computed even though the platform is never asked to apply it.
    EXPECT_FALSE(dlg.Shape().contains(QPoint(399, 259)));
    EXPECT_TRUE(dlg.Shape().contains(QPoint(397, 257)));
}

TEST_F(SkinDialogTest, CaptionButtonsStandWhereTheFrameSays) {
    struct Case {
        bool thick, minBox, maxBox;
        int minX;  // expected x of the minimise button
        bool maxShown, minShown;
    };
    // Close button 28 wide at W - 28 - 0 - 1 = 291, maximise at 263; the
    // minimise button takes the maximise place without a sizing frame.
    for (const Case& c : {Case{false, true, false, 263, false, true}, Case{true, true, true, 235, true, true},
                          Case{true, true, false, 235, false, true}, Case{false, false, false, 263, false, false}}) {
        Probe dlg(Tmpl(c.thick, c.minBox, c.maxBox));
        dlg.Create();
        EXPECT_EQ(dlg.CloseButton().geometry(), QRect(291, 1, 28, 24));
        EXPECT_EQ(dlg.MaximiseButton().x(), 263);
        // With a sizing frame the minimise button sits one 28-pixel slot left of maximise: 263 -
        // 28 = 235.
        EXPECT_EQ(dlg.MinimiseButton().x(), c.minX);
        EXPECT_EQ(dlg.MaximiseButton().isVisible(), c.maxShown);
        EXPECT_EQ(dlg.MinimiseButton().isVisible(), c.minShown);
        EXPECT_FALSE(dlg.MenuButton().isVisible());
        // Maximising is allowed whenever the frame is thick, even when the maximise box is off and
        // its button hidden.
        EXPECT_EQ(dlg.maximiseAllowed, c.thick);
        dlg.resize(500, 200);
        // The close button follows the width: 500 - 28 - 0 - 1 = 471.
        EXPECT_EQ(dlg.CloseButton().x(), 471);
    }
}

TEST_F(SkinDialogTest, CloseButtonCancelsAndTheTitleMovesForTheIcon) {
    Probe dlg(Tmpl(false, false, false));
    dlg.Create();
    EXPECT_EQ(dlg.TitleX(), 10);
    EXPECT_TRUE(dlg.SetCaptionIcon());
    // A caption icon moves the title from 10 to 28; a second call does not move it again.
    EXPECT_EQ(dlg.TitleX(), 28);
    EXPECT_TRUE(dlg.SetCaptionIcon());
    EXPECT_EQ(dlg.TitleX(), 28);
    // The background is built here first, and TitleY is read only after it.
    dlg.GetBkgndDC();
    // The title is centred in a 35-pixel band; for a 15-pixel font that is (35 - 15) / 2 = 10.
    EXPECT_EQ(dlg.TitleY(), (35 - GetUiFontHeight("GuideBtn")) / 2);
    dlg.CloseButton().click();
    // Close ends the dialog with cancel and hides it.
    EXPECT_EQ(dlg.result(), IDCANCEL);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(SkinDialogTest, TitleHeightFollowsTheFace) {
    // Each pass picks a set of faces, rebuilds the font table and expects the title at y 8 or 10.
    for (auto [preferred, y] : {std::pair{true, 8}, {false, 10}}) {
        UiFaceFlags flags;
        flags.microHei = preferred;
        SetUiFacesForTests(flags);
        InitUiFontTable();
        SetUiFacesForTests(flags);
        Probe dlg(Tmpl(false, false, false));
        dlg.Create();
        dlg.GetBkgndDC();
        EXPECT_EQ(dlg.TitleY(), y);
    }
    // Restores the detected faces so later tests see the usual fonts.
    DetectUiFaces();
}

// Corners are tested before edges. Corner squares reach 8 pixels in and edges 5, so (8, 8) is in
// neither, and x 200, just past the right edge, still falls in the top-right corner.
TEST_F(SkinDialogTest, FrameZonesInTheirOrder) {
    const QSize client(200, 100);
    struct Case {
        QPoint p;
        FrameZone zone;
    };
    for (const Case& c : {Case{{199, 99}, FrameZone::BottomRight}, {{193, 93}, FrameZone::BottomRight},
                          {{0, 0}, FrameZone::TopLeft}, {{7, 7}, FrameZone::TopLeft}, {{200, 3}, FrameZone::TopRight},
                          {{3, 100}, FrameZone::BottomLeft}, {{196, 50}, FrameZone::Right},
                          {{100, 96}, FrameZone::Bottom}, {{4, 50}, FrameZone::Left}, {{100, 4}, FrameZone::Top},
                          {{100, 5}, FrameZone::None}, {{8, 8}, FrameZone::None}})
        EXPECT_EQ(HitFrameZone(c.p, client), c.zone) << c.p.x() << "," << c.p.y();
}

TEST_F(SkinDialogTest, DragMovesWithoutFrameAndResizesWithIt) {
    Probe fixed(Tmpl(false, false, false));
    fixed.Create();
    fixed.move(100, 100);
    const QRect before = fixed.geometry();
    // Even from the corner, a dialog without a sizing frame only moves.
    SendMouse(fixed, QEvent::MouseButtonPress, QPoint(318, 198), Qt::LeftButton);
    SendMouse(fixed, QEvent::MouseMove, QPoint(348, 218), Qt::LeftButton, Qt::NoButton);
    SendMouse(fixed, QEvent::MouseButtonRelease, QPoint(348, 218), Qt::NoButton);
    // Without a sizing frame, even a press at the corner drags the whole dialog by (30, 20).
    EXPECT_EQ(fixed.geometry(), before.translated(30, 20));

    Probe sizable(Tmpl(true, true, true));
    sizable.Create();
    sizable.move(100, 100);
    // With a sizing frame the same press grips the bottom-right corner, as the diagonal cursor
    // shows.
    SendMouse(sizable, QEvent::MouseButtonPress, QPoint(318, 198), Qt::LeftButton);
    EXPECT_EQ(sizable.cursor().shape(), Qt::SizeFDiagCursor);
    SendMouse(sizable, QEvent::MouseMove, QPoint(348, 218), Qt::LeftButton, Qt::NoButton);
    SendMouse(sizable, QEvent::MouseButtonRelease, QPoint(348, 218), Qt::NoButton);
    // 320 by 200 grows by the 30 by 20 drag to 350 by 220, and the top-left corner stays put.
    EXPECT_EQ(sizable.size(), QSize(350, 220));
    EXPECT_EQ(sizable.pos(), QPoint(100, 100));
    // Hovering an edge shows the sizing cursor.
    SendMouse(sizable, QEvent::MouseMove, QPoint(2, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(sizable.cursor().shape(), Qt::SizeHorCursor);
}

// A double click at y 70 is ignored. At y 69 the dialog maximises, and a second double click
// restores it.
TEST_F(SkinDialogTest, DoubleClickNearTheTopMaximises) {
    Probe dlg(Tmpl(true, true, true));
    dlg.Create();
    SendMouse(dlg, QEvent::MouseButtonDblClick, QPoint(100, 70), Qt::LeftButton);
    EXPECT_FALSE(dlg.isMaximized());
    SendMouse(dlg, QEvent::MouseButtonDblClick, QPoint(100, 69), Qt::LeftButton);
    EXPECT_TRUE(dlg.isMaximized());
    SendMouse(dlg, QEvent::MouseButtonDblClick, QPoint(100, 69), Qt::LeftButton);
    EXPECT_FALSE(dlg.isMaximized());

    Probe fixed(Tmpl(false, true, true));
    fixed.Create();
    // Without a sizing frame, neither a caption double click nor the maximise button maximises.
    SendMouse(fixed, QEvent::MouseButtonDblClick, QPoint(100, 10), Qt::LeftButton);
    fixed.MaximiseButton().click();
    EXPECT_FALSE(fixed.isMaximized());
}

TEST_F(SkinDialogTest, KeysOfTheDialogAndOfItsPages) {
    Probe dlg(Tmpl(false, false, false));
    dlg.Create();
    QKeyEvent ctrlP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    QApplication::sendEvent(&dlg, &ctrlP);
    // Ctrl+P changes the title the dialog draws, while the window title stays Title and the dialog
    // stays open.
    EXPECT_NE(dlg.Title(), QStringLiteral("Title"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Title"));
    EXPECT_TRUE(dlg.isVisible());

    // Esc and Enter inside a page end nothing; Esc on the dialog cancels it.
    CSkinChildDialog page(&dlg);
    page.setGeometry(10, 40, 100, 100);
    page.show();
    // Escape and Return sent to a page leave the dialog open.
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&page, &press);
        EXPECT_TRUE(dlg.isVisible());
    }
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDCANCEL);
}

TEST_F(SkinDialogTest, ChildPageShowsTheParentBackground) {
    Probe dlg(Tmpl(false, false, false));
    dlg.Create();
    CSkinChildDialog page(&dlg);
    page.setGeometry(10, 5, 100, 60);
    page.show();
    const QImage& parentBg = dlg.GetBkgndDC()->image();
    const QImage& pageBg = page.GetBkgndDC()->image();
    // The page's background is the parent's shifted by the page's position (10, 5): page (0, 0) is
    // parent (10, 5), and page (50, 40) is parent (60, 45).
    EXPECT_EQ(pageBg.pixel(0, 0), parentBg.pixel(10, 5));
    EXPECT_EQ(pageBg.pixel(50, 40), parentBg.pixel(60, 45));
}
