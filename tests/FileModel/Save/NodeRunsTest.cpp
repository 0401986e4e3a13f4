// Which extents a node gets by its record's kind and its flags, and the
// lookup through the model's records and classification links.
#include "FileModel/ScanSave/NodeRuns.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/RunReader.h"
#include "tests/support/DiskImage.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

Runs pairs(const DataRunList& runs) {
    Runs out;
    for (const auto& r : runs)
        out.emplace_back(r.startLba, r.sectorCount);
    return out;
}

// A record of the kind with one file of 1000 bytes at LBA 5000; a piece
// list {900, 4} {300, 2} when `pieces`.
struct OneFile {
    PartBuilder b;
    std::uint32_t id;
    OneFile(FileSysType fs, std::uint16_t flags, bool pieces = false) : b("X", fs) {
        id = b.file(kRootNodeId, u"clip.mp4", 1000);
        CFileNode* n = GetFileNode(b.part, id);
        n->startLba = 5000;
        n->flags |= flags;
        if (pieces) {
            n->extra = static_cast<std::uint8_t*>(MemAlloc(32, 1));
            const std::uint64_t list[4] = {900, 4, 300, 2};
            std::memcpy(n->extra, list, sizeof list);
            n->startCluster = 2;
        }
    }
};

TEST(NodeRuns, ByRecordKindAndFlags) {
    const struct {
        FileSysType fs;
        std::uint16_t flags;
        bool pieces;
        bool ok;
        Runs runs;
    } cases[] = {
        // Data inside its FILE record: that record's 2 sectors, whatever the kind.
        {kFsNtfs, kNodeResident, false, true, {{5000, 2}}},
        {kFsFat32, kNodeResident, false, true, {{5000, 2}}},
        // A piece list outside exFAT records, never a run from LBA 0.
        {kFsCarved, kNodeFragments, true, true, {{900, 4}, {300, 2}}},
        {kFsFoundFat32, kNodeFragments, true, true, {{900, 4}, {300, 2}}},
        {kFsNtfs, kNodeFragments, true, true, {{900, 4}, {300, 2}}},
        {kFsCarved, kNodeFragments, false, false, {}},
        // Carved files and found volumes without a FAT: one run over the size.
        {kFsCarved, 0, false, true, {{5000, 2}}},
        {kFsFoundFat32, 0, false, true, {{5000, 2}}},
        {kFsFoundExfat, 0, false, true, {{5000, 2}}},
        {kFsFoundExfat, kNodeFragments, false, true, {{5000, 2}}},
        {kFsNone, 0, false, false, {}},
    };
    for (const auto& c : cases) {
        OneFile f(c.fs, c.flags, c.pieces);
        DataRunList runs{CDataRun{}};
        EXPECT_EQ(GetNodeRuns(runs, f.b.part, f.id), c.ok) << c.fs << " " << c.flags;
        EXPECT_EQ(pairs(runs), c.runs) << c.fs << " " << c.flags;
    }
    // No node, or an id outside the table: nothing.
    OneFile f(kFsCarved, 0);
    DataRunList runs;
    EXPECT_FALSE(GetNodeRuns(runs, f.b.part, 0));
    EXPECT_FALSE(GetNodeRuns(runs, f.b.part, f.id + 1));
    EXPECT_FALSE(GetNodeRuns(runs, f.b.part, 5000000));
    CFileNode empty{};
    empty.startLba = 7;
    EXPECT_TRUE(GetCarvedFileRuns(runs, empty));
    EXPECT_TRUE(runs.empty());
}

// A rebuilt camera stream starts inside its first piece: the bytes it skips
// there are whole sectors and a rest inside the next one, and every reader
// begins the file after them.
TEST(NodeRuns, PieceListSkipsTheFirstPiecesHead) {
    const struct {
        std::uint32_t skip;
        Runs runs;
        std::uint32_t headBytes;
    } cases[] = {
        {0, {{900, 4}, {300, 2}}, 0},
        {64, {{900, 4}, {300, 2}}, 64},
        {128, {{900, 4}, {300, 2}}, 128},
        {512 + 64, {{901, 3}, {300, 2}}, 64},
        {2048, {{300, 2}}, 0},
    };
    for (const auto& c : cases) {
        OneFile f(kFsCarved, kNodeFragments, true);
        GetFileNode(f.b.part, f.id)->fileCount = c.skip;
        DataRunList runs;
        ASSERT_TRUE(GetNodeRuns(runs, f.b.part, f.id)) << c.skip;
        EXPECT_EQ(pairs(runs), c.runs) << c.skip;
        EXPECT_EQ(runs.front().headSkipBytes, c.headBytes) << c.skip;
    }

    // Read back: each byte of the image is its position's low byte.
    parts_test::TempDir dir;
    const std::string image = dir.file("pieces.img");
    {
        std::vector<char> bytes(1000 * 512);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    OneFile f(kFsCarved, kNodeFragments, true);
    GetFileNode(f.b.part, f.id)->fileCount = 64;
    DataRunList runs;
    ASSERT_TRUE(GetNodeRuns(runs, f.b.part, f.id));
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(image, disk));
    std::vector<std::uint8_t> got;
    CRunReader reader(disk);
    // From byte 100 of the file: inside the first piece, past its skipped head.
    const std::uint64_t handed = reader.Read(runs, 100, 1u << 20, [&](ByteView piece, GoodBytes good) {
        EXPECT_EQ(good.count, piece.size());
        for (std::byte b : piece)
            got.push_back(std::to_integer<std::uint8_t>(b));
        return true;
    });
    CloseDisk(disk);
    std::vector<std::uint8_t> want;
    auto at = [](std::uint64_t pos) { return static_cast<std::uint8_t>((pos * 7 + pos / 512) & 0xFF); };
    for (std::uint64_t pos = 900 * 512 + 64 + 100; pos < 904 * 512; ++pos)
        want.push_back(at(pos));
    for (std::uint64_t pos = 300 * 512; pos < 302 * 512; ++pos)
        want.push_back(at(pos));
    EXPECT_EQ(handed, 6u * 512 - 64 - 100);
    EXPECT_EQ(got, want);
}

using Extents = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // [first, end)

Extents extents(const std::vector<LbaExtent>& list) {
    Extents out;
    for (const LbaExtent& e : list)
        out.emplace_back(e.first, e.end);
    return out;
}

// Each sector's claimants are counted: two or more hold it twice; what the
// volume's bitmap marks is in use but never held twice, nor claimed.
TEST(ClusterClaims, SectorsHeldTwiceAndInUse) {
    const struct {
        const char* what;
        Runs claims;  // {first, sectors}
        Runs marks;
        Extents inUse;
        Extents twice;
        Extents claimed;
    } cases[] = {
        {"apart and touching", {{15, 5}, {10, 5}, {30, 2}}, {}, {{10, 20}, {30, 32}}, {}, {{10, 20}, {30, 32}}},
        {"one inside another", {{10, 10}, {12, 2}}, {}, {{10, 20}}, {{12, 14}}, {{10, 20}}},
        {"three over some sectors, two over more", {{0, 10}, {5, 10}, {8, 1}}, {}, {{0, 15}}, {{5, 10}}, {{0, 15}}},
        {"a run list crossing itself", {{10, 4}, {10, 4}}, {}, {{10, 14}}, {{10, 14}}, {{10, 14}}},
        {"the bitmap's marks", {{10, 5}}, {{10, 5}, {12, 10}, {40, 1}}, {{10, 22}, {40, 41}}, {}, {{10, 15}}},
        {"empty extents", {{10, 0}}, {{20, 0}}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        ClusterClaimsBuilder b;
        for (auto [first, sectors] : c.claims)
            b.Claim(first, sectors);
        for (auto [first, sectors] : c.marks)
            b.MarkInUse(first, sectors);
        auto claims = b.Finish();
        EXPECT_EQ(extents(claims->inUse()), c.inUse) << c.what;
        EXPECT_EQ(extents(claims->twice()), c.twice) << c.what;
        EXPECT_EQ(extents(claims->claimed()), c.claimed) << c.what;
    }
}

TEST(ClusterClaims, QuestionsAreAboutHalfOpenRanges) {
    ClusterClaimsBuilder b;
    b.Claim(10, 10);
    b.Claim(12, 2);
    auto c = b.Finish();
    EXPECT_FALSE(c->InUse(0, 10));
    EXPECT_TRUE(c->InUse(0, 11));
    EXPECT_TRUE(c->InUse(19, 1));
    EXPECT_FALSE(c->InUse(20, 5));
    EXPECT_FALSE(c->InUse(15, 0)) << "an empty range holds nothing";
    EXPECT_FALSE(c->ClaimedTwice(14, 6));
    EXPECT_TRUE(c->ClaimedTwice(13, 1));
    EXPECT_FALSE(c->InUse(~std::uint64_t{0} - 5, 100)) << "a range past 2^64 ends there";
    EXPECT_TRUE(c->InUse(5, ~std::uint64_t{0}));
}

// Past the extents it may take, the builder keeps none and every sector
// counts as held twice and in use; an empty range still holds nothing.
TEST(ClusterClaims, PastItsBoundEverySectorIsHeldTwice) {
    ClusterClaimsBuilder b(3);
    b.Claim(10, 0);  // empty: not counted
    for (std::uint64_t lba : {10, 20, 30})
        b.Claim(lba, 2);
    EXPECT_FALSE(b.Overrun());
    b.Claim(40, 2);
    EXPECT_TRUE(b.Overrun());
    b.MarkInUse(50, 2);
    auto c = b.Finish();
    EXPECT_TRUE(c->Overrun());
    EXPECT_TRUE(c->ClaimedTwice(1000, 1));
    EXPECT_TRUE(c->InUse(0, 1));
    EXPECT_FALSE(c->ClaimedTwice(10, 0));
    EXPECT_TRUE(c->inUse().empty() && c->twice().empty()) << "nothing is kept";
}

// Bit i of the bitmap stands for the sectors at firstLba + i * sectorsPerBit;
// whole words of 0 or 1 bits and the bits past the limit.
TEST(ClusterClaims, BitmapSetBitsAreSectorsInUse) {
    std::vector<std::byte> bitmap(26, std::byte{0});
    bitmap[0] = std::byte{0x0F};                                  // bits 0-3
    std::fill(bitmap.begin() + 8, bitmap.begin() + 16, std::byte{0xFF});  // bits 64-127
    bitmap[24] = std::byte{0x82};                                 // bits 193 and 199
    bitmap[25] = std::byte{0xFF};                                 // bits 200-207, counted to 203
    ClusterClaimsBuilder b;
    b.MarkBitmapInUse(ByteView(bitmap.data(), bitmap.size()), 204, 1000, 8);
    b.MarkBitmapInUse(ByteView(bitmap.data(), bitmap.size()), 204, 90000, 0);  // nothing
    auto c = b.Finish();
    const Extents inUse{{1000, 1032}, {1512, 2024}, {2544, 2552}, {2592, 2632}};
    EXPECT_EQ(extents(c->inUse()), inUse);
    EXPECT_TRUE(c->twice().empty());
    EXPECT_TRUE(c->markedFree().empty()) << "the clear bits are kept only when asked";
    // Kept, they are the stretches between: up to the limit, none past it.
    ClusterClaimsBuilder kept;
    kept.MarkBitmapInUse(ByteView(bitmap.data(), bitmap.size()), 204, 1000, 8, true);
    auto k = kept.Finish();
    EXPECT_EQ(extents(k->inUse()), inUse);
    EXPECT_EQ(extents(k->markedFree()), (Extents{{1032, 1512}, {2024, 2544}, {2552, 2592}}));
    EXPECT_TRUE(k->MarkedFree(1500, 100));
    EXPECT_FALSE(k->MarkedFree(2592, 100));
    ClusterClaimsBuilder cleared;
    cleared.MarkBitmapInUse(ByteView(bitmap.data(), 1), 6, 0, 1, true);
    EXPECT_EQ(extents(cleared.Finish()->markedFree()), (Extents{{4, 6}})) << "a bitmap ending on clear bits";
}

// The bitmap speaks against a live file's extent only where it calls more
// than half of it free, and not as clusters that each stand alone among
// clusters in use: one flipped bit of the bitmap frees one cluster, the
// extent of a file whose start moved lies in a free stretch. The bitmap here:
// one bit per 4 sectors from sector 0, 16 bits; those clear are kept free.
TEST(ClusterClaims, BitmapContestsExtentsMostlyInFreeStretches) {
    const struct {
        const char* what;
        std::uint16_t bits;   // bit i: sectors 4i to 4i + 3 in use
        Runs extents;         // each asked on its own: {first, sectors}
        std::vector<bool> contested;
    } cases[] = {
        {"a one-cluster file whose bit alone is clear", 0xFFFB, {{8, 4}}, {false}},
        {"the same, its neighbour clear too", 0xFFF3, {{8, 4}}, {true}},
        {"a one-cluster file at the start of a free stretch", 0x0007, {{12, 4}}, {true}},
        {"a one-cluster file at the end of a free stretch", 0xFF80, {{24, 4}}, {true}},
        {"one bit clear inside a file of many clusters", 0xFFEF, {{0, 64}}, {false}},
        {"half of a file free", 0x00FF, {{16, 32}}, {false}},
        {"more than half of a file free", 0x007F, {{16, 32}}, {true}},
        {"a file wholly in a free stretch", 0x0003, {{16, 24}}, {true}},
        {"lone clear bits, more than half of a file", 0xAAAA, {{0, 20}}, {false}},
        {"a part of a cluster, in a free stretch", 0x0003, {{33, 2}}, {true}},
        {"in use or past the bitmap", 0xFFFF, {{0, 64}, {64, 100}}, {false, false}},
    };
    for (const auto& c : cases) {
        const std::array<std::byte, 2> bitmap{std::byte(c.bits & 0xFF), std::byte(c.bits >> 8)};
        ClusterClaimsBuilder b;
        b.MarkBitmapInUse(ByteView(bitmap.data(), bitmap.size()), 16, 0, 4, true);
        auto claims = b.Finish();
        for (std::size_t i = 0; i < c.extents.size(); ++i)
            EXPECT_EQ(claims->BitmapContests(c.extents[i].first, c.extents[i].second), c.contested[i])
                << c.what << ", extent " << i;
    }
    // Where the bitmap's bits were not read (a lost sector's bytes read as
    // zeros), what it calls free is dropped.
    const std::array<std::byte, 2> zeros{};
    ClusterClaimsBuilder b;
    b.MarkBitmapInUse(ByteView(zeros.data(), zeros.size()), 16, 0, 4, true);
    b.DropFreeMarks(8, 24);
    auto claims = b.Finish();
    EXPECT_EQ(extents(claims->markedFree()), (Extents{{0, 8}, {32, 64}}));
    EXPECT_FALSE(claims->BitmapContests(8, 24));
    EXPECT_TRUE(claims->BitmapContests(32, 8));
}

// A run another claimant holds too is contested: a live file's over sectors
// held twice, a deleted file's over sectors in use, unless the deleted node
// is a copy of a live entry and owns its chain. So is a deleted file's run
// whose use is not known, and a live file's the bitmap calls free; each
// says why, and being held by another tells most.
TEST(NodeRuns, RunsOverSectorsHeldByAnotherAreContested) {
    constexpr auto none = std::optional<ContestReason>();
    const struct {
        const char* what;
        NodeKind kind;
        std::uint16_t flags;
        Runs claims;  // the file's own run is {5000, 2}
        Runs unknown;
        std::uint8_t bitmap;  // bit i: sectors 4996 + 2i and the one after it in use; the clear bits kept
        std::optional<ContestReason> why;
    } cases[] = {
        {"a live file, its own sectors", kKindFile, 0, {{5000, 2}}, {}, 0xFF, none},
        {"a live file, another file over its second sector", kKindFile, 0, {{5000, 2}, {5001, 4}}, {}, 0xFF,
         ContestReason::Shared},
        {"a deleted file, its sectors free", kKindDeletedFile, 0, {{100, 5}, {5002, 3}}, {}, 0, none},
        {"a deleted file, its sectors a live file's", kKindDeletedFile, 0, {{4990, 11}}, {}, 0, ContestReason::Shared},
        {"a deleted copy of a live entry", kKindDeletedFile, kNodeLiveData, {{5000, 2}}, {}, 0, none},
        {"a deleted file whose sectors' use is not known", kKindDeletedFile, 0, {}, {{5001, 10}}, 0,
         ContestReason::BitmapUnread},
        {"a deleted file, use not known but marked in use", kKindDeletedFile, 0, {}, {{5001, 10}}, 0x04,
         ContestReason::Shared},
        {"a live file where the use is not known", kKindFile, 0, {{5000, 2}}, {{4000, 2000}}, 0xFF, none},
        {"a live file whose one cluster alone the bitmap calls free", kKindFile, 0, {{5000, 2}}, {}, 0xFB, none},
        {"a live file in clusters the bitmap calls free", kKindFile, 0, {{5000, 2}}, {}, 0xF3,
         ContestReason::MarkedFree},
        {"a live file free and held twice", kKindFile, 0, {{5000, 2}, {5000, 1}}, {}, 0, ContestReason::Shared},
        {"a deleted file the bitmap calls free", kKindDeletedFile, 0, {}, {}, 0, none},
    };
    for (const auto& c : cases) {
        OneFile f(kFsFoundExfat, c.flags);
        GetFileNode(f.b.part, f.id)->setKind(c.kind);
        ClusterClaimsBuilder b;
        for (auto [first, sectors] : c.claims)
            b.Claim(first, sectors);
        for (auto [first, sectors] : c.unknown)
            b.MarkUseUnknown(first, sectors);
        const std::byte bitmap{c.bitmap};
        b.MarkBitmapInUse(ByteView(&bitmap, 1), 8, 4996, 2, true);
        f.b.part.tables->claims = b.Finish();
        DataRunList runs;
        ASSERT_TRUE(GetNodeRuns(runs, f.b.part, f.id)) << c.what;
        EXPECT_EQ(pairs(runs), (Runs{{5000, 2}})) << c.what;
        EXPECT_EQ(AnyRunUntrusted(runs), c.why.has_value()) << c.what;
        if (c.why) {
            EXPECT_EQ(runs[0].contestedBy, *c.why) << c.what;
        }
    }
    // A record whose parse left no claims marks nothing.
    OneFile f(kFsFoundExfat, 0);
    DataRunList runs;
    ASSERT_TRUE(GetNodeRuns(runs, f.b.part, f.id));
    EXPECT_FALSE(AnyRunUntrusted(runs));
}

TEST(NodeRuns, ThroughTheModelsRecordsAndClassLinks) {
    setUpConfig();
    ModelWithViews m;
    m.model.Rebuild(nullptr, false);
    OneFile f(kFsFoundFat32, 0);
    GetFileNode(f.b.part, f.id)->ctime = day(2020, 3, 15);
    m.add(f.b);
    DataRunList runs;
    ASSERT_TRUE(GetFileRunsByPart(m.model, runs, kFirstPartitionIndex, f.id));
    EXPECT_EQ(pairs(runs), (Runs{{5000, 2}}));
    EXPECT_FALSE(GetFileRunsByPart(m.model, runs, kFirstPartitionIndex + 1, f.id));
    EXPECT_TRUE(runs.empty());

    // The classification link of the file leads to the same runs.
    std::uint32_t link = 0;
    std::vector<std::uint32_t> level{kRootNodeId};
    for (int depth = 0; depth < 4 && link == 0; ++depth) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t folder : level) {
            std::vector<std::uint32_t> kids;
            m.model.GetClassChildIds(folder, kClassPartBase, kids, false);
            for (std::uint32_t c : kids) {
                auto l = m.model.GetClassLink(kClassPartBase, c, false);
                if (l && l->partIndex == kFirstPartitionIndex && l->nodeId == f.id)
                    link = c;
                next.push_back(c);
            }
        }
        level = std::move(next);
    }
    ASSERT_NE(link, 0u);
    ASSERT_TRUE(GetFileRunsByPart(m.model, runs, kClassPartBase, link));
    EXPECT_EQ(pairs(runs), (Runs{{5000, 2}}));
}

}  // namespace
