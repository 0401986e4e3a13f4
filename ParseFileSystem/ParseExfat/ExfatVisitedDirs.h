// The process-wide list of exFAT directory clusters already read: the parse
// of a known volume enters every directory cluster's first LBA (device LBA)
// before reading it, so that no directory is read twice and the rebuild of
// lost directories can tell which directory runs the parse has reached. It
// is emptied only by ClearExfatVisitedDirs (scan start and end, and before
// the post-scan parse), never by the parser itself.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace exfat {

bool IsExfatVisitedDir(std::uint64_t lba);
// Enters the LBA; false when it was there already. With `sectors`, the
// cluster's length is kept too, so that a run of directory sectors that
// starts inside a cluster read is known as read.
bool AddExfatVisitedDir(std::uint64_t lba, std::uint32_t sectors = 1);
// True when the LBA lies in a cluster entered with its length (or is an
// entered LBA).
bool IsInExfatVisitedCluster(std::uint64_t lba);
// The LBAs in the order they were entered.
std::vector<std::uint64_t> CopyExfatVisitedDirs();
// Replaces the list by a copy taken before (duplicates are dropped).
void RestoreExfatVisitedDirs(const std::vector<std::uint64_t>& lbas);
// The whole list, lengths included, to put back later.
struct ExfatVisitedState {
    std::vector<std::uint64_t> order;
    std::map<std::uint64_t, std::uint32_t> spans;
};
ExfatVisitedState SaveExfatVisitedState();
void RestoreExfatVisitedState(const ExfatVisitedState& state);
void ClearExfatVisitedDirs();
std::size_t ExfatVisitedDirCount();

}  // namespace exfat
