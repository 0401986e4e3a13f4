// The extents of a found file on its device, whatever file system or scan
// found it. The readers and the save engine take every run list here.
#pragma once

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "FileModel/ModelCore.h"

class CFoundFileModel;
#include "ParseFileSystem/DataRun.h"

// Fills `runs` (emptied first) with the node's extents in file order:
// - data inside its NTFS FILE record: one run of 2 sectors, the record;
// - a piece list (flag 0x40 outside exFAT records, where the flag marks a
//   FAT chain): the pieces;
// - NTFS: its mapping pairs; FAT16/FAT32 and found FAT32 volumes with a FAT:
//   the FAT chain; exFAT: the parser's runs;
// - carved files and found volumes without a FAT: one run from the start
//   LBA over the size.
// A file system's runs over sectors that its parse found held by another
// claimant too are marked contested (MarkContestedRuns). False when the
// record's file system is not known here or the parser finds no extents.
bool GetNodeRuns(const CPartInfo& record, const CFileNode& node, DataRunList& runs);
// The same for node `nodeId` of the record (it must exist and have a name).
bool GetNodeRuns(DataRunList& runs, const CPartInfo& record, std::uint32_t nodeId);
// The same for a node of the found-files model: `partId` a record index or a
// classification record (0x10000 + i), whose link leads to the real record.
bool GetFileRunsByPart(DataRunList& runs, PartId partId, std::uint32_t nodeId);
bool GetFileRunsByPart(CFoundFileModel& model, DataRunList& runs, PartId partId, std::uint32_t nodeId);
// One run from the node's start LBA over its size in whole sectors (none
// for an empty file); always true.
bool GetCarvedFileRuns(DataRunList& runs, const CFileNode& node);
