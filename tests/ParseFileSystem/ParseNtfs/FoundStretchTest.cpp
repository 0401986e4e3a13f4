// Stretches of found FILE records, the cluster size their slack gives, the
// votes for a volume's start, and where a found $MFT or its $MFTMirr copy
// puts its volume: tables of summaries as the scan keeps them.
#include "ParseFileSystem/ParseNtfs/FoundStretch.h"

#include <gtest/gtest.h>

#include <deque>

#include "Base/TaggedMemory.h"
#include "FoundTestVolume.h"
#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/FoundStart.h"

namespace {

using namespace ntfs;

// Summaries that free their blocks.
class Summaries {
public:
    // Every summary added through add, including its name and run-list blocks, is freed here.
    ~Summaries() {
        for (CFoundFileRecInfo& i : infos_)
            FreeFoundFileRecInfo(i);
    }
    // A deque keeps earlier elements in place as new ones are added, so FoundRecordList entries
    // can point at returned summaries.
    CFoundFileRecInfo& add(std::uint32_t number, std::uint8_t flags = kFoundRecInUse) {
        CFoundFileRecInfo& i = infos_.emplace_back();
        i.recordNumber = number;
        i.flags = flags;
        return i;
    }
    // The copy is zero-terminated, so "$MFT" takes 10 bytes and gets a nameLength of 4. The block
    // comes from MemAlloc so that FreeFoundFileRecInfo can release it.
    static void setName(CFoundFileRecInfo& i, const std::u16string& name) {
        i.name = static_cast<char16_t*>(MemAlloc(2 * (name.size() + 1), 1));
        std::copy(name.begin(), name.end(), i.name);
        i.name[name.size()] = 0;
        i.nameLength = static_cast<std::uint16_t>(name.size());
    }
    // The length is stored exactly as given, without the multiple-of-8 padding that
    // SummariseFoundRecord applies.
    static void setRuns(CFoundFileRecInfo& i, const ntfs_test::Bytes& pairs) {
        i.runList = static_cast<std::uint8_t*>(MemAlloc(pairs.size(), 1));
        std::copy(pairs.begin(), pairs.end(), i.runList);
        i.runListLength = static_cast<std::uint16_t>(pairs.size());
    }

private:
    std::deque<CFoundFileRecInfo> infos_;  // stable addresses
};

// Records `first` .. `first + count - 1` two sectors apart from `lba`.
void addTable(Summaries& s, FoundRecordList& out, std::uint32_t first, std::uint32_t count, std::uint64_t lba) {
    // Each record number adds two sectors, so first 0 at LBA 1000 gives 1000, 1002, 1004 and so
    // on.
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back({lba + 2ull * i, &s.add(first + i)});
}

// GroupFileRecords moves start forward on success and on failure alike, which ends this loop. Each
// found stretch is kept as a pair of its first index and its count.
std::vector<std::pair<std::size_t, std::size_t>> stretchesOf(const FoundRecordList& records) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t start = 0; start < records.size();) {
        FoundStretch s;
        if (GroupFileRecords(records, s, start))
            out.push_back({s.first, s.count});
    }
    return out;
}

TEST(GroupFileRecords, StretchesOfOneTableAndTheirBreaks) {
    struct Case {
        const char* name;
        std::function<void(Summaries&, FoundRecordList&)> make;
        std::vector<std::pair<std::size_t, std::size_t>> stretches;
    } cases[] = {
        {"50 records are too few", [](Summaries& s, FoundRecordList& r) { addTable(s, r, 0, 50, 1000); }, {}},
        {"51 make one", [](Summaries& s, FoundRecordList& r) { addTable(s, r, 0, 51, 1000); }, {{0, 51}}},
        {"a gap in the numbers keeps 2 sectors per number",
         [](Summaries& s, FoundRecordList& r) {
             addTable(s, r, 0, 30, 1000);
             // Record 40 lies at 1080 = 1000 + 2 × 40, so the missing numbers keep the spacing.
             // The stretch counts 60 summaries, not 70 numbers.
             addTable(s, r, 40, 30, 1080);  // records 30-39 unused: no summaries
         },
         {{0, 60}}},
        {"a second fragment of the table elsewhere",
         [](Summaries& s, FoundRecordList& r) {
             addTable(s, r, 0, 60, 1000);
             // LBA 90000 does not follow from record 59, so 55 records, which is still at least
             // 51, make a stretch of their own.
             addTable(s, r, 60, 55, 90000);
         },
         {{0, 60}, {60, 55}}},
        {"an unreadable summary splits",
         [](Summaries& s, FoundRecordList& r) {
             addTable(s, r, 0, 60, 1000);
             // The null summary sits where record 60 would be and splits the list into two
             // stretches of 60, at indices 0 and 61.
             r.push_back({1120, nullptr});
             addTable(s, r, 61, 60, 1122);
         },
         {{0, 60}, {61, 60}}},
        {"lower numbers further on do not follow",
         [](Summaries& s, FoundRecordList& r) {
             addTable(s, r, 100, 20, 1000);
             // The numbers fall from 119 to 0, so the first 20 records are cut off, and 20 are too
             // few to stand alone.
             addTable(s, r, 0, 70, 1040);
         },
         {{20, 70}}},
        {"LBA distances past 32 bits count whole",
         [](Summaries& s, FoundRecordList& r) {
             addTable(s, r, 0, 30, 1000);
             // 2^33 sectors on, with numbers that agree only in the low 32 bits of the distance
             r.push_back({1000 + (1ull << 33) + 60, &s.add(30)});
             // Record 30's distance from record 0 is 2^33 + 60 sectors, which matches 2 × 30 only
             // in its low 32 bits. The first 30 records therefore stay out, and the stretch starts
             // at index 30.
             addTable(s, r, 31, 60, 1000 + (1ull << 33) + 62);
         },
         {{30, 61}}},
    };
    for (const Case& c : cases) {
        Summaries s;
        FoundRecordList records;
        c.make(s, records);
        EXPECT_EQ(stretchesOf(records), c.stretches) << c.name;
    }
}

TEST(GroupFileRecords, AStartPastTheLastFiftyEndsTheSearch) {
    Summaries s;
    FoundRecordList records;
    addTable(s, records, 0, 120, 1000);
    FoundStretch stretch;
    std::size_t start = 71;
    // From index 71 only 49 records remain, fewer than 51, so the call fails and start jumps to
    // the end. From 69 exactly 51 remain.
    EXPECT_FALSE(GroupFileRecords(records, stretch, start));
    EXPECT_EQ(start, records.size());
    start = 69;
    ASSERT_TRUE(GroupFileRecords(records, stretch, start));
    EXPECT_EQ(stretch.first, 69u);
    EXPECT_EQ(stretch.count, 51u);
    EXPECT_EQ(start, 120u);
}

TEST(FallbackPartStart, PutsTheMftThreeGibibytesIn) {
    Summaries s;
    // The volume start is LBA − 0x600000 − 2 × number, where 0x600000 sectors make 3 GiB at 512
    // bytes. Here that gives 0x600000 + 80 + 500 − 0x600000 − 80 = 500.
    EXPECT_EQ(FallbackPartStart({0x600000 + 2 * 40 + 500, &s.add(40)}), 500u);
    EXPECT_EQ(FallbackPartStart({0x600000 + 2 * 40, &s.add(40)}), 0u);
    // Below the volume's start: dropped, not wrapped round.
    EXPECT_EQ(FallbackPartStart({0x600000 + 2 * 40 - 1, &s.add(40)}), std::nullopt);
    // A record without a summary gives no start.
    EXPECT_EQ(FallbackPartStart({0x700000, nullptr}), std::nullopt);
}

// ---- slack ----

TEST(ClusterSlack, RoundsToPowersOfTwoUpTo64KiB) {
    // Below 512 the result is 0. Other values round up to a power of two, so 513 → 1024 and 1536 →
    // 2048. Anything above 65536 gives 0.
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {0, 0},        {511, 0},      {512, 512},    {513, 1024},   {1536, 2048},
        {4096, 4096},  {4097, 8192},  {65536, 65536}, {65537, 0},   {262144, 0},
    };
    for (auto [slack, size] : cases)
        EXPECT_EQ(RoundSlackToPowerOfTwo(slack), size) << slack;
}

// Only the plain file is sampled; each other case differs from it in one respect. The $MFT case
// keeps slack of 241664 − 232448 = 9216, which the rounding would accept, so its record number 0
// is what excludes it. 8000 is not a multiple of 512, and 2^20 − 1000 is over 64 KiB.
TEST(ClusterSlack, SamplesOnlyFilesAllocatedByClusters) {
    struct Case {
        const char* name;
        std::uint8_t flags;
        bool runs;
        std::uint64_t data, allocated;
        bool sampled;
        std::uint32_t number = 40;
    } cases[] = {
        {"a plain file", kFoundRecInUse, true, 5000, 8192, true},
        {"$MFT, allocated ahead", kFoundRecInUse, true, 232448, 241664, false, 0},
        {"deleted", 0, true, 5000, 8192, false},
        {"a directory", kFoundRecInUse | kFoundRecDirectory, true, 5000, 8192, false},
        {"no run list", kFoundRecInUse, false, 5000, 8192, false},
        {"compressed or sparse", kFoundRecInUse | kFoundRecPacked, true, 5000, 65536, false},
        {"allocation not in sectors", kFoundRecInUse, true, 5000, 8000, false},
        {"allocation at the size", kFoundRecInUse, true, 8192, 8192, false},
        {"empty", kFoundRecInUse, true, 0, 4096, false},
        {"slack over 64 KiB", kFoundRecInUse, true, 1000, 1 << 20, false},
    };
    for (const Case& c : cases) {
        Summaries s;
        CFoundFileRecInfo& i = s.add(c.number, c.flags);
        if (c.runs)
            Summaries::setRuns(i, ntfs_test::runList({{2, 100}}));
        i.dataSize = c.data;
        i.allocatedSize = c.allocated;
        SlackHistogram h;
        EXPECT_EQ(AddRecordSlack(h, i), c.sampled) << c.name;
    }
}

// The estimate is in sectors per cluster, the chosen size divided by 512. With 200 samples, 4096
// holds 40 (20 %) and wins, giving 8. With 203 samples, 32768 holds 3 (under 5 %), so 2048 is
// taken, giving 4. With 51 samples the largest size is taken outright.
TEST(ClusterSlack, EstimateFromTheHistogram) {
    auto histogram = [](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> counts) {
        SlackHistogram h;
        for (auto [size, n] : counts)
            for (std::uint32_t i = 0; i < n; ++i)
                AddSlackSample(h, size);
        return h;
    };
    struct Case {
        const char* name;
        SlackHistogram h;
        std::optional<std::uint32_t> spc;
    } cases[] = {
        {"nothing", {}, std::nullopt},
        {"few samples: the largest", histogram({{512, 50}, {4096, 1}}), 8},
        {"many: the largest with 5 %", histogram({{512, 100}, {2048, 60}, {4096, 40}}), 8},
        {"many: a stray large slack is passed over", histogram({{1024, 100}, {2048, 100}, {32768, 3}}), 4},
        {"many: rare large slacks are passed over", histogram({{512, 127}, {1024, 1}, {65536, 1}}), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EstimateClusterSize(c.h), c.spc) << c.name;
    // The histogram keeps one entry per size, sorted by size, whatever order the samples came in.
    SlackHistogram h = histogram({{4096, 2}, {512, 1}, {1024, 3}});
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], (std::pair<std::uint32_t, std::uint32_t>{512, 1}));
    EXPECT_EQ(h[2], (std::pair<std::uint32_t, std::uint32_t>{4096, 2}));
}

// ---- votes ----

TEST(VoteStartLba, ThreeAgreeingFiveWithThreeOrTenDecide) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> votes;
        std::size_t decidedAt;  // 1-based; 0: never
        std::uint64_t start;
    } cases[] = {
        {"three agree", {70, 70, 70, 90}, 3, 70},
        {"two and one wait", {70, 70, 90}, 0, 0},
        {"the fifth with three", {70, 90, 70, 90, 70}, 5, 70},
        {"the fifth without three", {70, 90, 70, 90, 80, 80, 80}, 0, 0},
        {"the tenth: the most", {1, 2, 3, 4, 5, 6, 7, 8, 9, 5}, 10, 5},
        {"the tenth: ties to the larger", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, 10},
    };
    // Votes stop at the first decision. Three equal votes decide by the fifth vote, but three 80s
    // completed at the seventh do not. At the tenth vote the most frequent value wins, and a tie
    // goes to the larger value.
    for (const Case& c : cases) {
        VoteList votes;
        std::size_t at = 0;
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < c.votes.size() && at == 0; ++i)
            if (VoteStartLba(votes, c.votes[i], start))
                at = i + 1;
        EXPECT_EQ(at, c.decidedAt) << c.name;
        if (at) {
            EXPECT_EQ(start, c.start) << c.name;
        }
    }
}

TEST(IndxKeys, ChildrenHeldByTheirCounts) {
    const std::vector<std::uint32_t> kids = {40, 41, 42};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> children, keys;
        bool held;
    } cases[] = {
        {"all three", kids, {40, 41, 42}, true},
        {"in any order, with others", kids, {99, 42, 40, 41, 7}, true},
        {"one missing", kids, {40, 41, 99}, false},
        {"two names of each of two children", {40, 41, 42}, {40, 40, 41, 41}, true},
        {"two children are too few", {40, 41}, {40, 41}, false},
    };
    // As the cases show, keys are counted when they name one of the children, and a child named
    // twice counts twice. Three such keys hold the children: {40, 40, 41, 41} passes, while two
    // matches fail.
    for (const Case& c : cases)
        EXPECT_EQ(IndxHoldsChildren(c.children, c.keys), c.held) << c.name;

    // The keys come back as record numbers in entry order. Changing the first byte of the INDX
    // signature makes the block unreadable.
    ntfs_test::Bytes block = ntfs_test::indxBlock(64, {{40, u"a.jpg"}, {41, u"b.jpg"}, {42, u"c.jpg"}});
    std::vector<std::uint32_t> keys;
    ASSERT_TRUE(ReadIndxKeys(asBytes(block.data(), block.size()), keys));
    EXPECT_EQ(keys, kids);
    block[0] = 'X';
    EXPECT_FALSE(ReadIndxKeys(asBytes(block.data(), block.size()), keys));
    // Cut short: the walk stays inside what it is given.
    ntfs_test::Bytes cut = ntfs_test::indxBlock(64, {{40, u"a.jpg"}, {41, u"b.jpg"}});
    // Only 0x60 bytes remain, so at most the first entry can be read, and the call still succeeds.
    cut.resize(0x60);
    EXPECT_TRUE(ReadIndxKeys(asBytes(cut.data(), cut.size()), keys));
    EXPECT_LE(keys.size(), 1u);
}

// ---- found $MFT runs ----

// A run as the scan finds $MFT or its mirror copy: $MFT, then $MFTMirr with
// the mirror's size and first run, then unnamed records.
void addMftRun(Summaries& s, FoundRecordList& r, std::uint64_t lba, std::uint32_t count, std::uint64_t mftCluster,
               std::uint64_t mirrorBytes, std::uint64_t mirrorClusters, std::uint64_t mirrorCluster) {
    // The layout is $MFT (record 0) with one 64-cluster run at mftCluster, then $MFTMirr two
    // sectors later carrying the mirror's size and first run, then numbered records every two
    // sectors.
    CFoundFileRecInfo& mft = s.add(0);
    Summaries::setName(mft, u"$MFT");
    Summaries::setRuns(mft, ntfs_test::runList({{64, static_cast<std::int64_t>(mftCluster)}}));
    r.push_back({lba, &mft});
    CFoundFileRecInfo& mirror = s.add(1);
    Summaries::setName(mirror, u"$MFTMirr");
    mirror.dataSize = mirrorBytes;
    Summaries::setRuns(mirror, ntfs_test::runList({{mirrorClusters, static_cast<std::int64_t>(mirrorCluster)}}));
    r.push_back({lba + 2, &mirror});
    for (std::uint32_t i = 2; i < count; ++i)
        r.push_back({lba + 2ull * i, &s.add(i)});
}

// Sectors per cluster = mirror bytes ÷ clusters ÷ 512. 4096 ÷ 8 gives 1, and 65536 ÷ 1 gives 128.
// 131072 or zero clusters give none.
TEST(FoundMft, SectorsPerClusterFromTheMirrorRecord) {
    struct Case {
        const char* name;
        std::uint64_t mirrorBytes, mirrorClusters;
        std::optional<std::uint32_t> spc;
    } cases[] = {
        {"4 KiB clusters", 4096, 1, 8}, {"512-byte clusters", 4096, 8, 1}, {"2 KiB clusters", 4096, 2, 4},
        {"64 KiB: one cluster of mirror", 65536, 1, 128}, {"128 KiB is no NTFS cluster here", 131072, 1, std::nullopt},
        {"no clusters", 4096, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        Summaries s;
        FoundRecordList r;
        addMftRun(s, r, 5000, 2, 4, c.mirrorBytes, c.mirrorClusters, 100);
        EXPECT_EQ(GetSpcFromMftMirr(r), c.spc) << c.name;
    }
    Summaries s;
    FoundRecordList one;
    // With no mirror record in the list, no cluster size is found.
    one.push_back({5000, &s.add(0)});
    EXPECT_EQ(GetSpcFromMftMirr(one), std::nullopt);
}

// With 4 KiB clusters (8 sectors) the table is at cluster 4, so a run at 7032 gives 7032 − 32 =
// 7000. A run at 7800 gives 7800 − 800 = 7000 as the mirror copy at cluster 100. The mirror's 4096
// bytes hold 4 records: a run of exactly 4 is read as the copy, 5 as the table, and 3 as neither.
TEST(FoundMft, TheTableOrItsMirrorCopyGivesTheStart) {
    struct Case {
        const char* name;
        std::uint64_t lba;
        std::uint32_t count;
        std::uint64_t mirrorClusters;  // 4096 bytes of mirror in so many clusters
        std::optional<std::uint64_t> start;
    } cases[] = {
        // $MFT at cluster 4, mirror at 100.
        {"the table on 4 KiB clusters", 7000 + 4 * 8, 16, 1, 7000},
        {"the mirror copy on 4 KiB clusters", 7000 + 100 * 8, 4, 1, 7000},
        {"4 records on 2 KiB clusters: the copy", 7000 + 100 * 4, 4, 2, 7000},
        {"5 records on 2 KiB clusters: the table", 7000 + 4 * 4, 5, 2, 7000},
        {"3 records on 2 KiB clusters: neither", 7000 + 100 * 4, 3, 2, std::nullopt},
        {"a start below 0", 4 * 8 - 2, 16, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        Summaries s;
        FoundRecordList r;
        addMftRun(s, r, c.lba, c.count, 4, 4096, c.mirrorClusters, 100);
        EXPECT_EQ(GetPartStartFromMft(r), c.start) << c.name;
    }
}

// The $MFT run covers records 0–5 at 1000–1010. Record 30 at 1020 does not follow from them, so it
// opens a second run that is not marked as $MFT.
TEST(FoundMft, RunsOfABlockBreakWhereRecordsDoNotFollow) {
    Summaries s;
    FoundRecordList r;
    addMftRun(s, r, 1000, 6, 4, 4096, 1, 100);
    r.push_back({1020, &s.add(30)});
    r.push_back({1022, &s.add(31)});
    std::vector<CFileRecordRun> runs;
    FindFileRecordRuns(r, runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].count, 6u);
    EXPECT_EQ(runs[0].isMft, 1u);
    EXPECT_EQ(runs[1].firstIndex, 6u);
    EXPECT_EQ(runs[1].count, 2u);
    EXPECT_EQ(runs[1].lba, 1020u);
    EXPECT_EQ(runs[1].isMft, 0u);
}

}  // namespace

// With 8 sectors per cluster each cluster holds 4 records. Record 39 falls in cluster 109, at
// start + 872, plus (39 mod 4) × 2 sectors, giving start + 878. Records 40–47 fall in the
// 2-cluster hole. Record 48 is at cluster 12 of the data, which the third run places at 100 + 900
// = 1000, giving start + 8000. Record 68 needs cluster 17, past the 17 clusters of the runs.
TEST(FoundMft, ItsRunsPlaceEachRecordAndFindTheVolumesOwnTable) {
    // 4 KiB clusters: 10 clusters (40 records) at cluster 100, a hole of 2
    // clusters, then 5 clusters at cluster 1000.
    Summaries s;
    CFoundFileRecInfo& mft = s.add(0);
    Summaries::setName(mft, u"$MFT");
    Summaries::setRuns(mft, ntfs_test::runList({{10, 100}, {2, 0}, {5, 900}}));
    const std::uint64_t start = 7000;
    struct Case {
        const char* name;
        std::uint32_t record, spc;
        std::optional<std::uint64_t> lba;
    } cases[] = {
        {"record 0", 0, 8, start + 800},
        {"last record of the first extent", 39, 8, start + 800 + 78},
        {"in the hole", 40, 8, std::nullopt},
        {"first record after the hole", 48, 8, start + 8000},
        {"past the runs", 68, 8, std::nullopt},
        {"no cluster size", 0, 0, std::nullopt},
        {"a cluster size of 3", 0, 3, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MftRecordLba(mft, start, c.spc, c.record), c.lba) << c.name;

    // Among the records, the $MFT whose runs put it where it lies.
    CFoundFileRecInfo& other = s.add(0);
    Summaries::setName(other, u"$MFT");
    Summaries::setRuns(other, ntfs_test::runList({{10, 300}}));
    CFoundFileRecInfo& renamed = s.add(0);
    Summaries::setName(renamed, u"$MFTX");
    Summaries::setRuns(renamed, ntfs_test::runList({{10, 100}}));
    // The returned record is the one named exactly "$MFT" whose first run, for the given start,
    // puts record 0 at the LBA where it was found. "$MFTX" matches the LBA but not the name. With
    // start + 1600, cluster 300 × 8 lands at start + 4000, which matches the other record.
    const FoundRecordList records = {{start + 800, &renamed}, {start + 4000, &other}, {start + 800, &mft}};
    EXPECT_EQ(FindVolumeMft(records, start, 8), &mft);
    EXPECT_EQ(FindVolumeMft(records, start + 1600, 8), &other);
    EXPECT_EQ(FindVolumeMft(records, start + 8, 8), nullptr);
}
