// The registry of known NTFS and exFAT metadata: $MFT runs, index blocks,
// walked exFAT directories, and what they take out of the scan's finds.
#include "DiskScan/MetaRuns.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Base/TaggedMemory.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace {

// A sector record with an optional detail. The detail is moved in, so the record becomes its
// holder.
CSectorInfo rec(std::uint8_t type, std::uint64_t lba, SectorDetail detail = {}) {
    CSectorInfo r;
    r.typeId = type;
    r.lba = lba;
    r.detail = std::move(detail);
    return r;
}

CDataRun run(std::uint64_t lba, std::uint64_t sectors) { return CDataRun{0, 0, lba, sectors}; }

// Pairs of kind and LBA, in order, so one comparison checks both what stayed and its order.
std::vector<std::pair<std::uint8_t, std::uint64_t>> kinds(const std::vector<CSectorInfo>& v) {
    std::vector<std::pair<std::uint8_t, std::uint64_t>> out;
    for (const auto& r : v)
        out.emplace_back(r.typeId, r.lba);
    return out;
}

std::vector<CSectorInfo> indexRecords() {
    std::vector<CSectorInfo> v;
    SectorIndex().Collect(v, [](const CSectorInfo&) { return true; });
    return v;
}

// Each test starts with an empty registry, no visited exFAT directories and an index of four
// chunks. TearDown also unlinks the NTFS hooks so a link made in one test does not reach the next.
class MetaRunsTest : public testing::Test {
protected:
    void SetUp() override {
        ResetMetaRuns();
        exfat::ClearExfatVisitedDirs();
        ASSERT_TRUE(SectorIndex().Alloc(4 * kChunkSectors));
    }
    void TearDown() override {
        ResetMetaRuns();
        exfat::ClearExfatVisitedDirs();
        ntfs::SetScanHooks({});
        FreeSectorIndex();
    }
};

TEST_F(MetaRunsTest, AddedRunsAreFoundAndTakeTheirFileRecordsOutOfTheIndex) {
    InsertSectorInfos(0, {rec(224, 100), rec(225, 102), rec(46, 104), rec(224, 114), rec(224, 116), rec(224, 300)});
    // A run covers [lba, lba + sectors): 100..115. The zero-length run at 290 covers nothing, so
    // the FILE record at 300 stays.
    AddMftRuns({run(100, 16), run(290, 0)});

    std::uint64_t start = 0, sectors = 0;
    EXPECT_TRUE(FindMftRun(100, start, sectors));
    EXPECT_TRUE(FindMftRun(115, start, sectors));
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(sectors, 16u);
    EXPECT_FALSE(FindMftRun(116, start, sectors));
    EXPECT_FALSE(FindMftRun(99, start, sectors));
    // Only FILE records inside the run go; other kinds inside it stay.
    EXPECT_EQ(kinds(indexRecords()), (decltype(kinds({})){{225, 102}, {46, 104}, {224, 116}, {224, 300}}));

    // One run of a list already known: nothing of the list is added.
    AddMftRuns({run(300, 8), run(100, 16)});
    // The list also names 100/16, which is known, so its new run at 300 is not added and the index
    // keeps its 4 records.
    EXPECT_FALSE(FindMftRun(300, start, sectors));
    EXPECT_EQ(indexRecords().size(), 4u);
    // The same start with another length is a new run.
    AddMftRuns({run(300, 8), run(100, 32)});
    // 100/32 is new, so the whole list goes in: run 100..131 takes 224@116 and run 300..307 takes
    // 224@300, leaving 2.
    EXPECT_TRUE(FindMftRun(300, start, sectors));
    EXPECT_EQ(indexRecords().size(), 2u);

    ResetMetaRuns();
    EXPECT_FALSE(FindMftRun(100, start, sectors));
}

// The collected copies keep their details readable after the index drops
// the records; each detail is released once, when its last copy goes.
TEST_F(MetaRunsTest, DroppedRecordsKeepTheirDetailsForTheCopies) {
    // Static, so the captureless deleter lambda can count releases.
    static int released = 0;
    released = 0;
    auto detail = [](std::uint8_t fill) {
        void* block = MemAlloc(1024, 121);
        std::memset(block, fill, 1024);
        return AdoptDetail(block, [](void* p) {
            ++released;
            MemFree(p);
        });
    };
    InsertSectorInfos(0, {rec(224, 100, detail(1)), rec(224, 102, detail(2)), rec(224, 200, detail(3))});
    std::vector<CSectorInfo> copies = indexRecords();

    AddMftRuns({run(100, 4)});
    EXPECT_EQ(indexRecords().size(), 1u);
    // The copies still hold the two dropped details, so nothing is released yet.
    EXPECT_EQ(released, 0);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const auto* bytes = copies[i].detailAs<std::uint8_t>();
        ASSERT_NE(bytes, nullptr);
        int sum = 0;
        for (int b = 0; b < 1024; ++b)
            sum += bytes[b];
        EXPECT_EQ(sum, 1024 * static_cast<int>(i + 1));
    }
    copies.clear();
    // Clearing the copies ends the last holders of the two dropped details; the third is still
    // held by the index.
    EXPECT_EQ(released, 2);
    FreeSectorIndex();
    EXPECT_EQ(released, 3);
}

TEST_F(MetaRunsTest, CollectMarksFileRecordsIndexBlocksAndWalkedExfatDirectories) {
    AddMftRuns({run(100, 4)});
    AddIndexAllocLba(500);
    AddIndexAllocLba(502);
    exfat::AddExfatVisitedDir(800);
    std::vector<CSectorInfo> infos = {rec(224, 100), rec(224, 101), rec(224, 102), rec(224, 104), rec(225, 500),
                                      rec(46, 502),  rec(229, 700), rec(231, 800), rec(229, 801)};
    // Records are not removed but given kind 234. Run 100..103 marks the FILE records at 100 and
    // 102, which lie at even offsets, and leaves 101 and 104. The carved 46@502 stays though 502
    // is a known index block.
    CollectMetaRuns(infos);
    // FILE records on the 2-sector positions of the run, the index blocks
    // and walked directories go; carved files at the same LBAs stay.
    EXPECT_EQ(kinds(infos), (decltype(kinds({})){{234, 100},
                                                 {224, 101},
                                                 {234, 102},
                                                 {224, 104},
                                                 {234, 500},
                                                 {46, 502},
                                                 {229, 700},
                                                 {234, 800},
                                                 {229, 801}}));
}

TEST_F(MetaRunsTest, DropKnownMetaInfosMergesAnUnsortedList) {
    std::vector<CSectorInfo> infos = {rec(224, 5), rec(229, 300), rec(224, 301), rec(228, 400), rec(231, 900)};
    DropKnownMetaInfos(infos, {});
    EXPECT_EQ(infos[0].typeId, 224);
    // The list need not be sorted. 5, 300 and 900 are marked; 228@400 stays though its LBA is
    // listed; 7 and 1000 match no record.
    DropKnownMetaInfos(infos, {900, 7, 5, 400, 300, 1000});
    EXPECT_EQ(kinds(infos), (decltype(kinds({})){{234, 5}, {234, 300}, {224, 301}, {228, 400}, {234, 900}}));
}

TEST_F(MetaRunsTest, TheNtfsParserReportsToTheRegistryOnceLinked) {
    ntfs::SetScanHooks({});
    ntfs::AddMftRuns({run(64, 8)});
    std::uint64_t start = 0, sectors = 0;
    EXPECT_FALSE(FindMftRun(64, start, sectors));

    LinkNtfsMetaRuns();
    // The link drops the runs handed over before it, as the message says.
    EXPECT_TRUE(ntfs::TakeMftRuns().empty()) << "runs of parses before the link belong to no scan";
    ntfs::AddMftRuns({run(64, 8)});
    ntfs::AddIndexAllocLba(900);
    EXPECT_TRUE(FindMftRun(70, start, sectors));
    std::vector<CSectorInfo> infos = {rec(224, 66), rec(225, 900)};
    CollectMetaRuns(infos);
    // 66 lies 2 sectors into run 64..71, and 900 is a reported index block, so both lose their
    // kind.
    EXPECT_EQ(infos[0].typeId, kSectorNone);
    EXPECT_EQ(infos[1].typeId, kSectorNone);
}

}  // namespace
