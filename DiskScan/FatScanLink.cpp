/*
 * Answers the FAT parser's questions about a finished deep scan: which typed sectors the index
 * holds in a range, the directory details stored for one sector, and whether a file's last sector
 * is filled as its size predicts. Fill questions go to the scan's fill map when one exists;
 * otherwise the scanned partition's image is opened and that one sector is read.
 * LinkFatScanFindings hands one static instance to the parser.
 */
#include "DiskScan/FatScanLink.h"

#include <array>

#include "Base/DiskHandle.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/SectorIndex.h"

// Only the value 1 counts as complete.
bool CScanFatFindings::scanCompleted() { return ScanCompleted.load() == 1; }

std::vector<fat::ScanSectorHit> CScanFatFindings::sectorHits(std::uint64_t startLba, std::uint64_t sectorCount) {
    std::vector<CSectorInfo> infos;
    SectorIndex().Collect(infos, [&](const CSectorInfo& r) {
        const bool kept = (r.typeId >= kFirstFileTypeId && r.typeId <= kLastFileTypeId) || IsStructureKind(r.typeId);
        // Testing lba - startLba after lba >= startLba avoids overflow near the top of the range;
        // startLba 100 with count 8 keeps lba 100 to 107.
        return kept && r.lba >= startLba && r.lba - startLba < sectorCount;
    });
    std::vector<fat::ScanSectorHit> hits;
    hits.reserve(infos.size());
    for (const CSectorInfo& r : infos)
        hits.push_back({r.typeId, r.lba});
    return hits;
}

bool CScanFatFindings::dirSectorInfo(std::uint64_t lba, fat::CFatDirSectorInfo& info) {
    CSectorInfo r;
    // False for an unindexed sector, another type or a missing detail, so the detail is only read
    // when present.
    if (!FindSectorInfo(r, lba) || r.typeId != kSectorFatDir || !r.detail)
        return false;
    info = *r.detailAs<fat::CFatDirSectorInfo>();
    return true;
}

bool CScanFatFindings::lastSectorFill(std::uint64_t startLba, std::uint64_t size, std::uint8_t& value,
                                      std::uint8_t& expected) {
    std::uint64_t last = 0;
    // Gives the last sector's lba and the fill its tail should hold; without them no sector is
    // read.
    if (!ExpectedLastSectorFill(startLba, size, last, expected))
        return false;
    CDiskHandle disk;
    if (!OpenPartImage(GetScanPart(), disk))
        return false;
    std::array<std::byte, 512> sector{};
    const bool read = ReadSectors(disk, sector, last, 1);
    // The handle is closed before the read result is checked, so both outcomes release it.
    CloseDisk(disk);
    if (!read)
        return false;
    value = SectorFillValue(asBytes(sector.data(), sector.size()));
    return true;
}

bool CScanFatFindings::isSectorFillExact(std::uint64_t startLba, std::uint64_t size) {
    if (SectorFillMap().Exists())
        return IsSectorFillExact(startLba, size);
    std::uint8_t value = 0, expected = 0;
    return lastSectorFill(startLba, size, value, expected) && value == expected;
}

bool CScanFatFindings::isSectorFillWithin(std::uint64_t startLba, std::uint64_t size) {
    if (SectorFillMap().Exists())
        return IsSectorFillWithin(startLba, size);
    // A size such as 1024 fills its last sector completely, leaving no tail to test.
    if (size % 512 == 0)
        return true;
    std::uint8_t value = 0, expected = 0;
    // An unreadable sector counts as within; only an expected value below the read one fails.
    return !lastSectorFill(startLba, size, value, expected) || expected >= value;
}

bool CScanFatFindings::isFillCheckedType(std::uint8_t typeId) { return IsFillCheckedType(typeId); }

void LinkFatScanFindings() {
    // One function-local instance, so the pointer given to the parser stays valid for the
    // program's life.
    static CScanFatFindings findings;
    fat::setScanFindings(&findings);
}
