/*
 * Holds the table of known file-system kinds and hands it out as a span in the order the kinds are
 * tried. Each kind pairs a boot-sector test with a parser and an extent reader. The first entry,
 * "none", never matches and has no parser.
 */
#include "tools/fsprobe/Volumes.h"

#include "tools/fsprobe/ExfatVolume.h"
#include "tools/fsprobe/FatVolume.h"
#include "tools/fsprobe/NtfsVolume.h"

namespace fsprobe {
namespace {

// Each parser adds its line here.
constexpr VolumeKind kVolumeKinds[] = {
    {"none", [](std::span<const std::uint8_t, 512>) { return false; }, nullptr, nullptr},
    {"NTFS", ntfsIsBootSector, ntfsParse, ntfsNodeRuns},
    {"exFAT", exfatIsBootSector, exfatParse, exfatNodeRuns},
    {"FAT16", fatIs16BootSector, fatParse, fatNodeRuns},
    {"FAT32", fatIs32BootSector, fatParse, fatNodeRuns},
};

}  // namespace

std::span<const VolumeKind> volumeKinds() { return kVolumeKinds; }

}  // namespace fsprobe
