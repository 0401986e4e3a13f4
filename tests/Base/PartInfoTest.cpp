/*
 * Tests that copies of a CPartInfo share one tables object, holding its FAT buffers and node
 * pages. The tables are released only when the last copy goes, and freeAll through any copy
 * empties them for all copies, while reset() gives a copy fresh tables of its own. MemInUseBytes
 * shows whether tracked allocations were all returned. NodePageIndex splits a node id into a page
 * and a slot across pages of growing size.
 */
#include <gtest/gtest.h>

#include "Base/PartInfo.h"
#include "Base/TaggedMemory.h"

namespace {

// Maps the id to its page and slot, allocating the page on first use. It gives the node a tracked
// one-character name, so freeing the table must also release the name. nodeCount is raised to id +
// 1 so the node counts as present.
CFileNode* storeNode(CPartInfo& part, std::uint32_t id) {
    auto& table = part.nodes();
    std::uint32_t page = 0, slot = 0;
    EXPECT_TRUE(NodePageIndex(id, page, slot));
    if (!table.pages[page])
        table.pages[page] = AllocNodePage(page);
    CFileNode& n = table.pages[page][slot];
    n.id = id;
    n.name = static_cast<char16_t*>(MemAlloc(4, 1));
    n.name[0] = u'a';
    table.nodeCount = std::max(table.nodeCount, id + 1);
    return &n;
}

}  // namespace

TEST(PartInfoTest, CopiesShareTablesAndOutliveEachOther) {
    std::uint64_t before = MemInUseBytes();
    {
        CPartInfo part;
        part.tables->fat = static_cast<std::uint8_t*>(MemAlloc(4096, 1));
        part.tables->fatSize = 4096;
        storeNode(part, 5);
        {
            CPartInfo copy = part;
            copy.label = "copy";
            EXPECT_EQ(copy.tables->fat, part.tables->fat);
        }
        // The copy is gone; the record's FAT and nodes are intact.
        ASSERT_NE(part.tables->fat, nullptr);
        EXPECT_EQ(part.tables->fat[0], 0);
        EXPECT_EQ(part.nodes().pages[0][5].id, 5u);
    }
    // A return to the starting count shows the FAT, the node page and the name were all freed when
    // the last copy ended.
    EXPECT_EQ(MemInUseBytes(), before) << "the last copy frees the tables";
}

TEST(PartInfoTest, FreeingThroughOneCopyEmptiesEveryCopy) {
    CPartInfo part;
    storeNode(part, 70000);
    part.tables->second = static_cast<std::uint8_t*>(MemAlloc(10, 1));
    std::vector<CPartInfo> list{part, part};
    list[1].tables->freeAll();
    for (const CPartInfo& p : {part, list[0]}) {
        EXPECT_EQ(p.tables->second, nullptr);
        EXPECT_EQ(p.nodes().nodeCount, 0u);
        for (auto* page : p.nodes().pages)
            EXPECT_EQ(page, nullptr);
    }
}

TEST(PartInfoTest, ResetGivesTablesOfItsOwn) {
    CPartInfo part;
    part.startLba = 63;
    part.bootSector[510] = 0x55;
    CPartInfo copy = part;
    copy.reset();
    EXPECT_EQ(copy.startLba, 0u);
    EXPECT_EQ(copy.bootSector[510], 0);
    EXPECT_NE(copy.tables, part.tables);
}

// The cases imply page sizes of 2000, 8000 and 40000 slots, then 100000 from page 3 on. For
// example, 1999999 - 150000 = 1849999 gives page 4 + 18 = 22 and slot 49999. Id 2000000 is
// refused.
TEST(NodePagesTest, TiersAndSlots) {
    struct Case {
        std::uint32_t id, page, slot;
    } cases[] = {{0, 0, 0},         {1999, 0, 1999},        {2000, 1, 0},     {9999, 1, 7999},
                 {10000, 2, 0},     {49999, 2, 39999},      {50000, 3, 0},    {149999, 3, 99999},
                 {150000, 4, 0},    {1999999, 22, 49999}};
    for (const Case& c : cases) {
        std::uint32_t page = 99, slot = 99;
        ASSERT_TRUE(NodePageIndex(c.id, page, slot)) << c.id;
        EXPECT_EQ(page, c.page) << c.id;
        EXPECT_EQ(slot, c.slot) << c.id;
        EXPECT_LT(slot, NodePageSlots(page));
    }
    std::uint32_t page = 0, slot = 0;
    EXPECT_FALSE(NodePageIndex(2000000, page, slot));
}
