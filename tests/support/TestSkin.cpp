/*
 * Draws small skin pictures, encodes them into one process-wide map keyed by upper-cased name,
 * and, while a TestSkin lives, answers name lookups from that map through SetSkinSourceForTests.
 * The constructor fills the map with the dialog frame and nine caption buttons (three kinds in
 * three states) before installing the lookup. Put adds or replaces entries later. The destructor
 * uninstalls the lookup before clearing the map. Put and lookups share one mutex.
 */
#include "tests/support/TestSkin.h"

#include <QBuffer>
#include <QPainter>
#include <map>
#include <mutex>

#include "CkCtrl/SkinSource.h"

namespace testing_support {

namespace {

std::mutex mutex;
// Keys are upper-cased, so "Dlg/CloseNormal.bmp" and "DLG/CLOSENORMAL.BMP" find the same entry.
std::map<std::string, QByteArray> pictures;

QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

QImage CaptionButton(QColor face, int glyph) {
    QImage img(28, 24, QImage::Format_RGB32);
    // Magenta stays as a 2-pixel margin around the 24 x 20 face.
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.fillRect(QRect(2, 2, 24, 20), face);
    p.setPen(QPen(Qt::white, 2));
    if (glyph == 0) {  // close
        p.drawLine(9, 7, 19, 17);
        p.drawLine(19, 7, 9, 17);
    } else if (glyph == 1) {  // maximise
        p.drawRect(9, 7, 10, 10);
    } else {  // minimise
        p.drawLine(9, 15, 19, 15);
    }
    return img;
}

}  // namespace

QByteArray BmpBytes(const QImage& image) { return Encode(image.convertToFormat(QImage::Format_RGB32), "BMP"); }

QByteArray PngBytes(const QImage& image) { return Encode(image, "PNG"); }

QImage TestSkin::DialogFrame() {
    QImage img(41, 41, QImage::Format_RGB32);
    img.fill(QColor::fromRgb(kFace));
    QPainter p(&img);
    p.fillRect(QRect(0, 0, 41, 20), QColor::fromRgb(kBand));
    p.fillRect(QRect(0, 40, 41, 1), QColor(0x1F, 0x6F, 0xB8));
    p.fillRect(QRect(0, 0, 1, 41), QColor(0x1F, 0x6F, 0xB8));
    p.fillRect(QRect(40, 0, 1, 41), QColor(0x1F, 0x6F, 0xB8));
    p.end();
    // After the painter has ended, three pixels per corner (the corner and its two neighbours) are
    // set to pure green.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {39, 0}, {40, 0}, {40, 1}, {0, 39}, {0, 40}, {1, 40},
                        {40, 39}, {39, 40}, {40, 40}})
        img.setPixel(x, y, qRgb(0, 255, 0));
    return img;
}

TestSkin::TestSkin() {
    Put("Dlg/ChildDlg.bmp", DialogFrame());
    const char* kinds[] = {"Close", "Max", "Min"};
    for (int k = 0; k < 3; ++k) {
        const std::string base = std::string("Dlg/") + kinds[k];
        const QColor face = k == 0 ? QColor(0xD0, 0x40, 0x40) : QColor(0x2A, 0x7F, 0xC8);
        Put(base + "Normal.bmp", CaptionButton(face, k));
        Put(base + "Move.bmp", CaptionButton(face.lighter(130), k));
        Put(base + "Down.bmp", CaptionButton(face.darker(130), k));
    }
    SetSkinSourceForTests([](std::string_view name) -> std::span<const std::byte> {
        std::lock_guard lock(mutex);
        auto it = pictures.find(Upper(std::string(name)));
        if (it == pictures.end())
            return {};
        // The span points into the stored bytes rather than a copy; an unknown name gives an empty
        // span.
        return {reinterpret_cast<const std::byte*>(it->second.constData()),
                static_cast<std::size_t>(it->second.size())};
    });
}

TestSkin::~TestSkin() {
    SetSkinSourceForTests(nullptr);
    std::lock_guard lock(mutex);
    pictures.clear();
}

void TestSkin::Put(const std::string& name, const QImage& image) {
    // Only a ".png" ending, in any case, picks PNG; any other name, including one of four
    // characters or fewer, is stored as BMP.
    const bool png = name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".PNG";
    std::lock_guard lock(mutex);
    pictures[Upper(name)] = png ? PngBytes(image) : BmpBytes(image);
}

}  // namespace testing_support
