#include "tools/fsprobe/Volumes.h"

#include "tools/fsprobe/ExfatVolume.h"
#include "tools/fsprobe/FatVolume.h"
#include "tools/fsprobe/NtfsVolume.h"

namespace fsprobe {
namespace {

// Each parser adds its line here.
constexpr VolumeKind kVolumeKinds[] = {
    {"none", [](std::span<const std::uint8_t, 512>) { return false; }, nullptr, nullptr, 0, false},
    {"NTFS", ntfsIsBootSector, ntfsParse, ntfsNodeRuns, 0, true},
    {"exFAT", exfatIsBootSector, exfatParse, exfatNodeRuns, 12, false},
    {"FAT16", fatIs16BootSector, fatParse, fatNodeRuns, 0, false},
    {"FAT32", fatIs32BootSector, fatParse, fatNodeRuns, 6, false},
};

}  // namespace

std::span<const VolumeKind> volumeKinds() { return kVolumeKinds; }

}  // namespace fsprobe
