// The post-scan rebuilds of lost FAT32 volumes and of lost exFAT
// directories and volumes: they hand the scan's records to the parsers'
// rebuilds and read through the scanned device.
#pragma once

#include <vector>

#include "DiskScan/PostScan.h"
#include "ParseFileSystem/ParseExfat/LostExfatVolumes.h"
#include "ParseFileSystem/ParseFat/LostFatVolumes.h"

// The scan's records as the FAT rebuild reads them (the directory summaries
// stay owned by the records).
std::vector<fat::FoundStructure> FatStructuresOf(const std::vector<CSectorInfo>& infos);
// The exFAT run summaries (each with its record's LBA) and the carved files
// of the heap-signature types.
std::vector<exfat::CExfatDirInfo> ExfatSummariesOf(const std::vector<CSectorInfo>& infos);
std::vector<exfat::ExfatSignatureFile> ExfatSignatureFilesOf(const std::vector<CSectorInfo>& infos);

void RebuildLostFatVolumesStep(std::vector<CPartInfo>& results, const CDiskHandle& disk,
                               std::vector<CSectorInfo>& infos, platform::StatusWord& state);
// Runs only with the setting "ParseFileSys" at "1".
void FindLostExfatVolumesStep(std::vector<CPartInfo>& results, platform::StatusWord& state,
                              CProgressInfo& progress, const CDiskHandle& disk, std::vector<CSectorInfo>& infos);

// Fills the two seams of the post-scan steps.
void InstallLostVolumeRebuilds(PostScanSteps& steps);
