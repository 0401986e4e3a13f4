// Window regions from pictures: every pixel except those of a key colour.
#pragma once

#include <QImage>
#include <QRegion>

#include "Platform/Ui/ColorRef.h"

namespace platform::ui {

// One rectangle per run of non-key pixels in each row, top row first; the
// alpha byte of the pixels is ignored. An all-key image gives an empty region.
QRegion regionFromImage(const QImage& image, ColorRef key);

}  // namespace platform::ui
