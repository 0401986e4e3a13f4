// Skinned buttons: the state picture rule, hover notices, check and radio
// semantics, the nine-grid push button's region.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "Base/Messages.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "Platform/Ui/Controls.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace {

// Host records every hover notice as its wparam and lparam pair and answers 0 to every message.
struct Host : CSkinDialogEx {
    Host() : CSkinDialogEx(DialogTemplate{QStringLiteral("Host"), QSize(400, 300)}) {}
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> hovers;
    std::intptr_t WindowProc(std::uint32_t m, std::uintptr_t w, std::intptr_t l) override {
        if (m == WM_BTN_HOVER)
            hovers.emplace_back(w, l);
        return 0;
    }
};

// Sends a move with no button held straight to the widget, without going through the event queue.
void Move(QWidget& w, QPoint p) {
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w.mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// The press carries the left button as held; the release carries no held button, as in a real
// click.
void Click(QWidget& w, QPoint p) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    }
}

// A space press and release, the key that toggles a focused check or radio button.
void Space(QWidget& w) {
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent e(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(&w, &e);
    }
}

}  // namespace

// The rules this table shows: a disabled button shows its disabled picture when it has one,
// otherwise pressed if it is pressed, else normal. Pressed or forced gives pressed. Hover beats
// focus, and focus shows the focus picture only when there is one.
TEST(SkinButtonsTest, StatePictureRule) {
    struct Case {
        ButtonItemState state;
        bool hover, hasDisabled, hasFocus, force;
        ButtonImage expected;
    };
    // Field order is disabled, pressed, focused.
    const ButtonItemState none{}, disabled{true, false, false}, pressed{false, true, false},
        focused{false, false, true}, disabledPressed{true, true, false};
    for (const Case& c : {Case{none, false, true, true, false, kImgNormal},
                          Case{disabled, true, true, true, false, kImgDisabled},
                          Case{disabledPressed, false, false, true, false, kImgPressed},
                          Case{disabled, false, false, true, false, kImgNormal},
                          Case{pressed, true, true, true, false, kImgPressed},
                          Case{none, true, true, true, true, kImgPressed},
                          Case{focused, true, true, true, false, kImgHover},
                          Case{focused, false, true, true, false, kImgFocus},
                          Case{focused, false, true, false, false, kImgNormal}})
        EXPECT_EQ(CSkinButtonBase::PickImage(c.state, c.hover, c.hasDisabled, c.hasFocus, c.force), c.expected);
}

// Five moves inside the button post one notice carrying the control id 1234 and 1. Leaving sends
// one with 2 at once.
TEST(SkinButtonsTest, HoverIsPostedOnceOnEnterAndSentOnLeave) {
    testing_support::TestSkin skin;
    Host host;
    host.Create();
    CBmpButton button(&host, 1234);
    QImage normal(60, 40, QImage::Format_RGB32), active(60, 40, QImage::Format_RGB32);
    normal.fill(Qt::gray);
    active.fill(Qt::white);
    // The button takes its size from the pictures, 60 by 40.
    ASSERT_TRUE(button.SetImages(normal, active));
    EXPECT_EQ(button.size(), QSize(60, 40));
    button.move(20, 50);
    button.show();
    for (int i = 0; i < 5; ++i)
        Move(button, QPoint(5 + i, 5));
    EXPECT_TRUE(host.hovers.empty());  // posted, not yet delivered
    // Runs the event loop long enough to deliver the posted notice.
    testing_support::processEventsFor(20);
    ASSERT_EQ(host.hovers.size(), 1u);
    EXPECT_EQ(host.hovers[0], (std::pair<std::uintptr_t, std::intptr_t>{1234, 1}));
    // While hovered, the active picture, white, is drawn.
    EXPECT_EQ(testing_support::grabbed(button).pixel(10, 10), qRgb(255, 255, 255));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    ASSERT_EQ(host.hovers.size(), 2u);  // sent: delivered at once
    EXPECT_EQ(host.hovers[1], (std::pair<std::uintptr_t, std::intptr_t>{1234, 2}));
    EXPECT_EQ(testing_support::grabbed(button).pixel(10, 10), normal.pixel(0, 0));
}

// The tab keeps its selected picture even when disabled, and magenta pixels in its picture let the
// dialog background show.
TEST(SkinButtonsTest, TabStaysSelectedAndMagentaIsTransparent) {
    testing_support::TestSkin skin;
    Host host;
    host.Create();
    CTabButton tab(&host, 7);
    QImage n(80, 30, QImage::Format_RGB32), h(80, 30, QImage::Format_RGB32), s(80, 30, QImage::Format_RGB32);
    n.fill(qRgb(10, 10, 10));
    h.fill(qRgb(20, 20, 20));
    s.fill(qRgb(30, 30, 30));
    // One magenta pixel at the top-right corner of the normal picture, the spot checked through
    // the host below.
    n.setPixel(79, 0, qRgb(255, 0, 255));
    ASSERT_TRUE(tab.SetImages(n, h, s));
    tab.move(100, 100);
    tab.show();
    const QImage host1 = testing_support::grabbed(host);
    EXPECT_EQ(host1.pixel(101, 101), qRgb(10, 10, 10));
    EXPECT_EQ(host1.pixel(179, 100), host.GetBkgndDC()->pixel(179, 100));  // the skin shows through
    // Selected outranks disabled, so the selected picture is drawn.
    tab.selected = true;
    tab.setEnabled(false);
    EXPECT_EQ(testing_support::grabbed(host).pixel(101, 101), qRgb(30, 30, 30));
    // A null hover picture makes SetImages fail.
    EXPECT_FALSE(tab.SetImages(n, QImage(), s));
}

// Each setGroupStart opens a new group, so check stands alone, r1 to r3 form one radio group and
// other begins the next.
TEST(SkinButtonsTest, CheckBoxesToggleAndRadiosKeepOneOfTheirGroup) {
    testing_support::TestSkin skin;
    Host host;
    host.Create();
    CSkinCRButton check(&host, CRButtonKind::CheckBox, 10);
    CSkinCRButton r1(&host, CRButtonKind::RadioButton, 11);
    CSkinCRButton r2(&host, CRButtonKind::RadioButton, 12);
    CSkinCRButton r3(&host, CRButtonKind::RadioButton, 13);
    CSkinCRButton other(&host, CRButtonKind::RadioButton, 14);  // next group
    platform::ui::setGroupStart(&check, true);
    platform::ui::setGroupStart(&r1, true);
    platform::ui::setGroupStart(&other, true);
    int y = 40;
    for (CSkinCRButton* b : {&check, &r1, &r2, &r3, &other}) {
        b->setGeometry(20, y, 120, 20);
        b->setText(QStringLiteral("Choice"));
        b->show();
        y += 24;
    }
    std::vector<int> clicks;
    QObject::connect(&check, &QAbstractButton::clicked, [&] { clicks.push_back(check.GetCheck()); });

    // A click toggles the check box on; the space key toggles it back.
    Click(check, QPoint(5, 10));
    EXPECT_EQ(check.GetCheck(), 1);
    Space(check);
    EXPECT_EQ(check.GetCheck(), 0);
    EXPECT_EQ(clicks, (std::vector<int>{1, 0}));  // the parent hears after the change

    // other is checked first to show that checks in r1's group never reach the next group.
    other.SetCheck(1);
    r1.SetCheck(1);
    // Clicking r2 unchecks r1; the space key on r3 then moves the check to r3.
    Click(r2, QPoint(5, 10));
    EXPECT_EQ(std::vector<int>({r1.GetCheck(), r2.GetCheck(), r3.GetCheck()}), std::vector<int>({0, 1, 0}));
    Space(r3);
    EXPECT_EQ(std::vector<int>({r1.GetCheck(), r2.GetCheck(), r3.GetCheck()}), std::vector<int>({0, 0, 1}));
    r3.SetCheck(0);  // unchecking touches nobody else
    r1.SetCheck(0);
    EXPECT_EQ(std::vector<int>({r1.GetCheck(), r2.GetCheck(), r3.GetCheck()}), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(other.GetCheck(), 1);
    EXPECT_EQ(check.GetCheck(), 0);

    // A button of kind Other ignores SetCheck and keeps reading 0.
    CSkinCRButton plain(&host, CRButtonKind::Other, 15);
    plain.SetCheck(1);
    EXPECT_EQ(plain.GetCheck(), 0);
}

// The push button's region follows its nine-grid picture with the magenta corners cut out, and it
// is recomputed on resize before painting.
TEST(SkinButtonsTest, PushButtonIsCutToItsPictureAndKeepsItsIconInside) {
    testing_support::TestSkin skin;
    Host host;
    host.Create();
    CSkinButton button(&host, 1);
    button.setGeometry(50, 50, 82, 28);  // lower than two corners of the 32-pixel picture
    button.setText(QStringLiteral("A very long caption that cannot fit"));
    // A 16-pixel green icon, checked below at its offset from the left edge even though the
    // caption is too long to fit.
    button.icon = QImage(16, 16, QImage::Format_ARGB32);
    button.icon.fill(qRgb(0, 200, 0));
    button.show();
    const QImage shown = testing_support::grabbed(host);
    EXPECT_FALSE(button.mask().contains(QPoint(0, 0)));  // magenta corner cut
    // The centre of the 82 by 28 button is inside the region.
    EXPECT_TRUE(button.mask().contains(QPoint(41, 14)));
    // At the cut corner the host shows through, not the magenta key colour.
    EXPECT_NE(shown.pixel(50, 50), qRgb(255, 0, 255));
    // The icon stays at least 5 pixels from the left.
    EXPECT_EQ(shown.pixel(50 + 5 + 4, 50 + (28 - 16) / 2 + 1 + 4), qRgb(0, 200, 0));
    // A new size gets its region before the next paint: the face's far
    // border is inside it.
    button.resize(150, 40);
    // After growing to 150 by 40, the middles of the right and bottom borders are inside, while
    // the top-right corner is cut.
    EXPECT_TRUE(button.mask().contains(QPoint(149, 20)));
    EXPECT_TRUE(button.mask().contains(QPoint(75, 38)));
    EXPECT_FALSE(button.mask().contains(QPoint(149, 0)));
}
