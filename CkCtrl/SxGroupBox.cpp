/*
 * Paints a group box on an offscreen surface laid over the parent's background. It draws a
 * one-pixel frame with cut corners, open where the caption sits, and then the caption in that gap.
 * ComputeFrame derives the frame from the extended-style bits at construction and again on each
 * resize, so painting always uses the current size.
 */
#include "CkCtrl/SxGroupBox.h"

#include <QPainter>

#include "CkCtrl/SkinDraw.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/DeviceContext.h"
#include "Platform/Ui/Fonts.h"

using namespace platform::ui;

namespace {
constexpr int kCaptionMargin = 8;
constexpr int kEdge = 2;    // the system's edge size
constexpr int kBorder = 1;  // the system's border size
}  // namespace

CSxGroupBox::CSxGroupBox(QWidget* parent, const QString& caption, Align align, unsigned exStyle, int controlId)
    : QWidget(parent),
      caption_(caption),
      align_(align),
      exStyle_(exStyle),
      captionHidden_((exStyle & (kExMdiChild | kExToolWindow)) != 0),
      captionFont_(fontByCellHeight(QStringLiteral("MS Sans Serif"), 10)) {
    setControlId(this, controlId);
    // Mouse events pass through to whatever lies under the box, so it never takes clicks meant for
    // the controls it groups.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ComputeFrame();
    lower();  // the grouped controls paint over the box
}

void CSxGroupBox::SetCaption(const QString& text, bool redraw) {
    caption_ = text;
    if (redraw)
        update();
}

// Each style bit shrinks the rectangle on all four sides by its edge, then gives one pixel back on
// the left.
void CSxGroupBox::ComputeFrame() {
    QRect r(0, 0, width(), height());
    if (exStyle_ & kExDlgModalFrame) {
        r.adjust(2 * kEdge, 2 * kEdge, -2 * kEdge, -2 * kEdge);
        r.setLeft(r.left() - 1);
    }
    if (exStyle_ & kExClientEdge) {
        r.adjust(kEdge + 1, kEdge + 1, -(kEdge + 1), -(kEdge + 1));
        r.setLeft(r.left() - 1);
        if (exStyle_ & kExDlgModalFrame)
            r.setRight(r.right() + 1);
    }
    if (exStyle_ & kExStaticEdge) {
        r.adjust(2 * kBorder, 2 * kBorder, -2 * kBorder, -2 * kBorder);
        r.setLeft(r.left() - 1);
    }
    frame_ = r;
}

void CSxGroupBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ComputeFrame();
}

void CSxGroupBox::paintEvent(QPaintEvent*) {
    DeviceContext dc;
    if (!dc.createTransparentSurface(width(), height()))
        return;
    DrawParentBkgnd(this, &dc);
    dc.setFont(font());
    // The caption gets a blank on each side so the frame line stops short of the text; its height
    // is measured in the widget's font and its width in the caption font.
    const QString shown = caption_.isEmpty() ? QString() : QStringLiteral(" %1 ").arg(caption_);
    const int h = shown.isEmpty() ? 0 : dc.textExtent(shown).height();
    dc.setFont(captionFont_);
    const int w = shown.isEmpty() ? 0 : dc.textExtent(shown).width();

    // Frame rectangle in Windows terms: right and bottom are exclusive.
    int left = frame_.left(), top = frame_.top();
    int right = frame_.left() + frame_.width(), bottom = frame_.top() + frame_.height();
    const int y = shown.isEmpty() ? top : top + h / 2 - 1;
    int spanStart = 0, spanEnd = 0;
    switch (align_) {
    case Align::Left:
        spanStart = left + kCaptionMargin;
        spanEnd = spanStart + w;
        break;
    case Align::Right:
        spanStart = right - kCaptionMargin - w;
        spanEnd = right - kCaptionMargin;
        break;
    case Align::Centre:
        spanStart = (right - left - w) / 2;
        spanEnd = spanStart + w;
        break;
    }
    // Right and bottom were exclusive; moving every side in by one puts the lines on pixels inside
    // the frame.
    ++left;
    ++top;
    --right;
    --bottom;
    // With no caption the gap shrinks to a single point, so the polyline closes.
    if (shown.isEmpty())
        spanStart = spanEnd = left + 2;
    dc.paint([&](QPainter& p) {
        QPen pen(refToColor(lineColour));
        pen.setWidth(1);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        // The line runs from the gap's start leftwards, round the four cut corners and back to the
        // gap's end. For a 200×100 frame at 0,0 with a left-aligned caption 40 wide and 16 high, y
        // is 7 and the gap runs from x 8 to 48. The sides lie at x 1 and 199, and the bottom at
        // 99.
        const QPoint points[] = {{spanStart, y},  {left + 2, y},      {left, y + 2},      {left, bottom - 2},
                                 {left + 2, bottom}, {right - 2, bottom}, {right, bottom - 2}, {right, y + 2},
                                 {right - 2, y},  {spanEnd, y}};
        p.drawPolyline(points, 10);
    });
    if (!shown.isEmpty() && !captionHidden_) {
        dc.setBkTransparent(true);
        dc.setTextColor(isEnabled() ? textColour : 0x808080);
        // A zero-high rectangle with vertical centring and no clipping centres the text on the top
        // line.
        dc.drawText(shown, QRect(spanStart, y, std::max(spanEnd - spanStart, 1), 0),
                    DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
    }
    KeepShownTexts(dc);
    QPainter(this).drawImage(0, 0, dc.image());
}
