// Window regions from pictures: every pixel except those of a key colour.
#pragma once

#include <QImage>
#include <QRegion>

#include "Platform/Ui/ColorRef.h"

namespace platform::ui {

// Every run of non-key pixels of each row (rows with the same runs merged
// into one band); the alpha byte is ignored. An all-key image gives an
// empty region.
QRegion regionFromImage(const QImage& image, ColorRef key);

}  // namespace platform::ui
