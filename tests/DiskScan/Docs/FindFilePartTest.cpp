/*
 * Tests how a list of carved hits becomes a record of found files. BuildFindFilePart yields one
 * CPartInfo whose files sit under type folders, whose ids equal the type ids, and those folders
 * sit under category folders. Only Found hits appear, a hit inside an earlier, larger file is
 * dropped, and a repeated MOV start is stored once. The other tests build records directly with
 * AddRootNodes and AddCarvedFileNode, and the engine set up once for the suite is shared through
 * foundFiles().
 */
#include <gtest/gtest.h>

#include "Base/FoundFileServices.h"
#include "Base/TextUtil.h"
#include "DiskScan/FindFilePart.h"
#include "FileModel/EngineSetup.h"

namespace {

class FindFilePartTest : public ::testing::Test {
protected:
    // Runs once for the suite; every test uses the engine's shared services.
    static void SetUpTestSuite() { SetUpEngine(); }

    static CFileNode* node(CPartInfo& record, std::uint32_t id) { return foundFiles()->GetFileNode(record, id); }
    // Name -> (parent id, type id) of every carved node.
    static std::map<std::string, std::pair<std::uint32_t, int>> carved(CPartInfo& record) {
        // Visits ids from kFirstCarvedNodeId up to nodeCount and skips empty and nameless slots. A
        // name that occurs twice keeps the last node.
        std::map<std::string, std::pair<std::uint32_t, int>> out;
        for (std::uint32_t id = kFirstCarvedNodeId; id < record.nodes().nodeCount; ++id)
            if (CFileNode* n = node(record, id); n && n->name)
                out[utf16ToUtf8(n->name)] = {n->parentId, n->typeId};
        return out;
    }
    // Carved files stored, names alike or not.
    static std::uint32_t fileCount(CPartInfo& record) {
        // Unlike carved(), folders are left out and repeated names are each counted.
        std::uint32_t n = 0;
        for (std::uint32_t id = kFirstCarvedNodeId; id < record.nodes().nodeCount; ++id)
            if (CFileNode* f = node(record, id); f && f->name && !f->isFolder())
                ++n;
        return n;
    }
};

// Hits default to 4096 bytes and a Found result.
CarvedFile file(std::int32_t type, std::uint64_t lba, std::uint64_t size = 4096,
                ValidateResult r = ValidateResult::Found) {
    return CarvedFile{type, r, lba, size, nullptr};
}

TEST_F(FindFilePartTest, FilesUnderTheirTypeAndCategoryFolders) {
    std::vector<CPartInfo> results;
    // Each name is the start LBA in lowercase hex plus the type's extension, so 0xB00 with type 36
    // becomes b00.doc.
    ASSERT_TRUE(BuildFindFilePart("/images/disk.img", results,
                                  {file(46, 0x800), file(74, 0x900), file(67, 0xA00), file(67, 0xA00),
                                   file(36, 0xB00), file(37, 0xC00), file(87, 0xD00), file(38, 0xE00),
                                   file(90, 0xF00), file(89, 0x1000), file(147, 0xAB0),
                                   file(46, 0x2000, 512, ValidateResult::NeedMore),
                                   file(46, 0x3000, 512, ValidateResult::Invalid)},
                                  false));
    ASSERT_EQ(results.size(), 1u);
    CPartInfo& record = results[0];
    EXPECT_EQ(record.fileSysType, kFsCarved);
    EXPECT_EQ(record.openPath, "/images/disk.img");
    const auto names = carved(record);
    // Word files go under 172, spreadsheets under 173 and presentations under 174; type 147 goes
    // under kLostNodeId. The two 0xA00 MOVs appear once, and the 74 hit and both non-Found hits
    // are absent.
    const std::map<std::string, std::pair<std::uint32_t, int>> want{
        {"800.jpg", {46, 46}},   {"a00.mov", {67, 67}},   {"b00.doc", {172, 36}}, {"c00.docx", {172, 37}},
        {"d00.xls", {173, 87}},  {"e00.xlsx", {173, 38}}, {"f00.ppt", {174, 90}}, {"1000.pptx", {174, 89}},
        {"ab0.riff", {kLostNodeId, 147}},
    };
    EXPECT_EQ(names, want);
    ASSERT_TRUE(node(record, 46));
    // Type folder 46 hangs under category 7, and 7 must be marked in use.
    EXPECT_EQ(node(record, 46)->parentId, 7u);
    EXPECT_TRUE(node(record, 7)->inUse());
}

TEST_F(FindFilePartTest, NestedFilesDroppedAndLiveMovKept) {
    CPartInfo live;
    live.reset();
    foundFiles()->AddRootNodes(live);
    // The live record already holds a MOV at 0xA00, yet the carved record below still lists it.
    AddCarvedFileNode(67, live, 0xA00, 4096, nullptr);
    std::vector<CPartInfo> results;
    // The 0x10000-byte JPEG at 0x800 covers 0x80 sectors, up to 0x880. The hit at 0x810 lies
    // inside it and is dropped, while 0x900 lies past it and is kept.
    ASSERT_TRUE(BuildFindFilePart("img", results,
                                  {file(67, 0xA00), file(46, 0x800, 0x10000), file(46, 0x810, 512),
                                   file(46, 0x900, 512)},
                                  false));
    const auto names = carved(results[0]);
    EXPECT_EQ(names.count("a00.mov"), 1u);
    EXPECT_EQ(names.count("800.jpg"), 1u);
    EXPECT_EQ(names.count("810.jpg"), 0u);
    EXPECT_EQ(names.count("900.jpg"), 1u);
}

// As a session of the program makes them, one scan after another: each
// record is freed before the next is made (its tables' memory is reused),
// and each has the MOV at the same place.
TEST_F(FindFilePartTest, EveryRecordListsItsOwnMov) {
    for (int round = 0; round < 50; ++round) {
        std::vector<CPartInfo> results;
        ASSERT_TRUE(BuildFindFilePart("img", results, {file(67, 0xA00), file(67, 0xA00)}, false));
        EXPECT_EQ(carved(results[0]).count("a00.mov"), 1u) << "record " << round;
        EXPECT_EQ(fileCount(results[0]), 1u) << "the same MOV twice is one file";
        CPartInfo other;
        other.reset();
        foundFiles()->AddRootNodes(other);
        // Carved ids must start after the root nodes, or fileCount would miss or misread them.
        other.nodes().nodeCount = kFirstCarvedNodeId;
        AddCarvedFileNode(67, other, 0xA00, 4096, nullptr);
        EXPECT_EQ(fileCount(other), 1u) << "record " << round;
        // Forgets the last MOV start, so the same start is stored again as a second file.
        ResetLastMovStart(other);
        AddCarvedFileNode(67, other, 0xA00, 4096, nullptr);
        EXPECT_EQ(fileCount(other), 2u) << "forgotten: stored again";
        // Freed before the next round, so the next record reuses this memory.
        foundFiles()->FreeNodeTable(other);
    }
}

TEST_F(FindFilePartTest, EmptyFoldersAreTidied) {
    CPartInfo record;
    record.reset();
    foundFiles()->AddRootNodes(record);
    record.nodes().nodeCount = kFirstCarvedNodeId;
    // Creates type folder 67 without putting any file in it.
    ASSERT_TRUE(foundFiles()->GetTypeFolderNode(record, 67));   // video, left empty
    AddCarvedFileNode(46, record, 0x800, 512, nullptr);
    // Removes the empty type folder 67 and gives node 10 the deleted-folder kind, while 7, which
    // holds the JPEG's folder, stays a plain folder.
    ClassifyFindFileNodes(record);
    EXPECT_EQ(node(record, 67), nullptr);
    ASSERT_TRUE(node(record, 10));
    EXPECT_EQ(node(record, 10)->kind(), kKindDeletedFolder);
    EXPECT_EQ(node(record, 7)->kind(), kKindFolder);
}

TEST_F(FindFilePartTest, TypeFoldersOfTheByTypeRecord) {
    CPartInfo part;
    part.reset();
    foundFiles()->AddRootNodes(part);
    // Adds the type folders without any files: 46 is named by its extension, "jpg", and sits under
    // 7, which sits under the root.
    AddFileTypeFolders(part);
    ASSERT_TRUE(node(part, 7));
    EXPECT_EQ(node(part, 7)->parentId, kRootNodeId);
    ASSERT_TRUE(node(part, 46));
    EXPECT_EQ(node(part, 46)->parentId, 7u);
    EXPECT_EQ(utf16ToUtf8(node(part, 46)->name), "jpg");
    EXPECT_TRUE(node(part, 46)->isFolder());
}

}  // namespace
