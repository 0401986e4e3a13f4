/*
 * Exercises the NTFS mapping-pair code, from raw run-list bytes to absolute sector runs, and how
 * those runs are judged against a volume, an attribute header and a file record. Bytes go first
 * through MappingPairsToRuns, which gives cluster counts and signed cluster deltas. RunsToSectors
 * then turns those into start LBAs from a partition start and a sectors-per-cluster value, and
 * CutRunsAtVolumeEnd trims the result, in that order. CheckRunList and RunListFitsAttribute judge
 * a list without building nodes, and EncodeSingleRun and SetNodeSingleRun write one-run lists. The
 * later tests build whole FILE records with RecordBuilder, parse them with ParseFileRecord and
 * read the node's runs back through GetNtfsNodeRuns.
 */
#include <gtest/gtest.h>

#include "Base/TaggedMemory.h"
#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"

namespace {

using namespace ntfs_test;

// Wraps MappingPairsToRuns so each case can hand over a byte vector; the runs are appended to the
// caller's list, which each case creates fresh.
bool decode(const Bytes& b, DataRunList& runs) { return ntfs::MappingPairsToRuns(asBytes(b.data(), b.size()), runs); }

TEST(MappingPairsTest, DecodesLengthsAndSignedOffsets) {
    // 0x21: 1 length byte, 2 offset bytes. Second run goes back 0x10 clusters;
    // third uses a 3-byte offset whose top bit is clear.
    Bytes b = {0x21, 0x08, 0x00, 0x10, 0x11, 0x04, 0xF0, 0x31, 0x02, 0x00, 0x80, 0x00, 0x00};
    DataRunList runs;
    ASSERT_TRUE(decode(b, runs));
    ASSERT_EQ(runs.size(), 3u);
    // The first header is 0x21, so one length byte (0x08) and two offset bytes (0x00 0x10) follow,
    // giving a delta of 0x1000. The second delta is the single byte 0xF0, which is read signed as
    // -0x10.
    EXPECT_EQ(runs[0].clusterDelta, 0x1000);
    EXPECT_EQ(runs[0].clusterCount, 8u);
    EXPECT_EQ(runs[1].clusterDelta, -0x10);
    EXPECT_EQ(runs[1].clusterCount, 4u);
    EXPECT_EQ(runs[2].clusterDelta, 0x8000);
    for (const auto& r : runs)
        EXPECT_FALSE(r.hole);

    // Deltas add up to absolute LCNs: 0x1000, then 0x1000 - 0x10 = 0xFF0, then 0xFF0 + 0x8000.
    // Each LCN is multiplied by 8 sectors per cluster and added to the partition start of 2048. An
    // 8-cluster run gives sectorCount 64.
    ntfs::RunsToSectors(runs, 2048, 8);
    EXPECT_EQ(runs[0].startLba, 2048u + 0x1000 * 8);
    EXPECT_EQ(runs[0].sectorCount, 64u);
    EXPECT_EQ(runs[1].startLba, 2048u + 0xFF0 * 8);
    EXPECT_EQ(runs[2].startLba, 2048u + (0xFF0 + 0x8000) * 8);
}

TEST(MappingPairsTest, SparseRunIsAHoleAndDoesNotMoveThePosition) {
    // Pairs are {clusters, offset}, and an offset of 0 makes a sparse run.
    Bytes b = runList({{4, 100}, {6, 0}, {2, 10}});
    DataRunList runs;
    ASSERT_TRUE(decode(b, runs));
    ntfs::RunsToSectors(runs, 0, 8);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[1].hole);
    // The hole still counts its 6 clusters times 8 sectors, which is 48 sectors.
    EXPECT_EQ(runs[1].sectorCount, 48u);
    EXPECT_FALSE(runs[2].hole);
    // The hole leaves the position at LCN 100, so the last run lands at 100 + 10 = 110. A hole
    // that moved the position would put it elsewhere.
    EXPECT_EQ(runs[2].startLba, 110u * 8);
}

TEST(MappingPairsTest, RunsThatPassTheBytesGivenAreNotDecoded) {
    // Each case names its input and states how many runs decoding keeps before it stops at bad or
    // missing bytes.
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t runs;
    };
    // In "offset cut short", the second header 0x21 asks for three more bytes and only two remain,
    // so only the first run is kept. "nibbles above 8" has a length nibble of 9. The last two
    // cases stop at a length nibble of 0 and at a length value of 0.
    const Case cases[] = {
        {"empty", {}, 0},
        {"end at once", {0x00, 0x11, 0x01, 0x01}, 0},
        {"header only", {0x21}, 0},
        {"offset cut short", {0x11, 0x05, 0x10, 0x21, 0x01, 0x02}, 1},
        {"no end byte", {0x11, 0x05, 0x10}, 1},
        {"nibbles above 8", {0xF9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"a header without length bytes", {0x11, 0x05, 0x10, 0x10, 0x20, 0x11, 0x01, 0x01, 0x00}, 1},
        {"a length of 0", {0x11, 0x05, 0x10, 0x11, 0x00, 0x20, 0x00}, 1},
    };
    for (const Case& c : cases) {
        DataRunList runs;
        // Decoding reports success exactly when at least one run came out, so a list that breaks
        // after a sound run is still usable up to that run.
        EXPECT_EQ(decode(c.bytes, runs), c.runs > 0) << c.what;
        EXPECT_EQ(runs.size(), c.runs) << c.what;
    }
}

// What of a run list can be believed on a volume of 1000 clusters: the
// runs before the first damaged one.
TEST(MappingPairsTest, CheckKeepsTheRunsBeforeTheFirstDamagedOne) {
    struct Case {
        const char* what;
        Bytes bytes;
        // soundBytes counts the bytes of the runs that can be believed, without the end marker.
        // For {0x11, 0x04, 0x64, ...} that is the three bytes of the first run.
        std::size_t soundBytes;
        bool damaged;
    };
    // The volume has clusters 0 to 999. A run ending at 990 + 10 = 1000 fits, while 990 + 11 =
    // 1001 does not. "before the volume after a hole" reaches 10 - 11 = -1 because the 8-cluster
    // hole does not move the position.
    const Case cases[] = {
        {"sound, with a hole", runList({{4, 100}, {0x7FFFFFFF, 0}, {2, 10}}), 11, false},
        {"up to the last cluster", runList({{10, 990}}), 4, false},
        {"sparse only", runList({{0xFFFFFFFF, 0}}), 6, false},
        {"empty", {0x00}, 0, false},
        {"before the volume", runList({{4, 100}, {1, -101}}), 3, true},
        {"before the volume after a hole", runList({{4, 10}, {8, 0}, {1, -11}}), 5, true},
        {"the first run before the volume", runList({{4, -1}}), 0, true},
        {"past the last cluster", runList({{4, 100}, {1, 900}}), 3, true},
        {"reaching past the last cluster", runList({{11, 990}}), 0, true},
        {"a header without length bytes", {0x11, 0x04, 0x64, 0x10, 0x05, 0x11, 0x01, 0x01, 0x00}, 3, true},
        {"a length of 0", {0x11, 0x00, 0x64, 0x00}, 0, true},
        {"no end byte", {0x11, 0x04, 0x64}, 3, true},
        {"a run cut short", {0x11, 0x04, 0x64, 0x21, 0x01}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A damaged list still reports its sound prefix, so a caller can keep the runs before the
        // first bad one.
        const ntfs::RunListCheck check = ntfs::CheckRunList(asBytes(c.bytes.data(), c.bytes.size()), 1000);
        EXPECT_EQ(check.soundBytes, c.soundBytes);
        EXPECT_EQ(check.damaged, c.damaged);
    }
}

TEST(MappingPairsTest, RunBeforeTheVolumeBecomesAHole) {
    Bytes b = runList({{1, 5}, {1, -10}, {1, 20}});
    DataRunList runs;
    ASSERT_TRUE(decode(b, runs));
    // With one sector per cluster and start 100, LCN 5 gives LBA 105. The next delta reaches 5 -
    // 10 = -5, which lies before the volume and becomes a hole. The position still moves to -5, so
    // the third run lands at -5 + 20 = 15, which is LBA 115.
    ntfs::RunsToSectors(runs, 100, 1);
    EXPECT_EQ(runs[0].startLba, 105u);
    EXPECT_TRUE(runs[1].hole);
    EXPECT_FALSE(runs[2].hole);
    EXPECT_EQ(runs[2].startLba, 115u);
}

// A run reaching past the volume's last sector is not the volume's: the
// list ends before it (the file is then not whole); holes stay.
TEST(MappingPairsTest, TheListEndsBeforeARunPastTheVolumesEnd) {
    CPartInfo part;
    part.fileSysType = kFsNtfs;
    part.startLba = 100;
    part.sectorCount = 1000;  // sectors 100 to 1099
    struct Case {
        const char* what;
        Bytes pairs;  // {clusters, offset}; offset 0: a hole
        std::size_t kept;
    };
    // In "starts past", the list ends at the run at cluster 5010 even though the following -5000
    // delta would bring it back to cluster 10. Everything after the first outside run is dropped.
    // Sparse runs of any length stay.
    const Case cases[] = {
        {"inside", runList({{10, 10}, {0x7FFFFFFF, 0}, {5, 900}}), 3},
        {"ends at the last sector", runList({{1000, 0}}, false), 1},
        {"one sector past", runList({{1001, 0}}, false), 0},
        {"starts past", runList({{10, 10}, {5, 5000}, {5, -5000}}), 1},
        {"far past, after a hole", runList({{4, 1}, {0xFFFFFFFF, 0}, {16, 0x100000}}), 2},
    };
    for (const Case& c : cases) {
        DataRunList runs;
        ASSERT_TRUE(decode(c.pairs, runs)) << c.what;
        // Cutting works on sector runs, so RunsToSectors must run first to fill startLba and
        // sectorCount.
        ntfs::RunsToSectors(runs, part.startLba, 1);
        ntfs::CutRunsAtVolumeEnd(runs, part);
        EXPECT_EQ(runs.size(), c.kept) << c.what;
    }
    // Records without a known length (rebuilt volumes, other file systems) keep their runs.
    for (auto [type, count] : {std::pair{kFsVirtualNtfs, std::uint64_t{1000}}, {kFsNtfs, kUnknownSectorCount},
                              {kFsNtfs, std::uint64_t{0}}}) {
        CPartInfo other = part;
        other.fileSysType = type;
        other.sectorCount = count;
        DataRunList runs;
        ASSERT_TRUE(decode(runList({{5, 5000}}), runs));
        ntfs::RunsToSectors(runs, other.startLba, 1);
        ntfs::CutRunsAtVolumeEnd(runs, other);
        EXPECT_EQ(runs.size(), 1u) << type;
    }
}

// No volume holds 2^32 clusters: a longer length is a damaged field, and
// the list ends before it rather than keep a part of it.
TEST(MappingPairsTest, ALengthNoVolumeCanHoldEndsTheList) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t runs;
    };
    // Header 0x05 means five length bytes and no offset, giving a length of 2^32 and so no run.
    // Header 0x18 means eight length bytes and one offset byte. Header 0x04 with four 0xFF bytes
    // is 2^32 - 1 clusters, which is still taken as a sparse run.
    const Case cases[] = {
        {"2^32 clusters, sparse", {0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0},
        {"an eight-byte length after a sound run", {0x11, 0x05, 0x10, 0x18, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x00}, 1},
        {"2^32 - 1 clusters", {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 1},
    };
    for (const Case& c : cases) {
        DataRunList runs;
        EXPECT_EQ(decode(c.bytes, runs), c.runs > 0) << c.what;
        EXPECT_EQ(runs.size(), c.runs) << c.what;
    }
}

// A run list is held to its attribute's header and to the volume: a list
// that covers other VCNs than the header says, or reaches outside the
// volume, cannot be the attribute's.
TEST(RunListFitsAttributeTest, TheRunsMustCoverTheVcnsInsideTheSizesAndTheVolume) {
    ntfs::NtfsGeometry volume;
    volume.sectorsPerCluster = 8;
    // 8000 sectors at 8 per cluster are 1000 clusters, and one cluster is 4096 bytes, which is why
    // allocatedSize is clusters times 4096 below.
    volume.totalSectors = 8000;  // clusters 0 to 999
    struct Case {
        const char* what;
        Bytes pairs;
        std::uint64_t firstVcn, lastVcn, allocatedClusters, dataSize;
        bool fits;
    };
    // Runs must cover exactly firstVcn to lastVcn: 10 + 5 clusters match VCNs 0 to 14. The piece
    // starting at VCN 15 fits with zero sizes, so the size checks do not hold it back. An empty
    // attribute has lastVcn one below firstVcn and no runs. "2^32 - 1 clusters" matches its VCNs
    // but runs past the 1000-cluster volume.
    const Case cases[] = {
        {"two runs", runList({{10, 100}, {5, 200}}), 0, 14, 15, 15 * 4096 - 7, true},
        {"a sparse run counts its VCNs", runList({{10, 100}, {5, 0}, {5, 10}}), 0, 19, 20, 1, true},
        {"up to the last cluster", runList({{10, 990}}), 0, 9, 10, 1, true},
        {"a later piece carries no sizes", runList({{10, 100}}), 15, 24, 0, 0, true},
        {"an empty attribute", {0x00}, 0, ~std::uint64_t{0}, 0, 0, true},
        {"more clusters than VCNs", runList({{10, 100}, {5, 200}}), 0, 9, 15, 1, false},
        {"fewer clusters than VCNs", runList({{10, 100}}), 0, 14, 15, 1, false},
        {"2^32 - 1 clusters", runList({{0xFFFFFFFF, 100}}), 0, 0xFFFFFFFE, 0xFFFFFFFF, 1, false},
        {"one cluster past the end", runList({{10, 991}}), 0, 9, 10, 1, false},
        {"starts past the end", runList({{10, 100}, {1, 5000}}), 0, 10, 11, 1, false},
        {"before the volume", runList({{10, 100}, {1, -200}}), 0, 10, 11, 1, false},
        {"VCNs past the allocated size", runList({{10, 100}}), 0, 9, 9, 1, false},
        {"data past the allocated size", runList({{10, 100}}), 0, 9, 10, 10 * 4096 + 1, false},
    };
    for (const Case& c : cases) {
        DataRunList runs;
        (void)decode(c.pairs, runs);
        ntfs::NonResidentHeader header;
        header.firstVcn = c.firstVcn;
        header.lastVcn = c.lastVcn;
        header.allocatedSize = c.allocatedClusters * 4096;
        header.dataSize = c.dataSize;
        EXPECT_EQ(ntfs::RunListFitsAttribute(runs, header, volume), c.fits) << c.what;
    }
}

TEST(EncodeSingleRunTest, EncodesOneRunThatDecodesBack) {
    struct Case {
        std::uint32_t spc;
        std::uint64_t start, lba, size;
        std::uint32_t length;
    };
    // Lengths come out in multiples of eight. The third case needs three length bytes and five
    // offset bytes, which with its header passes eight bytes and so takes 16. LCNs are (lba -
    // start) / spc, e.g. 800 / 8 = 100.
    const Case cases[] = {
        {8, 2048, 2048 + 8 * 100, 4096 * 3 + 1, 8},
        {8, 0, 8 * 0x80, 1, 8},  // LCN 0x80 takes two bytes
        {1, 63, 63 + 0x123456789A, 512 * 0x10000, 16},
        {128, 0, 128 * 5, 65536, 8},
    };
    for (const Case& c : cases) {
        std::uint8_t out[16];
        std::uint32_t length = 0;
        ASSERT_TRUE(ntfs::EncodeSingleRun(c.spc, c.start, c.lba, c.size, out, length)) << c.lba;
        EXPECT_EQ(length, c.length);
        DataRunList runs;
        ASSERT_TRUE(ntfs::MappingPairsToRuns(asBytes(out, length), runs));
        ASSERT_EQ(runs.size(), 1u);
        // Decoding the encoded bytes and placing them from the same partition start must land back
        // on the requested LBA.
        ntfs::RunsToSectors(runs, c.start, c.spc);
        EXPECT_EQ(runs[0].startLba, c.lba);
        std::uint64_t clusterBytes = std::uint64_t{c.spc} * 512;
        // The count is the size rounded up to whole clusters: 4096 * 3 + 1 bytes at 4096 bytes a
        // cluster gives 4.
        EXPECT_EQ(runs[0].clusterCount, (c.size + clusterBytes - 1) / clusterBytes);
    }
}

TEST(EncodeSingleRunTest, RefusesWhatCannotBeOneRun) {
    std::uint8_t out[16];
    // length starts non-zero so the check after the calls shows that a refusal leaves it at 0.
    std::uint32_t length = 7;
    EXPECT_FALSE(ntfs::EncodeSingleRun(8, 1000, 999, 10, out, length));        // before the partition
    EXPECT_FALSE(ntfs::EncodeSingleRun(8, 1000, 1004, 10, out, length));       // not on a cluster
    EXPECT_FALSE(ntfs::EncodeSingleRun(8, 1000, 1008, 0, out, length));        // empty
    // A run this far out cannot be encoded within the 16-byte buffer, so it is refused.
    EXPECT_FALSE(ntfs::EncodeSingleRun(1, 0, ~0ull >> 1, ~0ull >> 2, out, length));  // 16 bytes or more
    EXPECT_EQ(length, 0u);
}

TEST(EncodeSingleRunTest, NodeGetsTheRunAsItsRunList) {
    CPartInfo part;
    part.startLba = 63;
    auto boot = makeBootSector({});
    std::copy(boot.begin(), boot.end(), part.bootSector.begin());
    CFileNode node{};
    // With the boot sector's 8 sectors a cluster and partition start 63, this LBA is LCN 40.
    node.startLba = 63 + 8 * 40;
    node.size = 10000;
    // The node already carries a 30-byte extra buffer and startCluster 30. After the call,
    // startCluster holds the new run list's byte length of 8.
    node.extra = static_cast<std::uint8_t*>(MemAlloc(30, 1));
    node.startCluster = 30;
    ASSERT_TRUE(ntfs::SetNodeSingleRun(part, node));
    EXPECT_EQ(node.startCluster, 8u);
    DataRunList runs;
    ASSERT_TRUE(ntfs::GetNtfsNodeRuns(part, node, runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].startLba, node.startLba);
    // 10000 bytes round up to 3 clusters of 4096 bytes, which is 24 sectors.
    EXPECT_EQ(runs[0].sectorCount, 24u);
    FreeFileNode(&node);
}

// Past a stream's initialized size the system reads zeros (a preallocated
// file). The record's size is kept with the node's run list; the runs past
// the cluster it ends in (the compression unit, for compressed data) become
// one hole, and every run tells the reader where the zeros begin.
TEST(InitializedSizeTest, RunsPastItBecomeOneHole) {
    CPartInfo part;
    part.fileSysType = kFsNtfs;
    part.startLba = 63;
    part.sectorCount = 100000;
    auto boot = makeBootSector({});  // 8 sectors a cluster
    std::copy(boot.begin(), boot.end(), part.bootSector.begin());
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    struct Case {
        const char* what;
        Bytes pairs;
        std::uint64_t dataSize, initialized;
        std::uint16_t flags;
        std::uint8_t unit;
        std::vector<std::pair<std::uint64_t, bool>> runs;  // {sectors, hole}
        std::uint64_t zeroFrom;
    };
    // At 4096 bytes a cluster, 4098 lies in cluster 1, so 2 of 4 clusters (16 sectors) stay data
    // and 16 sectors become a hole. 12289 lies in cluster 3, so the second run splits into 2 data
    // clusters and 1 hole cluster. With unit 4 (16 clusters, 128 sectors), initialized size 100
    // keeps the whole first unit and turns the second unit's 128 sectors into a hole.
    const Case cases[] = {
        {"inside a cluster", runList({{4, 40}}), 16000, 4098, 0, 0, {{16, false}, {16, true}}, 4098},
        {"inside the second run", runList({{2, 40}, {3, 10}}), 20000, 12289, 0, 0,
         {{16, false}, {16, false}, {8, true}}, 12289},
        {"written, then extended sparse", runList({{6, 40}, {5, 0}}), 40965, 20482, 0, 0,
         {{48, false}, {40, true}}, 20482},
        {"nothing written", runList({{4, 40}}), 16000, 0, 0, 0, {{32, true}}, 0},
        {"all written", runList({{4, 40}}), 16000, 16000, 0, 0, {{32, false}}, kAll},
        {"compressed: whole units", runList({{3, 40}, {13, 0}, {16, 100}}), 131072, 100, 1, 4,
         {{24, false}, {104, true}, {128, true}}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t clusters = 0;
        DataRunList decoded;
        ASSERT_TRUE(decode(c.pairs, decoded));
        for (const CDataRun& r : decoded)
            clusters += r.clusterCount;
        // The piece spans VCNs 0 to clusters - 1, and its allocated size is clusters times 4096,
        // so only dataSize, flags, unit and initialized size vary between cases.
        const auto rec = RecordBuilder(70, 1).standardInfo(1, 1).fileName(5, u"pre.bin", 1)
                             .dataPiece(c.pairs, 0, clusters - 1, c.dataSize, clusters * 4096, c.flags, c.unit,
                                        c.initialized).build(false);
        CFileNode node{};
        ASSERT_TRUE(ntfs::ParseFileRecord(part, asBytes(rec.data(), rec.size()), node, {}));
        DataRunList runs;
        ASSERT_TRUE(ntfs::GetNtfsNodeRuns(part, node, runs));
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].sectorCount, c.runs[i].first) << i;
            EXPECT_EQ(runs[i].hole, c.runs[i].second) << i;
            EXPECT_EQ(runs[i].zeroFromByte, c.zeroFrom) << i;
            // Sixteen clusters of 8 sectors each give 128 sectors a unit when the data is
            // compressed.
            EXPECT_EQ(runs[i].compressionUnitSectors, c.unit ? 128u : 0u) << i;
        }
        // A data run keeps LCN 40 placed after partition start 63, while a run that became a hole
        // carries start 0.
        EXPECT_EQ(runs.front().startLba, c.runs.front().second ? 0u : 63u + 8 * 40);
        // A size the log analysis changed since leaves the runs as they are.
        node.size += 4096;
        // The runs come back as many as were decoded, with no hole added for the initialized size.
        ASSERT_TRUE(ntfs::GetNtfsNodeRuns(part, node, runs));
        EXPECT_EQ(runs.size(), decoded.size());
        EXPECT_EQ(runs.front().zeroFromByte, kAll);
        FreeFileNode(&node);
    }
}

// The reparse tags that keep a file's content out of its data stream: the
// system's compression (WOF) and the cloud files of a sync service, in each
// of their sixteen kinds, whatever the data holds. Others (links,
// deduplicated or projected files, tags one bit off) say so only of data
// that holds no cluster; no reparse point never does.
TEST(ContentElsewhereTest, TagsThatKeepTheContentElsewhere) {
    constexpr auto none = std::nullopt;
    // withClusters is what ContentElsewhere gives with one argument. withoutClusters is what it
    // gives when told the data holds no cluster.
    const struct {
        std::uint32_t tag;
        std::optional<ContestReason> withClusters, withoutClusters;
    } tags[] = {
        {0x80000017, ContestReason::KeptCompressed, ContestReason::KeptCompressed},
        {0x9000001A, ContestReason::StoredOnline, ContestReason::StoredOnline},
        {0x9000601A, ContestReason::StoredOnline, ContestReason::StoredOnline},
        {0x9000F01A, ContestReason::StoredOnline, ContestReason::StoredOnline},
        {0x80000016, none, ContestReason::KeptElsewhere},
        {0x9000601B, none, ContestReason::KeptElsewhere},
        {0x9001601A, none, ContestReason::KeptElsewhere},
        {0xA000000C, none, ContestReason::KeptElsewhere},
        {0x9000001C, none, ContestReason::KeptElsewhere},
        {0x80000013, none, ContestReason::KeptElsewhere},
        {0, none, none},
    };
    for (const auto& t : tags) {
        EXPECT_EQ(ntfs::ContentElsewhere(t.tag), t.withClusters) << std::hex << t.tag;
        EXPECT_EQ(ntfs::ContentElsewhere(t.tag, false), t.withoutClusters) << std::hex << t.tag;
    }
}

// A file whose reparse point keeps its content elsewhere: each hole of its
// data within its size (sparse runs, and what lies past its initialized
// size) is contested for that reason, and nothing else is; holes past the
// size are not the file's. Without such a tag a hole is zeros of the file.
TEST(ContentElsewhereTest, HolesWithinTheSizeAreContested) {
    CPartInfo part;
    part.fileSysType = kFsNtfs;
    part.startLba = 63;
    part.sectorCount = 100000;
    auto boot = makeBootSector({});  // 8 sectors a cluster
    std::copy(boot.begin(), boot.end(), part.bootSector.begin());
    // Builds a 16-byte reparse value that carries the tag in its first four bytes and 8 in the two
    // bytes after, with the rest zeros.
    const auto point = [](std::uint32_t tag) {
        Bytes v(16, 0);
        putLe(&v[0], tag, 4);
        putLe(&v[4], 8, 2);
        return v;
    };
    constexpr std::uint32_t kWof = 0x80000017, kCloud = 0x9000601A, kLink = 0xA000000C, kDedup = 0x80000013,
                            kProjected = 0x9000001C;
    const auto none = std::optional<ContestReason>();
    struct Case {
        const char* what;
        std::uint32_t tag;
        Bytes pairs;
        std::uint64_t dataSize, initialized;
        std::uint16_t flags;
        std::uint8_t unit;
        std::vector<std::optional<ContestReason>> why;  // per run
    };
    // "downloaded in part" keeps its 2 written clusters (8192 bytes) and contests the hole after
    // them. In "a hole only past the size", 10 clusters already hold 40960 bytes, more than the
    // 40000-byte size, so the 6-cluster hole is not the file's. In a compressed file, the hole
    // that pads a 16-cluster unit is the unit's own and is not contested. The 29-cluster hole,
    // which also covers a whole second unit, is contested.
    const Case cases[] = {
        {"compressed by the system: all sparse", kWof, runList({{10, 0}}), 40000, 0, 0, 0,
         {ContestReason::KeptCompressed}},
        {"a cloud file not downloaded", kCloud, runList({{10, 0}}), 40000, 0, 0, 0, {ContestReason::StoredOnline}},
        {"a cloud file downloaded in part", kCloud, runList({{2, 40}, {8, 0}}), 40000, 8192, 0, 0,
         {none, ContestReason::StoredOnline}},
        {"the same, its end past the initialized size", kCloud, runList({{10, 40}}), 40000, 8192, 0, 0,
         {none, ContestReason::StoredOnline}},
        {"a cloud file downloaded whole", kCloud, runList({{10, 40}}), 40000, 40000, 0, 0, {none}},
        {"a hole only past the size", kCloud, runList({{10, 40}, {6, 0}}), 40000, 40000, 0, 0, {none, none}},
        {"a compressed cloud file downloaded: a unit in 3 clusters", kCloud, runList({{3, 40}, {13, 0}}), 65536,
         65536, 1, 4, {none, none}},
        {"the same, its second unit not downloaded", kCloud, runList({{3, 40}, {29, 0}}), 131072, 131072, 1, 4,
         {none, ContestReason::StoredOnline}},
        {"a plain sparse file", 0, runList({{10, 0}}), 40000, 0, 0, 0, {none}},
        {"deduplicated: no cluster", kDedup, runList({{10, 0}}), 40000, 0, 0, 0, {ContestReason::KeptElsewhere}},
        {"a projected placeholder", kProjected, runList({{10, 0}}), 40000, 0, 0, 0, {ContestReason::KeptElsewhere}},
        {"a link's tag over data of holes", kLink, runList({{10, 0}}), 40000, 0, 0, 0,
         {ContestReason::KeptElsewhere}},
        {"the same, its holes past its size", kDedup, runList({{10, 0}}), 0, 0, 0, 0, {none}},
        {"a link's tag over data of its own", kLink, runList({{10, 40}}), 40000, 40000, 0, 0, {none}},
        {"deduplicated, one cluster read back", kDedup, runList({{1, 40}, {9, 0}}), 40000, 40000, 0, 0,
         {none, none}},
        {"its one cluster past the initialized size: holes as the system reads it", kDedup,
         runList({{1, 40}, {9, 0}}), 40000, 0, 0, 0, {none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t clusters = 0;
        DataRunList decoded;
        ASSERT_TRUE(decode(c.pairs, decoded));
        for (const CDataRun& r : decoded)
            clusters += r.clusterCount;
        RecordBuilder b(70, 1);
        b.standardInfo(1, 1).fileName(5, u"f.bin", 1)
            .dataPiece(c.pairs, 0, clusters - 1, c.dataSize, clusters * 4096, c.flags, c.unit, c.initialized);
        // The reparse point is added as a resident attribute of type 0xC0 only when a case has a
        // tag, so the tag 0 case has no reparse point at all.
        if (c.tag)
            b.resident(0xC0, point(c.tag));
        const auto rec = b.build(false);
        CFileNode node{};
        ASSERT_TRUE(ntfs::ParseFileRecord(part, asBytes(rec.data(), rec.size()), node, {}));
        DataRunList runs;
        ASSERT_TRUE(ntfs::GetNtfsNodeRuns(part, node, runs));
        ASSERT_EQ(runs.size(), c.why.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // Only runs with an expected reason may be contested, and those must carry exactly
            // that reason.
            EXPECT_EQ(runs[i].contested, c.why[i].has_value()) << i;
            if (c.why[i]) {
                EXPECT_EQ(runs[i].contestedBy, *c.why[i]) << i;
            }
        }
        // Contesting a hole leaves the compression unit of the runs as read from the record.
        EXPECT_EQ(runs.front().compressionUnitSectors, c.unit ? 128u : 0u) << "the unit is still read";
        FreeFileNode(&node);
    }
}

}  // namespace
