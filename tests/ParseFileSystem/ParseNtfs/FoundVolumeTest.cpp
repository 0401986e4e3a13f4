// A volume whose boot sector is lost, rebuilt from the FILE records a scan
// found: the start its folders' INDX blocks vote for, the cluster size the
// files' slack gives, and the node table parsed from its records (extension
// records joined to their base, files starting at their first extent).
#include "ParseFileSystem/ParseNtfs/FoundVolume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "FoundTestVolume.h"
#include "NodeTableDouble.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/FoundStart.h"

namespace {

using namespace ntfs;
using ntfs_test::FoundTestVolume;
using ntfs_test::FoundVolumeSpec;

// Writes the volume to a temp file and opens it as a disk; the destructor closes the disk and
// deletes the file.
struct OpenImage {
    std::string path;
    CDiskHandle disk;
    explicit OpenImage(const FoundTestVolume& v, const std::string& name) : path(v.write(name)) {
        EXPECT_TRUE(OpenDisk(path, disk));
    }
    ~OpenImage() {
        CloseDisk(disk);
        std::filesystem::remove(path);
    }
};

CFileNode* node(CPartInfo& part, std::uint32_t id) { return foundFiles()->GetFileNode(part, id); }

// Each case builds a volume, summarises its records, indexes its INDX blocks, and asks
// FindNtfsPartStart for the start and the sectors per cluster.
TEST(FindNtfsPartStart, FoldersVoteForTheStartAndSlackGivesTheClusters) {
    struct Case {
        const char* name;
        std::uint8_t spc;
        std::uint32_t folders;
        bool decided;
    } cases[] = {
        {"4 KiB clusters, five folders", 8, 5, true},
        {"512-byte clusters: an INDX block spans 8 clusters", 1, 5, true},
        {"64 KiB clusters", 128, 3, true},
        {"one folder: its vote is taken at the end", 8, 1, true},
        {"no folder with INDX blocks: no vote", 8, 0, false},
    };
    for (const Case& c : cases) {
        FoundVolumeSpec spec;
        spec.sectorsPerCluster = c.spc;
        spec.folders = c.folders;
        // The 64 KiB case uses 60 root files instead of 150.
        spec.rootFiles = c.spc == 128 ? 60 : 150;
        FoundTestVolume v(spec);
        OpenImage image(v, "vote");
        FoundTestVolume::Summaries s;
        v.summarise(s);
        const IndxIndex indx = BuildIndxIndex(v.indxRefs());
        std::uint64_t start = 0;
        std::uint32_t spc = 0;
        ASSERT_EQ(FindNtfsPartStart(image.disk, start, spc, indx, s.refs), c.decided) << c.name;
        // The cluster size is checked even when no start is decided, since it comes from the
        // files' slack and not from the folders' votes.
        EXPECT_EQ(spc, c.spc) << c.name;
        if (c.decided) {
            EXPECT_EQ(start, spec.partStartLba) << c.name;
        }
    }
}

TEST(FindNtfsPartStart, ABlockIsReadWholeAndFixedUp) {
    FoundVolumeSpec spec;
    // At one sector per cluster, the 4096-byte INDX block spans 8 clusters, so the block has to be
    // read whole before its fixups can be applied.
    spec.sectorsPerCluster = 1;
    spec.folders = 1;
    spec.children = 30;
    FoundTestVolume v(spec);
    OpenImage image(v, "indx");
    std::vector<std::byte> block;
    ASSERT_TRUE(ReadIndxBlock(image.disk, v.indxLbas[0], block));
    ASSERT_EQ(block.size(), 4096u);
    // The sector tails hold the saved bytes again, not the sequence number.
    for (std::size_t sector = 1; sector <= 8; ++sector) {
        EXPECT_EQ(block[512 * sector - 2], block[0x28 + 2 * sector]) << sector;
        EXPECT_EQ(block[512 * sector - 1], block[0x28 + 2 * sector + 1]) << sector;
    }
    // The last two bytes were zero before the sequence number took their place, so reading back
    // zero shows the fixup was undone.
    EXPECT_EQ(leAt<std::uint16_t>(ByteView(block), 4094), 0u);
    std::vector<std::uint32_t> keys;
    ASSERT_TRUE(ReadIndxKeys(block, keys));
    EXPECT_EQ(keys.size(), 30u);
    std::vector<std::uint32_t> children(keys);
    std::uint64_t lba = 0;
    // The first candidate is one sector into the block; the match must skip it and report the real
    // block's LBA.
    EXPECT_TRUE(MatchIndxBlock(image.disk, std::vector<std::uint64_t>{v.indxLbas[0] + 1, v.indxLbas[0]}, children,
                               lba));
    EXPECT_EQ(lba, v.indxLbas[0]);
    // Read one sector in, the data does not begin with the block header, so the read fails.
    EXPECT_FALSE(ReadIndxBlock(image.disk, v.indxLbas[0] + 1, block));
}

TEST(BuildFoundNtfsPart, ParsesEveryRecordIntoTheVolumesTable) {
    ntfs_test::NodeTableDouble files;
    FoundVolumeSpec spec;
    FoundTestVolume v(spec);
    OpenImage image(v, "build");
    FoundTestVolume::Summaries s;
    v.summarise(s);
    CPartInfo part = MakeFoundNtfsRecord(spec.partStartLba, 8, image.path);
    EXPECT_EQ(RecordSectorsPerCluster(asBytes(part.bootSector.data(), 512)), 8u);
    CProgressInfo stats{};
    stats.kind = kProgressParse;
    platform::StatusWord state{0};
    // The build must add the root nodes once and link the nodes once, with true as the second
    // argument.
    EXPECT_CALL(files, AddRootNodes).Times(1);
    EXPECT_CALL(files, LinkFileNodes(testing::_, true)).Times(1);
    ASSERT_TRUE(BuildFoundNtfsPart(image.disk, part, stats, s.refs, state));

    std::uint32_t resident = 0, placed = 0;
    // names also holds the 5 folders; they have no contents entry and are checked only by name.
    for (const auto& [number, name] : v.names) {
        const CFileNode* n = node(part, number);
        ASSERT_NE(n, nullptr) << number;
        EXPECT_EQ(NodeName(*n), name);
        auto data = v.contents.find(number);
        if (data == v.contents.end())
            continue;
        EXPECT_EQ(n->size, data->second.size());
        auto first = v.firstLbas.find(number);
        if (first != v.firstLbas.end()) {
            // A file starts at its first extent, found with the rebuilt geometry.
            EXPECT_EQ(n->startLba, first->second) << number;
            DataRunList runs;
            ASSERT_TRUE(GetNtfsNodeRuns(part, *n, runs));
            EXPECT_EQ(runs.front().startLba, first->second);
            ++placed;
        } else {
            // A resident file's node starts at its own FILE record, where the data lives.
            EXPECT_EQ(n->startLba, v.builder.recordLba(number));
            std::uint8_t value[1024];
            std::uint32_t length = 0;
            ASSERT_TRUE(ReadResidentData(image.disk, *n, length, value));
            EXPECT_TRUE(std::equal(data->second.begin(), data->second.end(), value));
            ++resident;
        }
    }
    // With the defaults, 22 of the 150 root files are resident (every seventh), and 128 root files
    // plus 60 children are placed: 188.
    EXPECT_GT(resident, 10u);
    EXPECT_GT(placed, 100u);
    // names holds 150 + 60 + 5 = 215 entries, so 217 nodes are expected.
    EXPECT_EQ(stats.parse.filesFound + stats.parse.foldersFound,
              v.names.size() + 2);  // $MFTMirr and the root besides ($MFT is stored uncounted, last)
}

TEST(BuildFoundNtfsPart, ExtensionRecordsAmongTheFoundOnesAreJoined) {
    ntfs_test::NodeTableDouble files;
    FoundVolumeSpec spec;
    // With no folders and 60 root files, records 16 to 75 are files, so 70 and 71 are overwritten
    // here. Clusters 3000 and 4000 lie well past the clusters those files use.
    spec.folders = 0;
    spec.rootFiles = 60;
    FoundTestVolume v(spec);
    // Record 70: its name and the first piece of its data in the base, the
    // second piece in extension record 71.
    const std::uint64_t cb = v.builder.clusterBytes();
    const std::uint64_t t = ntfs_test::fileTime(2022, 1, 1, 0, 0, 0);
    v.builder.writeClusters(3000, ntfs_test::Bytes(2 * cb, 0x11));
    v.builder.writeClusters(4000, ntfs_test::Bytes(2 * cb, 0x22));
    // The attribute list places data VCN 0 in the base record and VCN 2 in record 71; with two
    // clusters in each piece, the file is 4 clusters long.
    v.builder.setRecord(70, ntfs_test::RecordBuilder(70, 1)
                                .standardInfo(t, t)
                                .attributeList({{0x10, 0, 70}, {0x30, 0, 70}, {0x80, 0, 70}, {0x80, 2, 71}})
                                .fileName(5, u"joined.bin", 1)
                                .dataPiece(ntfs_test::runList({{2, 3000}}), 0, 1, 4 * cb, 4 * cb)
                                .build());
    v.builder.setRecord(71, ntfs_test::RecordBuilder(71, 1)
                                .extensionOf(70)
                                .dataPiece(ntfs_test::runList({{2, 4000}}), 2, 3, 0, 0)
                                .build());
    OpenImage image(v, "merge");
    FoundTestVolume::Summaries s;
    v.summarise(s);
    // The extension record has no name: the scan keeps no summary of it,
    // and it is found by its place among the records around it.
    const FoundRecordList& refs = s.refs;
    // Record 71 must be absent from the summaries, so the build has to reach it without one.
    ASSERT_TRUE(std::none_of(refs.begin(), refs.end(), [](const auto& r) { return r.info->recordNumber == 71; }));
    CPartInfo part = MakeFoundNtfsRecord(spec.partStartLba, 8, image.path);
    CProgressInfo stats{};
    platform::StatusWord state{0};
    ASSERT_TRUE(BuildFoundNtfsPart(image.disk, part, stats, refs, state));
    const CFileNode* n = node(part, 70);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->size, 4 * cb);
    DataRunList runs;
    ASSERT_TRUE(GetNtfsNodeRuns(part, *n, runs));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].startLba, v.builder.clusterLba(3000));
    EXPECT_EQ(runs[1].startLba, v.builder.clusterLba(4000));
    EXPECT_EQ(node(part, 71), nullptr);  // an extension record is no node
}

TEST(BuildFoundNtfsPart, AStopEndsItWithoutLinking) {
    ntfs_test::NodeTableDouble files;
    FoundTestVolume v;
    OpenImage image(v, "stop");
    FoundTestVolume::Summaries s;
    v.summarise(s);
    CPartInfo part = MakeFoundNtfsRecord(v.spec.partStartLba, 8, image.path);
    CProgressInfo stats{};
    // A stop is already requested before the build starts, so it must return false, count no files
    // and never link.
    platform::StatusWord state{platform::kStatusStopRequested};
    EXPECT_CALL(files, LinkFileNodes).Times(0);
    EXPECT_FALSE(BuildFoundNtfsPart(image.disk, part, stats, s.refs, state));
    EXPECT_EQ(stats.parse.filesFound, 0u);
    // Frees whatever nodes the build made before it stopped.
    part.nodes().freeAll();
}

}  // namespace
