// STAND-IN: see CarvedFileNodes.h.
#include "FileModel/CarvedFileNodes.h"

#include <cstdio>

#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TypeFolders.h"

void AddFileTypeFolders(CPartInfo& part) {
    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, false);
    for (const CFileTypeGroup& g : groups)
        if (g.id >= kFirstCategoryId && g.id <= kLastCategoryId)
            AddFolderNode(part, kKindFolder, kRootNodeId, static_cast<std::uint32_t>(g.id), utf8ToUtf16(g.name), false);
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, false);
    for (const CFileTypeInfo& t : infos)
        if (t.typeId >= kFirstFileTypeId && t.typeId <= kLastFileTypeId)
            AddFolderNode(part, kKindFolder, static_cast<std::uint32_t>(t.category), static_cast<std::uint32_t>(t.typeId),
                          utf8ToUtf16(t.extension), false);
}

void AddCarvedFileNode(std::uint32_t typeId, CPartInfo& record, std::uint64_t startLba, std::uint64_t size,
                       const void*) {
    std::uint32_t folderId = typeId;
    if (typeId == 36 || typeId == 37)
        folderId = kWordFolderTypeId;
    else if (typeId == 38 || typeId == 87)
        folderId = kExcelFolderTypeId;
    else if (typeId == 89 || typeId == 90)
        folderId = kPptFolderTypeId;
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    if (typeId >= infos.size() || infos[typeId].typeId != static_cast<int>(typeId))
        return;
    if (!GetTypeFolderNode(record, folderId))
        return;
    char base[32];
    std::snprintf(base, sizeof base, "%llx.", static_cast<unsigned long long>(startLba));
    CFileNode node;
    InitNamedNode(node, folderId, utf8ToUtf16(base + infos[typeId].extension), kKindFile);
    node.startLba = startLba;
    node.size = size;
    node.typeId = static_cast<std::uint8_t>(typeId);
    AddFileNode(record, node, true);
}

std::uint32_t AddCarvedFileNodes(const std::vector<CSectorInfo>&, CPartInfo&, bool) { return 0; }
