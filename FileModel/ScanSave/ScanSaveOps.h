// Saving the state of a deep scan and finding it again: the save worker
// under the modal progress dialog, and the question at the start of a scan
// whether to continue the disk's saved scan.
//
// A save writes the data file first, complete, and only then adds its index
// entry; a save that fails or is stopped leaves neither behind.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "Platform/StatusWord.h"

// A name in the ScanSave folder for a save made now,
// "Save_YYYYMMDD_hhmmss.dat" in local time, with "_2", "_3"... before the
// extension when that file exists or an index entry holds that name (see
// FindScanSaveIdxDataName): an entry whose file is gone would otherwise
// come back naming another scan's data. False when no free name is left or
// the index exists but cannot be read.
bool MakeScanSaveFileName(std::string& path);

// Writes the data file of the current scan and registers it in the index.
// `savedPath`, when given, receives the data file's path on success.
bool SaveScanState(platform::StatusWord& status, std::string* savedPath = nullptr);
// The worker: SaveScanState, then the job's status 3 on success, 2 on failure.
void SaveDiskScanDataThread(platform::StatusWord& status);
// Runs the worker under the modal progress dialog; true when it saved.
bool StartSaveScanState();

// Newest first: the save-time texts compare chronologically; of equal ones
// the later added comes first.
void SortScanSaveIdx(std::vector<ScanSaveIdxEntry>& entries);
// The first entry of the record's disk (device display name, disk display
// name and device path equal, ignoring case) whose data file exists.
std::optional<std::size_t> FindScanSaveIdxEntry(const std::vector<ScanSaveIdxEntry>& entries, const CPartInfo& part);
// The record's own saved-scan file when it names one; otherwise the newest
// saved scan of its disk, when the user takes it ("UseSaveData").
bool AskUseSaveData(const CPartInfo& part, std::string& path);
