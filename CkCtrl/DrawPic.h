// Pictures held in memory, turned into images and drawn: skin images of the
// configuration package, the program's own pictures, and the JPEG previews
// cached with found-file nodes. Every entry point gives up quietly on bytes
// it cannot use.
#pragma once

#include <QImage>
#include <QRect>
#include <cstddef>
#include <span>
#include <string_view>

#include "Platform/Ui/DeviceContext.h"

using platform::ui::DeviceContext;

// An image from BMP file bytes. False, leaving `bitmap` unchanged, for fewer
// than 15 bytes, bytes not starting with "BM", a pixel-data offset past the
// end, or pixels that do not decode.
bool BmpBytesToBitmap(QImage& bitmap, std::span<const std::byte> bytes);

// A skin image of the package by name, colours premultiplied by alpha
// (truncating, as the blend expects). False when the package has no such
// image or it does not decode.
bool LoadSkinImage(std::string_view name, QImage& image);

// One of the program's own pictures.
bool LoadResourceImage(QImage& image, int resourceId);

// Draws a picture held in memory (BMP, PNG, JPEG) at its own size.
void DrawPic(std::span<const std::byte> bytes, DeviceContext& dc, int x, int y);

// Copies an image to the surface; false without a surface.
bool DrawBitmap(DeviceContext* dc, const QImage& image, int x, int y, int width, int height);

// Draws the JPEG thumbnail of a content payload (the whole payload block:
// one byte, a u32 byte count at offset 1, the picture from offset 9)
// centred in the rectangle, clipped by it and never scaled; a count past the
// block draws nothing.
bool DrawThumbnail(DeviceContext& dc, const QRect& rect, std::span<const std::byte> payload);

// The file type's icon of a name (the default file icon without an
// extension), and one entry of the icon list, centred in the rectangle.
void DrawSysIcon(DeviceContext& dc, const QRect& rect, std::u16string_view name);
void DrawSysIconIndex(DeviceContext& dc, const QRect& rect, int index);
