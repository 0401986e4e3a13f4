// A whole deep scan of an image file, through the real reader and handler
// threads, for the tests that check what a scan leaves behind.
#pragma once

#include <cstdint>
#include <string>

#include "Base/PartInfo.h"

namespace testing_support {

// The record of the image file at `path` (`sectorCount` sectors; the name
// `displayName`) as the scan takes it, in recovery mode 1.
CPartInfo imageFileRecord(const std::string& path, const std::string& displayName, std::uint64_t sectorCount);

// Makes the image file at `path` (`sectorCount` sectors; the name
// `displayName`) the scanned part, in recovery mode 1 with the deep-scan
// settings as they stand, and scans it to its end. A fatal test failure when the threads do
// not start, do not end within two minutes, or the scan does not complete:
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop there.
void scanImageFile(const std::string& path, const std::string& displayName, std::uint64_t sectorCount);

}  // namespace testing_support
