/*
 * Builds the class-folder tree of a record: type folders under their category folders, and date
 * folders nested year, month, day. TypeCatalogIndex takes a snapshot of the file-type catalog,
 * mapping each type to its category and noting which groups exist. EnsureTypeClassFolder and
 * EnsureDayClassFolder create any missing ancestors first, and every class folder stands for the
 * node with its own id. AddClassNodeWithFolders makes sure a node's parent folder exists before
 * adding it, and clears the node when that fails.
 */
#include "FileModel/ClassFolders.h"

#include <algorithm>
#include <vector>

#include "Base/FileTypeId.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/NodeTable.h"

namespace {

constexpr std::uint32_t kFirstMonthId = 2040;
constexpr std::uint32_t kFirstDayId = 2760;

// A class folder that stands for the real folder node with its own id in
// array record `partIndex`.
bool addClassFolder(CPartInfo& record, std::uint32_t id, std::uint32_t parentId, std::uint32_t partIndex) {
    CClassNode node{};
    node.id = id;
    node.parentId = parentId;
    node.partIndex = partIndex;
    node.nodeId = id;
    // Success only when the table gives back the id that was asked for.
    return AddClassNode(record, node) == id;
}

}  // namespace

TypeCatalogIndex TypeCatalogIndex::current() {
    TypeCatalogIndex index;
    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, false);
    for (const CFileTypeGroup& g : groups)
        if (g.id >= kFirstCategoryId && g.id <= kLastCategoryId)
            index.hasGroup[static_cast<std::size_t>(g.id)] = true;
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, false);
    for (const CFileTypeInfo& t : infos)
        if (t.typeId >= kFirstFileTypeId && t.typeId <= kLastFileTypeId && t.category >= kFirstCategoryId &&
            t.category <= kLastCategoryId)
            index.categoryOf[static_cast<std::size_t>(t.typeId)] = static_cast<std::uint8_t>(t.category);
    return index;
}

std::uint32_t TypeClassFolderId(std::uint32_t typeId) {
    switch (typeId) {
    // Both Office formats of a kind share one folder. Other types in range are their own folder,
    // and anything else gets 0.
    case FileTypeId::Doc: case FileTypeId::Docx: return kWordFolderTypeId;
    case FileTypeId::Xlsx: case FileTypeId::Xls: return kExcelFolderTypeId;
    case FileTypeId::Pptx: case FileTypeId::Ppt: return kPptFolderTypeId;
    default: return typeId >= kFirstFileTypeId && typeId <= kLastFileTypeId ? typeId : 0;
    }
}

std::uint32_t DayClassFolderId(PackedTime time) {
    // The calendar's folders end with 2039; a later year gets none (and a
    // wide year must not wrap into the range).
    if (time == 0 || PackedYear(time) > 2043)
        return 0;
    // Worked example: 15 March 2000 gives 2728 + 372·20 + 31·3 + 15 = 10276. A month takes 31 ids
    // and a year 372, so 1 January 1980 is 2760, kFirstDayId.
    return 2728 + 372 * (PackedYear(time) - 1980) + 31 * PackedMonth(time) + PackedDay(time);
}

bool EnsureTypeClassFolder(CPartInfo& record, std::uint32_t typeId, const TypeCatalogIndex& catalog) {
    if (typeId >= catalog.categoryOf.size())
        return false;
    if (GetClassNode(record, typeId))
        return true;
    // The "other" category is a top folder of its own under the root, added only when its group
    // exists.
    if (typeId == kOtherCategoryId)
        return catalog.hasGroup[typeId] && addClassFolder(record, typeId, kRootNodeId, 0);
    const std::uint32_t category = catalog.categoryOf[typeId];
    if (category == 0 || !catalog.hasGroup[category])
        return false;
    if (!GetClassNode(record, category) && !addClassFolder(record, category, kRootNodeId, 0))
        return false;
    return addClassFolder(record, typeId, category, 0);
}

bool EnsureTypeClassFolder(CPartInfo& record, std::uint32_t typeId) {
    return EnsureTypeClassFolder(record, typeId, TypeCatalogIndex::current());
}

bool EnsureDayClassFolder(CPartInfo& record, std::uint32_t dayId, ClassKind kind) {
    if (!IsDayClassFolderId(dayId))
        return false;
    if (GetClassNode(record, dayId))
        return true;
    const std::uint32_t part = static_cast<std::uint32_t>(kind);
    // This reverses DayClassFolderId. For 10276, the offset is 7516, so y = 20 (year 2000). Then
    // 7516 / 31 = 242, and 242 % 12 = 2, giving the third month with monthId 2282.
    const std::uint32_t y = (dayId - kFirstDayId) / 372;
    const std::uint32_t monthId = kFirstMonthId + 12 * y + ((dayId - kFirstDayId) / 31) % 12;
    const std::uint32_t yearId = 1980 + y;
    if (!GetClassNode(record, monthId)) {
        if (!GetClassNode(record, yearId)) {
            if (!addClassFolder(record, yearId, kRootNodeId, part))
                return false;
            // Children are sorted after each insert, so every level lists its ids in ascending
            // order.
            SortClassChildren(record, kRootNodeId);
        }
        if (!addClassFolder(record, monthId, yearId, part))
            return false;
        SortClassChildren(record, yearId);
    }
    if (!addClassFolder(record, dayId, monthId, part))
        return false;
    SortClassChildren(record, monthId);
    return true;
}

void SortClassChildren(CPartInfo& record, std::uint32_t id) {
    CClassNode* node = GetClassNode(record, id);
    if (node && node->childIds)
        std::sort(node->childIds, node->childIds + std::min(node->childCount, node->childCapacity));
}

std::uint32_t AddClassNodeWithFolders(CPartInfo& record, CClassNode& node, ClassKind kind,
                                      const TypeCatalogIndex& catalog) {
    // The lost and root nodes are added with no parent folder check.
    if (node.id != kLostNodeId && node.id != kRootNodeId) {
        const bool folder = kind == ClassKind::Type ? EnsureTypeClassFolder(record, node.parentId, catalog)
                                                    : EnsureDayClassFolder(record, node.parentId, kind);
        if (!folder) {
            ClearClassNode(&node);
            return 0;
        }
    }
    return AddClassNode(record, node);
}
