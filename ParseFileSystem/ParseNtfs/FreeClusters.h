// The carver's question to an NTFS volume: does a sector range touch a
// cluster that the volume's $Bitmap marks free?
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"

namespace ntfs {

// True when the bitmap is absent or empty, or when a cluster of [firstLba,
// lastLba] (clipped to the volume) has its bit clear; false when every
// examined cluster is in use or nothing of the range lies in the volume.
// Clusters past the bitmap's last byte are not examined.
bool NtfsRangeHasFreeCluster(const CPartInfo& part, ByteView bitmap, std::uint64_t firstLba, std::uint64_t lastLba);

}  // namespace ntfs
