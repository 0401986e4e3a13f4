// The FAT parser's view of the deep scan (fat::ScanFindings), answered from
// what the scan keeps after its session: the sector index, the sector fill
// map and the scan-complete flag.
#pragma once

#include <cstdint>
#include <vector>

#include "ParseFileSystem/ParseFat/FatScanFindings.h"

class CScanFatFindings : public fat::ScanFindings {
public:
    bool scanCompleted() override;
    std::vector<fat::ScanSectorHit> sectorHits(std::uint64_t startLba, std::uint64_t sectorCount) override;
    bool dirSectorInfo(std::uint64_t lba, fat::CFatDirSectorInfo& info) override;
    // From the fill map; where the scan kept none (a region too small or too
    // large for it) the last sector is read from the scanned device.
    bool isSectorFillExact(std::uint64_t startLba, std::uint64_t size) override;
    bool isSectorFillWithin(std::uint64_t startLba, std::uint64_t size) override;
    bool isFillCheckedType(std::uint8_t typeId) override;

private:
    // The fill value of the file's last sector and the value its tail asks for.
    bool lastSectorFill(std::uint64_t startLba, std::uint64_t size, std::uint8_t& value, std::uint8_t& expected);
};

// Installs the scan's findings for the FAT parser (once; later calls keep it).
void LinkFatScanFindings();
