// Control ids, dialog groups, plain tooltips and frameless dragging.
#include <gtest/gtest.h>

#include <QWidget>

#include "Platform/Ui/Controls.h"
#include "Platform/Ui/WindowDrag.h"

using namespace platform::ui;

// With group starts at c[1] and c[4], the members after a control are the rest of its group up to
// the next start, then wrapping back to the group's start.
TEST(ControlsTest, GroupRunsFromItsStartToTheNextStartAndWraps) {
    QWidget dialog;
    std::vector<QWidget*> c;
    for (int i = 0; i < 6; ++i) {
        c.push_back(new QWidget(&dialog));
        setControlId(c.back(), 100 + i);
    }
    setGroupStart(c[1], true);
    setGroupStart(c[4], true);
    // From c[2] the walk takes c[3], stops before the next start c[4], and wraps to the group's
    // first control c[1].
    EXPECT_EQ(groupMembersAfter(c[2]), (std::vector<QWidget*>{c[3], c[1]}));
    EXPECT_EQ(groupMembersAfter(c[1]), (std::vector<QWidget*>{c[2], c[3]}));
    EXPECT_EQ(groupMembersAfter(c[5]), (std::vector<QWidget*>{c[4]}));
    // c[0] lies ahead of the first start, and the test expects an empty list for it.
    EXPECT_EQ(groupMembersAfter(c[0]), std::vector<QWidget*>{});
    EXPECT_EQ(findControl(&dialog, 103), c[3]);
    EXPECT_EQ(findControl(&dialog, 99), nullptr);
}

TEST(ControlsTest, ToolTipsShowMarkupAsText) {
    const QString tip = plainToolTipText(QStringLiteral("<img src=x>&amp;"));
    // The tip comes back escaped: "<" and ">" become entities and the existing "&amp;" is escaped
    // again to "&amp;amp;", so nothing in it is read as markup.
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;img src=x&gt;&amp;amp;")));
    EXPECT_FALSE(tip.contains(QStringLiteral("<img")));
}

TEST(WindowDragTest, ResizeKeepsTheOppositeEdgeAndTheMinimum) {
    const QRect start(100, 100, 400, 300);
    // An empty edge set moves the whole rectangle by the offset without changing its size.
    EXPECT_EQ(WindowDrag::dragged(start, {}, QPoint(5, -7), QSize()), start.translated(5, -7));
    EXPECT_EQ(WindowDrag::dragged(start, Qt::RightEdge | Qt::BottomEdge, QPoint(20, 10), QSize()),
              QRect(100, 100, 420, 310));
    const QRect left = WindowDrag::dragged(start, Qt::LeftEdge | Qt::TopEdge, QPoint(30, 40), QSize());
    // The left and top edges follow the pointer to 100+30=130 and 100+40=140, and the size shrinks
    // to 400-30=370 by 300-40=260, so the right and bottom edges stay where they were.
    EXPECT_EQ(left, QRect(130, 140, 370, 260));
    // Dragging past the minimum stops at it, the far edge stays put.
    const QRect tiny = WindowDrag::dragged(start, Qt::LeftEdge, QPoint(1000, 0), QSize(200, 100));
    EXPECT_EQ(tiny.width(), 200);
    EXPECT_EQ(tiny.right(), start.right());
}
