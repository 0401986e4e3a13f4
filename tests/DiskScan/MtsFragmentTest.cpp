// The MTS fragment scan on packet streams made in memory: where runs start
// and end, how the candidate waits for data and ends its run where the data
// stops following on, and how runs chain into files.
#include "DiskScan/MtsFragmentScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/MtsReassembly.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/Validators/MtsPackets.h"

namespace {

using Bytes = std::vector<std::byte>;

// A recording as a camera writes it: packets of the program table, video
// and audio (and the third stream when asked) in a fixed rhythm, each id's
// counter from its own start value.
struct Stream {
    std::uint32_t first = 0;       // index of the first packet written
    std::uint32_t count = 0;
    bool third = false;
    std::uint8_t stampByte = 0;    // first byte of each arrival stamp
    std::int32_t badAt = -1;       // packet whose counter is wrong
    // Every so many packets a clock-only packet of the video id (no
    // payload, the counter of the payload before it), as a constant-bit-rate
    // muxer writes them; 0: none.
    std::uint32_t clockEvery = 0;

    bool clockOnly(std::uint32_t i) const { return clockEvery != 0 && i % clockEvery == clockEvery - 1; }

    std::uint16_t pidOf(std::uint32_t i) const {
        static const std::uint16_t rhythm[] = {0x1011, 0x1011, 0x1100, 0x1011, 0x0011, 0x1011, 0x1200, 0x1011};
        if (i % 97 == 0)
            return 0x0000;
        const std::uint16_t pid = rhythm[i % 8];
        return pid == 0x1200 && !third ? 0x1011 : pid;
    }
    // The counter of packet i: how many packets of its id came before it.
    std::uint8_t counterOf(std::uint32_t i) const {
        const std::uint16_t pid = pidOf(i);
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k < i; ++k)
            n += pidOf(k) == pid;
        return static_cast<std::uint8_t>(n % 16);
    }
    Bytes bytes() const {
        Bytes out(std::size_t{count} * kMtsPacketBytes, std::byte{0x5A});
        std::uint32_t seen[0x2000] = {};
        for (std::uint32_t k = 0; k < first; ++k)
            seen[pidOf(k)] += !clockOnly(k);
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t i = first + j;
            const bool clock = clockOnly(i);
            const std::uint16_t pid = clock ? 0x1011 : pidOf(i);
            std::uint8_t cc = static_cast<std::uint8_t>(clock ? (seen[pid] + 15) % 16 : seen[pid]++ % 16);
            if (static_cast<std::int32_t>(i) == badAt)
                cc = static_cast<std::uint8_t>((cc + 5) % 16);
            std::byte* p = out.data() + std::size_t{j} * kMtsPacketBytes;
            p[0] = std::byte{stampByte};
            p[1] = p[2] = p[3] = std::byte{0x01};
            p[4] = std::byte{0x47};
            p[5] = std::byte(static_cast<std::uint8_t>((i == 0 ? 0x40 : 0x00) | pid >> 8));
            p[6] = std::byte(static_cast<std::uint8_t>(pid & 0xFF));
            p[7] = std::byte(static_cast<std::uint8_t>((clock ? 0x20 : 0x10) | cc));
        }
        return out;
    }
};

// Filler without sync bytes where packets could stand.
Bytes filler(std::size_t n, std::uint32_t seed = 1) {
    Bytes out(n);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    std::replace(out.begin(), out.end(), std::byte{0x47}, std::byte{0x48});
    return out;
}

void put(Bytes& into, std::size_t at, const Bytes& what) {
    std::copy(what.begin(), what.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}

class MtsScan : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMtsRunBuffer();
        ClearPendingFiles();
        ASSERT_TRUE(SectorIndex().Alloc(1u << 22));
    }
    void TearDown() override {
        ClearPendingFiles();
        ResetMtsRunBuffer();
        FreeReadWindow();
        SectorIndex().Free();
    }
    // The run records in the index after the buffer's last ones went in.
    std::vector<CMtsRunInfo> runs() {
        FlushMtsRunBuffer();
        std::vector<CSectorInfo> records;
        SectorIndex().Collect(records, [](const CSectorInfo& r) { return r.typeId == 207 || r.typeId == 208; });
        std::vector<CMtsRunInfo> out;
        for (const CSectorInfo& r : records) {
            out.push_back(*r.detailAs<CMtsRunInfo>());
            types.push_back(r.typeId);
        }
        return out;
    }
    // Validates a fresh candidate at `lba` over `data` (first sector `lba`).
    ValidateResult validate(CFoundFileInfo& c, const Bytes& data, std::uint64_t dataLba, std::uint64_t lba) {
        AddMtsFragmentRecord(c, lba);
        ClearPendingFiles();
        return ValidateMtsFragment(c, data, dataLba);
    }
    std::vector<std::uint8_t> types;
};

TEST(MtsPackets, StartWindows) {
    Stream s;
    s.count = kMtsWindowPackets;
    const Bytes good = s.bytes();
    MtsCounters last;
    EXPECT_TRUE(IsMtsRunStart(good, last));
    EXPECT_EQ(last[0], static_cast<std::int32_t>(s.counterOf(97 * 21)));  // the last program table
    EXPECT_EQ(last[3], -1) << "the third stream was not seen";

    Bytes stamped = good;
    stamped[0] = std::byte{2};
    EXPECT_FALSE(IsMtsRunStart(stamped, last)) << "a stamp that is no recording's start";

    // A program table with counter 0 first, but the video's counter starts at 3.
    Stream later;
    later.first = 0;
    later.count = kMtsWindowPackets;
    Bytes moved = later.bytes();
    moved[4 + 192 + 3] = std::byte{0x13};
    EXPECT_FALSE(IsMtsRunStart(moved, last));

    // Anywhere else in a recording: a continuation window, counters kept.
    Stream mid;
    mid.first = 5000;
    mid.count = kMtsWindowPackets;
    MtsCounters first;
    EXPECT_FALSE(IsMtsRunStart(mid.bytes(), last));
    ASSERT_TRUE(IsMtsRunContinuation(mid.bytes(), first, last));
    EXPECT_EQ(first[1], static_cast<std::int32_t>(mid.counterOf(5000)));
}

// A constant-bit-rate recording: clock-only packets between the payload
// repeat the counter before them and break nothing.
TEST(MtsPackets, PacketsWithoutPayloadKeepTheCounter) {
    Stream s;
    s.count = kMtsWindowPackets;
    s.clockEvery = 7;
    MtsCounters first, last;
    EXPECT_TRUE(IsMtsRunStart(s.bytes(), last));
    s.first = 5000;
    const Bytes mid = s.bytes();
    ASSERT_TRUE(IsMtsRunContinuation(mid, first, last));

    // One that moved its counter on, as a payload would, breaks the run there.
    Bytes moved = mid;
    const std::size_t at = 4 + 192 * 102 + 3;  // packet 5102: clock-only
    ASSERT_TRUE(s.clockOnly(5102));
    moved[at] = std::byte(static_cast<std::uint8_t>(0x20 | ((std::to_integer<int>(moved[at]) + 1) & 0x0F)));
    std::uint32_t good = 0;
    std::fill(std::begin(first), std::end(first), -1);
    std::fill(std::begin(last), std::end(last), -1);
    EXPECT_FALSE(FollowMtsRun(moved, last, first, good));
    EXPECT_EQ(good, 102 * kMtsPacketBytes);

    // Cut just before a clock-only packet: the part after it starts with the
    // counter its first payload has, and follows the part before.
    CMtsRunInfo before{}, after{};
    const Bytes whole = s.bytes();
    CountMtsRunPackets(ByteView(whole).first(102 * kMtsPacketBytes), before.firstCounter, before.lastCounter);
    ASSERT_EQ(CountMtsRunPackets(ByteView(whole).subspan(102 * kMtsPacketBytes), after.firstCounter,
                                 after.lastCounter),
              kMtsWindowPackets - 102);
    EXPECT_EQ(after.firstCounter[1], (before.lastCounter[1] + 1) % 16);
    EXPECT_TRUE(MtsRunFollows(before, after));
}

TEST(MtsPackets, SkipToPacketSector) {
    Bytes data = filler(20 * 512);
    Stream s;
    s.first = 100;
    s.count = 30;
    put(data, 7 * 512 + 128, s.bytes());
    EXPECT_EQ(SkipToPacketSector(data), 7u);
    EXPECT_EQ(SkipToPacketSector(ByteView(data).first(7 * 512)), 7u) << "no packets: every sector skipped";
    // The data ends inside the shift-128 test of sector 7: kept for the next block.
    EXPECT_EQ(SkipToPacketSector(ByteView(data).first(8 * 512)), 7u);
}

// Runs found by the candidate in one piece of data, by where they lie.
TEST_F(MtsScan, RunsStartAndEndWhereThePacketsDo) {
    constexpr std::uint64_t kLba = 1000;
    struct Case {
        const char* what;
        std::uint32_t first, count;
        std::uint32_t shift;       // bytes into its first sector
        std::int32_t badAt;
        std::vector<std::uint64_t> starts, ends;
        std::vector<std::uint32_t> shifts;
    } cases[] = {
        // 4103 packets from a sector start end 320 bytes into a sector: counted.
        {"ends 320 in", 300, 4103, 0, -1, {kLba + 8}, {kLba + 8 + 1539}, {0}},
        // 4100 end 256 bytes into one: not counted.
        {"ends 256 in", 300, 4100, 0, -1, {kLba + 8}, {kLba + 8 + 1537}, {0}},
        // 64 + 4200 x 192 bytes: 64 into a sector.
        {"shift 64", 300, 4200, 64, -1, {kLba + 8}, {kLba + 8 + 1575}, {64}},
        {"shift 128", 300, 4200, 128, -1, {kLba + 8}, {kLba + 8 + 1575}, {128}},
        // A wrong counter at packet 3000 (2700 into the run, 256 bytes into
        // sector 1012) ends the run there; the search starts again in that
        // sector and the rest is a run of its own from the next one, whose
        // first packet lies 128 bytes in.
        {"bad counter", 300, 6000, 0, 3000, {kLba + 8, kLba + 8 + 1013}, {kLba + 8 + 1012, kLba + 8 + 2250}, {0, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMtsRunBuffer();
        SectorIndex().Alloc(1u << 22);
        types.clear();
        Bytes data = filler(4u << 20);
        Stream s;
        s.first = c.first;
        s.count = c.count;
        s.badAt = c.badAt;
        put(data, 8 * 512 + c.shift, s.bytes());
        CFoundFileInfo cand;
        EXPECT_EQ(validate(cand, data, kLba, kLba), ValidateResult::NeedMore);
        const std::vector<CMtsRunInfo> r = runs();
        ASSERT_EQ(r.size(), c.starts.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(types[i], 208);
            EXPECT_EQ(r[i].runStartLba, c.starts[i]) << i;
            EXPECT_EQ(r[i].runEndLba, c.ends[i]) << i;
            EXPECT_EQ(r[i].shift, c.shifts[i]) << i;
        }
        // Waiting for the next window's bytes past the data.
        EXPECT_GE(cand.lastNeededLba, kLba + data.size() / 512);
    }
}

TEST_F(MtsScan, StartWindowMakesRecord207WithZeroFirstCounters) {
    Bytes data = filler(3u << 20);
    Stream s;
    s.count = 5000;
    put(data, 40 * 512, s.bytes());
    CFoundFileInfo cand;
    validate(cand, data, 0, 0);
    const std::vector<CMtsRunInfo> r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(types[0], 207);
    EXPECT_EQ(r[0].runStartLba, 40u);
    EXPECT_EQ(r[0].state, 1u);
    EXPECT_EQ(r[0].firstCounter[3], 0) << "a start run's first counters are all 0";
    EXPECT_EQ(r[0].goodBytes, (5000 - 2048 * 2) * 192u);
    EXPECT_EQ(r[0].runLength, 5000 * 192u);
}

TEST_F(MtsScan, RunStartingInTheDataLastSectorWaitsForTheNextBlock) {
    constexpr std::uint64_t kLba = 64;
    Bytes data = filler(2u << 20);
    Stream s;
    s.first = 4000;
    s.count = 4000;
    const std::size_t at = 1000 * 512 + 128;  // sector 1000, shift 128
    put(data, at, s.bytes());
    CFoundFileInfo cand;
    // The first 1001 sectors only: the shift-128 test of sector 1000 reads into sector 1001.
    const Bytes head(data.begin(), data.begin() + 1001 * 512);
    EXPECT_EQ(validate(cand, head, kLba, kLba), ValidateResult::NeedMore);
    EXPECT_EQ(cand.firstNeededLba, kLba + 1000);
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(ValidateMtsFragment(cand, data, kLba), ValidateResult::NeedMore);
    const std::vector<CMtsRunInfo> r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].runStartLba, kLba + 1000);
    EXPECT_EQ(r[0].shift, 128u);
}

TEST_F(MtsScan, ReadBeforeTheDataEndsTheCandidate) {
    Bytes data = filler(1u << 20);
    CFoundFileInfo cand;
    AddMtsFragmentRecord(cand, 10);
    ClearPendingFiles();
    EXPECT_EQ(ValidateMtsFragment(cand, data, 500), ValidateResult::Invalid);
}

// Ring slots through ResolvePendingMts: a chunk out of order and a failed
// read end the open run at the data held; the parts chain again.
class MtsSlots : public MtsScan {
protected:
    void SetUp() override {
        MtsScan::SetUp();
        InitReadWindow();
        ScanChunks().NewMap(1u << 22);
        slot_.assign(kRingSlotSize, std::byte{0});
        stats_.kind = kProgressMtsScan;
    }
    void TearDown() override {
        ScanChunks().Free();
        MtsScan::TearDown();
    }
    void feed(const Bytes& image, std::uint64_t chunk, bool read = true) {
        const std::size_t at = static_cast<std::size_t>(chunk * kRingChunkBytes);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), kRingChunkBytes, slot_.begin());
        const std::uint64_t lba = chunk * 16384;
        std::memcpy(slot_.data() + kRingSlotLbaOffset, &lba, 8);
        const std::uint32_t ok = read ? 1 : 0;
        std::memcpy(slot_.data() + kRingSlotResultOffset, &ok, 4);
        ResolvePendingMts(slot_, stats_);
    }
    Bytes slot_;
    CProgressInfo stats_;
};

TEST_F(MtsSlots, ChunkOutOfOrderSplitsARunThatChainsAgain) {
    Bytes image = filler(4 * std::size_t{kRingChunkBytes});
    Stream s;
    s.count = 60000;  // 11 MB from the middle of chunk 0 into chunk 1
    // 64 bytes into its sector: chunk 0 ends 128 bytes into a packet.
    put(image, 10000 * 512 + 64, s.bytes());
    feed(image, 0);
    feed(image, 2);  // a jump: the run ends at chunk 0's end
    feed(image, 1);  // back: the rest is a run of its own
    feed(image, 3);
    FinishMtsCandidate();
    const std::vector<CMtsRunInfo> r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].runStartLba, 10000u);
    EXPECT_EQ(r[0].runEndLba, 16384u);
    EXPECT_EQ(r[1].runStartLba, 16384u);
    EXPECT_EQ(r[1].shift, 64u);
    const std::uint64_t end = 10000 * 512 + 64 + 60000ull * 192;
    EXPECT_EQ(r[1].runEndLba, end / 512 + (end % 512 >= 320));
    EXPECT_TRUE(MtsRunFollows(r[0], r[1])) << "no packet lost at the cut";
    EXPECT_EQ(stats_.mts.fragmentsFound, 2u);
    EXPECT_EQ(stats_.mts.sectorsScanned, 4 * 16384u);
    EXPECT_EQ(ScanChunks().State(16384), kChunkScanned);
}

// What lies on either side of a jump shorter than a window still makes runs:
// the rest of a recording at the new block's start, and a recording that
// starts in the last sectors held.
TEST_F(MtsSlots, ShortStretchesAtAJumpAreTakenUp) {
    const struct {
        const char* what;
        std::uint64_t startByte;
        std::uint32_t packets;
    } cases[] = {
        {"300 packets after the cut", 16384ull * 512 - 6000 * 192 + 64, 6300},
        {"200 packets before the cut", 16384ull * 512 - 200 * 192 + 64, 9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        types.clear();
        Bytes image = filler(3 * std::size_t{kRingChunkBytes}, 9);
        Stream s;
        s.first = 40000;
        s.count = c.packets;
        put(image, c.startByte, s.bytes());
        feed(image, 0);
        feed(image, 2);
        feed(image, 1);
        FinishMtsCandidate();
        const std::vector<CMtsRunInfo> r = runs();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].runStartLba, c.startByte / 512);
        EXPECT_EQ(r[0].runEndLba, 16384u);
        EXPECT_EQ(r[1].runStartLba, 16384u);
        const std::uint64_t end = c.startByte + std::uint64_t{c.packets} * 192;
        EXPECT_EQ(r[1].runEndLba, end / 512 + (end % 512 >= 320));
        EXPECT_TRUE(MtsRunFollows(r[0], r[1]));
    }
}

TEST_F(MtsSlots, FailedReadEndsTheRunAndLeavesTheChunkUnscanned) {
    Bytes image = filler(4 * std::size_t{kRingChunkBytes});
    Stream s;
    s.count = 100000;
    put(image, 8000 * 512, s.bytes());
    feed(image, 0);
    feed(image, 1, false);
    feed(image, 2);
    feed(image, 3);
    FinishMtsCandidate();
    const std::vector<CMtsRunInfo> r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].runEndLba, 16384u);
    EXPECT_EQ(r[1].runStartLba, 2 * 16384u);
    EXPECT_FALSE(MtsRunFollows(r[0], r[1]));
    EXPECT_EQ(ScanChunks().State(16384), kChunkNotRead);
}

TEST_F(MtsSlots, TheLastRunEndsWithTheReading) {
    Bytes image = filler(2 * std::size_t{kRingChunkBytes});
    Stream s;
    s.count = 20000;
    const std::size_t at = image.size() - 20000 * 192;
    put(image, at, s.bytes());
    feed(image, 0);
    feed(image, 1);
    FinishMtsCandidate();
    const std::vector<CMtsRunInfo> r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].runStartLba, at / 512);
    EXPECT_EQ(r[0].runEndLba, 2 * 16384u);
}

// ---- chaining ----

CMtsRunInfo run(std::uint64_t lba, std::array<std::int32_t, 4> first, std::array<std::int32_t, 4> last,
                std::uint64_t sectors = 4000, std::uint32_t shift = 0) {
    CMtsRunInfo r{};
    r.state = 2;
    r.runStartLba = lba;
    r.runEndLba = lba + sectors;
    r.shift = shift;
    std::copy(first.begin(), first.end(), r.firstCounter);
    std::copy(last.begin(), last.end(), r.lastCounter);
    return r;
}

TEST(MtsChain, Rule) {
    const struct {
        const char* what;
        std::array<std::int32_t, 4> last, first;
        bool follows;
    } cases[] = {
        {"all four go on", {3, 15, 7, 1}, {4, 0, 8, 2}, true},
        {"one counter off", {3, 15, 7, 1}, {4, 0, 9, 2}, false},
        {"an id neither saw", {3, 15, 7, -1}, {4, 0, 8, -1}, true},
        {"seen only later, from 0", {3, 15, 7, -1}, {4, 0, 8, 0}, true},
        {"seen only later, not from 0", {3, 15, 7, -1}, {4, 0, 8, 5}, false},
        {"seen only earlier", {3, 15, 7, 1}, {4, 0, 8, -1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MtsRunFollows(run(0, {}, c.last), run(0, c.first, {})), c.follows) << c.what;
}

std::vector<std::vector<std::uint64_t>> chainsOf(const std::vector<CMtsRunInfo>& runs) {
    std::vector<const CMtsRunInfo*> ptrs;
    for (const auto& r : runs)
        ptrs.push_back(&r);
    MtsRunPool pool(ptrs);
    std::deque<std::uint32_t> chain;
    std::vector<std::vector<std::uint64_t>> out;
    while (PickMtsRunStart(chain, pool)) {
        ChainMtsRuns(pool, chain);
        out.emplace_back();
        for (std::uint32_t i : chain)
            out.back().push_back(runs[i].runStartLba);
    }
    return out;
}

TEST(MtsChain, PiecesOutOfOrderChainFromTheHead) {
    // One recording in three pieces stored 3, 1, 2, a lone run, and
    // another recording's head whose counters match nothing.
    const std::vector<CMtsRunInfo> runs = {
        run(100, {6, 3, 9, -1}, {8, 1, 2, -1}),   // piece 3
        run(200, {0, 0, 0, -1}, {2, 5, 11, -1}),  // piece 1: the head
        run(300, {7, 9, 4, 2}, {7, 9, 4, 2}),     // alone
        run(400, {3, 6, 12, -1}, {5, 2, 8, -1}),  // piece 2
    };
    const auto chains = chainsOf(runs);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[0], (std::vector<std::uint64_t>{200, 400, 100}));
    EXPECT_EQ(chains[1], (std::vector<std::uint64_t>{300}));
}

TEST(MtsChain, WithoutAHeadTheFirstRecordGrowsBothWays) {
    const std::vector<CMtsRunInfo> runs = {
        run(100, {3, 6, 12, -1}, {5, 2, 8, -1}),  // middle
        run(200, {6, 3, 9, -1}, {8, 1, 2, -1}),   // after it
        run(300, {1, 1, 1, -1}, {2, 5, 11, -1}),  // before it
    };
    const auto chains = chainsOf(runs);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0], (std::vector<std::uint64_t>{300, 100, 200}));
}

TEST(MtsChain, NodeFromAChain) {
    const CMtsRunInfo a = run(0x1A2B, {}, {}, 3000, 64), b = run(0x9000, {}, {}, 1000);
    CFileNode node;
    ASSERT_TRUE(BuildMtsFragList(node, {&a, &b}, 1u << 20));
    EXPECT_EQ(node.typeId, 88);
    EXPECT_EQ(node.parentId, 88u);
    EXPECT_EQ(node.startCluster, 2u);
    EXPECT_EQ(node.size, 4000u * 512 - 64);
    EXPECT_EQ(node.fileCount, 64u);
    EXPECT_EQ(node.flags & (kNodeInUse | kNodeFragments), kNodeInUse | kNodeFragments);
    EXPECT_EQ(std::u16string(NodeName(node)), u"0x1A2B.mts");
    std::uint64_t pieces[4];
    std::memcpy(pieces, node.extra, sizeof pieces);
    EXPECT_EQ(pieces[0], 0x1A2Bu);
    EXPECT_EQ(pieces[1], 3000u);
    EXPECT_EQ(pieces[2], 0x9000u);
    EXPECT_EQ(pieces[3], 1000u);
    FreeFileNode(&node);

    // A damaged state: a run past the device, or one that ends before it starts.
    EXPECT_FALSE(BuildMtsFragList(node, {&a, &b}, 0x9000 + 999));
    CMtsRunInfo reversed = a;
    reversed.runEndLba = reversed.runStartLba;
    EXPECT_FALSE(BuildMtsFragList(node, {&reversed}, 1u << 20));
    EXPECT_FALSE(BuildMtsFragList(node, {}, 1u << 20));
}

}  // namespace
