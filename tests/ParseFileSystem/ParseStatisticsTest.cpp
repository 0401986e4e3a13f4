// What the parses could not read, as the user is told it: each loss named by
// the path of its folder or file while the walk's node ids still hold, and
// one box that names the first ten.
#include "ParseFileSystem/ParseStatistics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "FileModel/FoundFiles.h"
#include "tests/support/FakeAppServices.h"

namespace {

// Every test starts with an empty loss store, short English texts for the keys the report reads,
// and a non-removable scan part. The expected box texts below are built from these strings. A test
// that wants the removable-disk hint stores its own part.
class ParseReadLossTest : public testing::Test {
protected:
    // Draining first drops any losses an earlier test left behind, so each Take or Report here
    // sees only this test's notes.
    void SetUp() override {
        (void)TakeParseReadLosses();
        // With these texts, "%u sectors (%s) lost." turns 18 sectors into "18 sectors (9.00(KB))
        // lost.", which is the line the first box test expects.
        for (auto [key, text] : {std::pair{"ParseReadLost", "%u sectors (%s) lost."},
                                 {"ParseReadLostOne", "%u sector (%s) lost."},
                                 {"ParseStructureBroken", "Damaged."},
                                 {"ParseBitmapUnread", "Cluster use unknown there."},
                                 {"ParseLostNtfsBitmap", "the bitmap"},
                                 {"ParseImageCut", "The image ends early."},
                                 {"ParseDiskCut", "The disk ends early."},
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
        // A part whose removable field is left at its default. With it, no "check the cable" line
        // ends a box unless a test stores a removable part.
        StoreScanPart(CPartInfo{});
    }
    // The store is drained again so losses a test noted but never took cannot reach the next test.
    void TearDown() override {
        (void)TakeParseReadLosses();
        ClearLangTexts();
        // Releases the node table the first test builds for part_. The other tests call it on a
        // part to which nothing was added.
        files_.FreeNodeTable(part_);
    }

    // A folder node below `parent`; its id.
    std::uint32_t folder(std::uint32_t parent, const char16_t* name) {
        CFileNode node{};
        InitNamedNode(node, parent, name, kKindFolder);
        // The returned id is what a loss carries as nodeId. A naming object turns it into a path
        // by following parents up to the root.
        return files_.AddFileNode(part_, node, false);
    }

    // The model whose node tables, kept per part, give losses their paths.
    FoundFiles files_;
    // The volume whose node table the walk test fills and names losses from.
    CPartInfo part_;
};

// Losses noted while a naming object is alive are held back. Finish names them from the nodes and
// hands them to the store in the order they were noted.
TEST_F(ParseReadLossTest, LossesAreNamedByTheirNodesWhenTheWalkEnds) {
    // The root node must exist before any folder, since paths are built by climbing parents until
    // kRootNodeId.
    files_.AddRootNodes(part_);
    const std::uint32_t docs = folder(kRootNodeId, u"Documents");
    const std::uint32_t notes = folder(docs, u"Work Notes");
    const std::uint32_t photos = folder(kRootNodeId, u"Photos");
    const std::uint32_t summer = folder(photos, u"\u00c9t\u00e9 2024");
    {
        // Created on this thread for part_. Notes made on the same thread until Finish are held
        // and named from part_'s nodes.
        ParseLossNaming naming(part_);
        // This node is renamed before Finish, and the expected path is "/Documents/renamed". So
        // the name is read when Finish runs, not when the loss is noted.
        NoteParseReadLoss({"folder", notes, 100, 1, {}});
        // The root's own id is named "/".
        NoteParseReadLoss({"folder", kRootNodeId, 50, 2, {}});
        // This loss carries node 0 and is expected with an empty path.
        NoteParseReadLoss({"FAT", 0, 10, 1, {}});
        // A loss of no sectors that carries what broke is still named from its node.
        NoteParseReadLoss({"folder", summer, 0, 0, "its cluster chain breaks after 3 clusters"});
        ParseReadLoss told{"FILE record 82", 0, 300, 2, {}};
        told.path = "/Photos/plage 1.png";
        // A loss that already carries a path keeps it; the expected list holds "/Photos/plage
        // 1.png" unchanged.
        NoteParseReadLoss(told);
        // An id with no node leaves the path empty. The loss is kept, not dropped.
        NoteParseReadLoss({"folder", 999999, 400, 1, {}});  // no such node
        {
            // A walk inside the walk, of another volume: its own nodes.
            CPartInfo other;
            files_.AddRootNodes(other);
            // A naming object nested on the same thread, for another volume. Its loss is named "/"
            // from other's root.
            ParseLossNaming inner(other);
            NoteParseReadLoss({"folder", kRootNodeId, 500, 1, {}});
            // Even after this Finish the store is still empty at the check below. The inner loss
            // shows up after all the outer ones, so it waits for the outermost Finish.
            inner.Finish();
            // Freeing other's table before the outer Finish does not change the "/" already made
            // for the inner loss.
            files_.FreeNodeTable(other);
        }
        // Nothing reaches the store while the outer naming object is still alive.
        EXPECT_TRUE(TakeParseReadLosses().empty()) << "held back until the walk ends";
        // The node ids change after the walk (the model renumbers them):
        // the names were made before.
        CFileNode* node = files_.GetFileNode(part_, notes);
        // A rename before Finish shows up in the path.
        SetNodeName(*node, u"renamed");
        naming.Finish();
        // A rename after Finish leaves the path as Finish made it.
        SetNodeName(*node, u"later");
    }
    // Noted on a thread without a walk of its own: as noted.
    std::thread([] { NoteParseReadLoss({"folder", 7, 600, 1, {}}); }).join();

    // Take returns every loss in the order noted and empties the store. Node 7 was noted on a
    // thread with no naming object, so it arrives with an empty path.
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

// Each case notes its losses, reports them, and checks the single box. The rules checked: a sector
// noted twice counts once, repeated lines show once, device-end and damage headings come before
// "What was lost:", and the list stops at ten.
TEST_F(ParseReadLossTest, TheBoxNamesTheFirstTenAndCountsTheRest) {
    // Node 9 with one sector each. The path is set directly, so no naming object is needed.
    auto folderAt = [](std::uint64_t lba, const std::string& path) {
        ParseReadLoss loss{"folder", 9, lba, 1, {}};
        loss.path = path;
        return loss;
    };
    // A folder given up: its first cluster is another folder's.
    auto takenAt = [](std::uint64_t lba, const std::string& path) {
        // BrokenLoss fills what broke from the kind; for FolderClusterTaken that is "its first
        // cluster belongs to another folder". Such a loss counts no sectors.
        ParseReadLoss loss = BrokenLoss("folder", 9, lba, BrokenKind::FolderClusterTaken);
        loss.path = path;
        return loss;
    };
    // A FILE record that carries a path is listed as "file <path>". The one without a path, "FILE
    // record 83", is listed under its own name.
    ParseReadLoss namedRecord{"FILE record 82", 0, 70, 2, {}};
    namedRecord.path = "/Photos/\u00c9t\u00e9 2024/plage 1.png";
    // No sectors but a text of what broke. This gives the "Damaged." heading and the line "folder
    // /big: <text>".
    ParseReadLoss broken{"folder", 9, 80, 0, "its cluster chain breaks after 3 clusters"};
    broken.path = "/big";
    struct Case {
        const char* name;
        std::vector<ParseReadLoss> losses;
        // A null text means the case expects no box and no rise in the reported count.
        const char* text;  // null: no box
    };
    // The figures are 627098 and 1046494, and the line reads "volume: the image ends after 627098
    // of its 1046494 sectors". The LBA is the volume's start plus the first figure.
    const ParseReadLoss cut = BrokenLoss("volume", 0, 2048 + 627098, BrokenKind::ImageEnds, 627098, 1046494);
    // The second figure is the image's length in sectors, shown as "(264192 sectors)" in the line.
    const ParseReadLoss pastImage = BrokenLoss("partition table", 0, 264192, BrokenKind::TableEntryPastImageEnd, 0,
                                               264192);
    const ParseReadLoss pastDisk = BrokenLoss("partition table", 0, 264192, BrokenKind::TableEntryPastDiskEnd, 0,
                                              200000);
    // Folders that lie past the device's end. They get the end's heading, not "Damaged.", because
    // they were never read.
    auto pastEndAt = [](BrokenKind kind, const std::string& path) {
        ParseReadLoss loss = BrokenLoss("folder", 9, 3000000, kind);
        loss.path = path;
        return loss;
    };
    // Twelve one-sector folders, /f0 to /f11 at LBAs 1000 to 1011. They exceed the ten lines the
    // box lists.
    std::vector<ParseReadLoss> many;
    for (std::uint64_t i = 0; i < 12; ++i)
        many.push_back(folderAt(1000 + i, "/f" + std::to_string(i)));
    // The worked case "each kind once" gives 18 sectors. Sector 5 counts once (1), record 82 adds
    // 2, record 83 1, the FAT 1, $LogFile 8, both $MFT record 0 copies 2 each, and the exFAT
    // bitmap 1. 18 times 512 is 9216 bytes, shown as 9.00(KB). The two record copies share one
    // line, and the exFAT bitmap adds no cluster-use line.
    const Case cases[] = {
        {"nothing lost", {}, nullptr},
        {"a folder", {folderAt(64168, "/Documents/Work Notes")},
         "1 sector (512(B)) lost.\nWhat was lost:\n\u2022 folder /Documents/Work Notes"},
        {"each kind once, the same sector twice, two copies of a record",
         {folderAt(5, "/"), folderAt(5, "/"), namedRecord, {"FILE record 83", 0, 72, 1, {}}, {"FAT", 0, 1, 1, {}},
          {"$LogFile", 0, 2, 8, {}}, {"$MFT record 0", 0, 3, 2, {}}, {"exFAT allocation bitmap", 0, 4, 1, {}},
          {"$MFT record 0", 0, 900, 2, {}}},
         "18 sectors (9.00(KB)) lost.\nWhat was lost:\n\u2022 the root folder\n"
         "\u2022 file /Photos/\u00c9t\u00e9 2024/plage 1.png\n\u2022 FILE record 83\n\u2022 the FAT\n"
         "\u2022 the journal\n\u2022 the file table\n\u2022 exFAT allocation bitmap"},
        {"a structure that broke, no sector lost", {broken},
         "Damaged.\nWhat was lost:\n\u2022 folder /big: its cluster chain breaks after 3 clusters"},
        {"two folders that start on one cluster",
         {takenAt(80, "/a"), takenAt(80, "/b"), takenAt(80, "/a")},
         "Damaged.\nWhat was lost:\n\u2022 folder /a: its first cluster belongs to another folder\n"
         "\u2022 folder /b: its first cluster belongs to another folder"},
        // The device's end has a line of its own; the other losses keep theirs.
        {"a cut volume and a table entry past the image's end", {cut, pastImage},
         "The image ends early.\nWhat was lost:\n\u2022 volume: the image ends after 627098 of its 1046494 sectors\n"
         "\u2022 the partition table names a volume at LBA 264192, past the image's end (264192 sectors): the image "
         "may be cut"},
        {"a table entry past a disk's end, a folder and a structure that broke",
         {pastDisk, folderAt(64168, "/Documents/Work Notes"), broken},
         "The disk ends early.\n1 sector (512(B)) lost.\nWhat was lost:\n\u2022 the partition table names a volume "
         "at LBA 264192, past the disk's end (200000 sectors): the disk may be a partial copy\n"
         "\u2022 folder /Documents/Work Notes\n\u2022 folder /big: its cluster chain breaks after 3 clusters"},
        // A folder past the end was never read: the end's line, no damage.
        {"a cut volume and two folders past the image's end",
         {cut, pastEndAt(BrokenKind::PastImageEnd, "/Late photos"), pastEndAt(BrokenKind::PastImageEnd, "/Work")},
         "The image ends early.\nWhat was lost:\n\u2022 volume: the image ends after 627098 of its 1046494 sectors\n"
         "\u2022 folder /Late photos: it lies past the image's end\n\u2022 folder /Work: it lies past the image's end"},
        {"a folder past the disk's end", {pastEndAt(BrokenKind::PastDiskEnd, "/Late photos")},
         "The disk ends early.\nWhat was lost:\n\u2022 folder /Late photos: it lies past the disk's end"},
        {"a cut volume and a structure that broke", {cut, broken},
         "The image ends early.\nDamaged.\nWhat was lost:\n"
         "\u2022 volume: the image ends after 627098 of its 1046494 sectors\n"
         "\u2022 folder /big: its cluster chain breaks after 3 clusters"},
        // A bitmap is no folder or record: nothing is missing, what is lost
        // is which clusters are in use.
        {"a bitmap", {{"$Bitmap", 0, 6197, 1, {}}}, "Cluster use unknown there.\nWhat was lost:\n\u2022 the bitmap"},
        {"a bitmap and a folder", {{"$Bitmap", 0, 6197, 2, {}}, folderAt(64168, "/Documents/Work Notes")},
         "1 sector (512(B)) lost.\nCluster use unknown there.\nWhat was lost:\n\u2022 the bitmap\n"
         "\u2022 folder /Documents/Work Notes"},
        {"twelve folders", many,
         "12 sectors (6.00(KB)) lost.\nWhat was lost:\n\u2022 folder /f0\n\u2022 folder /f1\n\u2022 folder /f2\n"
         "\u2022 folder /f3\n\u2022 folder /f4\n\u2022 folder /f5\n\u2022 folder /f6\n\u2022 folder /f7\n"
         "\u2022 folder /f8\n\u2022 folder /f9\nand 2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app services object per case, so messageBoxes() holds only this case's box.
        testing_support::FakeAppServices app;
        // The reported count only grows across cases and tests, so each case compares against its
        // own starting value.
        const std::uint64_t before = ReportedParseReadLosses();
        for (const ParseReadLoss& loss : c.losses)
            NoteParseReadLoss(loss);
        (void)ReportParseReadLosses();
        if (!c.text) {
            EXPECT_TRUE(app.messageBoxes().empty());
            EXPECT_EQ(ReportedParseReadLosses(), before);
            continue;
        }
        ASSERT_EQ(app.messageBoxes().size(), 1u);
        EXPECT_EQ(app.messageBoxes()[0].text, c.text);
        // Rebuilding the text from the last reported losses must match the box word for word.
        EXPECT_EQ(ParseReadLossText(LastReportedParseReadLosses()), c.text) << "the text fsprobe prints";
        // Any box with lost sectors or damage raises the count.
        EXPECT_GT(ReportedParseReadLosses(), before) << "a run must see that something was lost";
    }
}

// A boot sector read from its sound backup, a table entry typed as no
// volume over one: told in the box, a sentence of its own after what was
// lost, but nothing a run counts as lost, and no hint at the cable.
TEST_F(ParseReadLossTest, NoticesAreToldButAreNoLoss) {
    // Notices have their own texts. The figures fill in as LBAs, and 0x05 as written.
    SetLangText("LostBootFromBackup", "Boot sector at %s damaged; backup at %s used.");
    SetLangText("LostTableOddType", "Entry at %s typed %s; read as %s.");
    CPartInfo stick;
    stick.removable = 1;
    // The part is removable, yet only the case with a lost folder ends with the cable hint.
    StoreScanPart(stick);
    // The boot sector at 2048 was damaged and its backup at 2060 was read in its place.
    const ParseReadLoss backup = BrokenLoss("boot sector", 0, 2048, BrokenKind::BootSectorFromBackup, 2060);
    // The figure 0x05 is the entry's type, and "NTFS" is what its first sector held.
    ParseReadLoss typed = BrokenLoss("partition table", 0, 83968, BrokenKind::TableEntryOddType, 0x05, 0, "NTFS");
    // The English note is built from the kind and figures when the loss is made.
    EXPECT_EQ(backup.broken, "the boot sector at LBA 2048 is damaged; its backup at LBA 2060 was used");
    EXPECT_EQ(typed.broken, "the partition table's entry for the volume at LBA 83968 is typed 0x05, which names no "
                            "such volume; it was taken as the NTFS volume its first sector holds");
    // No path is set, so the list line is the bare "folder".
    const ParseReadLoss folder{"folder", 9, 5000, 1, {}};
    struct Case {
        const char* name;
        std::vector<ParseReadLoss> losses;
        const char* text;
        bool lost;
    };
    // A notice noted twice is told once. Notices keep their noted order and come after the list of
    // what was lost, before the cable hint.
    const Case cases[] = {
        {"a backup used, told twice", {backup, backup}, "Boot sector at 2048 damaged; backup at 2060 used.", false},
        {"a backup used and an entry typed extended", {typed, backup},
         "Entry at 83968 typed 0x05; read as NTFS.\nBoot sector at 2048 damaged; backup at 2060 used.", false},
        {"a folder lost too", {backup, folder},
         "1 sector (512(B)) lost.\nWhat was lost:\n\u2022 folder\nBoot sector at 2048 damaged; backup at 2060 used.\n"
         "check the cable",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::FakeAppServices app;
        const std::uint64_t before = ReportedParseReadLosses();
        for (const ParseReadLoss& loss : c.losses)
            NoteParseReadLoss(loss);
        (void)ReportParseReadLosses();
        ASSERT_EQ(app.messageBoxes().size(), 1u);
        EXPECT_EQ(app.messageBoxes()[0].text, c.text);
        // Notices alone leave the reported count unchanged. A lost folder raises it.
        EXPECT_EQ(ReportedParseReadLosses() != before, c.lost);
    }
}

// The scan's own read errors open the same box, so that a sector is told
// once: what could not be read, then what that cost; alone when the parses
// lost nothing. A removable disk's hint follows them.
TEST_F(ParseReadLossTest, TheScansReadErrorsLeadTheSameBox) {
    // All four mixes of removable and lost. The scan's text always leads, the parse losses follow
    // it, and the hint comes last.
    CPartInfo stick;
    stick.removable = 1;
    for (bool removable : {false, true}) {
        StoreScanPart(removable ? stick : CPartInfo{});
        for (bool lost : {false, true}) {
            testing_support::FakeAppServices app;
            if (lost)
                NoteParseReadLoss({"$Bitmap", 0, 6197, 1, {}});
            (void)ReportParseReadLosses("1 sector unread.");
            ASSERT_EQ(app.messageBoxes().size(), 1u);
            EXPECT_EQ(app.messageBoxes()[0].text,
                      std::string("1 sector unread.") +
                          (lost ? "\nCluster use unknown there.\nWhat was lost:\n\u2022 the bitmap" : "") +
                          (removable ? "\ncheck the cable" : ""));
        }
    }
}

// A removable disk's losses add the hint about its connection, but not when
// all of them are the disk's end: a disk shorter than its volumes is no
// loose cable.
TEST_F(ParseReadLossTest, ARemovableDiskShorterThanItsVolumesGetsNoCableHint) {
    CPartInfo stick;
    stick.removable = 1;
    StoreScanPart(stick);
    // Both this loss and the next are of the device's end kind.
    const ParseReadLoss pastEnd = BrokenLoss("partition table", 0, 264192, BrokenKind::TableEntryPastDiskEnd, 0, 200000);
    const ParseReadLoss cut = BrokenLoss("volume", 0, 2048 + 100000, BrokenKind::DiskEnds, 100000, 300000);
    const ParseReadLoss folder{"folder", 9, 5000, 1, {}};
    // The first pair is all device end, so no hint. The second pair adds a lost folder, so the
    // hint appears.
    for (const auto& [losses, hint] : {std::pair{std::vector{pastEnd, cut}, false}, {std::vector{cut, folder}, true}}) {
        testing_support::FakeAppServices app;
        for (const ParseReadLoss& loss : losses)
            NoteParseReadLoss(loss);
        (void)ReportParseReadLosses();
        ASSERT_EQ(app.messageBoxes().size(), 1u);
        EXPECT_EQ(app.messageBoxes()[0].text.ends_with("\ncheck the cable"), hint) << app.messageBoxes()[0].text;
    }
}

// What broke is told in the interface language from its kind and figures;
// the English note (fsprobe's lines of detail) stands in where the language
// has no text for it.
TEST_F(ParseReadLossTest, WhatBrokeIsToldInTheInterfaceLanguage) {
    // Texts for what broke, keyed by kind, with a separate "One" key for a singular figure.
    // "ParseLostRootFolder" is set to "the root" here, so names that include the root show this
    // shorter text.
    for (auto [key, text] : {std::pair{"LostChainBreaks", "chain cut after %u clusters"},
                             {"LostChainBreaksOne", "chain cut after %u cluster"},
                             {"LostRunListImpossible", "runs impossible"},
                             {"LostEntriesUnread", "%u entries unread"},
                             {"LostImageEnds", "image holds %u of %u"},
                             {"LostImageEndsOne", "image holds %u of its one"},
                             {"LostTablePastDiskEnd", "the table's volume at %s lies past the disk's %s sectors"},
                             {"ParseLostVolume", "volume at %s"},
                             {"ParseLostMftMirrRecord", "the mirror"},
                             {"LostFolderClusterNotFolder", "no entries"},
                             {"LostClusterOfFolder", "cluster of %s"},
                             {"LostFolderClusterOutside", "off the volume"},
                             {"LostPastImageEnd", "beyond the image"},
                             {"LostChainRunsInto", "chain into %s"},
                             {"LostChainRunsIntoFolder", "chain into another"},
                             {"LostRootClusterOutside", "the root's cluster is off the volume"},
                             {"LostEntriesReadAsZeros", "entries read as zeros"},
                             {"ParseLostRootFolder", "the root"}})
        SetLangText(key, text);
    // The figure 1 selects "LostChainBreaksOne", which gives "chain cut after 1 cluster".
    ParseReadLoss chain = BrokenLoss("folder", 9, 80, BrokenKind::ChainBreaks, 1);
    chain.path = "/big";
    // Sets a path on a loss that is passed by value and returns the copy, so the loss is built
    // inside the case list.
    auto folder = [](ParseReadLoss loss, const char* path) {
        loss.path = path;
        return loss;
    };
    ParseReadLoss entries = BrokenLoss("folder", 9, 80, BrokenKind::EntriesUnread, 2);
    entries.path = "/docs";
    struct Case {
        ParseReadLoss loss;
        const char* english;
        const char* shown;
    };
    // The volume case gives "volume at 2048" from LBA 2048 + 47952 less the first figure 47952. A
    // FolderClusterTaken or ChainRunsInto path of "/" is named "the root", while "/docs" becomes
    // "folder /docs".
    const Case cases[] = {
        {chain, "its cluster chain breaks after 1 cluster", "folder /big: chain cut after 1 cluster"},
        {folder(BrokenLoss("folder", 9, 80, BrokenKind::FolderClusterNotFolder), "/"),
         "its first cluster holds no folder entries", "the root: no entries"},
        {folder(BrokenLoss("folder", 9, 80, BrokenKind::FolderClusterTaken, 0, 0, "/"), "/docs"),
         "its first cluster belongs to the root folder", "folder /docs: cluster of the root"},
        {folder(BrokenLoss("folder", 9, 80, BrokenKind::FolderClusterTaken, 0, 0, "/docs"), "/docs/sub"),
         "its first cluster belongs to folder /docs", "folder /docs/sub: cluster of folder /docs"},
        {entries, "2 entries could not be read", "folder /docs: 2 entries unread"},
        {folder(BrokenLoss("folder", 9, 80, BrokenKind::EntriesReadAsZeros), "/photos"),
         "part of its entries read as zeros", "folder /photos: entries read as zeros"},
        {folder(BrokenLoss("folder", 9, 0, BrokenKind::FolderClusterOutside), "/docs"),
         "its first cluster lies outside the volume", "folder /docs: off the volume"},
        {folder(BrokenLoss("folder", 9, 80, BrokenKind::ChainRunsInto, 3, 0, "/"), "/docs"),
         "its cluster chain runs into the root folder", "folder /docs: chain into the root"},
        {folder(BrokenLoss("folder", 9, 80, BrokenKind::ChainRunsInto, 3), "/docs"),
         "its cluster chain runs into another folder", "folder /docs: chain into another"},
        // The root's own cluster is told whole, not after "the root folder".
        {folder(BrokenLoss("folder", 5, 0, BrokenKind::RootClusterOutside), "/"),
         "the root folder's cluster lies outside the volume", "the root's cluster is off the volume"},
        {BrokenLoss("$MFT record 0 in $MFTMirr", 0, 12, BrokenKind::RunListImpossible), "its run list is impossible",
         "the mirror: runs impossible"},
        {BrokenLoss("volume", 0, 2048 + 47952, BrokenKind::ImageEnds, 47952, 70000),
         "the image ends after 47952 of its 70000 sectors", "volume at 2048: image holds 47952 of 70000"},
        // The noun counts the second figure: its singular goes by that one.
        {BrokenLoss("volume", 0, 2048, BrokenKind::ImageEnds, 0, 1), "the image ends after 0 of its 1 sector",
         "volume at 2048: image holds 0 of its one"},
        // The table's entry is told whole, not as what broke in a thing it names.
        {BrokenLoss("partition table", 0, 60000, BrokenKind::TableEntryPastDiskEnd, 0, 50000),
         "the partition table names a volume at LBA 60000, past the disk's end (50000 sectors): the disk may be a "
         "partial copy",
         "the table's volume at 60000 lies past the disk's 50000 sectors"},
        {folder(BrokenLoss("folder", 9, 90000, BrokenKind::PastImageEnd), "/Late photos"),
         "it lies past the image's end", "folder /Late photos: beyond the image"},
        // No text for it in this language: the English note.
        {BrokenLoss("FILE record 64", 0, 90, BrokenKind::AttributesBreakOff), "its attributes do not run to their end",
         "FILE record 64: its attributes do not run to their end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        // The English note stays in broken whatever the language is.
        EXPECT_EQ(c.loss.broken, c.english);
        // Every loss made by BrokenLoss here counts no sectors.
        EXPECT_EQ(c.loss.sectors, 0u);
        // The shown name is the thing's name, then ": ", then the language's text for the kind.
        // AttributesBreakOff has no key set, so its English note stands in.
        EXPECT_EQ(ParseReadLossName(c.loss), c.shown);
    }
}

// A folder whose first sector lies at or past the end of the image that
// holds its volume is noted as past the image's end; the image's partial
// last sector is there (it reads, zeros past the end).
TEST_F(ParseReadLossTest, AFolderPastTheImagesEndIsNotedAsSuch) {
    // The pid in the name keeps parallel runs from sharing one image file.
    const std::string path = testing::TempDir() + "/past-end-" + std::to_string(::getpid()) + ".img";
    {
        std::ofstream image(path, std::ios::binary);
        // 5220 bytes: sectors 0 to 9 are whole, and sector 10 holds 100 bytes.
        image << std::string(10 * 512 + 100, 'x');  // 10 sectors and part of an eleventh
    }
    CPartInfo part;
    part.openPath = path;
    // LBA 10 is the partial last sector, so it is not past the end. LBA 11 is the first sector
    // that is.
    for (std::uint64_t lba : {0, 9, 10})
        EXPECT_FALSE(PastDeviceEndLoss(part, "folder", 9, lba)) << lba;
    for (std::uint64_t lba : {11, 5000}) {
        const std::optional<ParseReadLoss> loss = PastDeviceEndLoss(part, "folder", 9, lba);
        ASSERT_TRUE(loss) << lba;
        EXPECT_EQ(loss->brokenKind, BrokenKind::PastImageEnd);
        EXPECT_EQ(loss->nodeId, 9u);
        EXPECT_EQ(loss->lba, lba);
        // A past-image-end loss counts as a device-end loss and as a folder given up.
        EXPECT_TRUE(IsDeviceEndLoss(*loss) && IsFolderGivenUp(*loss));
    }
    // A part with no open path has no device length to compare against, so no loss is made.
    EXPECT_FALSE(PastDeviceEndLoss(CPartInfo{}, "folder", 9, 11)) << "no device, no end";
    std::remove(path.c_str());
}

}  // namespace
