/*
 * Tests for the save engine: how CreateUniqueFile picks a free name, and how a SaveWorker writes
 * ticked nodes of a carved-files record (built with Tree and read through a RecordSaveSource) into
 * a target folder. Each test builds a record, wraps it in a source, constructs a SaveWorker from
 * that source, a status word, a read-error choice and the target, and then calls SaveEntry,
 * SaveEntries or CopyRunsToFile. The checks look at the counters filesWhole, filesFailed and
 * notWholePaths and at the bytes written. Some tests also set global state (OtherReadFails, the
 * stored scan part, the configuration and the recovery counters) and reset it again so later tests
 * start clean.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "Base/Config.h"

#include "Base/DiskHandle.h"
#include "Base/TextUtil.h"
#include "FileModel/NodeTable.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "SaveTestUtil.h"
#include "tests/ParseFileSystem/ParseNtfs/NtfsBuilder.h"

namespace {

namespace fs = std::filesystem;
using save_test::FakeSource;
using save_test::listTree;
using save_test::readFile;
using save_test::TempDir;
using save_test::writeFile;

// a.jpg and a (1).jpg already exist, so the first free variant is a (2).jpg. The variant of
// IMG.JPG is expected with a lowercase extension. A folder named folder.txt takes its name just as
// a file would.
TEST(CreateUniqueFileTest, TakesTheFirstFreeNameAndNeverTruncates) {
    TempDir dir;
    writeFile(dir.path / "a.jpg", "old a");
    writeFile(dir.path / "a (1).jpg", "old a1");
    writeFile(dir.path / "noext", "x");
    writeFile(dir.path / "IMG.JPG", "y");
    fs::create_directory(dir.path / "folder.txt");
    struct Case {
        const char* name;
        const char* created;
    } const cases[] = {
        {"a.jpg", "a (2).jpg"},
        {"noext", "noext (1)"},
        {"IMG.JPG", "IMG (1).jpg"},
        {"folder.txt", "folder (1).txt"},
        {"new.bin", "new.bin"},
    };
    // Each case makes its own file. A name that is free, like new.bin, is taken as it stands.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFile f;
        ASSERT_TRUE(CreateUniqueFile(f, (dir.path / c.name).string()));
        EXPECT_EQ(fs::path(f.path).filename().string(), c.created);
    }
    // "old a" is 5 bytes and "old a1" is 6, so the files that held the taken names were left
    // unchanged.
    EXPECT_EQ(readFile(dir.path / "a.jpg").size(), 5u);
    EXPECT_EQ(readFile(dir.path / "a (1).jpg").size(), 6u);
}

// 83 three-byte characters make 249 bytes, plus ".jpg" gives 253, which fits 255. Adding " (1)"
// would make 257, so the stem has to shrink for the second file. The expected name stays within
// 255 bytes and still carries " (1).jpg".
TEST(CreateUniqueFileTest, AVariantOfALongNameStaysWithinTheNameLimit) {
    TempDir dir;
    std::string name;
    for (int i = 0; i < 83; ++i)
        name += "\xe4\xb8\xad";  // 249 bytes of CJK
    name += ".jpg";
    UniqueFile first, second;
    ASSERT_TRUE(CreateUniqueFile(first, (dir.path / name).string()));
    ASSERT_TRUE(CreateUniqueFile(second, (dir.path / name).string()));
    std::string created = fs::path(second.path).filename().string();
    EXPECT_LE(created.size(), 255u);
    EXPECT_NE(created.find(" (1).jpg"), std::string::npos);
    // The walk has to end exactly at the name's size, so the shortened stem may not stop partway
    // through a character.
    std::size_t pos = 0;
    while (pos < created.size())
        nextCodePoint(created, pos);  // whole characters only
    EXPECT_EQ(pos, created.size());
}

// A carved-files record: every file is one run from its start LBA.
struct Tree {
    // The record that RecordSaveSource reads nodes from. Its type is kFsCarved, so each file's
    // bytes start at its startLba.
    CPartInfo record;
    // Root nodes are added first, so kRootNodeId exists as a parent before any add.
    Tree() {
        record.fileSysType = kFsCarved;
        AddRootNodes(record);
    }
    // Defaults give a ticked, empty node at LBA 0 with no time. The flags are OR'ed onto whatever
    // InitNamedNode set. The id returned by AddFileNode is what tests pass as a parent or to
    // SaveEntry.
    std::uint32_t add(std::uint32_t parent, std::u16string name, NodeKind kind, std::uint64_t size = 0,
                      std::uint64_t lba = 0, PackedTime mtime = 0, CheckState check = kCheckOn,
                      std::uint16_t flags = 0) {
        CFileNode node;
        InitNamedNode(node, parent, name, kind);
        node.flags |= flags;
        node.size = size;
        node.startLba = lba;
        node.mtime = mtime;
        node.setCheckState(check);
        return AddFileNode(record, node, true);
    }
};

// A fresh worker and status word each round restart the counters. Each round counts a.txt and
// empty.txt as whole. bytesDone is 1000 because only a.txt has bytes. The folder skip is
// kCheckNone, so none of it is written, even though its child b.txt is ticked. On the second round
// the names are taken, so the files get " (1)".
TEST(SaveWorkerTest, WritesATreeWithTimesAndAFreeNameOnTheSecondRun) {
    FakeSource src(1000);
    Tree t;
    const PackedTime mtime = PackDateTime(6, 15, 2021, 10, 20, 30);
    std::uint32_t docs = t.add(kRootNodeId, u"docs", kKindFolder);
    t.add(docs, u"a.txt", kKindFile, 1000, 10, mtime);
    t.add(docs, u"empty.txt", kKindFile, 0);
    std::uint32_t skip = t.add(kRootNodeId, u"skip", kKindFolder, 0, 0, 0, kCheckNone);
    t.add(skip, u"b.txt", kKindFile, 10, 20);
    RecordSaveSource source({&t.record});
    TempDir dir;
    for (int round = 0; round < 2; ++round) {
        platform::StatusWord status{0};
        SaveWorker w(source, status, kReadErrorEmptyFile, dir.str());
        for (std::uint32_t id : {docs, skip})
            w.SaveEntry(dir.str(), 0, id, true);
        EXPECT_EQ(w.filesWhole, 2u);
        EXPECT_EQ(w.filesFailed, 0u);
        EXPECT_EQ(w.progress.copy.bytesDone, 1000u);
    }
    EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"docs/", "docs/a (1).txt", "docs/a.txt",
                                                            "docs/empty (1).txt", "docs/empty.txt"}));
    EXPECT_EQ(readFile(dir.path / "docs/a.txt"), src.at(10, 1000));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "docs/a.txt").c_str(), &st), 0);
    std::int64_t expected = 0;
    ASSERT_TRUE(PackedTimeToUnix(mtime, expected));
    // The node's creation time was left at 0, yet the modification time is still applied to the
    // written file.
    EXPECT_EQ(st.st_mtime, expected) << "set although the creation time is 0";
}

// The ticked files with bytes are a2 (sector 100), d1 (101), a1 (104–105) and b1 (106–107). They
// span sectors 100 to 107, so one read of 8 sectors from byte 100*512 covers them all, unused
// sectors 102–103 included. skip.bin at sector 3000 is not ticked, so it adds nothing to the read.
TEST(SaveWorkerTest, SmallFilesOfSeveralFoldersAreReadAheadTogetherInTheDevicesOrder) {
    FakeSource src(4096);
    Tree t;
    // Files of two folders and a subfolder that lie side by side on the
    // device, in another order than the walk's; one of them is not ticked
    // and one has no bytes.
    const std::uint32_t a = t.add(kRootNodeId, u"a", kKindFolder);
    const std::uint32_t b = t.add(kRootNodeId, u"b", kKindFolder);
    const std::uint32_t deep = t.add(b, u"deep", kKindFolder);
    t.add(a, u"a1.bin", kKindFile, 1000, 104);
    t.add(a, u"a2.bin", kKindFile, 512, 100);
    t.add(a, u"skip.bin", kKindFile, 512, 3000, 0, kCheckNone);
    t.add(b, u"b1.bin", kKindFile, 1024, 106);
    t.add(b, u"empty.bin", kKindFile, 0);
    t.add(deep, u"d1.bin", kKindFile, 100, 101);
    RecordSaveSource source({&t.record});
    TempDir dir;
    platform::StatusWord status{0};
    {
        // The worker lives in its own scope, so it is destroyed before the device's reads are
        // inspected.
        SaveWorker w(source, status, kReadErrorEmptyFile, dir.str());
        w.SaveEntries(dir.str(), 0, {a, b}, true);
        EXPECT_EQ(w.filesWhole, 5u);
        EXPECT_EQ(w.filesFailed, 0u);
    }
    const auto reads = src.disk->reads();
    ASSERT_EQ(reads.size(), 1u) << "one read ahead for the files of every folder";
    EXPECT_EQ(reads[0], std::make_pair(std::uint64_t{100 * 512}, std::uint64_t{8 * 512}));
    EXPECT_EQ(readFile(dir.path / "a/a1.bin"), src.at(104, 1000));
    EXPECT_EQ(readFile(dir.path / "a/a2.bin"), src.at(100, 512));
    EXPECT_EQ(readFile(dir.path / "b/b1.bin"), src.at(106, 1024));
    EXPECT_EQ(readFile(dir.path / "b/deep/d1.bin"), src.at(101, 100));
    EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"a/", "a/a1.bin", "a/a2.bin", "b/", "b/b1.bin",
                                                            "b/deep/", "b/deep/d1.bin", "b/empty.bin"}));
}

// The names include path steps, a backslash, a colon and a name of 250 three-byte characters (750
// bytes). Each has to land inside out. The file named ".." inside the folder ".." brings the count
// of whole files to names.size() + 1.
TEST(SaveWorkerTest, NamesFromTheMediumStayInsideTheFolder) {
    FakeSource src(100);
    Tree t;
    std::u16string longName(250, u'\u4e2d');
    std::vector<std::u16string> names = {u"..", u"../x", u"a\\b", u"c:d", u".", longName + u".txt"};
    for (const auto& n : names)
        t.add(kRootNodeId, n, kKindFile, 10, 1);
    std::uint32_t up = t.add(kRootNodeId, u"..", kKindFolder);
    t.add(up, u"..", kKindFile, 10, 1);
    RecordSaveSource source({&t.record});
    TempDir parent;
    fs::create_directory(parent.path / "out");
    const std::string out = (parent.path / "out").string();
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorEmptyFile, out);
    std::vector<std::uint32_t> kids;
    // The root's children come from the source itself, so each one is saved in the order the
    // source gives.
    source.GetSaveChildIds(0, kRootNodeId, kids);
    for (std::uint32_t id : kids)
        w.SaveEntry(out, 0, id, false);
    EXPECT_EQ(w.filesWhole, names.size() + 1);
    // The parent holds only the out folder, so no name climbed out of it.
    EXPECT_EQ(listTree(parent.path).front().rfind("out", 0), 0u) << "nothing beside the folder";
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        EXPECT_LE(e.path().filename().string().size(), 255u);
        EXPECT_EQ(e.path().filename().string().find(':'), std::string::npos);
    }
}

// Links left in the target by someone else: a folder link leading out is
// refused, files are never written through a link, also deep in the tree.
TEST(SaveWorkerTest, LinksInTheTargetLeadNowhereOutside) {
    // Before the save, out/top/away is a folder link to outside, and out/top/real/x.bin is a file
    // link to outside/x.bin, which holds "keep". The expected outcome is that x.bin is written
    // beside the link as "x (1).bin", the 4 bytes behind the link stay, and a.txt never appears in
    // outside. Only one file counts whole.
    FakeSource src(100);
    Tree t;
    const std::uint32_t top = t.add(kRootNodeId, u"top", kKindFolder);
    const std::uint32_t away = t.add(top, u"away", kKindFolder);
    t.add(away, u"a.txt", kKindFile, 10, 1);
    const std::uint32_t real = t.add(top, u"real", kKindFolder);
    t.add(real, u"x.bin", kKindFile, 10, 1);
    RecordSaveSource source({&t.record});
    TempDir parent;
    fs::create_directories(parent.path / "out" / "top" / "real");
    fs::create_directory(parent.path / "outside");
    writeFile(parent.path / "outside" / "x.bin", "keep");
    fs::create_directory_symlink(parent.path / "outside", parent.path / "out" / "top" / "away");
    fs::create_symlink(parent.path / "outside" / "x.bin", parent.path / "out" / "top" / "real" / "x.bin");
    const std::string out = (parent.path / "out").string();
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorEmptyFile, out);
    w.SaveEntry(out, 0, top, false);
    EXPECT_EQ(w.filesWhole, 1u);
    EXPECT_TRUE(fs::exists(parent.path / "out" / "top" / "real" / "x (1).bin"));
    EXPECT_EQ(readFile(parent.path / "outside" / "x.bin").size(), 4u) << "the file behind the link is kept";
    EXPECT_FALSE(fs::exists(parent.path / "outside" / "a.txt"));
}

// Sectors the device cannot read inside a file, against the three
// read-error choices: 0 empties the file, 1 keeps every byte before the
// first bad sector, 2 writes the whole file with zeros in the bad sectors
// alone. Whatever the choice, the file is not whole and the read is counted.
TEST(SaveWorkerTest, ReadErrorChoicesDecideWhatStays) {
    // Each case is tried with every read-error choice, against a fresh device and a fresh target.
    struct Case {
        const char* what;
        std::uint64_t size;               // the file's, at LBA 100
        std::vector<std::uint64_t> bad;   // sectors of the file
    };
    // Eight consecutive bad sectors, the file's sectors 2000 to 2007.
    std::vector<std::uint64_t> eight;
    for (std::uint64_t s = 2000; s < 2008; ++s)
        eight.push_back(s);
    const Case cases[] = {
        {"8 bad sectors inside a file of one piece", 4342 * 512 - 300, eight},
        {"a bad sector in the second piece", 20000 * 512, {9000}},
        {"two bad sectors in different pieces", 20000 * 512, {5, 12000}},
        {"the file's first sector", 300 * 512, {0}},
        {"a small file read with its neighbours", 3000, {4}},
        {"the partial last sector", 10 * 512 + 100, {10}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t choice : {kReadErrorEmptyFile, kReadErrorKeepPart, kReadErrorCopyAll}) {
            SCOPED_TRACE(std::string(c.what) + ", choice " + std::to_string(choice));
            FakeSource src(30000);
            for (std::uint64_t s : c.bad)
                src.disk->failAt((100 + s) * 512 + 7, platform::IoFailure::Media, EIO);
            Tree t;
            const std::uint32_t id = t.add(kRootNodeId, u"big.bin", kKindFile, c.size, 100);
            RecordSaveSource source({&t.record});
            TempDir dir;
            platform::StatusWord status{0};
            // OtherReadFails is a global count. Zeroing it before each save means the check below
            // sees only this file's failures.
            OtherReadFails = 0;
            SaveWorker w(source, status, choice, dir.str());
            w.SaveEntry(dir.str(), 0, id, false);
            EXPECT_EQ(w.filesWhole, 0u);
            EXPECT_EQ(w.filesFailed, 1u);
            EXPECT_GE(OtherReadFails.load(), 1u);

            // The expected bytes are built in order. For copy-all, the bad sectors are zeroed,
            // clamped to the size: for a size of 10*512+100 with sector 10 bad, bytes 5120 to 5219
            // are zeroed. For keep-part, the bytes are cut at the first bad sector: with sectors
            // {5, 12000} bad, 2560 bytes stay, and with {0} bad, none do.
            std::vector<std::byte> expected = src.at(100, c.size);
            for (std::uint64_t s : c.bad)
                std::fill(expected.begin() + static_cast<std::ptrdiff_t>(s * 512),
                          expected.begin() + static_cast<std::ptrdiff_t>(std::min(c.size, (s + 1) * 512)), std::byte{0});
            if (choice == kReadErrorEmptyFile)
                expected.clear();
            else if (choice == kReadErrorKeepPart)
                expected.resize(static_cast<std::size_t>(c.bad.front() * 512));
            const auto bytes = readFile(dir.path / "big.bin");
            ASSERT_EQ(bytes.size(), expected.size());
            EXPECT_TRUE(bytes == expected);
        }
    }
}

// A file whose bytes lie in its FILE record: a sector of the record that
// cannot be read, or that lies past the source's end, costs the value's
// bytes there, by the same choices; a record whose first sector is lost has
// nothing left but the size.
TEST(SaveWorkerTest, ReadErrorChoicesDecideWhatStaysOfResidentData) {
    // The FILE record is placed at LBA 40 of a 100-sector image. Its value is 600 bytes built from
    // i*13+5.
    constexpr std::uint64_t kRecordLba = 40;
    ntfs_test::Bytes value(600);
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const auto record = ntfs_test::RecordBuilder(70, 1).residentData(value).build();
    // Finding the value's first 16 bytes in the built record gives valueAt, the offset of the
    // value inside the record. The asserts require the value to start in the record's first sector
    // and run into its second.
    const auto found = std::search(record.begin(), record.end(), value.begin(), value.begin() + 16);
    ASSERT_NE(found, record.end());
    const auto valueAt = static_cast<std::uint64_t>(found - record.begin());
    ASSERT_LT(valueAt, 512u);
    ASSERT_GT(valueAt + value.size(), 512u) << "the value must run into the record's second sector";
    struct Case {
        std::uint64_t badSector;  // of the record
        bool cut;                 // the source ends there: no read fails
        std::uint64_t kept;       // with choice 1
    } const cases[] = {{1, false, 512 - valueAt}, {0, false, 0}, {1, true, 512 - valueAt}};
    for (const Case& c : cases) {
        for (std::uint32_t choice : {kReadErrorEmptyFile, kReadErrorKeepPart, kReadErrorCopyAll}) {
            SCOPED_TRACE((c.cut ? "cut at sector " : "bad sector ") + std::to_string(c.badSector) + ", choice " +
                         std::to_string(choice));
            // Each pass makes its own backend. In a cut case the image ends right at the lost
            // sector, so no read fails. Otherwise a read 3 bytes into that sector fails.
            testing_support::FakeBlockBackend backend;
            std::vector<std::byte> image = testing_support::LbaStampedImage(100);
            std::memcpy(image.data() + kRecordLba * 512, record.data(), record.size());
            if (c.cut)
                image.resize((kRecordLba + c.badSector) * 512);
            auto disk = backend.add("fake:resident", image);
            if (!c.cut)
                disk->failAt((kRecordLba + c.badSector) * 512 + 3, platform::IoFailure::Media, EIO);
            CPartInfo device;
            device.openPath = "fake:resident";
            device.sectorCount = 100;
            // The device is published as the stored scan part for the worker to open. It is
            // cleared right after the save so other tests do not see it.
            StoreScanPart(device);
            Tree t;
            const std::uint32_t id = t.add(kRootNodeId, u"small.txt", kKindFile, value.size(), kRecordLba);
            // With kNodeResident set, the node's LBA 40 names the record that holds the bytes.
            GetFileNode(t.record, id)->flags |= kNodeResident;
            RecordSaveSource source({&t.record});
            TempDir dir;
            platform::StatusWord status{0};
            SaveWorker w(source, status, choice, dir.str());
            w.SaveEntry(dir.str(), 0, id, false);
            StoreScanPart(CPartInfo{});
            EXPECT_EQ(w.filesFailed, 1u);

            // Zeros in the sector lost, or throughout when that held the record's header.
            std::vector<std::byte> expected(value.size());
            for (std::size_t i = 0; i < value.size(); ++i)
                if (c.badSector != 0 && valueAt + i < c.badSector * 512)
                    expected[i] = static_cast<std::byte>(value[i]);
            if (choice == kReadErrorEmptyFile)
                expected.clear();
            else if (choice == kReadErrorKeepPart)
                expected.resize(static_cast<std::size_t>(c.kept));
            EXPECT_TRUE(readFile(dir.path / "small.txt") == expected);
        }
    }
}

// Runs that end before the size (a FAT chain that breaks) lose the rest of
// the file, as an unreadable sector does: the read-error choice decides
// what stays. Zeros for it go only up to a size the volume can hold.
TEST(SaveWorkerTest, RunsShortOfTheSizeOrAStopFailTheFile) {
    // The run covers 4 sectors at LBA 10, which is 2048 bytes, while the size asked is 4096. So
    // the runs fall 2048 bytes short. whole is the 2048 source bytes followed by 2048 zeros.
    FakeSource src(30000);
    Tree t;
    UniqueFile f;
    TempDir dir;
    RecordSaveSource source({&t.record});
    platform::StatusWord status{0};
    CDataRun r;
    r.startLba = 10;
    r.sectorCount = 4;
    std::vector<std::byte> whole = src.at(10, 2048);
    whole.resize(4096);
    // volumeBytes is the fourth argument of CopyRunsToFile. With 4096, the zeros reach the full
    // size. With 4095, which is below the size, no zeros are added and only the 2048 read bytes
    // stay. With 0, copy-all still pads to 4096.
    struct Case {
        std::uint32_t choice;
        std::uint64_t volumeBytes;
        std::vector<std::byte> written;
    } const cases[] = {
        {kReadErrorEmptyFile, 0, {}},
        {kReadErrorKeepPart, 0, src.at(10, 2048)},
        {kReadErrorCopyAll, 0, whole},
        {kReadErrorCopyAll, 4096, whole},
        {kReadErrorCopyAll, 4095, src.at(10, 2048)},
    };
    // The same UniqueFile is reused. It is closed and its file removed each pass, so short.bin is
    // free again for the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE("choice " + std::to_string(c.choice) + ", volume " + std::to_string(c.volumeBytes));
        SaveWorker w(source, status, c.choice, dir.str());
        const fs::path path = dir.path / "short.bin";
        ASSERT_TRUE(CreateUniqueFile(f, path.string()));
        EXPECT_FALSE(w.CopyRunsToFile(f, {r}, 4096, c.volumeBytes));
        f.close();
        EXPECT_EQ(readFile(path), c.written);
        fs::remove(path);
    }

    // A stop is requested before the worker starts. The copy then writes nothing, and SaveEntry on
    // the root returns false.
    status = platform::kStatusStopRequested;
    SaveWorker stopped(source, status, kReadErrorEmptyFile, dir.str());
    UniqueFile g;
    ASSERT_TRUE(CreateUniqueFile(g, (dir.path / "stopped.bin").string()));
    r.sectorCount = 20000;
    EXPECT_FALSE(stopped.CopyRunsToFile(g, {r}, 20000 * 512));
    EXPECT_EQ(fs::file_size(dir.path / "stopped.bin"), 0u);
    EXPECT_FALSE(stopped.SaveEntry(dir.str(), 0, kRootNodeId, false)) << "a stopped walk saves nothing";
}

// Holes are left unwritten: the file is sparse there and gets its length,
// a hole of terabytes costs the target nothing, and a file that is one
// hole of 2^40 bytes takes no blocks.
TEST(SaveWorkerTest, HolesAreSeekedPastNeverWritten) {
    // The first case has 4 data sectors at 10, a hole of 2048 sectors and 4 data sectors at 20.
    // Its size is 2060*512 - 100, so the last run gives 1948 bytes. The hole of 0xFFFFFFFF*8
    // sectors is far longer than 2^40 bytes, and the copy ends at the size.
    FakeSource src(100);
    Tree t;
    RecordSaveSource source({&t.record});
    TempDir dir;
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorEmptyFile, dir.str());
    auto run = [](std::uint64_t lba, std::uint64_t sectors, bool hole) {
        CDataRun r;
        r.startLba = lba;
        r.sectorCount = sectors;
        r.hole = hole;
        return r;
    };
    struct Case {
        const char* name;
        DataRunList runs;
        std::uint64_t size;
    };
    const std::uint64_t tb = 1ull << 40;
    const Case cases[] = {
        {"data, hole, data", {run(10, 4, false), run(0, 2048, true), run(20, 4, false)}, (4 + 2048 + 4) * 512 - 100},
        {"ends in a hole", {run(10, 4, false), run(0, 0xFFFFFFFFull * 8, true)}, tb},
        {"one hole", {run(0, 0xFFFFFFFFull * 8, true)}, tb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFile f;
        const fs::path path = dir.path / c.name;
        ASSERT_TRUE(CreateUniqueFile(f, path.string()));
        EXPECT_TRUE(w.CopyRunsToFile(f, c.runs, c.size));
        struct stat st {};
        ASSERT_EQ(::fstat(f.fd, &st), 0);
        f.close();
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.size);
        // A hole of 2048 sectors is exactly 1 MiB. Had it been written as zeros, the file would
        // hold at least that much in blocks.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20) << "holes written as zeros";
        // Contents are read back only for the small case, since reading 2^40 bytes is not
        // practical.
        if (c.size < tb) {
            const auto bytes = readFile(path);
            ASSERT_EQ(bytes.size(), c.size);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 2048, src.at(10, 2048).begin()));
            EXPECT_TRUE(std::all_of(bytes.begin() + 2048, bytes.begin() + 2048 + 2048 * 512,
                                    [](std::byte b) { return b == std::byte{0}; }));
            const auto tail = src.at(20, c.size - (4 + 2048) * 512);
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.begin() + (4 + 2048) * 512));
        }
    }
}

// The source ends inside a file or in the partial sector after its last
// byte: the file counts as whole only when the source has all of it. No
// read failed; what the source lacks is lost all the same, and the
// read-error choice decides what stays: nothing, the bytes the source has,
// or those and zeros up to the size.
TEST(SaveWorkerTest, TheReadErrorChoiceDecidesWhatStaysOfAFileCutByTheSourcesEnd) {
    // Each case describes the source (its sectors, tail and recordSectors as FakeSource takes
    // them) and a file on it, whether that file should count whole, and how many of its bytes the
    // source holds.
    struct EndCase {
        const char* what;
        std::uint64_t sectors, tail, recordSectors;  // the source (FakeSource)
        std::uint64_t lba, size;                     // the file
        bool whole;
        std::uint64_t there;  // the bytes of it the source has
    };
    // File 1 starts at sector 90 and ends exactly at the image's last byte, 100*512+185, so it is
    // whole. File 2 asks for 115 bytes beyond that. File 3 starts at sector 95 of 100, so 5
    // sectors are there. File 4 is 9500 sectors from sector 100 on a 9000-sector image, so 8900
    // sectors are there.
    const EndCase cases[] = {
        {"ends in the image's partial last sector", 100, 185, 0, 90, 10 * 512 + 185, true, 10 * 512 + 185},
        {"ends past the image's partial last sector", 100, 185, 0, 90, 10 * 512 + 300, false, 10 * 512 + 185},
        {"an image cut inside the file", 100, 0, 200, 95, 20 * 512, false, 5 * 512},
        {"over 4 MB, cut in its second piece", 9000, 0, 20000, 100, 9500 * 512, false, 8900 * 512},
    };
    for (const EndCase& c : cases) {
        for (std::uint32_t choice : {kReadErrorEmptyFile, kReadErrorKeepPart, kReadErrorCopyAll}) {
            SCOPED_TRACE(std::string(c.what) + ", choice " + std::to_string(choice));
            FakeSource src(c.sectors, c.tail, c.recordSectors);
            Tree t;
            const std::uint32_t id = t.add(kRootNodeId, u"cut.bin", kKindFile, c.size, c.lba);
            RecordSaveSource source({&t.record});
            TempDir dir;
            platform::StatusWord status{0};
            OtherReadFails = 0;
            SaveWorker w(source, status, choice, dir.str());
            w.SaveEntry(dir.str(), 0, id, false);
            EXPECT_EQ(w.filesWhole, c.whole ? 1u : 0u);
            EXPECT_EQ(w.filesFailed, c.whole ? 0u : 1u);
            EXPECT_EQ(OtherReadFails.load(), 0u) << "the end of the source is no read error";
            // The bytes present are what keep-part writes, and what every choice writes for a
            // whole file. Empty-file drops them, and copy-all pads with zeros up to the size.
            std::vector<std::byte> expected = src.at(c.lba, c.there);
            if (!c.whole && choice == kReadErrorEmptyFile)
                expected.clear();
            else if (!c.whole && choice == kReadErrorCopyAll)
                expected.resize(c.size);
            EXPECT_EQ(readFile(dir.path / "cut.bin"), expected);
        }
    }
}

// Runs placed by a guess (a live file's chain lost with its FAT), and runs
// over sectors another file holds too, are copied, whatever the read-error
// choice, but the file never counts whole.
TEST(SaveWorkerTest, GuessedAndContestedRunsAreKeptButNeverWhole) {
    // The known run gives the first 1024 bytes. The doubtful run at sector 30 gives the other 976
    // of the 2000. The choice is empty-file, yet every byte stays, so the choice does not govern
    // these runs.
    FakeSource src(100);
    Tree t;
    RecordSaveSource source({&t.record});
    TempDir dir;
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorEmptyFile, dir.str());
    CDataRun known;
    known.startLba = 10;
    known.sectorCount = 2;
    for (bool contested : {false, true}) {
        CDataRun doubtful = known;
        doubtful.startLba = 30;
        (contested ? doubtful.contested : doubtful.guessed) = true;
        UniqueFile f;
        const fs::path path = dir.path / (contested ? "contested.bin" : "guessed.bin");
        ASSERT_TRUE(CreateUniqueFile(f, path.string()));
        EXPECT_FALSE(w.CopyRunsToFile(f, {known, doubtful}, 2000)) << contested;
        f.close();
        const auto bytes = readFile(path);
        ASSERT_EQ(bytes.size(), 2000u);
        EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.begin() + 1024), src.at(10, 1024));
        EXPECT_EQ(std::vector<std::byte>(bytes.begin() + 1024, bytes.end()), src.at(30, 976));
    }
    // The known run alone, at 1000 bytes, counts whole, so the false results above come from the
    // flagged run.
    UniqueFile g;
    ASSERT_TRUE(CreateUniqueFile(g, (dir.path / "known.bin").string()));
    EXPECT_TRUE(w.CopyRunsToFile(g, {known}, 1000));
}

// A file whose record in the file system is damaged (an NTFS record whose
// attributes break off) is written as far as the record gives it, but its
// size and extents cannot be trusted: never whole, even when empty.
TEST(SaveWorkerTest, AFileOfADamagedRecordIsWrittenButNeverWhole) {
    // Both kNodeDamaged files fail, the empty one as well. damaged.txt still gets its 1000 bytes,
    // and both are named in the order they were written.
    FakeSource src(100);
    Tree t;
    const std::uint32_t docs = t.add(kRootNodeId, u"docs", kKindFolder);
    t.add(docs, u"sound.txt", kKindFile, 1000, 10);
    t.add(docs, u"damaged.txt", kKindFile, 1000, 20, 0, kCheckOn, kNodeDamaged);
    t.add(docs, u"empty.txt", kKindFile, 0, 0, 0, kCheckOn, kNodeDamaged);
    RecordSaveSource source({&t.record});
    TempDir dir;
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorEmptyFile, dir.str());
    w.SaveEntry(dir.str(), 0, docs, false);
    EXPECT_EQ(w.filesWhole, 1u);
    EXPECT_EQ(w.filesFailed, 2u);
    EXPECT_EQ(readFile(dir.path / "docs/damaged.txt"), src.at(20, 1000));
    EXPECT_EQ(w.notWholePaths, (std::vector<std::string>{(dir.path / "docs/damaged.txt").string(),
                                                         (dir.path / "docs/empty.txt").string()}));
}

// Writing to /dev/full fails for lack of space. The descriptor goes straight into the UniqueFile,
// so the target "/" given to the worker is not where the write happens.
TEST(SaveWorkerTest, AFullTargetFailsTheFileAndEndsTheWalk) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FakeSource src(100);
    Tree t;
    RecordSaveSource source({&t.record});
    platform::StatusWord status{0};
    SaveWorker w(source, status, kReadErrorKeepPart, "/");
    UniqueFile f;
    f.fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(f.fd, 0);
    CDataRun r;
    r.startLba = 1;
    r.sectorCount = 2;
    EXPECT_FALSE(w.CopyRunsToFile(f, {r}, 1024));
    EXPECT_TRUE(w.targetFull);
    EXPECT_TRUE(w.ended());
}

// The configured save folder is "Recovered". SoftCfgLoaded is set so MakeSaveDir reads it. Given
// the folder it made, MakeSaveDir returns that folder unchanged, not a nested Recovered. The
// configuration is reset afterwards.
TEST(SaveDirTest, AppendsTheSaveFolderOnceAndRemembersIt) {
    ResetRecoveryCountersForTests();
    TempDir dir;
    SetCfgValue(SoftCfgTable(), "Default-" + NormalCfgKey("SaveDir"), "Recovered");
    SoftCfgLoaded.store(1);
    std::string made = MakeSaveDir(dir.str());
    EXPECT_EQ(made, (dir.path / "Recovered").string());
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(MakeSaveDir(made), made);
    EXPECT_EQ(GetLastRecoveryFolder(), made);
    ResetSoftCfgForTests();
}

// The block device holding the temporary folder is looked up from st_dev. A record opened at that
// device is recognised, while one opened at an ordinary file is not.
TEST(SourceDeviceTest, AFolderOnTheScannedDeviceIsRecognised) {
    struct stat st {};
    ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &st), 0);
    const std::string devName = save_test::blockDeviceOf(st.st_dev);
    if (devName.empty())
        GTEST_SKIP() << "the temporary folder is on no block device here";
    CPartInfo record;
    record.openPath = devName;
    EXPECT_TRUE(IsFolderOnSourceDevice(fs::temp_directory_path().string(), record));
    record.openPath = "/etc/hostname";
    EXPECT_FALSE(IsFolderOnSourceDevice(fs::temp_directory_path().string(), record));
}

}  // namespace

// A disk failing all over: each file not written whole is named by the path
// it got, in the order written, the first kMaxNamedNotWhole of them only;
// the operation's end keeps them for the end box and the run's output.
TEST(SaveWorkerTest, FilesNotWrittenWholeAreNamedUpToABound) {
    // Sector 600 fails. Each bad file is 1024 bytes at sector 599, so it spans sectors 599 and 600
    // and fails, while good.jpg at sector 10 does not.
    FakeSource src(1000);
    src.disk->failAt(std::uint64_t{600} * 512, platform::IoFailure::Media, EIO);
    Tree t;
    const std::uint32_t pics = t.add(kRootNodeId, u"pics", kKindFolder);
    t.add(pics, u"good.jpg", kKindFile, 1000, 10);
    // There are two more failing files than the bound, so the last two are counted as failed but
    // not named.
    const std::size_t bad = kMaxNamedNotWhole + 2;
    for (std::size_t i = 0; i < bad; ++i)
        t.add(pics, u"bad" + utf8ToUtf16(std::to_string(i)) + u".jpg", kKindFile, 1024, 599);
    RecordSaveSource source({&t.record});
    TempDir dir;
    fs::create_directory(dir.path / "pics");
    writeFile(dir.path / "pics" / "bad0.jpg", "taken");  // the first bad one gets a free name
    platform::StatusWord status{0};
    ResetRecoveryCountersForTests();
    SaveWorker w(source, status, kReadErrorKeepPart, dir.str());
    w.SaveEntry(dir.str(), 0, pics, false);
    EXPECT_EQ(w.filesWhole, 1u);
    EXPECT_EQ(w.filesFailed, bad);
    ASSERT_EQ(w.notWholePaths.size(), kMaxNamedNotWhole);
    EXPECT_EQ(w.notWholePaths[0], (dir.path / "pics" / "bad0 (1).jpg").string());
    EXPECT_EQ(w.notWholePaths[1], (dir.path / "pics" / "bad1.jpg").string());
    const std::string lastNamed = "bad" + std::to_string(kMaxNamedNotWhole - 1) + ".jpg";
    EXPECT_EQ(w.notWholePaths.back(), (dir.path / "pics" / lastNamed).string());
    EXPECT_EQ(std::count(w.notWholePaths.begin(), w.notWholePaths.end(), (dir.path / "pics" / "good.jpg").string()), 0);

    // UpdateRecoveryCounters copies this worker's failed count and named paths into the global
    // counters. A later worker with nothing failed leaves the list empty.
    UpdateRecoveryCounters(w);
    EXPECT_EQ(GetRecoveryCounters().lastFailed, bad);
    EXPECT_EQ(GetLastNotWholeFiles(), w.notWholePaths);
    // The next operation writes everything whole: nothing named is left.
    SaveWorker next(source, status, kReadErrorKeepPart, dir.str());
    UpdateRecoveryCounters(next);
    EXPECT_TRUE(GetLastNotWholeFiles().empty());
    ResetRecoveryCountersForTests();
}
