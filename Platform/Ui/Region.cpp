#include "Platform/Ui/Region.h"

#include <vector>

namespace platform::ui {

QRegion regionFromImage(const QImage& image, ColorRef key) {
    if (image.isNull())
        return {};
    const QImage img = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    const QRgb keyRgb = refToRgb(key) & 0xFFFFFF;
    std::vector<QRect> rects;
    rects.reserve(static_cast<std::size_t>(img.height()));
    const int w = img.width();
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int x = 0;
        while (x < w) {
            while (x < w && (line[x] & 0xFFFFFF) == keyRgb)
                ++x;
            if (x >= w)
                break;
            const int start = x;
            while (x < w && (line[x] & 0xFFFFFF) != keyRgb)
                ++x;
            rects.emplace_back(start, y, x - start, 1);
        }
    }
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace platform::ui
