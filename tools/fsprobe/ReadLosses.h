// How fsprobe tells on stderr what a parse or a scan could not read: a
// line of detail for each loss (where it lies, in English), then the text
// the window's box tells, in the interface language.
#pragma once

#include <string>
#include <vector>

#include "ParseFileSystem/ParseStatistics.h"

namespace fsprobe {

// Prints the losses on stderr, each detail line led by `where` ("FAT32
// volume at LBA 2048: ", or empty); true when there was one that is no
// notice (IsParseNotice: a damaged boot sector or table entry read from a
// sound copy is told, and the run still whole). Then the box's text,
// without a table entry's notice: its line says all the box would.
bool PrintReadLosses(const std::vector<ParseReadLoss>& losses, const std::string& where);

}  // namespace fsprobe
