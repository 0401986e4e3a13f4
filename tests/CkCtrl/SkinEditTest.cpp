// The edit box's input filter: refused characters, non-ASCII input, line
// limits; a refused change puts text and caret back.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "CkCtrl/SkinEdit.h"
#include "Platform/Ui/UiDialogs.h"
#include "tests/support/QtTestApp.h"

namespace {

// Registers itself as the application's dialogs for its lifetime. It records each message box text
// and answers OK, while the other dialogs return empty values.
class RecordingDialogs : public platform::ui::IUiDialogs {
public:
    RecordingDialogs() { platform::ui::setUiDialogs(this); }
    ~RecordingDialogs() override { platform::ui::setUiDialogs(nullptr); }
    int messageBox(QWidget*, const QString& text, const QString&, platform::ui::BoxButtons) override {
        shown.push_back(text);
        return platform::ui::kIdOk;
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int popupMenu(QWidget*, const std::vector<platform::ui::MenuItem>&, QPoint) override { return 0; }
    QStringList shown;
};

void Type(QWidget& w, QChar c) {
    // Key code 0 with the character as the event text, so the edit's filter sees only the text.
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&w, &e);
}

struct EditTest : testing::Test {
    // Declared before the edit, so the recorder exists before the edit and is removed only after
    // it.
    RecordingDialogs dialogs;
    CSkinEdit edit{nullptr};
    void SetUp() override {
        edit.refusedChars = {u'\\', u'/', u'*'};
        edit.refusalMessage = QStringLiteral("Not allowed");
        edit.setText(QStringLiteral("abcdef"));
    }
};

}  // namespace

TEST_F(EditTest, TypedRefusedCharacterIsDroppedWithTheMessage) {
    edit.setCursorPosition(2);
    Type(edit, QLatin1Char('/'));
    EXPECT_EQ(edit.text(), QStringLiteral("abcdef"));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("Not allowed")});
    // The x lands at position 2, so the refused key left the caret where it was.
    Type(edit, QLatin1Char('x'));
    EXPECT_EQ(edit.text(), QStringLiteral("abxcdef"));
}

TEST_F(EditTest, PastedTextWithARefusedCharacterIsUndoneCaretAndAll) {
    edit.setCursorPosition(2);
    // The whole insertion is undone because one of its characters is refused, not just the star.
    edit.insert(QStringLiteral("XY*Z"));  // as a paste does
    EXPECT_EQ(edit.text(), QStringLiteral("abcdef"));
    EXPECT_EQ(edit.cursorPosition(), 2);
    EXPECT_EQ(dialogs.shown.size(), 1);
    edit.setCursorPosition(6);
    edit.insert(QStringLiteral("gh"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcdefgh"));
    // LastGoodText follows each accepted change and is the state a refused change returns to.
    EXPECT_EQ(edit.LastGoodText(), QStringLiteral("abcdefgh"));
}

TEST_F(EditTest, NonAsciiAboveOneTwentyEightIsRefused) {
    edit.allowNonAscii = false;
    edit.setCursorPosition(6);
    Type(edit, QChar(0xE9));  // typed: dropped without a word
    EXPECT_EQ(edit.text(), QStringLiteral("abcdef"));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // The bound is inclusive: 128 is accepted and 129 is refused.
    edit.insert(QString(QChar(128)));  // 128 itself passes
    EXPECT_EQ(edit.text().size(), 7);
    edit.insert(QString(QChar(129)));
    EXPECT_EQ(edit.text().size(), 7);
    edit.insert(QString::fromUtf8("中"));
    EXPECT_EQ(edit.text().size(), 7);
    // The two messages come from the 129 and the Chinese character, both inserted rather than
    // typed.
    EXPECT_EQ(dialogs.shown.size(), 2);  // pasted: refused with the message
}

TEST_F(EditTest, LineLimitRefusesWithoutMessageAndEmptyMessageIsSilent) {
    edit.lineLimit = 10;
    edit.setCursorPosition(6);
    // Six characters plus four gives exactly the limit of 10, which is accepted.
    edit.insert(QStringLiteral("ghij"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcdefghij"));
    edit.insert(QStringLiteral("k"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcdefghij"));
    EXPECT_EQ(edit.cursorPosition(), 10);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // A negative limit lifts the line limit. The star is still refused, but with an empty message
    // nothing is shown.
    edit.lineLimit = -1;
    edit.refusalMessage.clear();
    edit.insert(QStringLiteral("k*"));
    EXPECT_EQ(edit.text(), QStringLiteral("abcdefghij"));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}
