// Three small tables that live for one scan session beside the sector index:
// the sector fill map (how much of each sector is used, for the FAT32
// start-cluster recovery), the known-start lists (where the files of parsed
// file systems begin) and the boot-sector LBAs already turned into volumes.
// Each has its own lock; the handler fills them, the result organisation and
// the parsers read them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Base/Bytes.h"
#include "Base/PartInfo.h"

// The fill value of one sector: the 1-based index of its last non-zero
// 16-bit word, 255 when that is the last word (or beyond 255), 0 for a
// sector of zeros. A short sector counts as zeros past its end.
std::uint8_t SectorFillValue(ByteView sector);

// The last sector of a file of `size` bytes from `start` (start + size / 512,
// one less when the size is a multiple of 512) and the fill value its tail
// gives there: the number of 16-bit words of the tail, 255 for a full sector
// or more than 255 words. False for an empty file.
bool ExpectedLastSectorFill(std::uint64_t start, std::uint64_t size, std::uint64_t& lastLba,
                            std::uint8_t& expected);

class CSectorFillMap {
public:
    // A map for sectors base .. base + count - 1, made only for regions
    // from 512 MiB to just under 41 GiB; otherwise there is no map.
    void Alloc(std::uint64_t baseLba, std::uint64_t sectorCount);
    void Free();
    bool Exists() const;

    void SetSectorFill(std::uint64_t lba, ByteView sector);
    // The sectors of a block in one go (sectors outside the map are left).
    void SetBlockFill(std::uint64_t firstLba, ByteView block);
    // Whether the last sector of a file of `size` bytes from `start` holds
    // exactly its tail / nothing past its end (see the .cpp).
    bool IsSectorFillExact(std::uint64_t start, std::uint64_t size) const;
    bool IsSectorFillWithin(std::uint64_t start, std::uint64_t size) const;

private:
    bool lastSectorByte(std::uint64_t start, std::uint64_t size, std::uint8_t& value,
                        std::uint8_t& expected) const;

    mutable std::mutex lock_;
    std::vector<std::uint8_t> map_;
    std::uint64_t base_ = 0;
};

CSectorFillMap& SectorFillMap();
void AllocSectorFillMap();  // for the current scan record
void SetSectorFill(std::uint64_t lba, ByteView sector);
bool IsSectorFillExact(std::uint64_t start, std::uint64_t size);
bool IsSectorFillWithin(std::uint64_t start, std::uint64_t size);

// Known file starts, one list per 16384 sectors of the device.
class CKnownStartMap {
public:
    void Alloc(std::uint64_t deviceSectorCount);
    void Free();
    // Nothing for LBA 0 or an LBA beyond the map.
    void Add(std::uint64_t lba);
    bool Contains(std::uint64_t lba) const;

private:
    mutable std::mutex lock_;
    std::vector<std::vector<std::uint64_t>> lists_;
};

CKnownStartMap& KnownStartMap();
void AllocKnownStartMap();  // for the device of the current scan record
void FreeKnownStartMap();
void AddKnownStart(std::uint64_t lba);
// The start LBAs of the named nodes (ids from 5) of a parsed partition.
void AddPartFileStarts(CPartInfo& partition);
bool IsKnownFileStart(std::uint64_t lba);

// True when the LBA was remembered before; otherwise remembers it.
bool RememberVolumeLba(std::uint64_t lba);
void ClearFoundVolumeLbas();
