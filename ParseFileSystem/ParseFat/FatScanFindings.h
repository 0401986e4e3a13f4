// What the FAT parser needs to know of a deep scan that ran over the volume:
// whether it ran to its end, what it found on which sector, the summaries of
// the directory sectors it met, and its sector-fill tests. The scan installs
// its implementation; without one the parser acts as when no scan has run.
#pragma once

#include <cstdint>
#include <vector>

#include "ParseFileSystem/ParseFat/FatDirSector.h"

namespace fat {

// One record the scan kept: a file type (36-176) or structure kind (221-232)
// found on a sector.
struct ScanSectorHit {
    std::uint8_t typeId = 0;
    std::uint64_t lba = 0;
};

class ScanFindings {
public:
    virtual ~ScanFindings() = default;
    // True when the last scan read its whole range.
    virtual bool scanCompleted() = 0;
    // The records of LBAs from startLba to startLba + sectorCount - 1, ascending.
    virtual std::vector<ScanSectorHit> sectorHits(std::uint64_t startLba, std::uint64_t sectorCount) = 0;
    // The summary of the kind-229 sector at the LBA.
    virtual bool dirSectorInfo(std::uint64_t lba, CFatDirSectorInfo& info) = 0;
    // The sector-fill tests of a contiguous file of `size` bytes at `startLba`.
    virtual bool isSectorFillExact(std::uint64_t startLba, std::uint64_t size) = 0;
    virtual bool isSectorFillWithin(std::uint64_t startLba, std::uint64_t size) = 0;
    // True for the types whose last sector is tested against the fill map.
    virtual bool isFillCheckedType(std::uint8_t typeId) = 0;
};

// The findings in force; null when no scan has installed any.
ScanFindings* scanFindings();
void setScanFindings(ScanFindings* findings);

}  // namespace fat
