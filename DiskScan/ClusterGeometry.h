// The cluster geometry of the scanned volume for the cluster-bounded
// recovery modes (2 and 5): where clusters start, which are free, and how
// far a carved file may run through free clusters.
//
// One geometry per process, set when the scan range is set up and read by
// the scan threads only, hence no lock.
#pragma once

#include <cstdint>

#include "Base/PartInfo.h"
#include "Platform/StatusWord.h"

// The cluster size in bytes that the record's boot-sector copy gives (NTFS,
// FAT, exFAT); 0 for a record without one (a disk, a region).
std::uint64_t RecordClusterBytes(const CPartInfo& record);
// Loads the geometry of `record` (NTFS: its $Bitmap; FAT: its first FAT).
// False when the volume gives none; the tests below then answer neutrally.
bool InitClusterGeometry(const CPartInfo& record, platform::StatusWord& state);
// True unless `test` is set and `lba` is not on a cluster boundary.
bool IsClusterAlignedLba(const CPartInfo& record, std::uint64_t lba, bool test);
// The bytes of free clusters from `lba` over `size` bytes, in `length`; true
// when that is not 0 and is below `size`.
bool FreeRunBytesAt(const CPartInfo& record, std::uint64_t lba, std::uint64_t size, std::uint64_t& length);
// Free clusters from `firstCluster` up to the first cluster in use or `endCluster`.
std::uint32_t CountFreeClusters(const CPartInfo& record, std::uint32_t firstCluster, std::uint32_t endCluster);
// Whether the 16384-sector chunk at `chunkLba` holds an unallocated cluster.
bool ChunkHasFreeCluster(const CPartInfo& record, std::uint64_t chunkLba);
