/*
 * Wraps the program's node table so tests can refuse ids past a limit and observe adds, and reads
 * nodes back by id, building each path by climbing parent ids to the root.
 */
#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

#include <algorithm>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"

namespace exfat_test {

std::uint32_t NodeTableUnderTest::AddFileNode(CPartInfo& part, CFileNode& node, bool link) {
    // A zero id means a new node, which would take the next free id, the current node count.
    std::uint32_t id = node.id != 0 ? node.id : part.nodes().nodeCount;
    if (id >= idLimit_) {
        MemFree(node.name);  // the table owns the name, stored or not
        node.name = nullptr;
        return 0;
    }
    id = FoundFiles::AddFileNode(part, node, link);
    if (id != 0)
        ++stored_;
    if (onAdd_)
        onAdd_();
    return id;
}

namespace {

std::string pathOf(CPartInfo& part, const CFileNode& node) {
    std::string path = utf16ToUtf8(node.name);
    std::uint32_t parent = node.parentId;
    // Capping steps at the node count ends the climb if parent ids form a loop.
    for (std::uint32_t steps = 0; parent != kRootNodeId && steps < part.nodes().nodeCount; ++steps) {
        CFileNode* p = foundFiles()->GetFileNode(part, parent);
        if (!p)
            return "?/" + path;
        path = utf16ToUtf8(p->name) + "/" + path;
        parent = p->parentId;
    }
    return path;
}

}  // namespace

std::vector<ListedNode> listNodes(CPartInfo& part, bool withPaths) {
    std::vector<ListedNode> out;
    for (std::uint32_t id = 0; id < part.nodes().nodeCount; ++id) {
        CFileNode* n = foundFiles()->GetFileNode(part, id);
        if (!n || id == kRootNodeId || id == kLostNodeId)
            continue;
        out.push_back({withPaths ? pathOf(part, *n) : std::string(), n->kind(), n->size, n->startLba,
                       n->startCluster, n->ctime, n->mtime, n->flags, n->typeId, id});
    }
    if (withPaths)
        std::sort(out.begin(), out.end(), [](const ListedNode& a, const ListedNode& b) { return a.path < b.path; });
    return out;
}

bool findNode(CPartInfo& part, const std::string& path, ListedNode& out) {
    // Scans the full listing, so the first exact path match wins.
    for (const ListedNode& n : listNodes(part))
        if (n.path == path) {
            out = n;
            return true;
        }
    return false;
}

}  // namespace exfat_test
