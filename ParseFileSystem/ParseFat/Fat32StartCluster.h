// Restores the start cluster of deleted FAT32 entries. Some systems clear the
// high 16 bits of a deleted entry's start cluster, others keep them, so a
// deleted entry whose high word is 0 on a volume past 65,536 clusters may
// point 65,536 clusters (or a multiple) before its data, or right at it: its
// stored start is one candidate among the clusters with its low word. After
// a deep scan has run to its end, the candidates are weighed by what the
// medium shows: the type the scan found on a cluster's first sector, the
// fill of the file's last sector, a folder's "." and ".." entries. A start
// that the medium singles out, or the stored one as the only free place,
// is the entry's. What those leave, with or without a scan, the bytes at
// the candidates weigh (Fat32StartBytes.h): a file's own signature and
// format check, or the stored start where the volume's deleted entries
// keep high words and no other deleted file claims it. Among several still,
// the clusters of entries created at about the same time choose, and the
// start is a guess (kNodeStartGuessed): its copy is never counted whole.
// One deleted entry that kept its high word says nothing of another's
// place, only of the system that deleted them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/FatScanFindings.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"
#include "Platform/StatusWord.h"

namespace fat {

class StartByBytes;

// Type id of the scan hit on the first sector of each cluster (index =
// cluster number), 0 where none.
using ClusterTypeMap = std::vector<std::uint16_t>;

// Largest map kept, in entries.
constexpr std::uint64_t kMaxClusterTypeMap = 0x4000000;

// Builds the map of a FAT32 (or found FAT32) record from the scan's hits;
// empty for other types, without hits, or without a usable geometry.
void BuildClusterTypeMap(const CPartInfo& part, std::span<const ScanSectorHit> hits, ClusterTypeMap& map);
// The same from the installed scan findings.
void BuildClusterTypeMap(const CPartInfo& part, ClusterTypeMap& map);

// Forgets what the restoration learnt of the record's nodes: a parse of the
// record begins (its node table starts anew).
void ResetDeletedHighWordEvidence(CPartInfo& part);
// Whether a deleted entry among the record's nodes looked at so far kept its
// start cluster's high word: the system that deleted it keeps high words.
// Only a preference among candidates nothing else tells apart; it never
// confirms a start.
bool DeletedEntriesKeepHighWord(const CPartInfo& part);

// For the nodes with ids firstId to endId - 1 whose start cluster has no
// high word, on FAT32 records past 65,536 clusters: after a completed scan,
// chooses the start of deleted directories, and of deleted files (not
// empty ones) when repairFiles is set; without one, a deleted file
// (repairFiles, not empty) whose stored start is not the one free place it
// can begin takes the start the bytes at its candidates confirm, else it
// is marked a guess. False when not applicable or when runState is 2 (then
// it stops after the node at hand). Before it changes any, the nodes not
// looked at yet up to endId are looked at for deleted entries that kept
// their high word (DeletedEntriesKeepHighWord).
bool FixFat32DeletedStartCluster(CPartInfo& part, std::uint32_t firstId, const ClusterTypeMap& map,
                                 std::int32_t runState, std::uint32_t endId, bool repairFiles,
                                 SectorSource* disk = nullptr);

// The candidates of a deleted entry: the clusters with its low word (its
// stored start too) that are free and leave room for its size; with `disk`
// (here and above), none past the stored start whose first sector reads as
// zeros, never written since the volume was made. A folder
// takes the candidate that holds a folder sector in the map (of several,
// the one whose ".." names its parent), and keeps its stored start only
// when that is the one candidate; with none it gets no start (the low word
// alone would walk another cluster). A file takes the candidate that carries
// its type in the map and whose last sector's fill matches its size, as far
// as those tell; one left that they point at, or the stored start as the
// one candidate, is confirmed; of several, the one `bytes` confirms
// (StartByBytes::Confirm); else they go to GuessClusterFromNeighbours.
// True when the start was chosen (it may be the stored one).
bool GuessDeletedStartCluster(CPartInfo& part, const ClusterTypeMap& map, CFileNode& node,
                              SectorSource* disk = nullptr, StartByBytes* bytes = nullptr);
// A deleted file's start among `pool` (its candidates when empty) that
// nothing on the medium tells apart: the cluster the entries created at
// about the same time point at, and the node is marked kNodeStartGuessed.
// False (nothing changed) when the stored start is the one candidate, or
// there is none.
bool GuessClusterFromNeighbours(CPartInfo& part, CFileNode& node, std::vector<std::uint32_t> pool = {});

struct NeighbourCluster {
    PackedTime timeDifference;  // between the packed creation times
    std::uint32_t cluster;
};
// Clusters proposed by the entries near the node in the table (their high
// word, the node's low word), free in the FAT, ascending by the difference
// of creation times. True when any was found.
bool FindNeighbourClusters(CPartInfo& part, std::uint32_t nodeId, std::vector<NeighbourCluster>& list);

}  // namespace fat
