// What the deep scan's handler does once the reading is over: it turns the
// sector-index records into the partition records the found-files model
// shows. Real partitions are parsed again, volumes found from boot sectors
// and partition tables are built and parsed, lost volumes are rebuilt, each
// parsed partition is split into its existing and its deleted files, empty
// results are dropped, the carved files become their own record, and
// over-full lost-files folders are split.
//
// Everything here runs on the scan handler thread after the reader has
// finished; the sector index is then written by nobody.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/SectorInfo.h"
#include "Platform/StatusWord.h"

// Carved files without a size run to the next record, never further than
// 1800 MB.
constexpr std::uint64_t kMaxGapSectors = 3686400;
// DropEmptyFoundParts leaves short result lists alone.
constexpr std::size_t kDropEmptyMinRecords = 9;
// A lost-files folder is split into numbered folders above this many children.
constexpr std::uint32_t kLostFolderSplitChildren = 300;
constexpr std::uint32_t kLostFolderSplitMaxNodes = 2000000;
// Bounds of the parsed-file-start array.
constexpr std::uint64_t kParsedStartsMin = 12;
constexpr std::uint64_t kParsedStartsMax = 8000000;
// Found partitions of a range that starts within the first 2 GB are kept
// from LBA 0 on.
constexpr std::uint64_t kLowRangeStartSectors = 4194304;

// The whole step: 1 (true) when the result list is not empty. `results` is
// emptied first.
bool HandFoundInfo(platform::StatusWord& state, std::vector<CPartInfo>& results);

// The recovery mode the post-scan works in: 2 and 5 only for a volume whose
// boot sector gives a cluster size (never for an image file); else 1 for
// those, any other mode as it is.
std::uint32_t EffectiveRecoveryMode(const CPartInfo& record);
// The scan place is a chosen folder or the desktop below its volume's root
// (not the mount point itself).
bool IsPlaceBelowVolumeRoot(const CPartInfo& record);

// The index's records for the post-scan, in LBA order: in modes 2 and 5 the
// aligned collection, else every record inside the record's range.
void CollectPostScanInfos(const CPartInfo& current, std::vector<CSectorInfo>& infos);

// Drops the records of what the user did not ask for: NTFS, FAT or exFAT
// structures whose scan option is off, carved types not selected.
void FilterInfosBySelection(std::vector<CSectorInfo>& infos);
void FilterInfosBySelection(std::vector<CSectorInfo>& infos, const CDeepScanParam& param,
                            const std::vector<CFileTypeInfo>& types);

// Gives each carved file without a size the gap to the next record; in
// modes 2 and 5 cut further to the free clusters from its start.
void SizeOpenCarvedFiles(std::vector<CSectorInfo>& infos, const CPartInfo& current);
// Bytes from the record at `index` to the next carved or structure record
// (video records skipped), or to the end of `current`; 0 for no gap, at most
// kMaxGapSectors sectors.
std::uint64_t GapToNextRecord(const std::vector<CSectorInfo>& infos, std::size_t index, const CPartInfo& current);

// The partition work; 1 when the result list holds a record, 0 otherwise
// (also when the device cannot be opened).
int HandFileTagFinded(CProgressInfo& progress, std::vector<CPartInfo>& results, platform::StatusWord& state,
                      const CPartInfo& current, std::vector<CSectorInfo>& infos);

// Builds, filters, parses and picks the partitions found from partition
// tables and boot sectors.
void MergeFoundParts(const CPartInfo& current, std::vector<CPartInfo>& found, const CDiskHandle& disk,
                     platform::StatusWord& state, std::vector<CSectorInfo>& infos);
// Each parsed found partition followed by the record of its deleted files
// (it keeps its existing ones), in every recovery mode; unchanged with
// "NoPickFile" set.
void PickFoundParts(std::vector<CPartInfo>& found);
// The candidate volumes of the found tables (kind 222) and boot sectors,
// each start LBA once over the scan.
void OrganizePartKeyInfo(const CDiskHandle& disk, const std::vector<CSectorInfo>& infos,
                         std::vector<CPartInfo>& found);
// Structure records (221-232) except FILE records and FAT directories.
void CollectKeyInfos(const std::vector<CSectorInfo>& infos, std::vector<CSectorInfo>& keys);
// Keeps the found partitions whose scan option is on and whose start lies
// in the scanned range (from 0 when that starts within the first 2 GB).
void KeepSelectedFoundParts(std::vector<CPartInfo>& found, const CPartInfo& current);
void KeepSelectedFoundParts(std::vector<CPartInfo>& found, const CPartInfo& current, const CDeepScanParam& param);

// With 9 or more records, frees and drops those without 3 named nodes.
void DropEmptyFoundParts(std::vector<CPartInfo>& results);
// Three nodes (ids from 2) with a name that does not begin with "$".
bool PartHasNamedFiles(CPartInfo& part);
// Splits lost-files folders of more than 300 children.
void GroupLostFilesOfParts(std::vector<CPartInfo>& results);

// One parsed real partition into the results: as it is with "NoPickFile",
// through the folder picking for a place below a volume root, else
// through the picking of the recovery mode.
void AddParsedRealPart(std::vector<CPartInfo>& results, std::uint32_t recoveryMode, CPartInfo& part,
                       bool placeBelowRoot);

// One start of a parsed file.
struct ParsedFileStart {
    std::uint64_t lba = 0;
    std::uint32_t typeId = 0;
};
// The starts of the named nodes of every record, sorted by LBA; false (and
// nothing) when the records hold fewer than 12 or more than 8,000,000 nodes.
bool CollectParsedFileStarts(const std::vector<CPartInfo>& results, std::vector<ParsedFileStart>& starts);
// Marks invalid each carved file at the start of a parsed file of its type.
// `files` is in LBA order.
void DropDuplicateCarvedFiles(std::vector<CarvedFile>& files, const std::vector<CPartInfo>& results);
// The passes BuildFindFilePart runs here.
CarvedFilePasses PostScanCarvedFilePasses();

// Seams for the steps that are built elsewhere; each does nothing until it
// is installed. The lost-volume rebuilds append to the result list.
struct PostScanSteps {
    // Parses the scanned drive's real partitions, each through
    // AddParsedRealPart. Empty: the target itself, when it is a volume.
    std::function<void(std::vector<CPartInfo>& results, platform::StatusWord& state, const CPartInfo& current)>
        reloadRealPartInfo;
    std::function<void(std::vector<CPartInfo>& results, std::vector<CSectorInfo>& infos, const CDiskHandle& disk,
                       const std::string& openPath, platform::StatusWord& state)>
        rebuildNtfsFromFoundRecords;
    std::function<void(std::vector<CPartInfo>& results, const CDiskHandle& disk, std::vector<CSectorInfo>& infos,
                       platform::StatusWord& state)>
        rebuildLostFatVolumes;
    std::function<void(std::vector<CPartInfo>& results, platform::StatusWord& state, CProgressInfo& progress,
                       const CDiskHandle& disk, std::vector<CSectorInfo>& infos)>
        findLostExfatVolumes;
};
PostScanSteps& postScanSteps();

// The target itself, when it is a volume of a known file system: parsed,
// its start remembered as a volume start, and added through
// AddParsedRealPart.
void ReloadTargetVolume(std::vector<CPartInfo>& results, platform::StatusWord& state, const CPartInfo& current);

// Posts "PrepairRecoverFile" and the stage's own text as the progress texts.
void PostStageTexts(std::string_view stageKey);
