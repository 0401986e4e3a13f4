/*
 * Builds QFonts whose line height fits a pixel cell, and checks the font database for a family
 * name. fontByCellHeight measures candidate pixel sizes downward from the cell height, and keeps
 * each result in a cache shared by all callers under one mutex, keyed by face, cell height and
 * weight.
 */
#include "Platform/Ui/Fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <map>
#include <mutex>
#include <tuple>

namespace platform::ui {

namespace {

// Thresholds fold the 100..900 scale into four Qt weights: 650 gives DemiBold, 300 gives Normal
// and 900 gives Bold.
QFont::Weight qtWeight(int weight) {
    if (weight >= 700)
        return QFont::Bold;
    if (weight >= 600)
        return QFont::DemiBold;
    if (weight >= 500)
        return QFont::Medium;
    return QFont::Normal;
}

}  // namespace

QFont fontByCellHeight(const QString& face, int cellHeight, int weight) {
    static std::mutex mutex;
    static std::map<std::tuple<QString, int, int>, int> pixelSizes;

    QFont font(face);
    font.setWeight(qtWeight(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    if (cellHeight <= 0)
        return font;
    // The lock is not held while measuring, so two callers with the same key may both search; the
    // later store overwrites the earlier.
    const auto key = std::make_tuple(face, cellHeight, weight);
    {
        std::lock_guard lock(mutex);
        auto it = pixelSizes.find(key);
        if (it != pixelSizes.end()) {
            font.setPixelSize(it->second);
            return font;
        }
    }
    int size = cellHeight;
    // Steps down one pixel at a time until the metrics height fits. For example, with cellHeight
    // 16, a height of 19 at size 16 and 16 at size 14 stops the search at 14. Size 1 is taken
    // without a check.
    for (; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cellHeight)
            break;
    }
    font.setPixelSize(size);
    std::lock_guard lock(mutex);
    pixelSizes[key] = size;
    return font;
}

bool fontFamilyInstalled(const QString& family) {
    const QStringList families = QFontDatabase::families();
    return families.contains(family, Qt::CaseSensitive);
}

}  // namespace platform::ui
