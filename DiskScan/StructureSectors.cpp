/*
 * Tests a sector for file-system structures and keeps no state between calls.
 * ClassifyStructureSector tries, in order, the 0xAA55 signature (boot sectors and partition
 * tables), FILE records, FAT directory sectors, INDX records and the GPT header at LBA 1; the
 * first match wins. The boot-sector, partition-table and FAT directory tests go through
 * parserTests hooks and are skipped when a hook is unset.
 */
#include "DiskScan/StructureSectors.h"

#include "Base/DiskHandle.h"
#include "DiskScan/ParserTests.h"
#include "DiskScan/SectorInfo.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"

namespace {

constexpr std::uint32_t kFileMagic = 0x454C4946;   // "FILE"
constexpr std::uint32_t kIndxMagic = 0x58444E49;   // "INDX"
constexpr std::uint64_t kEfiPartMagic = 0x5452415020494645ULL;  // "EFI PART"

// Byte offsets of FILE-record header fields. The first attribute is accepted only at offset 56,
// which is why its type is read at 56.
constexpr std::size_t kFirstAttrOffsetField = 20;
constexpr std::size_t kUsedSizeField = 24;
constexpr std::size_t kAllocatedSizeField = 28;
constexpr std::size_t kFirstAttrTypeField = 56;

}  // namespace

// NTFS is tested first, and without a hook; the other boot kinds depend on their hooks.
std::uint8_t GetBootSectorKind(ByteView sector) {
    const ParserTests& tests = parserTests();
    if (ntfs::IsNtfsBootSector(sector))
        return kSectorNtfsBoot;
    if (tests.isFat16Boot && tests.isFat16Boot(sector))
        return kSectorFat16Boot;
    if (tests.isFat32Boot && tests.isFat32Boot(sector))
        return kSectorFat32Boot;
    if (tests.isExfatBoot && tests.isExfatBoot(sector))
        return kSectorExfatBoot;
    return kSectorNone;
}

bool IsFoundFileRecordSector(ByteView sector) {
    if (sector.size() < kSectorBytes || leAt<std::uint32_t>(sector, 0) != kFileMagic)
        return false;
    if (leAt<std::uint16_t>(sector, kFirstAttrOffsetField) != 56)
        return false;
    if (leAt<std::uint32_t>(sector, kAllocatedSizeField) != 1024)
        return false;
    const std::uint32_t used = leAt<std::uint32_t>(sector, kUsedSizeField);
    // The used size must fit the 1024 allocated bytes and be a multiple of 8: 416 passes, 420
    // fails.
    if (used > 1024 || used % 8 != 0)
        return false;
    switch (leAt<std::uint32_t>(sector, kFirstAttrTypeField)) {
    case 0x10: case 0x20: case 0x30: case 0x50: case 0x80: case 0xFFFFFFFF:
        return true;
    default:
        return false;
    }
}

bool ClassifyStructureSector(ByteView sector, std::uint8_t& kind, std::uint64_t lba) {
    kind = kSectorNone;
    if (sector.size() < kSectorBytes)
        return false;
    const std::uint32_t d0 = leAt<std::uint32_t>(sector, 0);
    if (d0 == 0)
        return false;
    const ParserTests& tests = parserTests();
    // A sector with this signature never reaches the later tests, even when it is neither a boot
    // sector nor a table.
    if (leAt<std::uint16_t>(sector, 510) == 0xAA55) {
        kind = GetBootSectorKind(sector);
        // The table test overrides the boot kind, so a boot sector that is also a table counts as
        // the table.
        if (tests.checkMbr && tests.checkMbr(sector))
            kind = lba == 0 ? kSectorMbr : kSectorEbr;
        return kind != kSectorNone;
    }
    if (d0 == kFileMagic) {
        // A FILE magic that fails the checks is rejected at once, without trying the later tests.
        if (!IsFoundFileRecordSector(sector))
            return false;
        kind = kSectorFileRecord;
        return true;
    }
    if (tests.fatDirKind) {
        std::uint8_t dirKind = kSectorNone;
        // The hook may report other kinds; only kSectorFatDir is accepted here.
        if (tests.fatDirKind(sector, dirKind) && dirKind == kSectorFatDir) {
            kind = kSectorFatDir;
            return true;
        }
    }
    // INDX is taken on its magic alone, with no further check.
    if (d0 == kIndxMagic) {
        kind = kSectorIndexRecord;
        return true;
    }
    // Only LBA 1 is tested: the same bytes at LBA 2 are not a GPT header.
    if (lba == 1 && leAt<std::uint64_t>(sector, 0) == kEfiPartMagic) {
        kind = kSectorGptHeader;
        return true;
    }
    return false;
}
