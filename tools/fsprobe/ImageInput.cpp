#include "tools/fsprobe/ImageInput.h"

#include <cstdio>

#include "Base/DiskHandle.h"
#include "Base/FileNode.h"

namespace fsprobe {
namespace {

// The sectors of the image, its partial last sector counted (the program
// reads it, zeros past the end); nothing when it cannot be opened.
std::uint64_t imageSectors(const std::string& image) {
    CDiskHandle disk;
    if (!OpenDisk(image, disk))
        return 0;
    const std::uint64_t sectors = disk.size / kSectorSize + (disk.size % kSectorSize != 0 ? 1 : 0);
    CloseDisk(disk);
    return sectors;
}

}  // namespace

bool TakesImage(const std::string& command) {
    for (const char* c : {"list", "cat", "recover", "parts", "model", "carve", "validate", "video"})
        if (command == c)
            return true;
    return false;
}

bool CheckInputOpens(const std::string& path, std::uint64_t* bytes) {
    CDiskHandle disk;
    if (!OpenDisk(path, disk)) {
        std::fprintf(stderr, "fsprobe: cannot open %s: %s\n", path.c_str(), OpenErrorText(disk).c_str());
        return false;
    }
    if (bytes)
        *bytes = disk.size;
    CloseDisk(disk);
    return true;
}

bool CheckImageInput(const std::string& image) {
    std::uint64_t bytes = 0;
    if (!CheckInputOpens(image, &bytes))
        return false;
    if (bytes == 0) {
        std::fprintf(stderr, "fsprobe: cannot use %s: it is empty (0 bytes)\n", image.c_str());
        return false;
    }
    if (bytes < kSectorSize) {
        std::fprintf(stderr, "fsprobe: cannot use %s: %llu bytes, shorter than one %u-byte sector\n", image.c_str(),
                     static_cast<unsigned long long>(bytes), kSectorSize);
        return false;
    }
    return true;
}

bool ReportCutVolume(const std::string& image, std::string_view fsName, const CPartInfo& part) {
    if (part.sectorCount == 0 || part.sectorCount == kUnknownSectorCount)
        return false;
    const std::uint64_t sectors = imageSectors(image);
    const std::uint64_t held = sectors > part.startLba ? std::min(sectors - part.startLba, part.sectorCount) : 0;
    if (held >= part.sectorCount)
        return false;
    std::fprintf(stderr,
                 "fsprobe: %s: the %.*s volume at LBA %llu is cut: the image holds %llu of its %llu sectors; "
                 "what lies past the image's end cannot be read\n",
                 image.c_str(), static_cast<int>(fsName.size()), fsName.data(),
                 static_cast<unsigned long long>(part.startLba), static_cast<unsigned long long>(held),
                 static_cast<unsigned long long>(part.sectorCount));
    return true;
}

bool HoldsEntries(const CPartInfo& part) { return part.tables && part.nodes().nodeCount > kRootNodeId + 1; }

}  // namespace fsprobe
