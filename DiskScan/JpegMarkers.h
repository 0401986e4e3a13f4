// JPEG marker codes: the byte that follows an 0xFF in the stream.
#pragma once

#include <cstdint>

namespace jpeg {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;    // start of image
constexpr std::uint8_t kEoi = 0xD9;    // end of image
constexpr std::uint8_t kSos = 0xDA;    // start of scan: the entropy-coded data follows
constexpr std::uint8_t kDqt = 0xDB;    // quantisation tables
constexpr std::uint8_t kDht = 0xC4;    // Huffman tables
constexpr std::uint8_t kApp0 = 0xE0;   // JFIF
constexpr std::uint8_t kApp1 = 0xE1;   // Exif or XMP
constexpr std::uint8_t kApp9 = 0xE9;
constexpr std::uint8_t kApp11 = 0xEB;
constexpr std::uint8_t kApp14 = 0xEE;  // Adobe
constexpr std::uint8_t kCom = 0xFE;    // comment

// The markers the carvers accept right after a file's SOI: the ones cameras
// and editors write first.
inline bool IsFirstSegmentMarker(std::uint8_t marker) {
    switch (marker) {
    case kDqt: case kApp0: case kApp1: case kApp11: case kApp14: case kCom: case kDht: case kApp9:
        return true;
    default:
        return false;
    }
}

}  // namespace jpeg
