#include "DiskScan/SectorIndex.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Base/LangText.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanHooks.h"
#include "tests/support/FakeAppServices.h"

namespace {

std::atomic<int> released{0};
void countRelease(void* p) {
    ++released;
    delete static_cast<int*>(p);
}
SectorDetail countedDetail(int value) { return AdoptDetail(new int(value), countRelease); }

CSectorInfo rec(std::uint8_t type, std::uint64_t lba, SectorDetail detail = {}, std::uint64_t size = 0) {
    CSectorInfo r;
    r.typeId = type;
    r.lba = lba;
    r.size = size;
    r.detail = std::move(detail);
    return r;
}

std::vector<std::uint64_t> lbas(const std::vector<CSectorInfo>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& r : v)
        out.push_back(r.lba);
    return out;
}

class SectorIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        released = 0;
        BuildFileTypeTable();
        ASSERT_TRUE(index.Alloc(10 * kChunkSectors));
    }
    std::vector<CSectorInfo> all() {
        std::vector<CSectorInfo> v;
        index.Collect(v, nullptr);
        return v;
    }
    CSectorIndex index;
};

TEST_F(SectorIndexTest, BucketsKeepProcessedEmptyChunksApartFromUnprocessedOnes) {
    index.InsertSectorInfos(2 * kChunkSectors + 5, {rec(46, 2 * kChunkSectors + 7), rec(224, 2 * kChunkSectors + 9)});
    index.InsertSectorInfos(3 * kChunkSectors, {});  // processed, nothing found
    index.InsertSectorInfos(5 * kChunkSectors, {rec(46, 5 * kChunkSectors + 1)});
    index.InsertSectorInfos(99 * kChunkSectors, {rec(46, 99 * kChunkSectors)});  // beyond the index: ignored

    EXPECT_EQ(index.BucketCount(), 10u);
    EXPECT_TRUE(index.BucketSet(3));
    EXPECT_FALSE(index.BucketSet(4));
    EXPECT_EQ(index.RecordCount(), 3u);

    CSectorInfo out;
    // Bucket 3 is empty but processed: the walk goes on to bucket 2's last record.
    ASSERT_TRUE(index.LastSectorInfoBefore(out, 3));
    EXPECT_EQ(out.lba, 2 * kChunkSectors + 9);
    // Bucket 4 was never processed: the walk stops there.
    EXPECT_FALSE(index.LastSectorInfoBefore(out, 4));
    ASSERT_TRUE(index.FirstSectorInfoAfter(out, 2));
    EXPECT_EQ(out.lba, 2 * kChunkSectors + 7);
    EXPECT_FALSE(index.FirstSectorInfoAfter(out, 3));  // empty 3, then never-processed 4
    ASSERT_TRUE(index.FirstSectorInfoAfter(out, 5));
    EXPECT_EQ(out.lba, 5 * kChunkSectors + 1);
    EXPECT_FALSE(index.LastSectorInfoBefore(out, 10));
    EXPECT_FALSE(index.FirstSectorInfoAfter(out, 10));

    EXPECT_TRUE(index.FindSectorInfo(out, 2 * kChunkSectors + 9));
    EXPECT_EQ(out.typeId, 224);
    EXPECT_FALSE(index.FindSectorInfo(out, 2 * kChunkSectors + 8));
    EXPECT_FALSE(index.FindSectorInfo(out, 1000 * kChunkSectors));
}

TEST_F(SectorIndexTest, DetailsAreSharedByCopiesAndReleasedOnce) {
    index.InsertSectorInfos(0, {rec(223, 1, countedDetail(1)), rec(223, 2, countedDetail(2))});
    std::vector<CSectorInfo> copies = all();
    ASSERT_EQ(copies.size(), 2u);

    // Replacing a bucket and freeing the index leave the copies readable.
    index.InsertSectorInfos(0, {});
    index.Free();
    EXPECT_EQ(released, 0);
    EXPECT_EQ(*copies[1].detailAs<int>(), 2);

    FreeSectorInfoDetail(copies[0]);
    EXPECT_EQ(copies[0].typeId, 0);
    EXPECT_EQ(copies[0].detail, nullptr);
    EXPECT_EQ(released, 1);
    copies.clear();
    EXPECT_EQ(released, 2);
}

TEST_F(SectorIndexTest, TaggedDetailsGoBackToTheAllocator) {
    const std::uint64_t before = MemInUseBytes();
    index.InsertSectorInfos(0, {rec(221, 0, AdoptTaggedDetail(MemAlloc(512, 218)))});
    EXPECT_GT(MemInUseBytes(), before);
    index.Free();
    EXPECT_EQ(MemInUseBytes(), before);
    EXPECT_EQ(AdoptTaggedDetail(nullptr), nullptr);
}

TEST_F(SectorIndexTest, PendingStructureIsInsertedOnceInLbaOrder) {
    index.InsertSectorInfos(0, {rec(46, 10), rec(46, 30)});
    CSectorInfo table = rec(228, 20, {}, 0);
    table.result = 5;
    index.FinishPendingFile(table);
    index.FinishPendingFile(table);  // now found: updated, not added again
    EXPECT_EQ(lbas(all()), (std::vector<std::uint64_t>{10, 20, 30}));

    CSectorInfo run = rec(231, 40, countedDetail(0));
    run.result = 5;
    index.FinishPendingFile(run);  // after every record: appended, with its summary
    EXPECT_EQ(all().back().detail, run.detail);
    index.FinishPendingFile(rec(46, 50));   // a carved file without a record adds nothing
    index.FinishPendingFile(rec(228, 7 * kChunkSectors));  // bucket never processed: nothing
    EXPECT_EQ(lbas(all()), (std::vector<std::uint64_t>{10, 20, 30, 40}));
}

TEST_F(SectorIndexTest, FinishedCandidateUpdatesItsRecord) {
    index.InsertSectorInfos(0, {rec(46, 1, countedDetail(0)), rec(161, 2, countedDetail(0)), rec(202, 3),
                                rec(201, 3, countedDetail(0)), rec(203, 4, countedDetail(0)), rec(231, 5)});

    struct Case {
        std::uint8_t type;
        std::uint64_t lba;
        bool detailTaken;  // the record holds the candidate's detail afterwards
        std::uint64_t sizeAfter;
    };
    const Case cases[] = {
        {46, 1, true, 900},     // photo: type, result, size and detail
        {161, 2, false, 900},   // text: type, result and size only
        {201, 3, true, 0},      // skips the 202 record at the same LBA; result and detail only
        {203, 4, true, 0},
        {231, 5, true, 900},    // exFAT run kept while pending: its summary comes with the result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.type});
        CSectorInfo cand = rec(c.type, c.lba, countedDetail(7), 900);
        cand.result = 5;
        index.FinishPendingFile(cand);
        std::vector<CSectorInfo> v = all();
        auto it = std::find_if(v.begin(), v.end(), [&](auto& r) { return r.lba == c.lba && r.typeId == c.type; });
        ASSERT_NE(it, v.end());
        EXPECT_EQ(it->result, 5);
        EXPECT_EQ(it->size, c.sizeAfter);
        EXPECT_EQ(it->detail == cand.detail, c.detailTaken);
    }
    // The 202 record beside the 201 is untouched.
    std::vector<CSectorInfo> v = all();
    EXPECT_EQ(v[2].typeId, 202);
    EXPECT_EQ(v[2].result, 0);
    // Replaced details went with their last holder: 46, 201 and 203; the
    // candidates' own details are all still held or gone with them.
    EXPECT_EQ(released, 3 + 1);  // three replaced, one untaken candidate detail (161)
}

TEST_F(SectorIndexTest, DropMftRecordsRemovesOnlyFileRecordsInsideTheRun) {
    index.InsertSectorInfos(0, {rec(224, 100, countedDetail(0)), rec(46, 150), rec(224, 200, countedDetail(0))});
    index.InsertSectorInfos(kChunkSectors, {rec(224, kChunkSectors + 1, countedDetail(0))});
    index.InsertSectorInfos(2 * kChunkSectors, {});
    index.DropMftRecordInfos(150, kChunkSectors);  // 150 .. 16533

    EXPECT_EQ(lbas(all()), (std::vector<std::uint64_t>{100, 150}));
    EXPECT_EQ(released, 2);
    EXPECT_FALSE(index.BucketSet(1));  // left without records
    EXPECT_TRUE(index.BucketSet(2));   // beyond the run's last bucket

    index.DropMftRecordInfos(~0ull - 5, 100);  // past the index and wrapping: no effect
    EXPECT_EQ(index.RecordCount(), 2u);
}

TEST_F(SectorIndexTest, LoadedListGoesIntoBucketsUntilStopped) {
    platform::StatusWord state{0};
    std::vector<CSectorInfo> loaded = {rec(46, 1), rec(46, 2), rec(46, kChunkSectors + 3), rec(46, 4 * kChunkSectors)};
    EXPECT_TRUE(index.InsertSectorInfoList(state, loaded));
    EXPECT_EQ(lbas(all()), (std::vector<std::uint64_t>{1, 2, kChunkSectors + 3, 4 * kChunkSectors}));
    EXPECT_FALSE(index.BucketSet(2));

    // Out of order, a later group of a bucket joins the earlier one.
    CSectorIndex other;
    ASSERT_TRUE(other.Alloc(4 * kChunkSectors));
    EXPECT_TRUE(other.InsertSectorInfoList(state, {rec(46, 5), rec(46, kChunkSectors), rec(46, 3)}));
    std::vector<CSectorInfo> v;
    other.Collect(v, nullptr);
    EXPECT_EQ(lbas(v), (std::vector<std::uint64_t>{3, 5, kChunkSectors}));

    state = platform::kStatusStopRequested;
    CSectorIndex stopped;
    ASSERT_TRUE(stopped.Alloc(4 * kChunkSectors));
    EXPECT_FALSE(stopped.InsertSectorInfoList(state, loaded));
    EXPECT_EQ(stopped.RecordCount(), 0u);
}

TEST(SectorIndexGlobal, DeviceOfSizeZeroIsToldAndDoesNotEndTheProgram) {
    testing_support::FakeAppServices app;
    SetLangText("DevSizeErr", "device size?");
    CPartInfo part;
    part.deviceSectorCount = 0;
    StoreScanPart(part);
    EXPECT_FALSE(AllocSectorIndex());
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, "device size?");
    EXPECT_EQ(SectorIndex().BucketCount(), 0u);

    part.deviceSectorCount = kUnknownSectorCount;  // no end known: no index either
    StoreScanPart(part);
    EXPECT_FALSE(AllocSectorIndex());
    ClearLangTexts();
}

TEST(SectorIndexGlobal, CollectionsFilterByKindRecordAndAlignment) {
    CPartInfo part;
    part.startLba = 100;
    part.sectorCount = 100;
    part.deviceSectorCount = 4 * kChunkSectors;
    StoreScanPart(part);
    ASSERT_TRUE(AllocSectorIndex());
    InsertSectorInfos(0, {rec(223, 50), rec(46, 100), rec(226, 120), rec(224, 150), rec(47, 199), rec(230, 200)});

    std::vector<CSectorInfo> v;
    CollectSectorInfos(v, false, false);
    EXPECT_EQ(v.size(), 6u);
    CollectSectorInfos(v, true, true);
    EXPECT_EQ(lbas(v), (std::vector<std::uint64_t>{120, 150}));
    CollectStructureInfos(v);
    EXPECT_EQ(lbas(v), (std::vector<std::uint64_t>{120}));
    std::list<CSectorInfo> l;
    CollectSectorInfoList(l, true);
    EXPECT_EQ(l.size(), 4u);

    // The aligned collection stops before the sector past the record's end
    // and asks the alignment test for carved files only.
    scanHooks().isClusterAlignedLba = [](const CPartInfo&, std::uint64_t lba, bool) { return lba % 2 == 0; };
    CollectAlignedFileInfos(part, v);
    EXPECT_EQ(lbas(v), (std::vector<std::uint64_t>{100, 120, 150}));
    ResetScanHooks();
    FreeSectorIndex();
}

}  // namespace
