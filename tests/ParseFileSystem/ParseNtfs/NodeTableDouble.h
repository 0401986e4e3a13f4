// A stand-in for the found-files services that keeps nodes in the record's
// page table the way the real table does (store at id, id 0 = next free),
// and records the tree-building calls. Compiled once, in NodeTableDouble.cpp.
#pragma once

#include <gmock/gmock.h>

#include "Base/FoundFileServices.h"
#include "Base/TaggedMemory.h"
#include "tests/support/MockFoundFiles.h"

namespace ntfs_test {

// Stores `node` at its id (0: the next free id) the way the real table
// does, taking over its owned parts (the caller's copy is zeroed).
std::uint32_t StoreNode(CPartInfo& part, CFileNode& node);

class NodeTableDouble : public testing::NiceMock<testing_support::MockFoundFiles> {
public:
    NodeTableDouble();
    ~NodeTableDouble() override;
};

}  // namespace ntfs_test
