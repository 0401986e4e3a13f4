// What the partition-table walk and the device enumeration need of the
// file-system parsers, which live above this folder: recognising a boot
// sector, building a record from one, reading a volume's label and free
// space. The parsers install their implementation at start-up; until then a
// plain stand-in knows no file system and builds records from the table
// alone.
#pragma once

#include <cstdint>
#include <span>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"

// Ranges shorter than this are too small to be worth a record of their own:
// gaps between partitions, plausible table entries, regions left over.
constexpr std::uint64_t kMinRegionSectors = 102400;

class IVolumeProbe {
public:
    virtual ~IVolumeProbe() = default;

    // The file system whose boot sector this is (NTFS, FAT16, FAT32, exFAT
    // tests in that order), or kFsNone.
    virtual FileSysType BootSectorType(ByteView sector) = 0;

    // The boot sector of the volume of `sectorCount` sectors (0: not known)
    // at `lba` into `sector`, and in `from` the LBA it was read at. When the
    // device cannot give it, the backup its file system keeps stands in
    // (FAT32 6 and exFAT 12 sectors on, NTFS in the volume's last sector),
    // when that can be read and is that file system's: a failing disk
    // should not hide a whole volume for one sector. False, the sector
    // zeros, when nothing could be read; a sector that was read but is no
    // boot sector is no failure.
    virtual bool ReadBootSector(const CDiskHandle& disk, std::uint64_t lba, std::uint64_t sectorCount,
                                std::span<std::byte, kSectorSize> sector, std::uint64_t& from) = 0;

    // A record for `sectorCount` sectors at `lba` of the disk: from the boot
    // sector there (or its backup, as ReadBootSector) when one is recognised, else a copy of `templ` with that
    // range (kind 3 when the sector ends 55 AA, else 2). False for ranges
    // shorter than `minSectors`.
    virtual bool MakePartInfoFromBootSector(CPartInfo& out, const CPartInfo& templ, const CDiskHandle& disk,
                                            std::uint64_t lba, std::uint64_t sectorCount,
                                            std::uint64_t minSectors = kMinRegionSectors) = 0;

    // The sectors the volume of this boot sector spans by its own count:
    // its file system's total, with the sector after it where NTFS keeps
    // its backup boot sector (a partition holds it); 0 for a sector of no
    // known file system. A table entry that cannot be taken as it stands
    // (one that runs past the disk's end, or gives no end) is measured by it.
    virtual std::uint64_t VolumeSectors(ByteView bootSector) = 0;

    // Sets the record's label from its file system (by its FileSysType);
    // leaves it untouched for the remaining types.
    virtual void ReadVolumeLabel(const CDiskHandle& disk, CPartInfo& part) = 0;

    // Sets the record's free sectors from its file system's own count of
    // free clusters (a FAT's entries, an exFAT's or NTFS's bitmap), over the
    // volume's own length however long the device; kFreeSectorsUnknown when
    // that count cannot be read whole or the type has none.
    virtual void ReadFreeSpace(const CDiskHandle& disk, CPartInfo& part) = 0;

    // The file system of a volume opened as itself (start LBA 0), its backup
    // boot sectors included; on success the sector that passed becomes the
    // record's boot-sector copy.
    virtual bool DetectVolumeFsType(const CDiskHandle& disk, CPartInfo& part, FileSysType& type) = 0;
};

// The probe in force: the parsers' once installed, else the plain stand-in.
IVolumeProbe& volumeProbe();
// Installs `probe` (nullptr restores the stand-in); the caller keeps it alive.
void setVolumeProbe(IVolumeProbe* probe);
