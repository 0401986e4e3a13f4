/*
 * Builds preview payloads from the bytes read at a found file's start. BuildPreview applies
 * previewOf's ordered rules, then, when the read fell short of request.size, withPartRead remakes
 * the payload with the part-read line ahead of its text. CheckFoundContent goes through contentOf
 * instead, which gives a JPEG thumbnail for picture types or an office document's text, else null.
 * The thumbnail path runs BuildPicturePreview, then MakeThumbnail, which sizes with ThumbnailSize,
 * resizes in place and encodes through EncodeThumbnailJpeg.
 */
#include "FileModel/Preview/PreviewBuild.h"

#include <algorithm>
#include <string_view>

#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "DiskScan/ValidatorDispatch.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "Platform/CodePage.h"

namespace {

constexpr std::size_t kAnsiTextLimit = 0x20000;     // the ANSI test only below 128 KB
constexpr std::size_t kUnknownUnicodeLimit = 1279;  // UTF-16 of unknown types up to this

const std::uint8_t* bytesOf(std::span<const std::byte> data) {
    return reinterpret_cast<const std::uint8_t*>(data.data());
}

std::string_view charsOf(std::span<const std::byte> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// UTF-16 units from offset 2 up to the first zero unit or the end.
std::u16string utf16From(std::span<const std::byte> data, bool bigEndian) {
    std::u16string out;
    const std::uint8_t* p = bytesOf(data);
    // Starting at 2 skips the byte-order mark, and i + 1 < size drops an odd last byte: 7 bytes
    // give the units at 2-3 and 4-5 only.
    for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
        const char16_t unit = bigEndian ? static_cast<char16_t>((p[i] << 8) | p[i + 1])
                                        : static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

std::u16string ansiText(std::span<const std::byte> data) {
    return utf8ToUtf16(AnsiToCString(charsOf(data)));
}

std::u16string langText(const char* key) { return utf8ToUtf16(GetLangText(key)); }

// Only the first four bytes are compared; with fewer than four the result is false, so std::equal
// never reads past the data.
bool startsWithAny(std::span<const std::byte> data, std::initializer_list<std::array<std::uint8_t, 4>> heads) {
    if (data.size() < 4)
        return false;
    for (const auto& h : heads)
        if (std::equal(h.begin(), h.end(), bytesOf(data)))
            return true;
    return false;
}

bool isOfficeType(int type) {
    return type == FileTypeId::Doc || type == FileTypeId::Docx || type == FileTypeId::Xls || type == FileTypeId::Xlsx ||
           type == FileTypeId::Pptx;
}

}  // namespace

// The signature checks come before the UTF-8 validity test so a marked file is read in its marked
// encoding; with n == 3 or n == 2 a lone signature is not taken as one and falls through to the
// later checks.
std::u16string DecodeTextPreview(std::span<const std::byte> data) {
    const std::uint8_t* p = bytesOf(data);
    const std::size_t n = data.size();
    if (n > 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return utf8ToUtf16(Utf8ToCString(charsOf(data.subspan(3))));
    if (n > 2 && p[0] == 0xFF && p[1] == 0xFE)
        return utf16From(data, false);
    if (n > 2 && p[0] == 0xFE && p[1] == 0xFF)
        return utf16From(data, true);
    if (IsValidUtf8(p, n))
        return utf8ToUtf16(Utf8ToCString(charsOf(data)));
    return ansiText(data);
}

std::u16string PartReadText(const PreviewRequest& request, std::uint64_t readBytes) {
    // The larger of the two sizes is shown, so a request whose fileSize is 0 reports request.size
    // instead.
    const std::uint64_t size = std::max(request.fileSize, request.size);
    return utf8ToUtf16(FillLangText(GetLangText("PreviewPartRead"), {FormatByteSize(readBytes), FormatByteSize(size)}));
}

namespace {

// The payload of a whole read's rules.
std::unique_ptr<PreviewPayload> previewOf(int type, std::span<const std::byte> data) {
    // Rules are tried in order and the first match wins, so a picture type never reaches the text
    // tests and detail text beats plain decoding.
    const std::uint8_t* p = bytesOf(data);
    const std::size_t s = data.size();
    if (IsPictureType(type))
        return MakePreviewPayload(static_cast<std::uint8_t>(type), data, nullptr, 0);
    std::u16string text;
    // A detail text that comes back empty counts as no match and the later rules are tried.
    if (GetFileDetailText(type, data, text) && !text.empty())
        return MakeTextPayload(kPayloadText, data, text);
    if (IsTextType(type))
        return MakeTextPayload(kPayloadText, data, DecodeTextPreview(data));
    if (s < kAnsiTextLimit && IsAnsiText(p, s))
        return MakeTextPayload(kPayloadText, data, ansiText(data));
    // s >= 3 leaves at least one byte after FF FE for IsUnicodeText, which is given the bytes
    // without the mark.
    if (s >= 3 && s <= kUnknownUnicodeLimit && p[0] == 0xFF && p[1] == 0xFE && IsUnicodeText(p + 2, s - 2))
        return MakeTextPayload(kPayloadText, data, utf16From(data, false));
    return MakePreviewPayload(kPayloadBytes, data, nullptr, 0);
}

// The payload again, its text part led by the line of how much was read.
std::unique_ptr<PreviewPayload> withPartRead(std::unique_ptr<PreviewPayload> payload, const PreviewRequest& request,
                                             std::uint64_t readBytes) {
    // A missing payload stays missing rather than becoming a part-read line alone.
    if (!payload)
        return nullptr;
    std::u16string text = PartReadText(request, readBytes);
    // A picture's payload has no text, so its part-read line stands alone; otherwise the shown
    // text follows after a blank line.
    if (const std::u16string shown = payload->text(); !shown.empty())
        text += u"\r\n\r\n" + shown;
    // The new payload keeps the old kind and bytes; only the text changes.
    return MakeTextPayload(payload->kind(), payload->binary(), text);
}

std::unique_ptr<PreviewPayload> contentOf(const PreviewRequest& request, std::span<const std::byte> data,
                                          const std::atomic<bool>* cancel) {
    const int type = static_cast<int>(request.type);
    if (IsPictureType(type)) {
        std::vector<std::byte> jpeg;
        // The signature test runs first, so bytes with no known picture signature never reach any
        // decoder.
        if (!IsDecodablePicture(data) || !BuildPicturePreview(request, data, jpeg, cancel))
            return nullptr;
        return MakePreviewPayload(kPayloadThumbnail, jpeg, nullptr, 0);
    }
    if (isOfficeType(type)) {
        // A compound document, or a ZIP (local header, split marker, an
        // empty archive's end record); anything else is not read at all.
        if (!startsWithAny(data, {{0xD0, 0xCF, 0x11, 0xE0}, {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x30, 0x30},
                                  {0x50, 0x4B, 0x05, 0x06}}))
            return nullptr;
        std::u16string text;
        if (!GetFileDetailText(type, data, text) || text.empty())
            return nullptr;
        return MakeTextPayload(kPayloadText, {}, text);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<PreviewPayload> BuildPreview(const PreviewRequest& request, std::span<const std::byte> read) {
    // An empty read of a file with nonzero size is a failed read; an empty read of a zero-size
    // request still goes through previewOf.
    if (read.empty() && request.size != 0)
        return MakeTextPayload(kPayloadText, {}, langText("ReadDataFailed"));
    std::unique_ptr<PreviewPayload> payload = previewOf(static_cast<int>(request.type), read);
    if (read.size() < request.size)
        payload = withPartRead(std::move(payload), request, read.size());
    return payload;
}

std::unique_ptr<PreviewPayload> CheckFoundContent(const PreviewRequest& request, std::span<const std::byte> read,
                                                  const std::atomic<bool>* cancel) {
    std::unique_ptr<PreviewPayload> payload = contentOf(request, read, cancel);
    // Unlike BuildPreview, a null payload stays null here, since withPartRead is only called when
    // one exists.
    if (payload && read.size() < request.size)
        payload = withPartRead(std::move(payload), request, read.size());
    return payload;
}

bool BuildPicturePreview(const PreviewRequest& request, std::span<const std::byte> data, std::vector<std::byte>& jpeg,
                         const std::atomic<bool>* cancel) {
    PictureImage image;
    // A decode that succeeds but whose thumbnail fails returns false without trying Qt's reader.
    if (DecodeImageFromMemory(data, image, TypeToImageFormat(static_cast<int>(request.type)), cancel))
        return MakeThumbnail(image, jpeg, cancel);
    // A cancelled decode also skips the second decoder, so cancelling ends the work at once.
    if (cancel && cancel->load())
        return false;
    return DecodeWithSystemDecoder(data, image) && MakeThumbnail(image, jpeg, cancel);
}

void ThumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight) {
    thumbWidth = width;
    thumbHeight = height;
    // Worked cases, 118 being kThumbnailSide: 400 x 200 gives r = 0.5, so 118 x 59; 200 x 1000
    // gives r = 5, so 23 x 118; a square 200 x 200 has r = 1 and takes the else branch, 118 x 118.
    if (width > kThumbnailSide || height > kThumbnailSide) {
        const float r = static_cast<float>(height) / static_cast<float>(width);
        if (r > 1) {
            thumbWidth = static_cast<int>(118.0 / r);
            thumbHeight = kThumbnailSide;
        } else {
            thumbWidth = kThumbnailSide;
            thumbHeight = static_cast<int>(r * 118.0);
        }
    }
    // A very long picture keeps a side of at least one pixel.
    thumbWidth = std::max(thumbWidth, 1);
    thumbHeight = std::max(thumbHeight, 1);
}

bool MakeThumbnail(PictureImage& image, std::vector<std::byte>& jpeg, const std::atomic<bool>* cancel) {
    if (!image.valid())
        return false;
    int w = 0, h = 0;
    ThumbnailSize(image.width(), image.height(), w, h);
    // The resize changes the caller's image in place, so after this call it holds the thumbnail,
    // not the decoded picture.
    return ResizePicture(image, w, h, cancel) && EncodeThumbnailJpeg(image, jpeg);
}

bool EncodeThumbnailJpeg(PictureImage& image, std::vector<std::byte>& jpeg) {
    // Encoding goes into a local vector so `jpeg` is left untouched on any failure, including an
    // empty result or one over kMaxThumbnailJpeg.
    std::vector<std::byte> encoded;
    if (!EncodePictureJpeg(image, encoded) || encoded.empty() || encoded.size() > kMaxThumbnailJpeg)
        return false;
    jpeg = std::move(encoded);
    return true;
}
