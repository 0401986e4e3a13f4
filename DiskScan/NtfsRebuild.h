// NTFS volumes rebuilt from the FILE records (kind 224) and INDX blocks
// (kind 225) a deep scan met where no boot sector or partition entry
// describes them: after the scan, each stretch of a master file table
// becomes a volume whose start the INDX blocks vote for; while the scan
// runs, the chunk where a found $MFT's volume begins is read early, and
// stray stretches become volumes at the start the 3 GiB rule gives.
//
// Runs on the scan's handler thread; the records are the scan's own
// (their summaries shared with the index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Base/DiskHandle.h"
#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/SectorInfo.h"
#include "ParseFileSystem/ParseNtfs/FoundStretch.h"
#include "Platform/StatusWord.h"

// A volume rebuilt during the scan needs a stretch of this many records;
// after the scan a stretch needs 50 per partition already listed, at least
// 128 and at most 1024.
constexpr std::size_t kStrayStretchRecords = 256;
constexpr std::size_t kMinRebuildStretch = 128;
constexpr std::size_t kMaxRebuildStretch = 1024;
constexpr std::size_t kStretchRecordsPerPart = 50;
// A rebuild needs more FILE records than this.
constexpr std::size_t kMinRebuildRecords = 9;

// The kind-224 records.
void CollectFileRecordInfos(const std::vector<CSectorInfo>& infos, std::vector<CSectorInfo>& out);
// More than 3 records are of kind 224.
bool HasFileRecordInfos(const std::vector<CSectorInfo>& infos);
// The FILE records of `infos` (any other kind left out) as the rebuild
// reads them; the summaries stay owned by the records.
ntfs::FoundRecordList FoundRecordsOf(const std::vector<CSectorInfo>& infos);

// The stretch length a rebuild needs with `listed` volumes in the list (a
// volume split into its existing and deleted files counts once).
std::size_t RebuildStretchNeed(std::size_t listed);

// The post-scan step: appends a volume for each set of stretches that
// share a start and cluster size (votes of the INDX blocks, else the 3 GiB
// rule), unless the list holds an NTFS volume at that start already.
// Nothing unless parsing is on and more than 9 FILE records were found.
// Ends early, appending nothing more, when `state` becomes 2.
void RebuildNtfsFromFoundRecords(std::vector<CPartInfo>& results, std::vector<CSectorInfo>& infos,
                                 const CDiskHandle& disk, const std::string& openPath, platform::StatusWord& state);

// Once per scanned block: queues the chunk where the volume of a found
// $MFT (or its $MFTMirr copy) begins, or where record 0 of another run of
// more than 3 records would lie.
void FindMftFromFoundRecords(const std::vector<CSectorInfo>& records);

// The FILE records of the index that lie in no known $MFT extent.
void CollectStrayFileRecords(std::vector<CSectorInfo>& out);
// Builds a volume from each stretch of 256 or more of the records, at most
// `mostParts`, into `list` (emptied first); true when it holds any.
bool AddStrayFileRecords(const std::vector<CSectorInfo>& strays, std::vector<CPartInfo>& list,
                         const std::string& openPath, std::size_t mostParts, platform::StatusWord& state);
// One such volume: its $MFT taken 3 GiB after its start with 8 sectors per
// cluster, its named nodes typed by their names. Nothing when the start
// would lie below 0 or the device cannot be opened.
bool BuildStrayNtfsPart(std::vector<CPartInfo>& list, const std::string& openPath, CProgressInfo& stats,
                        std::span<const ntfs::FoundRecordRef> group, platform::StatusWord& state);
