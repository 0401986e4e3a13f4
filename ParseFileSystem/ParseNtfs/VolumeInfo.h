// Partition records of NTFS volumes: building one from a boot sector, and
// the volume label and free space read from $Volume and $Bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

namespace ntfs {

// Clears the record and fills it for the volume whose boot sector is at
// `startLba` of the disk: sector count, boot-sector copy, type NTFS, label.
bool MakeNtfsPartInfo(const CDiskHandle& disk, ByteView bootSector, CPartInfo& part, std::uint64_t startLba);

// The "LocalDisk" record of a volume the scan found from its boot sector: a
// copy of `source` (with tables of its own) at `startLba`, no longer than
// `sectorLimit` sectors, named by its label (or the "LocalDisk" text), with
// its free space (kFreeSectorsUnknown when $Bitmap cannot be read whole).
// Always true.
bool MakeNtfsLocalDisk(CPartInfo& part, ByteView bootSector, const CPartInfo& source, const CDiskHandle& disk,
                       std::uint64_t startLba, std::uint64_t sectorLimit);

// Sets the record's label from $Volume (at most 259 characters); true when
// it is not empty.
bool GetNtfsVolumeLabel(const CDiskHandle& disk, CPartInfo& part);

// Whether the volume may not have been cleanly unmounted: $Volume's
// information sets its dirty flag, or cannot be read. Its $Bitmap may then
// lag behind its FILE records.
bool NtfsVolumeDirty(const CDiskHandle& disk, const CPartInfo& part);

// Sets the record's free sectors from the clear bits of $Bitmap, over the
// clusters the volume has (its boot sector's length, cut to the record's).
// False (free sectors untouched) when the bitmap cannot be read or is
// empty: an empty bitmap says nothing about what is free.
bool GetNtfsFreeSpace(const CDiskHandle& disk, CPartInfo& part);

// Reads the whole $Bitmap (bit i set: cluster i in use, least significant
// bit first) into `bitmap`, at most what the volume's clusters need. False,
// with `bitmap` empty, when it cannot be read whole or the run state stops it.
bool LoadNtfsBitmap(const CDiskHandle& disk, const CPartInfo& part, const platform::StatusWord& runState,
                    std::vector<std::uint8_t>& bitmap);
// Bytes [first, end) of a file.
struct ByteStretch {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};
// What of $Bitmap the device could not give.
struct NtfsBitmapLoss {
    UnreadSectors sectors;          // for the parse to tell
    std::vector<ByteStretch> bytes; // the bitmap's bytes they held, in order
};
// The same handed to `sink` piece by piece, in order, so that a large
// volume's bitmap is never held whole. False when it could not be read
// whole (the pieces handed on by then are only a part) or the run state
// stopped it. With `loss`, a bitmap in clusters is read to its end past
// the sectors the device cannot give: every piece is handed on, with zeros
// for those sectors' bytes, and `loss` lists the sectors and those bytes.
bool ReadNtfsBitmapPieces(const CDiskHandle& disk, const CPartInfo& part, const platform::StatusWord& runState,
                          const std::function<void(ByteView piece)>& sink, NtfsBitmapLoss* loss = nullptr);

}  // namespace ntfs
