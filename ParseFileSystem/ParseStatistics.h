// The counts of file nodes the parsers have found (files, folders, deleted
// files, deleted folders), shown while a volume is parsed. The scan session
// zeroes them at its start and end and publishes them to the progress display.
#pragma once

#include <cstdint>
#include <functional>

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
