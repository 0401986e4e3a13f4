// fsprobe's adapters for NTFS volumes.
#include "tools/fsprobe/NtfsVolume.h"

#include <array>

#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"

namespace fsprobe {

bool ntfsIsBootSector(std::span<const std::uint8_t, 512> sector) {
    return ntfs::IsNtfsBootSector(asBytes(sector.data(), sector.size()));
}

// The disk handle is needed only while MakeNtfsPartInfo fills `part` from the boot copy at
// startLba. The path, name and kind set after it override whatever it put there, and they are in
// place before ParseNtfsPart runs.
bool ntfsParse(const std::string& image, std::uint64_t startLba, std::span<const std::uint8_t, 512> boot,
               CPartInfo& part, platform::StatusWord& status, std::string& error) {
    CDiskHandle disk;
    if (!OpenDisk(image, disk)) {
        error = "cannot open " + image;
        return false;
    }
    ntfs::MakeNtfsPartInfo(disk, asBytes(boot.data(), boot.size()), part, startLba);
    CloseDisk(disk);
    part.openPath = image;
    part.displayName = part.label;
    part.deviceKind = kDevPartition;
    // A failed parse gives false with `error` set. `status` is handed to the parse unchanged.
    if (!ntfs::ParseNtfsPart(status, part)) {
        error = "no $MFT found, or no record in it could be read";
        return false;
    }
    return true;
}

// An id with no node in the record's found files gives false and leaves `runs` untouched.
bool ntfsNodeRuns(CPartInfo& part, std::uint32_t nodeId, DataRunList& runs) {
    const CFileNode* node = foundFiles()->GetFileNode(part, nodeId);
    return node && ntfs::GetNtfsNodeRuns(part, *node, runs);
}

}  // namespace fsprobe
