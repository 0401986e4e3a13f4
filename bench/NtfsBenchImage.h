// The NTFS image of many small files that the model and views benchmarks
// share: built on first use by bench/model/make-image.sh in the temp folder
// (minutes; needs root and FUSE) and parsed by the engine's NTFS parser, so
// the model gets the node table as a scan hands it over.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Base/DiskHandle.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"

// FILE in the temp folder.
inline std::string BenchTempPath(const char* file) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + file;
}

// Builds IMAGE with FILES files in LAYOUT (make-image.sh) unless it exists.
inline bool EnsureNtfsBenchImage(const std::string& image, std::uint32_t files, const char* layout) {
    if (std::filesystem::exists(image))
        return true;
    std::printf("building %s (%u files; takes minutes, needs root and FUSE)\n", image.c_str(), files);
    std::fflush(stdout);
    const std::string cmd =
        std::string(MAKE_IMAGE_SCRIPT) + " '" + image + "' " + std::to_string(files) + " " + layout;
    const int status = std::system(cmd.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(image);
}

// The NTFS volume at START_LBA of IMAGE, parsed into PART.
inline bool ParseNtfsBenchImage(const std::string& image, std::uint64_t startLba, CPartInfo& part) {
    CDiskHandle disk;
    if (!OpenDisk(image, disk))
        return false;
    std::array<std::byte, 512> boot{};
    const bool read = ReadSectors(disk, boot, startLba, 1);
    if (read)
        ntfs::MakeNtfsPartInfo(disk, boot, part, startLba);
    CloseDisk(disk);
    if (!read)
        return false;
    part.openPath = image;
    part.displayName = part.label;
    platform::StatusWord running{platform::kStatusRunning};
    return ntfs::ParseNtfsPart(running, part);
}
