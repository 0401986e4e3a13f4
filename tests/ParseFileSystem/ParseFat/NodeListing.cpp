/*
 * Rebuilds a node's slash-joined path by walking parent ids up to the root, and finds a node by
 * comparing that path for every id after the root.
 */
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"

#include "Base/FoundFileServices.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"

namespace fat_test {

std::string nodePath(CPartInfo& part, std::uint32_t id) {
    std::string path;
    // The depth cap ends a looping parent chain; the root id itself yields an empty path.
    for (int depth = 0; depth < 300 && id != kRootNodeId; ++depth) {
        CFileNode* n = foundFiles()->GetFileNode(part, id);
        if (!n)
            return "?" + path;
        path = "/" + utf16ToUtf8(NodeName(*n)) + path;
        id = n->parentId;
    }
    return path;
}

CFileNode* findNode(CPartInfo& part, const std::string& path) {
    // The lowest id whose path matches wins.
    for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
        CFileNode* n = foundFiles()->GetFileNode(part, id);
        if (n && nodePath(part, id) == path)
            return n;
    }
    return nullptr;
}

std::uint8_t typeOfName(const std::string& name) { return static_cast<std::uint8_t>(GetFileTypeByExt(name)); }

}  // namespace fat_test
