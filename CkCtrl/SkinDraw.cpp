/*
 * Loads and draws the skin pictures: CBitmapDC holds one picture, and CStretchDC keeps a CBitmapDC
 * as its source and renders it, nine-grid, into its own surface at a window's size. Each load
 * first frees what the surface held, so a failed load leaves the surface empty rather than holding
 * the old picture. The free functions build a window region from a picture's non-key pixels, copy
 * fonts, and copy a skinned parent's background under a child control. SkinTheme holds the one
 * shared theme.
 */
#include "CkCtrl/SkinDraw.h"

#include <QWidget>
#include <algorithm>

#include "CkCtrl/DrawPic.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinBase.h"
#include "Platform/Ui/Region.h"

bool CBitmapDC::LoadBitmap(int resourceId) {
    FreeBitmap();
    if (resourceId == 0)
        return false;
    QImage img = ProgramBitmap(resourceId);
    if (img.isNull())
        return false;
    if (!CreateBitmap(img.width(), img.height()))
        return false;
    // Source composition copies the picture's pixels, alpha included, instead of blending them
    // over the new surface.
    paint([&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, img);
    });
    return true;
}

bool CBitmapDC::LoadBitmap(std::span<const std::byte> skinImage) {
    FreeBitmap();
    if (skinImage.empty())
        return false;
    QImage img;
    if (!BmpBytesToBitmap(img, skinImage))
        return false;
    return attachImage(std::move(img));
}

bool CBitmapDC::LoadImage(const QImage& image) {
    FreeBitmap();
    return attachImage(image);
}

bool CBitmapDC::CreateBitmap(int cx, int cy) { return createSurface(cx, cy); }

void CBitmapDC::FreeBitmap() { releaseSurface(); }

void CStretchDC::SetDefaultMargins() {
    // Each corner takes just under half the source, which leaves its middle row and column to
    // stretch. A 21 by 21 source gives margins of 10, so its single middle pixel fills the centre;
    // a 20 wide source gives 9 and a two-pixel middle.
    const int w = (source_.width() - 1) / 2;
    const int h = (source_.height() - 1) / 2;
    margins = Margins{w, w, w, w, h, h, h, h, h, h, w, w};
}

bool CStretchDC::LoadBitmap(int resourceId) {
    // The old target was rendered from the old source, so it goes first. Margins are reset only
    // when the new source loads; a failed load leaves the source empty.
    FreeTarget();
    if (!source_.LoadBitmap(resourceId))
        return false;
    SetDefaultMargins();
    return true;
}

bool CStretchDC::LoadBitmap(std::span<const std::byte> skinImage) {
    FreeTarget();
    if (!source_.LoadBitmap(skinImage))
        return false;
    SetDefaultMargins();
    return true;
}

bool CStretchDC::LoadImage(const QImage& image) {
    FreeTarget();
    if (!source_.LoadImage(image))
        return false;
    SetDefaultMargins();
    return true;
}

bool CStretchDC::CreateTarget(int cx, int cy) {
    FreeTarget();
    return createSurface(cx, cy);
}

void CStretchDC::FreeTarget() { releaseSurface(); }

bool CStretchDC::Render(int cx, int cy) {
    FreeTarget();
    // Only a 0 by 0 target is refused here; a target with one zero side is left to CreateTarget.
    if ((cx == 0 && cy == 0) || source_.IsEmpty())
        return false;
    if (!CreateTarget(cx, cy))
        return false;
    const int W = source_.width();
    const int H = source_.height();
    const Margins& m = margins;
    // Target extents never go below 0: a target smaller than two margins
    // loses that edge or centre instead of drawing it mirrored.
    auto ext = [](int v) { return std::max(v, 0); };
    // Pieces go in this order: centre, edges, corners, each at its margin size. For a 21 by 21
    // source on 100 by 50, the centre goes to (10, 10) at 80 by 30, stretched from source (10, 10)
    // at 1 by 1. Where pieces overlap on a small target, later ones cover earlier ones, so the top
    // corners, drawn last, are never covered.
    if (drawCentre)
        stretchBlt(m.leftEdgeWidth, m.topEdgeHeight, ext(cx - m.leftEdgeWidth - m.rightEdgeWidth),
                   ext(cy - m.topEdgeHeight - m.bottomEdgeHeight), source_, m.leftEdgeWidth, m.topEdgeHeight,
                   W - m.leftEdgeWidth - m.rightEdgeWidth, H - m.topEdgeHeight - m.bottomEdgeHeight);
    stretchBlt(0, m.topLeftHeight, m.leftEdgeWidth, ext(cy - m.topLeftHeight - m.bottomLeftHeight), source_, 0,
               m.topLeftHeight, m.leftEdgeWidth, H - m.topLeftHeight - m.bottomLeftHeight);
    stretchBlt(cx - m.rightEdgeWidth, m.topRightHeight, m.rightEdgeWidth,
               ext(cy - m.topRightHeight - m.bottomRightHeight), source_, W - m.rightEdgeWidth, m.topRightHeight,
               m.rightEdgeWidth, H - m.topRightHeight - m.bottomRightHeight);
    stretchBlt(m.bottomLeftWidth, cy - m.bottomEdgeHeight, ext(cx - m.bottomLeftWidth - m.bottomRightWidth),
               m.bottomEdgeHeight, source_, m.bottomLeftWidth, H - m.bottomEdgeHeight,
               W - m.bottomLeftWidth - m.bottomRightWidth, m.bottomEdgeHeight);
    bitBlt(0, cy - m.bottomLeftHeight, m.bottomLeftWidth, m.bottomLeftHeight, source_, 0, H - m.bottomLeftHeight);
    bitBlt(cx - m.bottomRightWidth, cy - m.bottomRightHeight, m.bottomRightWidth, m.bottomRightHeight, source_,
           W - m.bottomRightWidth, H - m.bottomRightHeight);
    stretchBlt(m.topLeftWidth, 0, ext(cx - m.topLeftWidth - m.topRightWidth), m.topEdgeHeight, source_,
               m.topLeftWidth, 0, W - m.topLeftWidth - m.topRightWidth, m.topEdgeHeight);
    bitBlt(0, 0, m.topLeftWidth, m.topLeftHeight, source_, 0, 0);
    bitBlt(cx - m.topRightWidth, 0, m.topRightWidth, m.topRightHeight, source_, W - m.topRightWidth, 0);
    return true;
}

// A null picture gives no region at all. This keeps it apart from the empty region of a picture
// that is all key colour.
std::optional<QRegion> CreateRgnFromBitmap(const QImage& bitmap, ColorRef key) {
    if (bitmap.isNull())
        return std::nullopt;
    return platform::ui::regionFromImage(bitmap, key);
}

bool CloneFont(const QFont* source, std::unique_ptr<QFont>& target) {
    // The target is reset first, so a null source leaves it empty; the result is always true.
    target.reset();
    if (source)
        target = std::make_unique<QFont>(*source);
    return true;
}

bool DrawParentBkgnd(const QWidget* control, DeviceContext* target) {
    if (!control || !target || target->isNull())
        return false;
    QWidget* parent = control->parentWidget();
    auto* skinned = dynamic_cast<CSkinBase*>(parent);
    if (!skinned)
        return false;
    DeviceContext* background = skinned->GetBkgndDC();
    if (!background || background->isNull())
        return false;
    // Geometry is in the parent's coordinates, so the same rectangle of the parent's background
    // lies under the control. A control at (20, 40), 100 by 24, copies the parent's (20, 40) to
    // (120, 64). Only the direct parent is consulted.
    const QRect r = control->geometry();  // in the parent's client coordinates
    return target->bitBlt(0, 0, r.width(), r.height(), *background, r.x(), r.y());
}

void CSkinTheme::SetDefaults() {
    captionButtonRightMargin = 0;
    captionButtonTopMargin = 0;
    captionTextColour = 0xFFFFFF;
    dialogRegionKeyColour = 0x00FF00;
    listOddRowColour = 0xFAFAFA;
    listEvenRowColour = 0xFFFFFF;
    listSelectionColour = 0xCCEFFF;
    listHoverColour = 0xEFEFEF;
    listInactiveSelectionColour = 0xF9E4CF;
    listTextColour = 0x37342F;
    listSelectedTextColour = 0x000000;
    listBorderColour = 0xCFCCCA;
    headerTextColour = 0x37342F;
    listRowHeight = 30;
}

CSkinTheme& SkinTheme() {
    // A function-local static: it is made with the defaults on the first call and shared by every
    // caller.
    static CSkinTheme theme;
    return theme;
}
