/*
 * Checks the file filter and node sorting. Keyword strings become word lists that a name must all
 * contain, ignoring case. A filter rule tests size in whole KB and each date against its own
 * range. Applying a filter keeps the folders above each match and hides the rest. The model sorts
 * an id list by each key. The model tests build one volume that m.add places in record 4, under
 * root node 5.
 */
#include <gtest/gtest.h>

#include "FileModel/NodeSort.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

// Spaces, tabs, ';', '*' and '?' only separate words, so a string made only of them gives no
// words; non-ASCII letters stay inside their word.
TEST(FileFilterTest, KeywordsSplitIntoWords) {
    struct Case {
        const char* keyword;
        std::vector<std::u16string> words;
    };
    const Case cases[] = {
        {"", {}},
        {" ;*?; *\t", {}},
        {"DSC;jpg", {u"DSC", u"jpg"}},
        {"*holiday*", {u"holiday"}},
        {"  a   b ", {u"a", u"b"}},
        {"Urlaub Straße", {u"Urlaub", u"Straße"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildFilterWords(c.keyword), c.words) << c.keyword;

    // A name passes only if it holds every word, ignoring case, so the second name fails for lack
    // of DSC; an empty word list passes any name.
    const auto words = BuildFilterWords("DSC jpg");
    EXPECT_TRUE(MatchFilterWords(u"dsc_0001.JPG", words));
    EXPECT_FALSE(MatchFilterWords(u"img_0001.jpg", words));
    EXPECT_TRUE(MatchFilterWords(u"anything", {}));
}

TEST(FileFilterTest, SizesAndDatesEachTestTheirOwnRange) {
    InitFileFilterAt(1700000000);  // 2023-11-14 (UTC)
    FilterRule rule = CurrentFilterRule();
    // The default creation range runs from the first second of 1980 to the last second of the day
    // given to InitFileFilterAt.
    EXPECT_EQ(rule.filter.creationTo, PackDateTime(11, 14, 2023, 23, 59, 59));
    EXPECT_EQ(rule.filter.creationFrom, PackDateTime(1, 1, 1980, 0, 0, 0));

    CFileNode file{};
    InitNamedNode(file, 5, u"f.jpg", kKindFile);
    auto passes = [&](std::uint64_t size, PackedTime ctime, PackedTime mtime) {
        file.size = size;
        file.ctime = ctime;
        file.mtime = mtime;
        return rule.passes(file);
    };
    EXPECT_TRUE(passes(1023, 0, 0)) << "1023 bytes are 0 KB";
    EXPECT_FALSE(passes(std::uint64_t{1} << 42, 0, 0)) << "4 TB must not wrap to 0 KB";
    // Sizes are compared in KB rounded down, so 1024 bytes reach minSizeKb 1 and 1023 bytes do
    // not.
    rule.filter.minSizeKb = 1;
    EXPECT_FALSE(passes(1023, 0, 0));
    EXPECT_TRUE(passes(1024, 0, 0));
    rule.filter.maxSizeKb = 0;
    EXPECT_FALSE(passes(1024, 0, 0)) << "an inverted range matches nothing";
    rule.filter.minSizeKb = 0;
    rule.filter.maxSizeKb = kFilterLargestKb;

    rule.filter.creationFrom = day(2020, 1, 1);
    rule.filter.creationTo = day(2020, 12, 31);
    rule.filter.modificationFrom = day(2021, 1, 1);
    rule.filter.modificationTo = day(2021, 12, 31);
    const PackedTime cIn = day(2020, 6, 1), cOut = day(2019, 6, 1), mIn = day(2021, 6, 1), mOut = day(2022, 6, 1);
    struct Case {
        PackedTime ctime, mtime;
        bool pass;
    };
    // A time of 0 passes its own range. Each time is tested only against its own range: cOut fails
    // even beside an mIn that is in range.
    const Case cases[] = {
        {cIn, mIn, true},  {cOut, mIn, false}, {cIn, mOut, false}, {0, mOut, false},
        {0, mIn, true},    {cIn, 0, true},     {cOut, 0, false},   {0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passes(1, c.ctime, c.mtime), c.pass) << std::hex << c.ctime << " " << c.mtime;
    FreeFileNode(&file);
}

// Each test starts from an empty rebuilt model and the default filter. search replaces only the
// keyword of the current filter, and shown treats a missing node as hidden.
class ModelFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpConfig();
        m.model.Rebuild(nullptr, false);
        InitFileFilter();
    }
    void search(const char* keyword) {
        CFileFilter f;
        GetFileFilter(f);
        f.keyword = keyword;
        SetFileFilter(f);
    }
    bool shown(std::uint32_t index, std::uint32_t id) {
        auto n = m.model.GetNode(index, id);
        return n && n->shown();
    }
    ModelWithViews m;
};

TEST_F(ModelFilterTest, FoldersShowWhatLiesBelowThem) {
    PartBuilder p;
    std::uint32_t deep = p.folder(p.folder(p.folder(5, u"a"), u"b"), u"c");
    std::uint32_t hit = p.file(deep, u"wedding.jpg", 10);
    std::uint32_t other = p.folder(5, u"other");
    p.file(other, u"x.jpg", 10);
    p.file(other, u"y.jpg", 10);
    m.add(p);
    search("Wedding");
    // The capitalised keyword still matches wedding.jpg. Every ancestor up to root 5 is shown,
    // while other, whose files both miss, is not.
    ASSERT_TRUE(m.model.ApplyFilter());
    EXPECT_TRUE(shown(4, hit));
    std::vector<std::uint32_t> up;
    ASSERT_TRUE(m.model.GetAncestors(hit, 4, up));
    for (std::uint32_t id : up)
        EXPECT_TRUE(shown(4, id)) << id;
    EXPECT_FALSE(shown(4, other));

    m.model.SetViewMode(ViewMode::FilterResult);
    std::vector<std::uint32_t> rootKids;
    ASSERT_TRUE(m.model.GetChildIds(4, 5, rootKids, false));
    EXPECT_EQ(rootKids.size(), 1u) << "the folder without matches is hidden";

    // When nothing matches, ApplyFilter returns false and record 4 has no root.
    search("no such name");
    EXPECT_FALSE(m.model.ApplyFilter());
    EXPECT_FALSE(m.model.HasRoot(4));
}

TEST_F(ModelFilterTest, SortingByEveryKey) {
    PartBuilder p;
    std::uint32_t zFolder = p.folder(5, u"Zeta");
    std::uint32_t aFolder = p.folder(5, u"alpha");
    std::uint32_t big = p.file(5, u"B.jpg", 300, day(2020, 1, 3), day(2020, 1, 1));
    std::uint32_t small = p.file(5, u"a.jpg", 100, day(2020, 1, 1), day(2020, 1, 2));
    std::uint32_t prefix = p.file(5, u"a", 100, day(2020, 1, 2), day(2020, 1, 3));
    std::uint32_t under = p.file(5, u"_x.jpg", 100, day(2020, 1, 2), day(2020, 1, 3));
    p.file(zFolder, u"in.jpg", 1);
    p.file(aFolder, u"in.jpg", 1);
    m.add(p);
    // Id 9999 has no node and lands last for every key and direction.
    const std::uint32_t missing = 9999;
    const std::vector<std::uint32_t> given{missing, big, zFolder, small, under, prefix, aFolder};
    auto sorted = [&](std::uint32_t kind, bool ascending) {
        std::vector<std::uint32_t> ids = given;
        EXPECT_TRUE(m.model.SortNodeList(ids, 4, kind, ascending));
        return ids;
    };
    using V = std::vector<std::uint32_t>;
    // '_' sorts before letters when they are folded to lower case.
    EXPECT_EQ(sorted(0, true), (V{aFolder, zFolder, under, prefix, small, big, missing}));
    // Descending by key 0 is the exact reverse of ascending, apart from the missing id.
    EXPECT_EQ(sorted(0, false), (V{big, small, prefix, under, zFolder, aFolder, missing}));
    // Equal sizes are ordered by id; folders hold 1 byte below them.
    EXPECT_EQ(sorted(1, true), (V{zFolder, aFolder, small, prefix, under, big, missing}));
    EXPECT_EQ(sorted(2, true), (V{zFolder, aFolder, small, prefix, under, big, missing}));
    // Descending by key 3 follows the last date given to p.file: prefix and under (3 Jan) come
    // before small (2 Jan) and big (1 Jan). The tie goes to the higher id, under, and the folders
    // come last.
    EXPECT_EQ(sorted(3, false), (V{under, prefix, small, big, aFolder, zFolder, missing}));
    EXPECT_EQ(sorted(4, false), (V{aFolder, prefix, under, small, zFolder, big, missing}));
    std::vector<std::uint32_t> ids = given, none;
    // An unknown key fails and leaves the list as given; an empty list fails too.
    EXPECT_FALSE(m.model.SortNodeList(ids, 4, 5, true));
    EXPECT_EQ(ids, given);
    EXPECT_FALSE(m.model.SortNodeList(none, 4, 0, true));
}

}  // namespace
