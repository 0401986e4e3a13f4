// How a parsed partition is split into its existing and its deleted files,
// cut down to a recycle bin or to the scanned folder.
#include "FileModel/Picking.h"

#include <gtest/gtest.h>

#include "FileModel/TypeFolders.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

class PickingTest : public testing::Test {
protected:
    void SetUp() override {
        setUpConfig();
        SetLangText("RecycleBin", "Recycle Bin");
    }
    void TearDown() override {
        SetCfgValue(BaseCfgTable(), "NoPickFile:", "");
        ResetSoftCfgForTests();
    }

    // Docs/ (a.txt, gone.txt deleted, Old/ deleted with b.txt live-kind and
    // c.txt deleted), Empty/, Photos/2010/ (p.jpg, q.jpg deleted), x.txt
    // deleted, Recycle Bin/ (r.txt deleted), lost files (l.txt).
    PartBuilder volume() {
        PartBuilder b("DATA", kFsNtfs);
        const auto docs = b.folder(kRootNodeId, u"Docs");
        b.file(docs, u"a.txt", 10);
        b.file(docs, u"gone.txt", 10, 0, 0, kKindDeletedFile);
        const auto old = b.folder(docs, u"Old", kKindDeletedFolder);
        b.file(old, u"b.txt", 10);
        b.file(old, u"c.txt", 10, 0, 0, kKindDeletedFile);
        b.folder(kRootNodeId, u"Empty");
        const auto photos = b.folder(kRootNodeId, u"Photos");
        const auto y2010 = b.folder(photos, u"2010");
        b.file(y2010, u"p.jpg", 10);
        b.file(y2010, u"q.jpg", 10, 0, 0, kKindDeletedFile);
        b.file(kRootNodeId, u"x.txt", 10, 0, 0, kKindDeletedFile);
        const auto bin = b.folder(kRootNodeId, u"Recycle Bin");
        b.file(bin, u"r.txt", 10, 0, 0, kKindDeletedFile);
        b.file(kLostNodeId, u"l.txt", 10);
        LinkFileNodes(b.part, true);  // as a parse ends
        return b;
    }
};

TEST_F(PickingTest, ARecordSplitsIntoItsExistingAndItsDeletedFiles) {
    PartBuilder b = volume();
    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].pickState, 1u);
    EXPECT_EQ(out[1].pickState, 2u);
    // The deleted folder goes whole (its live-kind b.txt too); the empty
    // folder and the lost files' live entry under a deleted folder do not
    // count as existing.
    EXPECT_EQ(tree(out[0]), (Paths{"Docs/", "Docs/a.txt", "Photos/", "Photos/2010/", "Photos/2010/p.jpg"}));
    EXPECT_EQ(tree(out[1]), (Paths{"Lost files/", "Lost files/l.txt", "Docs/", "Docs/gone.txt", "Docs/Old/",
                                   "Docs/Old/b.txt", "Docs/Old/c.txt", "Photos/", "Photos/2010/",
                                   "Photos/2010/q.jpg", "x.txt", "Recycle Bin/", "Recycle Bin/r.txt"}));
    FreeNodeTable(out[0]);
    FreeNodeTable(out[1]);
}

TEST_F(PickingTest, DeletedFileRecoveryAppendsOnlyTheDeletedFiles) {
    PartBuilder b = volume();
    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pickState, 2u);
    EXPECT_TRUE(tree(out[0]).count("x.txt"));
    EXPECT_EQ(CountFileNodes(b.part), 0u) << "the partition's own table is freed";
    FreeNodeTable(out[0]);

    // A volume without a deleted file still gives its deleted side: the
    // (empty) lost-files folder.
    PartBuilder clean("DATA", kFsFat32);
    clean.file(kRootNodeId, u"a.txt", 10);
    LinkFileNodes(clean.part, true);
    out.clear();
    PickAndRecycle(out, clean.part, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tree(out[0]), Paths{"Lost files/"});
    FreeNodeTable(out[0]);
}

TEST_F(PickingTest, EmptiedRecycleBinKeepsTheBinAndTheLostFiles) {
    PartBuilder b = volume();
    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tree(out[0]), (Paths{"Lost files/", "Lost files/l.txt", "Recycle Bin/", "Recycle Bin/r.txt"}));
    FreeNodeTable(out[0]);

    // Folders alone give no record.
    PartBuilder bare("DATA", kFsNtfs);
    bare.folder(bare.folder(kRootNodeId, u"Recycle Bin"), u"S-1-5");
    bare.file(kRootNodeId, u"a.txt", 10);
    out.clear();
    PickAndRecycle(out, bare.part, 5);
    EXPECT_TRUE(out.empty());
}

TEST_F(PickingTest, RecycleBinOfACompactedRecordNamesTheSameNodes) {
    // Enough freed slots that the clone's compaction renumbers the nodes:
    // ids taken before it would keep the wrong ones.
    PartBuilder b("DATA", kFsNtfs);
    const auto junk = b.folder(kRootNodeId, u"junk");
    std::vector<std::uint32_t> gone;
    for (int i = 0; i < 6000; ++i)
        gone.push_back(b.file(junk, u"j" + utf8ToUtf16(std::to_string(i)), 1));
    const auto bin = b.folder(kRootNodeId, u"Recycle Bin");
    b.file(bin, u"r1.txt", 10, 0, 0, kKindDeletedFile);
    b.file(bin, u"r2.txt", 10, 0, 0, kKindDeletedFile);
    for (std::uint32_t id : gone)
        FreeFileNode(GetFileNode(b.part, id));
    LinkFileNodes(b.part, true);
    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tree(out[0]), (Paths{"Lost files/", "Recycle Bin/", "Recycle Bin/r1.txt", "Recycle Bin/r2.txt"}));
    FreeNodeTable(out[0]);
}

TEST_F(PickingTest, AFolderPlaceKeepsThatFolderAndTheWayToIt) {
    StoreScanPart([] {
        CPartInfo scan;
        scan.deviceKind = kDevFolder;
        scan.volumePath = "/media/usb";
        scan.placePath = "/media/usb/Photos/2010/";
        return scan;
    }());
    PartBuilder b = volume();
    std::vector<CPartInfo> out;
    BuildLostAndRecycle(out, 1, b.part);
    ASSERT_EQ(out.size(), 2u);
    // The existing files hold the place alone: relinking the kept nodes
    // brings back no empty lost-files folder.
    EXPECT_EQ(tree(out[0]), (Paths{"Photos/", "Photos/2010/", "Photos/2010/p.jpg"}));
    EXPECT_EQ(GetFileNode(out[0], kLostNodeId), nullptr);
    EXPECT_EQ(tree(out[1]), (Paths{"Lost files/", "Lost files/l.txt", "Photos/", "Photos/2010/",
                                   "Photos/2010/q.jpg", "Recycle Bin/", "Recycle Bin/r.txt"}));
    FreeNodeTable(out[0]);
    FreeNodeTable(out[1]);

    // A place the tree does not hold drops the existing files' record.
    StoreScanPart([] {
        CPartInfo scan;
        scan.volumePath = "/media/usb";
        scan.placePath = "/media/usb/Nowhere";
        return scan;
    }());
    PartBuilder again = volume();
    out.clear();
    BuildLostAndRecycle(out, 1, again.part);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pickState, 2u);
    EXPECT_FALSE(tree(out[0]).count("Photos/"));
    FreeNodeTable(out[0]);
    StoreScanPart(CPartInfo{});
}

TEST_F(PickingTest, EveryChildOfANameIsFollowed) {
    // A folder deleted and made again, a bin emptied and used again: two
    // children of one name, both kept.
    PartBuilder b("DATA", kFsNtfs);
    const auto photos = b.folder(kRootNodeId, u"Photos");
    b.file(b.folder(photos, u"2010", kKindDeletedFolder), u"old.jpg", 10, 0, 0, kKindDeletedFile);
    b.file(b.folder(photos, u"2010"), u"new.jpg", 10);
    b.file(b.folder(photos, u"2011"), u"other.jpg", 10);
    b.file(b.folder(kRootNodeId, u"Recycle Bin", kKindDeletedFolder), u"r1.txt", 10, 0, 0, kKindDeletedFile);
    b.file(b.folder(kRootNodeId, u"Recycle Bin"), u"r2.txt", 10, 0, 0, kKindDeletedFile);
    LinkFileNodes(b.part, true);
    std::uint32_t first = 0;
    ASSERT_TRUE(FindChildByName(photos, b.part, u"2010", first));
    EXPECT_EQ(GetFileNode(b.part, first)->kind(), kKindDeletedFolder) << "the first match only";

    CPartInfo place;
    ASSERT_TRUE(ClonePartInfo(b.part, place));
    ASSERT_TRUE(KeepPlacePaths(place, {"Photos/2010"}));
    EXPECT_EQ(tree(place), (Paths{"Photos/", "Photos/2010/", "Photos/2010/", "Photos/2010/old.jpg",
                                  "Photos/2010/new.jpg"}));
    FreeNodeTable(place);

    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 5);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tree(out[0]), (Paths{"Lost files/", "Recycle Bin/", "Recycle Bin/", "Recycle Bin/r1.txt",
                                   "Recycle Bin/r2.txt"}));
    FreeNodeTable(out[0]);
}

TEST_F(PickingTest, NoPickFilePassesRecordsWhole) {
    SetCfgValue(BaseCfgTable(), "NoPickFile:", "1");
    PartBuilder b = volume();
    const Paths before = tree(b.part);
    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 2);
    BuildLostAndRecycle(out, 5, b.part);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(tree(out[0]), before);
    CPartInfo copy;
    EXPECT_FALSE(PickNodes(b.part, copy));
}

TEST_F(PickingTest, DeeplyNestedFoldersArePickedWithoutRecursion) {
    PartBuilder b("DATA", kFsExfat);
    std::uint32_t at = kRootNodeId;
    for (int depth = 0; depth < 200000; ++depth)
        at = b.folder(at, u"d");
    b.file(at, u"deep.txt", 10, 0, 0, kKindDeletedFile);
    LinkFileNodes(b.part, true);
    std::vector<CPartInfo> out;
    PickAndRecycle(out, b.part, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(CountFileNodes(out[0]), 1u) << "no existing file: all but the root goes";
    EXPECT_EQ(CountFileNodes(out[1]), 200003u) << "root, lost files, the folders and the file";
    FreeNodeTable(out[0]);
    FreeNodeTable(out[1]);
}

TEST(PlacePath, IsTakenFromTheVolumeRoot) {
    const struct {
        const char* volume;
        const char* root;  // the folder of the volume the mount shows
        const char* place;
        const char* path;
    } cases[] = {
        {"/media/usb", "/", "/media/usb/Photos/2010", "Photos/2010"},
        {"/media/usb/", "", "/media/usb/Photos/", "Photos"},
        {"/", "/", "/home/me/Desktop", "home/me/Desktop"},
        {"", "", "/srv/data", "srv/data"},
        {"/media/usb", "/", "/media/usb2/x", "media/usb2/x"},  // another volume's path is not cut
        {"/media/usb", "/", "/media/usb", ""},
        // A bind mount of a folder, a subvolume.
        {"/mnt/shared", "/Users/Public", "/mnt/shared/Desktop", "Users/Public/Desktop"},
        {"/home", "/@home", "/home/me", "@home/me"},
        {"/mnt/shared", "/Users/Public", "/mnt/shared", "Users/Public"},
        {"/mnt/shared/", "/Users/Public/", "/mnt/shared//Desktop//", "Users/Public/Desktop"},
    };
    for (const auto& c : cases) {
        CPartInfo scan;
        scan.volumePath = c.volume;
        scan.mountRoot = c.root;
        scan.placePath = c.place;
        EXPECT_EQ(PlacePathInVolume(scan), c.path) << c.volume << " " << c.place;
    }
}

}  // namespace
