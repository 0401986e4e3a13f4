/*
 * Tests the side tables a scan keeps beside its chunk map. One is the per-sector fill value, with
 * the fill map that checks a file's length against its last sector. Another is the per-chunk list
 * of known file starts, filled from a partition's named nodes, and the last is the set of volume
 * LBAs already found. Each table is allocated, filled and queried within one test and freed or
 * cleared at its end.
 */
#include "DiskScan/ScanSideTables.h"

#include <gtest/gtest.h>

#include <array>

#include "DiskScan/ChunkQueue.h"
#include "DiskScan/SectorInfo.h"  // before the mock: its interface takes records
#include "tests/support/MockFoundFiles.h"

namespace {

using Sector = std::array<std::byte, 512>;

// A zeroed sector with 0x41 at each given offset.
Sector sectorWithByteAt(std::initializer_list<std::size_t> offsets) {
    Sector s{};
    for (std::size_t o : offsets)
        s[o] = std::byte{0x41};
    return s;
}

// The value counts 2-byte words up to the last non-zero byte, offset / 2 + 1, capped at 255.
// Offset 0 or 1 gives 1, 487 gives 244 and 507 gives 254, while 508 and beyond give 255. Only the
// highest offset counts, so {3, 100} gives 51, and an all-zero sector gives 0.
TEST(SectorFill, ValueIsTheLastUsedWord) {
    struct Case {
        std::initializer_list<std::size_t> offsets;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {{}, 0},         {{0}, 1},        {{1}, 1},   {{2}, 2},        {{487}, 244},
        {{3, 100}, 51},  {{507}, 254},    {{508}, 255}, {{511}, 255},  {{0, 510}, 255},
    };
    for (const Case& c : cases) {
        Sector s = sectorWithByteAt(c.offsets);
        EXPECT_EQ(SectorFillValue(s), c.expected) << (c.offsets.size() ? *c.offsets.begin() : 0);
    }
    // A short sector reads as zeros past its end.
    Sector s = sectorWithByteAt({9});
    // The byte at 9 lies past an 8-byte view, so 0; a 10-byte view gives 9 / 2 + 1 = 5.
    EXPECT_EQ(SectorFillValue(ByteView(s).first(8)), 0);
    EXPECT_EQ(SectorFillValue(ByteView(s).first(10)), 5);
}

// A map exists only for counts from 0x100000 to 0x51FFFFF sectors; a region one sector outside on
// either side, or of 2^32 sectors, gets none.
TEST(SectorFill, MapIsMadeOnlyForMidSizedRegions) {
    struct Case {
        std::uint64_t count;
        bool made;
    };
    const Case cases[] = {
        {0xFFFFF, false}, {0x100000, true}, {0x51FFFFF, true}, {0x5200000, false}, {1ull << 32, false},
    };
    for (const Case& c : cases) {
        CSectorFillMap map;
        map.Alloc(0, c.count);
        EXPECT_EQ(map.Exists(), c.made) << std::hex << c.count;
    }
}

TEST(SectorFill, FileTailsAgainstTheMap) {
    CSectorFillMap map;
    const std::uint64_t base = 1000;
    // The map covers sectors from base on.
    map.Alloc(base, 0x100000);
    ASSERT_TRUE(map.Exists());
    // A 1000-byte file at 1000: its second sector holds 488 bytes, 244 words.
    std::vector<std::byte> block(3 * 512);
    block[487 + 512] = std::byte{1};           // sector 1001: last word 244
    block[2 * 512 + 511] = std::byte{1};       // sector 1002: full
    map.SetBlockFill(base, block);
    map.SetSectorFill(base - 1, sectorWithByteAt({0}));  // before the region: ignored

    // 1000 bytes leave 488 in sector base + 1, and 244 words match what is recorded there.
    EXPECT_TRUE(map.IsSectorFillExact(base, 1000));
    EXPECT_TRUE(map.IsSectorFillExact(base, 999));    // 487 bytes end in the same word
    EXPECT_FALSE(map.IsSectorFillExact(base, 1001));  // 245 words expected
    EXPECT_TRUE(map.IsSectorFillWithin(base, 1001));  // but nothing lies past its end
    EXPECT_FALSE(map.IsSectorFillExact(base, 990));   // 239 words: the sector holds more
    EXPECT_FALSE(map.IsSectorFillWithin(base, 990));
    EXPECT_TRUE(map.IsSectorFillExact(base + 1, 1024));  // ends at the full sector 1002
    // A length of 0 is never exact, though it is within.
    EXPECT_FALSE(map.IsSectorFillExact(base, 0));
    EXPECT_TRUE(map.IsSectorFillWithin(base, 0));
    EXPECT_TRUE(map.IsSectorFillWithin(base, 512));
    // Outside the region, or with no map at all, nothing is exact but everything is within: Within
    // only rejects a sector that holds more than the length allows.
    EXPECT_FALSE(map.IsSectorFillExact(base - 10, 100));  // outside
    EXPECT_TRUE(map.IsSectorFillWithin(base - 10, 100));

    CSectorFillMap none;
    EXPECT_FALSE(none.IsSectorFillExact(base, 1000));
    EXPECT_TRUE(none.IsSectorFillWithin(base, 1000));
}

// Starts are kept per chunk. In these cases LBA 0 and an LBA at the allocated end are not found
// after Add, and a neighbouring LBA such as 6 is not found either.
TEST(KnownStarts, ListsPerChunk) {
    CKnownStartMap map;
    map.Alloc(4 * kScanChunkSize);
    for (std::uint64_t lba : std::vector<std::uint64_t>{0, 5, 5 + kScanChunkSize, 4 * kScanChunkSize, 3 * kScanChunkSize + 1})
        map.Add(lba);
    EXPECT_FALSE(map.Contains(0));
    EXPECT_TRUE(map.Contains(5));
    EXPECT_TRUE(map.Contains(5 + kScanChunkSize));
    EXPECT_FALSE(map.Contains(6));
    EXPECT_FALSE(map.Contains(4 * kScanChunkSize));
    EXPECT_TRUE(map.Contains(3 * kScanChunkSize + 1));
    // After Free nothing is found, even an LBA that was added.
    map.Free();
    EXPECT_FALSE(map.Contains(5));
}

// With nodeCount 9, ids 5 to 8 are fetched. A start is kept only if the node is named and carries
// the id asked for. So 700 is kept, unnamed 800 is not, and 900 is not, since its node came back
// for id 8 but holds id 5.
TEST(KnownStarts, NamedNodesOfAPartitionFromIdFive) {
    using ::testing::_;
    using ::testing::Return;
    testing_support::MockFoundFiles files;
    CPartInfo part;
    part.nodes().nodeCount = 9;
    char16_t name[] = u"a";
    CFileNode named{}, unnamed{}, moved{};
    named.id = 6;
    named.name = name;
    named.startLba = 700;
    unnamed.id = 7;
    unnamed.startLba = 800;
    moved.id = 5;  // stored under another id
    moved.name = name;
    moved.startLba = 900;
    ON_CALL(files, GetFileNode(_, _)).WillByDefault(Return(nullptr));
    EXPECT_CALL(files, GetFileNode(_, 6)).WillOnce(Return(&named));
    EXPECT_CALL(files, GetFileNode(_, 7)).WillOnce(Return(&unnamed));
    EXPECT_CALL(files, GetFileNode(_, 8)).WillOnce(Return(&moved));
    EXPECT_CALL(files, GetFileNode(_, 5)).WillOnce(Return(nullptr));
    CPartInfo scan;
    // The map is sized from the stored scan part, so one chunk of device is stored before
    // AllocKnownStartMap.
    scan.deviceSectorCount = kScanChunkSize;
    StoreScanPart(scan);
    AllocKnownStartMap();
    AddPartFileStarts(part);
    EXPECT_TRUE(IsKnownFileStart(700));
    EXPECT_FALSE(IsKnownFileStart(800));
    EXPECT_FALSE(IsKnownFileStart(900));
    FreeKnownStartMap();
}

// RememberVolumeLba returns true only for an LBA already remembered, and clearing forgets them
// all.
TEST(FoundVolumes, RememberedOnce) {
    ClearFoundVolumeLbas();
    EXPECT_FALSE(RememberVolumeLba(63));
    EXPECT_TRUE(RememberVolumeLba(63));
    EXPECT_FALSE(RememberVolumeLba(2048));
    ClearFoundVolumeLbas();
    EXPECT_FALSE(RememberVolumeLba(63));
    ClearFoundVolumeLbas();
}

}  // namespace
