// Pictures of the thumbnail view, the preview window and the picture window
// over the found files of a disk image.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <string>

#include "tools/screenshots/Shots.h"

// Draws thumbnails, preview-picture, picture-window, preview-text,
// preview-hex and preview-video (when the volume holds a video) into
// `out` with `suffix`, saving each through `save`, and prints a "drawn"
// line for every picture or frame of a found file drawn. False when the
// image holds no volume with a folder of pictures or a picture failed.
bool SavePreviewShots(const QString& out, const QString& suffix, const std::string& image,
                      const std::function<bool(QWidget&, const QString&)>& save);

// A memory card whose dump ends inside one of its photos, made in
// `scratch` (four photos in DCIM, the last cut after about half its
// bytes, as a dump cut short or a sector the card cannot give leaves it):
// "thumbnails-damaged" (the photos, the cut one with its top part and the
// damaged mark), "list-damaged" (its red row), "preview-damaged" (its top
// part under the line of how much could be read) and
// "preview-damaged-hex" (the bytes read). `chinese` picks the names.
bool VisitDamagedFilePreview(ShotVisitor& visitor, bool chinese, const QTemporaryDir& scratch);
