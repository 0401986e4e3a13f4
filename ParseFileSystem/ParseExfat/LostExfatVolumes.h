// Turns the exFAT directory runs a deep scan summarised into files the user
// can see: runs inside a known volume's heap that its walk missed become
// its lost folders; the others are grouped into lost volumes whose cluster
// size and heap start are worked out from the runs' sub-directory sizes,
// from carved files at their children's clusters and from links between
// nearby directories; runs still left are gathered beside the known volume
// whose heap holds them.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatDirInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"
#include "Platform/StatusWord.h"

namespace exfat {

// A carved file the scan settled, of a heap-signature type.
struct ExfatSignatureFile {
    std::uint8_t typeId = 0;
    std::uint64_t lba = 0;
    std::uint32_t size = 0;  // low 32 bits
};

struct ExfatChildEntry {
    std::uint32_t dir = 0;
    std::uint8_t typeId = 0;
    std::uint32_t firstCluster = 0;
    std::uint32_t size = 0;
};

struct ExfatHeapCandidate {
    std::uint32_t dir = 0;
    std::uint64_t origin = 0;  // the LBA cluster 0 would have
    std::uint32_t votes = 0;
    std::uint32_t sectorsPerCluster = 0;  // the cluster size it was found with; 0: the group's
};

struct ExfatSizeSegment {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t votes = 0;
};

struct ExfatHeapRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t heapStart = 0;  // LBA of cluster 2
};

// A size wins at once with a tally above this.
constexpr std::uint32_t kDominantTally = 9;
// Another size starts a new segment when it gathers this many votes before
// the current size does, looking at most this far ahead.
constexpr std::uint32_t kSegmentVotes = 3;
constexpr std::size_t kSizeRaceLength = 4096;
// Directories after i whose links are looked at: i+1 to i+7.
constexpr std::uint32_t kLinkWindow = 8;
constexpr std::uint32_t kLinkChildren = 9;
constexpr std::size_t kRankedOrigins = 5;
// The longest run parsed, in sectors (the validator's read window).
constexpr std::uint32_t kMaxRunSectors = 0x20000;
// A lost volume's sector count: unbounded.
constexpr std::uint64_t kLostVolumeSectors = 1ull << 48;

// The whole step. `summaries` are the runs in LBA order (the LBA of each
// is its record's), `files` the carved files of the ten heap-signature
// types. True when any run was collected.
bool FindLostExfatVolumes(std::vector<CPartInfo>& results, platform::StatusWord& state, SectorSource& disk,
                          std::vector<CExfatDirInfo> summaries, std::vector<ExfatSignatureFile> files);

// The summaries whose run no parse has read.
std::vector<CExfatDirInfo> CollectExfatDirInfos(std::vector<CExfatDirInfo> summaries);
// The smallest sub-directory size that dominates from `from` on, and its
// tally (10 when it won at once); 0 when none.
std::uint32_t DominantSubdirSize(const std::vector<CExfatDirInfo>& pool, std::size_t from, std::uint32_t& votes);
// Whether `size` gathers kSegmentVotes votes from `from` on, more than
// `current` has by then, before `current` gathers as many.
bool ExfatSizeTakesOver(const std::vector<CExfatDirInfo>& pool, std::size_t from, std::uint32_t size,
                        std::uint32_t current);
bool SplitExfatDirsByClusterSize(const std::vector<CExfatDirInfo>& pool, std::vector<ExfatSizeSegment>& segments);
// Heap ranges of a segment's directories (indexes within them), each with
// its cluster size. A segment is cut by its sub-folders' length, which is a
// whole number of clusters: every power of two that divides `maxSpc` is
// tried (up to exFAT's largest cluster), and each directory votes for the
// heap and cluster size its children agree on, so that a card whose folders
// all span several clusters, or two cards of other cluster sizes in one
// segment, each get their own.
bool HeapStartBySignatures(std::uint32_t maxSpc, const std::vector<CExfatDirInfo>& dirs,
                           const std::vector<ExfatSignatureFile>& files, std::vector<ExfatHeapRange>& ranges);
bool MatchExfatDirLinks(std::uint32_t segmentFirst, std::size_t poolSize, const std::vector<CExfatDirInfo>& dirs,
                        std::uint32_t maxSpc, std::vector<ExfatHeapRange>& ranges);
// A heap is an origin with a cluster size; candidates without one take `spc`.
bool GroupHeapCandidates(std::vector<ExfatHeapCandidate> candidates, std::size_t dirCount, std::uint32_t spc,
                         std::vector<ExfatHeapRange>& ranges);
void AdjustHeapRanges(std::vector<ExfatHeapRange>& ranges, const std::vector<CExfatDirInfo>& pool);

// The found-exFAT record of a lost volume whose heap starts at `heapStart`.
// A heap at or beyond LBA 2^32 is described by a start LBA that carries the
// high bits.
void MakeLostExfatRecord(CPartInfo& part, std::uint64_t heapStart, std::uint32_t spc, const std::string& openPath);

// Parses the run's entries under `parentId`; false when its LBA was read
// already, a stop was requested, or nothing was parsed.
bool ParseFoundExfatDir(platform::StatusWord& state, SectorSource& disk, CPartInfo& part, std::uint64_t lba,
                        std::uint32_t sectors, std::uint32_t parentId, bool rootRun);

}  // namespace exfat
