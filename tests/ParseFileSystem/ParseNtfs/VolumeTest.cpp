// The parser over whole (small) volumes written to image files: the $MFT
// walk, the mirror fallback, stopping, label, free space and file content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "Base/PackedTime.h"
#include "Base/TextUtil.h"
#include "NodeTableDouble.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"
#include "ParseFileSystem/ParseNtfs/LostRecordNames.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "FoundTestVolume.h"
#include "tests/support/FakeBlockDevices.h"
#include "TestVolume.h"

namespace {

using namespace ntfs_test;
using testing::_;

class VolumeTest : public testing::Test {
protected:
    ~VolumeTest() override {
        if (part_.tables)
            part_.tables->freeAll();
        if (disk_.IsOpen())
            CloseDisk(disk_);
        if (!path_.empty())
            std::filesystem::remove(path_);
        ntfs::SetScanHooks({});
        (void)ntfs::TakeIndexAllocLbas();
        (void)ntfs::TakeMftRuns();
    }

    // Writes the volume and makes the partition record for it.
    void open(const TestVolume& volume) {
        path_ = volume.write(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(OpenDisk(path_, disk_));
        const VolumeBuilder& b = volume.builder;
        auto boot = makeBootSector(b.params());
        ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk_, asBytes(boot.data(), boot.size()), part_, b.partStartLba()));
        part_.openPath = path_;
    }

    const CFileNode* node(std::uint32_t id) { return table_.GetFileNode(part_, id); }
    std::string nameOf(std::uint32_t id) {
        const CFileNode* n = node(id);
        return n ? utf16ToUtf8(n->name) : "";
    }
    Bytes content(const CFileNode& n) {
        Bytes out;
        platform::StatusWord run{platform::kStatusRunning};
        EXPECT_TRUE(ntfs::ReadNtfsData(disk_, part_, n, run, ~0ull, [&](ByteView piece) {
            auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
            out.insert(out.end(), p, p + piece.size());
            return true;
        }));
        return out;
    }
    // Walks the whole $MFT; the ids of the stored nodes by name.
    std::map<std::string, std::uint32_t> walk() {
        DataRunList runs;
        EXPECT_TRUE(ntfs::GetMftRuns(disk_, part_, runs));
        platform::StatusWord run{platform::kStatusRunning};
        EXPECT_TRUE(ntfs::WalkMft(run, disk_, part_, runs));
        return ids();
    }
    std::map<std::string, std::uint32_t> ids() {
        std::map<std::string, std::uint32_t> out;
        for (std::uint32_t id = 0; id < part_.nodes().nodeCount; ++id)
            if (node(id))
                out[nameOf(id)] = id;
        return out;
    }
    // The node named `name` has runs, and they are marked contested (another
    // file's claim covers them) or not, as the views ask.
    void expectContested(const std::string& name, bool contested) {
        auto byName = ids();
        ASSERT_EQ(byName.count(name), 1u) << name;
        const CFileNode* n = node(byName[name]);
        DataRunList runs;
        ASSERT_TRUE(ntfs::GetNtfsNodeRuns(part_, *n, runs)) << name;
        MarkContestedRuns(part_, *n, runs);
        EXPECT_EQ(AnyRunUntrusted(runs), contested) << name;
    }

    NodeTableDouble table_;
    CPartInfo part_;
    CDiskHandle disk_;
    std::string path_;
};

TEST_F(VolumeTest, WalkStoresEveryRecordAtItsNumber) {
    TestVolume volume;
    open(volume);
    auto byName = walk();
    EXPECT_EQ(byName["docs"], 64u);
    EXPECT_EQ(byName["a.bin"], 65u);
    EXPECT_EQ(byName["small.txt"], 66u);
    EXPECT_EQ(byName["old.jpg"], 67u);
    EXPECT_EQ(byName["gone"], 68u);
    EXPECT_EQ(byName["x.txt"], 69u);
    EXPECT_EQ(byName["$Volume"], 3u);
    // $MFT and $AttrDef go after the highest record; id 4 stays free.
    EXPECT_EQ(node(4), nullptr);
    EXPECT_GT(byName["$MFT"], volume.lastRecord);
    EXPECT_GT(byName["$AttrDef"], volume.lastRecord);
    EXPECT_EQ(part_.nodes().nodeCount, volume.lastRecord + 3);

    EXPECT_EQ(node(64)->kind(), kKindFolder);
    EXPECT_EQ(node(65)->kind(), kKindFile);
    EXPECT_EQ(node(65)->parentId, 64u);
    EXPECT_EQ(node(67)->kind(), kKindDeletedFile);
    EXPECT_EQ(node(68)->kind(), kKindDeletedFolder);
    EXPECT_EQ(node(69)->kind(), kKindDeletedFile);
    EXPECT_EQ(node(69)->parentId, 68u);
    EXPECT_EQ(FormatPackedTimeIso(node(65)->ctime), "2023-05-06 07:08:09");
    EXPECT_EQ(FormatPackedTimeIso(node(65)->mtime), "2024-01-02 03:04:05");
    EXPECT_EQ(node(65)->size, volume.fragmented.size());
    // A resident file starts at its own FILE record.
    EXPECT_EQ(node(66)->startLba, volume.builder.recordLba(66));
    EXPECT_TRUE(node(66)->flags & kNodeResident);
}

TEST_F(VolumeTest, ContentReadsThroughExtentsHolesAndResidentValues) {
    const std::pair<std::uint16_t, std::uint8_t> geometries[] = {{512, 1}, {512, 8}, {512, 128}, {4096, 1}, {4096, 8}};
    for (auto [bps, spc] : geometries) {
        SCOPED_TRACE(testing::Message() << bps << " bytes per sector, " << int{spc} << " per cluster");
        TestVolumeOptions o;
        o.boot.bytesPerSector = bps;
        o.boot.sectorsPerCluster = spc;
        o.boot.totalSectors = 0x40000 * 512 / bps / 2;
        o.partStartLba = 2048;
        TestVolume volume(o);
        open(volume);
        walk();
        ASSERT_NE(node(65), nullptr);
        EXPECT_EQ(node(65)->startLba, volume.fragmentedLba);
        EXPECT_EQ(content(*node(65)), volume.fragmented);
        EXPECT_EQ(content(*node(66)), volume.resident);
        EXPECT_EQ(content(*node(67)), volume.deleted);
        part_.tables->freeAll();
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
}

TEST_F(VolumeTest, DamagedMftRecordZeroIsReadFromTheMirror) {
    TestVolume volume;
    volume.builder.zeroRecord(0);
    open(volume);
    auto byName = walk();
    EXPECT_EQ(byName["a.bin"], 65u);
    EXPECT_EQ(byName.count("$MFT"), 0u);  // its own record is gone
    EXPECT_EQ(content(*node(65)), volume.fragmented);

    DataRunList runs;
    volume.builder.zeroRecord(0);
    EXPECT_TRUE(ntfs::GetMftMirrRuns(disk_, part_, runs));
}

// A record keeps its place in $MFT: one whose header claims another's
// number displaces nothing, and one whose header or update sequence fails
// is read from its attributes, marked damaged and told; the others stay
// as they were.
TEST_F(VolumeTest, DamagedRecordHeadersKeepTheirPlaceAndAreTold) {
    struct Case {
        const char* what;
        std::size_t at;
        Bytes bytes;
        const char* broken;
    };
    const Case cases[] = {
        {"the number of a.bin's record", 0x2C, {65, 0, 0, 0}, "its header is damaged"},
        {"BAAD", 0, {'B', 'A', 'A', 'D'}, "its header is damaged"},
        {"a bit of the magic", 0, {'F', 'I', 'L', 'G'}, "its header is damaged"},
        {"the magic's first byte lost", 0, {0}, "its header is damaged"},
        {"a torn sector", 0x3FE, {0x08, 0x00}, "its update sequence does not match"},
    };
    const std::uint64_t t = fileTime(2023, 5, 6, 7, 8, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume volume;
        auto rec = RecordBuilder(66, 1).standardInfo(t, t).fileName(5, u"small.txt", 3).residentData(volume.resident)
                       .build();
        std::copy(c.bytes.begin(), c.bytes.end(), rec.begin() + static_cast<std::ptrdiff_t>(c.at));
        volume.builder.setRecord(66, rec);
        open(volume);
        (void)TakeParseReadLosses();
        auto byName = walk();
        EXPECT_EQ(byName["a.bin"], 65u);
        EXPECT_EQ(byName["small.txt"], 66u);
        EXPECT_EQ(node(65)->flags & kNodeDamaged, 0);
        ASSERT_NE(node(66), nullptr);
        EXPECT_TRUE(node(66)->flags & kNodeDamaged);
        EXPECT_EQ(content(*node(66)), volume.resident);
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].what, "FILE record 66");
        EXPECT_EQ(losses[0].nodeId, 66u);
        EXPECT_EQ(losses[0].broken, c.broken);
        part_.tables->freeAll();
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
}

// A run list in $MFT's own record that cannot be the table's is as good as
// unreadable: the extents and the $MFT node come from the $MFTMirr copy,
// and the parse tells the damage. Walked as it stands, the first case alone
// sent the walk over 2^32 clusters.
TEST_F(VolumeTest, AnImpossibleMftRunListIsTakenFromTheMirrorAndTold) {
    const std::uint64_t mft = 16, clusters = 20;  // the test volume's $MFT: 80 KiB in 4 KiB clusters at 16
    struct Case {
        const char* what;
        Bytes pairs;
        std::uint64_t lastVcn;
    };
    const Case cases[] = {
        {"a length of 2^32 - 1 clusters", runList({{0xFFFFFFFF, mft}}), clusters - 1},
        {"runs past the volume's end", runList({{clusters, 0x10000}}), clusters - 1},
        {"more VCNs than the runs cover", runList({{clusters, mft}}), 2 * clusters - 1},
        {"a start elsewhere than the boot sector says", runList({{clusters, mft + 100}}), clusters - 1},
        {"a hole", runList({{4, mft}, {clusters - 4, 0}}), clusters - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume volume;
        ASSERT_EQ(volume.builder.recordCapacity(), clusters * 4);
        volume.builder.setMftRecord(0, RecordBuilder(0, 1)
                                           .standardInfo(1, 1)
                                           .fileName(5, u"$MFT", 3)
                                           .dataPiece(c.pairs, 0, c.lastVcn, clusters * 4096, clusters * 4096)
                                           .build());
        open(volume);
        (void)TakeParseReadLosses();
        (void)ntfs::TakeMftRuns();
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ntfs::ParseNtfsPart(run, part_));
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].what, "$MFT record 0");
        EXPECT_EQ(losses[0].lba, volume.builder.recordLba(0));
        EXPECT_EQ(losses[0].sectors, 0u);
        EXPECT_EQ(losses[0].broken, "its run list is impossible");

        const DataRunList told = ntfs::TakeMftRuns();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front().startLba, volume.builder.clusterLba(mft));
        EXPECT_EQ(told.front().sectorCount, clusters * 8);
        auto byName = ids();
        ASSERT_EQ(byName["a.bin"], 65u);
        EXPECT_EQ(content(*node(65)), volume.fragmented);
        ASSERT_EQ(byName.count("$MFT"), 1u);
        DataRunList mftNode;
        ASSERT_TRUE(ntfs::GetNtfsNodeRuns(part_, *node(byName["$MFT"]), mftNode));
        ASSERT_EQ(mftNode.size(), 1u);
        EXPECT_EQ(mftNode[0].sectorCount, clusters * 8);

        part_.tables->freeAll();
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
}

// A lost FILE record is named by the index blocks of the folders, read
// again within a bound of reads. A hole in a folder's index allocation
// holds no block, and no block past its $BITMAP's bits is in use: both are
// passed at once, however long (here 100 runs of 2^32 - 1 clusters each,
// block by block a walk without end).
TEST_F(VolumeTest, LostRecordsAreNamedPastLongRunsOfNoBlocks) {
    const std::uint64_t t = fileTime(2024, 1, 2, 3, 4, 5), indx = 310;
    // An attribute named "$I30" whose header (0x18 resident, 0x40 not) is
    // followed by its name, then by its value or mapping pairs.
    auto named = [](std::size_t header, const Bytes& rest) {
        Bytes a(header + 8, 0);
        a[8] = header == 0x40 ? 1 : 0;  // non-resident
        a[9] = 4;
        putLe(&a[0x0A], header, 2);
        const std::u16string name = u"$I30";
        for (std::size_t i = 0; i < name.size(); ++i)
            putLe(&a[header + 2 * i], name[i], 2);
        if (header == 0x40) {
            putLe(&a[0x20], header + 8, 2);  // the mapping pairs after the name
        } else {
            putLe(&a[0x10], rest.size(), 4);
            putLe(&a[0x14], header + 8, 2);
        }
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    };
    Bytes root(0x30, 0);  // an index root of 4 KiB blocks whose one entry is the last
    putLe(&root[0x00], 0x30, 4);
    putLe(&root[0x04], 1, 4);
    putLe(&root[0x08], 4096, 4);
    root[0x0C] = 1;
    putLe(&root[0x10], 0x10, 4);
    putLe(&root[0x14], 0x20, 4);
    putLe(&root[0x18], 0x20, 4);
    putLe(&root[0x28], 0x10, 2);
    putLe(&root[0x2C], 0x02, 2);
    Bytes longRuns;
    for (int i = 0; i < 100; ++i)
        longRuns.insert(longRuns.end(), {0x04, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes holesThenBlock = longRuns;
    const Bytes block = runList({{1, indx}});
    holesThenBlock.insert(holesThenBlock.end(), block.begin(), block.end());
    Bytes blockThenUnmarked = runList({{1, indx}});
    blockThenUnmarked.pop_back();  // its end byte
    for (int i = 0; i < 100; ++i)
        blockThenUnmarked.insert(blockThenUnmarked.end(), {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    blockThenUnmarked.push_back(0);
    struct Case {
        const char* what;
        Bytes pairs;
        bool bitmap;
    };
    const Case cases[] = {
        {"holes before the block", holesThenBlock, false},
        {"runs past the block the bitmap marks", blockThenUnmarked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume volume;
        VolumeBuilder& v = volume.builder;
        RecordBuilder folder(75, 3);
        folder.standardInfo(t, t).fileName(5, u"big", 1).raw(0x90, named(0x18, root))
            .raw(0xA0, named(0x40, c.pairs));
        if (c.bitmap)
            folder.raw(0xB0, named(0x18, Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}));
        v.setRecord(75, folder.build());
        v.writeClusters(indx, indxBlock(75, {{76, u"lost.txt"}}));
        open(volume);
        (void)walk();
        DataRunList mft;
        ASSERT_TRUE(ntfs::GetMftRuns(disk_, part_, mft));
        platform::StatusWord run{platform::kStatusRunning};
        const std::uint64_t lost[] = {76, 77};  // 77 named nowhere: the naming reads every block it may
        auto names = ntfs::NameLostRecords(run, disk_, part_, mft, lost);
        ASSERT_EQ(names.count(76), 1u);
        EXPECT_EQ(names[76].path, "/big/lost.txt");
        EXPECT_EQ(names.count(77), 0u);
        part_.tables->freeAll();
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
}

// A FILE record whose attributes break off (its $FILE_NAME's length 8
// bytes too long) is told by the path of what it holds once the walk ends:
// a file's by its record, a folder's as the folder.
TEST_F(VolumeTest, ADamagedRecordIsToldByWhatItHolds) {
    const struct {
        std::uint32_t record;
        const char* what;
        const char* path;
        std::uint32_t type;      // of the attribute changed
        std::size_t at;          // the byte changed, from its start
        std::uint8_t change;     // added to it
        const char* broken;
    } cases[] = {
        {66, "FILE record 66", "/small.txt", 0x30, 4, 8, "its attributes do not run to their end"},
        {64, "folder", "/docs", 0x30, 4, 8, "its attributes do not run to their end"},
        // Its first run's offset (one byte) made negative: before the volume.
        {65, "FILE record 65", "/docs/a.bin", 0x80, 0x42, 0x80, "its run list is impossible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TestVolume volume;
        std::filesystem::path image = volume.write("broken-attributes");
        {
            std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
            const std::uint64_t at = volume.builder.recordLba(c.record) * 512;
            std::array<char, 1024> rec{};
            f.seekg(static_cast<std::streamoff>(at));
            f.read(rec.data(), rec.size());
            std::size_t attr = static_cast<std::uint8_t>(rec[0x14]) | static_cast<std::uint8_t>(rec[0x15]) << 8;
            auto le32 = [&](std::size_t o) {
                std::uint32_t v = 0;
                for (int i = 3; i >= 0; --i)
                    v = v << 8 | static_cast<std::uint8_t>(rec[o + i]);
                return v;
            };
            while (le32(attr) != c.type)
                attr += le32(attr + 4);
            rec[attr + c.at] = static_cast<char>(rec[attr + c.at] + c.change);
            f.seekp(static_cast<std::streamoff>(at));
            f.write(rec.data(), rec.size());
        }
        path_ = image.string();
        ASSERT_TRUE(OpenDisk(path_, disk_));
        auto boot = makeBootSector(volume.builder.params());
        ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk_, asBytes(boot.data(), boot.size()), part_,
                                           volume.builder.partStartLba()));
        part_.openPath = path_;
        (void)TakeParseReadLosses();
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ntfs::ParseNtfsPart(run, part_));
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].what, c.what);
        EXPECT_EQ(losses[0].path, c.path);
        EXPECT_EQ(losses[0].broken, c.broken);
        part_.tables->freeAll();
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
}

TEST_F(VolumeTest, NoMftAndNoMirrorMeansNoParse) {
    TestVolume volume;
    volume.builder.zeroRecord(0);
    volume.builder.setRecord(0, std::array<std::uint8_t, 1024>{});  // the mirror's copy too
    open(volume);
    DataRunList runs;
    EXPECT_FALSE(ntfs::GetMftRuns(disk_, part_, runs));
    platform::StatusWord run{platform::kStatusRunning};
    EXPECT_FALSE(ntfs::ParseNtfsPart(run, part_));
}

TEST_F(VolumeTest, FragmentedMftIsWalkedExtentByExtent) {
    TestVolumeOptions o;
    o.mftExtents = {{16, 8}, {40, 8}, {30, 8}};  // 32 records each, the last extent before the second
    TestVolume volume(o);
    ASSERT_GT(volume.builder.recordLba(65), volume.builder.clusterLba(30));
    open(volume);
    auto byName = walk();
    EXPECT_EQ(byName["a.bin"], 65u);
    EXPECT_EQ(byName["docs"], 64u);
    EXPECT_EQ(node(66)->startLba, volume.builder.recordLba(66));
    EXPECT_EQ(content(*node(66)), volume.resident);
}

TEST_F(VolumeTest, StopRequestEndsTheWalkAndTheParse) {
    TestVolumeOptions o;
    o.mftExtents = {{16, 8}, {40, 8}, {30, 8}};
    TestVolume volume(o);
    open(volume);
    static platform::StatusWord* runState = nullptr;
    static int counted = 0;
    platform::StatusWord run{platform::kStatusRunning};
    runState = &run;
    counted = 0;
    ntfs::ScanHooks hooks;
    hooks.countNode = [](const CFileNode&) {
        if (++counted == 3)
            runState->store(platform::kStatusStopRequested);
    };
    ntfs::SetScanHooks(hooks);
    EXPECT_CALL(table_, AddRootNodes(_)).Times(0);
    EXPECT_CALL(table_, LinkFileNodes(_, _)).Times(0);
    EXPECT_CALL(table_, CompactNodeTable(_)).Times(0);
    EXPECT_FALSE(ntfs::ParseNtfsPart(run, part_));
    // The first extent's nodes stay; the later extents were not read.
    auto byName = ids();
    EXPECT_EQ(byName.count("$Volume"), 1u);
    EXPECT_EQ(byName.count("a.bin"), 0u);
    EXPECT_EQ(byName.count("$MFT"), 1u);  // set aside, stored after the stop
}

TEST_F(VolumeTest, ParseBuildsTheTreeAfterTheWalk) {
    TestVolume volume;
    open(volume);
    testing::InSequence order;
    EXPECT_CALL(table_, AddRootNodes(_));
    EXPECT_CALL(table_, LinkFileNodes(_, true));
    EXPECT_CALL(table_, CompactNodeTable(_));
    platform::StatusWord run{platform::kStatusRunning};
    EXPECT_TRUE(ntfs::ParseNtfsPart(run, part_));
    EXPECT_EQ(ids()["old.jpg"], 67u);
    // The scan engine gets the extents of $MFT and $MFTMirr.
    EXPECT_EQ(ntfs::TakeMftRuns().size(), 2u);
}

TEST_F(VolumeTest, LabelAndFreeSpace) {
    TestVolume volume;
    open(volume);
    EXPECT_EQ(part_.label, "Photos");
    EXPECT_EQ(part_.fileSysType, kFsNtfs);
    EXPECT_EQ(part_.sectorCount, 0x10000u);
    ASSERT_TRUE(ntfs::GetNtfsFreeSpace(disk_, part_));
    EXPECT_EQ(part_.freeSectors, 0x10000u - volume.bitmapSetBits * 8);
    // A volume of 322 whole clusters and 5 sectors: the set bit 322 pads
    // the bitmap and the 5 sectors make no cluster; neither is free space.
    part_.sectorCount = 322 * 8 + 5;
    ASSERT_TRUE(ntfs::GetNtfsFreeSpace(disk_, part_));
    EXPECT_EQ(part_.freeSectors, (322u - (volume.bitmapSetBits - 1)) * 8);

    TestVolumeOptions longLabel;
    longLabel.label = std::u16string(300, u'L');
    TestVolume other(longLabel);
    CDiskHandle d2;
    std::string p2 = other.write("long");
    ASSERT_TRUE(OpenDisk(p2, d2));
    CPartInfo p;
    auto boot = makeBootSector(other.builder.params());
    ntfs::MakeNtfsPartInfo(d2, asBytes(boot.data(), boot.size()), p, other.builder.partStartLba());
    EXPECT_EQ(p.label, std::string(259, 'L'));
    CloseDisk(d2);
    std::filesystem::remove(p2);
}

TEST_F(VolumeTest, EmptyOrUnreadableBitmapGivesNoFreeSpaceFigure) {
    TestVolumeOptions o;
    o.emptyBitmap = true;
    TestVolume volume(o);
    open(volume);
    part_.freeSectors = 1234;
    EXPECT_FALSE(ntfs::GetNtfsFreeSpace(disk_, part_));
    EXPECT_EQ(part_.freeSectors, 1234u);

    CPartInfo local;
    auto boot = makeBootSector(volume.builder.params());
    EXPECT_TRUE(ntfs::MakeNtfsLocalDisk(local, asBytes(boot.data(), boot.size()), part_, disk_,
                                        volume.builder.partStartLba(), 1000));
    EXPECT_EQ(local.sectorCount, 1000u);
    EXPECT_FALSE(local.FreeSpaceKnown()) << "0 would call it full";
    EXPECT_EQ(local.deviceKind, kDevPartition);
    EXPECT_EQ(local.openPath, path_);
    EXPECT_NE(local.tables, part_.tables);

    // A $Bitmap sector the disk cannot give: the rest counts for nothing.
    TestVolume whole;
    const std::string wholePath = whole.write("unreadable-bitmap");
    std::vector<std::byte> bytes(std::filesystem::file_size(wholePath));
    std::ifstream(wholePath, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::remove(wholePath);
    testing_support::FakeBlockBackend backend;
    backend.add("unreadable-bitmap", bytes)->failAt(whole.bitmapLba * 512, platform::IoFailure::Media, EIO);
    CDiskHandle bad;
    ASSERT_TRUE(OpenDisk("unreadable-bitmap", bad));
    auto wholeBoot = makeBootSector(whole.builder.params());
    EXPECT_TRUE(ntfs::MakeNtfsLocalDisk(local, asBytes(wholeBoot.data(), wholeBoot.size()), part_, bad,
                                        whole.builder.partStartLba(), 1ull << 40));
    EXPECT_FALSE(local.FreeSpaceKnown());
    CloseDisk(bad);
}

TEST_F(VolumeTest, MftCheckCountsRecordsThatCarryTheirNumbers) {
    TestVolume volume;
    open(volume);
    auto boot = makeBootSector(volume.builder.params());
    EXPECT_TRUE(ntfs::CheckNtfsDbr(disk_, asBytes(boot.data(), boot.size()), volume.builder.partStartLba()));
    EXPECT_FALSE(ntfs::CheckNtfsDbr(disk_, asBytes(boot.data(), boot.size()), volume.builder.partStartLba() + 8));
}

TEST_F(VolumeTest, FileDataIntoATaggedBlockIsCutAtTheLimitAndTheBlock) {
    TestVolume volume;
    open(volume);
    walk();
    platform::StatusWord run{platform::kStatusRunning};
    for (std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{5000}, ~std::uint64_t{0}}) {
        std::unique_ptr<void, MemBlockDeleter> block(MemAlloc(4096, 1));
        auto* b = static_cast<std::uint8_t*>(block.get());
        ASSERT_TRUE(ntfs::ReadNtfsFileData(part_, *node(65), run, limit, b));
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 4096));
        EXPECT_EQ(Bytes(b, b + n), Bytes(volume.fragmented.begin(), volume.fragmented.begin() + n)) << limit;
        if (n < 4096) {
            EXPECT_EQ(b[n], 0);
        }
    }
    std::uint8_t out[100];
    EXPECT_EQ(ntfs::ReadNtfsResidentData(out, disk_, node(66)->startLba, 250, 100), 50u);
    EXPECT_EQ(Bytes(out, out + 50), Bytes(volume.resident.begin() + 250, volume.resident.end()));
    EXPECT_EQ(ntfs::ReadNtfsResidentData(out, disk_, node(66)->startLba, 300, 100), 0u);
}

TEST_F(VolumeTest, FoundRecordAtTheEndOfAScanBlockIsReadAgain) {
    TestVolume volume;
    open(volume);
    std::uint64_t lba = volume.builder.recordLba(65);
    // The scan block holds only the record's first sector, and garbage after it.
    Bytes half(1024, 0xEE);
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(half.data()), 512);
    ntfs::CFoundFileRecInfo info;
    ASSERT_TRUE(ntfs::ReadFoundFileRecord(disk_, lba, 16383, asBytes(half.data(), 512), info));
    EXPECT_EQ(utf16ToUtf8(info.name), "a.bin");
    EXPECT_EQ(info.parentRef, 64u);
    EXPECT_EQ(info.dataSize, volume.fragmented.size());
    ntfs::FreeFoundFileRecInfo(info);
}

// An index block of 4096 bytes as a folder's index allocation holds it:
// "INDX" and a sound update sequence.
Bytes indxBlock() {
    Bytes b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    putLe(&b[4], 0x28, 2);
    putLe(&b[6], 9, 2);
    putLe(&b[0x28], 7, 2);
    for (std::size_t i = 1; i <= 8; ++i)
        putLe(&b[i * 512 - 2], 7, 2);
    return b;
}

// What the parse leaves for the save engine: which runs another claimant
// holds too. A live file's run into $MFT or into a folder's index block is
// held twice, and so is $MFT's own; a deleted file's run over a live file's
// clusters, or over clusters only $Bitmap marks used, is in use. A folder's
// index run one cluster too long (a length one bit off) claims the file
// after its block only if that reads as an index block.
TEST_F(VolumeTest, ClaimsTellRunsAnotherClaimantHolds) {
    TestVolume volume;
    VolumeBuilder& v = volume.builder;
    const std::uint64_t t = fileTime(2024, 1, 2, 3, 4, 5), cb = v.clusterBytes();
    const std::uint64_t mftCluster = 16, indexCluster = 300, freeCluster = 200, strayCluster = 321;
    const std::uint64_t liveCluster = (volume.fragmentedLba - v.partStartLba()) / v.sectorsPerCluster512();
    auto one = [](std::uint64_t cluster) { return runList({{1, static_cast<std::int64_t>(cluster)}}); };
    v.setRecord(64, RecordBuilder(64, 3).standardInfo(t, t).fileName(5, u"docs", 1)
                        .indexAllocation(one(indexCluster)).build());
    const struct {
        std::uint32_t record;
        const char16_t* name;
        std::uint64_t cluster;
        bool live;
    } added[] = {
        {70, u"inmft.bin", mftCluster, true},     {71, u"indir.bin", indexCluster, true},
        {72, u"reused.jpg", liveCluster, false},  {73, u"stray.jpg", strayCluster, false},
        {74, u"free.jpg", freeCluster, false},
    };
    for (const auto& f : added)
        v.setRecord(f.record, RecordBuilder(f.record, f.live ? 1 : 0).standardInfo(t, t).fileName(5, f.name, 1)
                                  .nonResidentData(one(f.cluster), cb, cb).build());
    // A run whose length its header's one VCN cannot hold (a damaged length)
    // claims only what a reader of that VCN reaches: the file after it, in
    // clusters nobody else holds, is no second claimant's.
    v.setRecord(75, RecordBuilder(75, 1).standardInfo(t, t).fileName(5, u"long.bin", 1)
                        .dataPiece(runList({{60, 240}}), 0, 0, cb, cb).build());
    v.setRecord(76, RecordBuilder(76, 1).standardInfo(t, t).fileName(5, u"after.bin", 1)
                        .nonResidentData(one(250), cb, cb).build());
    v.writeClusters(indexCluster, indxBlock());
    v.setRecord(78, RecordBuilder(78, 3).standardInfo(t, t).fileName(5, u"misc", 1)
                        .indexAllocation(runList({{2, 310}})).build());
    v.writeClusters(310, indxBlock());
    v.setRecord(77, RecordBuilder(77, 1).standardInfo(t, t).fileName(5, u"pastindex.bin", 1)
                        .nonResidentData(one(311), cb, cb).build());
    v.writeClusters(311, Bytes(cb, 0x5A));
    open(volume);
    platform::StatusWord run{platform::kStatusRunning};
    ASSERT_TRUE(ntfs::ParseNtfsPart(run, part_));
    ASSERT_NE(part_.tables->claims, nullptr);
    const std::pair<const char*, bool> cases[] = {
        {"inmft.bin", true}, {"$MFT", true},       {"indir.bin", true}, {"reused.jpg", true},
        {"stray.jpg", true}, {"free.jpg", false}, {"a.bin", false},    {"$MFTMirr", false},
        {"after.bin", false}, {"pastindex.bin", false},
    };
    for (const auto& [name, contested] : cases)
        expectContested(name, contested);
}

// A live file in clusters $Bitmap calls free (its run's offset one bit off)
// is contested on a volume whose $Volume says it was cleanly unmounted, and
// whose $Bitmap marks the volume's own files in use. Not where the volume
// is dirty (its bitmap may lag behind its records), nor where $Bitmap's run
// was moved onto zeros, which call every cluster free.
TEST_F(VolumeTest, ALiveFileInClustersTheBitmapCallsFreeIsContested) {
    const struct {
        const char* what;
        std::uint16_t volumeFlags;
        bool bitmapMoved;
        bool contested;
    } cases[] = {
        {"cleanly unmounted", 0, false, true},
        {"dirty", 1, false, false},
        {"$Bitmap's run moved onto zeros", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume volume;
        VolumeBuilder& v = volume.builder;
        const std::uint64_t t = fileTime(2024, 1, 2, 3, 4, 5), cb = v.clusterBytes();
        Bytes info(12, 0);
        info[8] = 3;
        info[10] = static_cast<std::uint8_t>(c.volumeFlags);
        v.setRecord(3, RecordBuilder(3, 1).standardInfo(t, t).fileName(5, u"$Volume", 3).volumeName(u"")
                           .resident(0x70, info).build());
        v.setRecord(70, RecordBuilder(70, 1).standardInfo(t, t).fileName(5, u"moved.bin", 1)
                            .nonResidentData(runList({{2, 400}}), 2 * cb, 2 * cb).build());
        // A run one bit too long: the free clusters past the file's size are never read.
        v.setRecord(71, RecordBuilder(71, 1).standardInfo(t, t).fileName(5, u"long.bin", 1)
                            .nonResidentData(runList({{8, 322}}), 100, 8 * cb).build());
        if (c.bitmapMoved)
            v.setRecord(6, RecordBuilder(6, 1).standardInfo(t, t).fileName(5, u"$Bitmap", 3)
                               .nonResidentData(runList({{1, 450}}), 64, cb).build());
        open(volume);
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ntfs::ParseNtfsPart(run, part_));
        expectContested("moved.bin", c.contested);
        expectContested("long.bin", false);
        expectContested("a.bin", false);
    }
}

// $Bitmap's cluster unreadable: told, and the records' claims alone tell a
// deleted file over a live file's clusters. With a live file's FILE record
// lost too, nothing tells which clusters are free: every deleted file's
// runs are then in use, a live file's not.
TEST_F(VolumeTest, AnUnreadableBitmapIsToldAndWithALostRecordNoDeletedRunIsTrusted) {
    struct Case {
        const char* what;
        bool bitmapLost;
        bool recordLost;
        bool freeContested;
    };
    const Case cases[] = {
        {"all read", false, false, false},
        {"$Bitmap lost", true, false, false},
        {"a.bin's record lost", false, true, false},
        {"both lost", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume volume;
        VolumeBuilder& v = volume.builder;
        const std::uint64_t t = fileTime(2024, 1, 2, 3, 4, 5), cb = v.clusterBytes();
        const auto liveCluster = static_cast<std::int64_t>((volume.fragmentedLba - v.partStartLba()) /
                                                           v.sectorsPerCluster512());
        // Deleted: one over a.bin's first cluster, one where nothing is.
        v.setRecord(72, RecordBuilder(72, 0).standardInfo(t, t).fileName(5, u"reused.jpg", 1)
                            .nonResidentData(runList({{1, liveCluster}}), cb, cb).build());
        v.setRecord(74, RecordBuilder(74, 0).standardInfo(t, t).fileName(5, u"free.jpg", 1)
                            .nonResidentData(runList({{1, 200}}), cb, cb).build());
        path_ = volume.write(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::vector<std::byte> bytes(std::filesystem::file_size(path_));
        std::ifstream(path_, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        testing_support::FakeBlockBackend backend;
        const std::string name = std::string("bitmap-") + c.what;
        auto disk = backend.add(name, bytes);
        if (c.bitmapLost)
            disk->failAt(volume.bitmapLba * 512, platform::IoFailure::Media, EIO);
        if (c.recordLost)
            disk->failAt(v.recordLba(65) * 512, platform::IoFailure::Media, EIO);
        ASSERT_TRUE(OpenDisk(name, disk_));
        auto boot = makeBootSector(v.params());
        ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk_, asBytes(boot.data(), boot.size()), part_, v.partStartLba()));
        part_.openPath = name;
        (void)TakeParseReadLosses();
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ntfs::ParseNtfsPart(run, part_));
        const std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        const auto told = std::find_if(losses.begin(), losses.end(), [](const ParseReadLoss& l) { return l.what == "$Bitmap"; });
        EXPECT_EQ(told != losses.end(), c.bitmapLost);
        if (told != losses.end()) {
            EXPECT_EQ(told->lba, volume.bitmapLba);
            EXPECT_EQ(told->sectors, 1u);
        }
        expectContested("reused.jpg", true);
        expectContested("free.jpg", c.freeContested);
        expectContested("$MFTMirr", false);
        part_.tables->freeAll();
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
}

}  // namespace
