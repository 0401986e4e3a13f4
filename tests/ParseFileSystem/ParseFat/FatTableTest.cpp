#include <gtest/gtest.h>

#include <cstring>

#include "Base/TaggedMemory.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"

using namespace fat;
using namespace fat_test;

namespace {

BootParams fat32Params() {
    BootParams p;
    p.fat32 = true;
    p.fatSectors = 8;
    p.totalSectors = 1024;
    return p;
}

std::vector<std::uint64_t> walk(const FatGeometry& g, ByteView fat, std::uint64_t start) {
    std::vector<std::uint64_t> clusters;
    for (FatChain chain(g, fat, start); chain.valid(); chain.next())
        clusters.push_back(chain.cluster());
    return clusters;
}

CPartInfo partOf(Volume& v) {
    CPartInfo part;
    MemorySource disk(v.bytes);
    MakeFatPartInfo(part, view(v.bytes), disk, 0);
    return part;
}

TEST(FatTableTest, ChainsEndAtMarksLoopsAndBadValues) {
    Volume v(fat32Params());
    v.chain({3, 4, 9, 5});
    v.setFat(10, 11);
    v.setFat(11, 12);
    v.setFat(12, 10);  // loops back
    v.setFat(20, 21);
    v.setFat(21, 21);  // points at itself
    v.setFat(30, 0xF0000031);  // high bits are not part of the cluster number
    v.setFat(31, 5000);        // beyond the volume
    auto g = ReadFatGeometry(view(v.bytes), 0);
    ByteView fat = asBytes(v.bytes.data() + v.fatLba(0) * 512, 8 * 512);
    EXPECT_EQ(walk(*g, fat, 3), (std::vector<std::uint64_t>{3, 4, 9, 5}));
    EXPECT_EQ(walk(*g, fat, 10), (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(walk(*g, fat, 11), (std::vector<std::uint64_t>{11, 12, 10}));
    EXPECT_EQ(walk(*g, fat, 20), (std::vector<std::uint64_t>{20, 21}));
    EXPECT_EQ(walk(*g, fat, 30), (std::vector<std::uint64_t>{30, 0x31}));
    EXPECT_EQ(walk(*g, fat, 1), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(walk(*g, fat, 2000), (std::vector<std::uint64_t>{}));
}

TEST(FatTableTest, ClusterSetJoinsAndFindsRuns) {
    ClusterSet s;
    for (std::uint64_t c : {10, 12, 11, 14, 8, 9, 13})
        EXPECT_TRUE(s.insert(c)) << c;
    for (std::uint64_t c = 8; c <= 14; ++c)
        EXPECT_FALSE(s.insert(c)) << c;
    EXPECT_TRUE(s.insert(7));
    EXPECT_TRUE(s.insert(15));
}

TEST(FatTableTest, Fat32TableSectorTest) {
    auto sector = [] {
        std::vector<std::uint8_t> s(512, 0);
        auto b = std::as_writable_bytes(std::span(s));
        writeLe<std::uint32_t>(b, 0, 0x0FFFFFF8);
        writeLe<std::uint32_t>(b, 4, 0xFFFFFFFF);
        writeLe<std::uint32_t>(b, 8, 0x0FFFFFFF);
        writeLe<std::uint32_t>(b, 12, 4);
        writeLe<std::uint32_t>(b, 16, 5);
        return s;
    };
    auto with = [&](std::size_t index, std::uint32_t value) {
        auto s = sector();
        writeLe<std::uint32_t>(std::as_writable_bytes(std::span(s)), index * 4, value);
        return s;
    };
    EXPECT_TRUE(IsFat32TableSector(view(sector())));
    EXPECT_FALSE(IsFat32TableSector(view(with(0, 0x0FFFFFF0)))) << "media mark";
    EXPECT_FALSE(IsFat32TableSector(view(with(1, 0x0FFFFFF0)))) << "entry 1";
    EXPECT_FALSE(IsFat32TableSector(view(with(9, 1)))) << "a link to cluster 1";
    EXPECT_FALSE(IsFat32TableSector(view(with(9, 5)))) << "two links to one cluster";
    EXPECT_FALSE(IsFat32TableSector(view(with(9, 0x10000000)))) << "beyond 28 bits";
    EXPECT_TRUE(IsFat32TableSector(view(with(9, 0x0FFFFFF7)))) << "bad-cluster mark";
    EXPECT_FALSE(IsFat32TableSector(view(std::vector<std::uint8_t>(512, 0))));
}

TEST(FatTableTest, CheckFatDbrConfirmsFromEitherCopy) {
    BootParams p = fat32Params();
    Volume v(p);
    for (std::uint32_t c = 3; c < 128; ++c)
        v.setFat(c, c + 1);
    MemorySource disk(v.bytes);
    auto boot = std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.begin() + 512);
    EXPECT_TRUE(CheckFatDbr(view(boot), disk, 0));
    disk.failing.insert(v.fatLba(0));
    EXPECT_TRUE(CheckFatDbr(view(boot), disk, 0)) << "second copy";
    disk.failing.insert(v.fatLba(1));
    EXPECT_FALSE(CheckFatDbr(view(boot), disk, 0)) << "both gone, an empty root";
    // Both copies' first sectors gone: the root folder's entries confirm it.
    v.writeRoot(shortEntry("README  TXT", 0x20, 3, 1000));
    MemorySource withRoot(v.bytes);
    withRoot.failing = disk.failing;
    EXPECT_TRUE(CheckFatDbr(view(boot), withRoot, 0)) << "both unreadable";
    withRoot.failing.clear();
    std::vector<std::uint8_t> saved = v.bytes;
    for (int copy : {0, 1})
        std::fill_n(v.bytes.begin() + static_cast<std::ptrdiff_t>(v.fatLba(copy) * 512), 512, 0);
    EXPECT_TRUE(CheckFatDbr(view(boot), withRoot, 0)) << "both wiped";
    v.bytes[v.fatLba(1) * 512 + 40] = 0x37;
    EXPECT_FALSE(CheckFatDbr(view(boot), withRoot, 0)) << "a first FAT sector that holds something else";
    v.bytes = saved;
    disk.failing.clear();
    std::memcpy(boot.data() + 3, "EXFAT   ", 8);
    EXPECT_FALSE(CheckFatDbr(view(boot), disk, 0)) << "exFAT";

    Volume v16(BootParams{});
    MemorySource disk16(v16.bytes);
    auto boot16 = std::vector<std::uint8_t>(v16.bytes.begin(), v16.bytes.begin() + 512);
    EXPECT_TRUE(CheckFatDbr(view(boot16), disk16, 0));
    v16.setFat(0, 0);
    EXPECT_FALSE(CheckFatDbr(view(boot16), disk16, 0));
}

// A stick of many small files ends a chain in nearly every entry of its
// FAT's first sector; fragmented files link anywhere. Such a table is the
// volume's, however many of its entries are marks or far links; one that
// holds values no FAT entry of the volume can hold is not.
TEST(FatTableTest, CheckFatDbrTakesEndMarksAndFarLinks) {
    struct Case {
        const char* what;
        bool fat32;
        std::uint32_t value;  // of every entry from 3 on in the first sector
        bool confirmed;
    };
    const Case cases[] = {
        {"FAT16 one-cluster files", false, 0xFFFF, true},
        {"FAT16 end marks of another writer", false, 0xFFF8, true},
        {"FAT16 links far into the volume", false, 1500, true},
        {"FAT16 links past the volume", false, 0x9000, false},
        {"FAT32 one-cluster files", true, 0x0FFFFFFF, true},
        {"FAT32 end marks of another writer", true, 0x0FFFFFF8, true},
        {"FAT32 links far into the volume", true, 900, true},
        {"FAT32 links past the volume", true, 0x00200000, false},
    };
    for (const Case& c : cases) {
        BootParams p = c.fat32 ? fat32Params() : BootParams{};
        if (!c.fat32)
            p.fatSectors = 16;  // 4096 entries for 2000-odd clusters
        Volume v(p);
        for (std::uint32_t cluster = 3; cluster < (c.fat32 ? 128u : 256u); ++cluster)
            v.setFat(cluster, c.value);
        MemorySource disk(v.bytes);
        auto boot = std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.begin() + 512);
        EXPECT_EQ(CheckFatDbr(view(boot), disk, 0), c.confirmed) << c.what;
    }
}

// The FAT32 backup boot sector six sectors on sees a sector inside the FAT
// as its table; when that sector looks like a first one, it still is no
// volume of its own.
TEST(FatTableTest, Fat32BackupBootSectorIsNoVolume) {
    BootParams p = fat32Params();
    p.reserved = 8;
    Volume v(p);
    const auto boot = std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.begin() + 512);
    v.write(6, boot);  // the backup
    // The backup's table would start at its own sector 8: the FAT's sector 6,
    // here a copy of the FAT's first sector.
    const auto fatStart = v.bytes.begin() + static_cast<std::ptrdiff_t>(v.fatLba(0) * 512);
    v.write(v.fatLba(0) + 6, std::vector<std::uint8_t>(fatStart, fatStart + 512));
    MemorySource disk(v.bytes);
    EXPECT_TRUE(CheckFatDbr(view(boot), disk, 0));
    EXPECT_FALSE(CheckFatDbr(view(boot), disk, 6));
}

struct TableCase {
    const char* what;
    bool fat32;
    int fats;
    bool zeroFirst;
    bool failFirstSector;  // one sector of the first copy cannot be read
    bool failSecondSector;
};

TEST(FatTableTest, ReadFatTableFallsBackToTheSecondCopyAndToSectors) {
    const TableCase cases[] = {
        {"FAT32 zeroed first copy", true, 2, true, false, false},
        {"FAT16 zeroed first copy", false, 2, true, false, false},
        {"FAT32 one FAT", true, 1, false, false, false},
        {"unreadable sector in the first copy", true, 2, false, true, false},
        {"unreadable sectors in both copies", true, 2, false, true, true},
    };
    for (const auto& c : cases) {
        BootParams p = c.fat32 ? fat32Params() : BootParams{};
        p.fats = static_cast<std::uint8_t>(c.fats);
        Volume v(p);
        v.chain({5, 6, 700});
        CPartInfo part = partOf(v);
        if (c.zeroFirst)
            std::fill_n(v.bytes.begin() + static_cast<std::ptrdiff_t>(v.fatLba(0) * 512), 512, 0);
        MemorySource disk(v.bytes);
        if (c.failFirstSector)
            disk.failing.insert(v.fatLba(0) + 5);
        if (c.failSecondSector)
            disk.failing.insert(v.fatLba(1) + 5);
        ClearFatVisitedDirs();
        platform::StatusWord run{0};
        ASSERT_TRUE(ReadFatTable(part, disk, run)) << c.what;
        ByteView fat = asBytes(part.tables->fat, part.tables->fatSize);
        EXPECT_EQ(part.tables->fatSize, p.fatSectors * 512u) << c.what;
        bool fat16 = !c.fat32;
        EXPECT_EQ(FatEntry(fat, fat16, 5), 6u) << c.what;
        if (!c.fat32)
            continue;
        // Entry 700 lies in the sixth sector.
        std::uint32_t expected = c.failFirstSector && c.failSecondSector ? 0 : 0x0FFFFFFF;
        EXPECT_EQ(FatEntry(fat, fat16, 700), expected) << c.what;
        EXPECT_TRUE(IsVisitedDirLba(v.fatLba(0))) << c.what;
        EXPECT_EQ(IsVisitedDirLba(v.fatLba(1)), c.fats == 2) << c.what;
        // A sector neither copy gives is told of; one a copy gives is not.
        std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        if (c.failFirstSector && c.failSecondSector) {
            ASSERT_EQ(losses.size(), 1u) << c.what;
            EXPECT_EQ(losses[0].what, "FAT");
            EXPECT_EQ(losses[0].lba, v.fatLba(0) + 5);
            EXPECT_EQ(losses[0].sectors, 1u);
        } else {
            EXPECT_TRUE(losses.empty()) << c.what;
        }
    }
    ClearFatVisitedDirs();
}

// Free space is the free clusters' bytes: neither the reserved sectors, nor
// the FATs, nor a FAT16 root region, nor sectors past the last whole
// cluster. A copy's sector the disk cannot give is read from the other.
TEST(FatTableTest, FreeSpaceIsTheFreeClusters) {
    BootParams fat16;
    fat16.sectorsPerCluster = 4;  // 2048 - 4 - 8 - 4 = 2032 sectors: 508 clusters
    struct Case {
        const char* what;
        BootParams params;
        std::uint64_t clusters;  // of the data region
    };
    for (const Case& c : {Case{"FAT32", fat32Params(), 1004}, Case{"FAT16", fat16, 508}}) {
        SCOPED_TRACE(c.what);
        Volume v(c.params);
        v.setFat(0, c.params.fat32 ? 0x0FFFFFF8 : 0xFFF8);
        v.setFat(1, c.params.fat32 ? 0x0FFFFFFF : 0xFFFF);
        v.setFat(2, c.params.fat32 ? 0x0FFFFFFF : 0xFFFF);  // FAT32's root folder; a file on FAT16
        v.chain({5, 6, 7});
        v.setFat(9, c.params.fat32 ? 0x0FFFFFF7 : 0xFFF7);  // a bad cluster is not free
        if (c.params.fat32)
            v.setFat(200, 0xF0000000);  // the top bits alone: still free
        const std::uint64_t used = 5;
        const std::uint64_t spc = c.params.sectorsPerCluster;
        CPartInfo part = partOf(v);
        MemorySource disk(v.bytes);
        ASSERT_TRUE(GetFatFreeSpace(part, disk));
        EXPECT_EQ(part.freeSectors, (c.clusters - used) * spc);

        // The first copy's sector unreadable: the second gives the figure.
        disk.failing.insert(v.fatLba(0));
        ASSERT_TRUE(GetFatFreeSpace(part, disk));
        EXPECT_EQ(part.freeSectors, (c.clusters - used) * spc);
        // Also when the first copy's first sector reads as zeros.
        disk.failing.clear();
        std::fill_n(v.bytes.begin() + static_cast<std::ptrdiff_t>(v.fatLba(0) * 512), 512, std::uint8_t{0});
        ASSERT_TRUE(GetFatFreeSpace(part, disk));
        EXPECT_EQ(part.freeSectors, (c.clusters - used) * spc);

        // A sector in neither copy: no figure, where its entries would all
        // count as free.
        disk.failing = {v.fatLba(0) + 1, v.fatLba(1) + 1};
        EXPECT_FALSE(GetFatFreeSpace(part, disk));
        EXPECT_FALSE(part.FreeSpaceKnown());
    }
}

// A disk of any size that reads as zeros and counts the sectors asked for.
class ZeroSource : public SectorSource {
public:
    bool readSectors(std::uint8_t* buffer, std::uint64_t, std::uint32_t count) override {
        std::memset(buffer, 0, std::size_t{count} * 512);
        sectorsRead += count;
        return true;
    }
    std::string path() const override { return "zeros"; }
    std::uint64_t sectorsRead = 0;
};

// A boot sector whose FAT size claims 512 MiB (a FAT32 of 2^32 sectors of
// one sector each) gives no figure rather than hold the listing for the read.
TEST(FatTableTest, FreeSpaceOfAFatPast256MiBIsNotCounted) {
    BootParams p = fat32Params();
    p.fatSectors = 0x100000;
    p.totalSectors = 0xFFFFFFFF;
    const std::vector<std::uint8_t> boot = makeBootSector(p);
    ZeroSource disk;
    CPartInfo part;
    MakeFatPartInfo(part, view(boot), disk, 0);
    disk.sectorsRead = 0;
    EXPECT_FALSE(GetFatFreeSpace(part, disk));
    EXPECT_FALSE(part.FreeSpaceKnown());
    EXPECT_LT(disk.sectorsRead, 16u);
}

TEST(FatTableTest, FreeClusterTestOfAnLbaRange) {
    Volume v(fat32Params());
    for (std::uint32_t c = 2; c < 100; ++c)
        v.setFat(c, 0x0FFFFFFF);
    v.setFat(60, 0);
    CPartInfo part = partOf(v);
    ByteView fat = asBytes(v.bytes.data() + v.fatLba(0) * 512, 8 * 512);
    auto lba = [&](std::uint32_t c) { return v.clusterLba(c); };
    EXPECT_FALSE(HasFreeFatCluster(part, fat, lba(10), lba(50)));
    EXPECT_TRUE(HasFreeFatCluster(part, fat, lba(50), lba(70)));
    EXPECT_TRUE(HasFreeFatCluster(part, fat, 0, lba(5))) << "reaches the metadata";
    EXPECT_TRUE(HasFreeFatCluster(part, fat, lba(10), 1023)) << "reaches the volume's end";
    EXPECT_FALSE(HasFreeFatCluster(part, fat, 2000, 3000)) << "after the volume";
}

}  // namespace
