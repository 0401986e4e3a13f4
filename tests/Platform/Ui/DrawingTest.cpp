// Drawing surfaces, regions from pictures and fonts by cell height.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "Platform/Ui/ColorRef.h"
#include "Platform/Ui/DeviceContext.h"
#include "Platform/Ui/Fonts.h"
#include "Platform/Ui/Region.h"

using namespace platform::ui;

namespace {

// An opaque RGB32 image filled with one colour, used as the source picture in the tests below.
QImage solid(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// Bounding box of the pixels that differ from `background`.
QRect inkBox(const QImage& img, QRgb background) {
    // A default QRect is null, and uniting 1x1 boxes grows it, so an image with no differing pixel
    // gives an empty box. The 0xFFFFFF mask compares only red, green and blue and ignores the
    // alpha byte.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(ColorRefTest, BlueIsTheHighByte) {
    EXPECT_EQ(refToRgb(0x00CCEFFF) & 0xFFFFFF, 0xFFEFCCu);  // red FF, green EF, blue CC
    // The bytes are reversed into a ColorRef: blue 0x56 ends up in the high byte and red 0x12 in
    // the low byte, giving 0x563412.
    EXPECT_EQ(rgbToRef(qRgb(0x12, 0x34, 0x56)), 0x563412u);
    // 0x0000FF has only the low byte set, and the low byte is red.
    EXPECT_EQ(refToColor(0x0000FF), QColor(Qt::red));
}

TEST(DeviceContextTest, CopiesClipToBothImagesAndRefuseEmptyExtents) {
    DeviceContext src, dst;
    ASSERT_TRUE(src.attachImage(solid(4, 4, qRgb(255, 0, 0))));
    ASSERT_TRUE(dst.createSurface(6, 6));
    // Source rectangle hanging off the source's top-left: only its inside part lands.
    EXPECT_TRUE(dst.bitBlt(0, 0, 4, 4, src, -2, -2));
    // A new surface starts black, so the pixels the copy did not reach read as black here and at
    // (4,4).
    EXPECT_EQ(dst.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(dst.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(dst.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(dst.pixel(4, 4), qRgb(0, 0, 0));
    // A zero or negative width or height on either side of a stretch makes each copy fail instead
    // of drawing.
    for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-2, 3}, {3, -1}}) {
        EXPECT_FALSE(dst.bitBlt(0, 0, w, h, src, 0, 0));
        EXPECT_FALSE(dst.stretchBlt(0, 0, w, h, src, 0, 0, 2, 2));
        EXPECT_FALSE(dst.stretchBlt(0, 0, 2, 2, src, 0, 0, w, h));
    }
    // A failed createSurface leaves the context null; it does not keep the earlier 6x6 surface.
    EXPECT_FALSE(dst.createSurface(0, 5));
    EXPECT_TRUE(dst.isNull());
}

TEST(DeviceContextTest, KeyedCopyLeavesKeyPixelsAndAlphaBlendMixes) {
    QImage img = solid(2, 1, qRgb(255, 0, 255));
    img.setPixel(1, 0, qRgb(0, 0, 255));
    DeviceContext src, dst;
    src.attachImage(img);
    dst.createSurface(2, 1);
    dst.fillRect(QRect(0, 0, 2, 1), 0x00FF00);
    // Magenta is the key colour. Source pixel 0 is magenta, so the green destination pixel stays
    // green, while the blue pixel 1 is copied.
    EXPECT_TRUE(dst.transparentBlt(0, 0, 2, 1, src, 0, 0, 2, 1, rgbRef(255, 0, 255)));
    EXPECT_EQ(dst.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(dst.pixel(1, 0), qRgb(0, 0, 255));

    QImage half(1, 1, QImage::Format_ARGB32_Premultiplied);
    // The colour is stored premultiplied, so 128 red at alpha 128 over black blends to about 128 +
    // 0 x (1 - 0.5) = 128. The tolerance of 2 allows for rounding.
    half.setPixel(0, 0, qRgba(128, 0, 0, 128));  // premultiplied red at half alpha
    DeviceContext over;
    over.attachImage(half);
    dst.fillRect(QRect(0, 0, 1, 1), 0x000000);
    EXPECT_TRUE(dst.alphaBlend(0, 0, 1, 1, over, 0, 0, 1, 1));
    EXPECT_NEAR(qRed(dst.pixel(0, 0)), 128, 2);
    EXPECT_EQ(qGreen(dst.pixel(0, 0)), 0);
}

TEST(DeviceContextTest, TextFlagsPlaceTheLine) {
    DeviceContext dc;
    dc.createSurface(200, 60);
    dc.setFont(fontByCellHeight(QStringLiteral("DejaVu Sans"), 15));
    dc.setBkTransparent(true);
    // White text on a transparent background over the black surface, so inkBox finds exactly the
    // glyph pixels.
    dc.setTextColor(0xFFFFFF);
    const QRect box(0, 0, 200, 60);
    const int lineHeight = dc.textHeight();
    // For a single line, drawText returns the height it used, which is one line height.
    EXPECT_EQ(dc.drawText(QStringLiteral("Middle"), box, DT_SINGLELINE | DT_VCENTER | DT_CENTER), lineHeight);
    const QRect ink = inkBox(dc.image(), qRgb(0, 0, 0));
    ASSERT_FALSE(ink.isEmpty());
    // With centring on both axes, the ink centre falls near (100,30), the middle of the 200x60
    // box. The 4-pixel slack allows for glyph shapes.
    EXPECT_NEAR(ink.center().x(), 100, 4);
    EXPECT_NEAR(ink.center().y(), 30, 4);

    // The same text drawn opaque gets a background box under it.
    dc.createSurface(200, 60);
    dc.setBkTransparent(false);
    // As a ColorRef, 0x0000FF is red, so the opaque background turns the box's top-left pixel
    // (1,1) to qRgb(255,0,0).
    dc.setBkColor(0x0000FF);
    dc.drawText(QStringLiteral("Box"), box, DT_SINGLELINE);
    EXPECT_EQ(dc.pixel(1, 1), qRgb(255, 0, 0));
}

TEST(DeviceContextTest, TextIsLaidOutAsItStands) {
    DeviceContext dc;
    dc.createSurface(120, 200);
    dc.setFont(fontByCellHeight(QStringLiteral("DejaVu Sans"), 15));
    // Markup and ampersands are characters like any other.
    const QString named = QStringLiteral("<b>a&b</b>");
    // The string comes back unchanged as one line: no tags are stripped and "&" gets no special
    // handling.
    EXPECT_EQ(dc.layoutLines(named, 500, DT_SINGLELINE), QStringList{named});
    EXPECT_EQ(dc.textExtent(named).width(), QFontMetrics(dc.font()).horizontalAdvance(named));
    // Line feeds break lines; word breaks wrap long text and split words
    // longer than the width.
    EXPECT_EQ(dc.layoutLines(QStringLiteral("one\ntwo"), 500, DT_WORDBREAK).size(), 2);
    // Sixty x's contain no break point, so the word itself is split. Joining the lines gives back
    // the same 60 characters, which shows nothing was dropped or added.
    const QStringList wrapped = dc.layoutLines(QString(60, QLatin1Char('x')), 120, DT_WORDBREAK | DT_EDITCONTROL);
    EXPECT_GT(wrapped.size(), 1);
    EXPECT_EQ(wrapped.join(QString()), QString(60, QLatin1Char('x')));
    // DT_EDITCONTROL shows no partly visible last line.
    const int lh = dc.textHeight();
    const int drawn =
        dc.drawText(QStringLiteral("a\nb\nc"), QRect(0, 0, 120, lh * 2 + lh / 2), DT_WORDBREAK | DT_EDITCONTROL);
    EXPECT_EQ(drawn, lh * 2);
}

// What a surface drew is kept with where its lines lie uncut, so that a cut
// shows: an ellipsis or a line DT_EDITCONTROL leaves out still count whole.
TEST(DeviceContextTest, DrawnTextsKeepTheirWholeExtent) {
    DeviceContext dc;
    dc.createSurface(300, 100);
    dc.setFont(fontByCellHeight(QStringLiteral("DejaVu Sans"), 15));
    const int lh = dc.textHeight();
    const QFontMetrics fm(dc.font());
    const QString longText = QStringLiteral("A caption much longer than its box");
    // extent is where the text would lie uncut: left, top and height must match exactly, and width
    // is a lower bound.
    struct Case {
        const char* what;
        QString text;
        QRect rect;
        unsigned flags;
        QRect extent;
    } cases[] = {
        {"fits, right-aligned", QStringLiteral("OK"), QRect(0, 0, 100, lh), DT_SINGLELINE | DT_RIGHT,
         QRect(100 - fm.horizontalAdvance(QStringLiteral("OK")), 0, fm.horizontalAdvance(QStringLiteral("OK")), lh)},
        {"cut with an ellipsis", longText, QRect(10, 20, 60, lh), DT_SINGLELINE | DT_END_ELLIPSIS,
         QRect(10, 20, fm.horizontalAdvance(longText), lh)},
        {"third line left out", QStringLiteral("a\nb\nc"), QRect(0, 0, 120, lh * 2 + lh / 2),
         DT_WORDBREAK | DT_EDITCONTROL, QRect(0, 0, fm.horizontalAdvance(QStringLiteral("a")), lh * 3)},
    };
    // All three cases draw on one surface, so drawnTexts lists them in call order.
    for (const Case& c : cases)
        dc.drawText(c.text, c.rect, c.flags);
    ASSERT_EQ(dc.drawnTexts().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const DrawnText& t = dc.drawnTexts()[i];
        EXPECT_EQ(t.text, cases[i].text) << cases[i].what;
        EXPECT_EQ(t.rect, cases[i].rect) << cases[i].what;
        EXPECT_EQ(t.flags, cases[i].flags) << cases[i].what;
        EXPECT_EQ(t.extent.left(), cases[i].extent.left()) << cases[i].what;
        EXPECT_EQ(t.extent.top(), cases[i].extent.top()) << cases[i].what;
        EXPECT_EQ(t.extent.height(), cases[i].extent.height()) << cases[i].what;
        // Width is checked only as a minimum, since the recorded extent may be wider than the
        // advance computed here.
        EXPECT_GE(t.extent.width(), cases[i].extent.width()) << cases[i].what;
    }
    // The ellipsis case has a 60-pixel box that cannot hold the full caption's extent.
    EXPECT_FALSE(cases[1].rect.contains(dc.drawnTexts()[1].extent)) << "the cut shows";
    // A new surface starts with nothing drawn.
    dc.createSurface(10, 10);
    // createSurface clears the list of drawn texts along with the pixels.
    EXPECT_TRUE(dc.drawnTexts().empty());
}

TEST(RegionFromImageTest, RowsOfRunsWithoutTheKey) {
    const ColorRef green = 0x00FF00;
    // An image made only of key-coloured pixels gives an empty region.
    EXPECT_TRUE(regionFromImage(solid(5, 3, qRgb(0, 255, 0)), green).isEmpty());

    const QRegion full = regionFromImage(solid(5, 3, qRgb(1, 2, 3)), green);
    EXPECT_EQ(full.boundingRect(), QRect(0, 0, 5, 3));
    // XOR with the full rectangle being empty shows the region is exactly the 5x3 rectangle, with
    // no holes.
    EXPECT_TRUE(full.xored(QRegion(0, 0, 5, 3)).isEmpty());

    QImage img = solid(6, 2, qRgb(9, 9, 9));
    img.setPixel(0, 0, qRgb(0, 255, 0));
    img.setPixel(3, 0, qRgb(0, 255, 0));
    img.setPixel(5, 1, qRgb(0, 255, 0));
    const QRegion r = regionFromImage(img, green);
    // Row 0 has key pixels at x=0 and x=3, leaving runs 1..2 and 4..5. Row 1 has a key pixel at
    // x=5, leaving the run 0..4.
    for (auto [x, y, inside] : {std::tuple{0, 0, false}, {1, 0, true}, {3, 0, false}, {5, 0, true},
                                {0, 1, true}, {4, 1, true}, {5, 1, false}})
        EXPECT_EQ(r.contains(QPoint(x, y)), inside) << x << "," << y;
    // Alpha does not hide a key pixel.
    QImage argb(1, 1, QImage::Format_ARGB32);
    // Alpha 7 with key RGB: only the colour is compared, so the pixel is still cut out.
    argb.setPixel(0, 0, qRgba(0, 255, 0, 7));
    EXPECT_TRUE(regionFromImage(argb, green).isEmpty());
}

TEST(FontsTest, CellHeightIsTheLineHeight) {
    // For each cell height, the chosen pixel size is the largest whose line height fits: the size
    // itself fits, and one pixel more overflows.
    for (int cell : {12, 15, 19, 21, 32}) {
        QFont f = fontByCellHeight(QStringLiteral("DejaVu Sans"), cell);
        EXPECT_LE(QFontMetrics(f).height(), cell) << cell;
        QFont bigger = f;
        bigger.setPixelSize(f.pixelSize() + 1);
        EXPECT_GT(QFontMetrics(bigger).height(), cell) << cell;
    }
    // The third argument is a weight; the test expects 700 to give a bold font.
    EXPECT_TRUE(fontByCellHeight(QStringLiteral("DejaVu Sans"), 15, 700).bold());
}
