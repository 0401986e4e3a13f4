// The log analysis over pages built in memory: what each logged change
// becomes, and how pages that are torn, carried over, repeated or holding
// junk are read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Base/PackedTime.h"
#include "LogBuilder.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/NtfsLog.h"

// Records and pages name only the fields a case sets; the rest stay as declared.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace ntfs_test;

MutableByteView view(Bytes& b) { return {reinterpret_cast<std::byte*>(b.data()), b.size()}; }

// $Bitmap's one extent, from the partition start: LCN 100 of 4 KiB clusters.
DataRunList bitmapRuns(std::uint32_t clusterBytes) {
    CDataRun r;
    r.startLba = 100ull * clusterBytes / 512;
    r.sectorCount = 16;
    return {r};
}

struct Analysed {
    std::vector<ntfs::CLsnFileRec> records;
    ~Analysed() { ntfs::FreeLsnFileRecs(records); }
    const ntfs::CLsnFileRec* kind(std::uint32_t k, std::size_t nth = 0) const {
        for (const auto& r : records)
            if (r.kind == k && nth-- == 0)
                return &r;
        return nullptr;
    }
};

void analyse(Bytes log, Analysed& out, std::uint32_t clusterBytes = 4096,
             std::uint64_t mftRecords = ntfs::kAnyRecordNumber) {
    ntfs::AnalyseLogFile(view(log), clusterBytes, bitmapRuns(clusterBytes), out.records, mftRecords);
}

std::u16string nameOf(const ntfs::CLsnFileRec& r) { return r.node.name ? std::u16string(r.node.name) : u""; }

// One file's life as NTFS logs it, 4 KiB clusters, record 40 (VCN 10 of
// $MFT): created in folder 30, given clusters 200-202, sized, timed; then
// deleted.
std::vector<Bytes> fileLife() {
    const std::uint64_t t1 = fileTime(2023, 1, 2, 3, 4, 5), t2 = fileTime(2023, 6, 7, 8, 9, 10);
    return {
        encodeLogRecord({.lsn = 100, .redoOp = 14, .undoOp = 15,
                         .redo = indexEntry(40, 30, u"report.pdf", 0, t1, t1)}),
        encodeLogRecord({.lsn = 110, .redoOp = 21, .undoOp = 22, .redo = bitRange(200, 3), .vcn = 0, .lcn = 100}),
        encodeLogRecord({.lsn = 120, .prevLsn = 110, .redoOp = 9, .undoOp = 9, .redo = runList({{3, 200}}),
                         .recordOffset = 0x98, .attrOffset = 0x40, .vcn = 10}),
        encodeLogRecord({.lsn = 130, .prevLsn = 120, .redoOp = 11, .undoOp = 11, .redo = attrSizes(9000),
                         .recordOffset = 0x98, .vcn = 10}),
        encodeLogRecord({.lsn = 140, .redoOp = 7, .undoOp = 7, .redo = Bytes(16, 0), .recordOffset = 56,
                         .attrOffset = 24, .vcn = 10}),
        encodeLogRecord({.lsn = 150, .redoOp = 13, .undoOp = 12, .undo = indexEntry(40, 30, u"report.pdf", 9000, t1, t2)}),
        encodeLogRecord({.lsn = 160, .redoOp = 22, .undoOp = 21, .redo = bitRange(200, 3), .vcn = 0, .lcn = 100}),
        encodeLogRecord({.lsn = 170, .redoOp = 3, .undoOp = 2, .clusterBlock = 2, .vcn = 10}),
    };
}

TEST(NtfsLogTest, AFileLifeBecomesItsRecords) {
    std::vector<Bytes> life = fileLife();
    // Times of the resident $STANDARD_INFORMATION update.
    putLe(&life[4][88], fileTime(2022, 5, 5, 5, 5, 5), 8);
    putLe(&life[4][96], fileTime(2022, 6, 6, 6, 6, 6), 8);
    Analysed a;
    analyse(buildLog({buildLogPage({.records = life})}), a);
    ASSERT_EQ(a.records.size(), 8u);

    const auto* added = a.kind(ntfs::kLsnIndexAdd);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->recordNumber, 40u);
    EXPECT_EQ(added->parent, 30u);
    EXPECT_EQ(nameOf(*added), u"report.pdf");
    EXPECT_EQ(added->nameSpace, 1);
    EXPECT_EQ(added->node.kind(), kKindDeletedFile);
    EXPECT_EQ(added->position, 2 * 4096 + 64u);

    const auto* removed = a.kind(ntfs::kLsnIndexDelete);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->node.size, 9000u);
    EXPECT_EQ(removed->node.mtime, ntfs::PackFileTime(fileTime(2023, 6, 7, 8, 9, 10)));

    const auto* sizes = a.kind(ntfs::kLsnSize);
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->recordNumber, 40u);
    EXPECT_EQ(sizes->node.size, 9000u);

    const auto* times = a.kind(ntfs::kLsnTimes);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->node.ctime, ntfs::PackFileTime(fileTime(2022, 5, 5, 5, 5, 5)));
    EXPECT_EQ(times->node.mtime, ntfs::PackFileTime(fileTime(2022, 6, 6, 6, 6, 6)));

    const auto* pairs = a.kind(ntfs::kLsnMappingPairs);
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->attrOffset, 0x40);
    ASSERT_GE(pairs->node.startCluster, 3u);

    // The bitmap records carry the clusters and take the number of the file
    // whose mapping pairs follow them in the chain.
    const auto* set = a.kind(ntfs::kLsnClustersSet);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->recordNumber, 40u);
    EXPECT_EQ(set->bitCount, 3u);
    EXPECT_EQ(set->node.startLba, 200u * 8);

    const auto* freed = a.kind(ntfs::kLsnDeallocRecord);
    ASSERT_TRUE(freed);
    EXPECT_EQ(freed->recordNumber, 41u) << "cluster block 2 is the record after VCN 10's first";
}

// Cluster c lies at sector c × sectors per cluster; a one-bit change of a
// page outside $Bitmap is a bit of $MFT's bitmap: record VCN × bits per
// cluster + offset.
TEST(NtfsLogTest, BitmapRecordsPlaceClustersAndRecordsByTheClusterSize) {
    for (std::uint32_t clusterBytes : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(clusterBytes);
        const std::uint64_t bits = std::uint64_t{clusterBytes} * 8;
        Analysed a;
        analyse(buildLog({buildLogPage({.records = {
                    encodeLogRecord({.lsn = 10, .redoOp = 21, .redo = bitRange(5, 3), .vcn = 1, .lcn = 100}),
                    encodeLogRecord({.lsn = 20, .redoOp = 21, .redo = bitRange(7, 1), .vcn = 0, .lcn = 999}),
                    encodeLogRecord({.lsn = 30, .redoOp = 22, .redo = bitRange(9, 1), .vcn = 0, .lcn = 100}),
                }})}),
                a, clusterBytes);
        const auto* clusters = a.kind(ntfs::kLsnClustersSet);
        ASSERT_TRUE(clusters);
        const std::uint64_t c = bits + 5;
        EXPECT_EQ(clusters->node.startLba, c * (clusterBytes / 512));
        DataRunList runs;
        ASSERT_TRUE(ntfs::MappingPairsToRuns(asBytes(clusters->node.extra, clusters->node.startCluster), runs));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].clusterDelta, static_cast<std::int64_t>(c));
        EXPECT_EQ(runs[0].clusterCount, 3u);

        const auto* mftBit = a.kind(ntfs::kLsnMftBitSet);
        ASSERT_TRUE(mftBit) << "one bit outside $Bitmap";
        EXPECT_EQ(mftBit->recordNumber, 7u);
        const auto* cleared = a.kind(ntfs::kLsnClustersCleared);
        ASSERT_TRUE(cleared) << "one bit inside $Bitmap";
        EXPECT_EQ(cleared->node.startLba, 9u * (clusterBytes / 512));
    }
}

TEST(NtfsLogTest, AMftBitOfAHighVcnNamesItsRecord) {
    Analysed a;
    analyse(buildLog({buildLogPage({.records = {
                encodeLogRecord({.lsn = 10, .redoOp = 21, .redo = bitRange(3, 1), .vcn = 2, .lcn = 999}),
            }})}),
            a, 4096);
    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.records[0].recordNumber, 2u * 4096 * 8 + 3);
}

// A volume of more than two million records: its log's records count up to
// the MFT's size, past the node table's ids; those past the MFT are damage.
TEST(NtfsLogTest, RecordNumbersRunToTheMftsSize) {
    constexpr std::uint32_t kHigh = 2400000;  // VCN 600,000 of 4 KiB clusters
    const Bytes page = buildLogPage({.records = {
        encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(kHigh, 30, u"late.bin", 0, 0, 0)}),
        encodeLogRecord({.lsn = 20, .redoOp = 11, .undoOp = 11, .redo = attrSizes(9000), .recordOffset = 0x98,
                         .vcn = kHigh / 4}),
        encodeLogRecord({.lsn = 30, .redoOp = 21, .redo = bitRange(kHigh % 32768, 1), .vcn = kHigh / 32768,
                         .lcn = 999}),
    }});
    for (auto [mftRecords, kept] : {std::pair{std::uint64_t{3000000}, 3u}, {std::uint64_t{kHigh}, 0u}}) {
        SCOPED_TRACE(mftRecords);
        Analysed a;
        analyse(buildLog({page}), a, 4096, mftRecords);
        ASSERT_EQ(a.records.size(), kept);
        for (const auto& r : a.records)
            EXPECT_EQ(r.recordNumber, kHigh);
    }
}

// Set bits that run over a bitmap cluster's end are logged as two records;
// they become one range.
TEST(NtfsLogTest, AllocationsAcrossABitmapClusterMerge) {
    const std::uint32_t bits = 512 * 8;
    Analysed a;
    analyse(buildLog({buildLogPage({.records = {
                encodeLogRecord({.lsn = 10, .redoOp = 21, .redo = bitRange(bits - 2, 2), .vcn = 0, .lcn = 100}),
                encodeLogRecord({.lsn = 20, .redoOp = 21, .redo = bitRange(0, 3), .vcn = 1, .lcn = 101}),
                // Not continuing the one before: stays apart.
                encodeLogRecord({.lsn = 30, .redoOp = 21, .redo = bitRange(5, 2), .vcn = 2, .lcn = 102}),
            }})}),
            a, 512);
    ASSERT_EQ(a.records.size(), 2u);
    EXPECT_EQ(a.records[0].bitCount, 5u);
    EXPECT_EQ(a.records[0].node.startLba, bits - 2u);
    EXPECT_EQ(a.records[0].lsn, 20u);
    EXPECT_EQ(a.records[1].bitCount, 2u);
}

TEST(NtfsLogTest, FixupRestoresSectorTailsAndATornPageIsReadAsItStands) {
    // A name long enough to cross the first sector's tail at 510.
    const std::u16string name = u"a-name-that-runs-across-the-end-of-the-first-sector-of-the-page-"
                                u"and-on-into-the-second-one-of-it-so-the-tail-lies-in-it-"
                                u"which-is-what-this-test-needs-to-see-read-right.txt";
    Bytes page = buildLogPage({.records = {
        encodeLogRecord({.lsn = 5, .redoOp = 2, .undoOp = 0, .redo = Bytes(120, 0)}),
        encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(70, 5, name, 1, 0, 0)}),
    }});
    Bytes plain = buildLogPage({.records = {
        encodeLogRecord({.lsn = 5, .redoOp = 2, .undoOp = 0, .redo = Bytes(120, 0)}),
        encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(70, 5, name, 1, 0, 0)}),
    }, .protect = false});
    Bytes log = buildLog({page});
    ntfs::FixupLogPages(view(log));
    // The records read as written (the update sequence array itself stays).
    EXPECT_TRUE(std::equal(plain.begin() + 64, plain.end(), log.begin() + 8192 + 64));

    Analysed whole;
    analyse(buildLog({page}), whole);
    ASSERT_TRUE(whole.kind(ntfs::kLsnIndexAdd));
    EXPECT_EQ(nameOf(*whole.kind(ntfs::kLsnIndexAdd)), name);

    // One tail that does not hold the sequence number: no tail is touched.
    Bytes torn = page;
    putLe(&torn[7 * 512 + 510], 0x1234, 2);
    Bytes tornLog = buildLog({torn});
    ntfs::FixupLogPages(view(tornLog));
    EXPECT_TRUE(std::equal(torn.begin(), torn.end(), tornLog.begin() + 8192));
    Analysed a;
    analyse(buildLog({torn}), a);
    ASSERT_TRUE(a.kind(ntfs::kLsnIndexAdd)) << "parsed without the fixup";
    EXPECT_NE(nameOf(*a.kind(ntfs::kLsnIndexAdd)), name) << "the sequence number stands in the name";
}

// A record that goes on in the next page is read from the carried bytes,
// with the position where it began.
TEST(NtfsLogTest, ARecordAcrossPagesIsCarried) {
    Bytes first = encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(40, 5, u"first.txt", 1, 0, 0)});
    Bytes filler = encodeLogRecord({.lsn = 20, .redoOp = 14, .redo = Bytes(3640, 0)});
    Bytes across = encodeLogRecord({.lsn = 30, .redoOp = 14, .redo = indexEntry(41, 5, u"across.txt", 2, 0, 0)});
    Bytes after = encodeLogRecord({.lsn = 40, .prevLsn = 30, .redoOp = 14, .redo = indexEntry(42, 5, u"after.txt", 3, 0, 0)});
    const std::size_t start = 64 + first.size() + filler.size();
    ASSERT_LT(start, 4096u);
    ASSERT_GT(start + across.size(), 4096u);
    const std::size_t inFirst = 4096 - start;
    LogPage a{.records = {first, filler}, .lastLsn = 30, .lastEndLsn = 20, .nextOffset = static_cast<std::uint16_t>(start)};
    a.tail.assign(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(inFirst));
    LogPage b{.records = {Bytes(across.begin() + static_cast<std::ptrdiff_t>(inFirst), across.end()), after},
              .lastLsn = 40, .lastEndLsn = 40};
    Analysed out;
    analyse(buildLog({buildLogPage(a), buildLogPage(b)}), out);
    std::vector<std::u16string> names;
    for (const auto& r : out.records)
        if (r.node.name && r.node.name[0])
            names.push_back(nameOf(r));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"first.txt", u"across.txt", u"after.txt"}));
    const auto* carried = out.kind(ntfs::kLsnIndexAdd, 1);
    ASSERT_TRUE(carried);
    EXPECT_EQ(nameOf(*carried), u"across.txt");
    EXPECT_EQ(carried->position, 2 * 4096 + start);
    ASSERT_TRUE(out.kind(ntfs::kLsnIndexAdd, 2));
    EXPECT_EQ(out.kind(ntfs::kLsnIndexAdd, 2)->position, 3 * 4096 + 64 + (across.size() - inFirst));
}

// The tail copies of a page repeat its records: one entry per LSN.
TEST(NtfsLogTest, RepeatedLsnsGiveOneRecord) {
    Bytes rec = encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(40, 5, u"once.txt", 1, 0, 0)});
    Bytes page = buildLogPage({.records = {rec}, .lastLsn = 10, .lastEndLsn = 10});
    Analysed a;
    analyse(buildLog({page, page, page}), a);
    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.records[0].position, 2 * 4096 + 64u) << "the first copy stands";
}

// Junk between records: the split finds the next record whose successor
// also holds a header.
TEST(NtfsLogTest, JunkIsSkippedToTheNextRecordChain) {
    Bytes junk(40, 0xFF);
    Analysed a;
    analyse(buildLog({buildLogPage({.records = {
                encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(40, 5, u"before.txt", 1, 0, 0)}),
                junk,
                encodeLogRecord({.lsn = 20, .redoOp = 14, .redo = indexEntry(41, 5, u"after1.txt", 1, 0, 0)}),
                encodeLogRecord({.lsn = 30, .prevLsn = 20, .redoOp = 14, .redo = indexEntry(42, 5, u"after2.txt", 1, 0, 0)}),
            }})}),
            a);
    ASSERT_EQ(a.records.size(), 3u);
    EXPECT_EQ(nameOf(a.records[1]), u"after1.txt");
    EXPECT_EQ(nameOf(a.records[2]), u"after2.txt");
}

TEST(NtfsLogTest, OnlyLogsOf16KiBTo128MiBAreAnalysed) {
    const Bytes page = buildLogPage({.records = {
        encodeLogRecord({.lsn = 10, .redoOp = 14, .redo = indexEntry(40, 5, u"x.txt", 1, 0, 0)})}});
    const std::pair<std::size_t, bool> cases[] = {
        {0x4000 - 1, false}, {0x4000, true}, {0x8000000, true}, {0x8000000 + 1, false}};
    for (auto [size, analysed] : cases) {
        SCOPED_TRACE(size);
        Bytes log(size, 0xFF);
        std::copy(page.begin(), page.end(), log.begin());
        std::vector<ntfs::CLsnFileRec> records;
        ntfs::AnalyseLogFile(view(log), 4096, bitmapRuns(4096), records);
        EXPECT_EQ(records.size(), analysed ? 1u : 0u);
        ntfs::FreeLsnFileRecs(records);
    }
}

TEST(NtfsLogTest, HeaderCheckZeroesDamagedFields) {
    Bytes rec = encodeLogRecord({.lsn = 0x0100000000000000ull, .prevLsn = 5, .redoOp = 14, .redo = Bytes(16, 1)});
    putLe(&rec[0x3A], 200, 2);  // undo reaching past the client data
    ASSERT_TRUE(ntfs::CheckLogRecordHeader(view(rec)));
    EXPECT_EQ(leAt<std::uint64_t>(asBytes(rec.data(), rec.size()), 0), 0u) << "insane LSN";
    EXPECT_EQ(leAt<std::uint64_t>(asBytes(rec.data(), rec.size()), 8), 5u);
    EXPECT_EQ(leAt<std::uint16_t>(asBytes(rec.data(), rec.size()), 0x3A), 0u);
    EXPECT_EQ(leAt<std::uint16_t>(asBytes(rec.data(), rec.size()), 0x36), 16u);

    Bytes cut(rec.begin(), rec.begin() + 87);
    EXPECT_FALSE(ntfs::CheckLogRecordHeader(view(cut)));
    Bytes longer = rec;
    putLe(&longer[0x18], 4000, 4);  // client data past the bytes at hand
    EXPECT_FALSE(ntfs::CheckLogRecordHeader(view(longer)));
}

// Damaged logs end in nothing worse than fewer records.
TEST(NtfsLogTest, MutatedPagesAreReadSafely) {
    std::vector<Bytes> life = fileLife();
    life.push_back(encodeLogRecord({.lsn = 180, .redoOp = 8, .redo = usnRecord(40, 30, 777, 0x200, u"report.pdf")}));
    const Bytes clean = buildLog({buildLogPage({.records = life, .lastLsn = 180, .lastEndLsn = 170, .nextOffset = 64}),
                                  buildLogPage({.records = life})});
    std::mt19937 random(40);
    for (int round = 0; round < 1500; ++round) {
        Bytes log = clean;
        const int flips = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < flips; ++i) {
            std::size_t at = 8192 + random() % 8192;
            log[at] = static_cast<std::uint8_t>(random());
        }
        Analysed a;
        constexpr std::uint32_t kMftRecords = 65536;
        analyse(log, a, round % 2 ? 4096 : 512, kMftRecords);
        for (const auto& r : a.records)
            EXPECT_LT(r.recordNumber, kMftRecords);
    }
}

}  // namespace
