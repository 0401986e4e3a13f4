// See CarvedFileNodes.h.
#include "FileModel/CarvedFileNodes.h"

#include <algorithm>

#include "DiskScan/CarvedNames.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/NodeTable.h"

namespace {

// The two verdicts as the byte that CSectorInfo::result holds, so Add can compare them to each
// entry directly.
constexpr auto kWaiting = static_cast<std::uint8_t>(ValidateResult::NeedMore);
constexpr auto kInvalid = static_cast<std::uint8_t>(ValidateResult::Invalid);

// Applies a change of one file to the totals of its folders, from its
// parent up to the one below the root. The carved-files record is only a
// few folders deep; the walk is bounded by the node count all the same.
void changeFolderTotals(CPartInfo& record, std::uint32_t parentId, std::int64_t files, std::uint64_t oldSize,
                        std::uint64_t newSize) {
    std::uint32_t id = parentId;
    // The walk stops at id 0, at the root, or after as many steps as there are nodes, so a cycle
    // in the parent links cannot hold it forever.
    for (std::uint32_t steps = 0; id != 0 && id != kRootNodeId && steps < record.nodes().nodeCount; ++steps) {
        CFileNode* folder = GetFileNode(record, id);
        // A missing folder, or a node that is its own parent, ends the walk early.
        if (!folder || folder->parentId == id)
            break;
        // The count only drops while it is above zero, so it never wraps; a call with `files` 0
        // leaves the counts alone and changes only the sizes.
        if (files < 0 && folder->fileCount > 0)
            folder->fileCount -= 1;
        else if (files > 0)
            folder->fileCount += 1;
        // At most the folder's own size is taken off, so the total never underflows: with size
        // 100, oldSize 150 and newSize 40, the result is 100 - 100 + 40 = 40.
        folder->size = folder->size - std::min(folder->size, oldSize) + newSize;
        id = folder->parentId;
    }
}

}  // namespace

void EnsureFoundFileServices() {
    if (!foundFiles())
        InstallFoundFiles();
}

std::vector<const CSectorInfo*> FilterAllowedSectorInfos(const std::vector<CSectorInfo>& infos) {
    std::vector<const CSectorInfo*> allowed;
    allowed.reserve(infos.size());
    for (const CSectorInfo& info : infos)
        if (IsFileTypeAllowed(info.typeId))
            allowed.push_back(&info);
    return allowed;
}

// `id` is written whenever the map holds the LBA, even when the entry turns out to be stale. A
// stale entry (node gone, now a folder, or starting elsewhere) is dropped, so the caller treats
// the start as new.
CFileNode* LiveCarvedFiles::known(CPartInfo& record, std::uint64_t lba, std::uint32_t& id) {
    auto it = byLba_.find(lba);
    if (it == byLba_.end())
        return nullptr;
    id = it->second;
    CFileNode* node = GetFileNode(record, id);
    if (node && !node->isFolder() && node->startLba == lba)
        return node;
    byLba_.erase(it);
    return nullptr;
}

// The parent's child list and totals are adjusted only when the parent is found. The node is freed
// in every case, so the caller must not touch it afterwards.
void LiveCarvedFiles::remove(CPartInfo& record, CFileNode& node) {
    byLba_.erase(node.startLba);
    if (CFileNode* parent = GetFileNode(record, node.parentId)) {
        RemoveChildId(*parent, node.id);
        changeFolderTotals(record, node.parentId, -1, node.size, 0);
        if (record.nodes().fileCount > 0)
            record.nodes().fileCount -= 1;
    }
    FreeFileNode(&node);
}

bool LiveCarvedFiles::update(CPartInfo& record, CFileNode& node, const CSectorInfo& info, bool& changed) {
    changed = false;
    if (node.typeId != info.typeId)
        return false;
    // A resize counts as no file added or taken out; the folders' sizes move by the difference
    // alone.
    if (node.size != info.size) {
        changed = true;
        if (GetFileNode(record, node.parentId))
            changeFolderTotals(record, node.parentId, 0, node.size, info.size);
        node.size = info.size;
    }
    // A property block that came later may name the file better.
    std::u16string name;
    if (info.detail &&
        MakeFoundFileName(info.typeId, name, info.lba, info.detailAs<const CFoundFileProps>()) &&
        name != NodeName(node)) {
        SetNodeName(node, name);
        changed = true;
    }
    return true;
}

// Entries are handled in order, so a later entry for the same start acts on what an earlier one
// left.
LiveCarvedFiles::Changes LiveCarvedFiles::Add(CPartInfo& record, const std::vector<const CSectorInfo*>& infos) {
    EnsureFoundFileServices();
    Changes changes;
    for (const CSectorInfo* info : infos) {
        std::uint32_t id = 0;
        if (info->typeId == kNoFileTypeId) {
            // The start of a file a parsed file system lists: not carved.
            if (CFileNode* node = known(record, info->lba, id)) {
                remove(record, *node);
                ++changes.changed;
            }
            continue;
        }
        // Out-of-range types and entries still waiting for data leave any node already shown for
        // that start as it is.
        if (info->typeId >= kFileTypeInfoSlots || info->result == kWaiting)
            continue;
        if (CFileNode* node = known(record, info->lba, id)) {
            bool changed = false;
            // An invalid verdict, or a type that differs from the node's, drops the old node. A
            // valid entry of a new type is then added again below.
            if (info->result != kInvalid && update(record, *node, *info, changed)) {
                changes.changed += changed ? 1 : 0;
                continue;
            }
            remove(record, *node);
            ++changes.changed;
        }
        if (info->result == kInvalid)
            continue;
        // The new node is expected at the next id. It is tracked only if the file count grew and
        // that id holds this start; otherwise nothing is recorded or counted.
        const std::uint32_t nextId = record.nodes().nodeCount;
        const std::uint32_t filesBefore = record.nodes().fileCount;
        AddCarvedFileNode(info->typeId, record, info->lba, info->size, info->detail.get());
        const CFileNode* node = GetFileNode(record, nextId);
        if (record.nodes().fileCount > filesBefore && node && node->startLba == info->lba) {
            byLba_[info->lba] = nextId;
            ++changes.added;
        }
    }
    return changes;
}
