// Restores the start cluster of deleted FAT32 entries. Deleting an entry
// clears the high 16 bits of its start cluster; after a deep scan has run to
// its end, the missing high word is chosen among the free clusters with the
// surviving low word on whose first sector the scan found data of the entry's
// type, helped by the directory structure and by the clusters of entries
// created at about the same time.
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

// Restores start clusters for the nodes with ids firstId to endId - 1:
// deleted directories always, deleted files when repairFiles is set. Only for
// FAT32 records and only after a completed scan. False when not applicable
// or when runState is 2 (then it stops after the node at hand).
bool FixFat32DeletedStartCluster(CPartInfo& part, std::uint32_t firstId, const ClusterTypeMap& map,
                                 std::int32_t runState, std::uint32_t endId, bool repairFiles);

// Proposes the clusters with the node's low word that are free and carry the
// node's type in the map, and picks one; true when the start cluster was set.
bool GuessDeletedStartCluster(CPartInfo& part, const ClusterTypeMap& map, CFileNode& node);
// Takes the cluster that entries created at about the same time suggest.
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
