// The boot-sector, table and directory-sector tests of the FAT, exFAT and
// partition-table parsers, as the signature matcher, the structure
// classifier and the volume routines call them. The slots are filled by
// InstallParserTests (ParserTests.cpp) from whatever parsers are linked in;
// an empty slot answers "not this structure", so a scan without a parser
// still runs and simply does not recognise that parser's sectors.
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"

struct ParserTests {
    bool (*isFat16Boot)(ByteView sector) = nullptr;
    bool (*isFat32Boot)(ByteView sector) = nullptr;
    bool (*isExfatBoot)(ByteView sector) = nullptr;
    bool (*isFat32Table)(ByteView sector) = nullptr;
    bool (*isExfatRoot)(ByteView sector) = nullptr;
    bool (*isExfatDir)(std::uint32_t firstSlot, ByteView sector) = nullptr;
    // True and kind 229 for a FAT directory sector.
    bool (*fatDirKind)(ByteView sector, std::uint8_t& kind) = nullptr;
    // A partition table: ends 55 AA and holds a plausible entry.
    bool (*checkMbr)(ByteView sector) = nullptr;

    bool (*fatLabel)(CPartInfo& part, const CDiskHandle& disk) = nullptr;
    bool (*exfatLabel)(CPartInfo& part, const CDiskHandle& disk) = nullptr;
    bool (*makeFatLocalDisk)(CPartInfo& part, ByteView bootSector, const CPartInfo& templ, const CDiskHandle& disk,
                             std::uint64_t startLba, std::uint64_t sectorLimit) = nullptr;
    bool (*makeExfatLocalDisk)(CPartInfo& part, ByteView bootSector, const CPartInfo& templ,
                               const CDiskHandle& disk, std::uint64_t startLba, std::uint64_t sectorLimit) = nullptr;
};

// The tests in force. Change them only while no scan runs.
ParserTests& parserTests();
// Fills every slot for which a parser is linked in.
void InstallParserTests();
