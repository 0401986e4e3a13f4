// The file filter and the sorting of node lists, applied to the model's records.
#include "FileModel/FileFilter.h"
#include "FileModel/ModelCore.h"
#include "FileModel/NodeSort.h"
#include "FileModel/NodeTable.h"

// Records 0 to 2 hold only the type and calendar folders, so with no record past them there is
// nothing to filter. Every record from 3 on is filtered, even after one is found shown.
bool ModelCore::ApplyFilter() {
    if (RecordCount() <= kCarvedRecordIndex)
        return false;
    const FilterRule rule = CurrentFilterRule();
    bool shown = false;
    for (std::uint32_t i = kCarvedRecordIndex; i < RecordCount(); ++i) {
        CPartInfo& record = records_[i];
        ApplyFilterToPart(record, rule);
        const CFileNode* root = GetFileNode(record, kRootNodeId);
        // A record counts as showing something only when its table reaches past the root id and
        // the filter left the root flagged kNodeShown.
        if (record.nodes().nodeCount > kRootNodeId && root && (root->flags & kNodeShown))
            shown = true;
    }
    return shown;
}

bool ModelCore::SortNodeList(std::vector<std::uint32_t>& ids, PartId partId, std::uint32_t sortKind, bool ascending) {
    // Given is the highest accepted kind. A larger number or an empty list leaves ids untouched
    // and returns false.
    if (ids.empty() || sortKind > static_cast<std::uint32_t>(SortKind::Given))
        return false;
    std::vector<SortEntry> entries;
    entries.reserve(ids.size());
    // Nodes come through GetNode, so class ids resolve to their real nodes. Missing or hidden ones
    // enter the sort as null entries.
    for (std::uint32_t id : ids)
        entries.push_back({id, GetNode(partId, id)});
    SortNodeEntries(entries, static_cast<SortKind>(sortKind), ascending);
    // The entries keep the list's length, so ids is overwritten in place in the sorted order.
    for (std::size_t k = 0; k < ids.size(); ++k)
        ids[k] = entries[k].id;
    return true;
}
