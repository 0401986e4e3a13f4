// Operations on the node table of one partition record: lookups, adding
// nodes with their folder totals, linking the table into a tree, grouping
// the lost files, compaction, deep copies and release.
//
// Parent ids come from damaged media and may form chains that loop: every
// walk here is bounded by the node count and keeps a visited set, and with
// orphan repair a node that the root cannot reach goes to the lost-files
// folder. No operation takes a lock: the caller owns the record meanwhile.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"

// ---- lookup ----
// The node of the id, or null when the id is 0, not below the node count,
// its page is absent or its slot is empty.
CFileNode* GetFileNode(CPartInfo& part, std::uint32_t id);
// The slot of the id, allocating its page; null for 0 and ids of 2,000,000 on.
CFileNode* GetFileNodeSlot(CPartInfo& part, std::uint32_t id);
CClassNode* GetClassNode(CPartInfo& record, std::uint32_t id);
CClassNode* GetClassNodeSlot(CPartInfo& record, std::uint32_t id);
// Nodes held by ids 1 to the node count.
std::uint32_t CountFileNodes(CPartInfo& part);
// The files the tree holds: those the root reaches through folders' child
// lists, each once (what the record's file count must say).
std::uint32_t CountTreeFiles(CPartInfo& part);
// The child ids of a folder but the root (only existing folders with the
// switch); true when at least one was returned.
bool GetChildNodes(CPartInfo& part, const CFileNode& node, std::vector<std::uint32_t>& ids, bool foldersOnly);

// ---- building ----
// Stores the node under its id (0: the next id). The table takes over the
// node's name, child ids and extra block whether it stores the node or not:
// afterwards the caller's record owns nothing. A file's type is set from its
// name's extension unless the record is the carved-files record. With link,
// the node joins its parent's children and a file's size is added to the
// totals of every folder from its parent up to the one below the root.
// Returns the id, or 0 for ids of 2,000,000 and more.
std::uint32_t AddFileNode(CPartInfo& part, CFileNode& node, bool link);
// A fresh folder node with a copy of the name, stored through AddFileNode.
std::uint32_t AddFolderNode(CPartInfo& part, NodeKind kind, std::uint32_t parentId, std::uint32_t id,
                            std::u16string_view name, bool link);
// Stores the root (5, ".") and the lost-files folder (4, "FileLost" text).
void AddRootNodes(CPartInfo& part);
// Replaces the children by the kept ids when any were dropped; a node left
// without children that is not the root is released (false).
bool SetChildIds(CFileNode& node, const std::vector<std::uint32_t>& kept, const std::vector<std::uint32_t>& dropped);
// Stores a class node (0: the next id) and appends it to its parent class
// node; takes over the child ids like AddFileNode. 0 when refused.
std::uint32_t AddClassNode(CPartInfo& record, CClassNode& node);

// Rebuilds every child array from the parent ids, children in ascending id
// order. With repair, a node whose parent is missing or no folder, and any
// node that the root cannot reach (a loop of parents), goes to the
// lost-files folder; the recycle-bin names are repaired afterwards. The
// record's file count becomes the files the rebuilt tree holds.
void LinkFileNodes(CPartInfo& part, bool repair);
// Splits a lost-files folder of more than 300 entries into folders
// "000", "001", ... of 300 entries each.
void GroupLostFiles(CPartInfo& part);

// ---- copying and release ----
// Moves nodes down into released ids when that empties at least one page;
// references to moved ids follow them.
void CompactNodeTable(CPartInfo& part);
// Releases every node and page and the FAT and second buffers; the node
// count stays, every lookup finds nothing.
void FreeNodeTable(CPartInfo& part);
// A deep copy for another table: own name and extra block, no children, no
// file count, no preview, its mark not judged yet. Nothing when the source
// has no name.
void CopyFileNode(const CFileNode& source, CFileNode& target);

// True when `id` is `ancestorId` or lies below it by parent ids (a walk
// bounded by the node count: a loop of parents answers false).
bool IsInsideNode(CPartInfo& part, std::uint32_t id, std::uint32_t ancestorId);

// How many of a node's child ids are filled in (none while it has no list).
inline std::uint32_t childSlots(const CFileNode& n) { return n.childIds ? std::min(n.childCount, n.childCapacity) : 0; }
inline std::uint32_t childSlots(const CClassNode& n) { return n.childIds ? std::min(n.childCount, n.childCapacity) : 0; }
