// Nine-grid pictures, regions, font copies, the parent's background and the
// picture helpers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "CkCtrl/DrawPic.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinDraw.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

using testing_support::BmpBytes;
using testing_support::PngBytes;

namespace {

// Corner pixels all have blue 200, and these two colours have blue 0x80, so counting them in a
// render shows whether any edge or centre pixel was drawn at all.
constexpr QRgb kEdge = 0xFF00FF00 | 0x000080;  // distinct edge colour
constexpr QRgb kCentre = 0xFF808080;

// 21 x 21: 10-pixel corners with a different colour in every pixel, a
// one-pixel centre cross of edge colour and a centre pixel.
QImage NineGridSource() {
    QImage img(21, 21, QImage::Format_RGB32);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const bool midX = x == 10, midY = y == 10;
            if (midX && midY)
                img.setPixel(x, y, kCentre);
            else if (midX || midY)
                img.setPixel(x, y, kEdge);
            else
                img.setPixel(x, y, qRgb(x * 12, y * 12, 200));
        }
    return img;
}

// Views the array's bytes without copying, so the span is only usable while the QByteArray it came
// from is alive.
std::span<const std::byte> Span(const QByteArray& b) {
    return {reinterpret_cast<const std::byte*>(b.constData()), static_cast<std::size_t>(b.size())};
}

// Masks off the alpha byte so a pixel matches by RGB alone, whatever alpha the rendered image
// carries.
int CountColour(const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

}  // namespace

// The 21 x 21 source has 10-pixel corners, so the right corners start at 100 - 10 = 90 and the
// bottom ones at 60 - 10 = 50. In the source they start at column and row 11, just past the middle
// line at index 10.
TEST(StretchDCTest, CornersStayExactAndEdgesStretch) {
    const QImage src = NineGridSource();
    const QByteArray bmp = BmpBytes(src);
    CStretchDC grid;
    ASSERT_TRUE(grid.LoadBitmap(Span(bmp)));
    EXPECT_EQ(grid.margins.topLeftWidth, 10);
    EXPECT_EQ(grid.margins.bottomEdgeHeight, 10);
    ASSERT_TRUE(grid.Render(100, 60));
    const QImage& out = grid.image();
    ASSERT_EQ(out.size(), QSize(100, 60));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            ASSERT_EQ(out.pixel(x, y), src.pixel(x, y));
            ASSERT_EQ(out.pixel(90 + x, y), src.pixel(11 + x, y));
            ASSERT_EQ(out.pixel(x, 50 + y), src.pixel(x, 11 + y));
            ASSERT_EQ(out.pixel(90 + x, 50 + y), src.pixel(11 + x, 11 + y));
        }
    // The one-pixel edges fill the whole span between the corners.
    for (int x = 10; x < 90; ++x)
        ASSERT_EQ(out.pixel(x, 3) & 0xFFFFFF, src.pixel(10, 3) & 0xFFFFFF) << x;
    // The right edge is source column 15 of the middle row y 10, stretched over target rows 10 to
    // 49 between the two right corners.
    for (int y = 10; y < 50; ++y)
        ASSERT_EQ(out.pixel(95, y) & 0xFFFFFF, src.pixel(15, 10) & 0xFFFFFF) << y;
    // The point (50, 30) lies inside 10..89 by 10..49, the centre area, which is filled from the
    // single centre pixel.
    EXPECT_EQ(out.pixel(50, 30) & 0xFFFFFF, kCentre & 0xFFFFFF);

    // Even width: 9-pixel corners and a 2-pixel centre.
    CStretchDC even;
    // With 20 pixels there is no single middle line, so the margins become (20 - 2) / 2 = 9.
    ASSERT_TRUE(even.LoadImage(src.copy(0, 0, 20, 20)));
    EXPECT_EQ(even.margins.leftEdgeWidth, 9);
}

// Render refuses with nothing loaded, and also when either dimension is zero. A refused render
// leaves the target empty rather than keeping a stale picture.
TEST(StretchDCTest, SmallTargetsAndEmptyRenders) {
    CStretchDC grid;
    EXPECT_FALSE(grid.Render(10, 10));  // nothing loaded
    ASSERT_TRUE(grid.LoadImage(NineGridSource()));
    EXPECT_FALSE(grid.Render(0, 0));
    EXPECT_TRUE(grid.IsTargetEmpty());
    EXPECT_FALSE(grid.Render(0, 5));
    EXPECT_TRUE(grid.IsTargetEmpty());

    // Smaller than two opposite margins: edges and centre stop at zero
    // extent; no edge or centre pixel is drawn, mirrored or otherwise.
    for (auto [w, h] : {std::pair{12, 12}, {5, 40}, {40, 5}, {19, 19}}) {
        // Each size is below 20, twice the 10-pixel margin, in at least one dimension, so the
        // centre never gets room.
        ASSERT_TRUE(grid.Render(w, h));
        EXPECT_EQ(CountColour(grid.image(), kCentre), 0) << w << "x" << h;
        // When both sides are under 20, corners overlap. For h 12 the bottom-left corner covers
        // target rows 2..11 from source rows 11..20, so rows 10 and 11 read source rows 19 and 20
        // by y + 21 - h.
        if (w < 20 && h < 20) {
            EXPECT_EQ(CountColour(grid.image(), kEdge), 0) << w << "x" << h;
            // Overlapping corners: the top-left one, drawn last, wins.
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(grid.image().pixel(0, y), grid.Source().image().pixel(0, y < 10 ? y : y + 21 - h))
                    << w << "x" << h << " y " << y;
        }
    }

    // A 1 x 1 source has no margins: the target is all centre, or stays
    // black with the centre off.
    CStretchDC dot;
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(dot.LoadImage(one));
    ASSERT_TRUE(dot.Render(7, 5));
    // Zero margins leave the whole 7 x 5 target, 35 pixels, to the centre.
    EXPECT_EQ(CountColour(dot.image(), qRgb(1, 2, 3)), 35);
    dot.drawCentre = false;
    ASSERT_TRUE(dot.Render(7, 5));
    // All 35 pixels are black, so with the centre switched off the only part of this grid writes
    // nothing at all.
    EXPECT_EQ(CountColour(dot.image(), qRgb(0, 0, 0)), 35);
}

TEST(SkinDrawTest, RegionsFontsAndTheParentBackground) {
    // A null image yields no region, while the test skin's dialog frame yields one.
    EXPECT_FALSE(CreateRgnFromBitmap(QImage(), 0x00FF00).has_value());
    ASSERT_TRUE(CreateRgnFromBitmap(testing_support::TestSkin::DialogFrame(), 0x00FF00).has_value());

    QFont source(QStringLiteral("DejaVu Sans"), 11);
    auto target = std::make_unique<QFont>(QStringLiteral("Other"));
    // CloneFont replaces the target with a copy equal to the source and reports success.
    EXPECT_TRUE(CloneFont(&source, target));
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, source);
    // A null source empties the target and still returns true.
    EXPECT_TRUE(CloneFont(nullptr, target));
    EXPECT_FALSE(target);

    testing_support::TestSkin skin;
    CSkinDialogEx dlg(DialogTemplate{QStringLiteral("T"), QSize(200, 120)});
    dlg.Create();
    QWidget control(&dlg);
    // The control sits at (30, 5) inside the dialog, so its 20 x 20 surface should match the
    // dialog's background from that offset.
    control.setGeometry(30, 5, 20, 20);
    DeviceContext under;
    under.createSurface(20, 20);
    ASSERT_TRUE(DrawParentBkgnd(&control, &under));
    const QImage& background = dlg.GetBkgndDC()->image();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(under.pixel(x, y), background.pixel(30 + x, 5 + y));
    // A plain QWidget parent is not a skinned dialog and has no background to copy, so the call
    // fails, as it does for a null control.
    QWidget plain;
    QWidget child(&plain);
    EXPECT_FALSE(DrawParentBkgnd(&child, &under));
    EXPECT_FALSE(DrawParentBkgnd(nullptr, &under));
}

// A good BMP replaces the 1 x 1 target with its 3 x 2 picture. Every malformed variant below must
// leave the target untouched.
TEST(DrawPicTest, BmpBytesAreCheckedBeforeUse) {
    QImage red(3, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QByteArray good = BmpBytes(red);
    QImage out(1, 1, QImage::Format_RGB32);
    ASSERT_TRUE(BmpBytesToBitmap(out, Span(good)));
    EXPECT_EQ(out.size(), QSize(3, 2));

    QImage keep(1, 1, QImage::Format_RGB32);
    // Fourteen bytes is only the BMP file header, with no info header after it.
    QByteArray shortBytes = good.left(14);
    QByteArray wrongMagic = good;
    wrongMagic[0] = 'X';
    QByteArray farOffset = good;
    // Bytes 10..13 of a BMP file header hold the offset of the pixel data; this one points 10
    // bytes past the end.
    const std::uint32_t past = static_cast<std::uint32_t>(good.size()) + 10;
    std::memcpy(farOffset.data() + 10, &past, 4);
    // Forty bytes cannot hold the headers plus the pixel rows of even a 3 x 2 picture.
    QByteArray cut = good.left(40);
    for (const QByteArray& bad : {shortBytes, wrongMagic, farOffset, cut}) {
        EXPECT_FALSE(BmpBytesToBitmap(keep, Span(bad)));
        EXPECT_EQ(keep.size(), QSize(1, 1));
    }
}

TEST(DrawPicTest, SkinImagesArePremultipliedByTruncation) {
    testing_support::TestSkin skin;
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.setPixel(0, 0, qRgba(50, 100, 200, 128));  // blue 200, green 100, red 50
    skin.Put("Dev/PartIco.png", pixel);
    QImage loaded;
    // The lower-case path finds the entry stored as "Dev/PartIco.png", so the lookup ignores case.
    ASSERT_TRUE(LoadSkinImage("dev/partico.png", loaded));
    EXPECT_EQ(loaded.format(), QImage::Format_ARGB32_Premultiplied);
    // Reads the stored 32-bit word, so the checks see the channels as they are held in memory.
    const QRgb p = reinterpret_cast<const QRgb*>(loaded.constScanLine(0))[0];
    // With alpha 128 each channel is roughly halved and rounded down: 200 gives 100, 100 gives 50,
    // 50 gives 25.
    EXPECT_EQ(qBlue(p), 100);
    EXPECT_EQ(qGreen(p), 50);
    EXPECT_EQ(qRed(p), 25);
    EXPECT_EQ(qAlpha(p), 128);
    EXPECT_FALSE(LoadSkinImage("Dev/Missing.png", loaded));
}

// The payload is nine header bytes, with the JPEG length as a 32-bit value at offset 1 and the
// JPEG itself from offset 9.
TEST(DrawPicTest, ThumbnailIsCentredClippedAndBounded) {
    QImage big(40, 30, QImage::Format_RGB32);
    big.fill(qRgb(0, 0, 255));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "JPG", 95);
    std::vector<std::uint8_t> block(9 + jpeg.size());
    const std::uint32_t n = static_cast<std::uint32_t>(jpeg.size());
    std::memcpy(block.data() + 1, &n, 4);
    std::memcpy(block.data() + 9, jpeg.constData(), jpeg.size());
    const auto payload = std::as_bytes(std::span(block));

    DeviceContext dc;
    dc.createSurface(60, 60);
    // The 40 x 30 picture is larger than the 20 x 20 cell, so the checks show it is cropped at
    // both cell corners rather than shrunk.
    ASSERT_TRUE(DrawThumbnail(dc, QRect(10, 10, 20, 20), payload));
    // Clipped by the 20 x 20 cell, not scaled: the cell is blue, its outside black.
    EXPECT_GT(qBlue(dc.pixel(10, 10)), 200);
    // JPEG coding shifts colours slightly, so blue is checked against a threshold instead of an
    // exact 255.
    EXPECT_GT(qBlue(dc.pixel(29, 29)), 200);
    EXPECT_EQ(dc.pixel(9, 9), qRgb(0, 0, 0));
    EXPECT_EQ(dc.pixel(30, 30), qRgb(0, 0, 0));

    // A byte count past the block draws nothing.
    const std::uint32_t tooMany = n + 1;
    // The span made above still views this vector, so DrawThumbnail sees the length n + 1, one
    // byte more than the block holds.
    std::memcpy(block.data() + 1, &tooMany, 4);
    // A fresh surface is black, so a black centre afterwards shows nothing was drawn.
    dc.createSurface(60, 60);
    EXPECT_FALSE(DrawThumbnail(dc, QRect(0, 0, 60, 60), payload));
    EXPECT_EQ(dc.pixel(30, 30), qRgb(0, 0, 0));
}
