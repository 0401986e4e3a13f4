// A stand-in for the found-files services that keeps nodes in the record's
// page table the way the real table does (store at id, id 0 = next free),
// and records the tree-building calls.
#pragma once

#include <gmock/gmock.h>

#include <cstring>

#include <ostream>
#include <vector>

#include "Base/FoundFileServices.h"
#include "Base/TaggedMemory.h"

// The scan's sector records are not known down here; gmock prints them by name.
inline void PrintTo(const std::vector<CSectorInfo>&, std::ostream* os) { *os << "sector records"; }

#include "tests/support/MockFoundFiles.h"

namespace ntfs_test {

class NodeTableDouble : public testing::NiceMock<testing_support::MockFoundFiles> {
public:
    NodeTableDouble() {
        ON_CALL(*this, AddFileNode).WillByDefault([](CPartInfo& part, CFileNode& node, bool) -> std::uint32_t {
            NodePageTable& t = part.nodes();
            std::uint32_t id = node.id == 0 ? t.nodeCount : node.id;
            std::uint32_t page, slot;
            if (!NodePageIndex(id, page, slot))
                return 0;
            if (!t.pages[page])
                t.pages[page] = AllocNodePage(page);
            CFileNode& s = t.pages[page][slot];
            if (s.id == id)
                FreeFileNode(&s);
            s = node;
            s.id = id;
            std::memset(static_cast<void*>(&node), 0, sizeof node);
            if (t.nodeCount < id + 1)
                t.nodeCount = id + 1;
            return id;
        });
        ON_CALL(*this, GetFileNode).WillByDefault([](CPartInfo& part, std::uint32_t id) -> CFileNode* {
            std::uint32_t page, slot;
            if (id == 0 || id >= part.nodes().nodeCount || !NodePageIndex(id, page, slot) || !part.nodes().pages[page])
                return nullptr;
            CFileNode* n = &part.nodes().pages[page][slot];
            return n->id == id && n->name ? n : nullptr;
        });
    }
};

}  // namespace ntfs_test
