// What the views, the results page and the workers ask of the model: node
// resolution across partition and classification records under the filter's
// visibility rule, navigation, the tri-state ticks, rename and content
// states. Walks up and down are bounded by the record's node count.
#include <algorithm>
#include <cstdio>

#include "Base/FileTypeId.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/VideoFragmentScan.h"
#include "FileModel/ModelCore.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TreeWalk.h"

namespace {

// The folder rule over the states of the counted children.
struct CheckTally {
    // Each flag records whether at least one counted child had that state.
    bool on = false;
    bool off = false;
    bool partly = false;
    // Any state other than On or Partly counts as off.
    void add(CheckState s) {
        if (s == kCheckOn)
            on = true;
        else if (s == kCheckPartly)
            partly = true;
        else
            off = true;
    }
    // For example, children On, On, None set on and off and give Partly. All On gives On. No
    // counted children give None.
    CheckState state() const {
        if (partly || (on && off))
            return kCheckPartly;
        return on ? kCheckOn : kCheckNone;
    }
};

// Matches the listed picture and icon formats, plus any type IsPhotoType accepts.
bool isImageType(std::uint32_t type) {
    switch (type) {
    case FileTypeId::Png: case FileTypeId::Gif: case FileTypeId::Jpeg: case FileTypeId::Psd:
    case FileTypeId::Bmp: case FileTypeId::Wmf: case FileTypeId::Ani: case FileTypeId::Emf: case FileTypeId::Ico:
        return true;
    default:
        return IsPhotoType(static_cast<int>(type));
    }
}

}  // namespace

// ---- resolution ----

CPartInfo* ModelCore::arrayRecord(PartId partId) {
    // Null until the array records exist, or when the index is past them.
    return hasArray_ && partId < records_.size() ? &records_[partId] : nullptr;
}

CPartInfo* ModelCore::classRecord(PartId partId) {
    // Only the ids kClassPartBase to kClassPartBase + 2 map, to classRecords_[0] to [2].
    if (partId < kClassPartBase || partId >= kClassPartBase + kClassRecordCount)
        return nullptr;
    return &classRecords_[partId - kClassPartBase];
}

bool ModelCore::Visible(const CFileNode* node) const {
    // Outside FilterResult any present node is visible. In filter mode only nodes the filter
    // flagged kNodeShown are.
    return node && (viewMode_ != ViewMode::FilterResult || (node->flags & kNodeShown) != 0);
}

CFileNode* ModelCore::visibleNode(std::uint32_t index, std::uint32_t id) {
    CPartInfo* record = arrayRecord(index);
    if (!record)
        return nullptr;
    CFileNode* n = GetFileNode(*record, id);
    return Visible(n) ? n : nullptr;
}

// Class id 0 never resolves. A link is refused when the real node it stands for is missing or
// hidden, so class trees follow the same visibility as the partitions. With needsChildren only
// links that have children pass, which is how callers ask for folders.
CClassNode* ModelCore::GetClassLink(PartId partId, std::uint32_t classId, bool needsChildren) {
    CPartInfo* record = classRecord(partId);
    if (!record || classId == 0)
        return nullptr;
    CClassNode* link = GetClassNode(*record, classId);
    if (!link || !visibleNode(link->partIndex, link->nodeId))
        return nullptr;
    if (needsChildren && (link->childCount == 0 || !link->childIds))
        return nullptr;
    return link;
}

// A class id goes through its link to the real node in the record at link->partIndex. Any other id
// is looked up directly in the array record of that index.
CFileNode* ModelCore::GetNode(PartId partId, std::uint32_t id) {
    if (classRecord(partId)) {
        const CClassNode* link = GetClassLink(partId, id, false);
        return link ? visibleNode(link->partIndex, link->nodeId) : nullptr;
    }
    return visibleNode(partId, id);
}

// For a class id, nodeId becomes the link's node id in its real record. For an array id, nodeId is
// set to id even when the node is hidden and null is returned.
CPartInfo* ModelCore::ResolveRecord(PartId partId, std::uint32_t id, std::uint32_t& nodeId) {
    if (classRecord(partId)) {
        const CClassNode* link = GetClassLink(partId, id, false);
        if (!link)
            return nullptr;
        nodeId = link->nodeId;
        return arrayRecord(link->partIndex);
    }
    nodeId = id;
    return visibleNode(partId, id) ? arrayRecord(partId) : nullptr;
}

// ---- navigation ----

bool ModelCore::GetChildIds(std::uint32_t index, std::uint32_t id, std::vector<std::uint32_t>& ids, bool foldersOnly) {
    // A hidden node or one with no child slots gives false with ids emptied. A visible folder
    // whose children are all hidden gives true with an empty list. Slots holding the root id are
    // skipped. With foldersOnly, only children with a nonzero childCount are kept.
    ids.clear();
    const CFileNode* n = visibleNode(index, id);
    if (!n || childSlots(*n) == 0)
        return false;
    for (std::uint32_t k = 0; k < childSlots(*n); ++k) {
        const std::uint32_t c = n->childIds[k];
        if (c == kRootNodeId)
            continue;
        const CFileNode* child = visibleNode(index, c);
        if (child && (!foldersOnly || child->childCount > 0))
            ids.push_back(c);
    }
    return true;
}

bool ModelCore::GetChildIdsFrom(std::uint32_t index, std::uint32_t id, std::uint32_t firstSlot,
                                std::vector<std::uint32_t>& ids, std::uint32_t& slotCount) {
    ids.clear();
    slotCount = 0;
    const CFileNode* n = visibleNode(index, id);
    if (!n || childSlots(*n) == 0)
        return false;
    // slotCount reports all the slots, so a caller can page through them. With 10 slots and
    // firstSlot 4, slots 4 to 9 are scanned and slotCount is 10. A firstSlot at or past the end
    // gives an empty list and true.
    slotCount = childSlots(*n);
    for (std::uint32_t k = firstSlot; k < slotCount; ++k) {
        const std::uint32_t c = n->childIds[k];
        if (c != kRootNodeId && visibleNode(index, c))
            ids.push_back(c);
    }
    return true;
}

bool ModelCore::GetClassChildIds(std::uint32_t classId, PartId partId, std::vector<std::uint32_t>& ids,
                                 bool foldersOnly) {
    // The start link must have children. ids is emptied only after that check passes.
    const CClassNode* link = GetClassLink(partId, classId, true);
    if (!link)
        return false;
    ids.clear();
    for (std::uint32_t k = 0; k < childSlots(*link); ++k) {
        const std::uint32_t c = link->childIds[k];
        // foldersOnly is passed as needsChildren, so a child counts as a folder here when its link
        // has children.
        if (c != kRootNodeId && GetClassLink(partId, c, foldersOnly))
            ids.push_back(c);
    }
    return true;
}

bool ModelCore::HasSubfolders(PartId partId, std::uint32_t id) {
    // In a classification record a subfolder is a visible child link with children. In an array
    // record it is a visible child node with a nonzero childCount.
    if (classRecord(partId)) {
        const CClassNode* link = GetClassLink(partId, id, true);
        if (!link)
            return false;
        for (std::uint32_t k = 0; k < childSlots(*link); ++k)
            if (link->childIds[k] != kRootNodeId && GetClassLink(partId, link->childIds[k], true))
                return true;
        return false;
    }
    const CFileNode* n = visibleNode(partId, id);
    if (!n)
        return false;
    for (std::uint32_t k = 0; k < childSlots(*n); ++k) {
        const std::uint32_t c = n->childIds[k];
        const CFileNode* child = c != kRootNodeId ? visibleNode(partId, c) : nullptr;
        if (child && child->childCount > 0)
            return true;
    }
    return false;
}

// ids is appended to, not cleared, from the start node up to the root. A node 7 under folder 3
// under the root gives 7, 3 and then the root id. A hidden ancestor, or a node other than the root
// that is its own parent, gives false. At most nodeCount + 1 steps are taken, so a loop of parents
// also ends in false.
bool ModelCore::GetAncestors(std::uint32_t id, std::uint32_t index, std::vector<std::uint32_t>& ids) {
    const CPartInfo* record = arrayRecord(index);
    if (!record)
        return false;
    std::uint32_t cur = id;
    for (std::uint32_t steps = 0; steps <= record->nodes().nodeCount; ++steps) {
        const CFileNode* n = visibleNode(index, cur);
        if (!n)
            return false;
        ids.push_back(cur);
        if (cur == kRootNodeId)
            return true;
        if (n->parentId == cur)
            return false;
        cur = n->parentId;
    }
    return false;  // the parents loop
}

// Climbs by the class nodes' own parents: a file link's real node lies in a
// partition, whose parent ids mean nothing in the classification record.
bool ModelCore::GetClassAncestors(PartId partId, std::uint32_t classId, std::vector<std::uint32_t>& ids) {
    // Same walk and bounds as GetAncestors, over the class links.
    const CPartInfo* record = classRecord(partId);
    if (!record)
        return false;
    std::uint32_t cur = classId;
    for (std::uint32_t steps = 0; steps <= record->nodes().nodeCount; ++steps) {
        const CClassNode* link = GetClassLink(partId, cur, false);
        if (!link)
            return false;
        ids.push_back(cur);
        if (cur == kRootNodeId)
            return true;
        if (link->parentId == cur)
            return false;
        cur = link->parentId;
    }
    return false;
}

bool ModelCore::HasRoot(PartId partId) {
    if (const CPartInfo* record = classRecord(partId))
        return record->nodes().nodeCount > kRootNodeId && GetClassLink(partId, kRootNodeId, false);
    return visibleNode(partId, kRootNodeId) != nullptr;
}

bool ModelCore::GetCheckState(PartId partId, std::uint32_t id, CheckState& state) {
    // Through GetNode, a class id reports the tick of the real node its link stands for.
    const CFileNode* n = GetNode(partId, id);
    if (!n)
        return false;
    state = n->checkState();
    return true;
}

bool ModelCore::GetFolderTitle(std::uint32_t id, PartId partId, std::string& text, CheckState& state) {
    const CFileNode* n = GetNode(partId, id);
    if (!n)
        return false;
    text = utf16ToUtf8(NodeName(*n));
    // Only folders get their file count appended in parentheses, worded by CountLangText under the
    // "FileCount" key. Files get the bare name.
    if (n->isFolder())
        text += " (" + CountLangText(n->fileCount, LangKey("FileCount")) + ")";
    state = n->checkState();
    return true;
}

// Picks the first visible file of an image type. When there is none, it falls back to the first
// id, which may be hidden or a folder. Only an empty list returns false.
bool ModelCore::FindImageNode(const std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t& id) {
    if (ids.empty())
        return false;
    for (std::uint32_t c : ids) {
        const CFileNode* n = GetNode(partId, c);
        if (n && !n->isFolder() && isImageType(n->typeId)) {
            id = c;
            return true;
        }
    }
    id = ids.front();
    return true;
}

bool ModelCore::OpenFolder(ModelOutbox& out, PartId partId, std::uint32_t id) {
    const CFileNode* n = GetNode(partId, id);
    if (!n || !n->isFolder())
        return false;
    // Sender 0 leaves out no view, so every view is told to show the folder of this partId and id.
    NotifyViews(out, 0, WM_FILEVIEW_SHOWFOLDER, partId, id);
    return true;
}

// ---- record lists ----

// Record 3 holds the carved files: a search that finds only carved files
// must still show them.
bool ModelCore::GetShownParts(std::vector<std::uint32_t>& indexes) {
    // Reads only the kNodeShown flag the last filter pass left, whatever the current view mode.
    indexes.clear();
    for (std::uint32_t i = kCarvedRecordIndex; i < RecordCount(); ++i) {
        const CFileNode* root = GetFileNode(records_[i], kRootNodeId);
        if (records_[i].nodes().nodeCount > kRootNodeId && root && (root->flags & kNodeShown))
            indexes.push_back(i);
    }
    return !indexes.empty();
}

bool ModelCore::ShowFilteredParts(ModelOutbox& out) {
    std::vector<std::uint32_t> shown;
    if (!GetShownParts(shown))
        return false;
    // The views are sent the last shown record's index.
    NotifyViews(out, 0, WM_FILEVIEW_SHOWPARTROOT, shown.back(), 0);
    return true;
}

bool ModelCore::GetCheckedParts(std::vector<std::uint32_t>& indexes) {
    indexes.clear();
    for (std::uint32_t i = kCarvedRecordIndex; i < RecordCount(); ++i) {
        // A root that is On or Partly counts. Through visibleNode, a root the filter hid leaves
        // its record out in filter mode.
        const CFileNode* root = visibleNode(i, kRootNodeId);
        if (records_[i].nodes().nodeCount > kRootNodeId && root && root->checkState() != kCheckNone)
            indexes.push_back(i);
    }
    return !indexes.empty();
}

bool ModelCore::HasCheckedFatDelPart() {
    std::vector<std::uint32_t> checked;
    GetCheckedParts(checked);
    return std::any_of(checked.begin(), checked.end(), [&](std::uint32_t i) {
        // Only checked FAT32 records whose pickState is 2 count.
        return records_[i].fileSysType == kFsFat32 && records_[i].pickState == 2;
    });
}

void ModelCore::GetCheckedRootChildren(std::uint32_t index, std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> children;
    GetChildIds(index, kRootNodeId, children, false);
    ids.clear();
    // GetChildIds returned only visible children, so looking them up again finds them under the
    // same lock.
    for (std::uint32_t c : children)
        if (visibleNode(index, c)->checkState() != kCheckNone)
            ids.push_back(c);
}

// ---- ticks ----

CheckState ModelCore::folderRule(CPartInfo& record, const CFileNode& folder) {
    // Hidden children and root-id slots are not counted, so a folder's tick reflects only what the
    // current view shows.
    CheckTally tally;
    for (std::uint32_t k = 0; k < childSlots(folder); ++k) {
        const std::uint32_t c = folder.childIds[k];
        const CFileNode* child = c != kRootNodeId ? GetFileNode(record, c) : nullptr;
        if (Visible(child))
            tally.add(child->checkState());
    }
    return tally.state();
}

CheckState ModelCore::classFolderRule(PartId partId, const CClassNode& folder) {
    CheckTally tally;
    for (std::uint32_t k = 0; k < childSlots(folder); ++k) {
        const std::uint32_t c = folder.childIds[k];
        // GetNode applies the filter's visibility through each child link to its real node.
        if (const CFileNode* child = c != kRootNodeId ? GetNode(partId, c) : nullptr)
            tally.add(child->checkState());
    }
    return tally.state();
}

bool ModelCore::SetChecked(ModelOutbox& out, ViewHandle sender, PartId partId, std::uint32_t id) {
    CFileNode* n = GetNode(partId, id);
    if (!n)
        return false;
    // Clicking flips On to None, and None or Partly to On.
    const CheckState state = n->checkState() == kCheckOn ? kCheckNone : kCheckOn;
    n->setCheckState(state);
    // The subtree is set before the ancestors are recomputed, and each parent's rule reads the
    // node's new state.
    if (classRecord(partId)) {
        SetClassSubtreeChecks(partId, id, state);
        PropagateClassChecksUp(partId, id);
    } else {
        SetSubtreeChecks(partId, id, state);
        PropagateChecksUp(partId, id);
    }
    // The view that made the change is left out of the notice.
    NotifyViews(out, sender, WM_FILEVIEW_CHECKCHANGED, partId, id);
    return true;
}

// The start node itself is not changed here. SetChecked sets it first. Hidden nodes and root-id
// slots are neither set nor entered, so files hidden by the filter keep their ticks. VisitMarks
// lets each node be set and pushed once, even if it is reached twice.
void ModelCore::SetSubtreeChecks(std::uint32_t index, std::uint32_t id, CheckState state) {
    CPartInfo* record = arrayRecord(index);
    if (!record || !visibleNode(index, id))
        return;
    VisitMarks marks(record->nodes().nodeCount);
    marks.first(id);
    std::vector<std::uint32_t> stack{id};
    while (!stack.empty()) {
        const CFileNode* n = visibleNode(index, stack.back());
        stack.pop_back();
        for (std::uint32_t k = 0; n && k < childSlots(*n); ++k) {
            const std::uint32_t c = n->childIds[k];
            CFileNode* child = c != kRootNodeId ? visibleNode(index, c) : nullptr;
            if (child && marks.first(c)) {
                child->setCheckState(state);
                stack.push_back(c);
            }
        }
    }
}

// Walks the class links but sets the real nodes behind them. Marks are kept by class id.
void ModelCore::SetClassSubtreeChecks(PartId partId, std::uint32_t classId, CheckState state) {
    CPartInfo* record = classRecord(partId);
    if (!record || !GetClassLink(partId, classId, false))
        return;
    VisitMarks marks(record->nodes().nodeCount);
    marks.first(classId);
    std::vector<std::uint32_t> stack{classId};
    while (!stack.empty()) {
        const CClassNode* link = GetClassLink(partId, stack.back(), false);
        stack.pop_back();
        for (std::uint32_t k = 0; link && k < childSlots(*link); ++k) {
            const std::uint32_t c = link->childIds[k];
            CFileNode* real = c != kRootNodeId ? GetNode(partId, c) : nullptr;
            if (real && marks.first(c)) {
                real->setCheckState(state);
                stack.push_back(c);
            }
        }
    }
}

// Stops at a node that is its own parent, at a hidden parent, or at the first parent whose state
// does not change, since the ancestors above it cannot change either. At most nodeCount steps are
// taken.
void ModelCore::PropagateChecksUp(std::uint32_t index, std::uint32_t id) {
    CPartInfo* record = arrayRecord(index);
    if (!record)
        return;
    std::uint32_t cur = id;
    for (std::uint32_t steps = 0; steps < record->nodes().nodeCount; ++steps) {
        const CFileNode* n = visibleNode(index, cur);
        if (!n || n->parentId == cur)
            return;
        CFileNode* parent = visibleNode(index, n->parentId);
        if (!parent)
            return;
        const CheckState state = folderRule(*record, *parent);
        if (state == parent->checkState())
            return;
        parent->setCheckState(state);
        cur = n->parentId;
    }
}

void ModelCore::PropagateClassChecksUp(PartId partId, std::uint32_t classId) {
    CPartInfo* record = classRecord(partId);
    if (!record)
        return;
    std::uint32_t cur = classId;
    for (std::uint32_t steps = 0; steps < record->nodes().nodeCount; ++steps) {
        const CClassNode* link = GetClassLink(partId, cur, false);
        if (!link || link->parentId == cur)
            return;
        const std::uint32_t parentId = link->parentId;
        // The parent must be a link with children, and its real node must be visible.
        const CClassNode* parent = GetClassLink(partId, parentId, true);
        CFileNode* real = parent ? GetNode(partId, parentId) : nullptr;
        if (!real)
            return;
        const CheckState state = classFolderRule(partId, *parent);
        if (state == real->checkState())
            return;
        real->setCheckState(state);
        // The climb ends after a parent whose link points at a record's root node.
        if (parent->nodeId == kRootNodeId)
            return;
        cur = parentId;
    }
}

// Recomputes ticks bottom-up through WalkTree. enter hands a childless node's own tick to its
// parent's tally. leave sets each folder from its tally and passes the result up. state receives
// the start node's final tick. A childless folder keeps its tick, while hidden children and the
// root id met as a child are not counted.
bool ModelCore::UpdateFolderChecks(std::uint32_t index, std::uint32_t id, CheckState& state) {
    CPartInfo* record = arrayRecord(index);
    if (!record || !visibleNode(index, id))
        return false;
    struct Frame : WalkFrame {
        CheckTally tally;
    };
    auto enter = [&](std::uint32_t nodeId, Frame& self, Frame* parent) {
        const CFileNode* n = (parent && nodeId == kRootNodeId) ? nullptr : visibleNode(index, nodeId);
        if (!n)
            return false;
        if (childSlots(*n) == 0) {
            if (parent)
                parent->tally.add(n->checkState());
            else
                state = n->checkState();
            return false;
        }
        self.kids = n->childIds;
        self.count = childSlots(*n);
        return true;
    };
    auto leave = [&](Frame& self, Frame* parent) {
        CFileNode* n = visibleNode(index, self.id);
        n->setCheckState(self.tally.state());
        if (parent)
            parent->tally.add(n->checkState());
        else
            state = n->checkState();
    };
    WalkTree<Frame>(id, record->nodes().nodeCount, enter, leave);
    return true;
}

// Same bottom-up pass over the class links. Ticks are read from and written to the real nodes the
// links stand for.
bool ModelCore::UpdateClassFolderChecks(PartId partId, std::uint32_t classId, CheckState& state) {
    CPartInfo* record = classRecord(partId);
    if (!record || !GetClassLink(partId, classId, false))
        return false;
    struct Frame : WalkFrame {
        CheckTally tally;
    };
    auto enter = [&](std::uint32_t id, Frame& self, Frame* parent) {
        const CClassNode* link = (parent && id == kRootNodeId) ? nullptr : GetClassLink(partId, id, false);
        if (!link)
            return false;
        if (childSlots(*link) == 0) {
            const CheckState s = GetNode(partId, id)->checkState();
            if (parent)
                parent->tally.add(s);
            else
                state = s;
            return false;
        }
        self.kids = link->childIds;
        self.count = childSlots(*link);
        return true;
    };
    auto leave = [&](Frame& self, Frame* parent) {
        CFileNode* real = GetNode(partId, self.id);
        real->setCheckState(self.tally.state());
        if (parent)
            parent->tally.add(real->checkState());
        else
            state = real->checkState();
    };
    WalkTree<Frame>(classId, record->nodes().nodeCount, enter, leave);
    return true;
}

void ModelCore::RefreshCheckStates(ViewMode mode) {
    CheckState state = kCheckNone;
    switch (mode) {
    case ViewMode::ByPath:
    case ViewMode::FilterResult:
        for (std::uint32_t i = kCarvedRecordIndex; i < RecordCount(); ++i)
            UpdateFolderChecks(i, kRootNodeId, state);
        break;
    case ViewMode::ByType:
    case ViewMode::ByCreationTime:
    case ViewMode::ByModificationTime:
        // The mode's value picks the record: ByType 0 gives kClassPartBase, ByCreationTime 1 gives
        // kClassPartBase + 1, ByModificationTime 2 gives kClassPartBase + 2.
        UpdateClassFolderChecks(kClassPartBase + static_cast<std::uint32_t>(mode), kRootNodeId, state);
        break;
    }
}

void ModelCore::SelectAll() {
    // Both options off (the default) give an empty range, from 4 to at most 4. Carved alone
    // selects record 3. All records alone selects 4 to the end. Both select 3 to the end. Every
    // node from id 1 is set On, folders included and whatever the filter shows.
    const std::uint32_t from = selectCarved_ ? kCarvedRecordIndex : kFirstPartitionIndex;
    const std::uint32_t to = selectAllRecords_ ? RecordCount() : std::min(RecordCount(), kFirstPartitionIndex);
    for (std::uint32_t i = from; i < to; ++i)
        for (std::uint32_t id = 1; id < records_[i].nodes().nodeCount; ++id)
            if (CFileNode* n = GetFileNode(records_[i], id))
                n->setCheckState(kCheckOn);
}

// ---- other changes ----

bool ModelCore::RenameNode(ModelOutbox& out, PartId partId, std::uint32_t id, std::u16string_view name) {
    // An empty name, or a node that is missing or hidden, is refused without any notice.
    CFileNode* n = name.empty() ? nullptr : GetNode(partId, id);
    if (!n)
        return false;
    SetNodeName(*n, name);
    NotifyViews(out, 0, WM_FILEVIEW_RENAMED, partId, id);
    return true;
}

void ModelCore::SetContentState(ModelOutbox& out, PartId partId, std::uint32_t id, ContentState state) {
    CFileNode* n = GetNode(partId, id);
    if (!n)
        return;
    n->setContentState(state);
    // Only the cached state posts the content-ready message, carrying partId and id.
    if (state == kContentCached)
        PostContentReady(out, partId, id);
}

bool ModelCore::GetFragmentCounts(std::uint32_t& total, std::uint32_t& fragments) {
    CPartInfo* carved = arrayRecord(kCarvedRecordIndex);
    // The counts come from record 3's nodes at ids kVideoMoov and FileTypeId::Mov, read without
    // the filter's visibility. For example, 5 pieces and a Mov folder of 12 give fragments 5 and
    // total 17.
    const CFileNode* pieces = carved ? GetFileNode(*carved, kVideoMoov) : nullptr;
    if (!pieces || pieces->childCount == 0)
        return false;
    fragments = pieces->childCount;
    total = fragments;
    if (const CFileNode* mov = GetFileNode(*carved, FileTypeId::Mov))
        total += mov->childCount;
    return true;
}

bool ModelCore::CountRebuiltVideos(std::uint32_t folderId, std::uint32_t& count) {
    std::vector<std::uint32_t> children;
    // Counts the visible children of a record 3 folder that carry kNodeFragments. A hidden or
    // missing folder, or one with no visible children, gives false.
    if (!GetChildIds(kCarvedRecordIndex, folderId, children, false) || children.empty())
        return false;
    count = static_cast<std::uint32_t>(std::count_if(children.begin(), children.end(), [&](std::uint32_t c) {
        return (visibleNode(kCarvedRecordIndex, c)->flags & kNodeFragments) != 0;
    }));
    return true;
}
