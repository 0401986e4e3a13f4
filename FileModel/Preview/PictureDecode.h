// Decoding found pictures held in memory. The bytes come from a scanned
// medium and may be damaged or crafted, so every decoder runs under limits:
// a picture must start with a known signature before any decoder sees it;
// the picture library reads only with the coder named for the format (never
// by detection over all its coders), keeps its pixels in memory (no disk,
// no delegate programs), and gives up past the pixel, memory and time
// limits; camera raw goes to LibRaw; what the library cannot decode gets a
// second chance with Qt's image reader under its allocation limit. Beyond a
// limit there is no picture, never an exit.
#pragma once

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "FileModel/Preview/PreviewTypes.h"

// A decoded picture, the picture library's image.
class PictureImage {
public:
    PictureImage();
    ~PictureImage();
    PictureImage(PictureImage&&) noexcept;
    PictureImage& operator=(PictureImage&&) noexcept;

    bool valid() const;
    int width() const;
    int height() const;
    // A copy for drawing (ARGB32, or RGB32 without alpha); null when empty.
    QImage toQImage() const;

    struct Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The limits every decode runs under.
struct PictureLimits {
    std::uint32_t maxSide = 16384;                 // pixels per side
    std::uint64_t maxPixels = 64ull << 20;         // width x height
    std::uint64_t maxMemoryBytes = 512ull << 20;   // the library's pixel memory
    std::chrono::milliseconds maxTime{10000};      // per decode or resize
};
const PictureLimits& pictureLimits();

// Sets up the picture library once (safe from any thread; every decoder
// entry calls it).
void InitPictureLibrary();

// True when the bytes start with the signature of a picture a decoder here
// may be shown: JPEG, PICT, BMP, PNG, GIF, TIFF, Fuji raw, ICO, PSD,
// metafiles, animated cursors. Anything else is refused before any decoder.
bool IsDecodablePicture(std::span<const std::byte> data);
// The format the first bytes name; kImageUnknown when none (or too few).
ImageFormat DetectImageFormatFromBuffer(std::span<const std::byte> data);

// Decodes the picture (its first frame or the composite) with the coder of
// `format` (kImageUnknown: the one the bytes name; none: false). `cancel`,
// when given, ends the decode early once set.
bool DecodeImageFromMemory(std::span<const std::byte> data, PictureImage& image, ImageFormat format,
                           const std::atomic<bool>* cancel = nullptr);
// Qt's image reader, for what the library cannot decode: the formats its
// plugins read by content, within the limits. False for an empty picture.
bool DecodeWithSystemDecoder(std::span<const std::byte> data, PictureImage& image);

// Scales the picture in place to exactly width x height (the library's
// default filter); false when it fails or is cancelled.
bool ResizePicture(PictureImage& image, int width, int height, const std::atomic<bool>* cancel = nullptr);
// The picture as a JPEG (the library's default quality): colour pictures in
// 24-bit RGB, grey ones as grey, without alpha. False when it cannot be encoded.
bool EncodePictureJpeg(PictureImage& image, std::vector<std::byte>& jpeg);
