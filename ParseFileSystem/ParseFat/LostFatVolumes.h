// Rebuilds FAT32 directory trees that no parsed volume reaches, from the
// directory sectors and FAT tables a deep scan found: runs of directory
// sectors are attached to the known FAT32 volume they fit, the rest vote
// for the data origin and cluster size of lost volumes, which are rebuilt
// as found FAT32 records (with a found FAT where one proves consistent with
// the root directory), and what is left becomes lost folders of the volume
// whose extent holds it.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"
#include "Platform/StatusWord.h"

namespace fat {

// One record of the scan, in LBA order: its kind (228 FAT table, 229
// directory sector, anything else only marks an occupied sector), the
// validator's result and size (kind 228), and the directory summary.
struct FoundStructure {
    std::uint8_t kind = 0;
    std::uint8_t result = 0;
    std::uint64_t lba = 0;
    std::uint64_t size = 0;
    const CFatDirSectorInfo* dir = nullptr;
};

// A run of consecutive directory sectors: its first sector, its length and
// the first sector's summary with the following sectors' merged in.
struct FatDirRun {
    std::uint64_t lba = 0;
    std::uint32_t sectors = 1;
    CFatDirSectorInfo info;
};

struct CFatDirLink {
    std::uint64_t lba = 0;
    std::uint32_t parentCluster = 0;
    std::uint32_t ownCluster = 0;
    std::uint32_t parentFound = 0;
    std::uint32_t parentIndex = 0;
};

struct CFatOriginVote {
    std::uint64_t count = 0;
    std::uint64_t origin = 0;  // LBA of cluster 2
    std::uint32_t sectorsPerCluster = 0;
};

struct CFatTableCand {
    std::uint64_t lba = 0;
    std::vector<std::uint8_t> bytes;
};

// Votes of 5 or fewer are dropped from the end while two or more remain; a
// last vote of 3 or fewer goes too.
constexpr std::uint64_t kWeakVote = 5;
constexpr std::uint64_t kWeakLastVote = 3;
// A found FAT lies less than this many sectors before the root it serves.
constexpr std::uint64_t kMaxFatToRootSectors = 0x23000;
// Entries that must prove consistent before a found FAT is taken as proven.
constexpr std::uint32_t kFatProofEntries = 31;
constexpr std::uint64_t kMaxFoundFatBytes = 0x4000000;

// The whole rebuild; appends found FAT32 records (type 15) to `results` and
// lost folders to its FAT32 records. A stop request (state 2) ends it; the
// records built by then stay.
void RebuildLostFatVolumes(std::vector<CPartInfo>& results, SectorSource& disk,
                           std::span<const FoundStructure> infos, platform::StatusWord& state);

// The directory runs of the scan, without those a walk has read.
std::vector<FatDirRun> CollectFoundFatDirs(std::span<const FoundStructure> infos);
// The votes of the "." runs, best first, weak ones dropped.
std::vector<CFatOriginVote> VoteFatDataOrigins(const std::vector<FatDirRun>& runs);
// True when the run fits the known FAT32 volume.
bool MatchFatDirToPart(const CPartInfo& part, const FatDirRun& run);

enum class FatTableMatch {
    None,      // no table lies in range
    Proven,    // more than 31 entries agree with the directories
    Unproven,  // nothing disagrees, but too few entries were checked
    Conflict,  // the table contradicts the directories
};
// Checks the directories of the tree rooted at `rootLba` (each cluster
// once, only clusters that are gathered runs) against the FAT bytes.
FatTableMatch CheckFatDirClusters(SectorSource& disk, std::uint64_t rootLba, std::uint32_t sectorsPerCluster,
                                  const std::vector<std::uint64_t>& gatheredLbas, ByteView fat);

// Builds a found FAT32 record at `origin` with `spc` sectors per cluster and
// the FAT (empty: none), walked from cluster 2, with the gathered runs the
// walk did not reach as lost folders. False when there are no runs.
bool BuildFoundFat32Part(CPartInfo& part, const CFatTableCand* table, SectorSource& disk,
                         const std::vector<FatDirRun>& gathered, std::uint64_t origin, std::uint32_t spc,
                         platform::StatusWord& state);

// Attaches the runs to the record: runs whose parent is not among them get
// a "Dir%08llu" folder and are walked from their cluster, then so is every
// run no walk reached. Runs already read get nothing. The folders made are
// appended to `lostDirs`.
void AttachLostFatDirs(CPartInfo& part, std::vector<FatDirRun> runs, SectorSource& disk,
                       platform::StatusWord& state, std::vector<LostDirEntry>& lostDirs);

}  // namespace fat
