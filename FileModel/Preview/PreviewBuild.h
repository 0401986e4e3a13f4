// Building previews from a found file's bytes: the preview window's payload
// (the bytes, with a text where the file reads as one), the thumbnail view's
// content payload (a JPEG thumbnail of a picture, the text of an office
// document), thumbnails and the text decoding. `data` holds the file's
// first bytes exactly; nothing here reads past it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FileModel/Preview/PictureDecode.h"
#include "FileModel/Preview/PreviewPayload.h"

// Thumbnails are at most this many pixels a side.
constexpr int kThumbnailSide = 118;
// A thumbnail's JPEG is at most this large.
constexpr std::size_t kMaxThumbnailJpeg = 0x2000000;

// How much of a file a read could give: "Only 4.39 MB of 8.79 MB could be
// read", the bytes read and the file's size (the request's size when it
// names none).
std::u16string PartReadText(const PreviewRequest& request, std::uint64_t readBytes);

// The preview window's payload from `read`, the bytes read from the file's
// start: all request.size of them, or fewer when the rest could not be
// read. First rule that applies: nothing read gives "ReadDataFailed" (kind
// 161, no bytes); a picture type its bytes (kind = type); a document or
// archive its text; a text type its decoded text; a small ANSI text, or a
// small UTF-16 text behind FF FE, the text; anything else the bytes (kind
// 149). A read cut short is shown as far as it goes: the payload holds the
// bytes read, and its text part starts with PartReadText (for a picture it
// is that line alone), so the window says how much could be read.
std::unique_ptr<PreviewPayload> BuildPreview(const PreviewRequest& request, std::span<const std::byte> read);

// The thumbnail view's payload, or null when there is none to show: for a
// picture type a kind-46 JPEG thumbnail (only when the bytes start with a
// picture signature); for doc, docx, xls, xlsx and pptx the document's text
// (only behind a compound-document or ZIP header). `read` holds the bytes
// read from the file's start; when they are fewer than request.size the
// payload is made from them (a picture's top part, as far as its decoder
// goes) and its text part starts with PartReadText. `cancel` ends a decode.
std::unique_ptr<PreviewPayload> CheckFoundContent(const PreviewRequest& request, std::span<const std::byte> read,
                                                  const std::atomic<bool>* cancel = nullptr);

// A JPEG thumbnail of the picture in data, decoded as its type says, else
// by Qt's reader.
bool BuildPicturePreview(const PreviewRequest& request, std::span<const std::byte> data, std::vector<std::byte>& jpeg,
                         const std::atomic<bool>* cancel = nullptr);

// The thumbnail size of a width x height picture: within 118 x 118, the
// ratio kept (truncating), each side at least 1; a smaller one keeps its size.
void ThumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight);
// Scales the picture to its thumbnail size and encodes it.
bool MakeThumbnail(PictureImage& image, std::vector<std::byte>& jpeg, const std::atomic<bool>* cancel = nullptr);
// The picture as JPEG; false for none or one over 32 MB.
bool EncodeThumbnailJpeg(PictureImage& image, std::vector<std::byte>& jpeg);

// A text file's bytes as text: UTF-8 behind EF BB BF, UTF-16LE behind FF FE,
// UTF-16BE behind FE FF (without the signature, up to the first zero
// unit), else UTF-8 when the bytes are valid UTF-8, else the ANSI code page
// (up to the first zero byte).
std::u16string DecodeTextPreview(std::span<const std::byte> data);
