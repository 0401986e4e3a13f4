/*
 * Tests CScanChunks, the per-chunk map and queue that decide which chunk of a record a deep scan
 * reads next. The tests call NewMap or SetMap, then SetRange, then BuildQueue, before Next.
 * BuildQueue puts the priority range and, with follow-ups on, a probe grid ahead of a sequential
 * pass, and Next marks each chunk it hands out so it is never handed out twice. Further cases
 * cover QueueFront, the shared ScanChunks() map with its global wrappers and FollowUpQueueing
 * flag, cluster-bounded modes through scanHooks, and resuming from a saved map.
 */
#include "DiskScan/ChunkQueue.h"

#include <gtest/gtest.h>

#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanHooks.h"

namespace {

constexpr std::uint64_t C = kScanChunkSize;

// A device size of 0 means the device ends where the record ends; mode 1 is the default.
CPartInfo record(std::uint64_t start, std::uint64_t count, std::uint64_t device = 0, std::uint32_t mode = 1) {
    CPartInfo p;
    p.startLba = start;
    p.sectorCount = count;
    p.deviceSectorCount = device ? device : start + count;
    p.recoveryMode = mode;
    return p;
}

// Every chunk the reader would get, as chunk numbers.
std::vector<std::uint64_t> drain(CScanChunks& chunks) {
    // The 100000 cap ends a loop that never stops handing out chunks; LBAs become chunk numbers by
    // dividing by C.
    std::vector<std::uint64_t> order;
    std::uint64_t lba = 0;
    while (chunks.Next(lba) && order.size() < 100000)
        order.push_back(lba / C);
    return order;
}

// Inclusive at both ends: seq(0, 4) is five chunks.
std::vector<std::uint64_t> seq(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

std::vector<std::uint64_t> cat(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct OrderCase {
    const char* name;
    CPartInfo part;
    std::uint64_t priorityStart, priorityCount;
    bool followUps;
    std::vector<std::uint64_t> expected;
};

TEST(ChunkOrder, PriorityGridAndSequentialPass) {
    const std::uint64_t five = 5 * kProbeGridSectors;  // 5 GiB: 320 chunks a GiB
    // The priority queue covers chunks start/C through (start + count)/C: 3C with C sectors gives
    // 3 and 4, while a range ending at 8C in an 8-chunk record loses chunk 8. Unaligned record
    // ends still count their partial chunks: sectors 100 to 2C + 100 touch 0, 1 and 2. In the grid
    // cases the grid chunks sit 128 chunks apart and come before the sequential pass; a 512-chunk
    // record gets none, a 640-chunk one does, and marks before the record's start are skipped.
    const OrderCase cases[] = {
        {"whole record in order", record(0, 5 * C), 0, 0, false, seq(0, 4)},
        {"ends on a chunk boundary: no chunk after it", record(2 * C, 3 * C, 8 * C), 0, 0, false, seq(2, 4)},
        {"unaligned start and end", record(100, 2 * C, 4 * C), 0, 0, false, seq(0, 2)},
        {"one-chunk priority range queues the chunk after it too", record(0, 8 * C), 3 * C, C, false,
         {3, 4, 0, 1, 2, 5, 6, 7}},
        {"priority range at the end: the chunk after it lies outside", record(0, 8 * C), 7 * C, C, false,
         {7, 0, 1, 2, 3, 4, 5, 6}},
        {"priority range outside the record is dropped", record(0, 4 * C, 20 * C), 10 * C, 3 * C, false,
         seq(0, 3)},
        {"follow-ups off: no probe grid", record(0, five), 0, 0, false, seq(0, five / C - 1)},
        {"probe chunk per GiB after the priority chunks", record(0, five), 2 * C, 1, true,
         cat({2, 0, 128, 256, 384, 512, 1}, cat(seq(3, 127), cat(seq(129, 255), cat(seq(257, 383), cat(seq(385, 511), seq(513, 639))))))},
        {"no grid for a record of 4 GiB", record(0, 0x800000), 0, 0, true, seq(0, 511)},
        {"grid skips the GiB marks before the start", record(3 * C, five), 0, 0, true,
         cat({128, 256, 384, 512, 640}, cat(seq(3, 127), cat(seq(129, 255), cat(seq(257, 383), cat(seq(385, 511), cat(seq(513, 639), seq(641, 642)))))))},
        {"empty record reads nothing", record(C, 0, 4 * C), 0, 0, false, {}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScanChunks chunks;
        // The map is sized to the whole device before SetRange limits it to the record.
        chunks.NewMap(c.part.deviceSectorCount);
        chunks.SetRange(c.part);
        CDeepScanParam param;
        param.PriorityStartLba = c.priorityStart;
        param.PrioritySectorCount = c.priorityCount;
        chunks.BuildQueue(param, c.part, c.followUps);
        EXPECT_EQ(drain(chunks), c.expected);
        // Every chunk handed out once is marked; a second pass gets nothing.
        EXPECT_TRUE(drain(chunks).empty());
    }
}

TEST(ChunkOrder, FollowUpsGoToTheFrontNewestFirst) {
    CScanChunks chunks;
    CPartInfo part = record(0, 10 * C);
    chunks.NewMap(part.deviceSectorCount);
    chunks.SetRange(part);
    CDeepScanParam param;
    param.PriorityStartLba = 4 * C;
    param.PrioritySectorCount = 2 * C;  // queues 4, 5, 6
    chunks.BuildQueue(param, part, false);

    std::uint64_t lba = 0;
    ASSERT_TRUE(chunks.Next(lba));
    EXPECT_EQ(lba, 4 * C);
    chunks.QueueFront(8 * C + 77);
    chunks.QueueFront(9 * C);
    chunks.QueueFront(4 * C);        // already handed out: skipped when its turn comes
    chunks.QueueFront(10 * C + 1);   // outside the range: not queued
    // QueueCopy lists chunk starts newest first: 8C + 77 was rounded down to 8C, 4C went ahead of
    // it, and the out-of-range request left no entry.
    EXPECT_EQ(chunks.QueueCopy(), (std::vector<std::uint64_t>{4 * C, 9 * C, 8 * C, 5 * C, 6 * C}));
    // 4 is skipped as already handed out, then 9, 8, 5 and 6, then the sequential pass fills in 0
    // to 3 and 7.
    EXPECT_EQ(drain(chunks), (std::vector<std::uint64_t>{9, 8, 5, 6, 0, 1, 2, 3, 7}));
    // The queued chunks came ahead of the sequential pass, the rest in it.
    for (std::uint64_t c = 0; c < 10; ++c)
        EXPECT_EQ(chunks.TakenOutOfOrder(c * C), c == 4 || c == 5 || c == 6 || c == 8 || c == 9) << c;
}

TEST(ChunkOrder, QueueScanChunkNeedsFollowUpQueueing) {
    CPartInfo part = record(0, 4 * C);
    ScanChunks().NewMap(part.deviceSectorCount);
    ScanChunks().SetRange(part);
    FollowUpQueueing = 0;
    // With the flag at 0 the global wrapper drops the request.
    QueueScanChunk(3 * C);
    EXPECT_TRUE(ScanChunks().QueueCopy().empty());
    FollowUpQueueing = 1;
    QueueScanChunk(3 * C);
    std::uint64_t lba = 0;
    ASSERT_TRUE(NextScanChunk(lba));
    EXPECT_EQ(lba, 3 * C);
    // The flag and the shared map are reset so later tests start from a clean global state.
    FollowUpQueueing = 0;
    ScanChunks().Free();
}

TEST(ChunkOrder, ClusterBoundedModesReadOnlyChunksWithFreeClusters) {
    platform::StatusWord state{0};
    CDeepScanParam param;
    param.PriorityStartLba = 0;
    param.PrioritySectorCount = C;
    for (std::uint32_t mode : {2u, 5u}) {
        SCOPED_TRACE(mode);
        CPartInfo part = record(C, 6 * C, 10 * C, mode);
        ScanHooks& hooks = scanHooks();
        // The hooks stand in for the real cluster geometry, so no device is read; only chunks 2, 5
        // and 7 report a free cluster.
        hooks.initClusterGeometry = [](const CPartInfo&, platform::StatusWord&) { return true; };
        hooks.chunkHasFreeCluster = [](const CPartInfo&, std::uint64_t lba) { return lba == 2 * C || lba == 5 * C || lba == 7 * C; };
        ScanChunks().NewMap(part.deviceSectorCount);
        // The priority chunks 0 and 1 are not queued in these modes; only the three chunks the
        // hook reports are.
        SetScanRange(part, state, param);
        EXPECT_TRUE(ScanChunks().FreeAreasOnly());
        EXPECT_EQ(ScanChunks().QueuedChunkCount(), 3u);  // 7 lies past the record but was queued
        EXPECT_EQ(ScanChunks().Totals(part).toScan, 3 * C);
        EXPECT_EQ(ScanChunks().Totals(part).scanned, C);  // the one outside the range
        // 7 lies past the record's last chunk, 6, so only 2 and 5 are handed out.
        EXPECT_EQ(drain(ScanChunks()), (std::vector<std::uint64_t>{2, 5}));
        EXPECT_FALSE(ScanChunks().TakenOutOfOrder(5 * C));  // the free areas are the scan's order

        // Without a cluster geometry the record is read in the ordinary order.
        hooks.initClusterGeometry = [](const CPartInfo&, platform::StatusWord&) { return false; };
        ScanChunks().NewMap(part.deviceSectorCount);
        SetScanRange(part, state, param);
        EXPECT_FALSE(ScanChunks().FreeAreasOnly());
        // Priority chunk 0 lies before the record and chunk 1 is its first, so the order is
        // plainly 1 to 6.
        EXPECT_EQ(drain(ScanChunks()), seq(1, 6));
        // Restores the default hooks before the next mode and before later tests.
        ResetScanHooks();
    }
    ScanChunks().Free();
}

TEST(ChunkOrder, ResumedMapSkipsScannedChunksAndCountsThem) {
    CPartInfo part = record(0, 6 * C);
    CScanChunks chunks;
    // In the map 0 is unread, 1 handed out and 2 scanned, as the copy below shows, so chunks 0, 2
    // and 5 count as scanned: 3C.
    chunks.SetMap({2, 0, 2, 1, 0, 2}, 0, 0, 5 * C);
    chunks.SetRange(part);
    chunks.BuildQueue(CDeepScanParam{}, part, false);
    EXPECT_EQ(chunks.Totals(part).scanned, 3 * C);
    EXPECT_EQ(chunks.Totals(part).toScan, 6 * C);
    EXPECT_EQ(drain(chunks), (std::vector<std::uint64_t>{1, 4}));  // 3 was handed out and is not read again

    // The save offer turns handed-out chunks back to unread and counts the scanned ones.
    EXPECT_EQ(chunks.ReleaseHandedOutChunks(), 3u);
    // After the drain, chunks 1, 3 and 4 were handed out, and all three read as unread again.
    EXPECT_EQ(chunks.State(3 * C), kChunkNotRead);
    EXPECT_EQ(chunks.State(1 * C), kChunkNotRead);
    chunks.SetState(1 * C, kChunkScanned);
    chunks.SetState(99 * C, kChunkScanned);  // outside the map: ignored
    std::vector<std::uint8_t> copy;
    ASSERT_TRUE(chunks.CopyMap(copy));
    // Chunk 1 is now scanned and 3 and 4 are unread, giving 2, 2, 2, 0, 0, 2.
    EXPECT_EQ(copy, (std::vector<std::uint8_t>{2, 2, 2, 0, 0, 2}));

    CScanChunks done;
    done.SetMap({2, 2, 2}, 0, 0, 2 * C);
    CPartInfo small = record(0, 3 * C);
    done.SetRange(small);
    done.BuildQueue(CDeepScanParam{}, small, false);
    // A map with every chunk scanned hands out nothing but still counts all three as scanned.
    EXPECT_TRUE(drain(done).empty());
    EXPECT_EQ(done.Totals(small).scanned, 3 * C);

    CScanChunks none;
    // A map never set gives no copy and empties the output.
    EXPECT_FALSE(none.CopyMap(copy));
    EXPECT_TRUE(copy.empty());
}

TEST(ChunkOrder, FollowUpFlagNeedsABigWholeDeviceScan) {
    struct Case {
        std::uint64_t start, count, device;
        std::uint32_t removable;
        std::uint32_t expected;
    };
    // The flag needs a record from LBA 0 covering the whole device with more than 0x9600000
    // sectors, or more than 0x32000000 when the device is removable.
    const Case cases[] = {
        {0, 0x9600001, 0x9600001, 0, 1},
        {0, 0x9600000, 0x9600000, 0, 0},  // exactly 75 GiB: off
        {0, 0x9600001, 0x9600002, 0, 0},  // not the whole device
        {1, 0x9600001, 0x9600002, 0, 0},  // not from LBA 0
        {0, 0x9600001, 0x9600001, 1, 0},  // removable: needs 400 GiB
        {0, 0x32000001, 0x32000001, 1, 1},
    };
    for (const Case& c : cases) {
        CPartInfo p = record(c.start, c.count, c.device);
        p.removable = c.removable;
        // UpdateFollowUpFlag works from the record StoreScanPart keeps, so the store comes first.
        StoreScanPart(p);
        UpdateFollowUpFlag();
        EXPECT_EQ(FollowUpQueueing.load(), c.expected) << c.start << " " << c.count << " " << c.removable;
    }
    // Reset so the global flag does not carry into other tests.
    FollowUpQueueing = 0;
}

}  // namespace
