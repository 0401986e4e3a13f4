// fsprobe's adapters for exFAT volumes.
#include "tools/fsprobe/ExfatVolume.h"

#include <vector>

#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatDiskSource.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"

namespace fsprobe {

bool exfatIsBootSector(std::span<const std::uint8_t, 512> sector) { return exfat::IsExfatBootSector(sector); }

// Opens its own handle on the image and fills part from the boot sector through MakeExfatPartInfo.
// It then sets the path, display name (the volume label) and device kind, and parses. A failed
// open sets error and leaves part untouched. A failed parse gives "parse stopped", and part keeps
// whatever the parse had filled in.
bool exfatParse(const std::string& image, std::uint64_t startLba, std::span<const std::uint8_t, 512> bootSector,
                CPartInfo& part, platform::StatusWord& status, std::string& error) {
    CDiskHandle handle;
    if (!OpenDisk(image, handle)) {
        error = "cannot open " + image;
        return false;
    }
    exfat::DiskHandleSource disk(handle);
    exfat::MakeExfatPartInfo(part, asBytes(bootSector.data(), bootSector.size()), disk, startLba);
    part.openPath = image;
    part.displayName = part.label;
    part.deviceKind = kDevPartition;
    exfat::ClearExfatVisitedDirs();
    bool parsed = exfat::ParseExfatPartFrom(part, status, disk);
    // The handle is closed on both outcomes, once the parse has finished reading through disk.
    CloseDisk(handle);
    if (!parsed)
        error = "parse stopped";
    return parsed;
}

// False when the found-files service has no node with this id in part; otherwise GetExfatNodeRuns
// decides the result and fills runs.
bool exfatNodeRuns(CPartInfo& part, std::uint32_t nodeId, DataRunList& runs) {
    const CFileNode* node = foundFiles()->GetFileNode(part, nodeId);
    return node && exfat::GetExfatNodeRuns(runs, part, *node);
}

}  // namespace fsprobe
