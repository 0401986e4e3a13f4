// The claims on an exFAT volume's clusters, for the record's tables: the
// chains of its live files and folders and of its own tables, and what its
// allocation bitmap marks in use.
#pragma once

#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"

namespace exfat {

// Builds the record's claims from its nodes, its FAT and its bitmap (the
// record's second table, when it holds one): the root folder's chain; the
// clusters of the allocation bitmap and the up-case table the root's first
// sector names; each live folder's clusters (contiguous by its size, or its
// FAT chain, which ends at its end mark and at an entry that cannot be
// followed); each live file's runs (GetExfatNodeRuns) unless they are a
// guess; and the bitmap's set bits as sectors in use. Without a bitmap,
// when the walk lost live folders (`foldersLost`), the live files those
// held claim nothing: no cluster can be told free, and the whole heap
// counts as in use. Call it before the nodes are linked: a linked folder's
// size is the total of its files.
void BuildExfatClaims(CPartInfo& part, SectorSource& disk, bool foldersLost = false);

}  // namespace exfat
