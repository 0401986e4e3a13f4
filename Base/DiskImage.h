// The imaging edition's shared pieces: the image path of the run, the file
// "ClonePath.txt" that keeps the last one across runs, the free space an
// image needs, the test that an image is not written onto the device it
// copies, and the summary text of an imaging run.
#pragma once

#include <cstdint>
#include <string>

#include "Base/PartInfo.h"

// The image path of this run (absolute, case kept); empty until chosen.
std::string ClonePath();
void SetClonePath(const std::string& path);

// "ClonePath.txt" in the data folder.
std::string ClonePathFile();
// Writes the path as UTF-16LE without terminator, replacing the file.
bool SaveClonePath(const std::string& path);
// The last image path: false when the file is missing, holds fewer than 3
// or more than 518 bytes, or is not an absolute path.
bool LoadClonePath(std::string& path);

// Room an image of `imageBytes` needs beyond itself: 904 MB on the system
// volume (it needs room to go on running), else 500 MB.
constexpr std::uint64_t kImageMarginSystem = 947912704;
constexpr std::uint64_t kImageMarginOther = 524288000;
std::uint64_t ImageBytesNeeded(std::uint64_t imageBytes, bool onSystemVolume);

// True when writing `path` would write onto the device that `source` reads:
// the same block device, a partition of it, or the very image file.
bool IsPathOnSourceDevice(const std::string& path, const CPartInfo& source);

// What an imaging run did: chunks (16384 sectors each) and the bytes of
// the target that they hold.
struct ImagingTotals {
    std::uint32_t chunksRead = 0, chunksFailed = 0, chunksTotal = 0;
    std::uint64_t bytesTotal = 0, bytesRead = 0, bytesFailed = 0;
};
// The language text "ImagingResult" filled with the total, read and failed
// sizes and the share of chunks read of those handled (100 when none was).
std::string FormatCloneResult(const ImagingTotals& totals);
