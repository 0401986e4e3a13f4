/*
 * Tests for rebuilding exFAT volumes whose boot region and FAT are gone, from per-cluster
 * directory summaries and the scan's signature-file hits. Each summary comes from
 * SummariseExfatDir over a raw run. FindLostExfatVolumes combines the summaries with the photos'
 * positions to recover cluster size and heap start, then parses the folders into a record. The
 * heap-range, cluster-size-split and visited-directory helpers are also checked on their own with
 * hand-made inputs. The visited-directory set is global, so tests clear it before and after they
 * use it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ParseFileSystem/ParseExfat/ExfatDirSummary.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"
#include "ParseFileSystem/ParseExfat/LostExfatVolumes.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"
#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

namespace exfat_test {
namespace {

using namespace exfat;

// Spec for one entry set whose data starts at `cluster` and is `length` bytes long; files are live
// unless `deleted` is passed.
SetSpec fileAt(std::uint32_t cluster, std::uint64_t length, bool deleted = false) {
    SetSpec s;
    s.cluster = cluster;
    s.length = length;
    s.deleted = deleted;
    return s;
}
// Same spec marked as a directory; callers pass a length of whole clusters, such as 4096 on a 4
// KiB card.
SetSpec dirSpec(std::uint32_t cluster, std::uint64_t length) {
    SetSpec s = fileAt(cluster, length);
    s.directory = true;
    return s;
}

// Summarises a run of any length, starting from a default-constructed info, so fields the run
// never sets keep their defaults.
CExfatDirInfo summarise(const Bytes& run) {
    CExfatDirInfo s;
    SummariseExfatDir(ByteView(run.data(), run.size()), s);
    return s;
}

// Builds n file sets named "fa", "fb", ... plus `ext`, in entry order, with clusters 100+i and
// lengths 1000+i; for n=3 the lengths are 1000, 1001 and 1002.
Bytes many(int n, const char16_t* ext, bool deleted) {
    Bytes out;
    for (int i = 0; i < n; ++i)
        out = concat({out, fileSet(u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + ext,
                                   fileAt(100 + i, 1000 + i, deleted))});
    return out;
}

// Each case pins kind (1 for a run opening with the root's header entries, 2 for an ordinary one,
// 0 when it cannot be read), child count and smallest sub-directory size. Children are counted
// only for the listed types and capped: 20 photos give 18, and the folder after them still counts,
// giving 19.
TEST(ExfatDirSummaryTest, KindAndChildrenFollowTheEntrySets) {
    const Bytes oneSet = fileSet(u"a.jpg", fileAt(9, 3));
    struct Case {
        const char* what;
        Bytes run;
        std::uint32_t kind;
        std::uint32_t children;
        std::uint32_t subDirSize;
    } cases[] = {
        {"root run", concat({rootHeader(u"CARD", 2, 100), fileSet(u"a.jpg", fileAt(9, 300))}), 1, 1, 0},
        {"ordinary run, .JPG in capitals", fileSet(u"A.JPG", fileAt(9, 300)), 2, 1, 0},
        {"starts with a stream entry", Bytes(oneSet.begin() + 32, oneSet.end()), 0, 0, 0},
        {"type outside the ten", fileSet(u"a.txt", fileAt(9, 300)), 2, 0, 0},
        {"18 files at most, then a folder still", concat({many(20, u".jpg", false),
                                                          fileSet(u"sub", dirSpec(50, 4096))}), 2, 19, 4096},
        {"8 deleted files at most", many(10, u".bmp", true), 2, 8, 0},
        {"folder of 12288 bytes is no cluster size", fileSet(u"sub", dirSpec(50, 12288)), 2, 0, 0},
    };
    // `what` names the failing case in each message, since one loop checks them all.
    for (const Case& c : cases) {
        const CExfatDirInfo s = summarise(c.run);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        EXPECT_EQ(s.childCount, c.children) << c.what;
        EXPECT_EQ(s.smallestSubDirSize, c.subDirSize) << c.what;
    }
    // Five sets in entry order: a photo at 9, an archive at 4, and folders at 60, 61 and 62. Two
    // of the three folders share the smallest size, 4096, and the lowest and highest clusters come
    // from b.zip and s3.
    const CExfatDirInfo s = summarise(concat({fileSet(u"a.jpg", fileAt(9, 300)), fileSet(u"b.zip", fileAt(4, 7)),
                                              fileSet(u"s1", dirSpec(60, 4096)), fileSet(u"s2", dirSpec(61, 4096)),
                                              fileSet(u"s3", dirSpec(62, 8192))}));
    // Children keep their entry order, each tagged with the type number its name's extension maps
    // to.
    EXPECT_EQ(s.children[0].type, 46);
    EXPECT_EQ(s.children[1].type, 61);
    EXPECT_EQ(s.children[2].type, kChildDirType);
    EXPECT_EQ(s.smallestSizeCount, 2u);
    EXPECT_EQ(s.lowestCluster, 4u);
    EXPECT_EQ(s.highestCluster, 62u);
    EXPECT_EQ(s.sectorsUsed, 1u) << "15 entries: one sector";
    EXPECT_EQ(FormatPackedTimeIso(s.earliestTime), "2024-05-17 13:45:30");
}

// A card with 4 KiB clusters: twelve folders of one photo each in the root.
// The scan found the folders' runs and the photos; the boot region is gone.
class LostExfatTest : public testing::TestWithParam<std::uint64_t> {
protected:
    // The visited set is shared by every parse, so a run recorded by one test would otherwise be
    // dropped from the next one's summaries.
    void SetUp() override { ClearExfatVisitedDirs(); }
    void TearDown() override { ClearExfatVisitedDirs(); }

    // Cluster shift 3 gives 8 sectors, so 4 KiB clusters. Each of the twelve folders gets one
    // photo cluster filled with its own letter, a length under one cluster (2000+37i; i=2 gives
    // 2074), and a root entry. `photos` records what a scan would have reported: type 46, the
    // photo's absolute LBA and its length.
    void build(std::uint64_t volumeStart) {
        v = std::make_unique<TestVolume>(3, 600, volumeStart);
        Bytes root;
        for (std::uint32_t i = 0; i < 12; ++i) {
            const std::uint32_t photo = v->alloc(1);
            const std::uint32_t size = 2000 + 37 * i;
            Bytes bytes(v->geometry.clusterBytes(), static_cast<std::byte>('A' + i));
            v->writeContiguous(photo, bytes);
            const Bytes entries = fileSet(u"p" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u".jpg",
                                          fileAt(photo, size));
            const std::uint32_t dir = v->addDir(entries);
            root = concat({root, fileSet(u"Dir" + std::u16string(1, static_cast<char16_t>(u'a' + i)),
                                         dirSpec(dir, v->geometry.clusterBytes()))});
            photos.push_back({46, v->geometry.clusterToLba(photo), size});
            dirs.push_back(dir);
        }
        v->setRoot(root);
    }

    // The summaries the scan keeps of every directory cluster.
    std::vector<CExfatDirInfo> scanned() {
        std::vector<CExfatDirInfo> out;
        // The root and every folder are sorted by cluster, so the summaries come in disk order, as
        // a scan would produce them.
        std::vector<std::uint32_t> clusters{TestVolume::kRootCluster};
        clusters.insert(clusters.end(), dirs.begin(), dirs.end());
        std::sort(clusters.begin(), clusters.end());
        for (std::uint32_t c : clusters) {
            const std::uint64_t lba = v->geometry.clusterToLba(c);
            // `at` takes an offset from the volume's start, while summaries carry absolute LBAs.
            const std::byte* at = v->at(lba - v->geometry.volumeStart);
            Bytes run(at, at + v->geometry.clusterBytes());
            CExfatDirInfo s = summarise(run);
            s.lba = lba;
            out.push_back(s);
        }
        return out;
    }

    // Node table the records are stored into; tests hook its additions to stop a rebuild midway.
    NodeTableUnderTest table;
    std::unique_ptr<TestVolume> v;
    std::vector<ExfatSignatureFile> photos;
    std::vector<std::uint32_t> dirs;
};

// The parameter is the volume's first LBA, so the heap lies either low or past the 32-bit sector
// range.
TEST_P(LostExfatTest, VolumeIsRebuiltFromItsRunsAndThePhotos) {
    build(GetParam());
    // 24 sectors cover the boot region and FAT here, so only the directory clusters and photo
    // clusters are left to go on.
    std::memset(v->image.data(), 0, 24 * 512);  // boot region and FAT
    MemoryDisk disk = v->disk();
    std::vector<CPartInfo> results;
    platform::StatusWord state{platform::kStatusRunning};
    EXPECT_TRUE(FindLostExfatVolumes(results, state, disk, scanned(), photos));
    ASSERT_EQ(results.size(), 1u);
    CPartInfo& part = results[0];
    EXPECT_EQ(part.fileSysType, kFsFoundExfat);
    EXPECT_EQ(part.openPath, "/dev/memory") << "the scanned device";
    const ExfatGeometry g = ExfatGeometryOf(part);
    EXPECT_EQ(g.clusterShift, 3u);
    EXPECT_EQ(g.clusterToLba(2), v->geometry.clusterToLba(2)) << "the heap where it lies, past 2^32 too";
    // 24 nodes: twelve folders plus their twelve photos, with none listed twice.
    const std::vector<ListedNode> nodes = listNodes(part);
    ASSERT_EQ(nodes.size(), 24u) << "each folder and photo once";
    for (std::uint32_t i = 0; i < 12; ++i) {
        // For i=0 this is "Dira/pa.jpg", the name build() gave that folder and its photo.
        const std::string name = std::string("Dir") + static_cast<char>('a' + i) + "/p" + static_cast<char>('a' + i) + ".jpg";
        ListedNode n;
        ASSERT_TRUE(findNode(part, name, n)) << name;
        EXPECT_EQ(n.startLba, photos[i].lba) << name;
        EXPECT_EQ(n.size, photos[i].size);
    }
}

// 2048 keeps every LBA below 2^32, while 2^32+2048 forces 64-bit sector arithmetic through the
// whole rebuild.
INSTANTIATE_TEST_SUITE_P(HeapBelowAndBeyond2To32, LostExfatTest,
                         testing::Values(std::uint64_t{2048}, (std::uint64_t{1} << 32) + 2048));

// Once the fifth node is stored the status word asks for a stop, and the rebuild must return with
// what it has so far.
TEST_F(LostExfatTest, StopMidRebuildEndsItAndKeepsTheRecord) {
    build(2048);
    std::memset(v->image.data(), 0, 24 * 512);
    MemoryDisk disk = v->disk();
    std::vector<CPartInfo> results;
    platform::StatusWord state{platform::kStatusRunning};
    // The callback runs on each node added, so the stop lands partway through the 24.
    table.onAdd([&] {
        if (table.stored() == 5)
            state = platform::kStatusStopRequested;
    });
    FindLostExfatVolumes(results, state, disk, scanned(), photos);
    ASSERT_EQ(results.size(), 1u) << "the record built so far stays";
    EXPECT_LT(listNodes(results[0]).size(), 24u);
}

// Twelve folder runs but an empty signature list: the call still succeeds and builds no record,
// since no photo ties a run to a heap position.
TEST_F(LostExfatTest, WithoutSignatureFilesNoLostVolumeIsBuilt) {
    build(2048);
    std::memset(v->image.data(), 0, 24 * 512);
    MemoryDisk disk = v->disk();
    std::vector<CPartInfo> results;
    platform::StatusWord state{platform::kStatusRunning};
    EXPECT_TRUE(FindLostExfatVolumes(results, state, disk, scanned(), {}));
    EXPECT_TRUE(results.empty());
}

// The boot region stays intact here, and the volume parses normally from its record before the
// lost-volume search runs on the same runs.
TEST_F(LostExfatTest, UnreachedFolderOfAKnownVolumeIsParsedIntoIt) {
    build(2048);
    // A new file took the last folder's entry: only the scan still knows it.
    Bytes root;
    // Only the first eleven folders are listed again; the root slot that held Dirl now holds
    // new.txt.
    for (std::uint32_t i = 0; i < 11; ++i)
        root = concat({root, fileSet(u"Dir" + std::u16string(1, static_cast<char16_t>(u'a' + i)),
                                     dirSpec(dirs[i], v->geometry.clusterBytes()))});
    // new.txt is empty and starts at cluster 0, so it points at no data.
    v->setRoot(concat({root, fileSet(u"new.txt", fileAt(0, 0))}));
    MemoryDisk disk = v->disk();
    CPartInfo known = v->record();
    platform::StatusWord state{platform::kStatusRunning};
    ASSERT_TRUE(ParseExfatPartFrom(known, state, disk));
    // The known volume goes in as an existing result, so the search must attach the stray run to
    // it rather than open a second record.
    std::vector<CPartInfo> results{known};
    EXPECT_TRUE(FindLostExfatVolumes(results, state, disk, scanned(), photos));
    ASSERT_EQ(results.size(), 1u) << "no lost volume for runs the volume explains";
    char name[32];
    // An unreached folder is named by its cluster in eight digits: a folder at cluster 30 reads
    // "Dir00000030". 'a'+11 gives the photo name pl.jpg.
    std::snprintf(name, sizeof name, "Dir%08u/pl.jpg", dirs[11]);
    ListedNode n;
    ASSERT_TRUE(findNode(results[0], name, n)) << name;
    EXPECT_EQ(n.startLba, photos[11].lba);
}

// A card of 512-byte clusters whose root is full and whose first folder's
// cluster comes right after the root's: the scan's run goes on from the
// root into that folder. Its photo is still shown once, in its folder.
TEST_F(LostExfatTest, RunGoingOnIntoASubFolderShowsItsFilesOnce) {
    // Cluster shift 0 means 512-byte clusters, so every folder and photo fills exactly one sector.
    v = std::make_unique<TestVolume>(0, 600, 2048);
    const std::uint32_t first = v->addDir(fileSet(u"a.jpg", fileAt(6, 300)));
    // The layout depends on S1's cluster following the root's directly, with a.jpg's cluster right
    // after that.
    ASSERT_EQ(first, 5u) << "right after the root's cluster";
    ASSERT_EQ(v->alloc(1), 6u);
    v->writeContiguous(6, Bytes(512, std::byte{'a'}));
    photos.push_back({46, v->geometry.clusterToLba(6), 300});
    // Label, bitmap, up-case, then 4 + 3 x 3 entries: the sector is full.
    Bytes root = fileSet(u"S1 with a long name", dirSpec(first, 512));
    // Three more folders S2 to S4, each holding one photo of 310, 320 and 330 bytes.
    std::vector<std::uint32_t> others;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t photo = v->alloc(1);
        v->writeContiguous(photo, Bytes(512, static_cast<std::byte>('b' + i)));
        photos.push_back({46, v->geometry.clusterToLba(photo), 310 + 10 * i});
        others.push_back(v->addDir(fileSet(u"p" + std::u16string(1, static_cast<char16_t>(u'b' + i)) + u".jpg",
                                           fileAt(photo, 310 + 10 * i))));
        root = concat({root, fileSet(u"S" + std::u16string(1, static_cast<char16_t>(u'2' + i)),
                                     dirSpec(others.back(), 512))});
    }
    v->setRoot(root);
    std::vector<CExfatDirInfo> runs;
    // S1's own cluster (5) gets no summary: it is reached only through the root's run.
    for (std::uint32_t c : {TestVolume::kRootCluster, others[0], others[1], others[2]}) {
        const std::uint64_t lba = v->geometry.clusterToLba(c);
        const std::byte* at = v->at(lba - v->geometry.volumeStart);
        CExfatDirInfo s = summarise(Bytes(at, at + 512));
        s.lba = lba;
        // Without this the root summary covers one sector and S1's entries would never be read as
        // part of the root's run.
        if (c == TestVolume::kRootCluster)
            s.sectorsUsed = 2;  // the run went on into S1's cluster
        runs.push_back(s);
    }
    std::memset(v->image.data(), 0, 24 * 512);
    MemoryDisk disk = v->disk();
    std::vector<CPartInfo> results;
    platform::StatusWord state{platform::kStatusRunning};
    EXPECT_TRUE(FindLostExfatVolumes(results, state, disk, runs, photos));
    ASSERT_EQ(results.size(), 1u);
    ListedNode n;
    EXPECT_TRUE(findNode(results[0], "S1 with a long name/a.jpg", n));
    // The rebuild must place S1's entries under S1 only, not also under the root from the longer
    // run.
    EXPECT_FALSE(findNode(results[0], "a.jpg", n)) << "S1's entries read as the root's";
    // Eight nodes: the four folders and the photo in each.
    EXPECT_EQ(listNodes(results[0]).size(), 8u) << "four folders, four photos";
}

// A cluster of 8 sectors read from 1000 covers LBAs 1000 to 1007, so a run found at 1003 adds
// nothing and only 1008 is left.
TEST_F(LostExfatTest, RunInsideAClusterTheParseReadIsKnown) {
    AddExfatVisitedDir(1000, 8);
    std::vector<CExfatDirInfo> runs(3);
    runs[0].lba = 1000;
    runs[1].lba = 1003;  // inside the cluster read from 1000
    runs[2].lba = 1008;  // the next cluster
    const std::vector<CExfatDirInfo> left = CollectExfatDirInfos(runs);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].lba, 1008u);
}

TEST(ExfatHeapRangeTest, ThreeDirectoriesOpenANewRangeTwoDoNot) {
    // Each candidate is its own index with the heap origin it implies; the call groups candidates
    // in that order with 8 sectors per cluster.
    auto rangesOf = [](std::vector<std::uint64_t> origins) {
        std::vector<ExfatHeapCandidate> cands;
        for (std::uint32_t i = 0; i < origins.size(); ++i)
            cands.push_back({i, origins[i], 1});
        std::vector<ExfatHeapRange> ranges;
        GroupHeapCandidates(cands, origins.size(), 8, ranges);
        return ranges;
    };
    // Two 900s, then back to 100: too few to open a range, so all six stay in one range over
    // origin 100.
    auto two = rangesOf({100, 100, 100, 900, 900, 100});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].heapStart, 116u) << "origin + 2 clusters";
    // Three 900s in a row open a second range over indices 3 to 5, with its heap 2 clusters past
    // origin 900: 900+2*8=916.
    auto three = rangesOf({100, 100, 100, 900, 900, 900});
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[1].first, 3u);
    EXPECT_EQ(three[1].heapStart, 916u);
    EXPECT_EQ(three[1].last, 5u);
}

// Folders of one photo each whose photos all have the same length (pictures
// of one size, a camera's fixed-size frames): every photo matches every
// folder by size, and only the pairing in heap order shows which is whose.
TEST(ExfatHeapRangeTest, ManyPhotosOfOneLengthStillGiveOneHeap) {
    // 400 folders at clusters 2, 5, 8, ..., each followed by its photo, every photo 9000 bytes
    // long. For i=1 the folder lies at 2048+3*8=2072 and its photo at 2080.
    const std::uint32_t spc = 8, count = 400;
    const std::uint64_t heap = 2048;
    std::vector<CExfatDirInfo> dirs(count);
    std::vector<ExfatSignatureFile> files;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t dirCluster = 2 + i * 3, photo = dirCluster + 1;
        dirs[i].kind = 2;
        dirs[i].lba = heap + std::uint64_t{dirCluster - 2} * spc;
        dirs[i].childCount = 1;
        dirs[i].children[0] = {46, photo, 9000};
        files.push_back({46, heap + std::uint64_t{photo - 2} * spc, 9000});
    }
    std::vector<ExfatHeapRange> ranges;
    // Length alone pairs any photo with any folder; only the heap-order pairing can land all 400
    // on one heap at 2048.
    ASSERT_TRUE(HeapStartBySignatures(spc, dirs, files, ranges));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].heapStart, heap);
    EXPECT_EQ(ranges[0].first, 0u);
    EXPECT_EQ(ranges[0].last, count - 1);
}

// Cards of the given cluster sizes one after the other: directories of
// three photos each, the photos in the clusters after their folder's; the
// folders are cut by a length of `maxSpc` sectors (a sub-folder length that
// is several clusters of the smaller cards). Each card must come back as a
// range of its own directories with its own cluster size and heap.
TEST(ExfatHeapRangeTest, EachCardGetsItsOwnClusterSizeUpToTheFolderLength) {
    // One card's cluster size and the first LBA of its heap.
    struct Card {
        std::uint32_t spc;
        std::uint64_t heap;
    };
    struct Case {
        const char* what;
        std::uint32_t maxSpc;
        std::vector<Card> cards;
    };
    const Case cases[] = {
        {"folders of two clusters", 16, {{8, 2048}}},
        {"folders of eight clusters", 64, {{8, 32768}}},
        {"a 4 KiB card and a 32 KiB one of the same folder length", 64, {{8, 2048}, {64, 204800}}},
        {"a 32 KiB card and a 4 KiB one", 64, {{64, 4096}, {8, 409600}}},
        // A camera folder of 999 photos spans three 32 KiB clusters: the
        // length is no power of two, the cluster size is one that divides it.
        {"folders of three clusters", 192, {{64, 4096}}},
        {"folders of six clusters", 48, {{8, 2048}}},
    };
    for (const Case& c : cases) {
        std::vector<CExfatDirInfo> dirs;
        std::vector<ExfatSignatureFile> files;
        std::uint32_t size = 5000;
        // Each card gets six folders at clusters 5, 9, ..., 25, with their photos in the next
        // three clusters. Sizes rise by 37 from 5000 across all cards, so no two photos share a
        // length. For card {8, 2048} the first folder lies at 2048+3*8=2072.
        for (const Card& card : c.cards)
            for (std::uint32_t i = 0, cluster = 5; i < 6; ++i, cluster += 4) {
                CExfatDirInfo d;
                d.kind = 2;
                d.lba = card.heap + std::uint64_t{cluster - 2} * card.spc;
                for (std::uint32_t k = 1; k <= 3; ++k, size += 37) {
                    d.children[d.childCount++] = {46, cluster + k, size};
                    files.push_back({46, card.heap + std::uint64_t{cluster + k - 2} * card.spc, size});
                }
                dirs.push_back(d);
            }
        // Files are handed over in size order, not disk order, so the function cannot lean on
        // position to pair them.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
        std::vector<ExfatHeapRange> ranges;
        ASSERT_TRUE(HeapStartBySignatures(c.maxSpc, dirs, files, ranges)) << c.what;
        ASSERT_EQ(ranges.size(), c.cards.size()) << c.what;
        // Card k must come back as range k over pool indices 6k to 6k+5, with its own cluster size
        // and heap.
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            EXPECT_EQ(ranges[k].sectorsPerCluster, c.cards[k].spc) << c.what;
            EXPECT_EQ(ranges[k].heapStart, c.cards[k].heap) << c.what;
            EXPECT_EQ(ranges[k].first, k * 6) << c.what;
            EXPECT_EQ(ranges[k].last, k * 6 + 5) << c.what;
        }
    }
}

// The directories between two ranges that lie past the later heap's start
// (the later card's root and folders without photos) go to the later range
// alone; those before it stay with the earlier one.
TEST(ExfatHeapRangeTest, DirectoriesPastTheLaterHeapGoToItAlone) {
    // Pool indices 3 to 5 (LBAs 500, 1100, 1200) lie between the two given ranges.
    std::vector<CExfatDirInfo> pool(10);
    const std::uint64_t lbas[] = {200, 300, 400, 500, 1100, 1200, 1300, 1400, 1500, 1600};
    for (std::size_t i = 0; i < pool.size(); ++i)
        pool[i].lba = lbas[i];
    std::vector<ExfatHeapRange> ranges{{0, 2, 8, 100}, {6, 9, 64, 1000}};
    // With the later heap at 1000, LBA 500 joins the earlier range, and 1100 and 1200 join the
    // later one.
    AdjustHeapRanges(ranges, pool);
    EXPECT_EQ(ranges[0].first, 0u);
    EXPECT_EQ(ranges[0].last, 3u);
    EXPECT_EQ(ranges[1].first, 4u);
    EXPECT_EQ(ranges[1].last, 9u);
}

// Sub-directory sizes of the pool in LBA order (0: no sub-directory, each
// other one vote) against the segments the split gives: (first, spc).
TEST(ExfatClusterSizeSplitTest, CardsOfOtherClusterSizesGetTheirOwnSegments) {
    // Sizes are in bytes: 4096 is 8 sectors, 8192 is 16 and 131072 is 256. Each expected pair is a
    // segment's first index and its sectors per cluster.
    struct Case {
        const char* what;
        std::vector<std::uint32_t> sizes;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
    };
    const std::uint32_t k4 = 4096, k128 = 131072, k8 = 8192;
    const Case cases[] = {
        {"one card", {k4, 0, k4, k4, 0, k4}, {{0, 8}}},
        {"a small 128 KiB card after a small 4 KiB one", {k4, k4, 0, k4, k4, k128, 0, k128, k128, k128}, {{0, 8}, {5, 256}}},
        {"a small card before a bigger one of the pool's size",
         {k4, k4, k4, 0, k128, k128, k128, k128, k128, k128, k128, k128, k128, k128, k128},
         {{0, 8}, {4, 256}}},
        {"a grown folder or two inside a card", {k4, k8, k4, k8, k4, 0, k4, k8}, {{0, 8}}},
        {"a size that takes over the rest of the pool", {k4, k4, k4, k8, k4, k8, k8, k8, k8, k8, k8, k8, k8, k8},
         {{0, 8}, {3, 16}}},
    };
    for (const Case& c : cases) {
        std::vector<CExfatDirInfo> pool(c.sizes.size());
        for (std::size_t i = 0; i < pool.size(); ++i) {
            // LBAs 8 apart keep the pool in disk order; a zero size casts no vote.
            pool[i].lba = 1000 + i * 8;
            pool[i].smallestSubDirSize = c.sizes[i];
            pool[i].smallestSizeCount = c.sizes[i] ? 1 : 0;
        }
        std::vector<ExfatSizeSegment> segments;
        ASSERT_TRUE(SplitExfatDirsByClusterSize(pool, segments)) << c.what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const ExfatSizeSegment& s : segments)
            got.push_back({s.first, s.sectorsPerCluster});
        EXPECT_EQ(got, c.want) << c.what;
        // The last segment must always reach the pool's end, so every directory falls in some
        // segment.
        EXPECT_EQ(segments.back().last, pool.size() - 1) << c.what;
    }
}

}  // namespace
}  // namespace exfat_test

namespace exfat_test {
namespace {

// Damaged runs and summaries (as a broken saved scan may hold them) over a
// disk of noise: the search ends cleanly and its records stay readable.
TEST(LostExfatFuzzTest, RandomRunsAndSummariesEndCleanly) {
    // A fixed-seed linear congruential generator makes every round reproducible; the noise is 4096
    // sectors.
    NodeTableUnderTest table;
    std::uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    Bytes noise(4096 * 512);
    for (auto& b : noise)
        b = static_cast<std::byte>(next() >> 16);
    for (int round = 0; round < 30; ++round) {
        // Cleared every round, so runs recorded by one round cannot shadow the next round's.
        ClearExfatVisitedDirs();
        // 1 to 16 sectors. Each 32-byte entry opens with one of six fixed type bytes and the rest
        // is random, so the summariser walks plausible but broken entry sets.
        Bytes run(512 * (1 + next() % 16));
        for (std::size_t i = 0; i < run.size(); ++i)
            run[i] = i % 32 == 0 ? static_cast<std::byte>(std::array<int, 6>{0x85, 0xC0, 0xC1, 0x83, 0x05, 0}[next() % 6])
                                 : static_cast<std::byte>(next() >> 16);
        CExfatDirInfo s = summarise(run);
        // The child cap and the run's own length must bound any summary, whatever the bytes.
        EXPECT_LE(s.childCount, kExfatDirMaxChildren);
        EXPECT_LE(s.sectorsUsed, run.size() / 512);

        // 40 summaries at rising LBAs with random kinds, clusters, times and sub-directory sizes
        // from 512 up to 65536 bytes.
        std::vector<CExfatDirInfo> summaries(40);
        std::uint64_t lba = 100;
        for (CExfatDirInfo& d : summaries) {
            d.kind = next() % 3;
            lba += 1 + next() % 64;
            d.lba = lba;
            d.sectorsUsed = next() % 10 == 0 ? next() : next() % 64;  // any length a damaged file may give
            d.earliestTime = next();
            d.highestCluster = next() % 5000;
            d.smallestSubDirSize = 512u << (next() % 8);
            d.smallestSizeCount = next() % 12;
            // Up to 24 children, typed 231 or 46, with random clusters and sizes.
            d.childCount = next() % 25;
            for (std::uint32_t c = 0; c < d.childCount; ++c)
                d.children[c] = {static_cast<std::uint8_t>(next() % 2 ? 231 : 46), next() % 3000, next() % 5000, next()};
        }
        std::vector<ExfatSignatureFile> files;
        // 30 photo hits, each inside the 4096-sector noise disk.
        for (int f = 0; f < 30; ++f)
            files.push_back({46, next() % 4096, next() % 5000});
        MemoryDisk disk(noise, 0);
        std::vector<CPartInfo> results;
        platform::StatusWord state{platform::kStatusRunning};
        FindLostExfatVolumes(results, state, disk, summaries, files);
        // Any record built must be readable: listing its nodes is the check.
        for (CPartInfo& p : results) {
            EXPECT_EQ(p.fileSysType, kFsFoundExfat);
            (void)listNodes(p, false);
        }
    }
    // Leaves the shared set empty for whatever test runs next.
    ClearExfatVisitedDirs();
}

}  // namespace
}  // namespace exfat_test
