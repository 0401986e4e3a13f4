/*
 * Paints a label's text over the parent's background on an offscreen surface, using the font
 * override when one is set and the widget's font otherwise. The drawn text falls back to the
 * window text when it is empty; SetText sets both, while SetDrawText sets only the drawn one.
 */
#include "CkCtrl/TransparentStatic.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "CkCtrl/SkinDraw.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/DeviceContext.h"

using namespace platform::ui;

CTransparentStatic::CTransparentStatic(QWidget* parent, int controlId, unsigned style)
    : QWidget(parent), staticStyle(style) {
    setControlId(this, controlId);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

int CTransparentStatic::TextWidth() const {
    const QString& shown = text_.isEmpty() ? windowText_ : text_;
    return static_cast<int>(std::ceil(QFontMetricsF(font ? *font : QWidget::font()).horizontalAdvance(shown)));
}

int CTransparentStatic::TextHeight(int width) const {
    const QString& shown = text_.isEmpty() ? windowText_ : text_;
    if (shown.isEmpty())
        return 0;
    DeviceContext dc;
    dc.setFont(font ? *font : QWidget::font());
    // The line count comes from the same word-breaking layout the painting uses, multiplied by one
    // line's height.
    return static_cast<int>(dc.layoutLines(shown, width, DT_WORDBREAK | DT_EDITCONTROL).size()) * dc.textHeight();
}

void CTransparentStatic::SetText(const QString& text) {
    text_ = text;
    windowText_ = text;
    update();
}

void CTransparentStatic::SetDrawText(const QString& text) {
    text_ = text;
    update();
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
    DeviceContext dc;
    if (!dc.createTransparentSurface(width(), height()))
        return;
    dc.setFont(font ? *font : QWidget::font());
    dc.setTextColor(textColour);
    dc.setBkTransparent(true);
    DrawParentBkgnd(this, &dc);
    // The fallback is stored in the drawn text; once that text is non-empty, a later SetWindowText
    // alone no longer changes what is drawn.
    if (text_.isEmpty())
        text_ = windowText_;
    unsigned flags = DT_WORDBREAK | DT_EDITCONTROL;
    if (endEllipsis)
        flags |= DT_END_ELLIPSIS;
    // Centre wins over right, and right over centre-image; centreVertically adds single-line
    // vertical centring whatever the style.
    if (staticStyle & SS_CENTER)
        flags |= DT_CENTER;
    else if (staticStyle & SS_RIGHT)
        flags |= DT_RIGHT;
    else if (staticStyle & SS_CENTERIMAGE)
        flags |= DT_VCENTER | DT_SINGLELINE;
    if (centreVertically)
        flags |= DT_VCENTER | DT_SINGLELINE;
    dc.drawText(text_, rect(), flags);
    KeepShownTexts(dc);
    QPainter(this).drawImage(0, 0, dc.image());
}
