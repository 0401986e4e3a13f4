/*
 * Wraps one QImage as a drawing surface. Each drawing method opens a QPainter on it for that call
 * only, and does nothing when the surface is null. Making, attaching or releasing a surface clears
 * drawnTexts_, whose records describe the previous image. bitBlt clips against the source. The
 * other copies cut out a source piece and scale it to the target. drawText lays text out through
 * layoutLines and records each call's text, rectangle and uncut extent.
 */
#include "Platform/Ui/DeviceContext.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>

namespace platform::ui {

namespace {

// Restricts a copy of (sx, sy, w, h) to (x, y) to the part that lies inside
// the source image; false when nothing is left.
bool clipToSource(int& x, int& y, int& w, int& h, int& sx, int& sy, const QImage& src) {
    if (w <= 0 || h <= 0 || src.isNull())
        return false;
    // A negative source origin moves the target by the same amount and shortens the copy. For
    // example, sx=-3, x=10, w=20 gives x=13, w=17, sx=0.
    if (sx < 0) { x -= sx; w += sx; sx = 0; }
    if (sy < 0) { y -= sy; h += sy; sy = 0; }
    // The size is limited to what remains of the source past the origin: a source 100 wide with
    // sx=90 and w=20 gives w=10. The target side is left to QPainter's clipping.
    w = std::min(w, src.width() - sx);
    h = std::min(h, src.height() - sy);
    return w > 0 && h > 0;
}

QString singleLine(QString text) {
    // "a\r\nb" becomes "a b", which matches textExtent counting line breaks as blanks.
    text.replace(QLatin1Char('\r'), QString());
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

int alignedX(const QRect& rect, int lineWidth, unsigned flags) {
    // Centering gives half the spare width to the left. For a rect with left 10 and width 100, a
    // 40-wide line starts at 40. A line wider than the rect starts left of it.
    if (flags & DT_CENTER)
        return rect.left() + (rect.width() - lineWidth) / 2;
    if (flags & DT_RIGHT)
        return rect.left() + rect.width() - lineWidth;
    return rect.left();
}

constexpr std::size_t kDrawnTextsKept = 512;

}  // namespace

bool DeviceContext::createSurface(int cx, int cy) {
    image_ = QImage();
    drawnTexts_.clear();
    if (cx <= 0 || cy <= 0)
        return false;
    QImage img(cx, cy, QImage::Format_RGB32);
    if (img.isNull())
        return false;
    img.fill(Qt::black);
    image_ = std::move(img);
    return true;
}

bool DeviceContext::createTransparentSurface(int cx, int cy) {
    image_ = QImage();
    drawnTexts_.clear();
    if (cx <= 0 || cy <= 0)
        return false;
    QImage img(cx, cy, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return false;
    img.fill(Qt::transparent);
    image_ = std::move(img);
    return true;
}

bool DeviceContext::attachImage(QImage image) {
    image_ = std::move(image);
    drawnTexts_.clear();
    return !image_.isNull();
}

void DeviceContext::releaseSurface() {
    image_ = QImage();
    drawnTexts_.clear();
}

bool DeviceContext::bitBlt(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy) {
    if (image_.isNull() || !clipToSource(x, y, w, h, sx, sy, src.image_))
        return false;
    QPainter p(&image_);
    // Source composition replaces target pixels, alpha included, instead of blending. A copy from
    // a transparent surface therefore carries its transparency along.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(x, y), src.image_, QRect(sx, sy, w, h));
    return true;
}

bool DeviceContext::stretchBlt(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy, int sw,
                               int sh) {
    if (image_.isNull() || src.image_.isNull() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return false;
    // An unscaled copy goes through bitBlt, which clips a negative origin. The scaled path relies
    // on QImage::copy filling any part outside the source with zero pixels.
    if (w == sw && h == sh)
        return bitBlt(x, y, w, h, src, sx, sy);
    QImage piece = src.image_.copy(sx, sy, sw, sh);
    if (piece.isNull())
        return false;
    piece = piece.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&image_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(x, y), piece);
    return true;
}

bool DeviceContext::transparentBlt(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy, int sw,
                                   int sh, ColorRef key) {
    if (image_.isNull() || src.image_.isNull() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return false;
    QImage piece = src.image_.copy(sx, sy, sw, sh);
    if (piece.isNull())
        return false;
    // Nearest-neighbour scaling keeps key pixels at their exact colour. Smoothing would blend them
    // with their neighbours so that they no longer match.
    if (w != sw || h != sh)
        piece = piece.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // In non-premultiplied ARGB32, writing 0 makes a pixel fully transparent. The 0xFFFFFF masks
    // compare colour only, because refToRgb sets alpha to FF.
    piece = piece.convertToFormat(QImage::Format_ARGB32);
    const QRgb keyRgb = refToRgb(key) & 0xFFFFFF;
    for (int row = 0; row < piece.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(piece.scanLine(row));
        for (int col = 0; col < piece.width(); ++col)
            if ((line[col] & 0xFFFFFF) == keyRgb)
                line[col] = 0;
    }
    QPainter p(&image_);
    // The default source-over mode lets the cleared key pixels show the target through.
    p.drawImage(QPoint(x, y), piece);
    return true;
}

bool DeviceContext::alphaBlend(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy, int sw, int sh,
                               int constantAlpha) {
    if (image_.isNull() || src.image_.isNull() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return false;
    QImage piece = src.image_.copy(sx, sy, sw, sh);
    if (piece.isNull())
        return false;
    // A source with an alpha channel is converted to premultiplied form. An RGB32 source stays as
    // it is and draws opaque.
    if (piece.format() != QImage::Format_ARGB32_Premultiplied && piece.hasAlphaChannel())
        piece = piece.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image_);
    // For example, 128 becomes an opacity of about 0.502. Values outside 0–255 are clamped first.
    p.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
    // Drawing into a rectangle scales the piece to w by h.
    p.drawImage(QRect(x, y, w, h), piece);
    return true;
}

void DeviceContext::drawImage(int x, int y, const QImage& image) {
    if (image_.isNull() || image.isNull())
        return;
    QPainter p(&image_);
    p.drawImage(QPoint(x, y), image);
}

void DeviceContext::drawImage(const QRect& target, const QImage& image) {
    if (image_.isNull() || image.isNull() || target.isEmpty())
        return;
    QPainter p(&image_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
}

void DeviceContext::fillRect(const QRect& rect, ColorRef colour) {
    if (image_.isNull() || rect.isEmpty())
        return;
    QPainter p(&image_);
    p.fillRect(rect, refToColor(colour));
}

void DeviceContext::frameRect(const QRect& rect, ColorRef colour) {
    if (image_.isNull() || rect.isEmpty())
        return;
    QPainter p(&image_);
    const QColor c = refToColor(colour);
    // The four one-pixel strips lie inside the rect, because QRect's right() and bottom() are the
    // last pixel (left + width - 1). The corners are filled twice with the same colour.
    p.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), c);
    p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), c);
    p.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), c);
    p.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), c);
}

int DeviceContext::textHeight() const { return QFontMetrics(font_).height(); }

QSize DeviceContext::textExtent(const QString& text) const {
    QFontMetrics fm(font_);
    return {fm.horizontalAdvance(singleLine(text)), fm.height()};
}

QStringList DeviceContext::layoutLines(const QString& text, int width, unsigned flags) const {
    QStringList lines;
    if (flags & DT_SINGLELINE) {
        lines << singleLine(text);
        return lines;
    }
    QString body = text;
    // Carriage returns are dropped and the text is split at each newline. An empty paragraph stays
    // an empty line, so a blank line keeps its height.
    body.remove(QLatin1Char('\r'));
    const QStringList paragraphs = body.split(QLatin1Char('\n'));
    for (const QString& para : paragraphs) {
        // Without DT_WORDBREAK, or with no positive width, each paragraph becomes one unwrapped
        // line.
        if (!(flags & DT_WORDBREAK) || para.isEmpty() || width <= 0) {
            lines << para;
            continue;
        }
        QTextLayout layout(para, font_);
        QTextOption option;
        // This mode breaks inside a word only when that word alone is wider than the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // createLine continues the layout from where the previous line ended once that line's
            // width is set here.
            line.setLineWidth(width);
            // Blanks where a line wraps take no room at its right end.
            QString piece = para.mid(line.textStart(), line.textLength());
            while (!piece.isEmpty() && piece.back().isSpace())
                piece.chop(1);
            lines << piece;
        }
        layout.endLayout();
    }
    return lines;
}

int DeviceContext::drawText(const QString& text, const QRect& rect, unsigned flags) {
    if (image_.isNull())
        return 0;
    QFontMetrics fm(font_);
    const int lineHeight = fm.height();
    QPainter p(&image_);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    p.setPen(refToColor(textColor_));
    if (!(flags & DT_NOCLIP))
        p.setClipRect(rect);

    // At 512 records the oldest 256 are erased in one go. The vector never exceeds 512, and the
    // erase cost is not paid on every call.
    if (drawnTexts_.size() >= kDrawnTextsKept)
        drawnTexts_.erase(drawnTexts_.begin(), drawnTexts_.begin() + kDrawnTextsKept / 2);
    // record refers into drawnTexts_. It stays valid in the lambdas because nothing else is added
    // to the vector during this call.
    DrawnText& record = drawnTexts_.emplace_back(DrawnText{text, rect, QRect(), flags, font_});
    // An empty line has no ink: it neither widens nor lengthens what is seen.
    auto extend = [&](const QString& line, int top) {
        // The extent is measured on the line before elision, so a text cut by an ellipsis shows an
        // extent wider than the rect.
        if (!line.isEmpty())
            record.extent |=
                QRect(alignedX(rect, fm.horizontalAdvance(line), flags), top, fm.horizontalAdvance(line), lineHeight);
    };
    auto drawLine = [&](QString line, int top) {
        extend(line, top);
        // Elision fits the rect's width; a negative width is treated as 0.
        if (flags & DT_END_ELLIPSIS)
            line = fm.elidedText(line, Qt::ElideRight, std::max(rect.width(), 0));
        const int lineWidth = fm.horizontalAdvance(line);
        const int x = alignedX(rect, lineWidth, flags);
        // In opaque mode only the drawn line's own box is filled, not the whole rect.
        if (!transparent_)
            p.fillRect(QRect(x, top, lineWidth, lineHeight), refToColor(bkColor_));
        // QPainter places text at its baseline, which lies one ascent below the line's top.
        p.drawText(QPoint(x, top + fm.ascent()), line);
    };

    if (flags & DT_SINGLELINE) {
        int top = rect.top();
        // For a rect with top 0 and height 30 and a line height of 14, the line's top is 8.
        if (flags & DT_VCENTER)
            top = rect.top() + (rect.height() - lineHeight) / 2;
        else if (flags & DT_BOTTOM)
            top = rect.top() + rect.height() - lineHeight;
        drawLine(singleLine(text), top);
        return lineHeight;
    }
    const QStringList lines = layoutLines(text, rect.width(), flags);
    int top = rect.top();
    int drawnHeight = -1;
    for (const QString& line : lines) {
        // With DT_EDITCONTROL, drawing stops at the first line whose bottom passes the rect's
        // bottom, unless it is the first line, which is always drawn. For a rect with top 0 and
        // height 40 and a line height of 15, lines at 0 and 15 are drawn; the line at 30 would end
        // at 45, so drawnHeight becomes 30.
        if (drawnHeight < 0 && (flags & DT_EDITCONTROL) && top + lineHeight > rect.top() + rect.height() &&
            top > rect.top())
            drawnHeight = top - rect.top();
        if (drawnHeight < 0) {
            drawLine(line, top);
        } else {
            extend(line, top);  // not drawn, but part of the text: its extent shows the cut
        }
        top += lineHeight;
    }
    // Without a cut this is the total height of all lines, which may exceed the rect: three lines
    // of 15 give 45.
    return drawnHeight < 0 ? top - rect.top() : drawnHeight;
}

}  // namespace platform::ui
