// Restores the start cluster of deleted FAT32 entries. Some systems clear the
// high 16 bits of a deleted entry's start cluster, others keep them, so a
// deleted entry whose high word is 0 may point 65,536 clusters (or a multiple)
// before its data, or right at it. After a deep scan has run to its end, the
// clusters with the surviving low word (the stored one among them) are
// weighed by what the medium shows: the type the scan found on a cluster's
// first sector, the fill of the file's last sector, a folder's "." and ".."
// entries. The clusters of entries created at about the same time choose
// among those, or, where nothing confirms any, give a start that is a guess
// (kNodeStartGuessed): its copy is never counted whole. On a volume whose
// deleted entries show that high words are kept, a stored start that nothing
// moves stays.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/FatScanFindings.h"
#include "Platform/StatusWord.h"

namespace fat {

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
// start cluster's high word: the system that deleted it keeps high words, so
// a deleted entry's stored start is its own unless the medium shows otherwise.
bool DeletedEntriesKeepHighWord(const CPartInfo& part);

// Restores start clusters for the nodes with ids firstId to endId - 1:
// deleted directories always, deleted files when repairFiles is set. Only for
// FAT32 records and only after a completed scan. False when not applicable
// or when runState is 2 (then it stops after the node at hand). Before it
// changes any, the nodes not looked at yet up to endId are looked at for
// deleted entries that kept their high word (DeletedEntriesKeepHighWord).
bool FixFat32DeletedStartCluster(CPartInfo& part, std::uint32_t firstId, const ClusterTypeMap& map,
                                 std::int32_t runState, std::uint32_t endId, bool repairFiles);

// Proposes the clusters with the node's low word (its stored start too) that
// are free and carry the node's type in the map, and picks one; true when
// the start cluster was chosen (it may be the stored one). On a volume that
// keeps high words a stored start among the candidates stays; a folder with
// no candidate keeps its stored start there, and gets none elsewhere.
bool GuessDeletedStartCluster(CPartInfo& part, const ClusterTypeMap& map, CFileNode& node);
// For a deleted file no candidate fits: its stored start when the fill of its
// last sector confirms it, else the cluster of an entry created at about the
// same time whose fill confirms it. Else, where the volume keeps high words,
// the stored start stays (false); elsewhere the nearest entry's cluster is
// taken as a guess and the node is marked kNodeStartGuessed (true).
bool GuessClusterFromNeighbours(CPartInfo& part, CFileNode& node);

struct NeighbourCluster {
    PackedTime timeDifference;  // between the packed creation times
    std::uint32_t cluster;
};
// Clusters proposed by the entries near the node in the table (their high
// word, the node's low word), free in the FAT, ascending by the difference
// of creation times. True when any was found.
bool FindNeighbourClusters(CPartInfo& part, std::uint32_t nodeId, std::vector<NeighbourCluster>& list);

}  // namespace fat
