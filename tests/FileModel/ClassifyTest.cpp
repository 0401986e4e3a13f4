/*
 * Tests how parsed files are sorted into three class parts (by type, by creation time, by
 * modification time) and how those parts report totals, titles, progress and ticks. Each test
 * fills a PartBuilder, hands it to a ModelWithViews with add, then reads class folders and links
 * back through the model. Time folders form a chain of day, month and year under the root 5, while
 * type folders form a chain of extension folder and category under 5. Folder ids are fixed numbers
 * computed from dates or types, so tests compare against literal ids.
 */
#include <gtest/gtest.h>

#include "Base/ProgressInfo.h"
#include "FileModel/ClassFolders.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

// The three class parts sit at consecutive ids from kClassPartBase, in the same order as the "00",
// "01" prefixes of their titles.
constexpr PartId kByType = kClassPartBase + 0;
constexpr PartId kByCtime = kClassPartBase + 1;
constexpr PartId kByMtime = kClassPartBase + 2;

// Every test starts from the same configuration and a model rebuilt before any partition is added,
// so the first partition added gets record index 4 and a second one gets 5.
class ClassifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpConfig();
        m.model.Rebuild(nullptr, false);
    }
    std::vector<std::uint32_t> classKids(PartId part, std::uint32_t id) {
        std::vector<std::uint32_t> ids;
        m.model.GetClassChildIds(id, part, ids, false);
        return ids;
    }
    // The class link that stands for a file of record `index`.
    std::uint32_t linkOf(PartId part, std::uint32_t folder, std::uint32_t index, std::uint32_t nodeId) {
        // Scans the folder's class children for the link whose partIndex and nodeId match. It
        // returns 0 when none match, which is why callers assert against 0u.
        for (std::uint32_t c : classKids(part, folder)) {
            auto link = m.model.GetClassLink(part, c, false);
            if (link && link->partIndex == index && link->nodeId == nodeId)
                return c;
        }
        return 0;
    }
    ModelWithViews m;
};

TEST_F(ClassifyTest, FilesLandUnderTheirTypeAndBothDays) {
    PartBuilder b;
    std::uint32_t photo = b.file(5, u"p.JPG", 300, day(2020, 3, 15), day(2021, 1, 2));
    m.add(b);

    // 17716 = 2728 + 372*40 + 31*3 + 15. This is the day formula spelled out in
    // DatesOutsideTheCalendarGetNoLink, with year 2020 stored as 40 and the month counted from 1.
    EXPECT_EQ(DayClassFolderId(day(2020, 3, 15)), 17716u);
    std::uint32_t link = linkOf(kByCtime, 17716, 4, photo);
    ASSERT_NE(link, 0u);
    std::vector<std::uint32_t> up;
    ASSERT_TRUE(m.model.GetClassAncestors(kByCtime, link, up));
    // The ancestor chain runs from the link through the day folder to the month folder, where 2522
    // = 2040 + 12*40 + 2 for March 2020, then to the year folder, and ends at the root 5.
    EXPECT_EQ(up, (std::vector<std::uint32_t>{link, 17716, 2522, 2020, 5}));
    EXPECT_EQ(nameOf(m.model, kByCtime, link), u"p.JPG") << "a link resolves to the file itself";
    EXPECT_EQ(nameOf(m.model, kByCtime, 2522), u"03 Month");

    up.clear();
    std::uint32_t modLink = linkOf(kByMtime, DayClassFolderId(day(2021, 1, 2)), 4, photo);
    ASSERT_TRUE(m.model.GetClassAncestors(kByMtime, modLink, up));
    EXPECT_EQ(up.back(), 5u);
    EXPECT_EQ(up[up.size() - 2], 2021u);

    // The jpg extension folder 46 lies under category 7, which is the only child of root 5 here.
    std::uint32_t typeLink = linkOf(kByType, 46, 4, photo);
    ASSERT_NE(typeLink, 0u);
    EXPECT_EQ(classKids(kByType, 5), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(classKids(kByType, 7), (std::vector<std::uint32_t>{46}));

    // Totals: on the real folder nodes and in the record's title.
    auto dayNode = m.model.GetNode(kByCtime, 17716);
    ASSERT_TRUE(dayNode);
    EXPECT_EQ(dayNode->fileCount, 1u);
    EXPECT_EQ(dayNode->size, 300u);
    FileTotals t;
    ASSERT_TRUE(m.model.CountClassFolder(kByType, 5, t));
    EXPECT_EQ(t.files, 1u);
    EXPECT_EQ(t.bytes, 300u);
    std::string title;
    ASSERT_TRUE(m.model.GetPartTitle(kByType, title));
    EXPECT_EQ(title, "00 By type (1 file)");
}

TEST_F(ClassifyTest, TypeAndTimeLinksFollowWhatTheFileHas) {
    PartBuilder b;
    std::uint32_t doc = b.file(5, u"a.doc", 1, day(2020, 1, 1));
    std::uint32_t docx = b.file(5, u"b.docx", 1);
    std::uint32_t noTime = b.file(5, u"c.png", 1);
    std::uint32_t unknown = b.file(5, u"d.zzzq", 1, day(2020, 1, 1));
    m.add(b);

    // The .doc and .docx files land in the same extension-level folder 172, whose parent is
    // category 6.
    EXPECT_NE(linkOf(kByType, 172, 4, doc), 0u) << "Word kinds share one folder";
    EXPECT_NE(linkOf(kByType, 172, 4, docx), 0u);
    auto word = m.model.GetNode(kByType, 172);
    ASSERT_TRUE(word);
    EXPECT_EQ(word->parentId, 6u);
    EXPECT_NE(linkOf(kByType, 44, 4, noTime), 0u);
    FileTotals t;
    ASSERT_TRUE(m.model.CountClassFolder(kByCtime, 5, t));
    EXPECT_EQ(t.files, 2u) << "only the dated files: c.png has no times";
    ASSERT_TRUE(m.model.CountClassFolder(kByType, 5, t));
    EXPECT_EQ(t.files, 4u) << "By type holds every file";
    EXPECT_NE(linkOf(kByType, 12, 4, unknown), 0u) << "a type no group claims is under Other";
    EXPECT_NE(linkOf(kByCtime, DayClassFolderId(day(2020, 1, 1)), 4, unknown), 0u);
}

// The NTFS parser keeps $MFTMirr, $LogFile and $Volume at ids 1 to 3.
TEST_F(ClassifyTest, FilesAtTheLowestIdsAreClassifiedToo) {
    // The file node is built by hand so its id can be forced to 1, below the ids that PartBuilder
    // hands out.
    PartBuilder b;
    CFileNode mirror;
    InitNamedNode(mirror, 5, u"$MFTMirr", kKindFile);
    mirror.id = 1;
    mirror.ctime = day(2021, 6, 15);
    AddFileNode(b.part, mirror, true);
    m.add(b);
    EXPECT_NE(linkOf(kByCtime, DayClassFolderId(day(2021, 6, 15)), 4, 1), 0u);
}

TEST_F(ClassifyTest, OnlyDatesThatOccurInAscendingOrder) {
    PartBuilder b;
    // The dates are added out of order, and the last one shares the 15th with the first but at
    // hour 20.
    for (PackedTime t : {day(2021, 6, 15), day(2019, 1, 2), day(2021, 1, 1), day(2021, 6, 3), day(2021, 6, 15, 20)})
        b.file(5, u"f.jpg", 1, t);
    m.add(b);
    EXPECT_EQ(classKids(kByCtime, 5), (std::vector<std::uint32_t>{2019, 2021}));
    // Month ids are 2040 + 12*(year - 1980) + month - 1, so January 2021 is 2040 + 12*41 and June
    // is 5 more. Only months that hold a file appear.
    EXPECT_EQ(classKids(kByCtime, 2021), (std::vector<std::uint32_t>{2040 + 12 * 41, 2040 + 12 * 41 + 5}));
    auto june = classKids(kByCtime, 2040 + 12 * 41 + 5);
    ASSERT_EQ(june.size(), 2u);
    EXPECT_LT(june[0], june[1]);
    EXPECT_EQ(nameOf(m.model, kByCtime, june[0]), u"03 Day");
    EXPECT_EQ(classKids(kByCtime, june[1]).size(), 2u) << "two files on the 15th";
    EXPECT_TRUE(classKids(kByMtime, 5).empty()) << "no modification times";
}

TEST_F(ClassifyTest, DatesOutsideTheCalendarGetNoLink) {
    // Day 0 counts as the last day of the month before, month 0 as the
    // December before; years from 2040 on have no folders.
    const PackedTime dayZero = (40u << 26) | (3u << 22) | (0u << 17);
    // The shifts put the year (counted from 1980) at bit 26, the month at bit 22 and the day at
    // bit 17, as the expected ids below confirm.
    const PackedTime monthZero = (40u << 26) | (0u << 22) | (5u << 17);
    const PackedTime year2040 = (60u << 26) | (1u << 22) | (1u << 17);
    EXPECT_EQ(DayClassFolderId(dayZero), 2728u + 372 * 40 + 31 * 2 + 31);
    EXPECT_EQ(DayClassFolderId(monthZero), DayClassFolderId(day(2019, 12, 5)));
    // 2040-01-01 would be day id 25080: the id of the first file's link.
    EXPECT_EQ(DayClassFolderId(year2040), kFirstTimeLinkId);

    PartBuilder b;
    std::uint32_t zero = b.file(5, u"zero.jpg", 1, dayZero);
    for (int i = 0; i < 3; ++i)
        b.file(5, u"late.jpg", 1, year2040);
    m.add(b);
    FileTotals t;
    ASSERT_TRUE(m.model.CountClassFolder(kByCtime, 5, t));
    EXPECT_EQ(t.files, 1u);
    // The day-0 file is the only dated file linked, so its link is the first one made and carries
    // kFirstTimeLinkId.
    ASSERT_EQ(linkOf(kByCtime, DayClassFolderId(dayZero), 4, zero), kFirstTimeLinkId);
    auto link = m.model.GetClassLink(kByCtime, kFirstTimeLinkId, false);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->childCount, 0u) << "a file's link never holds other links";
}

TEST_F(ClassifyTest, EmptyClassificationShowsNoFiles) {
    PartBuilder b;
    b.file(5, u"x.zzzq", 1);  // no type folder, no times
    m.add(b);
    // Only the partition record and the fixed records are counted; the unclassifiable file adds no
    // class folder.
    ASSERT_EQ(m.model.RecordCount(), 5u);
    std::string title;
    ASSERT_TRUE(m.model.GetPartTitle(kByCtime, title));
    EXPECT_EQ(title, "01 By creation time (0 files)");
}

TEST_F(ClassifyTest, SecondPartitionAddsToTheSameFolders) {
    PartBuilder first, second;
    std::uint32_t a = first.file(5, u"a.jpg", 10, day(2022, 2, 2));
    std::uint32_t b = second.file(5, u"b.jpg", 20, day(2022, 2, 2));
    m.add(first);
    m.add(second);
    const std::uint32_t dayId = DayClassFolderId(day(2022, 2, 2));
    EXPECT_NE(linkOf(kByCtime, dayId, 4, a), 0u);
    EXPECT_NE(linkOf(kByCtime, dayId, 5, b), 0u);
    auto node = m.model.GetNode(kByCtime, dayId);
    EXPECT_EQ(node->fileCount, 2u);
    EXPECT_EQ(node->size, 30u);
}

TEST_F(ClassifyTest, ACancelledClassificationKeepsWhatItLinked) {
    platform::StatusWord cancel{platform::kStatusRunning};
    std::vector<std::uint32_t> published;
    // The callback fires after every 1879 files. Once the count reaches 3758 it requests a stop,
    // and classification sees the request only after linking the file at that count.
    m.model.SetClassifyProgress([&](std::uint32_t current, std::uint32_t total) {
        published.push_back(current);
        EXPECT_GT(total, current);
        if (current >= 2 * 1879)
            cancel.store(platform::kStatusStopRequested);
    });
    PartBuilder b;
    for (int i = 0; i < 5000; ++i)
        b.file(5, u"f.jpg", 1, day(2020, 1, 1));
    ClearProgressInfo();
    m.model.AddParsedPart(b.part, &cancel, false);
    EXPECT_EQ(published, (std::vector<std::uint32_t>{1879, 3758}));
    CProgressInfo progress;
    ASSERT_TRUE(TakeProgressInfo(progress));
    EXPECT_EQ(progress.kind, kProgressSortNodes);
    // The progress slot holds the first deposit until it is taken, so the second report (3758) is
    // dropped and done stays at 1879.
    EXPECT_EQ(progress.count.done, 1879u) << "the second deposit found the slot full";
    EXPECT_EQ(progress.count.total, 5006u);
    ASSERT_EQ(m.model.RecordCount(), 5u) << "the partition itself is kept";
    // Files have ids 6 on; the one at 3758 was linked before the stop was seen.
    EXPECT_EQ(classKids(kByType, 46).size(), 3758u - 5);
    EXPECT_EQ(classKids(kByCtime, DayClassFolderId(day(2020, 1, 1))).size(), 3758u - 5);
}

// A tick in the type view reaches the files in their partitions, and from
// there the by-path view and the recovery's counts.
TEST_F(ClassifyTest, TicksInTheTypeViewReachThePartitions) {
    PartBuilder b;
    std::uint32_t photos = b.folder(5, u"photos");
    std::uint32_t p1 = b.file(photos, u"1.jpg", 10, day(2020, 1, 1));
    b.file(photos, u"2.jpg", 20, day(2020, 1, 2));
    b.file(photos, u"notes.txt", 5, day(2020, 1, 2));
    m.add(b);
    m.model.SetViewMode(ViewMode::ByType);

    // Ticking the jpg folder in the type tree ticks every jpg file in the partition. Category 7
    // becomes fully ticked because it holds nothing else, while root 5 stays partly ticked because
    // of notes.txt.
    ASSERT_TRUE(m.model.SetChecked(ModelWithViews::kTree, kByType, 46));
    CheckState s;
    ASSERT_TRUE(m.model.GetCheckState(kByType, 7, s));
    EXPECT_EQ(s, kCheckOn) << "the photo category holds only the jpg folder";
    ASSERT_TRUE(m.model.GetCheckState(kByType, 5, s));
    EXPECT_EQ(s, kCheckPartly) << "the text file is not ticked";
    ASSERT_TRUE(m.model.GetCheckState(4, p1, s));
    EXPECT_EQ(s, kCheckOn);
    auto changed = m.sent(WM_FILEVIEW_CHECKCHANGED);
    // Only the two views that did not tick receive the change message, and the first of them
    // carries the type part in wParam.
    ASSERT_EQ(changed.size(), 2u) << "not to the view that ticked";
    EXPECT_EQ(changed[0].wParam, kByType);

    m.model.SetViewMode(ViewMode::ByPath);
    m.model.RefreshCheckStates(ViewMode::ByPath);
    // After the by-path view refreshes, the photos folder shows partly ticked, since the two jpgs
    // (10 + 20 bytes) are ticked but the text file is not.
    ASSERT_TRUE(m.model.GetCheckState(4, photos, s));
    EXPECT_EQ(s, kCheckPartly);
    std::vector<std::uint32_t> parts;
    ASSERT_TRUE(m.model.GetCheckedParts(parts));
    EXPECT_EQ(parts, (std::vector<std::uint32_t>{4}));
    std::uint64_t bytes = 0, files = 0;
    m.model.CountAllChecked(bytes, files);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(bytes, 30u);

    // Unticking a day in the time view, then refreshing that view.
    m.model.SetViewMode(ViewMode::ByCreationTime);
    m.model.RefreshCheckStates(ViewMode::ByCreationTime);
    const std::uint32_t jan2 = DayClassFolderId(day(2020, 1, 2));
    ASSERT_TRUE(m.model.GetCheckState(kByCtime, jan2, s));
    EXPECT_EQ(s, kCheckPartly);
    // January 2 was partly ticked because of notes.txt. Ticking it makes all of 2020 ticked and
    // raises the checked files to 3.
    ASSERT_TRUE(m.model.SetChecked(0, kByCtime, jan2));
    ASSERT_TRUE(m.model.GetCheckState(kByCtime, 2020, s));
    EXPECT_EQ(s, kCheckOn) << "both days of January are ticked now";
    m.model.CountAllChecked(bytes, files);
    EXPECT_EQ(files, 3u);
}

}  // namespace
