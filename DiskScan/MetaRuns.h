// What the scan engine knows of the metadata of the NTFS and exFAT volumes
// parsed during a scan: the extents of $MFT and $MFTMirr, the first LBAs of
// directories' index blocks, and the exFAT directories already walked. Their
// structure sectors need no second look: the volume's own walk reads them.
//
// Written and read by the scan threads (session start and end, the parses
// that run on them); one lock keeps a parse on one thread from racing the
// sector walk on another.
#pragma once

#include <cstdint>
#include <vector>

#include "DiskScan/SectorInfo.h"
#include "ParseFileSystem/DataRun.h"

// The known $MFT run holding `lba`: its start and sector count.
bool FindMftRun(std::uint64_t lba, std::uint64_t& runStart, std::uint64_t& runSectors);
// Adds the $MFT or $MFTMirr extents of a parsed volume, unless one of them is
// known already, and drops the index's FILE-record records inside them.
void AddMftRuns(const DataRunList& runs);
// The first LBA of an index-allocation run the NTFS parser read.
void AddIndexAllocLba(std::uint64_t lba);
// Forgets the $MFT runs and the index-block LBAs.
void ResetMetaRuns();
// Marks as "none" the structure records that the known metadata accounts
// for (index blocks, FILE records of known $MFT runs, walked exFAT
// directories).
void CollectMetaRuns(std::vector<CSectorInfo>& infos);
// Marks as "none" each record of kind 224, 225, 229 or 231 whose LBA is in
// `lbas`; `infos` is in LBA order.
void DropKnownMetaInfos(std::vector<CSectorInfo>& infos, const std::vector<std::uint64_t>& lbas);
// Has the NTFS parser hand its $MFT runs and index-block LBAs to this
// registry (they stay in the parser's own lists without it).
void LinkNtfsMetaRuns();
