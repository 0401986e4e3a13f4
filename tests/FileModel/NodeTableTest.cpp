/*
 * Tests for the partition record's node table, the id-indexed store of file nodes: lookups, paged
 * storage, adding, refusing and replacing nodes with their memory, child arrays, linking of parent
 * ids into child lists, repair of orphans and parent loops under the lost folder, grouping of lost
 * files, compaction, freeing, copying and class nodes. Each test starts from a record whose root
 * nodes are already added, then builds nodes with the `add` helper and inspects the tree through
 * `childrenOf` and `nameOf`. Tests that pass true as `add`'s last argument are the ones that
 * expect ancestor totals to change at once. Other tests rely on a later LinkFileNodes call to
 * build the child lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Base/TaggedMemory.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/NodeTable.h"
#include "tests/FileModel/NodeTestUtil.h"

using namespace node_test;

namespace {

// Every test gets a fresh CPartInfo, so nodes added by one test never reach another.
class NodeTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUpTexts(); }
    // After this, node count is 6 and only ids 4 and 5 are stored, as RootNodes checks; every
    // test's expected ids start from there.
    void SetUp() override { AddRootNodes(part); }

    // Ids the root reaches through the child lists (bounded by a visited set).
    std::vector<std::uint32_t> reachable() {
        // Depth-first walk with an explicit stack; sorting the result lets it be compared with an
        // ascending list of stored ids.
        std::vector<std::uint32_t> seen, stack{kRootNodeId};
        std::vector<bool> visited(part.nodes().nodeCount);
        while (!stack.empty()) {
            std::uint32_t id = stack.back();
            stack.pop_back();
            // The bounds test skips child entries pointing past the table. The visited test stops
            // a loop of child lists from being walked forever.
            if (id >= visited.size() || visited[id])
                continue;
            visited[id] = true;
            seen.push_back(id);
            for (std::uint32_t c : childrenOf(part, id))
                stack.push_back(c);
        }
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    CPartInfo part;
};

// Id 5 is the root "." and is its own parent; id 4 is the deleted folder "Lost Files" hanging from
// it.
TEST_F(NodeTableTest, RootNodes) {
    EXPECT_EQ(part.nodes().nodeCount, 6u);
    CFileNode* root = GetFileNode(part, kRootNodeId);
    CFileNode* lost = GetFileNode(part, kLostNodeId);
    ASSERT_TRUE(root && lost);
    EXPECT_EQ(nameOf(part, 5), u".");
    EXPECT_EQ(root->parentId, 5u);
    EXPECT_EQ(root->kind(), kKindFolder);
    EXPECT_EQ(nameOf(part, 4), u"Lost Files");
    EXPECT_EQ(lost->kind(), kKindDeletedFolder);
    EXPECT_EQ(lost->parentId, 5u);
}

// With no id given, the new node takes the current node count as its id, here 6.
TEST_F(NodeTableTest, LookupsFindOnlyStoredNodes) {
    std::uint32_t id = add(part, {.name = u"a.txt"});
    EXPECT_EQ(id, 6u);
    EXPECT_NE(GetFileNode(part, 6), nullptr);
    EXPECT_EQ(GetFileNode(part, 0), nullptr);
    EXPECT_EQ(GetFileNode(part, 7), nullptr) << "an id equal to the node count";
    // Id 3 lies below the count but was never stored, so it finds nothing, just as freed id 6 does
    // below.
    EXPECT_EQ(GetFileNode(part, 3), nullptr) << "a never used id";
    FreeFileNode(GetFileNode(part, 6));
    EXPECT_EQ(GetFileNode(part, 6), nullptr) << "a released slot";
    // Two counted after the free: the root and the lost folder.
    EXPECT_EQ(CountFileNodes(part), 2u);
}

// Adding an id beyond the count raises the count to that id plus one, and allocates only the page
// that holds it.
TEST_F(NodeTableTest, IdsMapToTieredPagesAllocatedWhenTouched) {
    for (std::uint32_t id : {1999u, 2000u, 49999u, 1999999u})
        EXPECT_EQ(add(part, {.id = id, .name = u"f"}), id);
    const auto& pages = part.nodes().pages;
    // The four ids land on pages 0, 1, 2 and 22, so pages grow larger with the id; every page in
    // between stays unallocated.
    for (std::uint32_t p = 0; p < pages.size(); ++p)
        EXPECT_EQ(pages[p] != nullptr, p == 0 || p == 1 || p == 2 || p == 22) << p;
    EXPECT_EQ(part.nodes().nodeCount, 2000000u);
    EXPECT_EQ(GetFileNode(part, 1999999)->id, 1999999u);
    // A return of 0 means the node was not added.
    EXPECT_EQ(add(part, {.name = u"next"}), 0u) << "the next id would be 2,000,000";
}

// MemInUseBytes is compared before and after so that any block kept by a refused or replaced node
// shows up as a difference.
TEST_F(NodeTableTest, RefusedAndReplacedNodesLeakNothing) {
    std::uint64_t before = MemInUseBytes();
    CFileNode node;
    InitNamedNode(node, 5, u"big.jpg", kKindFile);
    node.id = kMaxNodeId;
    // Id kMaxNodeId is out of range. AddFileNode frees the record's name and clears its pointer,
    // which is why the test checks name for nullptr.
    EXPECT_EQ(AddFileNode(part, node, true), 0u);
    EXPECT_EQ(node.name, nullptr) << "the refused record's blocks are released";
    EXPECT_EQ(MemInUseBytes(), before);
    EXPECT_EQ(part.nodes().nodeCount, 6u);

    add(part, {.id = 9, .name = u"old.doc"});
    std::uint64_t withOne = MemInUseBytes();
    // Re-adding id 9 replaces the old node in place: the old name's block is released, and the
    // type is taken again from the new name.
    add(part, {.id = 9, .name = u"new.pdf"});
    EXPECT_EQ(nameOf(part, 9), u"new.pdf");
    EXPECT_EQ(GetFileNode(part, 9)->typeId, 40);
    EXPECT_EQ(MemInUseBytes(), withOne);
}

// A file's typeId is derived from its name's extension when added. A folder keeps the typeId it
// came with, and so does a node in a carved record.
TEST_F(NodeTableTest, FilesTakeTheirTypeFromTheNameOutsideTheCarvedRecord) {
    add(part, {.id = 6, .name = u"IMG_1.JPG"});
    add(part, {.id = 7, .name = u"photos.jpg", .kind = kKindFolder});
    EXPECT_EQ(GetFileNode(part, 6)->typeId, 46);
    EXPECT_EQ(GetFileNode(part, 7)->typeId, 0) << "folders keep theirs";
    // A carved record keeps the typeId the carver set, 61 here, even though the name carries an
    // extension.
    CPartInfo carved;
    carved.fileSysType = kFsCarved;
    AddRootNodes(carved);
    CFileNode node;
    InitNamedNode(node, 5, u"00001.jpg", kKindFile);
    node.typeId = 61;
    std::uint32_t id = AddFileNode(carved, node, false);
    EXPECT_EQ(GetFileNode(carved, id)->typeId, 61);
}

TEST_F(NodeTableTest, LinkedFilesRaiseTheirAncestorsTotals) {
    add(part, {.id = 10, .name = u"top", .kind = kKindFolder}, true);
    add(part, {.id = 11, .parent = 10, .name = u"mid", .kind = kKindFolder}, true);
    add(part, {.id = 12, .parent = 11, .name = u"a.txt", .size = 100}, true);
    add(part, {.id = 13, .parent = 10, .name = u"b.txt", .size = 5}, true);
    add(part, {.id = 14, .name = u"c.txt", .size = 7}, true);
    add(part, {.id = 15, .parent = 4, .name = u"d.txt", .size = 9}, true);
    // Parent 99 does not exist, so the walk up stops at once and raises no folder's totals.
    add(part, {.id = 16, .parent = 99, .name = u"orphan.txt", .size = 1}, true);
    struct Want {
        std::uint32_t id, files;
        std::uint64_t bytes;
    } wants[] = {{10, 2, 105}, {11, 1, 100}, {5, 0, 0}, {4, 1, 9}};
    for (const Want& w : wants) {
        EXPECT_EQ(GetFileNode(part, w.id)->fileCount, w.files) << w.id;
        EXPECT_EQ(GetFileNode(part, w.id)->size, w.bytes) << w.id;
    }
    // The record's own count covers a, b, c and d, the four files whose parent exists.
    EXPECT_EQ(part.nodes().fileCount, 4u) << "the orphan is stored but not counted";
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{10, 14}));
    EXPECT_EQ(childrenOf(part, 10), (std::vector<std::uint32_t>{11, 13}));
}

// Folders 20, 21 and 22 form a loop of parents, so the walk up from x.bin must end once it returns
// to a folder it has already raised.
TEST_F(NodeTableTest, AncestorTotalsEndOnALoopOfParents) {
    add(part, {.id = 20, .parent = 21, .name = u"A", .kind = kKindFolder});
    add(part, {.id = 21, .parent = 22, .name = u"B", .kind = kKindFolder});
    add(part, {.id = 22, .parent = 20, .name = u"C", .kind = kKindFolder});
    add(part, {.id = 23, .parent = 20, .name = u"x.bin", .size = 10}, true);
    for (std::uint32_t id : {20u, 21u, 22u}) {
        EXPECT_EQ(GetFileNode(part, id)->fileCount, 1u) << "each folder of the loop gains the file once";
        EXPECT_EQ(GetFileNode(part, id)->size, 10u);
    }
    // A file two folders below the loop.
    add(part, {.id = 30, .parent = 21, .name = u"T1", .kind = kKindFolder});
    add(part, {.id = 31, .parent = 30, .name = u"T2", .kind = kKindFolder});
    // y.bin raises T2 (31) and T1 (30), then enters the loop at 21 and raises each loop folder
    // once, taking 20 to 22 from 1 file to 2.
    add(part, {.id = 32, .parent = 31, .name = u"y.bin", .size = 1}, true);
    for (std::uint32_t id : {20u, 21u, 22u, 30u, 31u})
        EXPECT_EQ(GetFileNode(part, id)->fileCount, id < 30 ? 2u : 1u) << id;
}

// The expected counts come from an independent walk that keeps a visited set. The table's totals
// must match it for any shape of tree the generator produces.
TEST_F(NodeTableTest, AncestorTotalsMatchAWalkWithAVisitedSet) {
    // Folders 6-45 with random parents: loops of every length, tails into them.
    std::uint32_t seed = 12345;
    // A linear congruential step. Taking bits 16 and up modulo 41 gives r in 0..40.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 41; };
    std::vector<std::uint32_t> parents(46);
    for (std::uint32_t id = 6; id < 46; ++id) {
        std::uint32_t r = next();
        // r = 0 means the root; any other r means folder 5 + r, one of 6..45. A folder may
        // therefore be its own parent.
        parents[id] = r == 0 ? kRootNodeId : 5 + r;
        add(part, {.id = id, .parent = parents[id], .name = u"d", .kind = kKindFolder});
    }
    std::vector<std::uint32_t> expected(46);
    for (std::uint32_t start = 6; start < 46; ++start) {
        add(part, {.parent = start, .name = u"f", .size = 1}, true);
        std::vector<bool> seen(46);
        // For each new file, count the folders it raises. A folder that is its own parent breaks
        // out before being counted, so it gains nothing, not even from its own file.
        for (std::uint32_t cur = start; cur != kRootNodeId && !seen[cur]; cur = parents[cur]) {
            if (parents[cur] == cur)
                break;  // only the root is its own parent
            seen[cur] = true;
            ++expected[cur];
            if (parents[cur] == kRootNodeId)
                break;
        }
    }
    for (std::uint32_t id = 6; id < 46; ++id)
        EXPECT_EQ(GetFileNode(part, id)->fileCount, expected[id]) << id;
}

// A node not in a table, so its child array is freed by hand at the end.
TEST_F(NodeTableTest, ChildArraysGrowByHalf) {
    CFileNode node{};
    std::vector<std::uint32_t> capacities;
    for (std::uint32_t k = 0; k < 30; ++k) {
        // AddChildId returns the index of the new entry, which is equal to the count before the
        // add.
        EXPECT_EQ(AddChildId(node, 100 + k), k);
        if (capacities.empty() || capacities.back() != node.childCapacity)
            capacities.push_back(node.childCapacity);
    }
    // The first array holds 8 entries, and each growth adds half the old capacity, rounded down:
    // 8+4, 12+6, 18+9, 27+13.
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{8, 12, 18, 27, 40}));
    // The later entries shift down one place and the capacity stays 40. Removing the absent id 999
    // changes nothing.
    RemoveChildId(node, 101);
    RemoveChildId(node, 999);
    EXPECT_EQ(node.childCount, 29u);
    EXPECT_EQ(node.childIds[1], 102u);
    EXPECT_EQ(node.childCapacity, 40u);

    // A preallocated array of 3 entries grows to 5 on the fourth add, and the first three entries
    // keep their order.
    CFileNode small{};
    small.childIds = static_cast<std::uint32_t*>(MemAlloc(3 * sizeof(std::uint32_t), 1));
    small.childCapacity = 3;
    for (std::uint32_t k = 0; k < 4; ++k)
        AddChildId(small, k);
    EXPECT_EQ(small.childCapacity, 5u);
    EXPECT_EQ(std::vector<std::uint32_t>(small.childIds, small.childIds + 4), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    MemFree(node.childIds);
    MemFree(small.childIds);
}

// Nodes are added out of id order, and folder 9 is given a stale entry, to show that linking
// rebuilds every child list from the parent ids.
TEST_F(NodeTableTest, LinkBuildsChildListsInIdOrder) {
    add(part, {.id = 9, .name = u"d", .kind = kKindFolder});
    add(part, {.id = 8, .parent = 9, .name = u"b.txt"});
    add(part, {.id = 7, .parent = 9, .name = u"a.txt"});
    add(part, {.id = 10, .parent = 8, .name = u"under-a-file"});
    add(part, {.id = 11, .parent = 77, .name = u"orphan"});
    add(part, {.id = 12, .parent = 12, .name = u"self"});
    AddChildId(*GetFileNode(part, 9), 12);  // stale entry: rebuilt away

    // Without repair, any stored node can be a parent, even the file 8. A node whose parent is
    // missing, or which is its own parent, is listed nowhere.
    LinkFileNodes(part, false);
    EXPECT_EQ(childrenOf(part, 9), (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(childrenOf(part, 8), (std::vector<std::uint32_t>{10})) << "without repair any parent counts";
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{4, 9}));
    EXPECT_TRUE(childrenOf(part, 12).empty()) << "a node is never its own child";

    // With repair, a file is no longer accepted as a parent. Node 10 under a file, orphan 11 and
    // self-parented 12 all move under lost folder 4, and their parentId is rewritten.
    LinkFileNodes(part, true);
    EXPECT_EQ(childrenOf(part, 4), (std::vector<std::uint32_t>{10, 11, 12}));
    EXPECT_EQ(GetFileNode(part, 10)->parentId, 4u);
    EXPECT_EQ(GetFileNode(part, 11)->parentId, 4u);
    EXPECT_EQ(GetFileNode(part, 12)->parentId, 4u);
}

TEST_F(NodeTableTest, LinkingCountsTheFilesTheTreeHolds) {
    // As a parser adds them: files before their folder, unlinked; a file
    // linked at once (counted once, not again when relinked); an orphan, a
    // node below a file, a freed file and a loop of folders with a file.
    add(part, {.id = 7, .parent = 9, .name = u"a.txt"});
    add(part, {.id = 8, .parent = 9, .name = u"b.txt"});
    add(part, {.id = 9, .name = u"d", .kind = kKindFolder});
    add(part, {.id = 10, .parent = 9, .name = u"c.txt"}, true);
    add(part, {.id = 11, .parent = 77, .name = u"orphan"});
    add(part, {.id = 12, .parent = 8, .name = u"under-a-file"});
    add(part, {.id = 13, .parent = 9, .name = u"gone.txt"});
    add(part, {.id = 20, .parent = 21, .name = u"A", .kind = kKindFolder});
    add(part, {.id = 21, .parent = 20, .name = u"B", .kind = kKindFolder});
    add(part, {.id = 22, .parent = 21, .name = u"in-a-loop"});
    FreeFileNode(GetFileNode(part, 13));
    // Before linking, only c.txt is counted: it was the only node added with linking. a and b were
    // added before their folder existed.
    ASSERT_EQ(part.nodes().fileCount, 1u);

    LinkFileNodes(part, false);
    EXPECT_EQ(part.nodes().fileCount, 3u) << "a, b and c: the others hang below no folder the root reaches";
    LinkFileNodes(part, true);
    EXPECT_EQ(part.nodes().fileCount, 6u) << "the orphans, the file below a file and the loop's file join the tree";
}

TEST_F(NodeTableTest, RepairBringsLoopsOfParentsUnderTheLostFolder) {
    // 20 -> 22 -> 21 -> 20 with a file below the loop; 24 <-> 25 a second loop.
    add(part, {.id = 19, .parent = 21, .name = u"x.txt"});
    add(part, {.id = 20, .parent = 22, .name = u"A", .kind = kKindFolder});
    add(part, {.id = 21, .parent = 20, .name = u"B", .kind = kKindFolder});
    add(part, {.id = 22, .parent = 21, .name = u"C", .kind = kKindFolder});
    add(part, {.id = 24, .parent = 25, .name = u"D", .kind = kKindFolder});
    add(part, {.id = 25, .parent = 24, .name = u"E", .kind = kKindFolder});
    add(part, {.id = 30, .name = u"fine", .kind = kKindFolder});
    // Repair runs on loops that nothing links to the root: 20, 21 and 22 with x.txt below them,
    // and the pair 24 and 25.
    LinkFileNodes(part, true);

    std::vector<std::uint32_t> all;
    for (std::uint32_t id = 1; id < part.nodes().nodeCount; ++id)
        if (GetFileNode(part, id))
            all.push_back(id);
    // Every stored id from 1 up, the root nodes included, must be reachable from the root after
    // repair.
    EXPECT_EQ(reachable(), all) << "nothing found is invisible";
    // Each loop is cut where the walk up from its first unreachable id enters it.
    EXPECT_EQ(childrenOf(part, 4), (std::vector<std::uint32_t>{21, 24}));
    // 19 is the lowest unreachable id. Walking up from it, the first loop member reached is 21, so
    // 21 moves under 4, leaving the chain 4, 21, 22, 20. For the second loop the lowest id is 24,
    // which is itself in the loop, so 24 is cut and 25 stays under it.
    EXPECT_EQ(GetFileNode(part, 21)->parentId, 4u);
    EXPECT_TRUE(childrenOf(part, 20).empty()) << "the old parent lists the cut node no more";
    EXPECT_EQ(GetFileNode(part, 19)->parentId, 21u);
    EXPECT_EQ(GetFileNode(part, 25)->parentId, 24u);
    // Folder 30 was already reachable and keeps its place under the root.
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{4, 30}));
}

// The record has no root nodes at all. Repair creates "." and the lost folder, and places orphan 6
// (its parent 40 missing) under the lost folder.
TEST_F(NodeTableTest, RepairAddsMissingRootNodes) {
    CPartInfo bare;
    add(bare, {.id = 6, .parent = 40, .name = u"a.txt"});
    LinkFileNodes(bare, true);
    EXPECT_EQ(nameOf(bare, 5), u".");
    EXPECT_EQ(childrenOf(bare, 4), (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(childrenOf(bare, 5), (std::vector<std::uint32_t>{4}));
}

TEST_F(NodeTableTest, ChildQueriesAndPruning) {
    add(part, {.id = 6, .name = u"dir", .kind = kKindDeletedFolder});
    add(part, {.id = 7, .parent = 6, .name = u"f.txt"});
    add(part, {.id = 8, .parent = 6, .name = u"sub", .kind = kKindFolder});
    LinkFileNodes(part, false);
    CFileNode& dir = *GetFileNode(part, 6);
    AddChildId(dir, 5);
    AddChildId(dir, 55);
    std::vector<std::uint32_t> ids{1, 2};
    // The output vector is replaced, not appended to. Root id 5 is skipped, while 55, which has no
    // node, is still returned in this mode.
    EXPECT_TRUE(GetChildNodes(part, dir, ids, false));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 8, 55})) << "never the root";
    // With true, only folder 8 is returned: the file 7 and the nodeless 55 are filtered out.
    EXPECT_TRUE(GetChildNodes(part, dir, ids, true));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{8}));
    // A file has no child list: the call returns false and empties the output.
    EXPECT_FALSE(GetChildNodes(part, *GetFileNode(part, 7), ids, false));
    EXPECT_TRUE(ids.empty());

    // With nothing to drop, the call leaves the array as it was, including the 5 and 55 entries
    // added above.
    EXPECT_TRUE(SetChildIds(dir, {7, 8}, {}));
    EXPECT_EQ(dir.childCount, 4u) << "nothing dropped, nothing changed";
    EXPECT_TRUE(SetChildIds(dir, {8}, {7}));
    EXPECT_EQ(childrenOf(part, 6), (std::vector<std::uint32_t>{8}));
    // After setting the list to {8}, the array is shrunk to fit its one entry.
    EXPECT_EQ(dir.childCapacity, 1u);
    // Emptying the deleted folder frees its node and returns false; `dir` refers to freed storage
    // from here on and is not used again.
    EXPECT_FALSE(SetChildIds(dir, {}, {8}));
    EXPECT_EQ(GetFileNode(part, 6), nullptr) << "an emptied folder is released";
    EXPECT_TRUE(SetChildIds(*GetFileNode(part, 5), {}, {4}));
    EXPECT_NE(GetFileNode(part, 5), nullptr) << "the root stays";
}

// A single trailing character is enough to stop the name from matching.
TEST_F(NodeTableTest, RecycleBinNames) {
    add(part, {.id = 6, .name = u"$Recycle.Bin", .kind = kKindFolder});
    add(part, {.id = 7, .name = u"$RECYCLE.BIN2", .kind = kKindFolder});
    EXPECT_TRUE(IsRecycleBinNode(*GetFileNode(part, 6)));
    EXPECT_FALSE(IsRecycleBinNode(*GetFileNode(part, 7)));
}

// Grouping starts only when the lost folder holds more than 300 entries. With 300 entries nothing
// is created and the node count stays the same.
TEST_F(NodeTableTest, LostFilesAreGroupedByThreeHundred) {
    for (std::uint32_t n : {300u, 301u}) {
        CPartInfo p;
        AddRootNodes(p);
        for (std::uint32_t k = 0; k < n; ++k)
            add(p, {.parent = 4, .name = u"f"}, true);
        // Id 305 is freed, but its entry remains in the lost folder's list, so that list still has
        // n entries.
        FreeFileNode(GetFileNode(p, 6 + 299));  // an entry without a node is dropped
        std::uint32_t before = p.nodes().nodeCount;
        GroupLostFiles(p);
        std::vector<std::uint32_t> groups = childrenOf(p, 4);
        if (n == 300) {
            EXPECT_EQ(groups.size(), 300u);
            EXPECT_EQ(p.nodes().nodeCount, before);
            continue;
        }
        // With 301 entries, two new folders are made at the next free ids. The first takes the
        // first 300 entries, but the dangling 305 is dropped, leaving 299 children. The second
        // takes only 306.
        ASSERT_EQ(groups, (std::vector<std::uint32_t>{before, before + 1}));
        EXPECT_EQ(nameOf(p, before), u"000");
        EXPECT_EQ(nameOf(p, before + 1), u"001");
        EXPECT_EQ(GetFileNode(p, before)->kind(), kKindDeletedFolder);
        EXPECT_EQ(GetFileNode(p, before)->parentId, 4u);
        EXPECT_EQ(childrenOf(p, before).size(), 299u);
        EXPECT_EQ(childrenOf(p, before + 1), (std::vector<std::uint32_t>{6 + 300}));
        EXPECT_EQ(GetFileNode(p, 6)->parentId, before);
        EXPECT_EQ(GetFileNode(p, 6 + 300)->parentId, before + 1);
    }
}

TEST_F(NodeTableTest, LostFilesStayWhenTheGroupsWouldNotFit) {
    // 30,301 entries need 102 groups, but only 100 ids remain.
    for (std::uint32_t k = 0; k < 30301; ++k)
        add(part, {.parent = 4, .name = u"f"}, true);
    // Setting the count directly leaves only 100 ids free. Grouping is all or nothing: no group is
    // made and nothing moves.
    part.nodes().nodeCount = kMaxNodeId - 100;
    GroupLostFiles(part);
    EXPECT_EQ(GetFileNode(part, 4)->childCount, 30301u);
    EXPECT_EQ(GetFileNode(part, 6)->parentId, 4u);
    EXPECT_EQ(part.nodes().nodeCount, kMaxNodeId - 100);
}

// With only 10 of 1994 files left, the table's ids and its count of 2000 stay as they were.
TEST_F(NodeTableTest, CompactionLeavesSmallTablesAlone) {
    for (std::uint32_t id = 6; id < 2000; ++id)
        add(part, {.id = id, .name = u"f"});
    for (std::uint32_t id = 6; id < 1990; ++id)
        FreeFileNode(GetFileNode(part, id));
    CompactNodeTable(part);
    EXPECT_EQ(part.nodes().nodeCount, 2000u);
    EXPECT_NE(GetFileNode(part, 1999), nullptr);
}

TEST_F(NodeTableTest, CompactionFillsGapsFromTheTop) {
    // A folder at 60000 holding files at 3000 and 70000; a dangling entry 500.
    add(part, {.id = 60000, .name = u"dir", .kind = kKindFolder});
    add(part, {.id = 3000, .parent = 60000, .name = u"a.txt"});
    add(part, {.id = 70000, .parent = 60000, .name = u"b.txt"});
    add(part, {.id = 8, .name = u"low.txt"});
    LinkFileNodes(part, true);
    AddChildId(*GetFileNode(part, 60000), 500);
    CompactNodeTable(part);

    // The highest node fills the lowest gap; the count drops to the last id moved.
    EXPECT_EQ(part.nodes().nodeCount, 3000u);
    // Nodes moved from the top into the lowest gaps: 70000 went to 6 and 60000 to 7; 8 was in
    // place; 3000 went to 9. Parent ids and child lists follow each move.
    EXPECT_EQ(nameOf(part, 6), u"b.txt");
    EXPECT_EQ(nameOf(part, 7), u"dir");
    EXPECT_EQ(nameOf(part, 8), u"low.txt");
    EXPECT_EQ(nameOf(part, 9), u"a.txt");
    EXPECT_EQ(GetFileNode(part, 6)->parentId, 7u);
    EXPECT_EQ(GetFileNode(part, 9)->parentId, 7u);
    // Child lists keep their earlier order under the new ids: a (old 3000) before b (old 70000).
    // The entry 500 had no node and is dropped.
    EXPECT_EQ(childrenOf(part, 7), (std::vector<std::uint32_t>{9, 6})) << "the dangling entry is gone";
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{4, 8, 7}));
    // Every node now sits at id 9 or below, so each page from 2 upward is released.
    for (std::uint32_t p = 2; p < NodePageTable::kPages; ++p)
        EXPECT_EQ(part.nodes().pages[p], nullptr) << p;
}

// For a FAT32 record with pickState 2, nodes keep their relative order. They take ids 6, 7 and 8
// in ascending order of their old ids, rather than the highest filling the lowest gap.
TEST_F(NodeTableTest, CompactionKeepsTheOrderOfPickedFat32Records) {
    part.fileSysType = kFsFat32;
    part.pickState = 2;
    for (std::uint32_t id : {9u, 2500u, 12000u})
        add(part, {.id = id, .name = u"n" + utf8ToUtf16(std::to_string(id))});
    CompactNodeTable(part);
    EXPECT_EQ(nameOf(part, 6), u"n9");
    EXPECT_EQ(nameOf(part, 7), u"n2500");
    EXPECT_EQ(nameOf(part, 8), u"n12000");
    // Here the count ends one past the highest new id.
    EXPECT_EQ(part.nodes().nodeCount, 9u);
}

TEST_F(NodeTableTest, FreeingEmptiesEveryCopyAndKeepsTheCount) {
    std::uint64_t before = MemInUseBytes();
    CPartInfo p;
    AddRootNodes(p);
    add(p, {.id = 70000, .name = u"x"});
    p.tables->fat = static_cast<std::uint8_t*>(MemAlloc(64, 1));
    p.tables->fatSize = 64;
    // The copy shares the original's node pages and tables. Freeing through the copy empties the
    // original too, yet leaves its node count at 70001.
    CPartInfo copy = p;
    FreeNodeTable(copy);
    EXPECT_EQ(p.nodes().nodeCount, 70001u);
    EXPECT_EQ(GetFileNode(p, 70000), nullptr);
    EXPECT_EQ(GetFileNode(p, 5), nullptr);
    EXPECT_EQ(p.tables->fat, nullptr);
    EXPECT_EQ(MemInUseBytes(), before);
}

// CopyFileNode makes new blocks for the name and the extra data. It copies no children, drops the
// preview pointer, and keeps a file's fileCount.
TEST_F(NodeTableTest, CopiesAreDeepAndChildless) {
    CFileNode source;
    InitNamedNode(source, 9, u"clip.mp4", kKindFile);
    source.flags |= kNodeFragments;
    source.startCluster = 2;  // two pieces of 16 bytes each
    source.extra = static_cast<std::uint8_t*>(MemAlloc(32, 1));
    source.extra[31] = 0xAB;
    source.fileCount = 3;
    AddChildId(source, 42);
    std::uint8_t preview = 0;
    source.preview = &preview;

    CFileNode copy{};
    CopyFileNode(source, copy);
    EXPECT_NE(copy.name, source.name);
    EXPECT_EQ(NodeName(copy), u"clip.mp4");
    ASSERT_NE(copy.extra, nullptr);
    // With kNodeFragments set, startCluster 2 stands for two pieces of 16 bytes, so all 32 bytes
    // of extra are copied.
    EXPECT_EQ(MemBlockSize(copy.extra), 32u) << "the whole piece list";
    EXPECT_EQ(copy.extra[31], 0xAB);
    EXPECT_EQ(copy.childIds, nullptr);
    EXPECT_EQ(copy.childCount, 0u);
    EXPECT_EQ(copy.fileCount, 3u) << "a piece list's bytes to skip in its first piece";
    EXPECT_EQ(copy.preview, nullptr);
    EXPECT_EQ(copy.parentId, 9u);
    FreeFileNode(&copy);

    // A folder's count of files is its own, not the copy's.
    CFileNode folder;
    InitNamedNode(folder, 9, u"DCIM", kKindFolder);
    folder.fileCount = 12;
    CFileNode folderCopy{};
    CopyFileNode(folder, folderCopy);
    // For a folder, fileCount is a total over its descendants, so the copy starts at 0.
    EXPECT_EQ(folderCopy.fileCount, 0u);
    FreeFileNode(&folderCopy);
    FreeFileNode(&folder);

    CFileNode unnamed{};
    CFileNode untouched{};
    untouched.id = 77;
    // Copying a node with no name leaves the target as it was, its id still 77.
    CopyFileNode(unnamed, untouched);
    EXPECT_EQ(untouched.id, 77u);
    FreeFileNode(&source);
}

// Class nodes live in their own store in the record. AddClassNode returns the stored id, or 0 when
// the id is out of range.
TEST_F(NodeTableTest, ClassNodes) {
    auto classNode = [](std::uint32_t id, std::uint32_t parent, std::uint32_t nodeId = 0) {
        CClassNode n{};
        n.id = id;
        n.parentId = parent;
        n.partIndex = 4;
        n.nodeId = nodeId;
        return n;
    };
    CPartInfo record;
    CClassNode folder = classNode(6, 6);
    EXPECT_EQ(AddClassNode(record, folder), 6u);
    CClassNode link = classNode(0, 6, 123);
    // An id of 0 takes the next free id, 7, and the new node is counted in its parent 6's
    // childCount.
    EXPECT_EQ(AddClassNode(record, link), 7u);
    CClassNode* stored = GetClassNode(record, 6);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->childCount, 1u);
    EXPECT_EQ(GetClassNode(record, 7)->nodeId, 123u);
    CClassNode tooHigh = classNode(kMaxNodeId, 6);
    EXPECT_EQ(AddClassNode(record, tooHigh), 0u);
    CClassNode again = classNode(6, 6);
    AddClassNode(record, again);
    // Replacing id 6 resets its childCount. Class node 6 does not appear among the file nodes.
    EXPECT_EQ(GetClassNode(record, 6)->childCount, 0u) << "a replaced class node loses its children";
    EXPECT_EQ(GetFileNode(record, 6), nullptr);
}

// The previous services are saved and put back at the end, so later tests see the same global
// services as before.
TEST_F(NodeTableTest, InstalledServicesReachTheTable) {
    IFoundFileServices* before = foundFiles();
    InstallFoundFiles();
    ASSERT_NE(foundFiles(), nullptr);
    // AddFolderNode through the service adds folder 6 under the root, and links it into the root's
    // child list at once.
    EXPECT_EQ(foundFiles()->AddFolderNode(part, kKindFolder, 5, 0, u"x", true), 6u);
    EXPECT_EQ(foundFiles()->GetFileNode(part, 6), GetFileNode(part, 6));
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{6}));
    setFoundFiles(before);
}

}  // namespace
