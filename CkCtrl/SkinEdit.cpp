/*
 * A frameless line edit that refuses characters and overlong lines. keyPressEvent stops a single
 * printable character before QLineEdit sees it if it is non-ASCII (unless allowNonAscii) or in
 * refusedChars, and records the current text as last good. OnUpdate runs on every textChanged,
 * pastes included, and rolls the whole text back to lastGood_ through Refuse. restoring_ keeps
 * that rollback's own textChanged from being checked. paintEvent draws a one-pixel border over the
 * base painting.
 */
#include "CkCtrl/SkinEdit.h"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "Platform/Ui/Controls.h"
#include "Platform/Ui/UiDialogs.h"

using namespace platform::ui;

namespace {
constexpr ColorRef kBorderColour = 0xCFCCCA;
}

CSkinEdit::CSkinEdit(QWidget* parent, int controlId) : QLineEdit(parent) {
    setControlId(this, controlId);
    setFrame(false);
    setTextMargins(3, 1, 3, 1);
    // textChanged also fires for setText, which is why Refuse raises restoring_ around its own
    // call.
    connect(this, &QLineEdit::textChanged, this, &CSkinEdit::OnUpdate);
}

bool CSkinEdit::Refused(char16_t c) const {
    return std::find(refusedChars.begin(), refusedChars.end(), c) != refusedChars.end();
}

void CSkinEdit::ShowRefusal() {
    if (!refusalMessage.isEmpty())
        uiDialogs().messageBox(this, refusalMessage, QString(), BoxButtons::Ok);
}

void CSkinEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    // Only one printable character is checked here; Backspace, arrows and other keys with no text
    // or control text pass straight to QLineEdit.
    if (typed.size() == 1 && typed[0].unicode() >= 0x20) {
        const char16_t c = typed[0].unicode();
        if (!allowNonAscii && c > 128)
            return;
        if (Refused(c)) {
            ShowRefusal();
            return;
        }
        lastGood_ = text();
    }
    QLineEdit::keyPressEvent(event);
}

void CSkinEdit::OnUpdate(const QString& newText) {
    if (restoring_)
        return;
    for (QChar ch : newText) {
        const char16_t c = ch.unicode();
        if ((!allowNonAscii && c > 128) || Refused(c)) {
            ShowRefusal();
            Refuse(newText);
            return;
        }
    }
    // -1 means no limit; a line longer than lineLimit is rolled back without the message.
    if (lineLimit != -1) {
        const auto lines = newText.split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (line.size() > lineLimit) {
                Refuse(newText);
                return;
            }
    }
    lastGood_ = newText;
}

void CSkinEdit::Refuse(const QString& refusedText) {
    // The caret keeps its distance from the end of the text.
    const int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
    restoring_ = true;
    setText(lastGood_);
    restoring_ = false;
    // Suppose a paste turns "abc" into "abXYZc" with the caret at 5: this gives 5 + (3 - 6) = 2,
    // the caret's place before the paste. The clamp keeps the caret within the restored text.
    const int caret = selStart + (static_cast<int>(lastGood_.size()) - static_cast<int>(refusedText.size()));
    setCursorPosition(std::clamp(caret, 0, static_cast<int>(lastGood_.size())));
    deselect();
}

void CSkinEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter p(this);
    const QColor border = refToColor(kBorderColour);
    const QRect r = rect();
    p.fillRect(QRect(0, 0, r.width(), 1), border);
    p.fillRect(QRect(0, r.height() - 1, r.width(), 1), border);
    p.fillRect(QRect(0, 0, 1, r.height()), border);
    p.fillRect(QRect(r.width() - 1, 0, 1, r.height()), border);
    // topGap 1 or 2 whitens a fixed stretch of the top border; other values leave the border
    // whole.
    if (topGap == 1)
        p.fillRect(QRect(16, 0, 114 - 16, 1), Qt::white);
    else if (topGap == 2)
        p.fillRect(QRect(121, 0, 219 - 121, 1), Qt::white);
}

void CSkinEdit::enterEvent(QEnterEvent* event) {
    hover = true;
    update();
    QLineEdit::enterEvent(event);
}

void CSkinEdit::leaveEvent(QEvent* event) {
    hover = false;
    update();
    QLineEdit::leaveEvent(event);
}
