// The counts of file nodes the parsers have found (files, folders, deleted
// files, deleted folders), shown while a volume is parsed. The scan session
// zeroes them at its start and end and publishes them to the progress display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base/FileNode.h"

struct ParseStatisticsSnapshot {
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    std::uint32_t deletedFiles = 0;
    std::uint32_t deletedFolders = 0;
};

// Counts a node by its kind (flag bits 3-4) and publishes the new counts.
void CountFoundNodeState(const CFileNode& node);

ParseStatisticsSnapshot GetParseStatistics();
void ResetParseStatistics();
// Called with the counts after every node (the progress display installs it;
// none by default). Must be cheap: it runs once per node.
void SetParseStatisticsPublisher(std::function<void(const ParseStatisticsSnapshot&)> publisher);

// What a parse could not read from a failing device. The parsers go on past
// it (a folder with the entries that could be read, the other records of a
// table) and note it here, for the run to tell the user what is missing.
struct ParseReadLoss {
    std::string what;            // "folder", "FILE record", ...
    std::uint32_t nodeId = 0;    // the node that misses what was lost (a folder's entries), 0 when none
    std::uint64_t lba = 0;       // the first sector lost
    std::uint64_t sectors = 0;   // sectors lost
    // Not empty when the structure itself broke rather than a read failing
    // ("its cluster chain breaks after 3 clusters"): what it held past that
    // point is lost though every sector read; `sectors` is then 0 and `lba`
    // where it broke.
    std::string broken;
};
void NoteParseReadLoss(const ParseReadLoss& loss);
// The losses noted since the last call, oldest first; the list is emptied.
std::vector<ParseReadLoss> TakeParseReadLosses();
// At the end of a scan or a parse: tells the user in one box how many
// sectors of the file systems' folders and records could not be read
// ("ParseReadLost", with "MaybeUsbPoorContact" when the scan target is a
// USB or removable disk), each lost sector once however often it was parsed; the list
// is emptied. Returns the sectors told of; 0, and no box, when none.
std::uint64_t ReportParseReadLosses();
// The sectors ReportParseReadLosses has told of since the process began (a
// run that must say whether anything was lost compares two readings).
std::uint64_t ReportedParseReadLosses();
// The losses the last ReportParseReadLosses told of, each once, oldest
// first: for a run without a window to tell them its own way.
std::vector<ParseReadLoss> LastReportedParseReadLosses();
