/*
 * Turns a picture into a QRegion covering every pixel whose RGB differs from the key colour. Each
 * row is scanned into half-open runs of non-key pixels. Consecutive rows with identical runs share
 * one band, and each band yields one rectangle per run, handed to setRects from top to bottom.
 */
#include "Platform/Ui/Region.h"

#include <vector>

namespace platform::ui {

QRegion regionFromImage(const QImage& image, ColorRef key) {
    if (image.isNull())
        return {};
    // Other formats are converted to RGB32 so that each scanline can be read as QRgb words.
    const QImage img = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    // Both the key and each pixel are masked to 24 bits, so alpha never decides membership.
    const QRgb keyRgb = refToRgb(key) & 0xFFFFFF;
    // Rows with the same runs merge into one band: the sorted, banded form
    // that Qt's clipping expects of a region given rectangle by rectangle.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> bandRuns, rowRuns;
    int bandTop = 0;
    // Emits one rectangle per run of the open band, spanning bandTop up to bottom, exclusive.
    auto closeBand = [&](int bottom) {
        for (auto [x0, x1] : bandRuns)
            rects.emplace_back(x0, bandTop, x1 - x0, bottom - bandTop);
    };
    const int w = img.width();
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        rowRuns.clear();
        int x = 0;
        while (x < w) {
            while (x < w && (line[x] & 0xFFFFFF) == keyRgb)
                ++x;
            if (x >= w)
                break;
            const int start = x;
            while (x < w && (line[x] & 0xFFFFFF) != keyRgb)
                ++x;
            rowRuns.emplace_back(start, x);
        }
        // Row 0 always opens the first band. For example, rows 0-2 with run (3,8) followed by row
        // 3 with run (2,8) close a rectangle at x 3, y 0, width 5, height 3.
        if (y == 0 || rowRuns != bandRuns) {
            if (y > 0)
                closeBand(y);
            bandRuns = rowRuns;
            bandTop = y;
        }
    }
    // The last band closes at the image bottom; an all-key image has bands with no runs and so no
    // rectangles.
    if (img.height() > 0)
        closeBand(img.height());
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace platform::ui
