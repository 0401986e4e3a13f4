// A FAT16/FAT32 volume as a partition record: filling the record from a boot
// sector, the volume label, and the parse that fills the record's node table.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"
#include "Platform/StatusWord.h"

namespace fat {

// Fills `part` (cleared first) for the volume whose boot sector lies at
// `startLba` of `disk`: start, sector count, boot-sector copy, type (FAT32
// when the root entry count is 0, else FAT16), open path and label.
bool MakeFatPartInfo(CPartInfo& part, ByteView bootSector, SectorSource& disk, std::uint64_t startLba);
bool MakeFatPartInfo(CPartInfo& part, ByteView bootSector, const CDiskHandle& disk, std::uint64_t startLba);

// Fills a "local disk" record for a volume found on a disk: the disk's record
// as template (with tables of its own), the boot sector's sector count or the
// region's when that is smaller, partition kind, label or "LocalDisk" as the
// display name, and the free space.
bool MakeFatLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& templatePart, SectorSource& disk,
                      std::uint64_t startLba, std::uint64_t regionSectors);
bool MakeFatLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& templatePart, const CDiskHandle& disk,
                      std::uint64_t startLba, std::uint64_t regionSectors);

// Reads the label from the first entry of the root directory; true when one
// was stored in the record.
bool GetFatVolumeLabel(CPartInfo& part, SectorSource& disk);
bool GetFatVolumeLabel(CPartInfo& part, const CDiskHandle& disk);

// Opens the record's device or image and parses it (FAT16 and FAT32 records),
// unless the edition's setting "ParseFileSys" is not "1".
bool ParseFatPart(CPartInfo& part, platform::StatusWord& runState);
// Parses the volume through an open source: FAT, root nodes, directory walk,
// start-cluster recovery, file ranges, the claims on its clusters, links.
// True when parsed.
bool ParseFatVolume(CPartInfo& part, platform::StatusWord& runState, SectorSource& disk);
bool ParseFatVolume(CPartInfo& part, platform::StatusWord& runState, const CDiskHandle& disk);

// Stores the record's time and LBA ranges from its live files.
void SetFatPartFileRanges(CPartInfo& part);

}  // namespace fat
