// The one rule of a damaged file's mark: what its extents tell against the
// medium's end and the sectors reads lost, its runs' claims, the node's
// flags; and the model's answer, kept in the node until a read notes more.
#include "FileModel/NodeMarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/LostSectors.h"
#include "Base/TaggedMemory.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/support/FakeBlockDevices.h"

using namespace model_test;

namespace {

CDataRun run(std::uint64_t lba, std::uint64_t sectors) {
    CDataRun r;
    r.startLba = lba;
    r.sectorCount = sectors;
    return r;
}
CDataRun holeOf(std::uint64_t sectors) {
    CDataRun r = run(0, sectors);
    r.hole = true;
    return r;
}
CDataRun flagged(CDataRun r, bool contested, bool guessed) {
    r.contested = contested;
    r.guessed = guessed;
    return r;
}
CDataRun contestedBy(CDataRun r, ContestReason why) {
    r.contested = true;
    r.contestedBy = why;
    return r;
}

class NodeMarksTest : public testing::Test {
protected:
    // No scan: a record's files are read from its own medium.
    void SetUp() override {
        ForgetLostSectors();
        StoreScanPart(CPartInfo{});
    }
    void TearDown() override { ForgetLostSectors(); }
};

}  // namespace

// An image of 1000 sectors and a disk of as many; sectors 500 and 501 were
// found unreadable on the device "dev".
TEST_F(NodeMarksTest, WhatTheExtentsTell) {
    const SectorRange lost[] = {{500, 2}};
    NoteLostSectors("dev", lost);
    const MediumEnd image{1000 * 512, false}, disk{1000 * 512, true};
    const struct {
        const char* what;
        DataRunList runs;
        std::uint64_t size;
        std::optional<MediumEnd> end;
        NodeMark mark;
    } cases[] = {
        {"inside, sound", {run(100, 8)}, 4096, image, NodeMark::None},
        {"an empty file", {}, 0, image, NodeMark::None},
        {"wholly past the image's end", {run(1000, 8)}, 4096, image, NodeMark::BeyondImageEnd},
        {"wholly past the disk's end", {run(2000, 8)}, 4096, disk, NodeMark::BeyondDiskEnd},
        {"across the image's end", {run(996, 8)}, 4096, image, NodeMark::CutByImageEnd},
        {"its second run past the disk's end", {run(100, 4), run(1200, 4)}, 4096, disk, NodeMark::CutByDiskEnd},
        {"the cluster's slack past the end, the bytes inside", {run(996, 8)}, 2048, image, NodeMark::None},
        {"the medium's end not known", {run(5000, 8)}, 4096, std::nullopt, NodeMark::None},
        {"a hole where the image ends", {run(992, 8), holeOf(64)}, 36864, image, NodeMark::None},
        {"over a lost sector", {run(496, 8)}, 4096, image, NodeMark::SectorsLost},
        {"a lost sector in the cluster's slack", {run(496, 8)}, 2048, image, NodeMark::None},
        {"past the end and over a lost sector: the end tells", {run(498, 4), run(1000, 4)}, 4096, image,
         NodeMark::CutByImageEnd},
        {"extents short of the size", {run(100, 4)}, 4096, image, NodeMark::ExtentsShort},
        {"no extents at all", {}, 4096, image, NodeMark::NoExtents},
        {"no extents, the medium's end not known", {}, 1, std::nullopt, NodeMark::NoExtents},
        {"a hole counts as held", {run(100, 4), holeOf(4)}, 4096, image, NodeMark::None},
        {"a run another holds too", {run(100, 4), flagged(run(200, 4), true, false)}, 4096, image,
         NodeMark::ClustersShared},
        {"a run held too past the size, as the recovery counts it", {run(100, 8), flagged(run(200, 8), true, false)},
         4096, image, NodeMark::ClustersShared},
        {"a guessed run", {flagged(run(100, 8), false, true)}, 4096, image, NodeMark::PlaceGuessed},
        {"guessed and held too", {flagged(run(100, 8), true, true)}, 4096, image, NodeMark::ClustersShared},
        {"a deleted file's run where the bitmap could not be read",
         {run(100, 4), contestedBy(run(200, 4), ContestReason::BitmapUnread)}, 4096, image, NodeMark::BitmapUnread},
        {"a live file's run the bitmap calls free", {contestedBy(run(100, 8), ContestReason::MarkedFree)}, 4096, image,
         NodeMark::ClustersFree},
        {"held too tells more than the bitmap",
         {contestedBy(run(100, 4), ContestReason::BitmapUnread), flagged(run(200, 4), true, false)}, 4096, image,
         NodeMark::ClustersShared},
        {"a lost sector tells more than a shared run", {flagged(run(496, 8), true, false)}, 4096, image,
         NodeMark::SectorsLost},
        {"a hole whose content the system keeps compressed", {contestedBy(holeOf(8), ContestReason::KeptCompressed)},
         4096, image, NodeMark::KeptCompressed},
        {"a hole of a cloud file, its content online, after a shared run",
         {flagged(run(100, 4), true, false), contestedBy(holeOf(4), ContestReason::StoredOnline)}, 4096, image,
         NodeMark::StoredOnline},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeExtents(c.runs, c.size, "dev", c.end), c.mark) << c.what;
    EXPECT_EQ(JudgeExtents({run(496, 8)}, 4096, "another device", image), NodeMark::None);

    // The node's own flags join in, the more telling reason shown.
    EXPECT_EQ(CombineNodeMark(NodeMark::None, kNodeReadLost), NodeMark::SectorsLost);
    EXPECT_EQ(CombineNodeMark(NodeMark::ClustersShared, kNodeDamaged), NodeMark::RecordDamaged);
    EXPECT_EQ(CombineNodeMark(NodeMark::BeyondImageEnd, kNodeReadLost | kNodeDamaged), NodeMark::BeyondImageEnd);
    EXPECT_EQ(CombineNodeMark(NodeMark::None, kNodeResident | kNodeShown), NodeMark::None);
    // So does what its content check found: a failed check tells more than
    // a suspicion about the file's place, less than what names its cause
    // (another claimant of its clusters, content kept elsewhere, a damaged
    // record, a lost sector).
    for (auto [extents, flags, shown] :
         {std::tuple{NodeMark::None, std::uint16_t{0}, NodeMark::ContentDamaged},
          {NodeMark::PlaceGuessed, 0, NodeMark::ContentDamaged},
          {NodeMark::BitmapUnread, 0, NodeMark::ContentDamaged},
          {NodeMark::ClustersFree, 0, NodeMark::ContentDamaged},
          {NodeMark::ClustersShared, 0, NodeMark::ClustersShared},
          {NodeMark::StoredOnline, 0, NodeMark::StoredOnline},
          {NodeMark::SectorsLost, 0, NodeMark::SectorsLost},
          {NodeMark::None, kNodeDamaged, NodeMark::RecordDamaged}})
        EXPECT_EQ(CombineNodeMark(extents, flags, ContentCheck::Damaged), shown) << static_cast<int>(extents);
    for (ContentCheck c : {ContentCheck::Unchecked, ContentCheck::Sound, ContentCheck::Undecided})
        EXPECT_EQ(CombineNodeMark(NodeMark::None, 0, c), NodeMark::None);
}

// Through the model: a record's files judged once, and again when a read
// notes a new lost sector; folders never.
TEST_F(NodeMarksTest, TheModelsNodesAreMarkedBeforeAnyReadOfThem) {
    setUpConfig();
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("fake:marks", testing_support::LbaStampedImage(1000));
    ModelWithViews m;
    m.model.Rebuild(nullptr, false);
    PartBuilder b("X", kFsFoundFat32);
    b.part.openPath = "fake:marks";
    const std::uint32_t docs = b.folder(kRootNodeId, u"DOCS");
    struct File {
        const char16_t* name;
        std::uint64_t lba, size;
        std::uint16_t flags;
        NodeMark mark;
    } const files[] = {
        {u"sound.jpg", 100, 4096, 0, NodeMark::None},
        {u"past.jpg", 1200, 4096, 0, NodeMark::BeyondDiskEnd},
        {u"cut.jpg", 996, 4096, 0, NodeMark::CutByDiskEnd},
        {u"damaged.jpg", 200, 4096, kNodeDamaged, NodeMark::RecordDamaged},
        {u"shared.jpg", 300, 4096, 0, NodeMark::ClustersShared},
        {u"later.jpg", 400, 4096, 0, NodeMark::None},
    };
    std::vector<std::uint32_t> ids;
    for (const File& f : files) {
        ids.push_back(b.file(docs, f.name, f.size));
        CFileNode* n = GetFileNode(b.part, ids.back());
        n->startLba = f.lba;
        n->flags |= f.flags;
    }
    ClusterClaimsBuilder claims;
    claims.Claim(300, 8);
    claims.Claim(302, 2);
    b.part.tables->claims = claims.Finish();
    m.add(b, false);
    const PartId part = kFirstPartitionIndex;

    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(m.model.GetChildIds(part, kRootNodeId, shown, false));
    ASSERT_EQ(shown.size(), 1u);
    const std::uint32_t folder = shown[0];
    EXPECT_EQ(GetNodeMark(m.model, part, folder), NodeMark::None);
    shown.clear();
    ASSERT_TRUE(m.model.GetChildIds(part, folder, shown, false));
    ASSERT_EQ(shown.size(), std::size(files));
    const auto markOf = [&](const char16_t* name) {
        for (std::uint32_t id : shown)
            if (m.model.GetNode(part, id)->name == name)
                return GetNodeMark(m.model, part, id);
        ADD_FAILURE() << "no node";
        return NodeMark::None;
    };
    for (const File& f : files)
        EXPECT_EQ(markOf(f.name), f.mark) << utf16ToUtf8(f.name);

    // A read of the device (the scan's, a parse's) finds a sector of
    // later.jpg unreadable: it is marked from then on; a new scan forgets.
    {
        disk->failAt(402 * 512, platform::IoFailure::Media, EIO);
        CDiskHandle handle;
        ASSERT_TRUE(OpenDisk("fake:marks", handle));
        std::vector<std::byte> bytes(1000 * 512);
        EXPECT_FALSE(ReadSectors(handle, bytes, 0, 1000));
        CloseDisk(handle);
    }
    EXPECT_EQ(markOf(u"later.jpg"), NodeMark::SectorsLost);
    EXPECT_EQ(markOf(u"sound.jpg"), NodeMark::None);
    ForgetLostSectors();
    EXPECT_EQ(markOf(u"later.jpg"), NodeMark::None);

    // A preview read that found it damaged marks it too.
    for (std::uint32_t id : shown)
        m.model.WithNode(part, id, [](CPartInfo&, CFileNode& n) {
            if (NodeName(n) == u"sound.jpg")
                n.flags |= kNodeReadLost;
        });
    EXPECT_EQ(markOf(u"sound.jpg"), NodeMark::SectorsLost);

    // A failed content check marks a file; judging its extents again (a new
    // lost sector) keeps the verdict beside the cached mark.
    auto setCheck = [&](const char16_t* name, ContentCheck c) {
        for (std::uint32_t id : shown)
            m.model.WithNode(part, id, [&](CPartInfo&, CFileNode& n) {
                if (NodeName(n) == name)
                    n.setContentCheck(c);
            });
    };
    // Over clusters another file holds too, the failure is that file's
    // data: the shared clusters say why.
    setCheck(u"later.jpg", ContentCheck::Damaged);
    setCheck(u"shared.jpg", ContentCheck::Damaged);
    EXPECT_EQ(markOf(u"later.jpg"), NodeMark::ContentDamaged);
    EXPECT_EQ(markOf(u"shared.jpg"), NodeMark::ClustersShared);
    const SectorRange elsewhere[] = {{900, 1}};
    NoteLostSectors("fake:marks", elsewhere);
    EXPECT_EQ(markOf(u"later.jpg"), NodeMark::ContentDamaged);
    EXPECT_EQ(markOf(u"cut.jpg"), NodeMark::CutByDiskEnd);
    for (std::uint32_t id : shown)
        m.model.WithNode(part, id, [&](CPartInfo&, CFileNode& n) {
            if (NodeName(n) == u"later.jpg") {
                EXPECT_EQ(n.contentCheck(), ContentCheck::Damaged);
            }
            if (NodeName(n) == u"shared.jpg") {
                EXPECT_EQ(n.contentCheck(), ContentCheck::Damaged);
            }
        });
}

// A FAT32 card whose live photo took the first cluster of two deleted
// entries: the parser gives them no extents, so the recovery reads nothing
// of them. The one with a size is marked before any read, as the save
// counts it (not whole); the empty one has nothing to read and is whole, as
// is a deleted photo whose clusters are still free.
TEST_F(NodeMarksTest, ADeletedFileWithoutExtentsIsMarkedUnlessEmpty) {
    setUpConfig();
    ModelWithViews m;
    m.model.Rebuild(nullptr, false);
    PartBuilder b("CARD", kFsFat32);
    fat_test::BootParams params;
    params.fat32 = true;
    params.fatSectors = 16;  // an entry for each of the 2048 sectors' clusters
    const std::vector<std::uint8_t> boot = fat_test::makeBootSector(params);
    std::copy(boot.begin(), boot.end(), b.part.bootSector.begin());
    b.part.sectorCount = params.totalSectors;
    const std::uint32_t fatBytes = params.fatSectors * 512;
    b.part.tables->fat = static_cast<std::uint8_t*>(MemAlloc(fatBytes, 1));
    std::fill_n(b.part.tables->fat, fatBytes, std::uint8_t{0});
    b.part.tables->fatSize = fatBytes;
    const auto setFat = [&](std::uint32_t cluster, std::uint32_t value) {
        std::memcpy(b.part.tables->fat + cluster * 4, &value, 4);
    };
    for (std::uint32_t c : {0u, 1u, 2u, 10u})
        setFat(c, 0x0FFFFFFF);
    for (std::uint32_t c = 3; c < 10; ++c)
        setFat(c, c + 1);  // the live photo: clusters 3 to 10
    const struct {
        const char16_t* name;
        NodeKind kind;
        std::uint32_t startCluster;
        std::uint64_t size;
        NodeMark mark;
    } files[] = {
        {u"IMG_0002.JPG", kKindFile, 3, 4096, NodeMark::None},
        {u"_MG_0001.JPG", kKindDeletedFile, 3, 4000, NodeMark::NoExtents},
        {u"_MPTY.JPG", kKindDeletedFile, 3, 0, NodeMark::None},
        {u"_MG_0003.JPG", kKindDeletedFile, 20, 1024, NodeMark::None},
    };
    for (const auto& f : files)
        GetFileNode(b.part, b.file(kRootNodeId, f.name, f.size, 0, 0, f.kind))->startCluster = f.startCluster;
    m.add(b, false);
    const PartId part = kFirstPartitionIndex;

    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(m.model.GetChildIds(part, kRootNodeId, shown, false));
    ASSERT_EQ(shown.size(), std::size(files));
    for (std::uint32_t id : shown) {
        const std::u16string name = m.model.GetNode(part, id)->name;
        SCOPED_TRACE(utf16ToUtf8(name));
        const auto f = std::find_if(std::begin(files), std::end(files), [&](const auto& x) { return name == x.name; });
        ASSERT_NE(f, std::end(files));
        EXPECT_EQ(GetNodeMark(m.model, part, id), f->mark);
        // The save engine's own copy of the node: what it can read.
        bool unread = false;
        m.model.WithNode(part, id, [&](CPartInfo& record, CFileNode& node) {

            const SaveNode save = MakeSaveNode(record, node);
            unread = save.size != 0 && !save.runsKnown;
        });
        EXPECT_EQ(unread, f->mark == NodeMark::NoExtents);
    }
    EXPECT_EQ(NodeMarkText(NodeMark::NoExtents), GetLangText("FileNoExtents"));
}
