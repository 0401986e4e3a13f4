// The numbers the progress displays show for a deep scan: the handler's
// scan statistics (sectors, carved files, structure sectors by kind) and
// the parsers' node counts. Both are published through the one shared
// progress record, whole, and only when the display took the last one.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/PartInfo.h"
#include "Base/ProgressInfo.h"

// 1 when the last session ended with the reader at its end.
extern std::atomic<std::uint32_t> ScanCompleted;

// A zeroed record of kind 2.
CProgressInfo NewScanStatistics();
// Counts a structure sector into its counter; other kinds count nothing.
void CountStructureKind(CProgressInfo& stats, std::uint8_t kind);
// Counts one record of the index: a carved file or a structure sector.
void CountSectorInfo(CProgressInfo& stats, std::uint8_t typeId);
// Offers the record to the display and keeps it as the latest figures.
void PublishScanStatistics(const CProgressInfo& stats);
// The figures last published, whether or not the display took them (the
// display skips updates while it has not taken the previous one).
CProgressInfo LastScanStatistics();

// At handler start: the sectors to scan and already scanned (a resumed
// scan), the rate's base, and the records already in the index within the
// scan range. Posts its progress every 787 records.
void ProcessSectorInfo(CProgressInfo& stats, const CPartInfo& record);

// The parsers' node counts (kind 1) as the progress display takes them.
CProgressInfo ParseStatisticsRecord();
// Zeroes the parsers' counts and has every new count published.
void StartParseStatistics();
