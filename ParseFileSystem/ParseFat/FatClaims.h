// The claims on a FAT volume's clusters, for the record's tables: the chains
// of its live files and folders as the FAT links them.
#pragma once

#include "Base/PartInfo.h"

namespace fat {

// Builds the record's claims from its nodes and its FAT (FAT16, FAT32 and
// found FAT32 volumes holding a FAT): each live folder's chain and the
// FAT32 root's, to its end; each live file's chain as far as its size
// reaches (its runs, as GetFatNodeRuns gives them), except a chain lost
// with the FAT, whose runs are a guess and claim nothing. Deleted nodes
// claim nothing: their runs are the free clusters already. No claims
// without a FAT in memory.
void BuildFatClaims(CPartInfo& part);

}  // namespace fat
