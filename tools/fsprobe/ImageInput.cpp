/*
 * Checks input paths before a command uses them. TakesImage tells which command names take an
 * image first. CheckInputOpens tries the program's own OpenDisk and reports the system's reason on
 * stderr. CheckImageInput builds on it to reject empty files and files shorter than a sector,
 * while HoldsEntries looks at a parsed record instead of a file.
 */
#include "tools/fsprobe/ImageInput.h"

#include <cstdio>

#include "Base/DiskHandle.h"
#include "Base/FileNode.h"

namespace fsprobe {

bool TakesImage(const std::string& command) {
    // Eight names only; any other command, "image" among them, gives false.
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
    // bytes may be null when only the open matters; the disk is closed either way.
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

// False when tables is null, and nodes() is then not called.
bool HoldsEntries(const CPartInfo& part) { return part.tables && part.nodes().nodeCount > kRootNodeId + 1; }

}  // namespace fsprobe
