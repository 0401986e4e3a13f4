/*
 * Tests of how the found-file model builds its records: the four leading records made by Rebuild,
 * partitions added by a scan, hand-scan results, live carved files and fragment results. Each test
 * drives a ModelWithViews, whose model has three registered views, and checks record counts, node
 * names, titles, totals and the view messages recorded by the fake application services. A
 * partition goes in as record 4 after the four leading records, and the classification records are
 * numbered from kClassPartBase. Several tests change global switches such as ClassifyAllowed,
 * MovFragRecoveryFlag or the language, and set them back before they end.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Base/TaggedMemory.h"
#include "DiskScan/DeepScanParam.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

class ModelRecordsTest : public ::testing::Test {
protected:
    // Each test starts with English texts and classification on, and with "ShowAllFile" off.
    void SetUp() override { setUpConfig(); }
    ModelWithViews m;
};

TEST_F(ModelRecordsTest, RebuildMakesTheFourLeadingRecords) {
    m.model.SetViewMode(ViewMode::ByType);
    m.model.Rebuild(nullptr, true);
    EXPECT_EQ(m.model.RecordCount(), 4u);
    // Rebuild resets the view mode to ByPath, even though ByType was set just before.
    EXPECT_EQ(m.model.GetViewMode(), ViewMode::ByPath);

    CPartInfo carved;
    ASSERT_TRUE(m.model.GetPart(3, carved));
    EXPECT_EQ(carved.fileSysType, kFsCarved);
    EXPECT_EQ(carved.displayName, "Files found");
    // The first carved file therefore gets id 233, as LiveCarvedFilesNotifyTheViews checks.
    EXPECT_EQ(carved.nodes().nodeCount, 233u) << "ids below 233 stay for the type folders";

    CPartInfo types, byCtime;
    ASSERT_TRUE(m.model.GetPart(0, types));
    ASSERT_TRUE(m.model.GetPart(1, byCtime));
    EXPECT_EQ(nameOf(m.model, 0, 46), u"jpg");
    EXPECT_EQ(nameOf(m.model, 0, 7), u"Photos");
    // 2 + 60 * (1 + 12 * 32) = 23102 nodes: sixty years, each with twelve months, each with 31 day
    // folders.
    EXPECT_EQ(CountFileNodes(byCtime), 2u + 60 * (1 + 12 * (1 + 31))) << "root, lost files, the whole calendar";
    EXPECT_EQ(nameOf(m.model, 1, 2020), u"2020 Year");
    // The month id is 2040 plus twelve per year step plus the month index, so 2040 + 480 + 2 =
    // 2522 for the third month.
    EXPECT_EQ(nameOf(m.model, 1, 2040 + 12 * 40 + 2), u"03 Month");
    EXPECT_EQ(nameOf(m.model, 1, 17716), u"15 Day");

    CPartInfo classes;
    ASSERT_TRUE(m.model.GetPart(kClassPartBase + 1, classes));
    EXPECT_EQ(classes.nodes().nodeCount, 25080u);
    EXPECT_EQ(classes.label, "Virtual");

    auto added = m.sent(WM_FILEVIEW_PARTADDED);
    // Rebuild announces only the carved-files record (wParam 3), once to each of the three views.
    // The other leading records are not announced.
    ASSERT_EQ(added.size(), 3u) << "the carved-files record, once per view";
    EXPECT_EQ(added[0].wParam, 3u);
}

// Classification needs both the setting and the scan engine's memory
// check (CheckMemoryForDisk clears ClassifyAllowed for a disk too large).
TEST_F(ModelRecordsTest, WithoutClassificationTheCalendarStaysEmpty) {
    struct Case {
        bool setting;
        std::uint32_t allowed;
    };
    // The two cases are setting off with memory allowed, and setting on with the memory check
    // failed. Either one alone must keep the calendar and class records empty.
    for (Case c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.setting ? "memory check failed" : "setting off");
        // The config is reset here so that the first case's setting does not carry into the
        // second.
        setUpConfig(c.setting);
        ClassifyAllowed = c.allowed;
        m.model.Rebuild(nullptr, false);
        CPartInfo byMtime, classes;
        ASSERT_TRUE(m.model.GetPart(2, byMtime));
        // Only the root and the lost-files folder exist, with no year folders.
        EXPECT_EQ(CountFileNodes(byMtime), 2u);
        ASSERT_TRUE(m.model.GetPart(kClassPartBase, classes));
        EXPECT_EQ(classes.nodes().nodeCount, 0u);

        PartBuilder b;
        b.file(5, u"a.jpg", 10, day(2020, 3, 15));
        m.add(b);
        // The partition is still added as record 4, but no class root appears for it.
        EXPECT_EQ(m.model.RecordCount(), 5u);
        EXPECT_FALSE(m.model.HasRoot(kClassPartBase));
        // ClassifyAllowed is restored so later cases and tests see the default.
        ClassifyAllowed = 1;
    }
}

TEST_F(ModelRecordsTest, TakingAPartitionPrunesAndCountsIt) {
    m.model.Rebuild(nullptr, false);
    PartBuilder b("DATA");
    std::uint32_t a = b.folder(5, u"A");
    b.file(a, u"a.jpg", 100);
    b.file(a, u"b.txt", 50);
    b.folder(5, u"empty");
    // C, D and E form a chain of folders with no files. Pruning removes the whole chain, not only
    // the leaf E.
    std::uint32_t c = b.folder(5, u"C");
    std::uint32_t d = b.folder(c, u"D");
    b.folder(d, u"E");
    b.file(5, u"e.doc", 7);
    // Totals a parser left behind are wrong on purpose: the count replaces them.
    GetFileNode(b.part, a)->size = 999;
    m.add(b);

    // Four leading records plus this partition.
    ASSERT_EQ(m.model.RecordCount(), 5u);
    std::vector<std::uint32_t> rootKids;
    ASSERT_TRUE(m.model.GetChildIds(4, 5, rootKids, false));
    ASSERT_EQ(rootKids.size(), 2u) << "A and e.doc; C, D, E and the empty lost-files folder are gone";
    auto folderA = m.model.GetNode(4, rootKids[0]);
    ASSERT_TRUE(folderA);
    EXPECT_EQ(folderA->name, u"A");
    EXPECT_EQ(folderA->fileCount, 2u);
    // 100 + 50, recounted from the files, not the planted 999.
    EXPECT_EQ(folderA->size, 150u);
    EXPECT_EQ(nameOf(m.model, 4, rootKids[1]), u"e.doc");
    CPartInfo part;
    ASSERT_TRUE(m.model.GetPart(4, part));
    EXPECT_EQ(part.nodes().fileCount, 3u);
    std::string title;
    ASSERT_TRUE(m.model.GetPartTitle(4, title));
    // The title is the record's number, its label and the file count built from the "%u files"
    // text.
    EXPECT_EQ(title, "01 DATA (3 files)");
    EXPECT_EQ(nameOf(m.model, 4, 5), u"01 DATA (3 files)") << "the root carries the title";
}

// In English the calendar folders are the year alone, the month by its
// number and name, the day by its number; every title and folder name of
// the pseudo-records is spaced as a shell types it.
TEST_F(ModelRecordsTest, EnglishCalendarAndTitlesHoldNoStrayBlanks) {
    SetCfgValue(BaseCfgTable(), "language:", "EN");
    for (auto [key, text] : {std::pair{"Image", "Graphics"}, {"Audio", "Audio"}, {"Video", "Video"},
                             {"ZipFile", "Archives"}, {"Other", "Other files"}})
        SetLangText(key, text);
    BuildFileTypeTable();  // the groups take their names from the texts
    m.model.Rebuild(nullptr, true);
    EXPECT_EQ(nameOf(m.model, 1, 2020), u"2020");
    EXPECT_EQ(nameOf(m.model, 1, 2040 + 12 * 40 + 2), u"03 March");
    EXPECT_EQ(nameOf(m.model, 1, 17716), u"15");
    std::string title;
    ASSERT_TRUE(m.model.GetPartTitle(3, title));
    EXPECT_EQ(title, "00 Files found (0 files)") << "the carved-files record has its title";
    auto shellName = [](const std::string& name) {
        return !name.empty() && name.front() != ' ' && name.back() != ' ' &&
               name.find("  ") == std::string::npos && name.find("\xC2\xA0") == std::string::npos;
    };
    for (std::uint32_t record : {0u, 1u, 2u}) {
        CPartInfo part;
        ASSERT_TRUE(m.model.GetPart(record, part));
        for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
            const CFileNode* n = GetFileNode(part, id);
            // Free or unused slots are skipped: an absent node, a slot whose stored id differs
            // from its index, or a node with no name. Only folders are checked.
            if (n && n->id == id && n->name && n->isFolder()) {
                EXPECT_TRUE(shellName(utf16ToUtf8(NodeName(*n)))) << record << " " << id;
            }
        }
    }
    for (std::uint32_t i = 0; i < kClassRecordCount; ++i) {
        ASSERT_TRUE(m.model.GetPartTitle(kClassPartBase + i, title));
        EXPECT_TRUE(shellName(title)) << title;
    }
    // The language is reset so later tests do not run in English.
    SetCfgValue(BaseCfgTable(), "language:", "");
}

TEST_F(ModelRecordsTest, PartitionsWithoutListedFilesAreNotAdded) {
    m.model.Rebuild(nullptr, false);
    MovFragRecoveryFlag = 1;  // the MovVideo edition: photos and videos only
    PartBuilder texts;
    texts.file(texts.folder(5, u"docs"), u"a.txt", 10);
    m.add(texts);
    // The only file is a .txt, which this edition does not list, so the partition has nothing to
    // show and gets no record.
    EXPECT_EQ(m.model.RecordCount(), 4u);

    PartBuilder empty;
    m.add(empty);
    EXPECT_EQ(m.model.RecordCount(), 4u);

    // setUpConfig clears MovFragRecoveryFlag, so the next line sets it again. Only ShowAllFile
    // differs from the first attempt.
    setUpConfig(true, true);  // "ShowAllFile" lists every type
    MovFragRecoveryFlag = 1;
    PartBuilder again;
    again.file(again.folder(5, u"docs"), u"a.txt", 10);
    m.add(again);
    EXPECT_EQ(m.model.RecordCount(), 5u);
    // The flag is restored because it is a global the other tests read.
    MovFragRecoveryFlag = 0;
}

TEST_F(ModelRecordsTest, TitlesFollowLabelFileSystemAndPickState) {
    struct Case {
        std::string label;
        FileSysType fs;
        std::uint32_t pick;
        std::string title;
    };
    // An empty label is replaced by the file-system name. The pick state adds the "Deleted files"
    // text for 2 and "Existing files" for 1, before the file-system name when there is no label
    // and after the label otherwise. One file uses the singular text. Trailing blanks are trimmed
    // from the label.
    const Case cases[] = {
        {"", kFsNtfs, 0, "01 NTFS (1 file)"},
        {"", kFsFoundExfat, 0, "01 Exfat (1 file)"},
        {"", kFsFat32, 2, "01 Deleted files FAT32 (1 file)"},
        {"CARD", kFsFat32, 1, "01 CARD Existing files (1 file)"},
        {"USBFAT\xC2\xA0   ", kFsFat32, 2, "01 USBFAT Deleted files (1 file)"},
    };
    for (const Case& c : cases) {
        // Each case rebuilds, so its partition is always record 4.
        m.model.Rebuild(nullptr, false);
        PartBuilder b(c.label, c.fs);
        b.part.pickState = c.pick;
        b.file(5, u"x.jpg", 1);
        m.add(b);
        std::string title;
        ASSERT_TRUE(m.model.GetPartTitle(4, title));
        EXPECT_EQ(title, c.title);
    }
    std::string title;
    // Record 5 was never added, so asking for its title fails.
    EXPECT_FALSE(m.model.GetPartTitle(5, title));
    ASSERT_TRUE(m.model.GetPartTitle(kClassPartBase + 2, title));
    EXPECT_EQ(title, "02 By modification time (0 files)");
}

TEST_F(ModelRecordsTest, ClassifyDoneGoesOutOnceForTheFirstPartition) {
    m.model.Rebuild(nullptr, true);
    PartBuilder first, second;
    first.file(5, u"a.jpg", 1);
    second.file(5, u"b.jpg", 1);
    m.add(first);
    m.add(second);
    // Only messages sent to view 0, the main window, are counted here.
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 1u);
    auto added = m.sent(WM_FILEVIEW_PARTADDED);
    // 3 from Rebuild for record 3, then 3 for each partition. Entries 3 and 6 are the first of
    // each partition's triple.
    ASSERT_EQ(added.size(), 9u);
    EXPECT_EQ(added[3].wParam, 4u);
    EXPECT_EQ(added[6].wParam, 5u);

}

TEST_F(ModelRecordsTest, TheEndOfAScanRefillsQuietlyThenResetsTheViews) {
    PartBuilder p;
    p.file(5, u"c.jpg", 1);
    CPartInfo carved;
    carved.fileSysType = kFsCarved;
    AddRootNodes(carved);
    carved.label = "scan's own";
    std::vector<CPartInfo> results{p.part, carved};
    // No Rebuild comes before this call; the hand-scan path builds the leading records itself.
    m.model.AddHandScanResults(nullptr, results);
    EXPECT_EQ(m.model.RecordCount(), 5u);
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 0u);
    // The refill announces nothing record by record. Instead, one reset per view follows, carrying
    // the first partition's record number.
    EXPECT_TRUE(m.sent(WM_FILEVIEW_PARTADDED).empty());
    auto reset = m.sent(WM_FILEVIEW_RESET);
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[0].wParam, 4u);
    CPartInfo three;
    ASSERT_TRUE(m.model.GetPart(3, three));
    // The carved record in the results takes the place of the empty one.
    EXPECT_EQ(three.label, "scan's own") << "the scan's carved record replaces record 3";
}

// A scan's end sends its messages to the views' thread and waits for them;
// that thread may meanwhile clear or rebuild the model. The records gate
// is let go before the messages go, so neither waits for the other.
TEST_F(ModelRecordsTest, TheViewsThreadCanClearWhileTheScanEndsMessagesWait) {
    m.model.Rebuild(nullptr, false);
    std::mutex mutex;
    std::condition_variable changed;
    bool sending = false, viewsDone = false, answered = true;
    // The hook acts only for the reset messages, which are sent after the records are filled.
    m.app.onViewMessage([&](ViewHandle, std::uint32_t message) {
        if (message != WM_FILEVIEW_RESET)
            return;
        std::unique_lock lock(mutex);
        sending = true;
        changed.notify_all();
        // As a sent message does: wait until the views' thread handled it.
        answered = answered && changed.wait_for(lock, std::chrono::seconds(10), [&] { return viewsDone; });
    });
    PartBuilder p;
    p.file(5, u"a.jpg", 1);
    std::vector<CPartInfo> results{p.part};
    std::thread scanEnd([&] { m.model.AddHandScanResults(nullptr, results); });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return sending; }));
    }
    // This call needs the records lock while the scan thread is still inside the sending call.
    m.model.Clear();  // the views' thread, busy with the model
    {
        std::lock_guard lock(mutex);
        viewsDone = true;
    }
    // The hook waits on the same condition variable for viewsDone, so it has to be woken.
    changed.notify_all();
    scanEnd.join();
    EXPECT_TRUE(answered) << "the scan's end waited for the views' thread while holding the records";
}

TEST_F(ModelRecordsTest, APartitionAddedEarlyComesBackWithItsFiles) {
    m.model.Rebuild(nullptr, false);
    PartBuilder p;
    p.file(p.folder(5, u"f"), u"a.jpg", 1);
    m.add(p);
    std::vector<CPartInfo> results{p.part};
    // The same partition comes in again with the scan's results. Record count 5 shows it replaced
    // the early record instead of being added a second time.
    m.model.AddHandScanResults(nullptr, results);
    ASSERT_EQ(m.model.RecordCount(), 5u);
    FileTotals t;
    ASSERT_TRUE(m.model.CountFolder(4, 5, t));
    EXPECT_EQ(t.files, 1u);
}

TEST_F(ModelRecordsTest, LiveCarvedFilesNotifyTheViews) {
    // With no record array yet, the found file is dropped and no message is sent.
    m.model.AddFoundFile(46, nullptr, 0x800, 4096);
    EXPECT_TRUE(m.app.messages().empty()) << "nothing before the first rebuild";

    m.model.Rebuild(nullptr, false);
    m.model.AddFoundFile(46, nullptr, 0x800, 4096);
    // The name is the offset in hexadecimal plus the type's extension.
    EXPECT_EQ(nameOf(m.model, 3, 233), u"800.jpg");
    auto jpg = m.model.GetNode(3, 46);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->parentId, 7u);
    // The type folder's count grows with each file, and its parent stays the Photos folder 7.
    EXPECT_EQ(jpg->fileCount, 1u);
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 3u);
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 1u);

    m.model.AddFoundFile(37, nullptr, 0x900, 10);
    EXPECT_EQ(m.model.GetNode(3, 234)->parentId, 172u) << "Word documents share folder 172";
    for (std::uint32_t type : {177u, 178u})
        m.model.AddFoundFile(type, nullptr, 0xA00, 10);
    CPartInfo carved;
    m.model.GetPart(3, carved);
    EXPECT_EQ(carved.nodes().fileCount, 2u) << "types past the table add nothing";
    // Four AddFoundFile calls after the rebuild, each sent to three views, give 12. Types outside
    // the table are announced too.
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 12u) << "but are still announced";
    // Only the first live carved file sends the done message to the main window.
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 1u);
}

TEST_F(ModelRecordsTest, AFragmentResultIsCopiedIntoRecordThree) {
    m.model.Rebuild(nullptr, false);
    CFileNode video;
    InitNamedNode(video, 67, u"clip.mov", kKindFile);
    video.size = 5000;
    video.fileCount = 12;  // a rebuilt video's first-piece skip
    video.extra = static_cast<std::uint8_t*>(MemAlloc(32, 1));
    video.startCluster = 2;
    m.model.AddFragmentResult(video);
    // The model keeps its own copies of the name and the extra block, so freeing the caller's node
    // leaves the stored node whole.
    FreeFileNode(&video);  // the caller's blocks stay the caller's

    auto stored = m.model.GetNode(3, 233);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, u"clip.mov");
    EXPECT_EQ(stored->parentId, 67u);
    EXPECT_EQ(stored->fileCount, 12u);
    EXPECT_TRUE(m.model.WithNode(3, 233, [](CPartInfo&, CFileNode& n) { EXPECT_NE(n.extra, nullptr); }));
    // The fragment is counted in its type folder, whose id came in as the node's parent.
    EXPECT_EQ(m.model.GetNode(3, 67)->fileCount, 1u);
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 1u);
}

TEST_F(ModelRecordsTest, ViewMessagesReachLiveViewsInOrder) {
    // kList is registered a second time, so it receives each message twice.
    m.model.AddView(ModelWithViews::kList);  // registered twice: hears twice
    // Handle 99 is not in liveViews, so NotifyViews skips it.
    m.model.AddView(99);                      // never a window
    m.model.NotifyViews(ModelWithViews::kTree, WM_FILEVIEW_SHOWFOLDER, 4, 5);
    std::vector<ViewHandle> got;
    for (const auto& s : m.sent(WM_FILEVIEW_SHOWFOLDER)) {
        got.push_back(s.view);
        EXPECT_FALSE(s.posted);
    }
    // The messages go in registration order: 12 and 13 first, then the second 12. Each one is
    // sent, not posted.
    EXPECT_EQ(got, (std::vector<ViewHandle>{12, 13, 12})) << "the sender is left out";

    m.app.liveViews = {ModelWithViews::kThumbs};
    // Here only kThumbs is live, so the other registered views get nothing. This message is
    // posted, not sent.
    m.model.PostContentReady(4, 9);
    auto ready = m.sent(WM_FILEVIEW_CONTENTREADY);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].posted);
    EXPECT_EQ(ready[0].view, ModelWithViews::kThumbs);
}

TEST_F(ModelRecordsTest, CountsFollowTicksAndTheFilter) {
    m.model.Rebuild(nullptr, false);
    PartBuilder b;
    std::uint32_t a = b.folder(5, u"A");
    std::uint32_t x = b.file(a, u"x.jpg", 100);
    b.file(a, u"y.jpg", 20);
    b.file(5, u"z.jpg", 3);
    m.add(b);
    FileTotals t;
    ASSERT_TRUE(m.model.CountFolder(4, 5, t));
    EXPECT_EQ(t.files, 3u);
    // 100 + 20 + 3 bytes across three files.
    EXPECT_EQ(t.bytes, 123u);

    // Only x.jpg is ticked, so the checked totals are that one file of 100 bytes.
    ASSERT_TRUE(m.model.SetChecked(0, 4, x));
    ASSERT_TRUE(m.model.CountCheckedFiles(4, 5, t));
    EXPECT_EQ(t.files, 1u);
    EXPECT_EQ(t.bytes, 100u);
    std::uint64_t bytes = 0, files = 0;
    m.model.CountAllChecked(bytes, files);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(bytes, 100u);

    // In the filter result only shown nodes count.
    CFileFilter f;
    InitFileFilter();
    GetFileFilter(f);
    f.keyword = "y";
    SetFileFilter(f);
    ASSERT_TRUE(m.model.ApplyFilter());
    // The counts now follow the filter result, which holds only y.jpg.
    m.model.SetViewMode(ViewMode::FilterResult);
    ASSERT_TRUE(m.model.CountFolder(4, 5, t));
    EXPECT_EQ(t.files, 1u);
    EXPECT_EQ(t.bytes, 20u);
    m.model.CountAllChecked(bytes, files);
    EXPECT_EQ(files, 0u) << "the ticked file is hidden";
    // x.jpg is not in the filter result, so counting it fails.
    EXPECT_FALSE(m.model.CountFolder(4, x, t));
}

TEST_F(ModelRecordsTest, ClearReleasesEveryRecord) {
    m.model.Rebuild(nullptr, false);
    PartBuilder b;
    b.file(5, u"a.jpg", 1);
    m.add(b);
    m.model.Clear();
    EXPECT_EQ(m.model.RecordCount(), 0u);
    CPartInfo out;
    EXPECT_FALSE(m.model.GetPart(4, out));
    // Clear released the tables that b.part still points to, leaving its first page null.
    EXPECT_EQ(b.part.nodes().pages[0], nullptr) << "the model's tables were the caller's too";
    m.model.AddFoundFile(46, nullptr, 1, 1);
    // After Clear there is no record array, so both a found file and a whole partition are
    // dropped.
    m.model.AddPart(b.part, nullptr, true);
    EXPECT_EQ(m.model.RecordCount(), 0u) << "nothing is added without a record array";
}

// Damaged tables: a folder chain far deeper than any stack, and child lists
// that list an ancestor again.
TEST_F(ModelRecordsTest, DeepAndLoopingTreesAreWalkedWithoutRecursion) {
    m.model.Rebuild(nullptr, false);
    constexpr std::uint32_t kDepth = 100000;
    CPartInfo deep;
    deep.label = "DEEP";
    AddRootNodes(deep);
    for (std::uint32_t i = 0; i < kDepth; ++i) {
        CFileNode n;
        // Folder i hangs under id 5 + i and gets id 6 + i, making one chain of 100000 folders
        // below the root 5.
        InitNamedNode(n, i == 0 ? 5 : 5 + i, u"d", kKindFolder);
        n.id = 6 + i;
        AddFileNode(deep, n, false);
    }
    CFileNode leaf;
    InitNamedNode(leaf, 5 + kDepth, u"leaf.jpg", kKindFile);
    leaf.size = 42;
    // The leaf sits under the last folder, 5 + kDepth, and is queried below as id 6 + kDepth.
    AddFileNode(deep, leaf, false);
    LinkFileNodes(deep, false);
    m.model.AddParsedPart(deep, nullptr, false);
    ASSERT_EQ(m.model.RecordCount(), 5u);
    // The top folder counts the single leaf found 100000 levels below it.
    EXPECT_EQ(m.model.GetNode(4, 6)->fileCount, 1u);
    EXPECT_EQ(m.model.GetNode(4, 5 + kDepth)->size, 42u);
    std::vector<std::uint32_t> up;
    ASSERT_TRUE(m.model.GetAncestors(6 + kDepth, 4, up));
    EXPECT_EQ(up.size(), kDepth + 2);
    // The tick on the top folder must reach the leaf at the bottom of the chain.
    EXPECT_TRUE(m.model.SetChecked(0, 4, 6));
    CheckState s;
    ASSERT_TRUE(m.model.GetCheckState(4, 6 + kDepth, s));
    EXPECT_EQ(s, kCheckOn);
    ASSERT_TRUE(m.model.UpdateFolderChecks(4, 5, s));
    EXPECT_EQ(s, kCheckOn) << "the empty lost-files folder was pruned";

    // A lists B, B lists A back and itself; parents loop too.
    PartBuilder loop("LOOP");
    std::uint32_t a = loop.folder(5, u"A");
    std::uint32_t b = loop.folder(a, u"B");
    loop.file(b, u"f.jpg", 5);
    AddChildId(*GetFileNode(loop.part, b), a);
    // B now lists its parent A and itself as children. A's parent becomes B on the next line, so
    // walking up from A or B never reaches the root.
    AddChildId(*GetFileNode(loop.part, b), b);
    GetFileNode(loop.part, a)->parentId = b;
    m.model.AddParsedPart(loop.part, nullptr, false);
    ASSERT_EQ(m.model.RecordCount(), 6u);
    FileTotals t;
    // Partition LOOP is record 5. The walk must visit each node once and still count f.jpg exactly
    // once.
    ASSERT_TRUE(m.model.CountFolder(5, 5, t));
    EXPECT_EQ(t.files, 1u);
    std::vector<std::uint32_t> chain;
    EXPECT_FALSE(m.model.GetAncestors(b, 5, chain)) << "the parents never reach the root";
    EXPECT_TRUE(m.model.SetChecked(0, 5, b));
    // These calls only have to return; the looping child lists must not make them walk forever.
    ASSERT_TRUE(m.model.UpdateFolderChecks(5, 5, s));
}

}  // namespace
