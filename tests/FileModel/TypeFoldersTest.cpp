/*
 * Tests the helpers that build and reshape a partition's node tree: type folders from a catalogue,
 * packing an id range, cloning a partition, lost-directory folders and how they merge, moving and
 * copying children, walking up to a top folder, and merging twin folders found at one LBA. Each
 * test starts from a CPartInfo that AddRootNodes has filled, which leaves six node slots with id 5
 * as the root ".", and adds nodes through the folder and file helpers. Most tests call
 * LinkFileNodes after adding nodes and before the call under test, then read the result back
 * through childrenOf, childNames and nameOf.
 */
#include <gtest/gtest.h>

#include "Base/TaggedMemory.h"
#include "FileModel/NodeTable.h"
#include "FileModel/TypeFolders.h"
#include "tests/FileModel/NodeTestUtil.h"

using namespace node_test;

namespace {

class TypeFoldersTest : public ::testing::Test {
protected:
    // The texts are set up once for the whole suite; the "Word documents" name checked below comes
    // from them.
    static void SetUpTestSuite() { setUpTexts(); }
    // Each test gets a fresh fixture, so part starts with only the root nodes.
    void SetUp() override { AddRootNodes(part); }

    // The LBA and creation time default to 0; tests that pass id 0 use the returned id instead.
    std::uint32_t folder(std::uint32_t id, std::uint32_t parent, std::u16string name, std::uint64_t lba = 0,
                         PackedTime ctime = 0, NodeKind kind = kKindFolder) {
        return add(part, {.id = id, .parent = parent, .name = name, .kind = kind, .lba = lba, .ctime = ctime});
    }
    std::uint32_t file(std::uint32_t id, std::uint32_t parent, std::u16string name) {
        return add(part, {.id = id, .parent = parent, .name = name});
    }

    CPartInfo part;
};

TEST_F(TypeFoldersTest, TypeFoldersComeFromTheCatalogue) {
    part.fileSysType = kFsCarved;
    // Type folders are looked up on a carved partition here.
    EXPECT_EQ(GetTypeFolderNode(part, 115), nullptr) << "a placeholder slot";
    EXPECT_EQ(GetTypeFolderNode(part, 200), nullptr);
    // Still six nodes: the refused lookups created neither a type folder nor its parent group
    // folder.
    EXPECT_EQ(part.nodes().nodeCount, 6u) << "nothing created";

    // The first lookup of 46 creates two nodes: the type folder 46 named "jpg" and its group
    // folder 7 named "Photos", which becomes the root's only child.
    CFileNode* jpg = GetTypeFolderNode(part, 46);
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(jpg->id, 46u);
    EXPECT_EQ(NodeName(*jpg), u"jpg");
    EXPECT_EQ(jpg->parentId, 7u);
    EXPECT_EQ(nameOf(part, 7), u"Photos");
    EXPECT_EQ(GetFileNode(part, 7)->kind(), kKindFolder);
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{7}));

    // Asking for 51 reuses group folder 7, so only one node is added, and 7 lists 46 then 51.
    std::uint32_t countBefore = CountFileNodes(part);
    EXPECT_EQ(GetTypeFolderNode(part, 51)->parentId, 7u);
    EXPECT_EQ(CountFileNodes(part), countBefore + 1) << "only the type folder is added";
    EXPECT_EQ(childrenOf(part, 7), (std::vector<std::uint32_t>{46, 51}));
    // A repeated lookup returns the same node pointer and adds nothing.
    EXPECT_EQ(GetTypeFolderNode(part, 46), jpg);
    EXPECT_EQ(NodeName(*GetTypeFolderNode(part, 172)), u"Word documents") << "named in the interface language";
}

TEST_F(TypeFoldersTest, PackingPutsLiveFoldersFirst) {
    // Before packing, 10 holds a file, 11 a live folder, 12 nothing and 13 a deleted folder;
    // afterwards the live folder is at 10, the file at 11 and the deleted folder at 12, so the gap
    // closes, slot 13 is empty and the moved node's id field reads 12.
    file(10, 5, u"f");
    folder(11, 5, u"live");
    folder(13, 5, u"deleted", 0, 0, kKindDeletedFolder);
    PackNodeRange(part, 10, 14);
    EXPECT_EQ(nameOf(part, 10), u"live");
    EXPECT_EQ(nameOf(part, 11), u"f");
    EXPECT_EQ(nameOf(part, 12), u"deleted");
    EXPECT_EQ(GetFileNode(part, 13), nullptr);
    EXPECT_EQ(GetFileNode(part, 12)->id, 12u);

    // Only folders, or no live folder: nothing moves.
    for (auto kinds : {std::vector<NodeKind>{kKindFolder, kKindFolder}, {kKindFile, kKindDeletedFolder}}) {
        CPartInfo p;
        AddRootNodes(p);
        add(p, {.id = 20, .name = u"one", .kind = kinds[0]});
        add(p, {.id = 21, .name = u"two", .kind = kinds[1]});
        PackNodeRange(p, 20, 22);
        EXPECT_EQ(nameOf(p, 20), u"one");
        EXPECT_EQ(nameOf(p, 21), u"two");
    }
    // The range 0 to 12 covers the root's slot 5, which must keep ".".
    PackNodeRange(part, 0, 12);
    EXPECT_EQ(nameOf(part, 5), u".") << "the root never moves";
}

TEST_F(TypeFoldersTest, CloneOwnsEverything) {
    CPartInfo empty;
    CPartInfo destination;
    destination.label = "kept";
    // Cloning a partition with no nodes returns false and leaves the destination untouched, label
    // included.
    EXPECT_FALSE(ClonePartInfo(empty, destination));
    EXPECT_EQ(destination.label, "kept");

    part.label = "source";
    folder(6, 5, u"dir");
    add(part, {.id = 7, .parent = 6, .name = u"a.bin", .size = 3}, true);
    // A 10-byte extra buffer with a marked last byte and a 16-byte fat give the clone owned memory
    // to copy.
    GetFileNode(part, 7)->extra = static_cast<std::uint8_t*>(MemAlloc(10, 1));
    GetFileNode(part, 7)->startCluster = 10;
    GetFileNode(part, 7)->extra[9] = 0x5A;
    LinkFileNodes(part, false);
    part.tables->fat = static_cast<std::uint8_t*>(MemAlloc(16, 1));
    part.tables->fatSize = 16;

    ASSERT_TRUE(ClonePartInfo(part, destination));
    EXPECT_EQ(destination.label, "source");
    // The clone has its own tables and its own fat rather than the source's pointers.
    EXPECT_NE(destination.tables, part.tables);
    EXPECT_NE(destination.tables->fat, part.tables->fat);
    EXPECT_EQ(destination.nodes().nodeCount, part.nodes().nodeCount);
    EXPECT_EQ(childNames(destination, 6), (std::vector<std::u16string>{u"a.bin"}));
    EXPECT_EQ(GetFileNode(destination, 6)->childCapacity, 1u);

    // Freeing the clone must leave the source whole: names, child lists, the extra byte and the
    // fat all survive.
    FreeNodeTable(destination);
    EXPECT_EQ(nameOf(part, 7), u"a.bin");
    EXPECT_EQ(childrenOf(part, 6), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(GetFileNode(part, 7)->extra[9], 0x5A);
    EXPECT_NE(part.tables->fat, nullptr);
}

TEST_F(TypeFoldersTest, LostDirectoryFolders) {
    // Lost directory 12 becomes "Dir00000012", a deleted folder at LBA 4096 under the root; the
    // number is padded to eight digits, and 123456789 keeps all nine.
    std::uint32_t id = AddLostDirNode(part, 12, 4096);
    const CFileNode* lost = GetFileNode(part, id);
    EXPECT_EQ(NodeName(*lost), u"Dir00000012");
    EXPECT_EQ(lost->kind(), kKindDeletedFolder);
    EXPECT_EQ(lost->startLba, 4096u);
    EXPECT_EQ(childrenOf(part, 5), (std::vector<std::uint32_t>{id}));
    EXPECT_EQ(nameOf(part, AddLostDirNode(part, 123456789, 0)), u"Dir123456789");
}

TEST_F(TypeFoldersTest, LostDirectoriesMergeIntoFoldersFoundAtTheirLba) {
    std::uint32_t lostA = AddLostDirNode(part, 12, 800);
    std::uint32_t lostB = AddLostDirNode(part, 13, 800);
    std::uint32_t longName = AddLostDirNode(part, 123456789, 900);
    std::uint32_t found = folder(0, 5, u"Photos", 800);
    std::uint32_t foundLong = folder(0, 5, u"Other", 900);
    // "Busy" also lies at LBA 800 but already has a child.
    std::uint32_t full = folder(0, 5, u"Busy", 800);
    file(0, full, u"keep.txt");
    std::uint32_t a1 = file(0, lostA, u"a1.jpg");
    std::uint32_t b1 = file(0, lostB, u"b1.jpg");
    std::uint32_t l1 = file(0, longName, u"l1.jpg");
    LinkFileNodes(part, true);

    // Both lost entries at 800 merge into "Photos", so a1 and b1 end up there and both lost nodes
    // are removed; "Busy" keeps only its own child, and "Dir123456789" at 900 stays with l1,
    // leaving "Other" empty.
    MergeLostDirs(part, {{800, lostA}, {900, longName}, {800, lostB}});
    EXPECT_EQ(childrenOf(part, found), (std::vector<std::uint32_t>{a1, b1})) << "several entries merge into one";
    EXPECT_EQ(GetFileNode(part, a1)->parentId, found);
    EXPECT_EQ(GetFileNode(part, lostA), nullptr);
    EXPECT_EQ(GetFileNode(part, lostB), nullptr);
    EXPECT_EQ(childNames(part, full), (std::vector<std::u16string>{u"keep.txt"})) << "a folder with children takes none";
    EXPECT_TRUE(childrenOf(part, foundLong).empty()) << "a 12-character name is no lost-directory folder";
    EXPECT_EQ(GetFileNode(part, l1)->parentId, longName);
}

TEST_F(TypeFoldersTest, LostDirectoryNeverMergesIntoItsOwnDescendant) {
    std::uint32_t lost = AddLostDirNode(part, 12, 800);
    // The only other folder at LBA 800 lies inside the lost directory itself, so merging would
    // make it its own ancestor.
    std::uint32_t inner = folder(0, lost, u"inner", 800);
    std::uint32_t f = file(0, lost, u"f.txt");
    LinkFileNodes(part, true);
    MergeLostDirs(part, {{800, lost}});
    EXPECT_NE(GetFileNode(part, lost), nullptr);
    EXPECT_EQ(GetFileNode(part, inner)->parentId, lost);
    EXPECT_EQ(GetFileNode(part, f)->parentId, lost);
}

TEST_F(TypeFoldersTest, MovingChildrenReleasesTheTargetsOldArray) {
    std::uint32_t from = folder(6, 5, u"from");
    std::uint32_t to = folder(7, 5, u"to");
    file(8, from, u"a");
    file(9, from, u"b");
    LinkFileNodes(part, false);
    CFileNode& target = *GetFileNode(part, to);
    // Adding and removing one id leaves the target with an allocated but empty child array, which
    // the move must replace rather than lose.
    AddChildId(target, 99);
    RemoveChildId(target, 99);  // an empty array the move must not leak
    // fileCount is set by hand so that the test can see it pass from source to target.
    GetFileNode(part, from)->fileCount = 2;

    // After the move the target lists 8 and 9 with capacity exactly 2, holds a fileCount of 2,
    // becomes a deleted folder and is the children's new parent, while the source has no child
    // array and a count of 0.
    MoveChildNodes(part, *GetFileNode(part, from), target);
    EXPECT_EQ(childrenOf(part, to), (std::vector<std::uint32_t>{8, 9}));
    EXPECT_EQ(target.childCapacity, 2u);
    EXPECT_EQ(target.fileCount, 2u);
    EXPECT_EQ(target.kind(), kKindDeletedFolder);
    EXPECT_EQ(GetFileNode(part, 8)->parentId, to);
    EXPECT_EQ(GetFileNode(part, from)->childIds, nullptr);
    EXPECT_EQ(GetFileNode(part, from)->fileCount, 0u);

    // Into a folder below the source: refused, it would loop.
    std::uint32_t below = folder(10, 8, u"below");
    // Marking node 8 as a folder makes "below" a folder inside the target's own subtree, so the
    // move is refused and the target's children stay 8 and 9.
    GetFileNode(part, 8)->flags |= kNodeFolder;
    MoveChildNodes(part, target, *GetFileNode(part, below));
    EXPECT_EQ(childrenOf(part, to), (std::vector<std::uint32_t>{8, 9}));
}

TEST_F(TypeFoldersTest, TopFolderWalks) {
    folder(6, 5, u"top");
    folder(7, 6, u"mid");
    file(8, 7, u"x");
    file(9, 44, u"orphan");
    folder(10, 11, u"L1");
    folder(11, 10, u"L2");
    std::uint32_t top = 0;
    // From file 8 the walk goes up through 7 to 6, whose parent is the root 5, so the top is 6; a
    // folder directly under the root is its own top.
    EXPECT_TRUE(GetTopFolderId(part, *GetFileNode(part, 8), top));
    EXPECT_EQ(top, 6u);
    EXPECT_TRUE(GetTopFolderId(part, *GetFileNode(part, 6), top));
    EXPECT_EQ(top, 6u);
    // Parent 44 does not exist, so the walk fails; 10 and 11 are each other's parents, and that
    // walk ends with false.
    EXPECT_FALSE(GetTopFolderId(part, *GetFileNode(part, 9), top));
    EXPECT_FALSE(GetTopFolderId(part, *GetFileNode(part, 10), top)) << "a loop of parents ends";
}

TEST_F(TypeFoldersTest, TwinFoldersPassChildrenToTheLaterOne) {
    // Same LBA: the earlier folder's children go to the later, childless one.
    std::uint32_t early = folder(6, 5, u"old", 500, 100);
    std::uint32_t late = folder(7, 5, u"new", 500, 200);
    std::uint32_t other = folder(8, 5, u"elsewhere", 501, 300);
    file(9, early, u"a.txt");
    // Same LBA and the same time: nothing moves.
    std::uint32_t tieA = folder(10, 5, u"tieA", 600, 100);
    folder(11, 5, u"tieB", 600, 100);
    file(12, tieA, u"b.txt");
    LinkFileNodes(part, true);
    MergeRecycleBinFolders(part);
    EXPECT_EQ(childrenOf(part, late), (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(childrenOf(part, early).empty());
    EXPECT_EQ(GetFileNode(part, late)->kind(), kKindDeletedFolder);
    EXPECT_TRUE(childrenOf(part, other).empty());
    EXPECT_EQ(childrenOf(part, tieA), (std::vector<std::uint32_t>{12}));
}

TEST_F(TypeFoldersTest, RecycledFolderContentsAreCopiedToTheLatestTwinOutside) {
    std::uint32_t bin = folder(6, 5, u"$RECYCLE.BIN");
    std::uint32_t sid = folder(7, bin, u"S-1-5-21");
    // The recycled folder lies at LBA 700 with time 1000; outside the bin its twins at 700 have
    // times 100, 300 and 300.
    std::uint32_t recycled = folder(8, sid, u"$R0AB12", 700, 1000);
    std::uint32_t pic = file(9, recycled, u"pic.jpg");
    std::uint32_t older = folder(10, 5, u"older", 700, 100);
    std::uint32_t latest = folder(11, 5, u"latest", 700, 300);
    std::uint32_t tie = folder(12, 5, u"tie", 700, 300);
    LinkFileNodes(part, true);
    // The file is copied rather than moved: "latest" (time 300, id 11) receives a deleted-file
    // copy, "tie" with the same time gets nothing, and neither does "older".
    MergeRecycleBinFolders(part);

    EXPECT_EQ(childrenOf(part, recycled), (std::vector<std::uint32_t>{pic})) << "the recycled folder keeps its file";
    ASSERT_EQ(childNames(part, latest), (std::vector<std::u16string>{u"pic.jpg"}));
    const CFileNode* copy = GetFileNode(part, childrenOf(part, latest)[0]);
    EXPECT_EQ(copy->kind(), kKindDeletedFile);
    EXPECT_EQ(copy->parentId, latest);
    EXPECT_TRUE(childrenOf(part, older).empty());
    EXPECT_TRUE(childrenOf(part, tie).empty()) << "the first of two equal times wins";
}

TEST_F(TypeFoldersTest, RecycledFolderContentsStayOutOfOtherRecycledFolders) {
    std::uint32_t bin = folder(6, 5, u"$Recycle.Bin");
    std::uint32_t sid = folder(7, bin, u"S-1-5-21");
    std::uint32_t recycled = folder(8, sid, u"$R0AB12", 700, 100);
    file(9, recycled, u"pic.jpg");
    // The only twin at LBA 700 sits in the same bin folder with a later time; no copy is made, so
    // the node count stays the same.
    std::uint32_t twin = folder(10, sid, u"$R77", 700, 900);
    LinkFileNodes(part, true);
    std::uint32_t count = part.nodes().nodeCount;
    MergeRecycleBinFolders(part);
    EXPECT_EQ(part.nodes().nodeCount, count);
    EXPECT_TRUE(childrenOf(part, twin).empty());
}

TEST_F(TypeFoldersTest, SubtreesAreCopiedAsDeleted) {
    std::uint32_t src = folder(6, 5, u"src");
    std::uint32_t sub = folder(7, src, u"sub");
    file(8, sub, u"deep.txt");
    file(9, src, u"top.txt");
    std::uint32_t dst = folder(10, 5, u"dst");
    LinkFileNodes(part, true);

    // The copy is deep and renamed: src becomes a deleted folder "renamed" holding sub and
    // top.txt, deep.txt is copied as a deleted file, and src keeps its own name.
    ASSERT_TRUE(CopyNodeTree(part, dst, src, u"renamed"));
    ASSERT_EQ(childNames(part, dst), (std::vector<std::u16string>{u"renamed"}));
    std::uint32_t copy = childrenOf(part, dst)[0];
    EXPECT_EQ(GetFileNode(part, copy)->kind(), kKindDeletedFolder);
    EXPECT_EQ(childNames(part, copy), (std::vector<std::u16string>{u"sub", u"top.txt"}));
    std::uint32_t subCopy = childrenOf(part, copy)[0];
    EXPECT_EQ(childNames(part, subCopy), (std::vector<std::u16string>{u"deep.txt"}));
    EXPECT_EQ(GetFileNode(part, childrenOf(part, subCopy)[0])->kind(), kKindDeletedFile);
    EXPECT_EQ(nameOf(part, src), u"src") << "the source keeps its name";

    // A second copy under the same name merges into the folder already there.
    std::uint32_t count = CountFileNodes(part);
    // Copying sub under the same name merges its child deep.txt into the existing copy, which adds
    // one node; the file copy after it adds none but still returns true, so the total is count
    // plus 1.
    ASSERT_TRUE(CopyNodeTree(part, dst, sub, u"renamed"));
    EXPECT_EQ(childNames(part, copy), (std::vector<std::u16string>{u"sub", u"top.txt", u"deep.txt"}));
    EXPECT_EQ(childNames(part, dst).size(), 1u);
    // A file under such a name is not copied at all.
    EXPECT_TRUE(CopyNodeTree(part, dst, 9, u"renamed"));
    EXPECT_EQ(CountFileNodes(part), count + 1);

    // An unknown source id such as 77 is refused, and so is file 9 as a target.
    EXPECT_FALSE(CopyNodeTree(part, dst, 77, u""));
    EXPECT_FALSE(CopyNodeTree(part, 9, src, u"")) << "the target must be a folder";
}

TEST_F(TypeFoldersTest, CopyIntoItselfIsRefusedAndDamagedListsEnd) {
    std::uint32_t src = folder(6, 5, u"src");
    std::uint32_t sub = folder(7, src, u"sub");
    LinkFileNodes(part, true);
    std::uint32_t count = part.nodes().nodeCount;
    // Copying src into itself, into its child sub, or into the root under its own name, which
    // would merge src into itself, is refused each time, and no node is added.
    EXPECT_FALSE(CopyNodeTree(part, src, src, u""));
    EXPECT_FALSE(CopyNodeTree(part, sub, src, u""));
    EXPECT_FALSE(CopyNodeTree(part, 5, src, u"src")) << "merging a folder into itself";
    EXPECT_EQ(part.nodes().nodeCount, count);

    // Child lists that loop back (sub lists src) and repeat an entry.
    AddChildId(*GetFileNode(part, sub), src);
    AddChildId(*GetFileNode(part, src), sub);
    std::uint32_t dst = folder(0, 5, u"dst");
    ASSERT_TRUE(CopyNodeTree(part, dst, src, u""));
    // Plus 3: one for dst itself and one copy each of src and sub, despite the loop and the
    // repeated entry.
    EXPECT_EQ(part.nodes().nodeCount, count + 3) << "each node is copied once";
}

}  // namespace
