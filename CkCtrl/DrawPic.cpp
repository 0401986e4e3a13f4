/*
 * Turns bytes held in memory into QImages and draws them on a DeviceContext. Every loader goes
 * through decode, which refuses empty or over-long spans and leaves its output untouched on
 * failure, so a caller's image keeps its old value. Drawing happens inside dc.paint with the
 * painter the context supplies. Thumbnails and icons are placed by the rectangle given; bitmaps
 * are placed at a point at their own size.
 */
#include "CkCtrl/DrawPic.h"

#include <QPainter>

#include "Base/Bytes.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinSource.h"
#include "FileModel/Preview/SysIcon.h"

namespace {

// Byte offset of the BMP file header's pixel-data offset field.
constexpr std::size_t kBmpPixelOffsetField = 10;
// The preview block holds a u32 byte count from offset 1 and the JPEG bytes from offset 9.
constexpr std::size_t kPreviewCountOffset = 1;
constexpr std::size_t kPreviewPictureOffset = 9;

bool decode(std::span<const std::byte> bytes, QImage& out, const char* format = nullptr) {
    // QImage::loadFromData takes an int length, so spans past INT32_MAX are refused instead of
    // being cut short.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    QImage img;
    if (!img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), format))
        return false;
    out = std::move(img);
    return true;
}

}  // namespace

bool BmpBytesToBitmap(QImage& bitmap, std::span<const std::byte> bytes) {
    if (bytes.size() < 15 || bytes[0] != std::byte{'B'} || bytes[1] != std::byte{'M'})
        return false;
    // An offset that cannot be read, or that lies at or past the end, means no pixels follow the
    // header.
    const auto pixelOffset = readLe<std::uint32_t>(bytes, kBmpPixelOffsetField);
    if (!pixelOffset || *pixelOffset >= bytes.size())
        return false;
    return decode(bytes, bitmap, "BMP");
}

bool LoadSkinImage(std::string_view name, QImage& image) {
    const auto bytes = GetSkinBytes(name);
    QImage decoded;
    if (!decode(bytes, decoded))
        return false;
    decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    // Premultiply by hand: each colour byte times alpha over 255, truncated.
    for (int y = 0; y < decoded.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(decoded.scanLine(y));
        for (int x = 0; x < decoded.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // Example: alpha 128 and red 100 give 100 * 128 / 255 = 50 (50.2 truncated); alpha 255
            // keeps the colour as it is.
            line[x] = qRgba(qRed(p) * a / 255, qGreen(p) * a / 255, qBlue(p) * a / 255, a);
        }
    }
    // Relabels the pixels as premultiplied without converting them again, so the values computed
    // above are kept.
    decoded.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    image = std::move(decoded);
    return true;
}

bool LoadResourceImage(QImage& image, int resourceId) {
    QImage img = ProgramBitmap(resourceId);
    if (img.isNull())
        return false;
    image = std::move(img);
    return true;
}

void DrawPic(std::span<const std::byte> bytes, DeviceContext& dc, int x, int y) {
    QImage img;
    if (!decode(bytes, img))
        return;
    DrawBitmap(&dc, img, x, y, img.width(), img.height());
}

bool DrawBitmap(DeviceContext* dc, const QImage& image, int x, int y, int width, int height) {
    if (!dc || dc->isNull() || image.isNull() || width <= 0 || height <= 0)
        return false;
    dc->paint([&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Copies the top-left width x height part of the image to (x, y), unscaled, blended by its
        // alpha.
        p.drawImage(QPoint(x, y), image, QRect(0, 0, width, height));
    });
    return true;
}

bool DrawThumbnail(DeviceContext& dc, const QRect& rect, std::span<const std::byte> block) {
    const auto count = readLe<std::uint32_t>(block, kPreviewCountOffset);
    // The block must hold 9 + count bytes: a 109-byte block takes a count of up to 100.
    if (!count || block.size() < kPreviewPictureOffset || block.size() - kPreviewPictureOffset < *count)
        return false;
    QImage img;
    if (!decode(block.subspan(kPreviewPictureOffset, *count), img, "JPG"))
        return false;
    // Centring: a 60-pixel image in a 100-pixel rectangle at left 10 starts at x = 30; an image
    // larger than the rectangle gets a negative offset and is cut by the clip.
    const int x = rect.left() + (rect.width() - img.width()) / 2;
    const int y = rect.top() + (rect.height() - img.height()) / 2;
    dc.paint([&](QPainter& p) {
        p.setClipRect(rect);
        p.drawImage(QPoint(x, y), img);
    });
    return true;
}

void DrawSysIcon(DeviceContext& dc, const QRect& rect, std::u16string_view name) {
    if (dc.isNull())
        return;
    dc.paint([&](QPainter& p) { SysIcon().Draw(rect, &p, name); });
}

void DrawSysIconIndex(DeviceContext& dc, const QRect& rect, int index) {
    if (dc.isNull())
        return;
    dc.paint([&](QPainter& p) { SysIcon().DrawIndex(rect, &p, index); });
}
