/*
 * Gives the mock's AddFileNode and GetFileNode default actions that keep nodes in the partition's
 * paged node table. StoreNode places a node at its id, or at nodeCount when the id is 0. The
 * lookup returns a slot only when it is in range, on an allocated page, holds that id and has a
 * name.
 */
#include "tests/ParseFileSystem/ParseNtfs/NodeTableDouble.h"

#include <cstring>

namespace ntfs_test {

std::uint32_t StoreNode(CPartInfo& part, CFileNode& node) {
    NodePageTable& t = part.nodes();
    std::uint32_t id = node.id == 0 ? t.nodeCount : node.id;
    std::uint32_t page, slot;
    if (!NodePageIndex(id, page, slot))
        return 0;
    if (!t.pages[page])
        t.pages[page] = AllocNodePage(page);
    CFileNode& s = t.pages[page][slot];
    // A slot that already holds this id is released before it is overwritten, so replacing a node
    // leaves nothing of the old one.
    if (s.id == id)
        FreeFileNode(&s);
    s = node;
    s.id = id;
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    // nodeCount stays one past the highest stored id: storing id 7 into a table of count 3 makes
    // it 8.
    if (t.nodeCount < id + 1)
        t.nodeCount = id + 1;
    return id;
}

NodeTableDouble::NodeTableDouble() {
    ON_CALL(*this, AddFileNode).WillByDefault([](CPartInfo& part, CFileNode& node, bool) {
        return StoreNode(part, node);
    });
    ON_CALL(*this, GetFileNode).WillByDefault([](CPartInfo& part, std::uint32_t id) -> CFileNode* {
        std::uint32_t page, slot;
        if (id == 0 || id >= part.nodes().nodeCount || !NodePageIndex(id, page, slot) || !part.nodes().pages[page])
            return nullptr;
        CFileNode* n = &part.nodes().pages[page][slot];
        return n->id == id && n->name ? n : nullptr;
    });
}

NodeTableDouble::~NodeTableDouble() = default;

}  // namespace ntfs_test
