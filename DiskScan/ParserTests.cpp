/*
 * Fills a ParserTests table with the FAT, exFAT and partition-table routines linked into this
 * build, and keeps one process-wide copy of it. parserTests returns that copy, built on its first
 * use. InstallParserTests overwrites it with a fresh table, which puts back any slot a caller had
 * replaced.
 */
#include "DiskScan/ParserTests.h"

#include "Base/PartitionTable.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatPart.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"

namespace {

// Sets all twelve slots, so the table returned here has no empty slot.
ParserTests linkedParsers() {
    ParserTests t;
    t.isExfatBoot = [](ByteView s) { return exfat::IsExfatBootSector(s); };
    t.isExfatRoot = exfat::IsExfatRootSector;
    t.isExfatDir = exfat::IsExfatDirSector;
    t.exfatLabel = exfat::GetExfatVolumeLabel;
    t.makeExfatLocalDisk = exfat::MakeExfatLocalDisk;
    t.checkMbr = CheckMbrSector;
    t.isFat16Boot = fat::IsFat16BootSector;
    t.isFat32Boot = fat::IsFat32BootSector;
    t.isFat32Table = fat::IsFat32TableSector;
    t.fatDirKind = fat::GetFatDirSectorKind;
    t.fatLabel = [](CPartInfo& part, const CDiskHandle& disk) { return fat::GetFatVolumeLabel(part, disk); };
    t.makeFatLocalDisk = [](CPartInfo& part, ByteView boot, const CPartInfo& templ, const CDiskHandle& disk,
                            std::uint64_t startLba, std::uint64_t sectorLimit) {
        return fat::MakeFatLocalDisk(part, boot, templ, disk, startLba, sectorLimit);
    };
    return t;
}

}  // namespace

ParserTests& parserTests() {
    // Built once, on the first call; C++ makes that first initialisation thread-safe.
    static ParserTests tests = linkedParsers();
    return tests;
}

// Overwrites the whole table, so any slot a caller changed is reset as well.
void InstallParserTests() { parserTests() = linkedParsers(); }
