#include "FileModel/NodeTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/RecycleBinNames.h"
#include "ParseFileSystem/FoundClaims.h"

namespace {

constexpr std::uint16_t kSiteGroupChildren = 300;
constexpr std::uint16_t kSiteKeptChildren = 301;
constexpr std::uint16_t kSiteCopyName = 302;
constexpr std::uint16_t kSiteCopyExtra = 303;
constexpr std::uint32_t kLostGroupSize = 300;
constexpr std::uint32_t kFirstMovableId = 6;  // 1-3 unused, 4 lost files, 5 root

bool ownsBlocks(const CFileNode& n) { return n.name || n.childIds || n.extra; }

// After a record was handed over, the caller's copy must not free its blocks.
void forgetBlocks(CFileNode& n) {
    n.name = nullptr;
    n.childIds = nullptr;
    n.extra = nullptr;
    n.childCapacity = 0;
    n.childCount = 0;
}

std::uint32_t pageOfId(std::uint32_t id) {
    std::uint32_t page, slot;
    return NodePageIndex(id, page, slot) ? page : static_cast<std::uint32_t>(NodePageTable::kPages);
}

// Adds a file's size to every folder from `startId` up to the one below the
// root. Chains from a damaged disk may loop: the walk collects the chain
// first and watches for a repeat (Brent's marks: a loop is seen within
// twice its length), so each folder gains the file once and the walk ends.
void addToAncestorTotals(CPartInfo& part, std::uint32_t startId, std::uint64_t size) {
    thread_local std::vector<std::uint32_t> chain;
    chain.clear();
    const std::uint32_t count = part.nodes().nodeCount;
    std::uint32_t cur = startId;
    std::uint32_t mark = 0;
    std::size_t markIndex = 0;
    std::size_t nextMark = 1;
    bool looped = false;
    while (cur != 0 && cur < count) {
        CFileNode* n = GetFileNode(part, cur);
        if (!n || n->parentId == cur)
            break;
        if (cur == mark) {
            looped = true;
            break;
        }
        chain.push_back(cur);
        if (n->parentId == kRootNodeId || chain.size() > count)
            break;
        if (chain.size() == nextMark) {
            mark = cur;
            markIndex = chain.size() - 1;
            nextMark *= 2;
        }
        cur = n->parentId;
    }
    if (looped) {
        // The chain repeats with the loop's length from its first repeat on:
        // keep the part before the second pass round the loop.
        const std::size_t loopLength = chain.size() - markIndex;
        std::size_t tail = 0;
        while (tail + loopLength < chain.size() && chain[tail] != chain[tail + loopLength])
            ++tail;
        chain.resize(tail + loopLength);
    }
    for (std::uint32_t id : chain) {
        CFileNode* n = GetFileNode(part, id);
        n->fileCount += 1;
        n->size += size;
    }
}

std::u16string lostFilesName() { return utf8ToUtf16(GetLangText("FileLost")); }

// Stores the root and the lost-files folder where they are missing.
void ensureRootNodes(CPartInfo& part) {
    if (!GetFileNode(part, kRootNodeId))
        AddFolderNode(part, kKindFolder, kRootNodeId, kRootNodeId, u".", false);
    if (!GetFileNode(part, kLostNodeId))
        AddFolderNode(part, kKindDeletedFolder, kRootNodeId, kLostNodeId, lostFilesName(), false);
}

// With repair every node but the root hangs under an existing folder, so a
// node the root cannot reach sits in a loop of parents or below one. The
// loop is cut where the walk up from the first such node enters it: that
// node moves to the lost-files folder with everything below it.
void attachUnreachable(CPartInfo& part) {
    const std::uint32_t count = part.nodes().nodeCount;
    constexpr std::uint32_t kReached = 1;
    std::vector<std::uint32_t> state(count, 0);  // 0 not seen, 1 reached, else walk stamp + 2
    std::vector<std::uint32_t> stack;
    auto reach = [&](std::uint32_t from) {
        stack.push_back(from);
        while (!stack.empty()) {
            std::uint32_t id = stack.back();
            stack.pop_back();
            if (state[id] == kReached)
                continue;
            state[id] = kReached;
            const CFileNode* n = GetFileNode(part, id);
            if (!n)
                continue;
            for (std::uint32_t k = 0; k < n->childCount; ++k) {
                std::uint32_t c = n->childIds[k];
                if (c < count && state[c] != kReached)
                    stack.push_back(c);
            }
        }
    };
    auto moveUnder = [&](CFileNode& node, std::uint32_t newParentId) {
        if (CFileNode* old = GetFileNode(part, node.parentId); old && node.parentId != node.id)
            RemoveChildId(*old, node.id);
        node.parentId = newParentId;
        AddChildId(*GetFileNode(part, newParentId), node.id);
        reach(node.id);
    };

    reach(kRootNodeId);
    CFileNode* lost = GetFileNode(part, kLostNodeId);
    if (state[kLostNodeId] != kReached)
        moveUnder(*lost, kRootNodeId);
    for (std::uint32_t u = 1; u < count; ++u) {
        CFileNode* n = GetFileNode(part, u);
        if (!n || state[u] == kReached || u == kRootNodeId)
            continue;
        const std::uint32_t stamp = u + 2;
        std::uint32_t cur = u;
        std::uint32_t cut = u;  // should the walk meet anything unexpected, u itself moves
        for (;;) {
            state[cur] = stamp;
            std::uint32_t p = GetFileNode(part, cur)->parentId;
            if (p >= count || !GetFileNode(part, p) || state[p] == kReached)
                break;
            if (state[p] == stamp) {
                cut = p;
                break;
            }
            cur = p;
        }
        moveUnder(*GetFileNode(part, cut), kLostNodeId);
        if (state[u] != kReached)
            moveUnder(*n, kLostNodeId);
    }
}

void moveSlot(CPartInfo& part, std::uint32_t newId, std::uint32_t oldId) {
    CFileNode* from = GetFileNode(part, oldId);
    CFileNode* to = GetFileNodeSlot(part, newId);
    *to = *from;
    to->id = newId;
    std::memset(static_cast<void*>(from), 0, sizeof *from);
}

// Moves nodes down into empty ids from 6 on; `remap` gets the new id of
// every node that held an id at the start (0 for ids that were empty).
// Returns whether anything moved; the node count is set as the rule says.
bool closeNodeGaps(CPartInfo& part, std::vector<std::uint32_t>& remap) {
    NodePageTable& t = part.nodes();
    const std::uint32_t count = t.nodeCount;
    remap.assign(count, 0);
    for (std::uint32_t id = 1; id < count; ++id)
        if (GetFileNode(part, id))
            remap[id] = id;
    bool moved = false;
    if (part.fileSysType == kFsFat32 && part.pickState == 2) {
        // The order of a FAT32 record's deleted files is kept: slide down.
        std::uint32_t w = kFirstMovableId;
        while (w < count && remap[w])
            ++w;
        for (std::uint32_t r = w + 1; r < count; ++r) {
            if (!remap[r])
                continue;
            moveSlot(part, w, r);
            remap[r] = w;
            ++w;
            moved = true;
        }
        if (moved)
            t.nodeCount = w;
        return moved;
    }
    // Otherwise the highest node fills the lowest gap.
    std::uint32_t lo = kFirstMovableId;
    std::uint32_t hi = count;
    std::uint32_t newCount = count;
    for (;;) {
        while (lo < count && GetFileNode(part, lo))
            ++lo;
        do
            --hi;
        while (hi > lo && !GetFileNode(part, hi));
        if (hi <= lo)
            break;
        moveSlot(part, lo, hi);
        remap[hi] = lo;
        newCount = hi;
        moved = true;
    }
    t.nodeCount = newCount;
    return moved;
}

// Rewrites parent ids and child lists after nodes moved. An id that was
// empty before and now holds a moved node would name the wrong node: a child
// entry of it is dropped, a parent id of it becomes 0 (no parent).
void followMovedIds(CPartInfo& part, const std::vector<std::uint32_t>& remap) {
    const std::uint32_t oldCount = static_cast<std::uint32_t>(remap.size());
    const std::uint32_t count = part.nodes().nodeCount;
    for (std::uint32_t id = 1; id < count; ++id) {
        CFileNode* n = GetFileNode(part, id);
        if (!n)
            continue;
        if (std::uint32_t p = n->parentId; p < oldCount)
            n->parentId = remap[p] ? remap[p] : (GetFileNode(part, p) ? 0 : p);
        std::uint32_t kept = 0;
        for (std::uint32_t k = 0; k < n->childCount; ++k) {
            std::uint32_t c = n->childIds[k];
            if (c < oldCount) {
                if (!remap[c])
                    continue;
                c = remap[c];
            }
            n->childIds[kept++] = c;
        }
        n->childCount = kept;
    }
}

void freePagesAbove(NodePageTable& t, std::uint32_t keepPage) {
    for (std::uint32_t p = keepPage + 1; p < NodePageTable::kPages; ++p) {
        CFileNode* nodes = t.pages[p];
        if (!nodes)
            continue;
        std::uint32_t slots = NodePageSlots(p);
        for (std::uint32_t s = 0; s < slots; ++s)
            if (ownsBlocks(nodes[s]))
                FreeFileNode(&nodes[s]);
        MemFree(nodes);
        t.pages[p] = nullptr;
    }
}

}  // namespace

// ---- lookup ----

CFileNode* GetFileNode(CPartInfo& part, std::uint32_t id) {
    const NodePageTable& t = part.nodes();
    std::uint32_t page, slot;
    if (id == 0 || id >= t.nodeCount || !NodePageIndex(id, page, slot) || !t.pages[page])
        return nullptr;
    CFileNode& n = t.pages[page][slot];
    return n.id == id && n.name ? &n : nullptr;
}

CFileNode* GetFileNodeSlot(CPartInfo& part, std::uint32_t id) {
    NodePageTable& t = part.nodes();
    std::uint32_t page, slot;
    if (id == 0 || !NodePageIndex(id, page, slot))
        return nullptr;
    if (!t.pages[page])
        t.pages[page] = AllocNodePage(page);
    return &t.pages[page][slot];
}

CClassNode* GetClassNode(CPartInfo& record, std::uint32_t id) {
    const NodePageTable& t = record.nodes();
    std::uint32_t page, slot;
    if (id == 0 || id >= t.nodeCount || !NodePageIndex(id, page, slot) || !t.classPages[page])
        return nullptr;
    CClassNode& n = t.classPages[page][slot];
    return n.id == id ? &n : nullptr;
}

CClassNode* GetClassNodeSlot(CPartInfo& record, std::uint32_t id) {
    NodePageTable& t = record.nodes();
    std::uint32_t page, slot;
    if (id == 0 || !NodePageIndex(id, page, slot))
        return nullptr;
    if (!t.classPages[page])
        t.classPages[page] = AllocClassNodePage(page);
    return &t.classPages[page][slot];
}

std::uint32_t CountFileNodes(CPartInfo& part) {
    std::uint32_t count = 0;
    for (std::uint32_t id = 1; id < part.nodes().nodeCount; ++id)
        if (GetFileNode(part, id))
            ++count;
    return count;
}

std::uint32_t CountTreeFiles(CPartInfo& part) {
    const std::uint32_t count = part.nodes().nodeCount;
    if (count <= kRootNodeId || !GetFileNode(part, kRootNodeId))
        return 0;
    // Without recursion, and each node once: a crafted volume may nest
    // folders deeper than any stack or list a folder twice.
    std::vector<char> seen(count, 0);
    std::vector<std::uint32_t> stack{kRootNodeId};
    seen[kRootNodeId] = 1;
    std::uint32_t files = 0;
    while (!stack.empty()) {
        const CFileNode* folder = GetFileNode(part, stack.back());
        stack.pop_back();
        for (std::uint32_t k = 0; folder && folder->childIds && k < folder->childCount; ++k) {
            const std::uint32_t c = folder->childIds[k];
            const CFileNode* child = c < count && !seen[c] ? GetFileNode(part, c) : nullptr;
            if (!child)
                continue;
            seen[c] = 1;
            if (child->isFolder())
                stack.push_back(c);
            else
                ++files;
        }
    }
    return files;
}

bool GetChildNodes(CPartInfo& part, const CFileNode& node, std::vector<std::uint32_t>& ids, bool foldersOnly) {
    ids.clear();
    if (!node.name || !node.isFolder() || !node.childIds)
        return false;
    for (std::uint32_t k = 0; k < node.childCount; ++k) {
        std::uint32_t c = node.childIds[k];
        if (c == kRootNodeId)
            continue;
        if (foldersOnly) {
            const CFileNode* child = GetFileNode(part, c);
            if (!child || !child->isFolder())
                continue;
        }
        ids.push_back(c);
    }
    return !ids.empty();
}

// ---- building ----

std::uint32_t AddFileNode(CPartInfo& part, CFileNode& node, bool link) {
    NodePageTable& t = part.nodes();
    if (part.fileSysType != kFsCarved && node.name && !node.isFolder())
        node.typeId = static_cast<std::uint8_t>(GetFileTypeByExt(NodeName(node)));
    const std::uint32_t id = node.id ? node.id : t.nodeCount;
    CFileNode* slot = GetFileNodeSlot(part, id);
    if (!slot) {
        FreeFileNode(&node);
        return 0;
    }
    if (slot != &node) {
        if (ownsBlocks(*slot))
            FreeFileNode(slot);
        *slot = node;
        forgetBlocks(node);
    }
    slot->id = id;
    node.id = id;
    if (id >= t.nodeCount)
        t.nodeCount = id + 1;
    if (link && slot->parentId != id) {
        if (CFileNode* parent = GetFileNode(part, slot->parentId)) {
            AddChildId(*parent, id);
            if (!slot->isFolder()) {
                addToAncestorTotals(part, slot->parentId, slot->size);
                ++t.fileCount;
            }
        }
    }
    return id;
}

std::uint32_t AddFolderNode(CPartInfo& part, NodeKind kind, std::uint32_t parentId, std::uint32_t id,
                            std::u16string_view name, bool link) {
    CFileNode node;
    InitNamedNode(node, parentId, name, kind);
    node.id = id;
    return AddFileNode(part, node, link);
}

void AddRootNodes(CPartInfo& part) {
    AddFolderNode(part, kKindFolder, kRootNodeId, kRootNodeId, u".", false);
    AddFolderNode(part, kKindDeletedFolder, kRootNodeId, kLostNodeId, lostFilesName(), false);
}

bool SetChildIds(CFileNode& node, const std::vector<std::uint32_t>& kept, const std::vector<std::uint32_t>& dropped) {
    if (!dropped.empty()) {
        MemFree(node.childIds);
        node.childIds = nullptr;
        node.childCapacity = node.childCount = static_cast<std::uint32_t>(kept.size());
        if (!kept.empty()) {
            node.childIds = static_cast<std::uint32_t*>(MemAlloc(kept.size() * sizeof(std::uint32_t), kSiteKeptChildren));
            std::copy(kept.begin(), kept.end(), node.childIds);
        }
    }
    if (node.childCount == 0 && node.id != kRootNodeId) {
        FreeFileNode(&node);
        return false;
    }
    return true;
}

std::uint32_t AddClassNode(CPartInfo& record, CClassNode& node) {
    NodePageTable& t = record.nodes();
    const std::uint32_t id = node.id ? node.id : t.nodeCount;
    CClassNode* slot = GetClassNodeSlot(record, id);
    if (!slot) {
        ClearClassNode(&node);
        return 0;
    }
    if (slot != &node) {
        ClearClassNode(slot);
        *slot = node;
        node.childIds = nullptr;
        node.childCapacity = node.childCount = 0;
    }
    slot->id = id;
    node.id = id;
    if (id >= t.nodeCount)
        t.nodeCount = id + 1;
    if (slot->parentId != id)
        if (CClassNode* parent = GetClassNode(record, slot->parentId))
            AddChildId(*parent, id);
    return id;
}

void LinkFileNodes(CPartInfo& part, bool repair) {
    // Orphans go to the lost-files folder: it must be there to take them.
    if (repair)
        ensureRootNodes(part);
    const std::uint32_t count = part.nodes().nodeCount;
    for (std::uint32_t id = 1; id < count; ++id) {
        if (CFileNode* n = GetFileNode(part, id)) {
            MemFree(n->childIds);
            n->childIds = nullptr;
            n->childCapacity = n->childCount = 0;
        }
    }
    CFileNode* lost = GetFileNode(part, kLostNodeId);
    CFileNode* root = GetFileNode(part, kRootNodeId);
    for (std::uint32_t id = 1; id < count; ++id) {
        if (id == kRootNodeId)
            continue;
        CFileNode* n = GetFileNode(part, id);
        if (!n)
            continue;
        // A node is never its own parent (but the root).
        CFileNode* parent = n->parentId != id ? GetFileNode(part, n->parentId) : nullptr;
        if (repair && (!parent || !parent->isFolder())) {
            bool isLost = id == kLostNodeId;
            n->parentId = isLost ? kRootNodeId : kLostNodeId;
            parent = isLost ? root : lost;
        }
        if (parent)
            AddChildId(*parent, id);
    }
    if (repair) {
        attachUnreachable(part);
        FixRecycleBinNames(part);
    }
    // Files added before their folders were added unlinked and never
    // counted: the count follows the tree as it now stands.
    part.nodes().fileCount = CountTreeFiles(part);
}

void GroupLostFiles(CPartInfo& part) {
    NodePageTable& t = part.nodes();
    if (t.nodeCount > kMaxNodeId || kMaxNodeId - t.nodeCount < 100)
        return;
    CFileNode* lost = GetFileNode(part, kLostNodeId);
    if (!lost || !lost->isFolder() || lost->childCount <= kLostGroupSize || !lost->childIds)
        return;
    const std::uint32_t groups = (lost->childCount + kLostGroupSize - 1) / kLostGroupSize;
    // Every group must fit below the id limit: a pass cut short would leave
    // files re-parented to groups that the folder does not list.
    if (kMaxNodeId - t.nodeCount < groups)
        return;
    const std::vector<std::uint32_t> entries(lost->childIds, lost->childIds + lost->childCount);
    std::vector<std::uint32_t> groupIds;
    for (std::uint32_t g = 0; g < groups; ++g) {
        char name[16];
        std::snprintf(name, sizeof name, "%03u", g);
        CFileNode node;
        InitNamedNode(node, kLostNodeId, utf8ToUtf16(name), kKindDeletedFolder);
        node.childCapacity = kLostGroupSize;
        node.childIds = static_cast<std::uint32_t*>(MemAlloc(kLostGroupSize * sizeof(std::uint32_t), kSiteGroupChildren));
        std::uint32_t groupId = AddFileNode(part, node, false);
        CFileNode* group = GetFileNode(part, groupId);
        if (!group)
            return;
        std::uint32_t end = std::min<std::uint32_t>((g + 1) * kLostGroupSize, static_cast<std::uint32_t>(entries.size()));
        for (std::uint32_t k = g * kLostGroupSize; k < end; ++k) {
            if (CFileNode* child = GetFileNode(part, entries[k])) {
                child->parentId = groupId;
                AddChildId(*group, entries[k]);
            }
        }
        groupIds.push_back(groupId);
    }
    lost = GetFileNode(part, kLostNodeId);
    std::copy(groupIds.begin(), groupIds.end(), lost->childIds);
    lost->childCount = static_cast<std::uint32_t>(groupIds.size());
}

// ---- copying and release ----

void CompactNodeTable(CPartInfo& part) {
    NodePageTable& t = part.nodes();
    if (t.nodeCount <= 2000)
        return;
    std::uint32_t live = CountFileNodes(part);
    if (pageOfId(live + 5) >= pageOfId(t.nodeCount))
        return;
    std::vector<std::uint32_t> remap;
    if (closeNodeGaps(part, remap)) {
        followMovedIds(part, remap);
        FollowRenumberedClaimants(part, remap);
    }
    freePagesAbove(t, pageOfId(t.nodeCount));
}

void FreeNodeTable(CPartInfo& part) {
    if (part.nodes().nodeCount == 0)
        return;
    part.nodes().freePages();
    part.tables->freeFat();
    part.tables->freeSecond();
}

void CopyFileNode(const CFileNode& source, CFileNode& target) {
    if (!source.name || &source == &target)
        return;
    target = source;
    target.name = dupBlock(source.name, kSiteCopyName);
    // The whole block: a piece list is longer than its piece count says.
    target.extra = dupBlock(source.extra, kSiteCopyExtra);
    target.childIds = nullptr;
    target.childCapacity = target.childCount = 0;
    // A folder counts its own files; a piece list's file keeps the bytes
    // it skips in its first piece there.
    if (source.isFolder() || !(source.flags & kNodeFragments))
        target.fileCount = 0;
    target.preview = nullptr;
    // Judged again in its new record, whose claims may differ.
    target.extentMarkVersion = 0;
}

bool IsInsideNode(CPartInfo& part, std::uint32_t id, std::uint32_t ancestorId) {
    const std::uint32_t limit = part.nodes().nodeCount;
    std::uint32_t cur = id;
    for (std::uint32_t steps = 0; steps <= limit; ++steps) {
        if (cur == ancestorId)
            return true;
        const CFileNode* n = GetFileNode(part, cur);
        if (!n || n->parentId == cur)
            return false;
        cur = n->parentId;
    }
    return false;
}
