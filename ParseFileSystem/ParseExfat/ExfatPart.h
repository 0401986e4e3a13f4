// The exFAT entry points that take the program's disk handle: the probe's
// root check, the records built from a boot sector, the label, and the parse
// of a record's volume from its open path.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

namespace exfat {

bool CheckExfatRootDir(std::uint64_t startLba, ByteView bootSector, const CDiskHandle& disk);
bool MakeExfatPartInfo(CPartInfo& part, ByteView bootSector, const CDiskHandle& disk, std::uint64_t startLba);
bool MakeExfatLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& templ, const CDiskHandle& disk,
                        std::uint64_t startLba, std::uint64_t regionSectors);
bool GetExfatVolumeLabel(CPartInfo& part, const CDiskHandle& disk);
bool ParseExfatVolume(const platform::StatusWord& runState, CPartInfo& part, const CDiskHandle& disk);

// Parses a record of type 4 from its open path: only when the configuration
// value "ParseFileSys" is "1"; false when that is not so or the device does
// not open. Root nodes, the volume, LinkFileNodes with repair and the
// recycle-bin merge, in that order.
bool ParseExfatPart(CPartInfo& part, const platform::StatusWord& runState);

}  // namespace exfat
