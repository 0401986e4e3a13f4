// What the parses could not read, as the user is told it: each loss named by
// the path of its folder or file while the walk's node ids still hold.
#include "ParseFileSystem/ParseStatistics.h"

#include <gtest/gtest.h>

#include <thread>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "FileModel/FoundFiles.h"
#include "tests/support/FakeAppServices.h"

namespace {

class ParseReadLossTest : public testing::Test {
protected:
    void SetUp() override {
        (void)TakeParseReadLosses();
        for (auto [key, text] : {std::pair{"ParseReadLost", "%u sectors (%s) lost."},
                                 {"ParseReadLostOne", "%u sector (%s) lost."},
                                 {"ParseStructureBroken", "Damaged."},
                                 {"ParseLostList", "What was lost:"},
                                 {"ParseLostRootFolder", "the root folder"},
                                 {"ParseLostFolder", "folder %s"},
                                 {"ParseLostFile", "file %s"},
                                 {"ParseLostRecord", "FILE record %s"},
                                 {"ParseLostFat", "the FAT"},
                                 {"ParseLostLogFile", "the journal"},
                                 {"ParseLostMftRecord", "the file table"},
                                 {"ParseLostMore", "and %u more"},
                                 {"MaybeUsbPoorContact", "check the cable"}})
            SetLangText(key, text);
        StoreScanPart(CPartInfo{});
    }
    void TearDown() override {
        (void)TakeParseReadLosses();
        ClearLangTexts();
        files_.FreeNodeTable(part_);
    }

    // A folder node below `parent`; its id.
    std::uint32_t folder(std::uint32_t parent, const char16_t* name) {
        CFileNode node{};
        InitNamedNode(node, parent, name, kKindFolder);
        return files_.AddFileNode(part_, node, false);
    }

    FoundFiles files_;
    CPartInfo part_;
};

TEST_F(ParseReadLossTest, LossesAreNamedByTheirNodesWhenTheWalkEnds) {
    files_.AddRootNodes(part_);
    const std::uint32_t docs = folder(kRootNodeId, u"Documents");
    const std::uint32_t notes = folder(docs, u"Work Notes");
    const std::uint32_t photos = folder(kRootNodeId, u"Photos");
    const std::uint32_t summer = folder(photos, u"\u00c9t\u00e9 2024");
    {
        ParseLossNaming naming(part_);
        NoteParseReadLoss({"folder", notes, 100, 1, {}});
        NoteParseReadLoss({"folder", kRootNodeId, 50, 2, {}});
        NoteParseReadLoss({"FAT", 0, 10, 1, {}});
        NoteParseReadLoss({"folder", summer, 0, 0, "its cluster chain breaks after 3 clusters"});
        ParseReadLoss told{"FILE record 82", 0, 300, 2, {}};
        told.path = "/Photos/plage 1.png";
        NoteParseReadLoss(told);
        NoteParseReadLoss({"folder", 999999, 400, 1, {}});  // no such node
        {
            // A walk inside the walk, of another volume: its own nodes.
            CPartInfo other;
            files_.AddRootNodes(other);
            ParseLossNaming inner(other);
            NoteParseReadLoss({"folder", kRootNodeId, 500, 1, {}});
            inner.Finish();
            files_.FreeNodeTable(other);
        }
        EXPECT_TRUE(TakeParseReadLosses().empty()) << "held back until the walk ends";
        // The node ids change after the walk (the model renumbers them):
        // the names were made before.
        CFileNode* node = files_.GetFileNode(part_, notes);
        SetNodeName(*node, u"renamed");
        naming.Finish();
        SetNodeName(*node, u"later");
    }
    // Noted on a thread without a walk of its own: as noted.
    std::thread([] { NoteParseReadLoss({"folder", 7, 600, 1, {}}); }).join();

    const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const ParseReadLoss& loss : losses)
        got.emplace_back(loss.lba, loss.path);
    EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{{100, "/Documents/renamed"},
                                                                        {50, "/"},
                                                                        {10, ""},
                                                                        {0, "/Photos/\u00c9t\u00e9 2024"},
                                                                        {300, "/Photos/plage 1.png"},
                                                                        {400, ""},
                                                                        {500, "/"},
                                                                        {600, ""}}));

    // A folder whose parents do not reach the root keeps the names it has.
    files_.GetFileNode(part_, photos)->parentId = photos;
    EXPECT_EQ(NodePathInVolume(part_, summer), "\u2026/Photos/\u00c9t\u00e9 2024");
}

}  // namespace
