#include <gtest/gtest.h>

#include <map>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatNodeRuns.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"
#include "tests/ParseFileSystem/ParseExfat/FakeNodeTable.h"

namespace exfat_test {
namespace {

using namespace exfat;

Bytes bootOf(const TestVolume& v) { return Bytes(v.image.begin(), v.image.begin() + 512); }

TEST(ExfatVolumeTest, RootCheckConfirmsTheBootSector) {
    TestVolume withFile(3, 200);
    withFile.setRoot(fileSet(u"a.jpg", SetSpec{}));
    TestVolume fresh(3, 200);  // label, bitmap, up-case, then the end entry
    TestVolume noLabel(3, 200);
    noLabel.at(noLabel.geometry.heapOffset + 2 * 8)[0] = std::byte{0x81};
    TestVolume badFat(3, 200);
    badFat.setFat(0, 0xFFFFFFF0);
    TestVolume wipedFat(3, 200);
    std::fill_n(wipedFat.at(wipedFat.geometry.fatOffset), 512, std::byte{0});
    TestVolume junkAfter(3, 200);
    junkAfter.at(junkAfter.geometry.heapOffset + 2 * 8)[96] = std::byte{0x20};
    struct Case {
        const char* what;
        TestVolume* volume;
        bool confirmed;
    } cases[] = {
        {"a root with a file", &withFile, true},
        {"a fresh volume", &fresh, true},
        {"no label entry first", &noLabel, false},
        {"FAT does not begin F8 FF FF FF", &badFat, false},
        {"FAT's first sector wiped to zeros", &wipedFat, true},
        {"unknown entry at slot 3", &junkAfter, false},
    };
    for (const Case& c : cases) {
        MemoryDisk disk = c.volume->disk();
        EXPECT_EQ(CheckExfatRootDir(0, ByteView(bootOf(*c.volume)), disk), c.confirmed) << c.what;
    }
    MemoryDisk unreadable = fresh.disk();
    unreadable.failLbas.push_back(fresh.geometry.clusterToLba(TestVolume::kRootCluster));
    EXPECT_FALSE(CheckExfatRootDir(0, ByteView(bootOf(fresh)), unreadable));
    MemoryDisk fatUnreadable = fresh.disk();
    fatUnreadable.failLbas.push_back(fresh.geometry.fatLba());
    EXPECT_TRUE(CheckExfatRootDir(0, ByteView(bootOf(fresh)), fatUnreadable)) << "the FAT's first sector unreadable";
}

TEST(ExfatVolumeTest, VolumeBeyondTwoTebibytesIsConfirmed) {
    const std::uint64_t start = (1ull << 32) + 2048;
    TestVolume v(3, 200, start);
    v.setRoot(fileSet(u"far.jpg", SetSpec{}));
    MemoryDisk disk = v.disk();
    EXPECT_TRUE(CheckExfatRootDir(start, ByteView(bootOf(v)), disk));
    // The same volume looked for at the low half of its start is not there.
    EXPECT_FALSE(CheckExfatRootDir(2048, ByteView(bootOf(v)), disk));
}

TEST(ExfatVolumeTest, RecordsFromTheBootSector) {
    TestVolume v(3, 200, 4096);
    v.setRoot({}, u"\u76f8\u673aCARD");
    MemoryDisk disk = v.disk();
    CPartInfo part;
    part.displayName = "stale";
    ASSERT_TRUE(MakeExfatPartInfo(part, ByteView(bootOf(v)), disk, 4096));
    EXPECT_EQ(part.startLba, 4096u);
    EXPECT_EQ(part.sectorCount, v.geometry.volumeLength);
    EXPECT_EQ(part.fileSysType, kFsExfat);
    EXPECT_EQ(part.label, "\xe7\x9b\xb8\xe6\x9c\xba" "CARD");
    EXPECT_EQ(part.displayName, "");
    EXPECT_EQ(part.bootSector[0], 0xEB);

    CPartInfo templ;
    templ.diskNumber = 3;
    templ.freeSectors = 99;
    CPartInfo local;
    ASSERT_TRUE(MakeExfatLocalDisk(local, ByteView(bootOf(v)), templ, disk, 4096, 1000));
    EXPECT_EQ(local.diskNumber, 3u);
    EXPECT_EQ(local.sectorCount, 1000u) << "the region is smaller than the volume";
    EXPECT_EQ(local.deviceKind, kDevPartition);
    EXPECT_EQ(local.openPath, "/dev/memory");
    EXPECT_EQ(local.displayName, local.label);
    EXPECT_EQ(local.freeSectors, 1000u) << "the bitmap's 1576 free sectors, no more than the region";

    SetLangText("LocalDisk", "Local disk");
    TestVolume unnamed(3, 200);
    unnamed.setRoot({}, u"");
    MemoryDisk unnamedDisk = unnamed.disk();
    ASSERT_TRUE(MakeExfatLocalDisk(local, ByteView(bootOf(unnamed)), templ, unnamedDisk, 0, 1ull << 40));
    EXPECT_EQ(local.sectorCount, unnamed.geometry.volumeLength);
    EXPECT_EQ(local.label, "");
    EXPECT_EQ(local.displayName, "Local disk");
    EXPECT_EQ(local.freeSectors, (200u - 3) * 8) << "all but the bitmap, the up-case table and the root";
    ClearLangTexts();
}

TEST(ExfatVolumeTest, FreeSpaceIsWhatTheBitmapLeavesClearOrUnknown) {
    TestVolume v(3, 203, 2048);  // the bitmap's last byte holds clusters 202 to 204
    v.alloc(10);
    // That byte all set: 3 clusters, and 5 bits past the heap that are none.
    v.at(v.geometry.heapOffset)[25] = std::byte{0xFF};
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    ASSERT_TRUE(GetExfatFreeSpace(part, disk));
    EXPECT_EQ(part.freeSectors, (203u - 3 - 10 - 3) * 8);

    // Where the bitmap cannot give the count, the record says so: 0 would
    // call the volume full.
    std::byte* bitmapEntry = v.at(v.geometry.heapOffset + 2 * 8) + 32;
    struct Case {
        const char* what;
        std::uint32_t entryType;
        std::uint32_t length;
        bool unreadable;
    } cases[] = {
        {"a bitmap sector the disk cannot give", 0x81, 26, true},
        {"a bitmap shorter than the heap", 0x81, 25, false},
        {"no bitmap entry", 0x82, 26, false},
    };
    for (const Case& c : cases) {
        bitmapEntry[0] = static_cast<std::byte>(c.entryType);
        writeLe<std::uint32_t>(MutableByteView(bitmapEntry, 32), kBitmapLengthOffset, c.length);
        MemoryDisk damaged = v.disk();
        if (c.unreadable)
            damaged.failLbas.push_back(v.geometry.clusterToLba(TestVolume::kBitmapCluster));
        part.freeSectors = 5;
        EXPECT_FALSE(GetExfatFreeSpace(part, damaged)) << c.what;
        EXPECT_FALSE(part.FreeSpaceKnown()) << c.what;
    }
}

TEST(ExfatVolumeTest, FatAndBitmapBuffersHoldWhatTheClustersNeed) {
    TestVolume v(3, 200);
    // A damaged FAT length: the buffer is still only what 200 clusters need.
    writeLe<std::uint32_t>(MutableByteView(v.image.data(), 512), kFatLengthOffset, kMaxFatSectors);
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    ReadExfatFat(part, disk);
    EXPECT_EQ(part.tables->fatSize, 1024u);  // 202 entries of 4 bytes in whole sectors
    EXPECT_EQ(leAt<std::uint32_t>(asBytes(part.tables->fat, 4), 0), 0xFFFFFFF8u);
    ReadExfatBitmap(part, disk);
    EXPECT_EQ(part.tables->secondSize, 25u);

    // A FAT too large to hold is not read; a bitmap entry claiming 4 GiB is cut.
    writeLe<std::uint32_t>(MutableByteView(v.image.data(), 512), kFatLengthOffset, kMaxFatSectors + 1);
    std::byte* bitmapEntry = v.at(v.geometry.heapOffset + 2 * 8) + 32;
    writeLe<std::uint32_t>(MutableByteView(bitmapEntry, 32), kBitmapLengthOffset, 0xFFFFFFFF);
    CPartInfo second = v.record();
    MemoryDisk disk2 = v.disk();
    ReadExfatFat(second, disk2);
    EXPECT_EQ(second.tables->fat, nullptr);
    ReadExfatBitmap(second, disk2);
    EXPECT_EQ(second.tables->secondSize, 25u);
}

TEST(ExfatVolumeTest, NodeRunsAreDeviceLbasMergedAcrossClusters) {
    TestVolume v(3, 200, 2048);
    CPartInfo part = v.record();
    std::vector<std::uint32_t> frag{10, 11, 40, 12};
    v.chain(frag);
    MemoryDisk disk = v.disk();
    ReadExfatFat(part, disk);
    ReadExfatBitmap(part, disk);

    CFileNode node{};
    node.startCluster = 10;
    node.size = 10000;
    DataRunList runs{CDataRun{0, 0, 7, 1}};
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, node));
    ASSERT_EQ(runs.size(), 2u) << "the list is not emptied first";
    EXPECT_EQ(runs[1].startLba, 2048 + v.geometry.heapOffset + 8 * 8ull);
    EXPECT_EQ(runs[1].sectorCount, 24u) << "10000 bytes need 3 clusters of 8 sectors";

    node.flags = kNodeFragments;
    node.size = 4 * 4096;
    runs.clear();
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, node));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].sectorCount, 16u);
    EXPECT_EQ(runs[1].startLba, v.geometry.clusterToLba(40));
    EXPECT_EQ(runs[2].startLba, v.geometry.clusterToLba(12));

    node.startCluster = 1;
    runs.clear();
    EXPECT_FALSE(GetExfatNodeRuns(runs, part, node));
    EXPECT_TRUE(runs.empty());
}

// A FAT sector that cannot be read is told of, and a live chain through it
// ends there; a chained file whose FAT is not in memory at all is a guess.
TEST(ExfatVolumeTest, LostFatSectorsAreToldAndEndLiveChains) {
    TestVolume v(3, 200, 2048);
    v.chain({10, 11, 40, 12});
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    disk.failLbas.push_back(v.geometry.fatLba());
    (void)TakeParseReadLosses();
    ReadExfatFat(part, disk);
    std::vector<ParseReadLoss> losses = TakeParseReadLosses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].what, "FAT");
    EXPECT_EQ(losses[0].lba, v.geometry.fatLba());
    EXPECT_EQ(losses[0].sectors, 1u);

    CFileNode node{};
    node.startCluster = 10;
    node.size = 4 * 4096;
    node.flags = kNodeFragments | kNodeInUse;  // a live file
    DataRunList runs;
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, node));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].sectorCount, 8u) << "cluster 10's entry reads free: the chain ends";
    EXPECT_FALSE(AnyRunGuessed(runs));

    part.tables->freeFat();
    runs.clear();
    ASSERT_TRUE(GetExfatNodeRuns(runs, part, node));
    EXPECT_EQ(runs[0].sectorCount, 32u);
    EXPECT_TRUE(AnyRunGuessed(runs)) << "no FAT: taken as contiguous, a guess";
}

// An allocation bitmap that cannot be read whole is told of and not kept:
// the clusters it lost would read as free, a live file's as a deleted one's.
TEST(ExfatVolumeTest, LostBitmapSectorsAreToldAndNoBitmapIsKept) {
    TestVolume v(1, 8000);  // a bitmap of 1000 bytes: two sectors of its cluster
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    const std::uint64_t second = v.geometry.clusterToLba(TestVolume::kBitmapCluster) + 1;
    disk.failLbas.push_back(second);
    (void)TakeParseReadLosses();
    ReadExfatBitmap(part, disk);
    std::vector<ParseReadLoss> losses = TakeParseReadLosses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].what, "allocation bitmap");
    EXPECT_EQ(losses[0].lba, second);
    EXPECT_EQ(losses[0].sectors, 1u);
    EXPECT_EQ(part.tables->second, nullptr);
    EXPECT_EQ(part.tables->secondSize, 0u);

    MemoryDisk whole = v.disk();
    ReadExfatBitmap(part, whole);
    EXPECT_TRUE(TakeParseReadLosses().empty());
    EXPECT_EQ(part.tables->secondSize, 1000u);
}

TEST(ExfatVolumeTest, StopAfterTheFatEndsTheParse) {
    ClearExfatVisitedDirs();
    NodeTableUnderTest table;
    TestVolume v(3, 200);
    v.setRoot(fileSet(u"a.jpg", SetSpec{}));
    CPartInfo part = v.record();
    MemoryDisk disk = v.disk();
    platform::StatusWord stopped{platform::kStatusStopRequested};
    EXPECT_FALSE(ParseExfatVolume(stopped, part, disk));
    EXPECT_NE(part.tables->fat, nullptr);
    EXPECT_EQ(part.tables->second, nullptr);
    EXPECT_EQ(table.stored(), 0u);
}

// What the parse leaves for the save engine: which runs another claimant
// holds too. Two live files from one first cluster, a live file in a
// folder's or the up-case table's clusters, a deleted file whose clusters a
// live one took or the bitmap marks used, a live file in clusters the
// bitmap calls free, a chained file whose link was sent into a cluster
// both the FAT and the bitmap call free (not one whose last cluster's bit
// alone is clear); with the bitmap unreadable, told, only the live files'
// claims are known.
TEST(ExfatVolumeTest, ClaimsTellRunsAnotherClaimantHolds) {
    ClearExfatVisitedDirs();
    NodeTableUnderTest table;
    TestVolume v(3, 200);
    const std::uint32_t a = v.alloc(2), c = v.alloc(1), reused = v.alloc(1), stray = v.alloc(1);
    const std::uint32_t sub = v.addDir(fileSet(u"inner.txt", SetSpec{false, false, true, v.alloc(1), 100}));
    auto file = [](std::uint32_t cluster, std::uint64_t length, bool deleted = false) {
        return SetSpec{false, deleted, true, cluster, length};
    };
    // strayed.bin's first link one bit off, into a free cluster between
    // clusters in use (its FAT entry free too); lonebit.bin's last
    // cluster's bitmap bit cleared alone.
    const std::uint32_t strayed = v.alloc(2), hole = v.alloc(1);
    (void)v.alloc(1);  // in use, between the hole and lonebit.bin
    const std::uint32_t lone = v.alloc(2);
    auto clearBit = [&](std::uint32_t cluster) {
        v.at(v.geometry.heapOffset)[(cluster - 2) / 8] &= static_cast<std::byte>(~(1u << ((cluster - 2) % 8)));
    };
    v.setFat(strayed, hole);
    clearBit(hole);
    v.chain({lone, lone + 1});
    clearBit(lone + 1);
    auto chained = [](std::uint32_t cluster, std::uint64_t length) {
        return SetSpec{false, false, false, cluster, length};
    };
    v.setRoot(concat({fileSet(u"a.bin", file(a, 8192)), fileSet(u"b.bin", file(a, 4096)),
                      fileSet(u"c.bin", file(c, 4096)), fileSet(u"new.bin", file(reused, 4096)),
                      fileSet(u"old.bin", file(reused, 4096, true)), fileSet(u"stray.bin", file(stray, 4096, true)),
                      fileSet(u"free.bin", file(150, 4096, true)), fileSet(u"moved.bin", file(160, 4096)),
                      fileSet(u"inup.bin", file(TestVolume::kUpcaseCluster, 512)), fileSet(u"insub.bin", file(sub, 4096)),
                      fileSet(u"sub", SetSpec{true, false, true, sub, 4096}),
                      fileSet(u"strayed.bin", chained(strayed, 8192)), fileSet(u"lonebit.bin", chained(lone, 8192))}));
    const struct {
        const char* name;
        bool contested;
        bool withoutBitmap;
    } cases[] = {
        {"a.bin", true, true}, {"b.bin", true, true}, {"c.bin", false, false}, {"new.bin", false, false},
        {"old.bin", true, true}, {"stray.bin", true, false}, {"free.bin", false, false},
        {"inup.bin", true, true}, {"insub.bin", true, true}, {"inner.txt", false, false},
        {"moved.bin", true, false}, {"strayed.bin", true, false}, {"lonebit.bin", false, false},
    };
    // Sound, its bitmap unreadable, and its bitmap entry's cluster one bit
    // off (zeros there, read as the bitmap: it is not the volume's, for it
    // leaves the volume's own clusters clear, and calls nothing free).
    for (int mode : {0, 1, 2}) {
        const bool bitmapLost = mode != 0;
        if (mode == 2)
            writeLe<std::uint32_t>(MutableByteView(v.at(v.geometry.heapOffset + 2 * 8), 512), 32 + 20,
                                   TestVolume::kBitmapCluster ^ 0x80);
        CPartInfo part = v.record();
        MemoryDisk disk = v.disk();
        if (mode == 1)
            disk.failLbas.push_back(v.geometry.clusterToLba(TestVolume::kBitmapCluster));
        (void)TakeParseReadLosses();
        platform::StatusWord run{platform::kStatusRunning};
        ClearExfatVisitedDirs();
        ASSERT_TRUE(ParseExfatPartFrom(part, run, disk));
        EXPECT_EQ(TakeParseReadLosses().size(), mode == 1 ? 1u : 0u);
        ASSERT_NE(part.tables->claims, nullptr);
        for (const auto& k : cases) {
            const CFileNode* node = nullptr;
            for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount && !node; ++id) {
                const CFileNode* n = table.GetFileNode(part, id);
                if (n && NodeName(*n) == utf8ToUtf16(k.name))
                    node = n;
            }
            ASSERT_NE(node, nullptr) << k.name;
            DataRunList runs;
            ASSERT_TRUE(GetExfatNodeRuns(runs, part, *node)) << k.name;
            MarkContestedRuns(part, *node, runs);
            EXPECT_EQ(AnyRunUntrusted(runs), bitmapLost ? k.withoutBitmap : k.contested)
                << k.name << (mode == 1 ? ", bitmap lost" : mode == 2 ? ", bitmap elsewhere" : "");
        }
        part.tables->freeAll();
    }
}

// A set whose checksum fails is damaged in some field, its lengths or its
// first cluster maybe: what it claims never contests a sound file. a.bin
// (3000 bytes, one cluster) lies before b.bin and c.bin; one field of its
// stream entry is changed. A length that runs over the sound files'
// clusters is the damaged one when the other fits a.bin's own: a.bin keeps
// that, whole. The same lengths with the checksum made anew are what the
// system wrote: a.bin then holds b.bin's and c.bin's clusters too (it reads
// zeros there, past its valid-data length), and they are not whole.
TEST(ExfatVolumeTest, AnUnprovedSetNeverContestsSoundFiles) {
    TestVolume base(3, 200);
    const std::uint32_t a = base.alloc(1), b = base.alloc(1), c = base.alloc(3);
    SetSpec aSpec{false, false, true, a, 3000};
    struct Case {
        const char* what;
        std::size_t offset;  // in a.bin's stream entry
        std::uint64_t value;
        bool checksumAnew;
        std::uint64_t size;  // a.bin's
        bool aWhole, othersWhole;
    };
    const Case cases[] = {
        {"nothing changed", 24, 3000, false, 3000, true, true},
        {"its data length's bit 19", 24, 3000 | (1u << 19), false, 3000, true, true},
        {"its data length's bit 13", 24, 3000 | (1u << 13), false, 3000, true, true},
        {"its data length past the volume", 24, 3000 | (1ull << 40), false, 3000, true, true},
        {"its data length's bit 19, the checksum made anew", 24, 3000 | (1u << 19), true, 3000 | (1u << 19), true,
         false},
        {"its first cluster c.bin's", 20, 0, false, 3000, false, true},
        {"a time byte", -1u, 0, false, 3000, true, true},
    };
    NodeTableUnderTest table;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestVolume v = base;
        Bytes aSet = fileSet(u"a.bin", aSpec);
        MutableByteView stream(aSet.data() + 32, 32);
        if (k.offset == 20)
            writeLe<std::uint32_t>(stream, 20, c);
        else if (k.offset == 24)
            writeLe<std::uint64_t>(stream, 24, k.value);
        else
            aSet[8] ^= std::byte{1};
        if (k.checksumAnew)
            writeLe<std::uint16_t>(MutableByteView(aSet), 2, setChecksum(aSet));
        v.setRoot(concat({aSet, fileSet(u"b.bin", SetSpec{false, false, true, b, 4096}),
                          fileSet(u"c.bin", SetSpec{false, false, true, c, 10000})}));
        CPartInfo part = v.record();
        MemoryDisk disk = v.disk();
        platform::StatusWord run{platform::kStatusRunning};
        ClearExfatVisitedDirs();
        ASSERT_TRUE(ParseExfatPartFrom(part, run, disk));
        std::map<std::string, bool> whole;
        for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
            const CFileNode* n = table.GetFileNode(part, id);
            if (!n || !n->name)
                continue;
            DataRunList runs;
            ASSERT_TRUE(GetExfatNodeRuns(runs, part, *n));
            MarkContestedRuns(part, *n, runs);
            const std::string name = utf16ToUtf8(NodeName(*n));
            whole[name] = !AnyRunUntrusted(runs) && !(n->flags & kNodeDamaged);
            if (name == "a.bin") {
                EXPECT_EQ(n->size, k.size);
            }
        }
        EXPECT_EQ(whole["a.bin"], k.aWhole);
        EXPECT_EQ(whole["b.bin"], k.othersWhole);
        EXPECT_EQ(whole["c.bin"], k.othersWhole);
        part.tables->freeAll();
    }
}

// One flipped bit in the main boot sector, the backup 12 sectors on sound:
// the volume is read by its backup and says so; a damage the checksum
// alone sees (a flipped bit in a sector the volume is not read by) costs
// nothing and tells nothing; both regions damaged tells that the listing
// may lack what the volume holds. Each through the record a found boot
// sector builds (MakeExfatPartInfo, as the scan and the partition walk
// build theirs) and its parse.
TEST(ExfatVolumeTest, TheBootRegionThatChecksOutIsRead) {
    constexpr std::uint64_t kStart = 2048;
    constexpr std::size_t kBackup = 12 * 512;
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::uint8_t>> flips;  // byte of the volume, bits
        bool backupGone;
        bool readBackup;  // else the main boot sector
        BrokenKind told;  // None: nothing told
        bool listed;      // the file is listed
        bool mainUnreadable = false;
    };
    const Case cases[] = {
        {"sound", {}, false, false, BrokenKind::None, true},
        {"the root cluster's top bit", {{kRootClusterOffset + 3, 0x80}}, false, true, BrokenKind::BootSectorFromBackup,
         true},
        {"the heap offset's low bit", {{kHeapOffsetOffset, 0x01}}, false, true, BrokenKind::BootSectorFromBackup, true},
        {"the cluster shift", {{kClusterShiftOffset, 0x01}}, false, true, BrokenKind::BootSectorFromBackup, true},
        {"\"EXFAT\" misspelt: no exFAT sector at all", {{4, 0x01}}, false, true, BrokenKind::BootSectorFromBackup,
         true},
        {"the checksum sector", {{11 * 512 + 7, 0x10}}, false, false, BrokenKind::None, true},
        {"an extended boot sector", {{3 * 512 + 40, 0x01}}, false, false, BrokenKind::None, true},
        {"the backup's root cluster", {{kBackup + kRootClusterOffset + 3, 0x80}}, false, false, BrokenKind::None, true},
        {"both: the main's root cluster, the backup's serial",
         {{kRootClusterOffset + 3, 0x80}, {kBackup + 100, 0x01}}, false, true, BrokenKind::BootSectorDamaged, true},
        {"both: the root clusters", {{kRootClusterOffset + 3, 0x80}, {kBackup + kRootClusterOffset + 3, 0x40}}, false,
         false, BrokenKind::RootClusterOutside, false},
        {"the main's serial, no backup", {{100, 0x01}}, true, false, BrokenKind::None, true},
        {"the main's root cluster, no backup", {{kRootClusterOffset + 3, 0x80}}, true, false,
         BrokenKind::BootSectorDamaged, false},
        // A read failure, not damage: read from the backup as ever, and told
        // where the read failed.
        {"the main boot sector unreadable", {}, false, true, BrokenKind::None, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearExfatVisitedDirs();
        NodeTableUnderTest table;
        TestVolume v(3, 200, kStart);
        v.setRoot(fileSet(u"a.jpg", SetSpec{}));
        v.sealBootRegions();
        if (c.backupGone)
            std::fill_n(v.at(12), 12 * 512, std::byte{0});
        for (const auto& [at, bits] : c.flips)
            v.image[at] ^= std::byte{bits};
        MemoryDisk disk = v.disk();
        if (c.mainUnreadable)
            disk.failLbas.push_back(kStart);
        const ExfatBootChoice choice = ChooseExfatBootRegion(disk, kStart);
        EXPECT_TRUE(choice.exfat);
        EXPECT_EQ(choice.fromBackup, c.told == BrokenKind::BootSectorFromBackup || c.mainUnreadable);
        const ByteView read = ByteView(choice.sector);
        EXPECT_TRUE(SameExfatBootSector(read, ByteView(v.image).subspan(c.readBackup ? kBackup : 0, 512)));

        // The record of the sector the scan or the table finds at the start.
        CPartInfo part;
        const ByteView found = ByteView(v.image).subspan(c.mainUnreadable ? kBackup : 0, 512);
        ASSERT_TRUE(MakeExfatPartInfo(part, found, disk, kStart));
        EXPECT_TRUE(SameExfatBootSector(asBytes(part.bootSector.data(), 512), read));
        part.openPath = "/dev/memory";
        (void)TakeParseReadLosses();
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ParseExfatPartFrom(part, run, disk));
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        if (c.told == BrokenKind::None) {
            EXPECT_TRUE(losses.empty()) << losses.front().broken;
        } else {
            EXPECT_TRUE(std::any_of(losses.begin(), losses.end(),
                                    [&](const ParseReadLoss& l) { return l.brokenKind == c.told; }));
        }
        if (c.told == BrokenKind::BootSectorFromBackup) {
            ASSERT_EQ(losses.size(), 1u);
            EXPECT_TRUE(IsParseNotice(losses.front()));
            EXPECT_EQ(losses.front().broken, "the boot sector at LBA 2048 is damaged; its backup at LBA 2060 was used");
        }
        ListedNode node;
        EXPECT_EQ(findNode(part, "a.jpg", node), c.listed);
        part.tables->freeAll();
    }
}

// A main boot sector that no longer reads as exFAT is replaced by a sound
// backup only when the backup's root folder lies where the start says: the
// backup region of a volume 12 sectors further on is not this start's.
TEST(ExfatVolumeTest, ABackupStandsInOnlyForItsOwnStart) {
    TestVolume v(3, 200, 2048);
    v.setRoot(fileSet(u"a.jpg", SetSpec{}));
    v.sealBootRegions();
    std::fill_n(v.at(0), 512, std::byte{0});
    MemoryDisk disk = v.disk();
    EXPECT_TRUE(ChooseExfatBootRegion(disk, 2048).fromBackup);
    EXPECT_FALSE(ChooseExfatBootRegion(disk, 2048 - 12).exfat) << "the main region read as another start's backup";
}

}  // namespace
}  // namespace exfat_test
