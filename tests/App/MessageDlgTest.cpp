// The message box: its size and places from the text, and its answers.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTimer>

#include "App/MessageDlg.h"
#include "Base/LangText.h"
#include "CkCtrl/UiFonts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace {

// Sets the fonts and the button and title texts each box uses; TearDown clears the texts so no
// test sees another's.
struct MessageDlgTest : testing::Test {
    testing_support::TestSkin skin;
    void SetUp() override {
        InitUiFontTable();
        SetLangText("OK", "OK");
        SetLangText("Yes", "Yes");
        SetLangText("No", "No");
        SetLangText("Message", "Message");
    }
    void TearDown() override { ClearLangTexts(); }
};

// Measures with the "Desc" UI font, the font the tests below compare the box's text rect against.
int DescWidth(const QString& text) {
    DeviceContext dc;
    dc.setFont(CreateUiFont("Desc"));
    return dc.textExtent(text).width();
}

// The widest run of 'x' that still measures at most `width`.
QString TextOfWidth(int width) {
    // Adds one 'x' at a time until the next one would pass width; the result is empty if a single
    // 'x' is already too wide.
    QString s;
    while (DescWidth(s + QLatin1Char('x')) <= width)
        s += QLatin1Char('x');
    return s;
}

// Runs `action` on the modal box once it is shown.
void WhenShown(std::function<void(CMessageDlg&)> action) {
    // Queued before the box runs its modal loop, so this runs inside that loop; it waits until a
    // modal widget is active and acts only if it is a CMessageDlg.
    QTimer::singleShot(0, [action] {
        testing_support::processEventsUntil([] { return QApplication::activeModalWidget() != nullptr; });
        if (auto* dlg = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget()))
            action(*dlg);
    });
}

}  // namespace

// The width is 300 when the text width cx is at most 270, cx+30 when it is at most 570, and 600
// beyond. There are cx/570+2 lines, with two more for the two line breaks. The text rect sits at
// (15,50) and is width-30 wide; the dialog is lh*lines+108 high. For example, "Hi" gives 300 wide
// and 2 lines.
TEST_F(MessageDlgTest, LayoutFollowsTheTextWidth) {
    // lh is the line height of the Desc font, or 0 when its pixel size is not positive.
    const int lh = CreateUiFont("Desc").pixelSize() > 0 ? [] {
        DeviceContext dc;
        dc.setFont(CreateUiFont("Desc"));
        return dc.textHeight();
    }() : 0;
    struct Case {
        QString text;
        int width, lines;
    };
    const QString narrow = TextOfWidth(270), middle = TextOfWidth(400), wide = TextOfWidth(571);
    const int wideCx = DescWidth(wide);
    // If the widest run measures 571 the rule gives 600, otherwise cx+30; at 568 that would be
    // 598.
    for (const Case& c : {Case{QStringLiteral("Hi"), 300, 2}, Case{narrow, 300, 2},
                          Case{middle, DescWidth(middle) + 30, 2},
                          Case{wide, wideCx >= 571 ? 600 : wideCx + 30, wideCx / 570 + 2},
                          Case{wide + wide + wide, 600, DescWidth(wide + wide + wide) / 570 + 2},
                          Case{QStringLiteral("one\ntwo\nthree"), -1, -1}}) {
        CMessageDlg dlg;
        dlg.SetTexts(c.text, QString(), QString());
        dlg.LayoutForText();
        const int cx = DescWidth(c.text);
        // A -1 in the table means the value is worked out here from the measured width.
        const int width = c.width >= 0 ? c.width : (cx <= 270 ? 300 : cx <= 570 ? cx + 30 : 600);
        const int lines = c.lines >= 0 ? c.lines : cx / 570 + 2 + 2;
        EXPECT_EQ(dlg.DialogSize().width(), width) << c.text.size();
        EXPECT_EQ(dlg.TextRect(), QRect(15, 50, width - 30, lh * lines)) << c.text.size();
        EXPECT_EQ(dlg.DialogSize().height(), lh * lines + 108);
    }
}

// Text this short gives a 300-wide box centred on 150, with 82x28 buttons placed 15 below the
// text. Two buttons sit 15 either side of the centre, at 150-15-82 = 53 and 165. A single button
// is centred at 150-41, is labelled OK, and the first button is hidden.
TEST_F(MessageDlgTest, ButtonsStandCentredUnderTheText) {
    CMessageDlg two;
    two.SetTexts(QStringLiteral("Delete?"), QStringLiteral("Delete"), QStringLiteral("Keep"));
    two.Create();
    const int bottom = two.TextRect().bottom() + 1;
    EXPECT_EQ(two.size(), two.DialogSize());
    EXPECT_EQ(two.FirstButton().geometry(), QRect(150 - 97, bottom + 15, 82, 28));
    EXPECT_EQ(two.SecondButton().geometry(), QRect(150 + 15, bottom + 15, 82, 28));
    EXPECT_TRUE(two.FirstButton().isVisible());
    EXPECT_EQ(two.FirstButton().text(), QStringLiteral("Delete"));
    EXPECT_EQ(two.SecondButton().text(), QStringLiteral("Keep"));
    EXPECT_EQ(two.Title(), QStringLiteral("Message"));

    CMessageDlg one;
    one.SetTexts(QStringLiteral("Done."), QString(), QString());
    one.Create();
    EXPECT_FALSE(one.FirstButton().isVisible());
    EXPECT_EQ(one.SecondButton().geometry(), QRect(150 - 41, one.TextRect().bottom() + 1 + 15, 82, 28));
    EXPECT_EQ(one.SecondButton().text(), QStringLiteral("OK"));
}

// Only a backslash followed by 'n' becomes a line feed; other backslashes stay.
TEST_F(MessageDlgTest, TypedLineBreaksBecomeLineFeeds) {
    EXPECT_EQ(PrepareMessageText(QStringLiteral("\\nfirst\\nsecond")), QStringLiteral("\nfirst\nsecond"));
    EXPECT_EQ(PrepareMessageText(QStringLiteral("a\\b")), QStringLiteral("a\\b"));
}

// With two buttons, the first button or Return answers 1, while the second button, the close
// button and Esc answer 0. With one button, both OK and Return answer 0.
TEST_F(MessageDlgTest, AnswersOfTheTwoForms) {
    struct Case {
        std::string first;
        std::function<void(CMessageDlg&)> act;
        int expected;
    };
    auto key = [](int k) {
        return [k](CMessageDlg& d) {
            // Sent straight to the box, so it sees the key whatever has focus.
            QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
            QApplication::sendEvent(&d, &e);
        };
    };
    for (const Case& c : {Case{"Yes", [](CMessageDlg& d) { d.FirstButton().click(); }, 1},
                          Case{"Yes", [](CMessageDlg& d) { d.SecondButton().click(); }, 0},
                          Case{"Yes", [](CMessageDlg& d) { d.CloseButton().click(); }, 0},
                          Case{"Yes", key(Qt::Key_Escape), 0},
                          Case{"Yes", key(Qt::Key_Return), 1},
                          Case{"", [](CMessageDlg& d) { d.SecondButton().click(); }, 0},
                          Case{"", key(Qt::Key_Return), 0}}) {
        WhenShown(c.act);
        EXPECT_EQ(ShowMessageDlg("Sure? <b>not bold</b>", c.first, c.first.empty() ? "" : "No"), c.expected);
    }
}
