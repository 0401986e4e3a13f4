// A label drawn over the parent's skin. Its drawn text may differ from its
// window text (SetDrawText), and is always shown as plain text.
#pragma once

#include <QFont>
#include <QWidget>
#include <memory>

#include "Platform/Ui/ColorRef.h"
#include "CkCtrl/ShownTexts.h"

class CTransparentStatic : public QWidget, public CShownTexts {
    Q_OBJECT
public:
    // Static-style alignment bits.
    static constexpr unsigned SS_LEFT = 0x0;
    static constexpr unsigned SS_CENTER = 0x1;
    static constexpr unsigned SS_RIGHT = 0x2;
    static constexpr unsigned SS_CENTERIMAGE = 0x200;

    explicit CTransparentStatic(QWidget* parent, int controlId = 0, unsigned staticStyle = SS_LEFT);

    void SetText(const QString& text);
    void SetDrawText(const QString& text);
    void SetWindowText(const QString& text) { windowText_ = text; update(); }
    const QString& WindowText() const { return windowText_; }
    const QString& DrawnText() const { return text_; }
    // The width of the drawn text as one line, in the label's font.
    int TextWidth() const;
    // The height of the drawn text as the label breaks it into lines at
    // `width` pixels (each line of the text on a line of its own).
    int TextHeight(int width) const;

    std::unique_ptr<QFont> font;  // null: the widget's font
    platform::ui::ColorRef textColour = 0;
    bool endEllipsis = false;
    bool centreVertically = false;
    unsigned staticStyle;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString windowText_;
};
