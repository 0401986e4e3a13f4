// Recognises an NTFS boot sector and reads the volume's geometry from it.
// Geometry is kept in 512-byte sectors whatever the volume's own sector size,
// so that volumes with 1024- to 4096-byte sectors map to the right LBAs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Base/Bytes.h"

namespace ntfs {

// True for a 512-byte (or longer) sector that carries an NTFS boot sector
// with 1024-byte FILE records (0xF6, or 1 or 2 clusters of 1024 or 512 bytes).
// The disk geometry (63 sectors per track or 255 heads) counts only as one
// sign among others: without it the layout must be sound (the volume has
// clusters, $MFT and $MFTMirr lie at distinct clusters inside it).
bool IsNtfsBootSector(ByteView sector);

struct NtfsGeometry {
    std::uint32_t bytesPerSector = 512;     // as the boot sector says
    std::uint32_t sectorsPerCluster = 0;    // in 512-byte sectors
    std::uint64_t totalSectors = 0;         // in 512-byte sectors
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrCluster = 0;

    std::uint64_t clusterBytes() const { return std::uint64_t{sectorsPerCluster} * 512; }
};

// The geometry of a boot sector that IsNtfsBootSector accepts; nullopt otherwise.
std::optional<NtfsGeometry> ReadNtfsGeometry(ByteView bootSector);

// The boot-sector copy of a volume rebuilt from found FILE records: zero
// but for its sectors-per-cluster byte and its total-sector count, which
// says "no known end" (2^48 sectors, in bytes as the field is read back by
// nothing that needs it). `out` is 512 bytes.
void MakeFoundBootCopy(std::span<std::uint8_t> out, std::uint32_t sectorsPerCluster);

// Sectors per cluster (in 512-byte sectors) of a record's boot-sector copy:
// from a real NTFS boot sector, or from the copy MakeFoundBootCopy wrote.
// nullopt for anything else.
std::optional<std::uint32_t> RecordSectorsPerCluster(ByteView bootCopy);

// LBA of a cluster of the volume that starts at `partStartLba`; nullopt when
// the result would not fit in 64 bits (a damaged cluster number).
std::optional<std::uint64_t> clusterToLba(std::uint64_t partStartLba, std::uint64_t cluster,
                                          std::uint32_t sectorsPerCluster);

}  // namespace ntfs
