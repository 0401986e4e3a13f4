// Which found files get which preview: the type predicates over FileTypeId,
// the text-like names of files of no known type, and the picture format
// a type is decoded as.
#pragma once

#include "Base/FileTypeId.h"

#include <cstdint>
#include <string_view>

// Picture formats, numbered as the stored settings and callers know them.
enum ImageFormat : int {
    kImageUnknown = 0,  // detect from the bytes
    kImageBmp = 1,
    kImageGif = 2,
    kImageJpeg = 3,
    kImagePng = 4,
    kImageIco = 5,
    kImageTiff = 6,
    kImageMetafile = 10,  // WMF / EMF
    kImageRaw = 19,       // camera raw
    kImagePsd = 20,
};

// Types the preview shows as a picture and the content check thumbnails:
// png, gif, jpg, psd, bmp, wmf, ani, emf, ico and every photo type.
bool IsPictureType(int typeId);
// What the thumbnail view asks a content check for: pictures and the
// office documents doc, docx, xlsx, xls, pptx.
bool IsContentCheckType(int typeId);
// Types the preview pane shows in its text view (documents, archives,
// markup and source files).
bool IsDocumentType(int typeId);
// Plain-text types: html, txt, xml and the source-file types.
bool IsTextType(int typeId);
// True when the name's extension, in any letter case, is one of the
// text-like ones (txt, log, ini, json, source files and the like).
bool IsTextFileName(std::u16string_view name);
// The picture format of a type; kImageUnknown for a type with none.
ImageFormat TypeToImageFormat(int typeId);

// Payload kinds beyond the picture types.
constexpr std::uint8_t kPayloadBytes = 149;    // shown as bytes
constexpr std::uint8_t kPayloadText = 161;     // a text to show
constexpr std::uint8_t kPayloadThumbnail = 46; // a JPEG thumbnail (content check)
// Type ids the preview treats specially.
constexpr int kTextTypeId = FileTypeId::Txt;
constexpr int kSourceTextTypeId = FileTypeId::H;  // an unknown file with a text-like name
