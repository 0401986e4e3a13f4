/*
 * Exercises queries and updates on a small parsed volume. One PartBuilder tree is placed in record
 * 4 with root 5. Most tests then change nodes through the model and read them back by id. A tick
 * climbs to the root and descends into folders, and the filter result view limits both to shown
 * nodes. The tests also count the messages each change sends to the views, and show that a
 * generation number keeps work from reaching the nodes of a later rebuild.
 */
#include <gtest/gtest.h>

#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

// root(5): A {a1, a2}, B {C {c1, c2}, b1}
class ModelQueriesTest : public ::testing::Test {
protected:
    // Adding one built volume to the rebuilt model gives five records, and the volume's nodes are
    // read at index 4.
    void SetUp() override {
        setUpConfig();
        m.model.Rebuild(nullptr, false);
        PartBuilder p;
        A = p.folder(5, u"A");
        a1 = p.file(A, u"keep_a1.jpg", 10);
        a2 = p.file(A, u"a2.jpg", 20);
        B = p.folder(5, u"B");
        C = p.folder(B, u"C");
        c1 = p.file(C, u"keep_c1.jpg", 30);
        c2 = p.file(C, u"c2.txt", 40);
        b1 = p.file(B, u"b1.png", 50);
        m.add(p);
        ASSERT_EQ(m.model.RecordCount(), 5u);
    }
    // Tick states of root A a1 a2 B C c1 c2 b1, one digit each.
    std::string states() {
        std::string s;
        for (std::uint32_t id : {5u, A, a1, a2, B, C, c1, c2, b1}) {
            CheckState c = kCheckNone;
            m.model.WithNode(4, id, [&](CPartInfo&, CFileNode& n) { c = n.checkState(); });
            s += static_cast<char>('0' + c);
        }
        return s;
    }
    // InitFileFilter resets the filter first, so each call keeps only the given keyword and drops
    // any earlier search.
    void keepOnly(const char* keyword) {
        CFileFilter f;
        InitFileFilter();
        GetFileFilter(f);
        f.keyword = keyword;
        SetFileFilter(f);
        m.model.ApplyFilter();
    }

    ModelWithViews m;
    std::uint32_t A = 0, a1 = 0, a2 = 0, B = 0, C = 0, c1 = 0, c2 = 0, b1 = 0;
};

TEST_F(ModelQueriesTest, TicksClimbAndDescendByTheFolderRule) {
    struct Step {
        const char* what;
        std::uint32_t click;
        const char* after;  // root A a1 a2 B C c1 c2 b1
    };
    // Traced example: clicking a1 ticks it, and A and root become partly ticked (221000000).
    // Ticking a2 completes A, but root stays partly ticked while B is unticked.
    const Step steps[] = {
        {"a file makes its folder partly ticked", a1, "221000000"},
        {"all siblings ticked: the folder is ticked", a2, "211100000"},
        {"the change climbs while states change", c1, "211122100"},
        {"a partly ticked folder ticks its subtree", B, "111111111"},
        {"unticking one file climbs to the root", c2, "211122101"},
        {"the partly ticked root ticks everything", 5, "111111111"},
        {"and unticks everything", 5, "000000000"},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(m.model.SetChecked(ModelWithViews::kList, 4, s.click)) << s.what;
        EXPECT_EQ(states(), s.after) << s.what;
    }
    // Seven clicks each reach the two views other than kList, the one that clicked, giving 14
    // messages.
    auto changed = m.sent(WM_FILEVIEW_CHECKCHANGED);
    ASSERT_EQ(changed.size(), 14u) << "two views hear each of the seven clicks";
    for (const auto& c : changed)
        EXPECT_NE(c.view, ModelWithViews::kList);
    EXPECT_FALSE(m.model.SetChecked(0, 4, 999));
}

// Only keep_a1.jpg and keep_c1.jpg match, so a2, c2 and b1 are hidden.
TEST_F(ModelQueriesTest, HiddenNodesNeitherCountNorChangeInTheFilterResult) {
    keepOnly("keep");
    m.model.SetViewMode(ViewMode::FilterResult);
    // With a2 hidden, A's one shown child is a1, so ticking A makes A fully ticked rather than
    // partly.
    ASSERT_TRUE(m.model.SetChecked(0, 4, A));
    EXPECT_EQ(states(), "211000000") << "a2 is hidden: untouched, and A counts only a1";
    ASSERT_TRUE(m.model.SetChecked(0, 4, c1));
    EXPECT_EQ(states(), "111011100") << "C and B see only their shown children";
    EXPECT_FALSE(m.model.SetChecked(0, 4, c2)) << "a hidden file cannot be ticked";

    // Back in the path view, RefreshCheckStates recounts from all children: A, C, B and root each
    // hold an unticked file, so they turn partly ticked.
    m.model.SetViewMode(ViewMode::ByPath);
    m.model.RefreshCheckStates(ViewMode::ByPath);
    EXPECT_EQ(states(), "221022100");
}

TEST_F(ModelQueriesTest, NavigationAndTitles) {
    std::vector<std::uint32_t> ids;
    // The last argument limits the list to folders. Asking a file for children fails and leaves
    // the list empty.
    ASSERT_TRUE(m.model.GetChildIds(4, B, ids, false));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{C, b1}));
    ASSERT_TRUE(m.model.GetChildIds(4, B, ids, true));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{C}));
    EXPECT_FALSE(m.model.GetChildIds(4, a1, ids, false));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(m.model.HasSubfolders(4, B));
    EXPECT_FALSE(m.model.HasSubfolders(4, A));

    ids.clear();
    // Ancestors start with the node itself and end with root 5.
    ASSERT_TRUE(m.model.GetAncestors(5, 4, ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5}));
    ids.clear();
    ASSERT_TRUE(m.model.GetAncestors(c1, 4, ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{c1, C, B, 5}));

    std::string text;
    CheckState state;
    // A folder's title counts every file below it: c1 and c2 in C plus b1 gives 3. A file's title
    // is its bare name.
    ASSERT_TRUE(m.model.GetFolderTitle(B, 4, text, state));
    EXPECT_EQ(text, "B (3 files)");
    ASSERT_TRUE(m.model.GetFolderTitle(b1, 4, text, state));
    EXPECT_EQ(text, "b1.png");
    EXPECT_TRUE(m.model.HasRoot(4));
    EXPECT_FALSE(m.model.HasRoot(9));

    // OpenFolder on a folder sends to all three views, with the folder id in lParam.
    EXPECT_FALSE(m.model.OpenFolder(4, a1)) << "a file is no folder";
    EXPECT_TRUE(m.sent(WM_FILEVIEW_SHOWFOLDER).empty());
    ASSERT_TRUE(m.model.OpenFolder(4, C));
    auto shown = m.sent(WM_FILEVIEW_SHOWFOLDER);
    ASSERT_EQ(shown.size(), 3u) << "every view, the caller's own too";
    EXPECT_EQ(shown[0].lParam, static_cast<std::intptr_t>(C));
}

TEST_F(ModelQueriesTest, ImageNodesAreFoundAmongFiles) {
    std::uint32_t id = 0;
    // The first picture in list order wins, skipping folder A and c2.txt. A list with no picture
    // gives its first id back, and an empty list fails.
    EXPECT_FALSE(m.model.FindImageNode({}, 4, id)) << "an empty list has no first id";
    ASSERT_TRUE(m.model.FindImageNode({c2, A, a1, b1}, 4, id));
    EXPECT_EQ(id, a1) << "the first picture";
    ASSERT_TRUE(m.model.FindImageNode({c2, A}, 4, id));
    EXPECT_EQ(id, c2) << "none: the first id";
}

TEST_F(ModelQueriesTest, RenameAndContentStatesTellTheViews) {
    // An empty name and an unknown id are both refused, without renaming or telling any view.
    EXPECT_FALSE(m.model.RenameNode(4, b1, u""));
    EXPECT_FALSE(m.model.RenameNode(4, 999, u"x"));
    EXPECT_EQ(nameOf(m.model, 4, b1), u"b1.png");
    EXPECT_TRUE(m.sent(WM_FILEVIEW_RENAMED).empty());
    ASSERT_TRUE(m.model.RenameNode(4, b1, u"holiday.png"));
    EXPECT_EQ(nameOf(m.model, 4, b1), u"holiday.png");
    EXPECT_EQ(m.sent(WM_FILEVIEW_RENAMED).size(), 3u);

    // Only kContentCached tells the views, by a posted message with the node id in lParam;
    // kContentQueued changes the node silently.
    m.model.SetContentState(4, a1, kContentQueued);
    EXPECT_EQ(m.model.GetNode(4, a1)->contentState(), kContentQueued);
    EXPECT_TRUE(m.sent(WM_FILEVIEW_CONTENTREADY).empty());
    m.model.SetContentState(4, a1, kContentCached);
    auto ready = m.sent(WM_FILEVIEW_CONTENTREADY);
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_TRUE(ready[0].posted);
    EXPECT_EQ(ready[0].lParam, static_cast<std::intptr_t>(a1));
}

// Work begun on one generation's nodes (a preview) must not land on the
// nodes of the next, which may reuse the ids.
TEST_F(ModelQueriesTest, NodesOfAnEarlierGenerationAreNotReached) {
    // WithNodeAt reaches a node only while the model's generation equals the one given. Changes to
    // single nodes leave the generation alone.
    std::uint64_t before = 0;
    ASSERT_TRUE(m.model.WithNodeAndGeneration(4, a1, [&](CPartInfo&, CFileNode&, std::uint64_t g) { before = g; }));
    EXPECT_EQ(before, m.model.Generation());
    bool reached = false;
    EXPECT_TRUE(m.model.WithNodeAt(before, 4, a1, [&](CPartInfo&, CFileNode&) { reached = true; }));
    EXPECT_TRUE(reached);
    m.model.SetContentState(4, a1, kContentQueued);
    EXPECT_EQ(m.model.Generation(), before) << "node changes keep the generation";

    // Rebuild and Clear each start a new generation. The rebuilt tree repeats folder A and one
    // file, so a1's id can exist again, yet the stale generation reaches nothing.
    for (auto rebuild : {+[](CFoundFileModel& model) { model.Rebuild(nullptr, false); },
                         +[](CFoundFileModel& model) { model.Clear(); }}) {
        const std::uint64_t now = m.model.Generation();
        rebuild(m.model);
        PartBuilder p;
        p.file(p.folder(5, u"A"), u"same id.jpg", 10);
        m.add(p);
        reached = false;
        EXPECT_FALSE(m.model.WithNodeAt(now, 4, a1, [&](CPartInfo&, CFileNode&) { reached = true; }));
        EXPECT_FALSE(reached);
        EXPECT_NE(m.model.Generation(), now);
    }
}

TEST_F(ModelQueriesTest, SearchResultsListRecordsWithShownFiles) {
    // The carved file lands in record 3, and the keyword 800 matches it alone there.
    m.model.AddFoundFile(46, nullptr, 0x800, 100);
    keepOnly("800");
    std::vector<std::uint32_t> parts;
    ASSERT_TRUE(m.model.GetShownParts(parts));
    EXPECT_EQ(parts, (std::vector<std::uint32_t>{3})) << "a match among the carved files alone";
    // ShowFilteredParts sends the first record with shown files in wParam to all three views, and
    // fails when no record has any.
    ASSERT_TRUE(m.model.ShowFilteredParts());
    auto root = m.sent(WM_FILEVIEW_SHOWPARTROOT);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].wParam, 3u);

    keepOnly("keep");
    ASSERT_TRUE(m.model.GetShownParts(parts));
    EXPECT_EQ(parts, (std::vector<std::uint32_t>{4}));
    keepOnly("nothing matches this");
    EXPECT_FALSE(m.model.ShowFilteredParts());
}

TEST_F(ModelQueriesTest, CheckedRecordsAndRootChildren) {
    std::vector<std::uint32_t> ids;
    // With nothing ticked, GetCheckedParts fails. Ticking c1 puts record 4 in the list, and B, the
    // root child above c1, among the checked root children.
    EXPECT_FALSE(m.model.GetCheckedParts(ids));
    m.model.SetChecked(0, 4, c1);
    ASSERT_TRUE(m.model.GetCheckedParts(ids));
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{4}));
    m.model.GetCheckedRootChildren(4, ids);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{B}));
    EXPECT_FALSE(m.model.HasCheckedFatDelPart());

    // A FAT32 record with pickState 2 is added as record 5. Ticking its root 5 makes
    // HasCheckedFatDelPart true.
    PartBuilder fat("", kFsFat32);
    fat.part.pickState = 2;
    fat.file(5, u"x.jpg", 1);
    m.add(fat);
    m.model.SetChecked(0, 5, 5);
    EXPECT_TRUE(m.model.HasCheckedFatDelPart());
}

TEST_F(ModelQueriesTest, TheUnattendedSelection) {
    m.model.AddFoundFile(46, nullptr, 0x800, 100);
    auto ticked = [&](std::uint32_t index, std::uint32_t id) {
        CheckState s = kCheckNone;
        m.model.GetCheckState(index, id, s);
        return s == kCheckOn;
    };
    // SelectAll ticks nothing until SetUnattendedSelection enables it. The first flag ticked the
    // carved file 233 in record 3 but not a1; the second ticked a1 and root 5 of record 4.
    m.model.SelectAll();
    EXPECT_FALSE(ticked(4, a1)) << "without its options it selects nothing";
    m.model.SetUnattendedSelection(true, false);
    m.model.SelectAll();
    EXPECT_TRUE(ticked(3, 233));
    EXPECT_FALSE(ticked(4, a1));
    m.model.SetUnattendedSelection(false, true);
    m.model.SelectAll();
    EXPECT_TRUE(ticked(4, a1));
    EXPECT_TRUE(ticked(4, 5));
}

TEST_F(ModelQueriesTest, VideoReports) {
    std::uint32_t total = 0, fragments = 0;
    // Both reports fail while there is nothing to count.
    EXPECT_FALSE(m.model.GetFragmentCounts(total, fragments));
    std::uint32_t count = 0;
    EXPECT_FALSE(m.model.CountRebuiltVideos(67, count));
    // Three fragment results of type 67, the first two flagged kNodeFragments, give two rebuilt
    // videos.
    for (int i = 0; i < 3; ++i) {
        CFileNode n;
        InitNamedNode(n, 67, u"v.mov", kKindFile);
        n.flags |= i < 2 ? kNodeFragments : 0;
        m.model.AddFragmentResult(n);
        FreeFileNode(&n);
    }
    ASSERT_TRUE(m.model.CountRebuiltVideos(67, count));
    EXPECT_EQ(count, 2u);
    // Folder 201 of record 3 holds the video fragments.
    ASSERT_TRUE(m.model.Exclusive([](ModelCore& core, ModelOutbox&) {
        CPartInfo carved;
        core.GetPart(3, carved);
        AddFolderNode(carved, kKindFolder, 5, 201, u"fragments", true);
        for (int i = 0; i < 4; ++i)
            AddFolderNode(carved, kKindFile, 201, 0, u"piece", true);
        return true;
    }));
    // The four pieces under folder 201 are the fragments; the total of 7 adds them to the three
    // fragment results.
    ASSERT_TRUE(m.model.GetFragmentCounts(total, fragments));
    EXPECT_EQ(fragments, 4u);
    EXPECT_EQ(total, 7u);
}

}  // namespace
