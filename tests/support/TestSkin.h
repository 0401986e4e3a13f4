// Small skin pictures drawn for the window tests (what the configuration
// package would hold): a dialog frame with pure-green corners and caption
// buttons on magenta. Install() puts them in front of the package.
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>

namespace testing_support {

// BMP file bytes of an image.
QByteArray BmpBytes(const QImage& image);
QByteArray PngBytes(const QImage& image);

class TestSkin {
public:
    TestSkin();   // installs
    ~TestSkin();  // removes
    // Adds or replaces a picture by package name.
    void Put(const std::string& name, const QImage& image);

    // The dialog frame: 41 x 41, green 2 x 2 corners, a blue band on top.
    static QImage DialogFrame();
    static constexpr QRgb kBand = 0xFF1F6FB8;
    static constexpr QRgb kFace = 0xFFF4F6F8;
};

}  // namespace testing_support
