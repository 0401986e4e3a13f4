// The merge of log records and journal deletions into a node table: files
// whose records were reused come back in their folders with their runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "Base/TaggedMemory.h"
#include "LogBuilder.h"
#include "NodeTableDouble.h"
#include "ParseFileSystem/ParseNtfs/LogReconcile.h"

namespace {

using namespace ntfs_test;
using testing::_;

constexpr std::uint64_t kPartStart = 63;

class LogReconcileTest : public testing::Test {
protected:
    LogReconcileTest() {
        part_.startLba = kPartStart;
        part_.sectorCount = 0x10000;
        part_.fileSysType = kFsNtfs;
        auto boot = makeBootSector({});  // 8 sectors per cluster
        std::copy(boot.begin(), boot.end(), part_.bootSector.begin());
        // The child lists, as the real table rebuilds them.
        ON_CALL(table_, LinkFileNodes).WillByDefault([](CPartInfo& part, bool) {
            NodePageTable& t = part.nodes();
            for (std::uint32_t id = 0; id < t.nodeCount; ++id)
                if (CFileNode* n = node(part, id)) {
                    MemFree(n->childIds);
                    n->childIds = nullptr;
                    n->childCount = n->childCapacity = 0;
                }
            for (std::uint32_t id = 0; id < t.nodeCount; ++id)
                if (CFileNode* n = node(part, id); n && n->parentId != id)
                    if (CFileNode* p = node(part, n->parentId))
                        AddChildId(*p, id);
        });
        ON_CALL(table_, AddFileNode).WillByDefault([this](CPartInfo& part, CFileNode& n, bool link) {
            const std::uint32_t parent = n.parentId;
            const std::uint32_t id = StoreNode(part, n);
            if (link && id)
                if (CFileNode* p = node(part, parent); p && parent != id)
                    AddChildId(*p, id);
            return id;
        });
        add(5, 5, u".", kKindFolder);
    }
    ~LogReconcileTest() override {
        ntfs::FreeLsnFileRecs(records_);
        part_.tables->freeAll();
    }

    static CFileNode* node(CPartInfo& part, std::uint32_t id) {
        std::uint32_t page, slot;
        if (id >= part.nodes().nodeCount || !NodePageIndex(id, page, slot) || !part.nodes().pages[page])
            return nullptr;
        CFileNode* n = &part.nodes().pages[page][slot];
        return n->id == id && n->name ? n : nullptr;
    }
    static void setRuns(CFileNode& n, const Bytes& runs) {
        if (runs.empty())
            return;
        n.extra = static_cast<std::uint8_t*>(MemAlloc(runs.size(), 1));
        std::memcpy(n.extra, runs.data(), runs.size());
        n.startCluster = static_cast<std::uint32_t>(runs.size());
    }

    void add(std::uint32_t id, std::uint32_t parent, const std::u16string& name, NodeKind kind, std::uint64_t size = 0,
             const Bytes& runs = {}) {
        CFileNode n;
        InitNamedNode(n, parent, name, kind);
        n.id = id;
        n.size = size;
        setRuns(n, runs);
        StoreNode(part_, n);
    }

    // A log record of `kind` for record `number`.
    ntfs::CLsnFileRec& rec(std::uint32_t kind, std::uint64_t lsn, std::uint32_t number) {
        ntfs::CLsnFileRec r;
        r.kind = kind;
        r.lsn = lsn;
        r.recordNumber = number;
        r.node.id = number;
        records_.push_back(r);
        return records_.back();
    }
    ntfs::CLsnFileRec& entry(std::uint32_t kind, std::uint64_t lsn, std::uint32_t number, std::uint32_t parent,
                             const std::u16string& name, std::uint64_t size = 0, bool folder = false) {
        ntfs::CLsnFileRec& r = rec(kind, lsn, number);
        SetNodeName(r.node, name);
        r.parent = r.node.parentId = parent;
        r.node.size = size;
        r.nameSpace = 1;
        r.node.setKind(folder ? kKindDeletedFolder : kKindDeletedFile);
        return r;
    }
    ntfs::CLsnFileRec& runs(std::uint32_t kind, std::uint64_t lsn, std::uint32_t number, const Bytes& bytes) {
        ntfs::CLsnFileRec& r = rec(kind, lsn, number);
        setRuns(r.node, bytes);
        return r;
    }
    void size(std::uint64_t lsn, std::uint32_t number, std::uint64_t bytes) { rec(ntfs::kLsnSize, lsn, number).node.size = bytes; }

    void reconcile(const ntfs::LiveSequenceOf& live = {}) { ntfs::ReconcileLogRecords(records_, part_, 0, live); }

    // The ids of nodes named `name`.
    std::vector<std::uint32_t> named(const std::u16string& name) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t id = 0; id < part_.nodes().nodeCount; ++id)
            if (CFileNode* n = node(part_, id); n && NodeName(*n) == name)
                ids.push_back(id);
        return ids;
    }
    CFileNode& only(const std::u16string& name) {
        auto ids = named(name);
        EXPECT_EQ(ids.size(), 1u) << std::string(name.begin(), name.end());
        static CFileNode none{};
        return ids.empty() ? none : *node(part_, ids.front());
    }
    Bytes runsOf(const CFileNode& n) { return Bytes(n.extra, n.extra + n.startCluster); }

    NodeTableDouble table_;
    CPartInfo part_;
    std::vector<ntfs::CLsnFileRec> records_;
};

TEST_F(LogReconcileTest, FilesOfReusedRecordsComeBackInTheirFolders) {
    add(30, 5, u"docs", kKindFolder);
    add(40, 30, u"small.txt", kKindFile, 12);
    add(50, 5, u"other", kKindFile, 5);
    add(60, 5, u"new60.txt", kKindFile, 5);

    // 40: report.pdf, fragmented; the bitmap's clear of its first run after
    // the mapping pairs must not take their place. Then small.txt took it.
    const Bytes fragmented = runList({{3, 200}, {2, 50}});
    entry(ntfs::kLsnIndexAdd, 100, 40, 30, u"report.pdf");
    runs(ntfs::kLsnClustersSet, 110, 40, runList({{3, 200}})).node.startLba = 1600;
    runs(ntfs::kLsnMappingPairs, 120, 40, fragmented);
    size(130, 40, 20000);
    entry(ntfs::kLsnIndexDelete, 150, 40, 30, u"report.pdf", 20000);
    runs(ntfs::kLsnClustersCleared, 160, 40, runList({{3, 200}})).node.startLba = 1600;
    ntfs::CLsnFileRec& reuse = rec(ntfs::kLsnInitRecord, 200, 40);
    SetNodeName(reuse.node, u"small.txt");
    reuse.node.parentId = 30;
    reuse.node.flags = kNodeResident | kNodeInUse;

    // 60 lived in folder 50, deleted with it; both numbers were reused.
    runs(ntfs::kLsnMappingPairs, 280, 60, runList({{2, 300}}));
    entry(ntfs::kLsnIndexDelete, 290, 60, 50, u"inner.bin", 5000);
    entry(ntfs::kLsnIndexDelete, 300, 50, 5, u"gone", 0, true);

    // 70: a small resident file; its data went with its record.
    ntfs::CLsnFileRec& tiny = rec(ntfs::kLsnInitRecord, 310, 70);
    SetNodeName(tiny.node, u"tiny.txt");
    tiny.parent = tiny.node.parentId = 30;
    tiny.node.size = 100;
    tiny.node.flags = kNodeResident | kNodeInUse;
    add(70, 5, u"reuse70.txt", kKindFile, 5);

    // 81 lived in a folder only the journal still names.
    entry(ntfs::kLsnJournalDelete, 405, 80, 5, u"jfolder", 0, true).journalFlag = 1;
    runs(ntfs::kLsnMappingPairs, 398, 81, runList({{1, 400}}));
    entry(ntfs::kLsnIndexDelete, 400, 81, 80, u"jfile.dat", 4000);

    // 90's folder is known nowhere.
    runs(ntfs::kLsnMappingPairs, 410, 90, runList({{1, 410}}));
    entry(ntfs::kLsnIndexDelete, 420, 90, 95, u"lost.bin", 100);

    reconcile();

    CFileNode& report = only(u"report.pdf");
    EXPECT_EQ(report.parentId, 30u);
    EXPECT_EQ(report.kind(), kKindDeletedFile);
    EXPECT_EQ(report.size, 20000u);
    EXPECT_EQ(runsOf(report), fragmented) << "all the file's runs";
    EXPECT_EQ(report.startLba, kPartStart + 200 * 8) << "its first extent's absolute LBA";
    EXPECT_EQ(named(u"small.txt").size(), 1u) << "the walk's own node is not doubled";

    CFileNode& inner = only(u"inner.bin");
    CFileNode& gone = only(u"gone");
    EXPECT_EQ(inner.parentId, gone.id);
    EXPECT_NE(gone.id, 50u);
    EXPECT_EQ(gone.kind(), kKindDeletedFolder);
    EXPECT_EQ(gone.parentId, 5u);
    EXPECT_EQ(inner.startLba, kPartStart + 300 * 8);

    CFileNode& small = only(u"tiny.txt");
    EXPECT_EQ(small.startCluster, 0u) << "no run at the volume's start";
    EXPECT_EQ(small.startLba, 0u);
    EXPECT_EQ(small.flags & kNodeResident, 0);

    CFileNode& jfile = only(u"jfile.dat");
    CFileNode& jfolder = only(u"jfolder");
    EXPECT_EQ(jfile.parentId, jfolder.id);
    EXPECT_EQ(only(u"lost.bin").parentId, kLostNodeId);
}

// NTFS initialises a new file's record with an empty resident $DATA; the
// runs logged afterwards decide where it lies, also on a partition that does
// not start at sector 0.
TEST_F(LogReconcileTest, AFileCreatedResidentThenGivenRunsStartsAtItsFirstExtent) {
    add(30, 5, u"docs", kKindFolder);
    add(45, 30, u"new.txt", kKindFile, 5);
    ntfs::CLsnFileRec& init = rec(ntfs::kLsnInitRecord, 100, 45);
    SetNodeName(init.node, u"grown.bin");
    init.parent = init.node.parentId = 30;
    init.node.flags = kNodeResident | kNodeInUse;
    entry(ntfs::kLsnIndexAdd, 110, 45, 30, u"grown.bin");
    runs(ntfs::kLsnClustersSet, 120, 45, runList({{3, 200}})).node.startLba = 200 * 8;  // within the partition
    runs(ntfs::kLsnMappingPairs, 130, 45, runList({{3, 200}}));
    size(140, 45, 9000);
    reconcile();
    CFileNode& grown = only(u"grown.bin");
    EXPECT_EQ(grown.startLba, kPartStart + 200 * 8);
    EXPECT_EQ(grown.flags & kNodeResident, 0);
    EXPECT_EQ(runsOf(grown), runList({{3, 200}}));
}

// The bin's "$R..." name never replaces the file's own, also when the own
// name is a POSIX one (as Linux tools write) and the bin's a Win32 one.
TEST_F(LogReconcileTest, ARecycleBinMoveGivesASecondNodeThere) {
    add(30, 5, u"docs", kKindFolder);
    add(120, 5, u"$RECYCLE.BIN", kKindFolder);
    for (std::uint8_t ownNameSpace : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(ownNameSpace));
        const std::uint32_t number = 110u + ownNameSpace;
        add(number, 5, u"reuse.txt", kKindFile, 5);
        runs(ntfs::kLsnMappingPairs, 490, number, runList({{4, 600u + ownNameSpace}}));
        entry(ntfs::kLsnIndexAdd, 500, number, 30, u"photo.jpg", 16000).nameSpace = ownNameSpace;
        entry(ntfs::kLsnIndexDelete, 505, number, 30, u"photo.jpg", 16000).nameSpace = ownNameSpace;
        entry(ntfs::kLsnIndexAdd, 510, number, 120, u"$RABC123.jpg", 16000);
    }
    reconcile();
    std::vector<std::uint32_t> parents;
    for (std::uint32_t id : named(u"photo.jpg"))
        parents.push_back(node(part_, id)->parentId);
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(parents, (std::vector<std::uint32_t>{30, 30, 120, 120}));
    EXPECT_TRUE(named(u"$RABC123.jpg").empty());
}

TEST_F(LogReconcileTest, TwoNamesInTurnGiveTwoFilesAndSameChildrenAreNotDoubled) {
    add(30, 5, u"docs", kKindFolder);
    add(200, 5, u"now.txt", kKindFile, 5);
    entry(ntfs::kLsnIndexAdd, 10, 200, 30, u"first.bin", 4096);
    runs(ntfs::kLsnMappingPairs, 20, 200, runList({{1, 700}}));
    entry(ntfs::kLsnIndexDelete, 30, 200, 30, u"first.bin", 4096);
    rec(ntfs::kLsnMftBitSet, 40, 200);  // the number given out again
    entry(ntfs::kLsnIndexAdd, 50, 200, 30, u"second.bin", 8192);
    runs(ntfs::kLsnMappingPairs, 60, 200, runList({{2, 710}}));
    entry(ntfs::kLsnIndexDelete, 70, 200, 30, u"second.bin", 8192);
    // A deleted file the walk found in its own record, logged again under
    // another number with the same runs.
    add(210, 30, u"dup.bin", kKindDeletedFile, 4096, runList({{1, 720}}));
    entry(ntfs::kLsnIndexDelete, 80, 211, 30, u"dup.bin", 4096);
    runs(ntfs::kLsnMappingPairs, 90, 211, runList({{1, 720}}));
    reconcile();
    EXPECT_EQ(only(u"first.bin").startLba, kPartStart + 700 * 8);
    EXPECT_EQ(only(u"second.bin").startLba, kPartStart + 710 * 8);
    EXPECT_EQ(only(u"second.bin").size, 8192u);
    EXPECT_EQ(named(u"dup.bin").size(), 1u);
}

// A name the log gives a record in use under another name, with the
// sequence number the record has now, is the file's own old name: Windows'
// format names record 9 "$Quota" and then makes it "$Secure", files and
// folders are renamed. No file comes of it, and a file deleted from a
// renamed folder goes back into it. A name with another sequence number is
// an earlier file of a reused record, and so is every name when the
// volume cannot tell the record's number for sure (its header and its
// folder's entry disagree): those come back as before.
TEST_F(LogReconcileTest, AnOldNameOfALiveRecordIsNoFileOfItsOwn) {
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "sequence numbers told" : "sequence numbers not told");
        part_.tables->freeAll();
        add(5, 5, u".", kKindFolder);
        add(9, 5, u"$Secure", kKindFile);
        add(30, 5, u"Renamed folder", kKindFolder);
        add(40, 30, u"final.doc", kKindFile, 5000);
        add(41, 5, u"new.txt", kKindFile, 20);
        add(60, 5, u"other.bin", kKindFile, 10);
        // Format's first name of record 9, with $Secure's stream sizes.
        entry(ntfs::kLsnIndexAdd, 100, 9, 5, u"$Quota").sequence = 9;
        size(110, 9, 262144);
        runs(ntfs::kLsnMappingPairs, 120, 9, runList({{64, 1000}}));
        entry(ntfs::kLsnIndexAdd, 200, 30, 5, u"Old folder", 0, true).sequence = 2;
        entry(ntfs::kLsnIndexAdd, 300, 40, 30, u"draft.doc", 5000).sequence = 3;
        runs(ntfs::kLsnMappingPairs, 310, 40, runList({{2, 1100}}));
        // An earlier file of record 41 (freed since: its number was 4), and
        // one of record 60 that lived in the folder before its rename.
        entry(ntfs::kLsnIndexAdd, 400, 41, 5, u"old.txt", 4096).sequence = 4;
        runs(ntfs::kLsnMappingPairs, 410, 41, runList({{1, 1200}}));
        entry(ntfs::kLsnIndexDelete, 150, 60, 30, u"gone.bin", 4096).sequence = 1;
        runs(ntfs::kLsnMappingPairs, 160, 60, runList({{1, 1300}}));
        const std::map<std::uint32_t, std::uint16_t> sequences{{9, 9}, {30, 2}, {40, 3}, {41, 5}, {60, 2}};
        reconcile([&](std::uint32_t number) -> std::optional<std::uint16_t> {
            if (!told || !sequences.count(number))
                return std::nullopt;
            return sequences.at(number);
        });
        EXPECT_EQ(named(u"$Quota").size(), told ? 0u : 1u);
        EXPECT_EQ(named(u"draft.doc").size(), told ? 0u : 1u);
        EXPECT_EQ(named(u"Old folder").size(), told ? 0u : 1u);
        EXPECT_EQ(only(u"old.txt").startLba, kPartStart + 1200 * 8);
        const CFileNode& gone = only(u"gone.bin");
        EXPECT_EQ(gone.startLba, kPartStart + 1300 * 8);
        if (told)
            EXPECT_EQ(gone.parentId, 30u);
        else
            EXPECT_EQ(NodeName(*node(part_, gone.parentId)), u"Old folder");
        ntfs::FreeLsnFileRecs(records_);
        records_.clear();
    }
}

// A file added from the log counts as a child for the records after it:
// the same file logged under two numbers comes back once, another file of
// the same name (other runs) beside it.
TEST_F(LogReconcileTest, AFileAddedFromTheLogIsTheSameChildOfLaterRecords) {
    add(30, 5, u"docs", kKindFolder);
    add(31, 30, u"old.txt", kKindDeletedFile, 10);  // docs has children before the adding
    for (std::uint32_t number : {300u, 301u}) {
        runs(ntfs::kLsnMappingPairs, 10 * number, number, runList({{1, 900}}));
        entry(ntfs::kLsnIndexDelete, 10 * number + 1, number, 30, u"copy.bin", 4096);
    }
    runs(ntfs::kLsnMappingPairs, 3100, 310, runList({{1, 950}}));
    entry(ntfs::kLsnIndexDelete, 3101, 310, 30, u"copy.bin", 4096);
    reconcile();
    auto ids = named(u"copy.bin");
    ASSERT_EQ(ids.size(), 2u);
    std::vector<std::uint64_t> starts{node(part_, ids[0])->startLba, node(part_, ids[1])->startLba};
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{kPartStart + 900 * 8, kPartStart + 950 * 8}));
}

// Record numbers past a million too: the merged records are found by number
// whatever its size.
TEST_F(LogReconcileTest, DeletedNodesTakeSizeAndRunsOfTheirOwnNameOnly) {
    add(30, 5, u"docs", kKindFolder);
    for (std::uint32_t number : {130u, 1500000u}) {
        add(number, 30, u"zero.bin", kKindDeletedFile, 0);
        entry(ntfs::kLsnIndexAdd, 600, number, 30, u"zero.bin");
        runs(ntfs::kLsnMappingPairs, 610, number, runList({{1, 800}}));
        size(620, number, 4096);
        ntfs::CLsnFileRec& later = rec(ntfs::kLsnInitRecord, 700, number);
        SetNodeName(later.node, u"other.bin");
        later.node.parentId = 30;
        runs(ntfs::kLsnMappingPairs, 705, number, runList({{1, 900}}));
        size(710, number, 999);
    }
    reconcile();
    for (std::uint32_t number : {130u, 1500000u}) {
        SCOPED_TRACE(number);
        CFileNode* zero = node(part_, number);
        ASSERT_TRUE(zero);
        EXPECT_EQ(zero->size, 4096u);
        EXPECT_EQ(runsOf(*zero), runList({{1, 800}}));
        EXPECT_EQ(zero->startLba, kPartStart + 800 * 8);
    }
}

TEST_F(LogReconcileTest, ParentsComeFromTheLogAndFolderLoopsEnd) {
    // 140's folder 150 is gone from the table; the log knows it.
    add(140, 150, u"orphan.doc", kKindDeletedFile, 10);
    entry(ntfs::kLsnIndexDelete, 10, 150, 5, u"olddir", 0, true);
    // Two folders naming each other as parent: damage.
    entry(ntfs::kLsnIndexDelete, 50, 160, 161, u"loopA", 0, true);
    entry(ntfs::kLsnIndexDelete, 50, 161, 160, u"loopB", 0, true);
    runs(ntfs::kLsnMappingPairs, 35, 162, runList({{1, 300}}));
    entry(ntfs::kLsnIndexDelete, 40, 162, 160, u"inloop.txt", 100);
    reconcile();
    CFileNode* orphan = node(part_, 140);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->parentId, only(u"olddir").id);
    EXPECT_EQ(only(u"olddir").parentId, 5u);
    // The chain up from the file ends, at the root or the lost-files folder.
    std::uint32_t id = only(u"inloop.txt").parentId;
    int steps = 0;
    while (id != kRootNodeId && id != kLostNodeId && steps < 10) {
        CFileNode* n = node(part_, id);
        ASSERT_TRUE(n);
        id = n->parentId;
        ++steps;
    }
    EXPECT_LT(steps, 10);
}

// ---- the change journal ----

TEST(UsnJournalTest, OnlyPlausibleDeletionsWithinAPageAreKept) {
    Bytes block(3 * 4096, 0);
    auto put = [&](std::size_t at, const Bytes& r) {
        std::copy(r.begin(), r.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, usnRecord(300, 40, 1000, 0x200, u"gone.txt"));
    // Records that are no deletions, up to 4080: the next would cross the page.
    for (std::size_t at = 80; at < 4080; at += 80)
        put(at, usnRecord(301, 40, 1001, 0x100, u"made.txt"));
    put(4080, usnRecord(303, 40, 1003, 0x200, u"crossing"));
    const Bytes next = usnRecord(304, 41, 1004, 0x80000200, u"next/page.txt");
    put(8192, next);
    const Bytes high = usnRecord(0x900000, 41, 1005, 0x200, u"high.txt");  // past 0x800000, inside the MFT
    put(8192 + next.size(), high);
    put(8192 + next.size() + high.size(), usnRecord(302, 40, 1006, 0x200, u"seq33.txt", 33));  // implausible
    ntfs::CUsnJournal out;
    out.mftRecords = 0xA00000;
    EXPECT_TRUE(ntfs::ScanUsnRecords(asBytes(block.data(), block.size()), out));
    EXPECT_EQ(out.usns, (std::vector<std::uint64_t>{1000, 1004, 1005}));
    ASSERT_EQ(out.named.size(), 3u) << "no table: every deletion keeps its name";
    EXPECT_EQ(out.named[0].recordNumber, 300u);
    EXPECT_EQ(out.named[0].parent, 40u);
    EXPECT_EQ(out.named[0].usn, 1000u);
    EXPECT_EQ(out.named[0].name, u"gone.txt");
    EXPECT_EQ(out.named[1].name, u"next_page.txt") << "made safe";
    EXPECT_EQ(out.named[2].recordNumber, 0x900000u);
    EXPECT_FALSE(ntfs::IsPlausibleFileRef(0x800001, 0));
    EXPECT_TRUE(ntfs::IsPlausibleFileRef(0x800000, 32u << 16));
    EXPECT_TRUE(ntfs::IsPlausibleFileRef(0x9FFFFF, 0, 0xA00000));
    EXPECT_FALSE(ntfs::IsPlausibleFileRef(0xA00000, 0, 0xA00000));
}

// Journal deletions go in before the logged journal record that follows
// them, with LSNs counting up to it. With a table, only the folders and the
// deleted nodes it holds keep their names and go in; the others still count.
TEST_F(LogReconcileTest, DeletionsAreInterleavedBeforeTheLoggedRecord) {
    Bytes block(4096, 0);
    std::size_t at = 0;
    for (const Bytes& r : {usnRecord(300, 40, 100, 0x200, u"a.txt"), usnRecord(301, 40, 200, 0x200, u"b"),
                           usnRecord(302, 40, 250, 0x200, u"c.txt"), usnRecord(303, 40, 400, 0x200, u"late.txt")}) {
        std::copy(r.begin(), r.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        at += r.size();
    }
    add(302, 40, u"c.txt", kKindDeletedFile);
    for (bool withTable : {false, true}) {
        SCOPED_TRACE(withTable);
        ntfs::CUsnJournal usn;
        usn.table = withTable ? &part_ : nullptr;
        ASSERT_TRUE(ntfs::ScanUsnRecords(asBytes(block.data(), block.size()), usn));
        ntfs::SortUsnRecords(usn);
        std::vector<ntfs::CLsnFileRec> records(2);
        records[0].kind = ntfs::kLsnIndexAdd;
        records[0].lsn = 900;
        records[1].kind = ntfs::kLsnJournalRecord;
        records[1].lsn = 1000;
        records[1].usn = 300;
        ntfs::MatchUsnWithLog(usn, records);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> inserted;  // number, LSN
        for (const auto& r : records)
            if (r.kind == ntfs::kLsnJournalDelete)
                inserted.emplace_back(r.recordNumber, r.lsn);
        using Inserted = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
        const Inserted expected =
            withTable ? Inserted{{301, 998}, {302, 999}} : Inserted{{300, 997}, {301, 998}, {302, 999}};
        EXPECT_EQ(inserted, expected);
        ASSERT_EQ(records.size(), 2 + inserted.size());
        EXPECT_EQ(records[withTable ? 1 : 2].node.kind(), kKindDeletedFolder) << "a name without a dot";
        EXPECT_EQ(records.back().kind, ntfs::kLsnJournalRecord);
        ntfs::FreeLsnFileRecs(records);
    }
}

// The deletions before each of several logged journal records go in just
// before it, the log's records keeping their order around them.
TEST(UsnJournalTest, DeletionsGoInBeforeEachLoggedRecordInTurn) {
    Bytes block(4096, 0);
    std::size_t at = 0;
    for (const Bytes& r : {usnRecord(310, 40, 100, 0x200, u"a.txt"), usnRecord(311, 40, 200, 0x200, u"b.txt"),
                           usnRecord(312, 40, 400, 0x200, u"c.txt"), usnRecord(313, 40, 500, 0x200, u"d.txt")}) {
        std::copy(r.begin(), r.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        at += r.size();
    }
    ntfs::CUsnJournal usn;
    ASSERT_TRUE(ntfs::ScanUsnRecords(asBytes(block.data(), block.size()), usn));
    std::vector<ntfs::CLsnFileRec> records(3);
    records[0].kind = ntfs::kLsnJournalRecord;
    records[0].lsn = 1000;
    records[0].usn = 300;
    records[1].kind = ntfs::kLsnIndexAdd;
    records[1].lsn = 1100;
    records[2].kind = ntfs::kLsnJournalRecord;
    records[2].lsn = 2000;
    records[2].usn = 600;
    ntfs::MatchUsnWithLog(usn, records);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> order;  // number (0 for the log's own), LSN
    for (const auto& r : records)
        order.emplace_back(r.kind == ntfs::kLsnJournalDelete ? r.recordNumber : 0, r.lsn);
    EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                         {310, 998}, {311, 999}, {0, 1000}, {0, 1100}, {312, 1998}, {313, 1999}, {0, 2000}}));
    ntfs::FreeLsnFileRecs(records);
}

// $J begins with a long hole: windows wholly inside it are not read and do
// not end the reading.
TEST_F(LogReconcileTest, JournalWindowsInHolesArePassedOver) {
    const std::uint64_t hole = 2 * ntfs::kUsnWindowBytes;
    const std::uint64_t holeClusters = hole / 4096;
    Bytes pairs = {0x03, static_cast<std::uint8_t>(holeClusters), static_cast<std::uint8_t>(holeClusters >> 8),
                   static_cast<std::uint8_t>(holeClusters >> 16),  // a sparse run
                   0x21, 0x02, 0x00, 0x10, 0x00};
    add(41, 11, u"$UsnJrnl", kKindFile, hole + 8192, pairs);
    EXPECT_CALL(table_, ReadNodeFile(_, _, _, _, _)).Times(0);
    EXPECT_CALL(table_, ReadNodeFile(_, _, _, _, hole))
        .WillOnce([](std::uint8_t* buffer, std::uint64_t, const CFileNode&, CPartInfo&, std::uint64_t) {
            Bytes r = usnRecord(300, 40, 1000, 0x200, u"gone.txt");
            std::memset(buffer, 0, 8192);
            std::memcpy(buffer, r.data(), r.size());
            return std::uint64_t{8192};
        });
    ntfs::CUsnJournal out;
    EXPECT_TRUE(ntfs::CollectUsnRecords(part_, out));
    EXPECT_EQ(out.usns, std::vector<std::uint64_t>{1000});
}

TEST(UsnJournalTest, RandomBlocksAreReadSafely) {
    std::mt19937 random(104);
    Bytes good;
    for (std::uint32_t i = 0; i < 40; ++i) {
        Bytes r = usnRecord(300 + i, 40, 1000 + i, i % 2 ? 0x200 : 0x2, u"file name.txt");
        good.insert(good.end(), r.begin(), r.end());
    }
    good.resize(8192);
    for (int round = 0; round < 3000; ++round) {
        Bytes block = good;
        for (int i = 0; i < 16; ++i)
            block[random() % block.size()] = static_cast<std::uint8_t>(random());
        block.resize(block.size() - random() % 200);
        ntfs::CUsnJournal out;
        (void)ntfs::ScanUsnRecords(asBytes(block.data(), block.size()), out);
        for (const auto& r : out.named)
            EXPECT_LE(r.recordNumber, 0x800000u);
    }
}

}  // namespace
