/*
 * Decodes picture bytes into a PictureImage for previews, resizes it and encodes it as JPEG. The
 * format is given by the caller or sniffed from the first bytes. Camera raws go through LibRaw,
 * which prefers an embedded preview; other formats go through Magick++ with a named coder, and
 * DecodeWithSystemDecoder reads a fixed list of formats through Qt and hands over the pixels.
 * Every path checks sizes against pictureLimits. Library reads and resizes run under a progress
 * monitor that reads the cancel flag and deadline from the image's Impl; armMonitor sets these
 * before each operation, and InitPictureLibrary sets the library's resource limits once.
 */
#include "FileModel/Preview/PictureDecode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cstring>
#include <libraw/libraw.h>
#include <mutex>
#include <string>

#include "FileModel/Preview/PictureImageImpl.h"

namespace {

bool startsWith(std::span<const std::byte> d, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    // The length test is a subtraction, so adding the offset to the count cannot overflow; an
    // offset past the end answers false.
    if (at > d.size() || d.size() - at < bytes.size())
        return false;
    std::size_t i = at;
    for (std::uint8_t b : bytes)
        if (std::to_integer<std::uint8_t>(d[i++]) != b)
            return false;
    return true;
}

bool startsWith(std::span<const std::byte> d, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    if (at > d.size() || d.size() - at < n)
        return false;
    // The text is compared without its terminating zero.
    return std::memcmp(d.data() + at, text, n) == 0;
}

bool isIcon(std::span<const std::byte> d) {
    // Matches the signature at offset 0 with a zero byte at offset 5, or the same bytes at offset
    // 3.
    return (startsWith(d, 0, {0x00, 0x00, 0x01, 0x00}) && d.size() > 5 && d[5] == std::byte{0}) ||
           startsWith(d, 3, {0x00, 0x00, 0x01, 0x00});
}

bool isMetafile(std::span<const std::byte> d) {
    // coderOf has no coder for this format, so DecodeImageFromMemory refuses what matches here.
    return startsWith(d, 0, {0xD7, 0xCD, 0xC6, 0x9A}) || startsWith(d, 0, {0x01, 0x00, 0x09, 0x00}) ||
           startsWith(d, 0, {0x02, 0x00, 0x09, 0x00}) || startsWith(d, 41, "EMF");
}

// The library's coder of each format. Metafiles have none here: the
// library reads them only through a temporary file.
const char* coderOf(ImageFormat format) {
    switch (format) {
    case kImageBmp: return "BMP";
    case kImageGif: return "GIF";
    case kImageJpeg: return "JPEG";
    case kImagePng: return "PNG";
    case kImageIco: return "ICO";
    case kImageTiff: return "TIFF";
    case kImagePsd: return "PSD";
    // Raw is handled before coderOf is asked; unknown and metafile formats give null.
    default: return nullptr;
    }
}

// Ends a library operation past its deadline or once cancelled.
MagickCore::MagickBooleanType progressMonitor(const char*, const MagickCore::MagickOffsetType,
                                              const MagickCore::MagickSizeType, void* state) {
    // state is the Impl given when the monitor was set; a move keeps that Impl whole, so the
    // pointer stays good.
    auto* impl = static_cast<PictureImage::Impl*>(state);
    // A relaxed load is enough, since the flag is only polled. A set flag or a passed deadline
    // records stopped, so callers can tell a read that was cut short from one that finished.
    const bool go = !(impl->cancel && impl->cancel->load(std::memory_order_relaxed)) &&
                    std::chrono::steady_clock::now() < impl->deadline;
    if (!go)
        impl->stopped.store(true);
    return go ? MagickCore::MagickTrue : MagickCore::MagickFalse;
}

void armMonitor(PictureImage::Impl& impl, const std::atomic<bool>* cancel) {
    // Must run before each monitored operation: it resets stopped and starts a fresh deadline,
    // maxTime from now. cancel may be null.
    impl.cancel = cancel;
    impl.deadline = std::chrono::steady_clock::now() + pictureLimits().maxTime;
    impl.stopped.store(false);
}

// A JPEG larger than twice a thumbnail decodes at the least DCT scale that
// still covers one: a 12-megapixel photo reads as a few hundred pixels.
// (A hint larger than the picture would scale it up.)
void hintJpegSize(Magick::Image& img, const Magick::Blob& blob) {
    Magick::Image header;
    header.quiet(true);
    header.magick("JPEG");
    // ping reads only the header, so the size is known without decoding any pixels.
    header.ping(blob);
    // Example: a 4000x3000 photo is above 472 on both sides and gets the hint; a 400x3000 strip
    // does not.
    if (header.columns() > 2 * 236 && header.rows() > 2 * 236)
        img.defineValue("jpeg", "size", "236x236");
}

bool withinLimits(std::uint64_t width, std::uint64_t height) {
    const PictureLimits& l = pictureLimits();
    // Zero sides are refused. Both sides are checked against maxSide before the product is taken.
    return width >= 1 && height >= 1 && width <= l.maxSide && height <= l.maxSide && width * height <= l.maxPixels;
}

// Takes 8-bit interleaved pixels ("RGB", "BGRA"...) as the picture.
bool fromPixels(PictureImage& image, int width, int height, const char* map, const void* pixels) {
    // Negative sizes cast to huge unsigned values and fail the side limit.
    if (!withinLimits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return false;
    try {
        PictureImage::Impl& impl = image.impl();
        // A fresh image drops any earlier picture and its monitor.
        impl.image = Magick::Image();
        impl.image.quiet(true);
        // map gives the channel order of one pixel and CharPixel one byte per channel, so pixels
        // must hold width times height times the length of map bytes.
        impl.image.read(static_cast<std::size_t>(width), static_cast<std::size_t>(height), map,
                        Magick::CharPixel, pixels);
        impl.valid = impl.image.columns() >= 1 && impl.image.rows() >= 1;
        // The monitor is attached for later operations; ResizePicture arms its deadline before
        // running.
        if (impl.valid)
            MagickCore::SetImageProgressMonitor(impl.image.image(), progressMonitor, &impl);
        return impl.valid;
    } catch (const std::exception&) {
        // Any library error leaves the image invalid instead of escaping.
        image.impl().valid = false;
        return false;
    }
}

bool decodeWithCoder(std::span<const std::byte> data, PictureImage& image, const char* coder,
                     const std::atomic<bool>* cancel) {
    PictureImage::Impl& impl = image.impl();
    // The image stays invalid until a read succeeds, so a failure shows no half-read picture.
    impl.valid = false;
    try {
        impl.image = Magick::Image();
        Magick::Image& img = impl.image;
        img.quiet(true);   // warnings (a cut JPEG) keep what was decoded
        img.subRange(1);   // the first frame, or the composite of a PSD
        const Magick::Blob blob(data.data(), data.size());
        img.magick(coder);
        if (std::strcmp(coder, "JPEG") == 0)
            hintJpegSize(img, blob);
        armMonitor(impl, cancel);
        // This monitor on the image info covers the read itself; the one set on the image after
        // the read covers later operations.
        MagickCore::SetImageInfoProgressMonitor(img.imageInfo(), progressMonitor, &impl);
        img.read(blob, Magick::Geometry(), coder);
        // A read stopped by the monitor, or one giving a picture outside the limits, is a failure
        // even when pixels were decoded.
        if (impl.stopped.load() || img.columns() < 1 || img.rows() < 1 || !withinLimits(img.columns(), img.rows()))
            return false;
        // What the read warned of (a cut file) was accepted; it must not
        // come back from the next operation.
        MagickCore::ClearMagickException(&img.image()->exception);
        MagickCore::SetImageProgressMonitor(img.image(), progressMonitor, &impl);
        impl.valid = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int rawProgress(void* state, enum LibRaw_progress, int, int) {
    // LibRaw takes a nonzero return as a request to stop. The cancel and deadline rules match
    // progressMonitor, but stopped is not set.
    const auto* impl = static_cast<const PictureImage::Impl*>(state);
    if (impl->cancel && impl->cancel->load(std::memory_order_relaxed))
        return 1;
    return std::chrono::steady_clock::now() < impl->deadline ? 0 : 1;
}

struct RawImageDeleter {
    // Processed images come from LibRaw and go back through dcraw_clear_mem.
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using RawImagePtr = std::unique_ptr<libraw_processed_image_t, RawImageDeleter>;

bool fromRawBitmap(PictureImage& image, const libraw_processed_image_t& bitmap) {
    // Only 8-bit bitmaps with three colours or one (grey) are taken.
    if (bitmap.type != LIBRAW_IMAGE_BITMAP || bitmap.bits != 8 || (bitmap.colors != 3 && bitmap.colors != 1))
        return false;
    // Example: a 1000x750 RGB bitmap needs 2,250,000 bytes; one reporting less data is refused, so
    // reads stay inside the buffer.
    const std::uint64_t need = std::uint64_t{bitmap.width} * bitmap.height * bitmap.colors;
    if (need == 0 || need > bitmap.data_size)
        return false;
    return fromPixels(image, bitmap.width, bitmap.height, bitmap.colors == 3 ? "RGB" : "I", bitmap.data);
}

// Camera raw: the biggest embedded preview the file holds, else the raw
// data developed at half size.
bool decodeRaw(std::span<const std::byte> data, PictureImage& image, const std::atomic<bool>* cancel) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    PictureImage::Impl& impl = image.impl();
    armMonitor(impl, cancel);
    raw->set_progress_handler(rawProgress, &impl);
    // LibRaw's raw memory cap comes from the same byte limit, converted to megabytes by the shift
    // of 20.
    raw->imgdata.params.max_raw_memory_mb = static_cast<unsigned>(pictureLimits().maxMemoryBytes >> 20);
    // LibRaw reads the buffer and never writes to it.
    if (raw->open_buffer(const_cast<std::byte*>(data.data()), data.size()) != LIBRAW_SUCCESS)
        return false;
    // An embedded JPEG preview goes through the JPEG coder and a bitmap preview is taken directly;
    // a preview that fails either way falls through to developing the raw data.
    if (raw->unpack_thumb() == LIBRAW_SUCCESS) {
        int error = 0;
        RawImagePtr thumb(raw->dcraw_make_mem_thumb(&error));
        if (thumb && thumb->type == LIBRAW_IMAGE_JPEG && thumb->data_size > 0) {
            if (decodeWithCoder(std::span(reinterpret_cast<const std::byte*>(thumb->data), thumb->data_size), image,
                                "JPEG", cancel))
                return true;
        } else if (thumb && fromRawBitmap(image, *thumb)) {
            return true;
        }
    }
    const auto& sizes = raw->imgdata.sizes;
    // The raw sizes are checked before unpacking, so an oversized sensor is refused before its
    // data is read.
    if (!withinLimits(sizes.raw_width, sizes.raw_height))
        return false;
    // Half size develops at half the sensor's width and height, which costs less than full
    // development.
    raw->imgdata.params.half_size = 1;
    raw->imgdata.params.use_camera_wb = 1;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return false;
    int error = 0;
    RawImagePtr developed(raw->dcraw_make_mem_image(&error));
    return developed && fromRawBitmap(image, *developed);
}

}  // namespace

// ---- PictureImage ----

PictureImage::PictureImage() : impl_(std::make_unique<Impl>()) { InitPictureLibrary(); }
PictureImage::~PictureImage() = default;
PictureImage::PictureImage(PictureImage&& other) noexcept : impl_(std::move(other.impl_)) {
    // The moved-from object gets a fresh Impl, so its accessors keep working.
    other.impl_ = std::make_unique<Impl>();
    // The library's monitor finds its state through the impl, which moved whole.
}
PictureImage& PictureImage::operator=(PictureImage&& other) noexcept {
    // A swap leaves the other object holding this one's old Impl, whether valid or not.
    std::swap(impl_, other.impl_);
    return *this;
}

bool PictureImage::valid() const { return impl_->valid; }
int PictureImage::width() const { return impl_->valid ? static_cast<int>(impl_->image.columns()) : 0; }
int PictureImage::height() const { return impl_->valid ? static_cast<int>(impl_->image.rows()) : 0; }

QImage PictureImage::toQImage() const {
    if (!impl_->valid)
        return {};
    try {
        // The work is done on a copy, so the colour-space change leaves the stored picture as it
        // is.
        Magick::Image copy = impl_->image;
        copy.quiet(true);
        copy.colorSpace(Magick::sRGBColorspace);
        const bool alpha = copy.matte();
        QImage out(width(), height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (out.isNull())
            return {};
        // 32-bit pixels are always row-aligned: one write fills the image.
        // The fourth byte is the opacity even without alpha: RGB32 wants it
        // 0xFF, and a zero there draws transparent on an ARGB surface.
        copy.write(0, 0, copy.columns(), copy.rows(), "BGRA", Magick::CharPixel, out.bits());
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// ---- limits and set-up ----

const PictureLimits& pictureLimits() {
    // Built on first use from PictureLimits' own initialisers.
    static const PictureLimits limits;
    return limits;
}

void InitPictureLibrary() {
    static std::once_flag once;
    // call_once makes concurrent first constructions run the set-up only once.
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        const PictureLimits& l = pictureLimits();
        // Pixels stay in memory: no pixel cache on disk or in mapped files.
        Magick::ResourceLimits::disk(0);
        Magick::ResourceLimits::map(0);
        Magick::ResourceLimits::memory(l.maxMemoryBytes);
        Magick::ResourceLimits::area(l.maxPixels);
        Magick::ResourceLimits::width(l.maxSide);
        Magick::ResourceLimits::height(l.maxSide);
        // A list length of 64 caps how many frames one read may hold.
        Magick::ResourceLimits::listLength(64);
        // One thread: the library runs inside our worker, not beside it.
        Magick::ResourceLimits::thread(1);
    });
}

// ---- signatures ----

bool IsDecodablePicture(std::span<const std::byte> d) {
    // Accepts more than DetectImageFormatFromBuffer names: several signatures here have no format
    // there, so a buffer can pass this test and still be detected as unknown.
    return startsWith(d, 0, {0xFF, 0xD8}) || (startsWith(d, 0, {0x00, 0x05, 0x16, 0x07}) && startsWith(d, 8, "Mac ")) ||
           startsWith(d, 0, "BM") || startsWith(d, 0, {0x89, 0x50, 0x4E, 0x47}) || startsWith(d, 0, "GIF8") ||
           startsWith(d, 0, "II") || startsWith(d, 0, "MM") || startsWith(d, 0, "FUJI") || isIcon(d) ||
           startsWith(d, 0, "8BPS") || isMetafile(d) || (startsWith(d, 0, "RIFF") && startsWith(d, 12, "anih"));
}

ImageFormat DetectImageFormatFromBuffer(std::span<const std::byte> d) {
    if (startsWith(d, 0, {0xFF, 0xD8}))
        return kImageJpeg;
    if (startsWith(d, 0, "BM"))
        return kImageBmp;
    if (startsWith(d, 0, {0x89, 0x50, 0x4E, 0x47}))
        return kImagePng;
    if (startsWith(d, 0, "GIF8"))
        return kImageGif;
    // TIFF needs the full four-byte header, which is stricter than the two-letter test in
    // IsDecodablePicture.
    if (startsWith(d, 0, {0x49, 0x49, 0x2A, 0x00}) || startsWith(d, 0, {0x4D, 0x4D, 0x00, 0x2A}))
        return kImageTiff;
    if (isIcon(d))
        return kImageIco;
    if (startsWith(d, 0, "8BPS"))
        return kImagePsd;
    if (isMetafile(d))
        return kImageMetafile;
    return kImageUnknown;
}

// ---- decoders ----

bool DecodeImageFromMemory(std::span<const std::byte> data, PictureImage& image, ImageFormat format,
                           const std::atomic<bool>* cancel) {
    // The image is invalid from the start, so every early return leaves no picture.
    image.impl().valid = false;
    if (data.empty())
        return false;
    if (format == kImageUnknown)
        format = DetectImageFormatFromBuffer(data);
    if (format == kImageRaw) {
        try {
            return decodeRaw(data, image, cancel);
        } catch (const std::exception&) {  // LibRaw's bad_alloc, or the library's
            image.impl().valid = false;
            return false;
        }
    }
    const char* coder = coderOf(format);
    return coder && decodeWithCoder(data, image, coder, cancel);
}

bool DecodeWithSystemDecoder(std::span<const std::byte> data, PictureImage& image) {
    image.impl().valid = false;
    if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    // No TIFF: the picture library installs process-wide libtiff error
    // handlers that expect its own reads, so Qt's TIFF plugin must never
    // reach libtiff here (the library reads TIFF itself).
    static const std::array<QByteArray, 7> kFormats = {"jpeg", "png", "gif", "bmp", "ico", "cur", "webp"};
    // fromRawData wraps the caller's bytes without copying them, so data must stay alive until the
    // read ends.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                                     static_cast<qsizetype>(data.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    // reader.format() is sniffed from the content; any format outside the list is refused.
    if (std::find(kFormats.begin(), kFormats.end(), reader.format()) == kFormats.end())
        return false;
    // Qt's allocation limit is in megabytes, hence the shift by 20.
    reader.setAllocationLimit(static_cast<int>(pictureLimits().maxMemoryBytes >> 20));
    const QSize size = reader.size();
    // An invalid size, one the plugin cannot tell before reading, skips this check; fromPixels
    // checks the decoded size again.
    if (size.isValid() && !withinLimits(size.width(), size.height()))
        return false;
    QImage bitmap;
    if (!reader.read(&bitmap) || bitmap.width() < 1 || bitmap.height() < 1)
        return false;
    const bool alpha = bitmap.hasAlphaChannel();
    // Both formats hold four bytes per pixel, read below as BGRA, or as BGRP with the fourth byte
    // as padding.
    bitmap = bitmap.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (bitmap.isNull())
        return false;
    return fromPixels(image, bitmap.width(), bitmap.height(), alpha ? "BGRA" : "BGRP", bitmap.constBits());
}

bool ResizePicture(PictureImage& image, int width, int height, const std::atomic<bool>* cancel) {
    PictureImage::Impl& impl = image.impl();
    if (!impl.valid || width < 1 || height < 1)
        return false;
    // An image already at the asked size counts as success.
    if (static_cast<int>(impl.image.columns()) == width && static_cast<int>(impl.image.rows()) == height)
        return true;
    try {
        armMonitor(impl, cancel);
        impl.image.quiet(true);
        Magick::Geometry size(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
        // aspect(true) forces the exact size even when the aspect ratio changes.
        size.aspect(true);
        impl.image.resize(size);
        // A stopped resize, or one that ends at another size, is a failure; the image stays as the
        // resize left it.
        return !impl.stopped.load() && static_cast<int>(impl.image.columns()) == width && static_cast<int>(impl.image.rows()) == height;
    } catch (const std::exception&) {
        return false;
    }
}

bool EncodePictureJpeg(PictureImage& image, std::vector<std::byte>& jpeg) {
    PictureImage::Impl& impl = image.impl();
    if (!impl.valid)
        return false;
    try {
        Magick::Image copy = impl.image;
        copy.quiet(true);
        // Grey and sRGB pictures are encoded as they are; any other colour space is converted to
        // sRGB.
        if (copy.colorSpace() != Magick::GRAYColorspace && copy.colorSpace() != Magick::sRGBColorspace)
            copy.colorSpace(Magick::sRGBColorspace);
        // Alpha is dropped, since JPEG holds none.
        copy.matte(false);
        copy.magick("JPEG");
        Magick::Blob blob;
        copy.write(&blob);
        // An empty blob is a failure and leaves jpeg untouched.
        if (blob.length() == 0)
            return false;
        const auto* p = static_cast<const std::byte*>(blob.data());
        jpeg.assign(p, p + blob.length());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
