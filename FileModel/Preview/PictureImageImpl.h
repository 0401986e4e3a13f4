// Inside a PictureImage: the picture library's image and the state its
// progress monitor reads (the deadline and the caller's cancel flag).
// Only the decoders and the thumbnail code include it.
#pragma once

#include <Magick++.h>
#include <atomic>
#include <chrono>

#include "FileModel/Preview/PictureDecode.h"

struct PictureImage::Impl {
    Magick::Image image;
    bool valid = false;
    // Read by the library's progress monitor, which may end the operation.
    std::chrono::steady_clock::time_point deadline{};
    const std::atomic<bool>* cancel = nullptr;
    // Set when the monitor ended an operation: the library then returns
    // what it has so far as if all went well.
    std::atomic<bool> stopped{false};
};
