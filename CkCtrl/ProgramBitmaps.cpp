/*
 * Draws every program picture in code. ProgramBitmap maps an id to one helper and returns a
 * freshly painted QImage on each call, or a null image for an unknown id. The helpers share no
 * state and differ mainly in their background: button, tab and toggle faces are filled with
 * magenta first, check boxes and radios with black, and the tree strip, menu pictures, bullet and
 * scan animation with white, while most icons start on transparent pixels. Most of them use the
 * same blue, 0x238FE5, as their ink. SetMenuBitmap attaches one of these pictures to the menu
 * items of a command.
 */
#include "CkCtrl/ProgramBitmaps.h"

#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A rounded push-button face with magenta outside its corners, laid out for
// a nine-grid: the middle rows and columns are uniform, so stretching them
// keeps the face.
QImage buttonFace(int w, int h, QColor top, QColor bottom, QColor border) {
    // RGB32 has no alpha, so the magenta fill is the only way to mark what lies outside the
    // rounded corners.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    // No smoothing: a blended corner pixel would no longer be magenta and
    // would show as a pink fringe once the key colour is cut away.
    QPainterPath path;
    // The path runs to w - 1 and h - 1 so the border's right and bottom lines fall on the last
    // pixel column and row instead of outside the image. The corner radius is 4.
    path.addRoundedRect(QRectF(0, 0, w - 1, h - 1), 4, 4);
    // The top colour stays flat to 45 % of the height, blends briefly to 55 %, then the bottom
    // colour stays flat. On a 32-pixel face the blend spans only about y 14 to 18, so the rows
    // above and below it can stretch without changing.
    QLinearGradient grad(0, 0, 0, h);
    grad.setColorAt(0, top);
    grad.setColorAt(0.45, top);
    grad.setColorAt(0.55, bottom);
    grad.setColorAt(1, bottom);
    p.setPen(border);
    p.setBrush(grad);
    p.drawPath(path);
    return img;
}

// Black outer ring, grey ring and a 12 x 12 white well; the black is the colour later treated as
// transparent, as treeStates shows. partial adds a 6 x 6 blue square and on adds a tick.
QImage checkImage(bool on, bool partial) {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.fillRect(QRect(1, 1, 14, 14), QColor(0x8A, 0x8A, 0x8A));
    p.fillRect(QRect(2, 2, 12, 12), QColor(255, 255, 255));
    if (partial)
        p.fillRect(QRect(5, 5, 6, 6), QColor(0x23, 0x8F, 0xE5));
    if (on) {
        // Antialiasing is turned on only for the tick. The tick lies inside the white well, so its
        // blended edges mix blue with white rather than with the black key colour.
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0x23, 0x8F, 0xE5), 2.2);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 4.5)}));
    }
    return img;
}

QImage radioImage(bool on) {
    QImage img(12, 12, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    // Without smoothing every pixel stays pure grey, white, blue or black, so the black outside
    // the circle remains an exact key colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x8A, 0x8A, 0x8A));
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRect(0, 0, 11, 11));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x23, 0x8F, 0xE5));
        p.drawEllipse(QRect(3, 3, 6, 6));
    }
    return img;
}

// A new QImage holds undefined pixels, so the transparent fill is what makes the untouched parts
// of every icon see-through.
QImage argb(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QImage sortArrow(bool up) {
    QImage img = argb(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x70, 0x70, 0x70));
    if (up)
        p.drawPolygon(QPolygonF({QPointF(4, 10), QPointF(12, 10), QPointF(8, 5)}));
    else
        p.drawPolygon(QPolygonF({QPointF(4, 6), QPointF(12, 6), QPointF(8, 11)}));
    return img;
}

QImage captionIcon() {
    QImage img = argb(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(255, 255, 255));
    p.setBrush(QColor(0x23, 0x8F, 0xE5));
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QPointF(8, 8), 3, 3);
    return img;
}

// The gradient covers the whole 100 x 23 image, so no prior fill is needed. The last row is a grey
// rule under the header.
QImage headerBack() {
    QImage img(100, 23, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient grad(0, 0, 0, 23);
    grad.setColorAt(0, QColor(0xFB, 0xFB, 0xFB));
    grad.setColorAt(1, QColor(0xEE, 0xEE, 0xEE));
    p.fillRect(img.rect(), grad);
    p.fillRect(QRect(0, 22, 100, 1), QColor(0xCA, 0xCC, 0xCF));
    return img;
}

QImage divider() {
    QImage img = argb(12, 16);
    QPainter p(&img);
    p.fillRect(QRect(5, 2, 1, 12), QColor(0xCA, 0xCC, 0xCF));
    p.fillRect(QRect(6, 2, 1, 12), QColor(255, 255, 255));
    return img;
}

// White line pictograms for the guide buttons.
QImage buttonIcon(int id) {
    QImage img = argb(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x3A, 0x4A, 0x5C), 1.8);
    // Only kIconScan gets white ink; Back and Refresh keep the dark grey pen. ProgramBitmap sends
    // just these three ids here, so the default branch's magnifier is the Scan picture.
    if (id == kIconScan)
        pen.setColor(QColor(255, 255, 255));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (id) {
    case kIconBack: p.drawPolyline(QPolygonF({QPointF(10, 3), QPointF(5, 8), QPointF(10, 13)})); break;
    case kIconRefresh:
        // Qt arcs count in sixteenths of a degree. The arc starts at 60 degrees and runs 280,
        // which leaves an 80-degree gap between 340 and 60 degrees, and the arrowhead polyline is
        // drawn beside that gap.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
        p.drawPolyline(QPolygonF({QPointF(10, 2), QPointF(11.5, 4.5), QPointF(9, 5.5)}));
        break;
    default:
        p.drawEllipse(QRectF(2.5, 2.5, 8, 8));
        p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
        break;
    }
    return img;
}

// Line pictures of the main window's buttons and menus: drawn in one colour
// on transparent pixels, scaled from a 20-unit design grid.
QImage lineIcon(int size, QColor colour, int kind) {
    QImage img = argb(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawings use a 20-unit grid, and the scale also widens the pen. At size 24 the factor is 1.2
    // and the 1.6 pen draws 1.92 pixels wide; at size 16 the factor is 0.8 and the pen draws 1.28
    // pixels.
    const double s = size / 20.0;
    p.scale(s, s);
    QPen pen(colour, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case kIconWebsite:
    case kMenuBmpWebsite:  // a globe
        p.drawEllipse(QPointF(10, 10), 7.5, 7.5);
        p.drawEllipse(QPointF(10, 10), 3.2, 7.5);
        p.drawLine(QPointF(2.5, 10), QPointF(17.5, 10));
        p.drawLine(QPointF(4, 5.5), QPointF(16, 5.5));
        p.drawLine(QPointF(4, 14.5), QPointF(16, 14.5));
        break;
    case kIconAbout:
    case kMenuBmpAbout:  // an "i" in a circle
        p.drawEllipse(QPointF(10, 10), 7.5, 7.5);
        p.drawLine(QPointF(10, 9), QPointF(10, 14.5));
        p.setBrush(colour);
        p.drawEllipse(QPointF(10, 5.8), 0.6, 0.6);
        break;
    case kIconConsult:  // a speech bubble
        p.drawRoundedRect(QRectF(2.5, 3.5, 15, 10), 3, 3);
        p.drawPolyline(QPolygonF({QPointF(6, 13.5), QPointF(5, 17.5), QPointF(10, 13.5)}));
        break;
    case kIconMenu:  // three bars
        for (double y : {5.5, 10.0, 14.5})
            p.drawLine(QPointF(4, y), QPointF(16, y));
        break;
    case kIconStart:  // a magnifier
        p.drawEllipse(QPointF(8.5, 8.5), 5, 5);
        p.drawLine(QPointF(12.3, 12.3), QPointF(17, 17));
        break;
    case kIconTutorial:  // an open book
        p.drawPolyline(QPolygonF({QPointF(10, 5), QPointF(3, 3.5), QPointF(3, 15.5), QPointF(10, 17),
                                  QPointF(17, 15.5), QPointF(17, 3.5), QPointF(10, 5), QPointF(10, 17)}));
        break;
    case kIconExpert:  // a head with a headset
        p.drawEllipse(QPointF(10, 8), 4, 4);
        p.drawArc(QRectF(3, 1.5, 14, 14), 0, 180 * 16);
        p.drawLine(QPointF(3, 8.5), QPointF(3, 11));
        p.drawLine(QPointF(17, 8.5), QPointF(17, 11));
        p.drawArc(QRectF(3.5, 13, 13, 10), 0, 180 * 16);
        break;
    default: break;
    }
    return img;
}

// A 16 x 16 menu picture: the line icon on the menu's white (menu pictures
// have no alpha on the original system).
QImage menuBitmap(int kind) {
    // The 16-pixel line icon is blended onto opaque white, so its soft edges become light blue on
    // white in a picture without alpha.
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.drawImage(0, 0, lineIcon(16, QColor(0x23, 0x8F, 0xE5), kind));
    return img;
}

QImage bullet() {
    QImage img(6, 6, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x23, 0x8F, 0xE5));
    p.drawEllipse(QRectF(0, 0, 6, 6));
    return img;
}

// The tree's state images side by side, 16 pixels each, on white (the
// mask colour): none, unchecked, checked, partly checked.
QImage treeStates() {
    // Slot 0 stays white. Slots 1 to 3 take checkImage(false, false), (true, false) and (false,
    // true), since i == 2 sets the tick and i == 3 sets the square.
    QImage img(64, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    for (int i = 1; i < 4; ++i) {
        QImage box = checkImage(i == 2, i == 3);
        // The box's transparent black becomes the strip's white.
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
                if (box.pixel(x, y) == qRgb(0, 0, 0))
                    box.setPixel(x, y, qRgb(255, 255, 255));
        p.drawImage(i * 16, 0, box);
    }
    return img;
}

// A tab face: light grey when pressed (the page below it is the one
// shown), white otherwise, blue-tinted under the mouse.
QImage tabFace(QColor fill) {
    QImage img(75, 25, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.setPen(QColor(0xCF, 0xCC, 0xCA));
    p.setBrush(fill);
    // With the one-pixel pen the outline spans x 0 to 74 and y 0 to 25. The image has only rows 0
    // to 24, so the bottom line falls outside and the tab stays open at the bottom.
    p.drawRect(QRect(0, 0, 74, 25));
    return img;
}

// Eight frames of a turning ring of dots: the scan is busy.
QImage scanAnimation() {
    // Eight 48 x 48 frames side by side make the 384-pixel strip. In each frame, eight dots sit 45
    // degrees apart on a radius of 15, with age = (frame - dot + 8) % 8 and alpha = 255 - 28 *
    // age. In frame 2, dot 2 is opaque, dot 1 has alpha 227 and dot 3, the oldest, has alpha 59,
    // so the opaque dot moves one step per frame.
    QImage img(384, 48, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int frame = 0; frame < 8; ++frame) {
        const QPointF centre(frame * 48 + 24, 24);
        for (int dot = 0; dot < 8; ++dot) {
            const int age = (frame - dot + 8) % 8;
            QColor c(0x23, 0x8F, 0xE5);
            c.setAlpha(255 - age * 28);
            p.setBrush(c);
            const double angle = dot * 3.14159265 / 4;
            p.drawEllipse(centre + QPointF(15 * std::cos(angle), 15 * std::sin(angle)), 4.0, 4.0);
        }
    }
    return img;
}

// The results page's view toggles: four squares (thumbnails) or lines (the
// list) on magenta, framed when active.
QImage viewToggle(bool thumbnails, bool active) {
    // Active changes only the fill, from pale grey to light blue. Thumbnails draw four 6 x 6
    // squares at x and y 5 and 13; the list draws three rows at y 6, 11 and 16, each a 2 x 2 dot
    // followed by a 10 x 2 bar.
    QImage img(24, 24, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.setPen(QColor(0xA8, 0xB2, 0xBD));
    p.setBrush(active ? QColor(0xDD, 0xEC, 0xFB) : QColor(0xF7, 0xF8, 0xFA));
    p.drawRect(0, 0, 23, 23);
    const QColor ink(0x3A, 0x6E, 0xA5);
    if (thumbnails) {
        for (int y : {5, 13})
            for (int x : {5, 13})
                p.fillRect(x, y, 6, 6, ink);
    } else {
        for (int y : {6, 11, 16}) {
            p.fillRect(5, y, 2, 2, ink);
            p.fillRect(9, y, 10, 2, ink);
        }
    }
    return img;
}

// The small pictures of the views' menus and the results page's buttons.
QImage smallPicture(int id, bool alpha) {
    // With alpha the picture starts transparent; without it, it starts opaque white. kIconRecover
    // is the only id inked in white, and kIconVideoHelp sets its own dark pen and fills its play
    // triangle.
    QImage img = alpha ? argb(16, 16) : QImage(16, 16, QImage::Format_RGB32);
    if (!alpha)
        img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = id == kIconRecover ? QColor(255, 255, 255) : QColor(0x23, 0x8F, 0xE5);
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (id) {
    case kMenuBmpOpen: p.drawRect(QRectF(2.5, 4.5, 11, 8)); p.drawLine(QPointF(2.5, 6.5), QPointF(7, 6.5)); break;
    case kIconRecover:
    case kMenuBmpRecover:
        p.drawLine(QPointF(8, 2), QPointF(8, 11));
        p.drawPolyline(QPolygonF({QPointF(4.5, 7.5), QPointF(8, 11), QPointF(11.5, 7.5)}));
        p.drawLine(QPointF(3, 13.5), QPointF(13, 13.5));
        break;
    case kMenuBmpShowIcon:
        for (int y : {3, 9})
            for (int x : {3, 9})
                p.drawRect(QRectF(x + 0.5, y + 0.5, 4, 4));
        break;
    case kMenuBmpPreview: p.drawEllipse(QRectF(2, 4.5, 12, 7)); p.drawEllipse(QPointF(8, 8), 1.5, 1.5); break;
    case kMenuBmpRename: p.drawLine(QPointF(3, 13), QPointF(12, 4)); p.drawLine(QPointF(2.5, 13.5), QPointF(6, 13.5)); break;
    case kIconVideoHelp:
        p.setPen(QPen(QColor(0x3A, 0x4A, 0x5C), 1.6));
        p.drawRect(QRectF(2.5, 3.5, 11, 9));
        p.setBrush(QColor(0x3A, 0x4A, 0x5C));
        p.drawPolygon(QPolygonF({QPointF(6.5, 5.5), QPointF(10.5, 8), QPointF(6.5, 10.5)}));
        break;
    default: break;
    }
    return img;
}

}  // namespace

// Faces come in three sizes: 56 x 32 for the large and start buttons, 24 x 24 for the small and
// disabled ones, and 24 x 21 for the menu button.
QImage ProgramBitmap(int id) {
    switch (id) {
    case kIconCaption: return captionIcon();
    case kBmpTreeStates: return treeStates();
    case kBmpTabPressed: return tabFace(QColor(0xF0, 0xF0, 0xF0));
    case kBmpTabNormal: return tabFace(QColor(255, 255, 255));
    case kBmpTabHover: return tabFace(QColor(0xE5, 0xF1, 0xFB));
    case kBmpScanAnimation: return scanAnimation();
    case kBmpButtonDisabled:
        return buttonFace(24, 24, QColor(0xEE, 0xEE, 0xEE), QColor(0xE4, 0xE4, 0xE4), QColor(0xC4, 0xC4, 0xC4));
    case kBmpButtonPressed:
        return buttonFace(56, 32, QColor(0xC9, 0xDD, 0xF2), QColor(0xBB, 0xD3, 0xEC), QColor(0x5A, 0x8F, 0xC8));
    case kBmpButtonFocus:
        return buttonFace(56, 32, QColor(0xFF, 0xFF, 0xFF), QColor(0xEC, 0xF0, 0xF4), QColor(0x3A, 0x8E, 0xE6));
    case kBmpButtonNormal:
        return buttonFace(56, 32, QColor(0xFF, 0xFF, 0xFF), QColor(0xEC, 0xF0, 0xF4), QColor(0xA8, 0xB2, 0xBD));
    case kBmpButtonHover:
        return buttonFace(56, 32, QColor(0xF2, 0xF8, 0xFF), QColor(0xDD, 0xEC, 0xFB), QColor(0x5A, 0x9E, 0xE8));
    case kBmpHeaderBack: return headerBack();
    case kIconHeaderDivider: return divider();
    case kBmpCheckOff: return checkImage(false, false);
    case kBmpCheckOn: return checkImage(true, false);
    case kBmpCheckPartial: return checkImage(false, true);
    case kBmpRadioOff: return radioImage(false);
    case kBmpRadioOn: return radioImage(true);
    case kIconSortUp: return sortArrow(true);
    case kIconSortDown: return sortArrow(false);
    case kIconBack:
    case kIconRefresh:
    case kIconScan: return buttonIcon(id);
    case kBmpBullet: return bullet();
    case kBmpSmallBtnNormal:
        return buttonFace(24, 24, QColor(0xF7, 0xF8, 0xFA), QColor(0xEA, 0xEE, 0xF2), QColor(0xC4, 0xCB, 0xD3));
    case kBmpSmallBtnHover:
        return buttonFace(24, 24, QColor(0xF2, 0xF8, 0xFF), QColor(0xDD, 0xEC, 0xFB), QColor(0x5A, 0x9E, 0xE8));
    case kBmpStartNormal:
        return buttonFace(56, 32, QColor(0x2E, 0x9B, 0xF0), QColor(0x1E, 0x86, 0xDC), QColor(0x17, 0x6F, 0xBA));
    case kBmpStartHover:
        return buttonFace(56, 32, QColor(0x4C, 0xAE, 0xF7), QColor(0x35, 0x9A, 0xEA), QColor(0x17, 0x6F, 0xBA));
    case kBmpMenuBtnNormal:
        return buttonFace(24, 21, QColor(0x2A, 0x7F, 0xC9), QColor(0x22, 0x72, 0xB8), QColor(0x1B, 0x5E, 0x9A));
    case kBmpMenuBtnHover:
        return buttonFace(24, 21, QColor(0x3E, 0x95, 0xDD), QColor(0x33, 0x86, 0xCE), QColor(0x1B, 0x5E, 0x9A));
    case kIconWebsite:
    case kIconAbout:
    // Line icons differ in size and ink by id: 20 pixels in blue here, 16 in white for the menu
    // button, 24 in white for start, and 24 in dark grey for tutorial and expert.
    case kIconConsult: return lineIcon(20, QColor(0x23, 0x8F, 0xE5), id);
    case kIconMenu: return lineIcon(16, QColor(255, 255, 255), id);
    case kIconStart: return lineIcon(24, QColor(255, 255, 255), id);
    case kIconTutorial:
    case kIconExpert: return lineIcon(24, QColor(0x30, 0x30, 0x30), id);
    case kMenuBmpAbout:
    case kMenuBmpWebsite: return menuBitmap(id);
    case kBmpThumbToggleNormal: return viewToggle(true, false);
    case kBmpThumbToggleHover: return viewToggle(true, true);
    case kBmpListToggleNormal: return viewToggle(false, false);
    case kBmpListToggleHover: return viewToggle(false, true);
    case kMenuBmpOpen:
    case kMenuBmpRecover:
    case kMenuBmpShowIcon:
    case kMenuBmpPreview:
    case kMenuBmpRename: return smallPicture(id, false);
    case kIconRecover:
    case kIconVideoHelp: return smallPicture(id, true);
    default: return {};
    }
}

// Every item whose id equals command gets the picture, each its own newly drawn copy. With no
// match the menu is left as it was.
void SetMenuBitmap(std::vector<platform::ui::MenuItem>& menu, int id, int command) {
    for (platform::ui::MenuItem& item : menu)
        if (item.id == command)
            item.bitmap = ProgramBitmap(id);
}
