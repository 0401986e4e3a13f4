// Writes a large FAT32 image for the benchmark: mkfs.vfat formats it, then
// folders of files with long names are laid out cluster by cluster, and
// every tenth file is left as a deleted entry.
#pragma once

#include <cstdint>
#include <string>

namespace fat_bench {

struct ImageShape {
    std::uint32_t folders = 100;
    std::uint32_t filesPerFolder = 1000;
    std::uint32_t fileBytes = 100;
};

// Creates (or replaces) the image; false with a message on stderr on failure.
bool WriteFat32Image(const std::string& path, const ImageShape& shape);

}  // namespace fat_bench
