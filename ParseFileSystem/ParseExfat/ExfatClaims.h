// The claims on an exFAT volume's clusters, for the record's tables: the
// chains of its live files and folders and of its own tables, and what its
// allocation bitmap marks in use.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseExfat/ExfatDirWalk.h"
#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"

namespace exfat {

// An allocation bitmap the device gave only in part, which the record does
// not keep: its bytes, zeros where they were lost, and the stretches
// [first, end) of them lost.
struct ExfatBitmapPart {
    std::vector<std::byte> bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lost;
};

// Whether the boot sector says the volume was not cleanly unmounted
// (VolumeFlags' VolumeDirty bit): its bitmap may lag behind its entries.
bool ExfatVolumeDirty(const CPartInfo& part);

// Builds the record's claims from its nodes, its FAT and its bitmap (the
// record's second table, when it holds one; else `partial`, the part of it
// that could be read): the root folder's chain; the clusters of the
// allocation bitmap and the up-case table the root's first sector names;
// each live folder's clusters (contiguous by its size, or its FAT chain,
// which ends at its end mark and at an entry that cannot be followed); each
// live file's runs (GetExfatNodeRuns) unless they are a guess; and the
// bitmap's set bits as sectors in use. A whole bitmap of a volume that was
// cleanly unmounted keeps up with the entries: its clear bits are clusters
// no live file may hold (ClusterClaims::MarkedFree). When the walk lost
// live folders (`notes`' foldersLost), the clusters whose bits could not be
// read (the whole heap without a bitmap) cannot be told free, and their use
// counts as not known.
//
// A live file or folder whose entry set's checksum fails (`notes`'
// unproved) is damaged in a field that may be its lengths or its first
// cluster: what it claims is no evidence against the sound ones. It holds
// the clusters of its chain (from its first cluster when contiguous) up to
// the first one a sound claimant holds or a bitmap that keeps up calls
// free, and claims only those. A file whose larger length fits them keeps
// its lengths; one whose larger length passes them and whose smaller one
// fits (a length damaged upward: one bit of a data length makes a 3 KB
// file a megabyte one over its neighbours) takes the smaller as its size,
// its bytes all its own; one whose smaller length passes them too is
// marked damaged (kNodeDamaged) and claims nothing. A file found past a
// folder's end entry (`notes`' pastEnd, kNodeLiveData) loses
// kNodeLiveData when its runs meet a live claimant's: its clusters are
// another file's now. Call it before the nodes are linked: a linked
// folder's size is the total of its files.
void BuildExfatClaims(CPartInfo& part, SectorSource& disk, const ExfatWalkNotes* notes = nullptr,
                      const ExfatBitmapPart* partial = nullptr);

}  // namespace exfat
