#include <gtest/gtest.h>

#include <functional>

#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseExfat/ExfatDirWalk.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"
#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

namespace exfat_test {
namespace {

using namespace exfat;

SetSpec fileAt(std::uint32_t cluster, std::uint64_t length) {
    SetSpec s;
    s.cluster = cluster;
    s.length = length;
    return s;
}

SetSpec dirAt(const TestVolume& v, std::uint32_t cluster, const Bytes& entries) {
    SetSpec s;
    s.directory = true;
    s.cluster = cluster;
    s.length = v.dirClusters(entries) * v.geometry.clusterBytes();
    return s;
}

SetSpec deleted(SetSpec s) {
    s.deleted = true;
    return s;
}

class ExfatWalkTest : public testing::Test {
protected:
    void SetUp() override {
        ClearExfatVisitedDirs();
        ResetParseStatistics();
    }
    void TearDown() override { ClearExfatVisitedDirs(); }

    // Parses the volume as the program does and returns the record; reads
    // of the LBAs `bad` fail as a disk's bad sectors do.
    CPartInfo& parse(TestVolume& v, platform::StatusWord* state = nullptr, std::vector<std::uint64_t> bad = {}) {
        part_ = v.record();
        MemoryDisk disk = v.disk();
        disk.failLbas = std::move(bad);
        platform::StatusWord running{platform::kStatusRunning};
        parsed_ = ParseExfatPartFrom(part_, state ? *state : running, disk);
        return part_;
    }

    // The listed node at `path`; a node of no kind at all when it is missing.
    ListedNode node(const std::string& path) {
        ListedNode n{};
        n.kind = static_cast<NodeKind>(7);
        findNode(part_, path, n);
        return n;
    }
    bool has(const std::string& path) { return node(path).kind != static_cast<NodeKind>(7); }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const ListedNode& n : listNodes(part_))
            out.push_back(n.path);
        return out;
    }

    NodeTableUnderTest table;
    CPartInfo part_;
    bool parsed_ = false;
};

TEST_F(ExfatWalkTest, ListsLiveAndDeletedFilesAndFolders) {
    TestVolume v(3, 400, 2048);  // 4 KiB clusters, the volume at LBA 2048
    std::uint32_t photo = v.alloc(3);
    std::uint32_t gone = v.alloc(1);
    std::uint32_t inner = v.alloc(1);
    Bytes sub = concat({fileSet(u"p1.jpg", fileAt(photo, 10000)), fileSet(u"old.txt", deleted(fileAt(gone, 5)))});
    std::uint32_t subCluster = v.addDir(sub);
    Bytes oldDirEntries = fileSet(u"inner.doc", deleted(fileAt(inner, 100)));
    std::uint32_t oldDir = v.addDir(oldDirEntries);
    v.setRoot(concat({fileSet(u"\u7167\u7247\u4e00 and a name past fifteen.jpg", fileAt(photo, 3)),
                      fileSet(u"Photos", dirAt(v, subCluster, sub)),
                      fileSet(u"Old", deleted(dirAt(v, oldDir, oldDirEntries))),
                      fileSet(u"empty.txt", fileAt(0, 0))}));
    CPartInfo& part = parse(v);
    EXPECT_TRUE(parsed_);

    EXPECT_EQ(paths(), (std::vector<std::string>{"Old", "Old/inner.doc", "Photos", "Photos/old.txt", "Photos/p1.jpg",
                                               "empty.txt",
                                               "\xe7\x85\xa7\xe7\x89\x87\xe4\xb8\x80 and a name past fifteen.jpg"}));
    ASSERT_TRUE(has("Photos/p1.jpg"));
    ListedNode n1 = node("Photos/p1.jpg");
    const ListedNode* p1 = &n1;
    EXPECT_EQ(p1->kind, kKindFile);
    EXPECT_EQ(p1->size, 10000u);
    EXPECT_EQ(p1->startLba, 2048 + v.geometry.heapOffset + (photo - 2) * 8ull) << "device LBA";
    EXPECT_EQ(FormatPackedTimeIso(p1->ctime), "2024-05-17 13:45:30");
    EXPECT_EQ(node("Photos").kind, kKindFolder);
    EXPECT_EQ(node("Photos/old.txt").kind, kKindDeletedFile);
    EXPECT_EQ(node("Old").kind, kKindDeletedFolder);
    EXPECT_EQ(node("Old/inner.doc").kind, kKindDeletedFile);
    EXPECT_EQ(node("empty.txt").startLba, 0u) << "no first cluster: no position";

    ParseStatisticsSnapshot stats = GetParseStatistics();
    EXPECT_EQ(stats.files, 3u);
    EXPECT_EQ(stats.folders, 1u);
    EXPECT_EQ(stats.deletedFiles, 2u);
    EXPECT_EQ(stats.deletedFolders, 1u);

    EXPECT_TRUE(IsExfatVisitedDir(v.geometry.clusterToLba(TestVolume::kRootCluster)));
    EXPECT_TRUE(IsExfatVisitedDir(v.geometry.clusterToLba(subCluster)));
    EXPECT_EQ(part.rangeStartLba, 2048u);
    EXPECT_EQ(part.rangeEndLba, 2048 + v.geometry.volumeLength);
    EXPECT_EQ(FormatPackedTimeIso(part.earliestTime), "2024-05-17 13:45:30");

    DataRunList runs;
    CFileNode node{};
    node.startCluster = photo;
    node.size = p1->size;
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, node));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].startLba, p1->startLba);
    EXPECT_EQ(runs[0].sectorCount, 24u);
}

TEST_F(ExfatWalkTest, RootIsReadToTheEndOfItsChain) {
    TestVolume v(3, 400);
    Bytes entries;
    for (int i = 0; i < 1500; ++i) {
        Bytes set = fileSet(utf8ToUtf16("file number " + std::to_string(i) + ".txt"), fileAt(0, 0));
        entries.insert(entries.end(), set.begin(), set.end());
    }
    v.setRoot(entries);  // 188 KiB of entries over 47 clusters
    parse(v);
    EXPECT_EQ(listNodes(part_).size(), 1500u);
    EXPECT_TRUE(has("file number 1499.txt"));
}

// A directory sector the device cannot give costs the entries it held, not
// the rest of the directory (its zeros would read as the directory's end),
// and the loss is noted for the run to tell, by the folder's path.
TEST_F(ExfatWalkTest, AnUnreadableDirectorySectorCostsOnlyItsEntries) {
    TestVolume v(3, 400);  // 8 sectors a cluster
    Bytes entries;
    for (int i = 0; i < 100; ++i)
        entries = concat({entries, fileSet(utf8ToUtf16("f" + std::to_string(i)), fileAt(0, 0))});
    const std::uint32_t longDir = v.addDir(entries);  // 100 sets of 3 entries: 19 sectors
    const Bytes one = fileSet(u"only.jpg", fileAt(0, 0));
    const std::uint32_t small = v.addDir(one);
    // Its first sector holds a file and unused entries, its second another file.
    const Bytes gone = concat({fileSet(u"x", fileAt(0, 0)), Bytes(512 - 96, std::byte{0x41}),
                               fileSet(u"second sector.doc", fileAt(0, 0))});
    const std::uint32_t deletedDir = v.addDir(gone);
    v.setRoot(concat({fileSet(u"Long", dirAt(v, longDir, entries)), fileSet(u"Small", dirAt(v, small, one)),
                      fileSet(u"Deleted", deleted(dirAt(v, deletedDir, gone))), fileSet(u"after.txt", fileAt(0, 0))}));
    const std::uint64_t longLba = v.geometry.clusterToLba(longDir);
    struct Case {
        const char* name;
        std::uint64_t bad;
        std::vector<std::string> lost;  // every other path is listed
        const char* folder;             // the folder the loss names
    };
    std::vector<std::string> inFirstSector, inTenth;
    for (int i = 0; i < 100; ++i) {
        // Sets of 96 bytes: those with an entry in the lost sector go.
        const std::size_t from = std::size_t(i) * 96, to = from + 96;
        if (from < 512)
            inFirstSector.push_back("Long/f" + std::to_string(i));
        if (to > 9 * 512 && from < 10 * 512)
            inTenth.push_back("Long/f" + std::to_string(i));
    }
    const Case cases[] = {
        {"a long folder's tenth sector (in its second cluster)", longLba + 9, inTenth, "/Long"},
        {"a long folder's first sector", longLba, inFirstSector, "/Long"},
        {"a folder's only sector", v.geometry.clusterToLba(small), {"Small/only.jpg"}, "/Small"},
        {"a deleted folder's first sector: its second decides", v.geometry.clusterToLba(deletedDir), {"Deleted/x"},
         "/Deleted"},
    };
    parse(v);
    const std::vector<std::string> all = paths();
    ASSERT_EQ(all.size(), 100u + 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearExfatVisitedDirs();
        (void)TakeParseReadLosses();
        parse(v, nullptr, {c.bad});
        std::vector<std::string> want;
        for (const std::string& p : all)
            if (std::find(c.lost.begin(), c.lost.end(), p) == c.lost.end())
                want.push_back(p);
        EXPECT_EQ(paths(), want);
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].lba, c.bad);
        EXPECT_EQ(losses[0].sectors, 1u);
        EXPECT_EQ(losses[0].path, c.folder);
    }
    // The root's sector, which held every entry: the root folder is named.
    ClearExfatVisitedDirs();
    (void)TakeParseReadLosses();
    parse(v, nullptr, {v.geometry.clusterToLba(TestVolume::kRootCluster)});
    const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].path, "/");
}

// A live folder whose FAT chain breaks keeps the entries of the clusters
// read before the break and the loss is noted; the clusters after the break
// (another folder's, most likely) never list their entries under it.
TEST_F(ExfatWalkTest, BrokenFolderChainKeepsWhatWasReadAndTellsTheRest) {
    TestVolume v(3, 400);  // 4 KiB clusters: 42 sets of 96 bytes each
    Bytes bigEntries;
    for (int i = 0; i < 120; ++i)
        bigEntries = concat({bigEntries, fileSet(utf8ToUtf16("f" + std::to_string(i)), fileAt(0, 0))});
    const std::uint32_t b1 = v.alloc(1);
    const std::uint32_t photo = v.alloc(1);  // where a chain that runs on reads next
    Bytes noise(4096, std::byte{0x41});
    v.writeContiguous(photo, noise);
    const std::uint32_t b2 = v.alloc(1), b3 = v.alloc(1);
    Bytes subEntries = fileSet(u"deep.jpg", fileAt(0, 0));
    const std::uint32_t sub = v.addDir(subEntries);
    Bytes otherEntries = concat({fileSet(u"o1.jpg", fileAt(photo, 4096)), fileSet(u"o2.jpg", fileAt(0, 0)),
                                 fileSet(u"Sub", dirAt(v, sub, subEntries))});
    const std::uint32_t other = v.addDir(otherEntries);
    v.chain({b1, b2, b3});
    v.writeClusters({b1, b2, b3}, bigEntries);
    SetSpec big = dirAt(v, b1, bigEntries);
    big.contiguous = false;
    v.setRoot(concat({fileSet(u"Big", big), fileSet(u"Other", dirAt(v, other, otherEntries))}));
    const std::vector<std::string> clean = [&] {
        parse(v);
        return paths();
    }();
    ASSERT_EQ(clean.size(), 2u + 120 + 4);

    struct Case {
        const char* name;
        std::uint32_t cluster, entry;  // one FAT entry changed
        std::uint32_t kept;            // clusters of Big read
    };
    const Case cases[] = {
        {"first entry free", b1, 0, 1},
        {"first entry bad", b1, 0xFFFFFFF7, 1},
        {"first entry out of range", b1, 0x00FFFFFF, 1},
        {"a mid-chain entry back to the first", b2, b1, 2},
        {"first entry to the root's cluster, read before", b1, TestVolume::kRootCluster, 1},
        {"first entry to a folder read after it", b1, other, 1},
        {"first entry to a folder two levels down", b1, sub, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestVolume damaged = v;
        damaged.setFat(c.cluster, c.entry);
        ClearExfatVisitedDirs();
        (void)TakeParseReadLosses();
        parse(damaged);
        // Big keeps the sets that lie whole in the clusters it read; every other path stays.
        std::vector<std::string> want;
        for (const std::string& p : clean) {
            const bool inBig = p.rfind("Big/f", 0) == 0;
            if (!inBig || (std::stoul(p.substr(5)) + 1) * 96 <= c.kept * 4096u)
                want.push_back(p);
        }
        // f42's file and stream entries end its first cluster: its data is
        // kept, under "_" (its name entry is past the break).
        if (c.kept == 1)
            want.insert(want.begin() + 1, "Big/_");
        EXPECT_EQ(paths(), want);
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), 1u);
        const CFileNode* folder = foundFiles()->GetFileNode(part_, losses[0].nodeId);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(utf16ToUtf8(folder->name), "Big");
        EXPECT_EQ(losses[0].what, "folder");
        EXPECT_EQ(losses[0].sectors, 0u);
        EXPECT_EQ(losses[0].lba, v.geometry.clusterToLba(c.kept == 1 ? b1 : b2));
        EXPECT_EQ(losses[0].broken,
                  "its cluster chain breaks after " + std::string(c.kept == 1 ? "1 cluster" : "2 clusters"));
    }

    // Entries that end before the break lost nothing: nothing is told.
    TestVolume small(3, 400);
    Bytes few = fileSet(u"only.txt", fileAt(0, 0));
    const std::uint32_t s1 = small.addDir(few, true);
    small.setFat(s1, 0);
    SetSpec chained = dirAt(small, s1, few);
    chained.contiguous = false;
    chained.length = 2 * 4096;
    small.setRoot(fileSet(u"Small", chained));
    ClearExfatVisitedDirs();
    parse(small);
    EXPECT_EQ(paths(), (std::vector<std::string>{"Small", "Small/only.txt"}));
    EXPECT_TRUE(TakeParseReadLosses().empty());
}

// Lengths no entry can hold are damage: a valid-data length past the data
// length is cut to it, a data length past what the heap holds stays; either
// way the file's runs say its copy is never whole, and they stay inside the
// heap.
TEST_F(ExfatWalkTest, ImpossibleLengthsAreCutAndNeverWhole) {
    TestVolume v(3, 400);
    const std::uint32_t data = v.alloc(37);
    const std::uint64_t heapBytes = (400 - (data - 2)) * 4096ull;  // from the file's first cluster
    struct Case {
        const char* name;
        std::uint64_t valid, length;  // as the entry gives them
        std::uint64_t size;           // as listed
        bool damaged;
    };
    const Case cases[] = {
        {"valid past the data length", 150001, 150000, 150000, true},
        {"written in part: valid below the data length", 100000, 150000, 150000, false},
        {"data length past the heap", 100000, heapBytes + 1, 100000, true},
        {"both past the heap", 1ull << 40, 1ull << 40, 1ull << 40, true},
        {"the heap's end exactly", heapBytes, heapBytes, heapBytes, false},
    };
    Bytes root;
    for (const Case& c : cases) {
        SetSpec s = fileAt(data, c.valid);
        s.dataLength = c.length;
        root = concat({root, fileSet(utf8ToUtf16(c.name), s)});
    }
    v.setRoot(root);
    CPartInfo& part = parse(v);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ListedNode n = node(c.name);
        EXPECT_EQ(n.size, c.size);
        EXPECT_EQ((n.flags & kNodeDamaged) != 0, c.damaged);
        const CFileNode* listed = foundFiles()->GetFileNode(part, n.id);
        ASSERT_NE(listed, nullptr);
        DataRunList runs;
        ASSERT_TRUE(GetExfatNodeRuns(runs, part, *listed, false));
        EXPECT_EQ(runs[0].sectorCount, std::min(c.size + 4095, heapBytes) / 4096 * 8);
        EXPECT_EQ(AnyRunGuessed(runs), c.damaged);
    }
}

// One damaged byte in a folder costs at most the entry it stands in: a type
// 0x00 with bytes after it is no end, a folder's entries lie in its whole
// allocation whatever its valid-data length, and a first entry of an odd
// type with a sound stream entry keeps its set.
TEST_F(ExfatWalkTest, OneDamagedByteCostsOnlyItsEntry) {
    TestVolume v(3, 400);
    Bytes sub;
    for (int i = 0; i < 50; ++i)  // 150 entries: two clusters
        sub = concat({sub, fileSet(utf8ToUtf16("s" + std::to_string(i)), fileAt(0, 0))});
    const std::uint32_t subCluster = v.addDir(sub);
    Bytes root;
    std::vector<std::size_t> setAt;  // of f0 to f4, from the root's first entry
    for (int i = 0; i < 5; ++i) {
        setAt.push_back(96 + root.size());
        root = concat({root, fileSet(utf8ToUtf16("f" + std::to_string(i)), fileAt(0, 0))});
    }
    const std::size_t subAt = 96 + root.size();
    v.setRoot(concat({root, fileSet(u"Sub", dirAt(v, subCluster, sub))}));
    parse(v);
    const std::vector<std::string> all = paths();
    ASSERT_EQ(all.size(), 56u);
    (void)TakeParseReadLosses();

    auto rootByte = [&](std::size_t offset) { return v.at(v.geometry.clusterToLba(TestVolume::kRootCluster)) + offset; };
    auto subByte = [&](std::size_t offset) { return v.at(v.geometry.clusterToLba(subCluster)) + offset; };
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::vector<std::string> lost;  // paths no longer listed
        const char* told;               // the folder told ("" for none)
        bool subDamaged = false;        // Sub listed, but marked damaged
    };
    const Case cases[] = {
        {"f1's file entry's type 0x00 in the root's first sector", [&] { *rootByte(setAt[1]) = std::byte{0}; }, {}, ""},
        {"f0's file entry's type 0xC0, right after the up-case entry",
         [&] { *rootByte(setAt[0]) = std::byte{0xC0}; }, {}, ""},
        {"f1's name entry's type 0x00", [&] { *rootByte(setAt[1] + 64) = std::byte{0}; }, {"f1"}, ""},
        {"f1's stream entry's type 0x00", [&] { *rootByte(setAt[1] + 32) = std::byte{0}; }, {"f1"}, "/"},
        {"s43's file entry's type 0x00 in Sub's second cluster", [&] { *subByte(43 * 96) = std::byte{0}; }, {}, ""},
        {"s43's stream entry's type 0x00", [&] { *subByte(43 * 96 + 32) = std::byte{0}; }, {"Sub/s43"}, "/Sub"},
        {"Sub's valid-data length 0", [&] { writeLe<std::uint64_t>(MutableByteView(rootByte(subAt + 32), 32), 8, 0); },
         {}, ""},
        {"Sub's valid-data length half its data length",
         [&] { writeLe<std::uint64_t>(MutableByteView(rootByte(subAt + 32), 32), 8, 4096); }, {}, ""},
        {"Sub's file entry's type 0x84", [&] { *rootByte(subAt) = std::byte{0x84}; }, {}, ""},
        {"Sub's file entry's type 0xC0", [&] { *rootByte(subAt) = std::byte{0xC0}; }, {}, ""},
        {"Sub's file entry's type 0x84 and a time byte",
         [&] {
             *rootByte(subAt) = std::byte{0x84};
             *rootByte(subAt + 8) ^= std::byte{1};
         },
         {}, "", true},
    };
    const Bytes clean = v.image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v.image = clean;
        c.damage();
        ClearExfatVisitedDirs();
        parse(v);
        std::vector<std::string> want;
        for (const std::string& p : all)
            if (std::find(c.lost.begin(), c.lost.end(), p) == c.lost.end())
                want.push_back(p);
        std::vector<std::string> got = paths();
        // A name entry lost leaves its file under "_".
        if (c.lost == std::vector<std::string>{"f1"} && std::string(c.told).empty()) {
            EXPECT_TRUE(has("_"));
            got.erase(std::remove(got.begin(), got.end(), "_"), got.end());
        }
        EXPECT_EQ(got, want);
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        if (*c.told) {
            ASSERT_EQ(losses.size(), 1u);
            EXPECT_EQ(losses[0].path, c.told);
        } else {
            EXPECT_TRUE(losses.empty());
        }
        EXPECT_EQ(node("Sub").kind, kKindFolder);
        // A set the checksum proves is whole: only Sub's unproved one is damaged.
        for (const ListedNode& n : listNodes(part_))
            EXPECT_EQ((n.flags & kNodeDamaged) != 0, c.subDamaged && n.path == "Sub") << n.path;
    }
}

// A stretch of a folder that reads as zeros (a failing card's page, a torn
// write) hides none of the entries after it: they are listed and the
// folder is told; a folder whose clusters are zeros past its entries ends
// there, and tells nothing. Sub holds 100 sets of 3 entries (96 bytes
// each: 9600 bytes), and allocates 5 clusters of 4 KiB, or one of 32 KiB
// (read in pieces of 4 KiB).
TEST_F(ExfatWalkTest, ZerosInAFolderHideNoneOfTheEntriesAfterThem) {
    struct Case {
        const char* what;
        std::uint32_t shift;
        std::size_t zerosFrom, zerosTo;  // bytes of Sub that read as zeros
    };
    const Case cases[] = {
        {"none: its clusters past its entries are zeros", 3, 0, 0},
        {"the first cluster's last sector", 3, 7 * 512, 8 * 512},
        {"a sector in the middle of the first cluster", 3, 3 * 512, 4 * 512},
        {"the first sector", 3, 0, 512},
        {"the whole second cluster", 3, 4096, 8192},
        {"the last sector of a cluster's first piece", 6, 7 * 512, 8 * 512},
        {"the first sector of a cluster's second piece", 6, 8 * 512, 9 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume v(c.shift, 200);
        Bytes entries;
        for (int i = 0; i < 100; ++i)
            entries = concat({entries, fileSet(utf8ToUtf16("f" + std::to_string(i)), fileAt(0, 0))});
        const std::uint32_t clusters = c.shift == 3 ? 5 : 1;
        const std::uint32_t sub = v.alloc(clusters);
        v.writeContiguous(sub, entries);
        SetSpec spec = dirAt(v, sub, entries);
        spec.length = std::uint64_t{clusters} * v.geometry.clusterBytes();
        v.setRoot(concat({fileSet(u"Sub", spec), fileSet(u"after.txt", fileAt(0, 0))}));
        std::fill_n(v.at(v.geometry.clusterToLba(sub)) + c.zerosFrom, c.zerosTo - c.zerosFrom, std::byte{0});
        ClearExfatVisitedDirs();
        (void)TakeParseReadLosses();
        parse(v);
        // A set whose file and stream entries both lie in the zeros is lost; one whose stream
        // entry follows them is read by it (marked damaged), one whose name alone lay there is "_".
        auto zeroed = [&](std::size_t at) { return at >= c.zerosFrom && at < c.zerosTo; };
        std::vector<std::string> want{"Sub", "after.txt"};
        for (int i = 0; i < 100; ++i) {
            const std::size_t at = std::size_t(i) * 96;
            if (zeroed(at + 32) || (zeroed(at) && zeroed(at + 32)))
                continue;
            want.push_back("Sub/" + (zeroed(at + 64) ? std::string("_") : "f" + std::to_string(i)));
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(paths(), want);
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        if (c.zerosTo == 0) {
            EXPECT_TRUE(losses.empty());
            continue;
        }
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].path, "/Sub");
        EXPECT_EQ(losses[0].brokenKind, BrokenKind::EntriesReadAsZeros);
        EXPECT_EQ(losses[0].lba, v.geometry.clusterToLba(sub) + c.zerosFrom / 512);
    }
}

// What follows a folder's end entry in its cluster was left there (a
// system that did not clear the cluster, a folder whose entries were
// moved): never a live file. A copy of the root's a.bin after Docs's end
// entry is listed as a deleted file whose clusters are a.bin's; a.bin stays
// whole; old.bin, left there too, keeps its data: no live file holds its
// cluster, unless the bitmap calls it free: then it was deleted, and is
// checked and claimed as deleted files are. Past a sector of zeros (in Docs's first cluster, or its whole
// rest) the sets are Docs's own, the zeros told, but not the copy of a.bin,
// which names a file Docs already holds.
TEST_F(ExfatWalkTest, ASetLeftPastAFoldersEndIsNoLiveFile) {
    TestVolume v(3, 200);
    const std::uint32_t a = v.alloc(1), oldData = v.alloc(1);
    const Bytes aSet = fileSet(u"a.bin", fileAt(a, 3000));
    const Bytes oldSet = fileSet(u"old.bin", fileAt(oldData, 3000));
    const Bytes docsEntries = concat({fileSet(u"d.txt", fileAt(0, 0)), fileSet(u"a.bin", fileAt(0, 0))});
    struct Case {
        const char* what;
        Bytes docs;     // Docs's two clusters
        bool pastEnd;   // old.bin is past an end entry
        bool oldFreed = false;  // the bitmap calls old.bin's cluster free
    };
    const Case cases[] = {
        {"an end entry, then the sets", concat({docsEntries, Bytes(32, std::byte{0}), aSet, oldSet}), true},
        {"an end entry, then the sets, old.bin's cluster free",
         concat({docsEntries, Bytes(32, std::byte{0}), aSet, oldSet}), true, true},
        {"a sector's zeros, then the sets",
         concat({docsEntries, Bytes(1024 - docsEntries.size(), std::byte{0}), aSet, oldSet}), false},
        {"zeros to the first cluster's end, the sets in the second",
         concat({docsEntries, Bytes(4096 - docsEntries.size(), std::byte{0}), aSet, oldSet}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume w = v;
        const std::uint32_t docs = w.alloc(2);
        w.writeContiguous(docs, c.docs);
        SetSpec spec = dirAt(w, docs, c.docs);
        spec.length = 8192;
        w.setRoot(concat({aSet, fileSet(u"Docs", spec)}));
        if (c.oldFreed) {
            const std::uint32_t bit = oldData - 2;
            std::byte* bitmap = w.at(w.geometry.clusterToLba(TestVolume::kBitmapCluster));
            bitmap[bit / 8] &= ~std::byte(1u << (bit % 8));
        }
        ClearExfatVisitedDirs();
        (void)TakeParseReadLosses();
        CPartInfo& part = parse(w);
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), c.pastEnd ? 0u : 1u);
        if (!c.pastEnd) {
            EXPECT_EQ(losses[0].brokenKind, BrokenKind::EntriesReadAsZeros);
        }
        EXPECT_EQ(node("a.bin").kind, kKindFile);
        EXPECT_EQ(node("Docs/d.txt").kind, kKindFile);
        std::vector<ListedNode> copies;
        for (const ListedNode& n : listNodes(part_))
            if (n.path == "Docs/a.bin" && n.startCluster == a)
                copies.push_back(n);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].kind, kKindDeletedFile);
        auto contested = [&](const ListedNode& n) {
            const CFileNode* node = foundFiles()->GetFileNode(part, n.id);
            DataRunList runs;
            EXPECT_TRUE(GetExfatNodeRuns(runs, part, *node));
            MarkContestedRuns(part, *node, runs);
            return AnyRunUntrusted(runs);
        };
        EXPECT_FALSE(contested(node("a.bin")));
        EXPECT_TRUE(contested(copies[0]));
        const ListedNode old = node("Docs/old.bin");
        EXPECT_EQ(old.kind, c.pastEnd ? kKindDeletedFile : kKindFile);
        EXPECT_EQ(old.flags & kNodeLiveData, c.pastEnd && !c.oldFreed ? kNodeLiveData : 0);
        EXPECT_FALSE(contested(old));
    }
}

// A file whose valid-data length is below its data length is the data
// length's bytes long, zeros past the valid length; its clusters past it
// are still its own.
TEST_F(ExfatWalkTest, BytesPastTheValidLengthAreZeros) {
    TestVolume v(3, 400);
    const std::uint32_t data = v.alloc(4);
    SetSpec s = fileAt(data, 5000);
    s.dataLength = 16384;
    v.setRoot(fileSet(u"pre.bin", s));
    CPartInfo& part = parse(v);
    const ListedNode n = node("pre.bin");
    EXPECT_EQ(n.size, 16384u);
    EXPECT_EQ(n.flags & kNodeDamaged, 0);
    const CFileNode* pre = foundFiles()->GetFileNode(part, n.id);
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(ExfatValidLengthOf(*pre), 5000u);
    DataRunList runs;
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, *pre));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].startLba, n.startLba);
    EXPECT_EQ(runs[0].sectorCount, 16u) << "the two clusters the valid length reaches";
    EXPECT_TRUE(runs[1].hole);
    EXPECT_EQ(runs[1].sectorCount, 16u);
    EXPECT_EQ(runs[0].zeroFromByte, 5000u);
    runs.clear();
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, *pre, false));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].sectorCount, 32u) << "every cluster the file holds";
    // A size changed since makes the lengths count for nothing.
    CFileNode changed = *pre;
    changed.size = 4096;
    EXPECT_FALSE(ExfatValidLengthOf(changed));
}

TEST_F(ExfatWalkTest, LiveFolderKeepsTheClusterItReusedFromADeletedOne) {
    // "New folder" was made after "Old" was deleted and took its cluster; the
    // deleted entry set of "Old" stands first in the root.
    TestVolume v(3, 400);
    std::uint32_t data = v.alloc(1);
    Bytes fresh = fileSet(u"kept.jpg", fileAt(data, 10));
    std::uint32_t shared = v.addDir(fresh);
    v.setRoot(concat({fileSet(u"Old", deleted(dirAt(v, shared, fresh))),
                      fileSet(u"New folder with a longer name", dirAt(v, shared, fresh))}));
    parse(v);
    EXPECT_EQ(node("New folder with a longer name/kept.jpg").kind, kKindFile);
    EXPECT_FALSE(has("Old/kept.jpg"));
    EXPECT_TRUE(has("Old"));
}

TEST_F(ExfatWalkTest, DeletedFolderOverReusedDataAddsNothing) {
    TestVolume v(3, 400);
    std::uint32_t reused = v.alloc(1);
    Bytes noise(4096);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::byte>((i * 37 + 0x85) & 0xFF);
    noise[0] = std::byte{0x85};  // starts like a file entry
    v.writeContiguous(reused, noise);
    // A second cluster of a live folder, pointed at by a deleted folder.
    Bytes liveEntries = concat({fileSet(u"a.txt", fileAt(0, 0)), Bytes(4096 - 96, std::byte{0x41})});
    liveEntries.resize(4096);
    Bytes tail = fileSet(u"b.txt", fileAt(0, 0));
    Bytes liveAll = concat({liveEntries, tail});
    std::uint32_t live = v.addDir(liveAll, true);
    v.setRoot(concat({fileSet(u"Live", dirAt(v, live, liveAll)),
                      fileSet(u"Junk", deleted(dirAt(v, reused, noise))),
                      fileSet(u"Tail", deleted(dirAt(v, live + 1, tail)))}));
    parse(v);
    EXPECT_EQ(paths(), (std::vector<std::string>{"Junk", "Live", "Live/a.txt", "Live/b.txt", "Tail"}));
}

TEST_F(ExfatWalkTest, StopRequestEndsTheWalk) {
    TestVolume v(0, 3000);
    Bytes root;
    for (int d = 0; d < 20; ++d) {
        Bytes files;
        for (int f = 0; f < 10; ++f)
            files = concat({files, fileSet(utf8ToUtf16("f" + std::to_string(f)), fileAt(0, 0))});
        std::uint32_t c = v.addDir(files);
        root = concat({root, fileSet(utf8ToUtf16("d" + std::to_string(d)), dirAt(v, c, files))});
    }
    v.setRoot(root);
    platform::StatusWord state{platform::kStatusRunning};
    table.onAdd([&] {
        if (table.stored() >= 40)
            state = platform::kStatusStopRequested;
    });
    parse(v, &state);
    EXPECT_EQ(table.stored(), 40u);
}

TEST_F(ExfatWalkTest, FullNodeTableEndsTheWalk) {
    TestVolume v(0, 3000);
    Bytes files;
    for (int f = 0; f < 50; ++f)
        files = concat({files, fileSet(utf8ToUtf16("f" + std::to_string(f)), fileAt(0, 0))});
    std::uint32_t c = v.addDir(files);
    v.setRoot(concat({fileSet(u"d", dirAt(v, c, files)), files}));
    table.setIdLimit(30);
    parse(v);
    EXPECT_EQ(table.stored(), 30u - 6);
    EXPECT_FALSE(IsExfatVisitedDir(v.geometry.clusterToLba(c))) << "no directory is read once the table is full";
}

TEST_F(ExfatWalkTest, LinkedEntriesNeedADirectorySector) {
    TestVolume v(0, 100);
    part_ = v.record();
    CPartInfo& part = part_;
    foundFiles()->AddRootNodes(part);
    MemoryDisk disk = v.disk();
    platform::StatusWord running{platform::kStatusRunning};
    Bytes notDir(512, std::byte{0x41});
    EXPECT_FALSE(ParseExfatDirEntries(running, disk, part, ByteView(notDir), kRootNodeId, true));
    EXPECT_TRUE(listNodes(part).empty());

    Bytes root = concat({rootHeader(u"R", 2, 13), fileSet(u"x.jpg", fileAt(10, 5))});
    root.resize(512);
    EXPECT_TRUE(ParseExfatDirEntries(running, disk, part, ByteView(root), kRootNodeId, true, true));
    EXPECT_TRUE(has("x.jpg"));
    // A root sector without any entry set fails with or without the root alternative.
    Bytes bareRoot = rootHeader(u"R", 2, 13);
    bareRoot.resize(512);
    EXPECT_FALSE(ParseExfatDirEntries(running, disk, part, ByteView(bareRoot), kRootNodeId, true, false));
    // Unlinked entries are taken as they are.
    EXPECT_TRUE(ParseExfatDirEntries(running, disk, part, ByteView(notDir), kRootNodeId, false));
}

TEST_F(ExfatWalkTest, VisitedDirectoryIsNotReadAgain) {
    TestVolume v(0, 100);
    v.setRoot(fileSet(u"a", fileAt(0, 0)));
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    platform::StatusWord running{platform::kStatusRunning};
    EXPECT_TRUE(WalkExfatDir(running, disk, part, TestVolume::kRootCluster, kMaxDirBytes, kRootNodeId, false));
    EXPECT_FALSE(WalkExfatDir(running, disk, part, TestVolume::kRootCluster, kMaxDirBytes, kRootNodeId, false));
    EXPECT_FALSE(WalkExfatDir(running, disk, part, 1, kMaxDirBytes, kRootNodeId, false));
    EXPECT_FALSE(WalkExfatDir(running, disk, part, 102, kMaxDirBytes, kRootNodeId, false));
}

TEST(ExfatVisitedDirsTest, KeepsOrderAndRestoresCopies) {
    ClearExfatVisitedDirs();
    EXPECT_TRUE(AddExfatVisitedDir(300));
    EXPECT_TRUE(AddExfatVisitedDir(100));
    EXPECT_FALSE(AddExfatVisitedDir(300));
    std::vector<std::uint64_t> copy = CopyExfatVisitedDirs();
    EXPECT_EQ(copy, (std::vector<std::uint64_t>{300, 100}));
    AddExfatVisitedDir(200);
    EXPECT_TRUE(IsExfatVisitedDir(200));
    RestoreExfatVisitedDirs(copy);
    EXPECT_FALSE(IsExfatVisitedDir(200));
    EXPECT_TRUE(IsExfatVisitedDir(100));
    ClearExfatVisitedDirs();
    EXPECT_EQ(ExfatVisitedDirCount(), 0u);
}

}  // namespace
}  // namespace exfat_test
