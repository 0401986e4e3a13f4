// Tree surgery on one partition record's node table after its nodes were
// added: the type and category folders of carved files, packing a
// directory's entries, the deep copy of a record, lost-directory folders and
// their merge into the folders found later, folders a file system lists
// twice, and the copy of a subtree. Every walk is bounded by the node count.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Base/FileNode.h"
#include "Base/FoundFileServices.h"
#include "Base/PartInfo.h"

// Makes sure the folder of a catalogue type (id = type id, named by its
// extension) and its category folder (id 6-12) exist under the root, and
// returns the type's folder; null for a type the catalogue does not hold.
CFileNode* GetTypeFolderNode(CPartInfo& part, std::uint32_t typeId);

// Within ids first to end - 1: live folders first, then the other entries in
// their former order, then empty slots; each node takes its slot's id.
// Parent ids and child lists are not touched: the FAT walk calls it on a
// directory's fresh entries, before any of them has children. Ids up to 5
// never move.
void PackNodeRange(CPartInfo& part, std::uint32_t firstId, std::uint32_t endId);

// A deep copy of the record with tables of its own (the source is compacted
// first). False, destination untouched, when the source has no nodes.
bool ClonePartInfo(CPartInfo& source, CPartInfo& destination);

// A deleted folder "Dir%08llu" of the cluster under the root, linked.
std::uint32_t AddLostDirNode(CPartInfo& part, std::uint64_t cluster, std::uint64_t startLba);

// Moves every child of `from` into the childless folder `to` (a live `to`
// becomes deleted). Nothing when either is no folder, `from` has no
// children, `to` has some, or `to` lies inside `from`.
void MoveChildNodes(CPartInfo& part, CFileNode& from, CFileNode& to);

// Id of the ancestor just below the root (the node itself when its parent is
// the root); false when a parent is missing or the parents loop.
bool GetTopFolderId(CPartInfo& part, const CFileNode& node, std::uint32_t& topId);

// First folder child of the parent whose name equals the text exactly.
CFileNode* FindFolderChild(CPartInfo& part, std::uint32_t parentId, std::u16string_view name);

// Joins folders that a file system lists twice (same start LBA): the
// contents of a "$" folder below a top folder are copied into its childless
// twin outside the recycle bin; other twins pass their children to the one
// created later.
void MergeRecycleBinFolders(CPartInfo& part);

// Childless folders found at a lost directory's LBA take over the lost
// directory's children; the lost-directory folder is freed.
void MergeLostDirs(CPartInfo& part, const std::vector<LostDirEntry>& entries);

// Copies node `nodeId` and its subtree under folder `targetId`, every copy
// shown as deleted, the top one renamed when a name is given; with a name
// that a folder child of the target already has, the subtree's children go
// into that folder instead. False when the node or the target folder is
// missing or the target lies inside the node.
bool CopyNodeTree(CPartInfo& part, std::uint32_t targetId, std::uint32_t nodeId, std::u16string_view name);
