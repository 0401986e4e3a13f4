// What the user sees of a parsed partition: its existing files and its
// deleted files as two records, only the recycle bin and the lost files for
// an emptied recycle bin, or the chosen folder when the scan place was one.
// The Base.dat switch "NoPickFile" = "1" passes every record on whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/PartInfo.h"

// Which files a subtree pass keeps.
enum PickMode : int {
    kPickNone = 0,      // no file
    kPickDeleted = 1,   // deleted entries
    kPickExisting = 2,  // existing entries
};

// Appends the record or records that stand for a parsed partition: mode 2
// the deleted files only, mode 5 the recycle-bin and lost-files folders
// only, any other mode the existing files and then the deleted files. The
// partition's own table is freed where it is not appended.
void PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t recoveryMode);

// The same for a scan of a folder below a volume's root: the records are
// cut down to that folder (the deleted files' record keeps the recycle-bin
// and lost-files folders too); a record without a file there is dropped.
void BuildLostAndRecycle(std::vector<CPartInfo>& results, std::uint32_t recoveryMode, CPartInfo& part);

// Splits the source into its existing files (pick state 1, kept in the
// source) and a clone of its deleted files (pick state 2). False with
// "NoPickFile" set or when the source has no nodes.
bool PickNodes(CPartInfo& source, CPartInfo& destination);

// Filters a folder's subtree in place by the mode: files that do not fit are
// freed, folders left without children are freed. A deleted folder keeps its
// whole subtree for deleted files and holds no existing ones. False when the
// folder was removed (the root never is).
bool PickSubtree(CPartInfo& part, std::uint32_t folderId, PickMode mode);

// A clone holding only the recycle-bin folders (root children named by the
// "RecycleBin" text or, where "NoFixRecycle" kept it, "$RECYCLE.BIN") and
// the lost-files folder; false when they hold no file.
bool BuildRecycleBinPart(CPartInfo& source, CPartInfo& destination);

// Cuts the record down to the subtrees at the paths ("/"-separated, from the
// volume's root) and the folders leading to them. False, record unchanged,
// when no file lies there.
bool KeepPlacePaths(CPartInfo& part, const std::vector<std::string>& paths);

// The scan place as a path from its volume's root ("Photos/2010" for the
// place /media/usb/Photos/2010 on the volume mounted at /media/usb;
// "Shared/Photos/2010" when that mount shows the volume's folder Shared).
std::string PlacePathInVolume(const CPartInfo& scanPart);

// The root, the folders along the path and the subtree at its end; where
// several children of a folder carry a component's name, every one of them.
bool CollectPathNodes(CPartInfo& part, std::string path, std::vector<std::uint32_t>& ids);
// The node and everything below it, depth first in child order.
bool CollectSubtreeIds(CPartInfo& part, std::uint32_t id, std::vector<std::uint32_t>& ids);
// The first present child of the folder whose name is exactly the text.
bool FindChildByName(std::uint32_t parentId, CPartInfo& part, std::u16string_view name, std::uint32_t& id);
// Takes the first component off a "/"-separated path.
bool SplitFirstPathPart(std::string& path, std::string& first);
// Keeps exactly the listed nodes and the root (ids 1-3 untouched), freeing
// the rest, and links the table again. The lost-files folder stays only
// when listed or when linking put orphans into it.
void KeepListedNodes(std::vector<std::uint32_t> ids, CPartInfo& part);
