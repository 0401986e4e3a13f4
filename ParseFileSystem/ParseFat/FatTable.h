// The file allocation table: entry decoding, chain following, reading the
// table of a volume (with its fallbacks to the second copy and to single
// sectors), free-space counts and the table-sector tests used by the scan.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"
#include "Platform/StatusWord.h"

namespace fat {

// Largest FAT read into memory, in 512-byte sectors (128 MiB).
constexpr std::uint64_t kMaxFatSectors = 0x40000;

// The entry of `cluster` in FAT bytes: 16-bit for FAT16, 32-bit (unmasked)
// otherwise; 0 when the entry lies beyond the bytes.
std::uint32_t FatEntry(ByteView fat, bool fat16, std::uint64_t cluster);

// The clusters met on one chain, kept as runs of adjacent numbers so that a
// long contiguous file costs a few entries.
class ClusterSet {
public:
    // Adds the cluster; false when it was there already.
    bool insert(std::uint64_t cluster);

private:
    std::vector<std::uint64_t> runs_;  // flattened {first, last} pairs, ascending
};

// Follows a cluster chain through a FAT. The walk ends at an end-of-chain
// mark, at any value outside the volume's clusters, and at the first cluster
// met twice (a loop or a chain cross-linked back into itself), so it always
// ends within the volume's cluster count.
class FatChain {
public:
    FatChain(const FatGeometry& geometry, ByteView fat, std::uint64_t startCluster);
    // False once the chain has ended; otherwise the current cluster.
    bool valid() const { return current_ != 0; }
    std::uint64_t cluster() const { return current_; }
    void next();

private:
    const FatGeometry& g_;
    ByteView fat_;
    std::uint64_t current_;
    ClusterSet seen_;
};

// The clusters that the entries of two or more clusters lead to: where a
// damaged entry cross-links one chain into another. Built from the whole
// table on the first question (two bits a cluster), once per walk.
class FatCrossLinks {
public:
    bool crossLinked(const FatGeometry& g, ByteView fat, std::uint64_t cluster);

private:
    bool built_ = false;
    std::vector<bool> once_, twice_;
};

// True when the sector can be the first sector of a FAT32 table.
bool IsFat32TableSector(ByteView sector);
// True when the sector can be the first sector of a FAT16 table (entry 0
// holds the media mark, no entry points at cluster 1).
bool IsFat16TableSector(ByteView sector);

// Reads the first sector of the first FAT (and, when that fails the test and
// there are two, of the second) and tests it: it must begin with the media
// entry (FAT32) or 0xFFF8 (FAT16), and nearly all its entries must be free,
// end-of-chain or bad marks, or links to clusters the volume can hold.
// When every copy's first sector is unreadable or zeros, the root folder's
// first sector must hold FAT folder entries instead. False for a FAT32
// backup boot sector (the same sector stands six sectors before it) and for
// an exFAT sector.
bool CheckFatDbr(ByteView bootSector, SectorSource& disk, std::uint64_t startLba);
bool CheckFatDbr(ByteView bootSector, const CDiskHandle& disk, std::uint64_t startLba);

// Reads the record's first FAT (at most kMaxFatSectors) through its own open
// of the device. The buffer comes from MemAlloc, is 4 bytes larger than the
// data, and the caller frees it; on failure it is null and the size 0.
bool ReadFirstFat(const CPartInfo& part, std::uint32_t& sizeBytes, std::uint8_t*& buffer);
bool ReadFirstFat(const CPartInfo& part, SectorSource& disk, std::uint32_t& sizeBytes, std::uint8_t*& buffer);

// Reads the FAT into the record's FAT buffer: the first copy whole, else the
// second copy whole, else sector by sector from either. The first sector of
// each copy enters the visited list. False when nothing could be set up or
// the run state asked to stop.
bool ReadFatTable(CPartInfo& part, SectorSource& disk, platform::StatusWord& runState);

// Sets the record's free-sector count: the clusters whose FAT entry is 0,
// times the cluster size. The whole FAT is counted, a sector that one copy
// cannot give taken from the other; false, with the count
// kFreeSectorsUnknown, when a sector of the FAT is in neither copy or the
// FAT is longer than 256 MiB.
bool GetFatFreeSpace(CPartInfo& part);
bool GetFatFreeSpace(CPartInfo& part, SectorSource& disk);
// Free clusters among FAT entries that begin with the entry of
// `firstCluster`: those from 2 to `lastCluster` whose value is 0 (FAT32's
// top four bits are not part of it).
std::uint64_t CountFreeClusters(const FatGeometry& g, ByteView entries, std::uint64_t firstCluster,
                                std::uint64_t lastCluster);

// True for the records whose nodes follow a FAT chain: FAT16, FAT32, and a
// found FAT32 volume that holds a FAT.
bool HasFatChain(const CPartInfo& part);

// True when the LBA range [firstLba, lastLba] of the volume may hold free
// clusters: when it lies before the data region or reaches the volume's end,
// or when a cluster in it has a FAT entry of 0. False outside the volume.
bool HasFreeFatCluster(const CPartInfo& part, ByteView fat, std::uint64_t firstLba, std::uint64_t lastLba);

}  // namespace fat
