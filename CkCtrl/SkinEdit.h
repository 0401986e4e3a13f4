// An edit box with a flat one-pixel border, an optional white gap in its top
// border (to join a tab above it), and an input filter that refuses listed
// characters, characters above 128 when asked, and over-long lines. A
// refused change is undone in place, caret included.
#pragma once

#include <QLineEdit>
#include <QString>
#include <vector>

#include "Platform/Ui/ColorRef.h"

class CSkinEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CSkinEdit(QWidget* parent, int controlId = 0);

    int topGap = 0;  // 0 none; 1: x 16..113; 2: x 121..218
    bool hover = false;
    std::vector<char16_t> refusedChars;
    QString refusalMessage;  // shown in the plain message box; nothing when empty
    bool allowNonAscii = true;
    int lineLimit = -1;      // longest line allowed; -1 no limit

    const QString& LastGoodText() const { return lastGood_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool Refused(char16_t c) const;
    void OnUpdate(const QString& text);
    void Refuse(const QString& refusedText);
    void ShowRefusal();

    QString lastGood_;
    bool restoring_ = false;
};
