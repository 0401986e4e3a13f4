// Colours as the program writes them: 0x00BBGGRR, blue in the high byte and
// red in the low one. Every conversion to and from Qt goes through here.
#pragma once

#include <QColor>
#include <QRgb>
#include <cstdint>

namespace platform::ui {

using ColorRef = std::uint32_t;

constexpr ColorRef rgbRef(int r, int g, int b) {
    return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int refRed(ColorRef c) { return static_cast<int>(c & 0xFF); }
constexpr int refGreen(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int refBlue(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }

// Opaque Qt pixel value (0xFFRRGGBB) of a colour.
constexpr QRgb refToRgb(ColorRef c) { return qRgb(refRed(c), refGreen(c), refBlue(c)); }
inline QColor refToColor(ColorRef c) { return QColor(refRed(c), refGreen(c), refBlue(c)); }
constexpr ColorRef rgbToRef(QRgb p) { return rgbRef(qRed(p), qGreen(p), qBlue(p)); }
inline ColorRef colorToRef(const QColor& c) { return rgbRef(c.red(), c.green(), c.blue()); }

}  // namespace platform::ui
