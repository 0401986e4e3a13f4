// The process-wide list of FAT directory LBAs already read, shared by the
// volume parser and the lost-volume rebuild: a directory whose LBA is in it
// is not read again, and the first sector of each FAT copy is entered so that
// no walk reads a table as a directory. The parsers never empty it; the scan
// session does (at its start and end, and before the post-scan parse). One
// parse or scan uses it at a time.
#pragma once

#include <cstdint>

namespace fat {

// True when the LBA is in the list. With insert, a missing LBA is added (the
// answer is still false).
bool IsVisitedDirLba(std::uint64_t lba, bool insert = false);
// Adds the LBA; true when it was not there yet.
bool AddVisitedDirLba(std::uint64_t lba);
void ClearFatVisitedDirs();
std::size_t FatVisitedDirCount();

}  // namespace fat
