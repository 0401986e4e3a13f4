// Small helpers for building node tables in tests.
#pragma once

#include <string>
#include <vector>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/NodeTable.h"

namespace node_test {

// Fields left unset give a file node under the root with zero size, start block and time, and an
// empty name.
struct Spec {
    std::uint32_t id = 0;
    std::uint32_t parent = kRootNodeId;
    std::u16string name;
    NodeKind kind = kKindFile;
    std::uint64_t size = 0;
    std::uint64_t lba = 0;
    PackedTime ctime = 0;
};

// Builds the node through InitNamedNode first, then overwrites id, size, start block and time from
// the spec. It hands the node and the link flag to AddFileNode and returns whatever that gives.
inline std::uint32_t add(CPartInfo& part, const Spec& s, bool link = false) {
    CFileNode node;
    InitNamedNode(node, s.parent, s.name, s.kind);
    node.id = s.id;
    node.size = s.size;
    node.startLba = s.lba;
    node.ctime = s.ctime;
    return AddFileNode(part, node, link);
}

inline std::u16string nameOf(CPartInfo& part, std::uint32_t id) {
    const CFileNode* n = GetFileNode(part, id);
    return n ? std::u16string(NodeName(*n)) : u"<none>";
}

// Gives an empty list when the node is missing or has no child array; otherwise copies childCount
// ids in stored order.
inline std::vector<std::uint32_t> childrenOf(CPartInfo& part, std::uint32_t id) {
    const CFileNode* n = GetFileNode(part, id);
    if (!n || !n->childIds)
        return {};
    return {n->childIds, n->childIds + n->childCount};
}

inline std::vector<std::u16string> childNames(CPartInfo& part, std::uint32_t id) {
    std::vector<std::u16string> names;
    for (std::uint32_t c : childrenOf(part, id))
        names.push_back(nameOf(part, c));
    return names;
}

// Language texts and the catalogue that the node operations read.
inline void setUpTexts() {
    SetLangText("FileLost", "Lost Files");
    SetLangText("Photo", "Photos");
    SetLangText("Document", "Documents");
    SetLangText("TypeFolderWord", "Word documents");
    BuildFileTypeTable();
}

}  // namespace node_test
