// A drawing surface in the manner of a memory device context: one image with
// a selected font, text colour and background mode, and the copy, stretch,
// keyed-copy, alpha-blend and text operations that skinned windows use.
// Every operation clips to both images; empty or negative extents draw
// nothing and report false, so a damaged layout never draws mirrored.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

#include "Platform/Ui/ColorRef.h"

namespace platform::ui {

// Text-drawing flags, with the values the program's tables use.
enum TextFlag : unsigned {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,  // with DT_SINGLELINE only
    DT_BOTTOM = 0x8,   // with DT_SINGLELINE only
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_NOPREFIX = 0x800,     // text is always drawn as it stands; kept for callers' tables
    DT_EDITCONTROL = 0x2000, // no partly visible last line
    DT_END_ELLIPSIS = 0x8000,
};

// A text as a surface drew it: what was asked for, the rectangle it went
// into, and where its lines lie when nothing cuts them (aligned and laid out
// as drawn, before any clipping or ellipsis). A text is seen whole when its
// extent stays inside the rectangle (or it was drawn without clipping) and
// inside what its window shows of the surface.
struct DrawnText {
    QString text;
    QRect rect;
    QRect extent;
    unsigned flags = 0;
    QFont font;
};

class DeviceContext {
public:
    DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    virtual ~DeviceContext() = default;

    // A black RGB32 surface of cx by cy pixels; false (and empty) for an
    // extent that is not positive or cannot be allocated.
    bool createSurface(int cx, int cy);
    // A fully transparent premultiplied-alpha surface: what is not drawn on
    // shows the window behind.
    bool createTransparentSurface(int cx, int cy);
    // Takes an image as the surface (any format; copies share pixels).
    bool attachImage(QImage image);
    void releaseSurface();

    bool isNull() const { return image_.isNull(); }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    const QImage& image() const { return image_; }
    QImage& image() { return image_; }

    // Selected objects.
    void setFont(const QFont& font) { font_ = font; }
    const QFont& font() const { return font_; }
    void setTextColor(ColorRef colour) { textColor_ = colour; }
    ColorRef textColor() const { return textColor_; }
    void setBkColor(ColorRef colour) { bkColor_ = colour; }
    // Transparent mode draws text without its background box.
    void setBkTransparent(bool transparent) { transparent_ = transparent; }
    bool bkTransparent() const { return transparent_; }

    // Plain copy of (sx, sy, w, h) of the source to (x, y).
    bool bitBlt(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy);
    // Copy of a source rectangle stretched (smoothly) onto a target rectangle.
    bool stretchBlt(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy, int sw, int sh);
    // Copy that leaves out the source pixels of the key colour; a stretch
    // keeps key pixels exact (no smoothing).
    bool transparentBlt(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy, int sw, int sh,
                        ColorRef key);
    // Blend of a premultiplied-alpha source with a constant alpha on top.
    bool alphaBlend(int x, int y, int w, int h, const DeviceContext& src, int sx, int sy, int sw, int sh,
                    int constantAlpha = 255);
    // Draws an image at its own size.
    void drawImage(int x, int y, const QImage& image);
    void drawImage(const QRect& target, const QImage& image);

    void fillRect(const QRect& rect, ColorRef colour);
    // One-pixel frame just inside the rectangle.
    void frameRect(const QRect& rect, ColorRef colour);
    QRgb pixel(int x, int y) const { return image_.pixel(x, y); }

    // Height of one text line in the selected font.
    int textHeight() const;
    // Extent of the text as one line (line breaks counted as blanks).
    QSize textExtent(const QString& text) const;
    // Draws text into the rectangle with DT_* flags; returns the height of
    // the text drawn. Text is never interpreted (no markup, no mnemonics).
    int drawText(const QString& text, const QRect& rect, unsigned flags);
    // Lines the text would be laid out in (for the same flags and width).
    QStringList layoutLines(const QString& text, int width, unsigned flags) const;
    // The texts drawn since the surface was made, in drawing order (the
    // oldest are dropped past a few hundred, so a surface drawn on for a
    // long time keeps what it shows now).
    const std::vector<DrawnText>& drawnTexts() const { return drawnTexts_; }

    // Free drawing with the surface's painter.
    template <class F>
    void paint(F&& f) {
        if (image_.isNull())
            return;
        QPainter p(&image_);
        f(p);
    }

private:
    QImage image_;
    std::vector<DrawnText> drawnTexts_;
    QFont font_;
    ColorRef textColor_ = 0;
    ColorRef bkColor_ = 0xFFFFFF;
    bool transparent_ = false;
};

}  // namespace platform::ui
