// The drawing primitives every skinned window shares: a picture surface
// (CBitmapDC), a nine-grid picture stretched to any size (CStretchDC),
// window regions from pictures, font copies, the parent's background under a
// control, and the global skin theme.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "Base/ConfigPackage.h"
#include "Platform/Ui/ColorRef.h"
#include "Platform/Ui/DeviceContext.h"

class QWidget;
using platform::ui::ColorRef;
using platform::ui::DeviceContext;

// The BMP bytes of GetSkinBitmap's record; none for a null record.
inline std::span<const std::byte> SkinImageBytes(const SkinFileData* skinImage) {
    return skinImage ? std::span<const std::byte>(skinImage->bytes, skinImage->size) : std::span<const std::byte>();
}

// A surface that owns one picture: one of the program's own pictures, a skin
// image (BMP bytes of the package), or an empty surface of a given size.
class CBitmapDC : public DeviceContext {
public:
    // One of the program's pictures, copied into a 24-bit surface. 0 for id 0
    // or an id the program does not have.
    bool LoadBitmap(int resourceId);
    // A skin image's BMP bytes as they decode (no 24-bit copy). False for no
    // bytes or bytes that do not decode.
    bool LoadBitmap(std::span<const std::byte> skinImage);
    // The same from GetSkinBitmap's record; 0 for a null record.
    bool LoadBitmap(const SkinFileData* skinImage) { return LoadBitmap(SkinImageBytes(skinImage)); }
    // A picture already in memory.
    bool LoadImage(const QImage& image);
    // An empty (black) 24-bit surface of cx by cy.
    bool CreateBitmap(int cx, int cy);
    void FreeBitmap();
    bool IsEmpty() const { return isNull(); }
};

// A nine-grid picture: its four corners are copied unchanged, its edges and
// centre are stretched onto a target of any size. The target is this surface.
class CStretchDC : public DeviceContext {
public:
    bool LoadBitmap(int resourceId);
    bool LoadBitmap(std::span<const std::byte> skinImage);
    bool LoadBitmap(const SkinFileData* skinImage) { return LoadBitmap(SkinImageBytes(skinImage)); }
    bool LoadImage(const QImage& image);
    bool CreateTarget(int cx, int cy);
    // Renders the target at cx by cy; 0 for an empty source or a target that
    // cannot be made. A target smaller than two opposite margins gets no
    // edge or centre there (their extents stop at 0); the corners stay whole.
    bool Render(int cx, int cy);
    void FreeTarget();
    bool IsTargetEmpty() const { return isNull(); }
    const CBitmapDC& Source() const { return source_; }

    // The twelve margins, set to (width - 1) / 2 and (height - 1) / 2 on load.
    struct Margins {
        int topLeftWidth = 0, topRightWidth = 0, bottomLeftWidth = 0, bottomRightWidth = 0;
        int topLeftHeight = 0, bottomLeftHeight = 0, topRightHeight = 0, bottomRightHeight = 0;
        int topEdgeHeight = 0, bottomEdgeHeight = 0;
        int leftEdgeWidth = 0, rightEdgeWidth = 0;
    };
    Margins margins;
    bool drawCentre = true;

private:
    void SetDefaultMargins();
    CBitmapDC source_;
};

// The window region of a picture: every pixel except those of the key
// colour. Nothing for a null picture; an all-key picture gives an empty
// region.
std::optional<QRegion> CreateRgnFromBitmap(const QImage& bitmap, ColorRef key);

// Replaces *target by a copy of source (nothing for a null source); true.
bool CloneFont(const QFont* source, std::unique_ptr<QFont>& target);

// Copies the skinned parent's background under the control to (0, 0) of the
// target; false when the parent is not skinned or has no background.
bool DrawParentBkgnd(const QWidget* control, DeviceContext* target);

// The global theme: colours (0x00BBGGRR) and sizes read by the dialog bases
// and the list when they are made.
struct CSkinTheme {
    int captionButtonRightMargin;
    int captionButtonTopMargin;
    ColorRef captionTextColour;
    ColorRef dialogRegionKeyColour;
    ColorRef listOddRowColour;
    ColorRef listEvenRowColour;
    ColorRef listSelectionColour;
    ColorRef listHoverColour;
    ColorRef listInactiveSelectionColour;
    ColorRef listTextColour;
    ColorRef listSelectedTextColour;
    ColorRef listBorderColour;
    ColorRef headerTextColour;
    int listRowHeight;

    CSkinTheme() { SetDefaults(); }
    void SetDefaults();
};

CSkinTheme& SkinTheme();
