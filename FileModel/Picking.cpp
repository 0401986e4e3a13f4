/*
 * Turns a parsed partition's node table into the records shown to the user. PickAndRecycle and
 * BuildLostAndRecycle choose by recovery mode between PickNodes and BuildRecycleBinPart. PickNodes
 * clones the record, then filters the source down to existing files and the clone down to deleted
 * ones through PickSubtree. BuildRecycleBinPart keeps only the recycle-bin and lost-files
 * subtrees. For a folder scan, PlacePathInVolume turns the scan place into a path from the volume
 * root, and KeepPlacePaths cuts each record down to it through CollectPathNodes and
 * KeepListedNodes. Every filter frees nodes and then relinks or compacts, so ids gathered before a
 * compaction are gathered again after it.
 */
#include "FileModel/Picking.h"

#include <algorithm>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/DeepScanParam.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TreeWalk.h"
#include "FileModel/TypeFolders.h"

namespace {

// Only the exact text "1" turns picking off; any other value leaves it on.
bool pickingOff() { return GetBaseCfg("NoPickFile") == "1"; }

// Both deleted kinds count: PickSubtree treats a deleted folder as holding nothing that exists.
bool isDeleted(const CFileNode& n) { return n.kind() == kKindDeletedFile || n.kind() == kKindDeletedFolder; }

// A file fits only the matching mode and kPickNone fits none, so on an existing-files pass every
// file below a deleted folder is freed.
bool fileFits(const CFileNode& n, PickMode mode) {
    return (mode == kPickDeleted && n.kind() == kKindDeletedFile) || (mode == kPickExisting && n.kind() == kKindFile);
}

// Callers use this to refuse a cut that would leave only folders: it looks for a present node that
// is not a folder.
bool holdsPresentFile(CPartInfo& part, const std::vector<std::uint32_t>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](std::uint32_t id) {
        const CFileNode* n = GetFileNode(part, id);
        return n && !n->isFolder();
    });
}

// The present children of the folder named exactly so, in child order:
// a deleted and a live folder of one name both count.
std::vector<std::uint32_t> childrenNamed(CPartInfo& part, std::uint32_t parentId, std::u16string_view name) {
    std::vector<std::uint32_t> found;
    const CFileNode* parent = GetFileNode(part, parentId);
    if (!parent || !parent->isFolder() || name.empty())
        return found;
    // Every match is collected, unlike FindChildByName, which stops at the first.
    for (std::uint32_t k = 0; k < parent->childCount; ++k)
        if (const CFileNode* child = GetFileNode(part, parent->childIds[k]); child && NodeName(*child) == name)
            found.push_back(child->id);
    return found;
}

// The recycle-bin folders below the root: named by the "RecycleBin" text
// once repaired, by their own name where "NoFixRecycle" kept it.
std::vector<std::uint32_t> recycleBinFolders(CPartInfo& part) {
    // Bins named by the translated text come first, in child order; the second pass adds folders
    // that IsRecycleBinNode recognises under other names, skipping ids already found.
    std::vector<std::uint32_t> bins = childrenNamed(part, kRootNodeId, utf8ToUtf16(GetLangText("RecycleBin")));
    std::vector<std::uint32_t> all;
    if (const CFileNode* root = GetFileNode(part, kRootNodeId))
        GetChildNodes(part, *root, all, false);
    for (std::uint32_t id : all)
        if (const CFileNode* n = GetFileNode(part, id);
            n && n->isFolder() && IsRecycleBinNode(*n) && std::find(bins.begin(), bins.end(), id) == bins.end())
            bins.push_back(id);
    return bins;
}

std::vector<std::string> deletedPlacePaths(CPartInfo& part, const std::string& place) {
    // The scan place, then the translated recycle-bin and lost-files names as root-level paths;
    // each bin under another name is added after them so that KeepPlacePaths keeps it too.
    std::vector<std::string> paths{place, GetLangText("RecycleBin"), GetLangText("FileLost")};
    for (std::uint32_t id : recycleBinFolders(part))
        if (const std::string name = utf16ToUtf8(NodeName(*GetFileNode(part, id))); name != paths[1])
            paths.push_back(name);
    return paths;
}

}  // namespace

bool PickSubtree(CPartInfo& part, std::uint32_t folderId, PickMode mode) {
    // A missing start folder leaves the table untouched.
    if (!GetFileNode(part, folderId))
        return false;
    // Depth first without recursion: a crafted volume may nest folders
    // deeper than any stack. A folder's result goes into its parent's lists.
    struct Frame {
        std::uint32_t id;
        PickMode mode;
        std::uint32_t next = 0;
        std::vector<std::uint32_t> kept, dropped;
    };
    std::vector<Frame> stack;
    // The vector is indexed by id; each id entered is below the node count because GetFileNode
    // returned a node for it. A folder listed twice, or reached again through a loop of child
    // lists, is not walked a second time.
    std::vector<char> seen(part.nodes().nodeCount, 0);
    // Pushes the folder, or answers at once for a deleted folder whose whole
    // subtree stays.
    auto enter = [&](std::uint32_t id, PickMode m) -> bool {
        seen[id] = 1;
        if (isDeleted(*GetFileNode(part, id))) {
            if (m == kPickDeleted)
                return true;
            // Example: on an existing-files pass, a deleted folder holding three files loses all
            // three, is then left without children, and is released by SetChildIds.
            m = kPickNone;  // nothing below a deleted folder exists
        }
        stack.push_back(Frame{id, m, 0, {}, {}});
        return false;
    };
    // A deleted start folder on a deleted-files pass answers true at once, with nothing changed.
    if (enter(folderId, mode))
        return true;
    for (;;) {
        CFileNode* folder = GetFileNode(part, stack.back().id);
        // The frame's index advances before the child is looked at, so each slot is visited once,
        // even when the child is then pushed.
        if (stack.back().next < folder->childCount) {
            const std::uint32_t c = folder->childIds[stack.back().next++];
            // The root is never taken as a child, so a child list that names it cannot start the
            // whole tree again.
            CFileNode* child = c == kRootNodeId ? nullptr : GetFileNode(part, c);
            if (!child)
                continue;  // an empty slot is left out of the rebuilt list
            // f is not used after enter pushes a frame, since the push can move the stack's
            // storage. enter answers true only without pushing, so stack.back() is still this
            // frame then.
            Frame& f = stack.back();
            if (child->isFolder()) {
                if (seen[c])
                    f.dropped.push_back(c);  // listed twice: kept once
                else if (enter(c, f.mode))
                    stack.back().kept.push_back(c);
                continue;
            }
            if (fileFits(*child, f.mode)) {
                f.kept.push_back(c);
            } else {
                // The id in dropped makes SetChildIds rebuild the list without it.
                FreeFileNode(child);
                f.dropped.push_back(c);
            }
            continue;
        }
        // All children are done: the list is rebuilt from kept, and the folder itself is released
        // when nothing was kept.
        const bool keep = SetChildIds(*folder, stack.back().kept, stack.back().dropped);
        const std::uint32_t id = stack.back().id;
        stack.pop_back();
        if (stack.empty())
            return keep;
        (keep ? stack.back().kept : stack.back().dropped).push_back(id);
    }
}

bool PickNodes(CPartInfo& source, CPartInfo& destination) {
    if (pickingOff())
        return false;
    // The clone is taken before either filter, so both records start from the same tree and the
    // same ids.
    if (!ClonePartInfo(source, destination))
        return false;
    // A record whose node count does not pass the root's id, or whose root slot is empty, is left
    // unfiltered; true is still returned.
    if (source.nodes().nodeCount > kRootNodeId && GetFileNode(source, kRootNodeId)) {
        PickSubtree(source, kRootNodeId, kPickExisting);
        source.nodes().fileCount = CountTreeFiles(source);
        // Pick state 1 marks the existing files and 2 the deleted files.
        source.pickState = 1;
        CompactNodeTable(source);
    }
    if (destination.nodes().nodeCount > kRootNodeId && GetFileNode(destination, kRootNodeId)) {
        PickSubtree(destination, kRootNodeId, kPickDeleted);
        destination.nodes().fileCount = CountTreeFiles(destination);
        destination.pickState = 2;
        CompactNodeTable(destination);
    }
    return true;
}

bool BuildRecycleBinPart(CPartInfo& source, CPartInfo& destination) {
    // The clone compacts the source, which can renumber its nodes: the ids
    // are collected after that, so they name the same nodes in the clone.
    CompactNodeTable(source);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t bin : recycleBinFolders(source))
        CollectSubtreeIds(source, bin, ids);
    std::vector<std::uint32_t> lost;
    CollectSubtreeIds(source, kLostNodeId, lost);
    ids.insert(ids.end(), lost.begin(), lost.end());
    // The check runs on the source before cloning, so a bin holding no file costs no copy.
    if (!holdsPresentFile(source, ids))
        return false;
    if (!ClonePartInfo(source, destination))
        return false;
    KeepListedNodes(std::move(ids), destination);
    CompactNodeTable(destination);
    return true;
}

void PickAndRecycle(std::vector<CPartInfo>& results, CPartInfo& part, std::uint32_t recoveryMode) {
    if (pickingOff()) {
        results.push_back(part);
        return;
    }
    CPartInfo deleted;
    // In cluster-bounded modes only the built record is appended: kRecoverDeleted picks deleted
    // files, and any other such mode builds the recycle-bin record.
    if (IsClusterBoundedMode(recoveryMode)) {
        const bool made =
            recoveryMode == kRecoverDeleted ? PickNodes(part, deleted) : BuildRecycleBinPart(part, deleted);
        if (made)
            results.push_back(deleted);
        // The partition's table is freed even when nothing was appended, because the partition
        // itself is not passed on in this branch.
        FreeNodeTable(part);
        return;
    }
    const bool picked = PickNodes(part, deleted);
    // Appended after PickNodes, the partition holds only its existing files; if picking failed
    // after the switch check, it goes out whole.
    results.push_back(part);
    if (picked)
        results.push_back(deleted);
}

void BuildLostAndRecycle(std::vector<CPartInfo>& results, std::uint32_t recoveryMode, CPartInfo& part) {
    if (pickingOff()) {
        results.push_back(part);
        return;
    }
    // The place comes from the scan partition, not from part.
    const std::string place = PlacePathInVolume(GetScanPart());
    CPartInfo deleted;
    if (IsClusterBoundedMode(recoveryMode)) {
        // A failed pick appends nothing and leaves part's table as it is.
        if (!PickNodes(part, deleted))
            return;
        FreeNodeTable(part);
        // A record with no file at its paths is freed instead of appended, so no empty record
        // reaches results.
        if (KeepPlacePaths(deleted, deletedPlacePaths(deleted, place)))
            results.push_back(deleted);
        else
            FreeNodeTable(deleted);
        return;
    }
    const bool picked = PickNodes(part, deleted);
    // The existing-files record keeps only the place itself; the deleted record also keeps the
    // recycle-bin and lost-files folders.
    if (KeepPlacePaths(part, {place}))
        results.push_back(part);
    else
        FreeNodeTable(part);
    if (!picked)
        return;
    if (KeepPlacePaths(deleted, deletedPlacePaths(deleted, place)))
        results.push_back(deleted);
    else
        FreeNodeTable(deleted);
}

std::string PlacePathInVolume(const CPartInfo& scanPart) {
    std::string place = scanPart.placePath;
    std::string root = scanPart.volumePath;
    // Trailing slashes are dropped, so "/media/usb/" matches like "/media/usb".
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    // The prefix must end at a component boundary: with root "/media/usb", the path
    // "/media/usb2/x" is not inside it.
    if (!root.empty() && place.compare(0, root.size(), root) == 0 &&
        (place.size() == root.size() || place[root.size()] == '/')) {
        // A bind mount or a subvolume shows a folder of the volume at its
        // mount point: the path inside the volume begins with that folder.
        place = scanPart.mountRoot + "/" + place.substr(root.size());
    }
    // One "/" between components, none around them.
    std::string path;
    // Trace: with mountRoot "" and place "/media/usb/Photos/2010", the place becomes
    // "//Photos/2010", and this loop skips both leading slashes to give "Photos/2010".
    for (char c : place)
        if (c != '/' || (!path.empty() && path.back() != '/'))
            path += c;
    // A place equal to the volume root ends as the empty string, which CollectPathNodes refuses,
    // so KeepPlacePaths keeps nothing for it.
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

bool KeepPlacePaths(CPartInfo& part, const std::vector<std::string>& paths) {
    std::vector<std::uint32_t> all;
    for (const std::string& path : paths) {
        std::vector<std::uint32_t> ids;
        // A path that is not found adds nothing; the others still count.
        if (CollectPathNodes(part, path, ids))
            all.insert(all.end(), ids.begin(), ids.end());
    }
    // Nothing is freed unless a file lies under the kept paths, so a false answer leaves the
    // record as it was.
    if (!holdsPresentFile(part, all))
        return false;
    KeepListedNodes(std::move(all), part);
    CompactNodeTable(part);
    return true;
}

bool CollectPathNodes(CPartInfo& part, std::string path, std::vector<std::uint32_t>& ids) {
    if (path.empty())
        return false;
    const CFileNode* root = GetFileNode(part, kRootNodeId);
    if (!root || !root->isFolder())
        return false;
    ids.clear();
    ids.push_back(kRootNodeId);
    // Every child of the name leads on: a folder deleted and made again
    // under one name is two folders, and the place is in both.
    std::vector<std::uint32_t> at{kRootNodeId};
    // The path must not start with "/": SplitFirstPathPart would take all of it as one name. A
    // component found under none of the current folders fails the whole path.
    for (std::string name; SplitFirstPathPart(path, name);) {
        std::vector<std::uint32_t> next;
        const std::u16string wanted = utf8ToUtf16(name);
        for (std::uint32_t folder : at) {
            const std::vector<std::uint32_t> found = childrenNamed(part, folder, wanted);
            next.insert(next.end(), found.begin(), found.end());
        }
        if (next.empty())
            return false;
        at = std::move(next);
    }
    // The folders along the way: each kept node's parents up to the root.
    for (std::uint32_t end : at) {
        std::uint32_t up = GetFileNode(part, end)->parentId;
        // Bounded by the node count, so a loop of parent ids ends; the walk also stops at the root
        // or at a missing parent.
        for (std::uint32_t steps = 0; up != kRootNodeId && steps < part.nodes().nodeCount; ++steps) {
            const CFileNode* n = GetFileNode(part, up);
            if (!n)
                break;
            ids.push_back(up);
            up = n->parentId;
        }
    }
    // Duplicates do no harm, since KeepListedNodes sorts and de-duplicates.
    ids.push_back(kRootNodeId);
    for (std::uint32_t end : at)
        CollectSubtreeIds(part, end, ids);
    // ids holds at least the root here, so a path that matched answers true.
    return !ids.empty();
}

bool CollectSubtreeIds(CPartInfo& part, std::uint32_t id, std::vector<std::uint32_t>& ids) {
    auto enter = [&](std::uint32_t at, WalkFrame& self, WalkFrame* parent) {
        // Only the start node may be the root; the root met again as a child is skipped, so a
        // looping child list cannot walk the tree twice.
        const CFileNode* n = parent && at == kRootNodeId ? nullptr : GetFileNode(part, at);
        if (!n)
            return false;
        ids.push_back(at);
        if (!n->isFolder())
            return false;
        // A file ends the descent; a folder hands WalkTree its child array and count.
        self.kids = n->childIds;
        self.count = n->childCount;
        return true;
    };
    WalkTree<WalkFrame>(id, part.nodes().nodeCount, enter, [](WalkFrame&, WalkFrame*) {});
    return !ids.empty();
}

bool FindChildByName(std::uint32_t parentId, CPartInfo& part, std::u16string_view name, std::uint32_t& id) {
    const CFileNode* parent = GetFileNode(part, parentId);
    if (!parent || !parent->isFolder() || name.empty())
        return false;
    for (std::uint32_t k = 0; k < parent->childCount; ++k) {
        const CFileNode* child = GetFileNode(part, parent->childIds[k]);
        if (child && NodeName(*child) == name) {
            id = child->id;
            return true;
        }
    }
    return false;
}

bool SplitFirstPathPart(std::string& path, std::string& first) {
    if (path.empty())
        return false;
    const std::size_t slash = path.find('/');
    // "a/b/c" gives "a", then "b", then "c"; a leading slash makes the whole rest one component,
    // so "/b" stays "/b".
    if (slash == std::string::npos || slash == 0) {
        first = std::move(path);
        path.clear();
    } else {
        first = path.substr(0, slash);
        path.erase(0, slash + 1);
    }
    return true;
}

void KeepListedNodes(std::vector<std::uint32_t> ids, CPartInfo& part) {
    // The root is always kept.
    ids.push_back(kRootNodeId);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const std::uint32_t count = part.nodes().nodeCount;
    // Freeing starts at the lost-files folder's id, so ids below it are kept whatever the list
    // says; binary_search relies on the sort above.
    for (std::uint32_t id = kLostNodeId; id < count; ++id) {
        CFileNode* n = GetFileNode(part, id);
        if (n && !std::binary_search(ids.begin(), ids.end(), id))
            FreeFileNode(n);
    }
    // Repair linking sends nodes whose parents were freed to the lost-files folder.
    LinkFileNodes(part, true);
    // Linking makes a lost-files folder to take orphans. One that was not
    // kept and took none is no part of the place: it would show as an
    // empty folder beside it.
    if (std::binary_search(ids.begin(), ids.end(), kLostNodeId))
        return;
    CFileNode* lost = GetFileNode(part, kLostNodeId);
    if (lost && lost->childCount == 0) {
        if (CFileNode* root = GetFileNode(part, kRootNodeId))
            RemoveChildId(*root, kLostNodeId);
        FreeFileNode(lost);
    }
}
