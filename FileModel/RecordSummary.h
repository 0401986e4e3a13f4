// One line per result record, as the tools and the unattended run print
// them: file-system code, start LBA, sectors, pick state, files, title.
#pragma once

#include <cstdint>
#include <string>

#include "Base/PartInfo.h"

constexpr const char* kRecordSummaryHeader = "fs\tstart_lba\tsectors\tpick\tfiles\ttitle";

// The record's files (folders left out).
std::uint64_t CountRecordFiles(CPartInfo& record);
// Its display name; without one the file system's name, "FindFile" for the
// carved files.
std::string RecordSummaryTitle(const CPartInfo& record);
// The columns of kRecordSummaryHeader, tab-separated, without a line end.
std::string RecordSummaryLine(CPartInfo& record);
