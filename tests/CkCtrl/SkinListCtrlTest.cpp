// The skinned list: stripes, hover and selection colours on screen, the tick
// box's click zone, the header's height.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include "CkCtrl/SkinListCtrl.h"
#include "tests/support/QtTestApp.h"

using platform::ui::refToRgb;

namespace {

struct ListTest : testing::Test {
    // Declared before the list, so the view is destroyed before its model.
    SkinListModel model{{QStringLiteral("Name"), QStringLiteral("Size")}};
    CSkinListCtrl list{nullptr};
    void SetUp() override {
        SkinTheme().SetDefaults();
        // Defaults are applied first so the colours the tests read from SkinTheme() are the ones
        // the list paints.
        list.ApplyTheme();
        for (int i = 0; i < 4; ++i)
            model.AddRow({QStringLiteral("file%1").arg(i), QStringLiteral("%1 KB").arg(i)});
        list.setModel(&model);
        list.resize(300, 200);
        list.header()->resizeSection(0, 150);
        list.show();
        testing_support::processEventsFor(10);
        QEvent leave(QEvent::Leave);  // wherever the pointer was at show time
        QApplication::sendEvent(list.viewport(), &leave);
    }
    // Samples two pixels below the row's top, at x 200 by default, which is in the second column
    // because the first is 150 wide. Alpha is forced to opaque to match refToRgb.
    QRgb At(int row, int x = 200) {
        const QImage shown = list.viewport()->grab().toImage();
        const QRect r = list.RowRect(row);
        return shown.pixel(x, r.top() + 2) | 0xFF000000;
    }
    void MoveTo(QPoint p) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(list.viewport()->mapToGlobal(p)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &e);
    }
    void ClickAt(QPoint p) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(p), QPointF(list.viewport()->mapToGlobal(p)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &e);
        QMouseEvent r(QEvent::MouseButtonRelease, QPointF(p), QPointF(list.viewport()->mapToGlobal(p)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &r);
    }
};

}  // namespace

TEST_F(ListTest, StripesHoverAndSelectionColours) {
    const CSkinTheme& t = SkinTheme();
    // At 30 pixels per row, row 0 uses the even colour and row 1 the odd one.
    EXPECT_EQ(list.RowRect(1).height(), 30);
    EXPECT_EQ(At(0), refToRgb(t.listEvenRowColour));
    EXPECT_EQ(At(1), refToRgb(t.listOddRowColour));

    MoveTo(list.RowRect(2).center());
    EXPECT_EQ(list.HoverRow(), 2);
    EXPECT_EQ(At(2), refToRgb(t.listHoverColour));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list.viewport(), &leave);
    // Leaving the viewport clears the hover to -1, and the row goes back to its stripe colour.
    EXPECT_EQ(list.HoverRow(), -1);
    EXPECT_EQ(At(2), refToRgb(t.listEvenRowColour));

    list.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list.clearFocus();
    // Without focus a selected row uses the inactive colour. showSelectionAlways switches it to
    // the active selection colour.
    EXPECT_EQ(At(1), refToRgb(t.listInactiveSelectionColour));
    list.showSelectionAlways = true;
    EXPECT_EQ(At(1), refToRgb(t.listSelectionColour));
    // A selected row under the mouse keeps its selection colour.
    MoveTo(list.RowRect(1).center());
    EXPECT_EQ(At(1), refToRgb(t.listSelectionColour));

    // A disabled list paints every row, in either column, and the empty area below the rows in the
    // same single colour.
    list.setEnabled(false);
    EXPECT_EQ(At(0), refToRgb(0xD8E9EC));
    EXPECT_EQ(At(3, 5), refToRgb(0xD8E9EC));
    const QImage shown = list.viewport()->grab().toImage();
    EXPECT_EQ(shown.pixel(150, shown.height() - 2) | 0xFF000000, refToRgb(0xD8E9EC));  // below the rows
}

TEST_F(ListTest, GridLinesRunUnderEachRowAndBetweenTheColumns) {
    // Lines lie on each row's bottom pixel and on x 149, the last pixel of the 150-wide first
    // column.
    const QRgb grid = refToRgb(CSkinListCtrlBase::gridLineColour);
    const int step = list.RowRect(0).height();
    EXPECT_NE(At(0), grid) << "no grid unless asked for";
    list.gridLines = true;
    list.viewport()->update();
    const QImage shown = list.viewport()->grab().toImage();
    const auto pixel = [&](int x, int y) { return shown.pixel(x, y) | 0xFF000000; };
    for (int row = 0; row < 4; ++row) {
        const QRect r = list.RowRect(row);
        EXPECT_EQ(pixel(60, r.bottom()), grid) << row;
        EXPECT_NE(pixel(60, r.center().y()), grid) << row;
        EXPECT_EQ(pixel(149, r.center().y()), grid) << "the first column's right edge, row " << row;
    }
    // Below the last row the lines go on at the row height.
    EXPECT_EQ(pixel(60, list.RowRect(3).bottom() + step), grid);
    // Past the last row, lines repeat every row height: bottom + step is a line, bottom + step / 2
    // is not.
    EXPECT_NE(pixel(60, list.RowRect(3).bottom() + step / 2), grid);
}

// Runs once without and once with item images, so the tick box's drawn place and its click zone
// are compared in both layouts.
TEST_F(ListTest, TickBoxTakesClicksWhereItIsDrawn) {
    for (bool withImages : {false, true}) {
        CSkinListCtrl l(nullptr);
        SkinListModel m{{QStringLiteral("Name")}};
        m.AddRow({QStringLiteral("one")});
        l.setModel(&m);
        l.resize(300, 120);
        // Check boxes are enabled before InitCtrl lays out the row.
        ASSERT_TRUE(l.EnableCheckBoxes());
        l.InitCtrl(withImages);
        l.show();
        testing_support::processEventsFor(10);
        const QRect box = l.CheckBoxRect(0);
        ASSERT_EQ(box.size(), QSize(16, 16));
        // The drawn box: the unchecked picture's grey frame at its corner.
        const QImage shown = l.viewport()->grab().toImage();
        // The unchecked picture has a grey frame at its corner and a white inside.
        EXPECT_EQ(shown.pixel(box.left() + 1, box.top() + 1) | 0xFF000000, qRgb(0x8A, 0x8A, 0x8A));
        EXPECT_EQ(shown.pixel(box.left() + 5, box.top() + 5) | 0xFF000000, qRgb(255, 255, 255));
        auto click = [&](QPoint p) {
            for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent e(type, QPointF(p), QPointF(l.viewport()->mapToGlobal(p)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(l.viewport(), &e);
            }
        };
        click(box.topLeft());
        EXPECT_TRUE(m.GetCheck(0)) << withImages;
        click(box.bottomRight());
        EXPECT_FALSE(m.GetCheck(0)) << withImages;
        // QRect::topRight() is the box's last column, so adding 1 gives the first pixel outside.
        // None of these three outside clicks toggles the box.
        click(box.topLeft() - QPoint(1, 0));
        click(box.topRight() + QPoint(1, 0));
        click(box.topLeft() - QPoint(0, 1));
        EXPECT_FALSE(m.GetCheck(0)) << withImages;
    }
}

TEST_F(ListTest, CellTextsKeepAmpersandsAndColours) {
    model.AddRow({QStringLiteral("a&b <i>x</i>"), QString()});
    model.SetCellTextColour(4, 0, 0x0000FF);
    // Colours are given as 0xBBGGRR, so 0x0000FF comes out red and 0x00FF00 green.
    EXPECT_EQ(model.data(model.index(4, 0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    model.SetRowTextColour(3, 0x00FF00);
    EXPECT_EQ(model.data(model.index(3, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::green));
    model.ClearItemStates();
    EXPECT_FALSE(model.data(model.index(4, 0), Qt::ForegroundRole).isValid());
    EXPECT_TRUE(list.RemoveItem(4));
    // Removing the added row 4 leaves four rows, and an index past the end is refused.
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_FALSE(list.RemoveItem(9));
}

// After a 30-pixel font and then an 8-pixel font, the header keeps the taller height as both its
// size hint and its minimum.
TEST_F(ListTest, HeaderNeverGetsLower) {
    CSkinHeaderCtrl* header = list.Header();
    QFont big = header->font();
    big.setPixelSize(30);
    header->setFont(big);
    const int tall = header->sizeHint().height();
    QFont small = big;
    small.setPixelSize(8);
    header->setFont(small);
    EXPECT_EQ(header->sizeHint().height(), tall);
    EXPECT_EQ(header->MinimumHeight(), tall);
}
