// What the NTFS parser hands up to the scan engine, and the settings it asks
// about. The scan engine lives in a subsystem above this one and installs
// its hooks here at start-up; without them nothing is counted.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/FileNode.h"
#include "ParseFileSystem/DataRun.h"

namespace ntfs {

struct ParseSettings {
    bool parseFileSystems = true;  // the package switch that allows parsing at all
    bool hideMetaFiles = false;    // leave out $-named records below 128
};

// The settings in force: the package's "ParseFileSys" and Base.dat's
// "NoNtfsMateFile". Before the package is read (tools, tests) every file
// system is parsed.
ParseSettings CurrentParseSettings();

struct ScanHooks {
    // Counts one stored node into the scan statistics (files, folders,
    // deleted files, deleted folders) and publishes the snapshot.
    void (*countNode)(const CFileNode& node) = nullptr;
    // Take the $MFT / $MFTMirr extents and the index-block LBAs of a parse
    // (see AddMftRuns below); without them the lists here keep them.
    void (*addMftRuns)(const DataRunList& runs) = nullptr;
    void (*addIndexAllocLba)(std::uint64_t lba) = nullptr;
};
void SetScanHooks(const ScanHooks& hooks);
ScanHooks CurrentScanHooks();

// The extents of $MFT and $MFTMirr that a parse found, and the start LBAs of
// directories' index blocks: the deep scan uses them to recognise structure
// sectors. Handed to the scan engine's hooks when it installed them, else
// kept here until taken.
void AddMftRuns(const DataRunList& runs);
void AddIndexAllocLba(std::uint64_t lba);
DataRunList TakeMftRuns();
std::vector<std::uint64_t> TakeIndexAllocLbas();

}  // namespace ntfs
