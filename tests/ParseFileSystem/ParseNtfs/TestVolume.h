// A small NTFS volume for the parser's tests, written to a temporary image:
// the metadata records the parser reads, and a handful of files and folders
// (live, deleted, resident, fragmented with a sparse hole).
#pragma once

#include <string>

#include "NtfsBuilder.h"

namespace ntfs_test {

struct TestVolumeOptions {
    BootParams boot;
    std::uint64_t partStartLba = 63;
    std::vector<VolumeBuilder::Extent> mftExtents;  // default: one extent at cluster 16
    std::u16string label = u"Photos";
    bool emptyBitmap = false;
};

// What the test volume holds, for the expectations.
struct TestVolume {
    VolumeBuilder builder;
    Bytes fragmented;       // content of /docs/a.bin (record 65)
    std::uint64_t fragmentedLba = 0;  // its first extent
    Bytes resident;         // content of /small.txt (record 66)
    Bytes deleted;          // content of /old.jpg (record 67)
    std::uint64_t bitmapSetBits = 0;
    std::uint64_t bitmapLba = 0;  // $Bitmap's one cluster
    std::uint32_t lastRecord = 0;

    explicit TestVolume(const TestVolumeOptions& options = {});
    std::string write(const std::string& name) const;
};

}  // namespace ntfs_test
