// Picture decoding and thumbnails: signatures, named coders, the second
// decoder, limits, and damaged or crafted pictures, from pictures encoded
// here.
#include <gtest/gtest.h>

#include <Magick++.h>
#include <QBuffer>
#include <QImage>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <zlib.h>

#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/Preview/PictureDecode.h"
#include "FileModel/Preview/PreviewBuild.h"

namespace {

using Bytes = std::vector<std::byte>;

// Copies the blob's bytes, so the result outlives the blob.
Bytes fromBlob(const Magick::Blob& blob) {
    const auto* p = static_cast<const std::byte*>(blob.data());
    return Bytes(p, p + blob.length());
}

// A gradient picture encoded by the library (with alpha when asked).
Bytes encoded(const char* coder, int width, int height, bool alpha = false, bool cmyk = false) {
    // Called on every encode, so tests may use this helper in any order.
    InitPictureLibrary();
    Magick::Image image;
    image.size(Magick::Geometry(width, height));
    // The library's built-in gradient source fills the picture from navy at the top to gold at the
    // bottom; the CMYK colour check below relies on this.
    image.read("gradient:navy-gold");
    if (alpha) {
        image.matte(true);
        image.opacity(static_cast<MagickCore::Quantum>(32767));  // half transparent (16-bit quanta)
    }
    // Converting before choosing the coder makes the written JPEG carry CMYK data.
    if (cmyk)
        image.colorSpace(Magick::CMYKColorspace);
    image.magick(coder);
    Magick::Blob blob;
    image.write(&blob);
    return fromBlob(blob);
}

// Encodes through Qt's own writer, giving a uniform half-transparent red picture. It is used where
// the bytes must not come from the picture library.
Bytes qtEncoded(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(200, 40, 40, 128));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    const auto* p = reinterpret_cast<const std::byte*>(out.constData());
    return Bytes(p, p + out.size());
}

// Zero-filled buffer of the given size with the listed byte values written from offset 0.
Bytes raw(std::initializer_list<int> head, std::size_t size = 64) {
    Bytes b(size);
    std::size_t i = 0;
    for (int v : head)
        b[i++] = std::byte(v);
    return b;
}

// Zero-filled buffer with the text copied at offset at, without its terminating zero.
Bytes withText(std::size_t at, const char* text, std::size_t size = 64) {
    Bytes b(size);
    std::memcpy(b.data() + at, text, std::strlen(text));
    return b;
}

// Forces Qt's JPEG reader, so a preview that is not a JPEG gives a null image.
QImage jpegImage(const std::vector<std::byte>& jpeg) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPG");
    return image;
}

// Only the type number and the byte count are set; every other request field keeps its default.
PreviewRequest check(int type, std::size_t size) {
    PreviewRequest r;
    r.type = static_cast<std::uint32_t>(type);
    r.size = size;
    return r;
}

// A PNG header claiming width x height over a few rows of data.
Bytes claimedPng(std::uint32_t width, std::uint32_t height) {
    // Appends v big-endian, most significant byte first, as PNG fields are stored.
    auto be32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 3; i >= 0; --i)
            b.push_back(std::byte(v >> (8 * i)));
    };
    // Writes one chunk: the data length, then the type and data, then a CRC-32 taken over the type
    // and data only.
    auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        Bytes body;
        for (int i = 0; i < 4; ++i)
            body.push_back(std::byte(type[i]));
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size()))));
    };
    Bytes out = raw({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8);
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // Bit depth 8, colour type 2 (RGB), then zero compression, filter and interlace.
    for (int v : {8, 2, 0, 0, 0})
        ihdr.push_back(std::byte(v));
    chunk(out, "IHDR", ihdr);
    // Only four rows of data, each one filter byte plus 3 bytes per pixel, with the width capped
    // at 70000. For example, 100000 x 1 gives 4 * (1 + 210000) = 840004 bytes. The header's claim
    // thus far exceeds the data behind it.
    std::vector<Bytef> rows(4 * (1 + 3 * static_cast<std::size_t>(std::min<std::uint32_t>(width, 70000))), 0x40);
    // compressBound sizes the buffer for the worst case; compress then sets packedSize to the real
    // length, which the resize keeps.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(packedSize);
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, rows.data(), static_cast<uLong>(rows.size()));
    packed.resize(packedSize);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

// Peak resident size of this process, in kilobytes on Linux. It never falls, so a test reads the
// growth across its own work.
long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class PictureDecodeTest : public testing::Test {
protected:
    // Every test here reads the file type catalogue, so it is rebuilt before each one.
    void SetUp() override { BuildFileTypeTable(); }
};

TEST_F(PictureDecodeTest, SignaturesNeedTheirBytes) {
    struct Case {
        const char* what;
        Bytes data;
        bool decodable;
        ImageFormat format;
    };
    // The EMF tag sits at offset 41; the cut case below stops at 43 bytes, short of its last
    // letter.
    Bytes emf(64);
    std::memcpy(emf.data() + 41, "EMF", 3);
    // RIFF container with "anih" at offset 12; the cut case stops at 14 bytes, mid-tag.
    Bytes ani = withText(0, "RIFF");
    std::memcpy(ani.data() + 12, "anih", 4);
    Bytes pict = raw({0x00, 0x05, 0x16, 0x07});
    std::memcpy(pict.data() + 8, "Mac ", 4);
    const Case cases[] = {
        {"JPEG", raw({0xFF, 0xD8}), true, kImageJpeg},
        {"BMP", withText(0, "BM"), true, kImageBmp},
        {"PNG", raw({0x89, 0x50, 0x4E, 0x47}), true, kImagePng},
        {"GIF", withText(0, "GIF89a"), true, kImageGif},
        {"TIFF II", raw({'I', 'I', 0x2A, 0}), true, kImageTiff},
        {"TIFF MM", raw({'M', 'M', 0, 0x2A}), true, kImageTiff},
        {"II but no TIFF", withText(0, "II"), true, kImageUnknown},
        {"Fuji raw", withText(0, "FUJIFILM"), true, kImageUnknown},
        {"ICO", raw({0, 0, 1, 0, 1, 0}), true, kImageIco},
        {"ICO with byte 5 set", raw({0, 0, 1, 0, 1, 1}), false, kImageUnknown},
        {"ICO at 3", raw({9, 9, 9, 0, 0, 1, 0}), true, kImageIco},
        {"PSD", withText(0, "8BPS"), true, kImagePsd},
        {"placeable WMF", raw({0xD7, 0xCD, 0xC6, 0x9A}), true, kImageMetafile},
        {"WMF", raw({1, 0, 9, 0}), true, kImageMetafile},
        {"EMF", emf, true, kImageMetafile},
        {"animated cursor", ani, true, kImageUnknown},
        {"PICT", pict, true, kImageUnknown},
        {"zeros", Bytes(64), false, kImageUnknown},
        {"one byte of a JPEG", raw({0xFF}, 1), false, kImageUnknown},
        {"empty", Bytes(), false, kImageUnknown},
        {"EMF cut before its tag", Bytes(emf.begin(), emf.begin() + 43), false, kImageUnknown},
        {"RIFF cut before anih", Bytes(ani.begin(), ani.begin() + 14), false, kImageUnknown},
    };
    // Each case checks both the decodable test and the detected format, since the two differ for
    // several entries such as "II but no TIFF".
    for (const Case& c : cases) {
        EXPECT_EQ(IsDecodablePicture(c.data), c.decodable) << c.what;
        EXPECT_EQ(DetectImageFormatFromBuffer(c.data), c.format) << c.what;
    }
}

// The thumbnail fits a 118-pixel box, keeps the ratio and never drops a side below 1. For example,
// 4000x3000 gives 3000*118/4000 = 88.5, kept as 88. 1000x1 would scale its height to 0.118, kept
// at 1. Pictures already inside the box, such as 100x80, stay as they are.
TEST(ThumbnailSizeTest, KeepsTheRatioAndASideOfOne) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {{500, 250, 118, 59}, {250, 500, 59, 118}, {100, 80, 100, 80}, {118, 118, 118, 118},
                          {119, 119, 118, 118}, {1000, 1, 118, 1},   {1, 1000, 1, 118},   {4000, 3000, 118, 88},
                          {3000, 4000, 88, 118}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        ThumbnailSize(c.w, c.h, w, h);
        EXPECT_EQ(w, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.th) << c.w << "x" << c.h;
    }
}

// Each case builds the preview JPEG, reads it back through Qt to check its size, and then checks
// that the found-content path yields a thumbnail with no text. For example, the 64x300 PNG gives
// 64*118/300 = 25.17, so 25x118.
TEST_F(PictureDecodeTest, ThumbnailsOfEveryFormat) {
    struct Case {
        const char* what;
        int type;
        Bytes data;
        int w, h;
    };
    const Case cases[] = {
        {"JPEG 500x250", 46, encoded("JPEG", 500, 250), 118, 59},
        {"JPEG 250x500", 46, encoded("JPEG", 250, 500), 59, 118},
        {"JPEG 100x80", 46, encoded("JPEG", 100, 80), 100, 80},
        {"CMYK JPEG", 46, encoded("JPEG", 300, 200, false, true), 118, 78},
        {"PNG with alpha", 44, encoded("PNG", 64, 300, true), 25, 118},
        {"GIF", 45, encoded("GIF", 200, 100), 118, 59},
        {"BMP", 48, encoded("BMP", 150, 150), 118, 118},
        {"TIFF", 51, encoded("TIFF", 240, 120), 118, 59},
        {"ICO", 162, encoded("ICO", 48, 48), 48, 48},
        {"PSD", 47, encoded("PSD", 300, 150), 118, 59},
        {"a line 1000 x 1", 44, encoded("PNG", 1000, 1), 118, 1},
        {"a PNG named .jpg, through Qt", 46, qtEncoded("PNG", 236, 118), 118, 59},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> jpeg;
        ASSERT_TRUE(BuildPicturePreview(check(c.type, c.data.size()), c.data, jpeg)) << c.what;
        const QImage thumb = jpegImage(jpeg);
        ASSERT_FALSE(thumb.isNull()) << c.what;
        EXPECT_EQ(thumb.width(), c.w) << c.what;
        EXPECT_EQ(thumb.height(), c.h) << c.what;
        auto payload = CheckFoundContent(check(c.type, c.data.size()), c.data);
        ASSERT_TRUE(payload) << c.what;
        EXPECT_EQ(payload->kind(), kPayloadThumbnail);
        EXPECT_EQ(payload->textLength(), 0u);
    }
    // The CMYK picture's thumbnail is an RGB JPEG of the right colours:
    // navy at the top, gold at the bottom.
    std::vector<std::byte> jpeg;
    // The CMYK thumbnail is 118x78; x = 50 at y = 2 lies in the navy top and y = 75 in the gold
    // bottom.
    const Bytes cmyk = encoded("JPEG", 300, 200, false, true);
    ASSERT_TRUE(BuildPicturePreview(check(46, cmyk.size()), cmyk, jpeg));
    const QImage thumb = jpegImage(jpeg);
    // A thumbnail with lost or greyed colour would fail here even at the right size.
    EXPECT_FALSE(thumb.isGrayscale());
    EXPECT_LT(qRed(thumb.pixel(50, 2)), 60);
    EXPECT_GT(qBlue(thumb.pixel(50, 2)), 80);
    EXPECT_GT(qRed(thumb.pixel(50, 75)), 180);
    EXPECT_GT(qGreen(thumb.pixel(50, 75)), 150);
}

TEST_F(PictureDecodeTest, CodersAreNamedNeverGuessed) {
    const Bytes png = encoded("PNG", 40, 30);
    PictureImage image;
    // A named coder is not allowed to fall back to the one the bytes name, and a failed decode
    // leaves the image invalid.
    EXPECT_FALSE(DecodeImageFromMemory(png, image, kImageJpeg)) << "a PNG is no JPEG to the JPEG coder";
    EXPECT_FALSE(image.valid());
    EXPECT_TRUE(DecodeImageFromMemory(png, image, kImageUnknown)) << "unknown: the coder the bytes name";
    EXPECT_EQ(image.width(), 40);
    // The metafile signature is recognised, yet decoding from memory is still refused.
    EXPECT_FALSE(DecodeImageFromMemory(raw({1, 0, 9, 0}), image, kImageMetafile)) << "no coder that reads from memory";
    EXPECT_FALSE(DecodeImageFromMemory(Bytes(100), image, kImageUnknown)) << "nothing named";
    // The picture window's copy.
    ASSERT_TRUE(DecodeImageFromMemory(png, image, kImagePng));
    const QImage drawn = image.toQImage();
    EXPECT_EQ(drawn.size(), QSize(40, 30));
}

// The JPEG starts at offset 4096, so the first bytes the decoder sees are zeros.
TEST_F(PictureDecodeTest, PictureBehindZerosGetsNoThumbnail) {
    Bytes hidden(4096);
    const Bytes jpeg = encoded("JPEG", 200, 100);
    hidden.insert(hidden.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(CheckFoundContent(check(46, hidden.size()), hidden), nullptr);
    // A cut JPEG still gives what was decoded.
    const Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
    EXPECT_NE(CheckFoundContent(check(46, cut.size()), cut), nullptr);
}

TEST_F(PictureDecodeTest, HugeClaimsGiveNoPictureAndLittleMemory) {
    const long before = peakRssKb();
    const auto start = std::chrono::steady_clock::now();
    // Each header claims a huge size over only four rows of data: the memory-based decoder, the
    // system decoder and the found-content check must all refuse it. The peak-memory and time
    // checks below catch any attempt to allocate the claimed size.
    for (auto [w, h] : {std::pair{60000u, 60000u}, {16000u, 16000u}, {100000u, 1u}}) {
        const Bytes png = claimedPng(w, h);
        PictureImage image;
        EXPECT_FALSE(DecodeImageFromMemory(png, image, kImagePng)) << w << "x" << h;
        EXPECT_FALSE(DecodeWithSystemDecoder(png, image)) << w << "x" << h;
        EXPECT_EQ(CheckFoundContent(check(44, png.size()), png), nullptr) << w << "x" << h;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_LT(peakRssKb() - before, 300 * 1024) << "peak memory grew by more than 300 MB";
}

TEST_F(PictureDecodeTest, CancelledDecodeStops) {
    const Bytes jpeg = encoded("PNG", 1200, 1200);
    // Cancel is set before the call, so the decode must stop at once; the second call, with cancel
    // cleared, shows the picture itself decodes.
    std::atomic<bool> cancel{true};
    PictureImage image;
    EXPECT_FALSE(DecodeImageFromMemory(jpeg, image, kImagePng, &cancel));
    cancel = false;
    EXPECT_TRUE(DecodeImageFromMemory(jpeg, image, kImagePng, &cancel));
    cancel = true;
    // ResizePicture honours the same flag, on an image that decoded fine.
    EXPECT_FALSE(ResizePicture(image, 100, 100, &cancel));
}

// Damaged pictures of every format, and raw data that only looks like a
// camera file: no crash, no hang, and each done within the time limit.
TEST_F(PictureDecodeTest, FuzzedPicturesNeverCrash) {
    struct Sample {
        int type;
        Bytes data;
    };
    std::vector<Sample> samples = {
        {46, encoded("JPEG", 120, 90)}, {44, encoded("PNG", 90, 60, true)}, {45, encoded("GIF", 64, 64)},
        {48, encoded("BMP", 33, 17)},   {51, encoded("TIFF", 40, 30)},       {162, encoded("ICO", 32, 32)},
        {47, encoded("PSD", 50, 40)},   {52, encoded("TIFF", 64, 48)},       {144, withText(0, "FUJIFILMCCD-RAW ", 4096)},
    };
    // Fixed seed, so every run makes the same edits and any failure can be repeated.
    std::mt19937 rng(20240601);
    int decoded = 0;
    for (const Sample& s : samples) {
        for (int round = 0; round < 120; ++round) {
            Bytes d = s.data;
            // One to twelve edits per round, applied to a fresh copy of the sample.
            const int edits = 1 + static_cast<int>(rng() % 12);
            for (int e = 0; e < edits; ++e) {
                // Taken against the current size, since an earlier cut may have shrunk the buffer.
                const std::size_t at = rng() % d.size();
                switch (rng() % 4) {
                case 0: d[at] = std::byte(rng()); break;
                case 1: d[at] = std::byte{0xFF}; break;
                // Truncates at the chosen offset but keeps at least 8 bytes.
                case 2: d.resize(std::max<std::size_t>(at, 8)); break;  // cut
                default:
                    // The min bound keeps the four overwritten bytes inside the buffer near its
                    // end.
                    for (std::size_t k = at; k < std::min(d.size(), at + 4); ++k)
                        d[k] = std::byte{0x7F};  // a field made large
                }
            }
            const auto start = std::chrono::steady_clock::now();
            decoded += CheckFoundContent(check(s.type, d.size()), d) != nullptr;
            // Allows twice the decoder's time limit plus 2 seconds, so only a real hang or runaway
            // fails.
            EXPECT_LT(std::chrono::steady_clock::now() - start, pictureLimits().maxTime * 2 + std::chrono::seconds(2));
        }
    }
    // Shows that damaged input is not refused outright: at least one of the 1080 damaged samples
    // must still yield content.
    EXPECT_GT(decoded, 0) << "some damaged pictures still decode";
}

}  // namespace
