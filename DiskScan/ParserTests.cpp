#include "DiskScan/ParserTests.h"

#include "Base/PartitionTable.h"
#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatPart.h"

namespace {

ParserTests linkedParsers() {
    ParserTests t;
    t.isExfatBoot = [](ByteView s) { return exfat::IsExfatBootSector(s); };
    t.isExfatRoot = exfat::IsExfatRootSector;
    t.isExfatDir = exfat::IsExfatDirSector;
    t.exfatLabel = exfat::GetExfatVolumeLabel;
    t.makeExfatLocalDisk = exfat::MakeExfatLocalDisk;
    t.checkMbr = CheckMbrSector;
    // FAT is not linked in yet: its slots stay empty.
    return t;
}

}  // namespace

ParserTests& parserTests() {
    static ParserTests tests = linkedParsers();
    return tests;
}

void InstallParserTests() { parserTests() = linkedParsers(); }
