/*
 * Builds and rearranges a partition's node table. It creates type folders under their category
 * folders on demand, packs a range of ids so that present folders come first, and deep-copies a
 * partition's node table. It also merges folders that share a start LBA: recycle-bin "$" folders
 * into twins outside the bin, lost "Dir" folders into found folders, and folder pairs by creation
 * time. CopyNodeTree copies a subtree without recursion, turning present nodes into deleted ones.
 * New nodes take ids at the node count, so merges bound their loops by the count taken when they
 * start.
 */
#include "FileModel/TypeFolders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/NodeTable.h"

namespace {

// Allocator site tags for the blocks that the clone and the child move copy.
constexpr std::uint16_t kSiteCloneFat = 855;
constexpr std::uint16_t kSiteCloneSecond = 862;
constexpr std::uint16_t kSiteCloneName = 875;
constexpr std::uint16_t kSiteCloneChildren = 882;
constexpr std::uint16_t kSiteCloneExtra = 888;
constexpr std::uint16_t kSiteMovedChildren = 937;
// Ids below 6 are never packed, and merges begin at 6.
constexpr std::uint32_t kFirstPackableId = 6;
constexpr std::uint32_t kFirstMergeId = 6;

// A null list or a zero count gives null, not an empty block. The count is widened to 64 bits
// before the byte size is computed.
std::uint32_t* dupIds(const std::uint32_t* ids, std::uint32_t count, std::uint16_t site) {
    if (!ids || count == 0)
        return nullptr;
    auto* copy = static_cast<std::uint32_t*>(MemAlloc(std::uint64_t{count} * sizeof(std::uint32_t), site));
    std::copy_n(ids, count, copy);
    return copy;
}

// A copy, so that callers can add nodes or free the node while they loop over its former children.
std::vector<std::uint32_t> childList(const CFileNode& node) {
    if (!node.childIds)
        return {};
    return {node.childIds, node.childIds + node.childCount};
}

// "Dir" and anything to 11 characters: how the merge recognises an entry's folder.
bool hasLostDirName(const CFileNode& node) {
    std::u16string_view name = NodeName(node);
    // "Dir00000042" passes, and so does "DirABCDEFGH"; only isLostDirFolder also requires the
    // digits.
    return name.size() == 11 && name.substr(0, 3) == u"Dir";
}

// A folder that AddLostDirNode made: deleted, under the root, "Dir" and 8 digits.
bool isLostDirFolder(const CFileNode& node) {
    if (node.kind() != kKindDeletedFolder || node.parentId != kRootNodeId || !hasLostDirName(node))
        return false;
    // The eight units after "Dir" must all be ASCII digits.
    std::u16string_view digits = NodeName(node).substr(3);
    return std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Present folders from id 6 by start LBA, each list in ascending id order.
// Nodes added while a pass runs (copies) take ids at the node count, so
// indexing the ids between the last look and the current count keeps it whole.
class FolderLbaIndex {
public:
    explicit FolderLbaIndex(CPartInfo& part) : part_(part) {}

    const std::vector<std::uint32_t>& folders(std::uint64_t startLba) {
        // Each id is indexed once, under the start LBA it had when first seen, and only when it is
        // a folder then.
        for (std::uint32_t count = part_.nodes().nodeCount; indexedTo_ < count; ++indexedTo_)
            if (const CFileNode* n = GetFileNode(part_, indexedTo_); n && n->isFolder())
                byLba_[n->startLba].push_back(indexedTo_);
        // An unknown LBA gets an empty list. References to map elements survive rehashing when
        // later calls add keys.
        return byLba_[startLba];
    }

private:
    CPartInfo& part_;
    std::uint32_t indexedTo_ = kFirstMergeId;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> byLba_;
};

}  // namespace

CFileNode* GetTypeFolderNode(CPartInfo& part, std::uint32_t typeId) {
    // An existing node with that id is returned as it is, without checking that it is a folder.
    if (CFileNode* folder = GetFileNode(part, typeId))
        return folder;
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, false);
    auto info = std::find_if(infos.begin(), infos.end(), [&](const CFileTypeInfo& i) {
        // A type id of 0 never matches, so id 0 never gets a type folder.
        return i.typeId != 0 && static_cast<std::uint32_t>(i.typeId) == typeId;
    });
    if (info == infos.end())
        return nullptr;
    const auto category = static_cast<std::uint32_t>(info->category);
    if (!GetFileNode(part, category)) {
        std::vector<CFileTypeGroup> groups;
        GetFileTypeGroups(groups, false);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const CFileTypeGroup& g) { return static_cast<std::uint32_t>(g.id) == category; });
        if (group != groups.end())
            AddFolderNode(part, kKindFolder, kRootNodeId, category, utf8ToUtf16(group->name), true);
    }
    AddFolderNode(part, kKindFolder, category, typeId, utf8ToUtf16(info->extension), true);
    // Looked up again after adding; null when no node with that id exists afterwards.
    return GetFileNode(part, typeId);
}

void PackNodeRange(CPartInfo& part, std::uint32_t firstId, std::uint32_t endId) {
    // The range is clamped to [6, kMaxNodeId).
    firstId = std::max(firstId, kFirstPackableId);
    endId = std::min(endId, kMaxNodeId);
    if (firstId >= endId)
        return;
    std::vector<CFileNode> folders;
    std::vector<CFileNode> others;
    std::uint32_t otherIds = 0;
    // Empty ids count as non-folders but take no slot. Example: ids 6 to 9 holding file, empty,
    // folder, file give the folder at 6, the files at 7 and 8, and 9 cleared.
    for (std::uint32_t id = firstId; id < endId; ++id) {
        const CFileNode* n = GetFileNode(part, id);
        // Only present folders move forward; deleted folders stay among the others.
        if (n && n->kind() == kKindFolder) {
            folders.push_back(*n);
            continue;
        }
        ++otherIds;
        if (n)
            others.push_back(*n);
    }
    // With only folders or no folders in the range, the order is already packed.
    if (folders.empty() || otherIds == 0)
        return;
    // The records moved into the lists own their blocks now; the slots are
    // rewritten in full below.
    std::uint32_t id = firstId;
    auto place = [&](const CFileNode& record) {
        CFileNode* slot = GetFileNodeSlot(part, id);
        *slot = record;
        // Every record gets the id of its new slot, in folders-then-others order.
        slot->id = id++;
    };
    for (const CFileNode& f : folders)
        place(f);
    for (const CFileNode& o : others)
        place(o);
    NodePageTable& t = part.nodes();
    for (; id < endId; ++id) {
        std::uint32_t page, slot;
        // Ids whose page was never allocated have no slot to clear.
        if (NodePageIndex(id, page, slot) && t.pages[page]) {
            CFileNode& s = t.pages[page][slot];
            // An empty slot holds no blocks of its own; a present node here was moved.
            std::memset(static_cast<void*>(&s), 0, sizeof s);
        }
    }
}

bool ClonePartInfo(CPartInfo& source, CPartInfo& destination) {
    CompactNodeTable(source);
    const NodePageTable& from = source.nodes();
    if (from.nodeCount == 0)
        return false;
    // The copy starts sharing the source's tables; a fresh PartTables detaches it before any node
    // is written.
    CPartInfo copy = source;
    copy.tables = std::make_shared<PartTables>();
    NodePageTable& to = copy.nodes();
    // Ids 1 to last are copied (id 0 never), and never kMaxNodeId or above.
    const std::uint32_t last = std::min(from.nodeCount - 1, kMaxNodeId - 1);
    for (std::uint32_t id = 1; id <= last; ++id) {
        const CFileNode* n = GetFileNode(source, id);
        if (!n)
            continue;
        CFileNode* slot = GetFileNodeSlot(copy, id);
        *slot = *n;
        slot->name = dupBlock(n->name, kSiteCloneName);
        slot->childIds = dupIds(n->childIds, n->childCount, kSiteCloneChildren);
        // The copied child list has no spare capacity; a node without a list gets count 0.
        slot->childCapacity = slot->childCount = slot->childIds ? n->childCount : 0;
        slot->extra = dupBlock(n->extra, kSiteCloneExtra);
    }
    to.nodeCount = from.nodeCount;
    to.fileCount = from.fileCount;
    to.classNodeBound = from.classNodeBound;
    const PartTables& st = *source.tables;
    // Each table is copied only when both its pointer and its size are set.
    if (st.fat && st.fatSize) {
        copy.tables->fat = dupBlock(st.fat, kSiteCloneFat);
        copy.tables->fatSize = st.fatSize;
    }
    if (st.second && st.secondSize) {
        copy.tables->second = dupBlock(st.second, kSiteCloneSecond);
        copy.tables->secondSize = st.secondSize;
    }
    copy.tables->claims = st.claims;  // the volume's, whichever of its nodes the clone keeps
    copy.tables->foundClaims = st.foundClaims;  // the clone keeps the source's ids
    copy.tables->deviceClaims = st.deviceClaims;
    // `destination` is replaced only on success; with no nodes it is left as it was.
    destination = std::move(copy);
    return true;
}

std::uint32_t AddLostDirNode(CPartInfo& part, std::uint64_t cluster, std::uint64_t startLba) {
    char name[32];
    // Cluster 42 gives "Dir00000042". A cluster of 100000000 or more gives more than 8 digits, and
    // that name fails the 11-character test in hasLostDirName.
    std::snprintf(name, sizeof name, "Dir%08llu", static_cast<unsigned long long>(cluster));
    CFileNode node;
    InitNamedNode(node, kRootNodeId, utf8ToUtf16(name), kKindDeletedFolder);
    node.startLba = startLba;
    return AddFileNode(part, node, true);
}

void MoveChildNodes(CPartInfo& part, CFileNode& from, CFileNode& to) {
    // Children move only from a folder that has them into a folder that has none.
    if (&from == &to || !from.isFolder() || from.childCount == 0 || !from.childIds || !to.isFolder() ||
        to.childCount != 0)
        return;
    // A `to` below `from` would become its own ancestor.
    if (IsInsideNode(part, to.id, from.id))
        return;
    // Child ids with no node stay in the list but have no parent to change.
    for (std::uint32_t k = 0; k < from.childCount; ++k)
        if (CFileNode* child = GetFileNode(part, from.childIds[k]))
            child->parentId = to.id;
    MemFree(to.childIds);
    // `to` gets its own copy of the list, and `from`'s block is freed just after, so each node
    // owns its own block.
    to.childIds = dupIds(from.childIds, from.childCount, kSiteMovedChildren);
    to.childCount = to.childCapacity = from.childCount;
    to.fileCount = from.fileCount;
    // A present folder that takes moved children becomes a deleted folder.
    if (to.kind() == kKindFolder)
        to.setKind(kKindDeletedFolder);
    MemFree(from.childIds);
    from.childIds = nullptr;
    from.fileCount = from.childCapacity = from.childCount = 0;
}

bool GetTopFolderId(CPartInfo& part, const CFileNode& node, std::uint32_t& topId) {
    // The step bound ends a parent chain that loops, with false.
    const std::uint32_t limit = part.nodes().nodeCount;
    const CFileNode* cur = &node;
    for (std::uint32_t steps = 0; steps <= limit; ++steps) {
        // A node directly under the root is its own top folder.
        if (cur->parentId == kRootNodeId) {
            topId = cur->id;
            return true;
        }
        cur = GetFileNode(part, cur->parentId);
        if (!cur)
            return false;
    }
    return false;
}

CFileNode* FindFolderChild(CPartInfo& part, std::uint32_t parentId, std::u16string_view name) {
    const CFileNode* parent = GetFileNode(part, parentId);
    if (!parent || !parent->childIds)
        return nullptr;
    for (std::uint32_t k = 0; k < parent->childCount; ++k) {
        CFileNode* child = GetFileNode(part, parent->childIds[k]);
        // The first folder child with exactly this name; the name comparison is case-sensitive.
        if (child && child->isFolder() && NodeName(*child) == name)
            return child;
    }
    return nullptr;
}

void MergeRecycleBinFolders(CPartInfo& part) {
    // Only ids present at the start are merged. Copies made below get higher ids; the index may
    // still list them as twins.
    const std::uint32_t startCount = part.nodes().nodeCount;
    FolderLbaIndex index(part);
    for (std::uint32_t i = kFirstMergeId; i < startCount; ++i) {
        CFileNode* folder = GetFileNode(part, i);
        if (!folder || !folder->isFolder())
            continue;
        const std::vector<std::uint32_t>& twins = index.folders(folder->startLba);
        std::uint32_t top = 0;
        // Only a "$" folder that is not directly under the root, and whose top folder can be
        // reached, takes this path.
        if (folder->parentId != kRootNodeId && NodeName(*folder).starts_with(u'$') &&
            GetTopFolderId(part, *folder, top)) {
            // A "$" folder inside a top folder: its contents go to the childless
            // twin outside the recycle bin created last (the first on a tie).
            std::uint32_t chosen = 0;
            PackedTime latest = 0;
            for (std::uint32_t d : twins) {
                const CFileNode* twin = GetFileNode(part, d);
                if (d == i || !twin || !twin->isFolder() || twin->childCount != 0)
                    continue;
                std::uint32_t twinTop = 0;
                // A twin whose top folder cannot be reached is not excluded.
                if (GetTopFolderId(part, *twin, twinTop))
                    if (const CFileNode* t = GetFileNode(part, twinTop); t && IsRecycleBinNode(*t))
                        continue;
                // The strict comparison keeps the first of equal times. Chosen stays 0 when no
                // twin fits, as ids below 6 are never indexed.
                if (chosen == 0 || twin->ctime > latest) {
                    chosen = d;
                    latest = twin->ctime;
                }
            }
            if (chosen != 0)
                for (std::uint32_t child : childList(*folder))
                    CopyNodeTree(part, chosen, child, u"");
            continue;
        }
        // The children end in the twin with the later creation time.
        for (std::uint32_t d : twins) {
            CFileNode* twin = GetFileNode(part, d);
            if (d == i || !twin || !twin->isFolder())
                continue;
            // Example: a folder with ctime 5 and children, and an empty twin with ctime 9: the
            // children move to the twin. With equal times nothing moves.
            if (folder->ctime < twin->ctime && folder->childCount != 0 && twin->childCount == 0)
                MoveChildNodes(part, *folder, *twin);
            else if (twin->ctime < folder->ctime && folder->childCount == 0 && twin->childCount != 0)
                MoveChildNodes(part, *twin, *folder);
        }
    }
}

void MergeLostDirs(CPartInfo& part, const std::vector<LostDirEntry>& entries) {
    if (entries.empty())
        return;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byLba;
    // Several lost entries may share one LBA.
    for (std::size_t k = 0; k < entries.size(); ++k)
        byLba[entries[k].lba].push_back(k);
    const std::uint32_t count = part.nodes().nodeCount;
    for (std::uint32_t s = kRootNodeId; s < count; ++s) {
        CFileNode* found = GetFileNode(part, s);
        // Emptiness is tested once per found folder, so every lost entry at its LBA is merged into
        // it.
        if (!found || !found->isFolder() || found->childCount != 0 || isLostDirFolder(*found))
            continue;
        auto at = byLba.find(found->startLba);
        if (at == byLba.end())
            continue;
        for (std::size_t k : at->second) {
            const std::uint32_t lostId = entries[k].folderId;
            CFileNode* lost = GetFileNode(part, lostId);
            if (lostId == s || !lost || !lost->isFolder() || lost->parentId != kRootNodeId || !hasLostDirName(*lost))
                continue;
            // A found folder inside the lost one would become its own ancestor.
            if (IsInsideNode(part, s, lostId))
                continue;
            for (std::uint32_t c : childList(*lost)) {
                if (CFileNode* child = GetFileNode(part, c)) {
                    // Each child is re-parented and appended to the found folder's list.
                    child->parentId = s;
                    AddChildId(*found, c);
                }
            }
            // Freed only after all of its children have been handed over.
            FreeFileNode(lost);
        }
    }
}

bool CopyNodeTree(CPartInfo& part, std::uint32_t targetId, std::uint32_t nodeId, std::u16string_view name) {
    const CFileNode* top = GetFileNode(part, nodeId);
    const CFileNode* target = GetFileNode(part, targetId);
    if (!top || !target || !target->isFolder())
        return false;
    struct Job {
        std::uint32_t targetId;
        std::uint32_t sourceId;
    };
    std::vector<Job> stack;
    // Children are taken as they are now and pushed in reverse, so copies
    // are made in the order a depth-first walk would make them.
    auto pushChildren = [&](std::uint32_t into, const CFileNode& source) {
        std::vector<std::uint32_t> children = childList(source);
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            if (*c != kRootNodeId)
                stack.push_back({into, *c});
    };
    bool renameTop = false;
    // With a name, an existing folder child of that name becomes the target. `top` itself is not
    // copied; only its children are copied into that folder.
    if (CFileNode* same = name.empty() ? nullptr : FindFolderChild(part, targetId, name)) {
        // Copying into a folder inside the source subtree would copy it into itself.
        if (IsInsideNode(part, same->id, nodeId))
            return false;
        if (top->isFolder())
            pushChildren(same->id, *top);
    } else {
        if (IsInsideNode(part, targetId, nodeId))
            return false;
        stack.push_back({targetId, nodeId});
        // Only the top copy takes the new name.
        renameTop = !name.empty();
    }
    // Only nodes that were there before the copy began are copied, each once:
    // child lists from a damaged disk may list a node twice or loop.
    const std::uint32_t sourceBound = part.nodes().nodeCount;
    std::unordered_set<std::uint32_t> copied;
    while (!stack.empty()) {
        Job job = stack.back();
        stack.pop_back();
        if (job.sourceId >= sourceBound || !copied.insert(job.sourceId).second)
            continue;
        const CFileNode* source = GetFileNode(part, job.sourceId);
        if (!source)
            continue;
        CFileNode copy{};
        CopyFileNode(*source, copy);
        // Id 0 lets AddFileNode assign a new id at the node count.
        copy.id = 0;
        copy.parentId = job.targetId;
        // Present files become deleted files flagged kNodeLiveData, and present folders become
        // deleted folders.
        if (copy.kind() == kKindFile) {
            copy.setKind(kKindDeletedFile);
            copy.flags |= kNodeLiveData;
        } else if (copy.kind() == kKindFolder)
            copy.setKind(kKindDeletedFolder);
        if (renameTop) {
            SetNodeName(copy, name);
            renameTop = false;
        }
        std::uint32_t newId = AddFileNode(part, copy, true);
        // The children of a folder whose copy could not be added are not copied.
        if (newId != 0 && source->isFolder())
            pushChildren(newId, *source);
    }
    // True even when some copies could not be added.
    return true;
}
