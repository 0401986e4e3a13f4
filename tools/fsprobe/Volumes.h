// The file systems fsprobe can open: one line each in kVolumeKinds.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/DataRun.h"
#include "Platform/StatusWord.h"

namespace fsprobe {

struct VolumeKind {
    std::string_view name;
    // True when the 512-byte sector at the volume's start is this file system's boot sector.
    bool (*isBootSector)(std::span<const std::uint8_t, 512> sector);
    // Fills `part` for the volume at `startLba` of `image` from its boot
    // sector `boot` (read there, or its backup) and parses it into its node table.
    bool (*parse)(const std::string& image, std::uint64_t startLba, std::span<const std::uint8_t, 512> boot,
                  CPartInfo& part, platform::StatusWord& status, std::string& error);
    // The extents of a node, as the program reads them when it recovers the file.
    bool (*nodeRuns)(CPartInfo& part, std::uint32_t nodeId, DataRunList& runs);
};

// The known kinds, in the order they are tried.
std::span<const VolumeKind> volumeKinds();

}  // namespace fsprobe
