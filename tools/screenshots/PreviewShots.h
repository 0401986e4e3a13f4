// Pictures of the thumbnail view, the preview window and the picture window
// over the found files of a disk image.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

// Draws thumbnails, preview-picture, picture-window, preview-text,
// preview-hex and preview-video (when the volume holds a video) into
// `out` with `suffix`, saving each through `save`, and prints a "drawn"
// line for every picture or frame of a found file drawn. False when the
// image holds no volume with a folder of pictures or a picture failed.
bool SavePreviewShots(const QString& out, const QString& suffix, const std::string& image,
                      const std::function<bool(QWidget&, const QString&)>& save);
