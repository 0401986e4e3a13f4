// The process-wide list of exFAT directory clusters already read: the parse
// of a known volume enters every directory cluster's first LBA (device LBA)
// before reading it, so that no directory is read twice and the rebuild of
// lost directories can tell which directory runs the parse has reached. It
// is emptied only by ClearExfatVisitedDirs (scan start and end, and before
// the post-scan parse), never by the parser itself.
#pragma once

#include <cstdint>
#include <vector>

namespace exfat {

bool IsExfatVisitedDir(std::uint64_t lba);
// Enters the LBA; false when it was there already.
bool AddExfatVisitedDir(std::uint64_t lba);
// The LBAs in the order they were entered.
std::vector<std::uint64_t> CopyExfatVisitedDirs();
// Replaces the list by a copy taken before (duplicates are dropped).
void RestoreExfatVisitedDirs(const std::vector<std::uint64_t>& lbas);
void ClearExfatVisitedDirs();
std::size_t ExfatVisitedDirCount();

}  // namespace exfat
