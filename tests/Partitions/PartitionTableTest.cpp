#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "Base/PartitionTable.h"
#include "ParseFileSystem/FileSystems.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/support/DiskImage.h"

using namespace parts_test;

namespace {

ByteView view(const Sector& s) { return asBytes(s.data(), s.size()); }

struct Range {
    std::uint64_t start, count;
    DeviceKind kind;
    bool operator==(const Range&) const = default;
};

std::vector<Range> ranges(const std::vector<CPartInfo>& list) {
    std::vector<Range> r;
    for (const CPartInfo& p : list)
        r.push_back({p.startLba, p.sectorCount, p.deviceKind});
    return r;
}

class PartitionTableTest : public ::testing::Test {
protected:
    void SetUp() override { setVolumeProbe(nullptr); }

    std::vector<CPartInfo> read(const Image& img, bool* ok = nullptr) {
        std::string path = img.write(dir_, "disk.img");
        CPartInfo disk = diskRecord(path, img.sectors);
        std::vector<CPartInfo> out;
        bool r = ReadPartitionTable(disk, {disk}, out);
        if (ok)
            *ok = r;
        return out;
    }

    // Every partition gets a sector with 55 AA so that it is kept as a partition.
    static void markStarts(Image& img, std::initializer_list<std::uint64_t> lbas) {
        for (std::uint64_t lba : lbas) {
            Sector s{};
            s[510] = 0x55;
            s[511] = 0xAA;
            img.at[lba] = s;
        }
    }

    TempDir dir_;
};

TEST(MbrSectorTest, PlausibleEntriesMakeATable) {
    struct Case {
        const char* what;
        Entry entry;
        bool table;
    };
    const Case cases[] = {
        {"NTFS partition", {0x07, 2048, 102400}, true},
        {"active", {0x0C, 2048, 200000, 0x80}, true},
        {"protective GPT", {0xEE, 1, 0xFFFFFFFF}, true},
        {"too short", {0x07, 2048, 102399}, false},
        {"no first sector", {0x07, 0, 200000}, false},
        {"type 29", {29, 2048, 200000}, false},
        {"bad boot flag", {0x07, 2048, 200000, 0x01}, false},
    };
    for (const Case& c : cases) {
        Sector s = tableSector({c.entry});
        EXPECT_EQ(CheckMbrSector(view(s)), c.table) << c.what;
    }
    Sector unsigned_ = tableSector({{0x07, 2048, 200000}});
    unsigned_[511] = 0;
    EXPECT_FALSE(CheckMbrSector(view(unsigned_)));
    EXPECT_FALSE(CheckMbrSector(ByteView{}));
}

TEST_F(PartitionTableTest, UnusableTablesGiveNothing) {
    for (Entry first : {Entry{0x42, 2048, 400000}, Entry{0x07, 0, 400000}, Entry{0, 2048, 400000}}) {
        Image img{1000000};
        img.at[0] = tableSector({first});
        bool ok = true;
        EXPECT_TRUE(read(img, &ok).empty());
        EXPECT_FALSE(ok) << int(first.type);
    }
}

TEST_F(PartitionTableTest, AnEntryAtTheTableItselfIsDroppedAndTheSoundOnesKept) {
    // Entry 0 an extended partition at LBA 0 (the MBR: a loop) or a primary
    // there; entries 1 to 3 sound. Either way the three are found.
    for (Entry bad : {Entry{0x05, 0, 900000}, Entry{0x07, 0, 900000}, Entry{0, 0, 0}}) {
        Image img{1000000};
        img.at[0] = tableSector({bad, {0x07, 2048, 200000}, {0x0C, 202048, 200000}, {0x06, 402048, 200000}});
        markStarts(img, {2048, 202048, 402048});
        bool ok = false;
        std::vector<CPartInfo> out = read(img, &ok);
        EXPECT_TRUE(ok) << int(bad.type);
        EXPECT_EQ(ranges(out), (std::vector<Range>{{2048, 200000, kDevPartition},
                                                   {202048, 200000, kDevPartition},
                                                   {402048, 200000, kDevPartition},
                                                   {602048, 397952, kDevRegion}}))
            << int(bad.type);
    }
}

TEST_F(PartitionTableTest, MbrGapsAboveTheFloorBecomeRecords) {
    // A partition at 2048 leaves no leading gap; one at 102401 does.
    Image a{1000000};
    a.at[0] = tableSector({{0x07, 2048, 500000}});
    markStarts(a, {2048});
    EXPECT_EQ(ranges(read(a)), (std::vector<Range>{{2048, 500000, kDevPartition}, {502048, 497952, kDevRegion}}));

    Image b{1000000};
    b.at[0] = tableSector({{0x07, 102401, 500000}});
    markStarts(b, {102401});
    EXPECT_EQ(ranges(read(b)), (std::vector<Range>{{0, 102401, kDevPartition},  // sector 0 ends 55 AA
                                                   {102401, 500000, kDevPartition},
                                                   {602401, 397599, kDevRegion}}));
}

TEST_F(PartitionTableTest, ExtendedChainFindsEveryLogicalWithoutOverlappingGaps) {
    // Extended partition at 200000; three logicals 200000 sectors apart, each
    // table's link relative to the extended start, the logical to its table.
    Image img{1200000};
    const std::uint32_t ext = 200000;
    img.at[0] = tableSector({{0x0F, ext, 900000}});
    img.at[ext] = tableSector({{0x07, 2048, 150000}, {0x05, 300000, 160000}});
    img.at[ext + 300000] = tableSector({{0x07, 2048, 150000}, {0x05, 600000, 160000}});
    img.at[ext + 600000] = tableSector({{0x07, 2048, 150000}});
    markStarts(img, {ext + 2048, ext + 302048, ext + 602048});
    std::vector<CPartInfo> out = read(img);

    std::vector<std::uint64_t> logicals;
    for (const CPartInfo& p : out)
        if (p.sectorCount == 150000)
            logicals.push_back(p.startLba);
    EXPECT_EQ(logicals, (std::vector<std::uint64_t>{202048, 502048, 802048}));
    for (const CPartInfo& gap : out)
        for (std::uint64_t l : logicals)
            if (gap.startLba != l) {
                EXPECT_TRUE(gap.startLba + gap.sectorCount <= l || gap.startLba >= l + 150000)
                    << "record " << gap.startLba << "+" << gap.sectorCount << " overlaps logical " << l;
            }
}

TEST_F(PartitionTableTest, ExtendedChainThatLoopsEnds) {
    Image img{1200000};
    const std::uint32_t ext = 200000;
    img.at[0] = tableSector({{0x05, ext, 900000}});
    img.at[ext] = tableSector({{0x07, 2048, 150000}, {0x05, 300000, 160000}});
    img.at[ext + 300000] = tableSector({{0x07, 2048, 150000}, {0x05, 0 + 1, 160000}});  // back near the start
    img.at[ext + 1] = tableSector({{0x05, 300000, 160000}});                         // and round again
    markStarts(img, {ext + 2048, ext + 302048});
    std::vector<CPartInfo> out = read(img);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const CPartInfo& p) { return p.sectorCount == 150000; }), 2);
}

TEST_F(PartitionTableTest, GptEntriesNeedMoreThanTheFloor) {
    Image img{2000000};
    img.at[0] = tableSector({{0xEE, 1, 1999999}});
    Sector hdr{};
    std::copy_n("EFI PART", 8, hdr.begin());
    img.at[1] = hdr;
    Sector entries{};
    put64(&entries[32], 2048);
    put64(&entries[40], 2048 + 102400);  // 102401 sectors: kept
    put64(&entries[128 + 32], 400000);
    put64(&entries[128 + 40], 400000 + 102399);  // one short: skipped
    put64(&entries[256 + 32], 600000);
    put64(&entries[256 + 40], 5000000);  // past the disk, no file system to tell its end: up to the disk's end
    img.at[2] = entries;
    markStarts(img, {2048});
    EXPECT_EQ(ranges(read(img)), (std::vector<Range>{{2048, 102401, kDevPartition},
                                                     {600000, 1400000, kDevRegion},
                                                     {104449, 495551, kDevRegion}}));
}

TEST_F(PartitionTableTest, TablesOf4096ByteSectorsGive512ByteLbas) {
    // The GPT of a 4096-byte-sector disk: header at byte 4096, entries at 8192.
    Image img{2000000};
    img.at[0] = tableSector({{0xEE, 1, 249999}});
    Sector hdr{};
    std::copy_n("EFI PART", 8, hdr.begin());
    img.at[8] = hdr;
    Sector entries{};
    put64(&entries[32], 256);       // 512-byte LBA 2048
    put64(&entries[40], 256 + 19999);  // 160000 sectors of 512 bytes
    img.at[16] = entries;
    markStarts(img, {2048});
    std::vector<CPartInfo> out = read(img);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(ranges(out)[0], (Range{2048, 160000, kDevPartition}));
}

// A GPT as sgdisk writes it: protective MBR, header and array at LBA 1 and
// 2, their backups in the disk's last 33 sectors, every CRC right.
struct GptDisk {
    Image img{2000000};
    std::uint64_t last = 2000000 - 1;

    static std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
        return static_cast<std::uint32_t>(::crc32(0L, p, static_cast<uInt>(n)));
    }
    GptDisk(std::uint64_t first, std::uint64_t end) : GptDisk({{first, end}}) {}
    // Up to four entries {first LBA, last LBA}.
    explicit GptDisk(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> parts) {
        img.at[0] = tableSector({{0xEE, 1, 1999999}});
        Sector entries{};
        std::size_t at = 0;
        for (const auto& [first, end] : parts) {
            put64(&entries[at + 32], first);
            put64(&entries[at + 40], end);
            at += 128;
        }
        const std::uint32_t entriesCrc = [&] {
            std::vector<std::uint8_t> all(128 * 128);
            std::copy(entries.begin(), entries.end(), all.begin());
            return crc(all.data(), all.size());
        }();
        img.at[2] = entries;
        img.at[last - 32] = entries;
        img.at[1] = header(1, last, 2, entriesCrc);
        img.at[last] = header(last, 1, last - 32, entriesCrc);
    }
    static Sector header(std::uint64_t self, std::uint64_t other, std::uint64_t entriesLba, std::uint32_t entriesCrc) {
        Sector h{};
        std::copy_n("EFI PART", 8, h.begin());
        put32(h, 8, 0x10000);
        put32(h, 12, 92);
        put64(&h[24], self);
        put64(&h[32], other);
        put64(&h[72], entriesLba);
        put32(h, 80, 128);
        put32(h, 84, 128);
        put32(h, 88, entriesCrc);
        put32(h, 16, crc(h.data(), 92));
        return h;
    }
};

TEST_F(PartitionTableTest, GptBackupArrayServesWhenThePrimaryIsDamaged) {
    struct Case {
        const char* what;
        void (*damage)(GptDisk&);
        bool found;
    };
    const Case cases[] = {
        {"intact", [](GptDisk&) {}, true},
        {"primary array zeroed", [](GptDisk& d) { d.img.at[2] = Sector{}; }, true},
        {"primary array changed", [](GptDisk& d) { d.img.at[2][40] ^= 1; }, true},
        {"primary array zeroed, primary header gone", [](GptDisk& d) {
             d.img.at[2] = Sector{};
             d.img.at[1][20] ^= 1;  // its CRC fails: the disk's last sector is looked at
         }, true},
        {"both arrays zeroed", [](GptDisk& d) { d.img.at[2] = d.img.at[d.last - 32] = Sector{}; }, false},
        {"primary zeroed, backup header's CRC wrong", [](GptDisk& d) {
             d.img.at[2] = Sector{};
             d.img.at[d.last][60] ^= 1;
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GptDisk disk(2048, 2048 + 102400);
        c.damage(disk);
        markStarts(disk.img, {2048});
        const std::vector<Range> got = ranges(read(disk.img));
        const bool found = !got.empty() && got[0] == Range{2048, 102401, kDevPartition};
        EXPECT_EQ(found, c.found);
    }
}

// The boot sector of a FAT32 volume of `sectors` sectors.
Sector fat32Boot(std::uint32_t sectors) {
    fat_test::BootParams params;
    params.fat32 = true;
    params.rootEntries = 0;
    params.fatSectors = 600;
    params.totalSectors = sectors;
    const std::vector<std::uint8_t> bytes = fat_test::makeBootSector(params);
    Sector boot{};
    std::copy_n(bytes.begin(), 512, boot.begin());
    return boot;
}

// A disk image cut short, or a table entry whose end lies: every volume that
// starts on the disk is listed. A cut one keeps the table's range, past the
// image's end (its parse tells what is missing); one whose entry ends past
// the disk, or before its own start, takes its file system's extent. The
// entries beside a damaged one stay, and no region covers a volume.
TEST_F(PartitionTableTest, EveryVolumeThatStartsOnTheDiskIsListed) {
    constexpr std::uint64_t kVolume = 70000;  // sectors of each FAT32 volume
    constexpr std::uint64_t kFirst = 2048, kSecond = 80000;
    constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};
    const Sector boot = fat32Boot(kVolume);

    auto mbr = [&](std::uint64_t sectors, std::uint32_t secondCount) {
        Image img{sectors};
        img.at[0] = tableSector({{0x0C, kFirst, kVolume}, {0x0C, kSecond, secondCount}});
        return img;
    };
    auto gpt = [&](std::uint64_t sectors, std::uint64_t firstLast, std::uint64_t secondLast) {
        GptDisk disk({{kFirst, firstLast}, {kSecond, secondLast}});
        disk.img.sectors = sectors;  // a cut image loses the backup at the end
        return disk.img;
    };
    struct Case {
        const char* what;
        Image img;
        std::vector<Range> volumes;
    };
    const Range first{kFirst, kVolume, kDevPartition}, second{kSecond, kVolume, kDevPartition};
    const Case cases[] = {
        {"MBR cut inside its second volume", mbr(120000, kVolume), {first, second}},
        {"MBR whose second entry's count runs past the disk", mbr(200000, 0xFFFFFFFF), {first, second}},
        {"MBR cut before its second volume", mbr(60000, kVolume), {first}},
        {"GPT cut inside its second volume", gpt(120000, kFirst + kVolume - 1, kSecond + kVolume - 1),
         {first, second}},
        {"GPT whose second entry ends past the disk", gpt(2000000, kFirst + kVolume - 1, kNoEnd), {first, second}},
        {"GPT whose second entry ends before its start", gpt(2000000, kFirst + kVolume - 1, kSecond - 1),
         {first, second}},
        {"GPT whose first entry ends before its start", gpt(2000000, kFirst - 1, kSecond + kVolume - 1),
         {first, second}},
    };
    InstallFileSystemProbe();
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        for (std::uint64_t lba : {kFirst, kSecond})
            if (lba < c.img.sectors)
                c.img.at[lba] = boot;
        std::string path = c.img.write(dir_, "disk.img");
        CPartInfo disk = diskRecord(path, c.img.sectors);
        std::vector<CPartInfo> out;
        ASSERT_TRUE(ReadPartitionTable(disk, {disk}, out, 1));
        std::vector<Range> volumes;
        for (const CPartInfo& p : out)
            if (p.fileSysType == kFsFat32)
                volumes.push_back({p.startLba, p.sectorCount, p.deviceKind});
        EXPECT_EQ(volumes, c.volumes);
        for (const CPartInfo& p : out) {
            if (p.fileSysType == kFsFat32)
                continue;
            for (const Range& v : c.volumes)
                EXPECT_TRUE(p.startLba + p.sectorCount <= v.start ||
                            p.startLba >= std::min(v.start + v.count, c.img.sectors))
                    << "a record at " << p.startLba << " of " << p.sectorCount << " covers the volume at " << v.start;
        }
    }
    setVolumeProbe(nullptr);
}

// An entry that starts at or past the disk's end (an image cut short) is
// named, once, with the volumes before it still listed; an extended
// partition there once for the logical ones it holds. An entry of no
// sectors or without an end is no volume, and the boot code of a volume
// without a table holds no entries: neither is named.
TEST_F(PartitionTableTest, EntriesPastTheDisksEndAreNamed) {
    constexpr std::uint64_t kDisk = 100000, kFirst = 2048, kPast = 150000;
    constexpr std::uint32_t kExt = 60000;
    auto mbr = [](std::initializer_list<Entry> entries) {
        Image img{kDisk};
        img.at[0] = tableSector(entries);
        return img;
    };
    auto withEbr = [](Image img, std::uint64_t lba, std::initializer_list<Entry> entries) {
        img.at[lba] = tableSector(entries);
        return img;
    };
    auto gpt = [&](std::uint64_t first, std::uint64_t last) {
        GptDisk disk({{kFirst, kFirst + 50000 - 1}, {first, last}});
        disk.img.sectors = kDisk;  // cut: the backup goes with the end
        return disk.img;
    };
    Image bare{kDisk};
    bare.at[0] = fat32Boot(kDisk);
    put32(bare.at[0], 446 + 4, 0x0C);  // boot code that reads as an entry past the end
    put32(bare.at[0], 446 + 8, kPast);
    put32(bare.at[0], 446 + 12, 50000);
    struct Case {
        const char* what;
        Image img;
        std::vector<std::uint64_t> named;
    };
    const Case cases[] = {
        {"a primary past the end", mbr({{0x0C, kFirst, 50000}, {0x07, kPast, 50000}}), {kPast}},
        {"a primary at the end", mbr({{0x0C, kFirst, 50000}, {0x07, kDisk, 50000}}), {kDisk}},
        {"an extended partition at the end, its logical ones unread",
         withEbr(mbr({{0x0C, kFirst, 50000}, {0x05, kDisk, 60000}}), kDisk, {{0x07, 2048, 50000}}), {kDisk}},
        {"a logical past the end", withEbr(mbr({{0x0C, kFirst, 50000}, {0x0F, kExt, 200000}}), kExt,
                                           {{0x07, kPast - kExt, 50000}}),
         {kPast}},
        {"a link past the end", withEbr(mbr({{0x0C, kFirst, 50000}, {0x0F, kExt, 200000}}), kExt,
                                        {{0x07, 2048, 30000}, {0x05, kPast - kExt, 50000}}),
         {kPast}},
        {"a GPT entry past the end", gpt(kPast, kPast + 50000 - 1), {kPast}},
        {"a primary typed 0x83 past the end", mbr({{0x0C, kFirst, 50000}, {0x83, kPast, 50000}}), {kPast}},
        {"an extended partition with boot flag 0x10 at the end",
         withEbr(mbr({{0x0C, kFirst, 50000}, {0x05, kDisk, 60000, 0x10}}), kDisk, {{0x07, 2048, 50000}}), {kDisk}},
        {"a primary of no sectors past the end", mbr({{0x0C, kFirst, 50000}, {0x07, kPast, 0}}), {}},
        {"a logical of no sectors past the end", withEbr(mbr({{0x0C, kFirst, 50000}, {0x0F, kExt, 200000}}), kExt,
                                                         {{0x07, kPast - kExt, 0}}),
         {}},
        {"a GPT entry past the end that ends before its start", gpt(kPast, kPast - 1), {}},
        {"a volume without a table", bare, {}},
    };
    InstallFileSystemProbe();
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.img.at[kFirst] = fat32Boot(50000);
        CPartInfo disk = diskRecord(c.img.write(dir_, "disk.img"), c.img.sectors);
        std::vector<CPartInfo> out;
        std::vector<std::uint64_t> named;
        (void)ReadPartitionTable(disk, {disk}, out, 1, &named);
        EXPECT_EQ(named, c.named);
        if (c.img.at[0] != bare.at[0]) {
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const CPartInfo& p) {
                return p.startLba == kFirst && p.fileSysType == kFsFat32;
            })) << "the volume before the end is still listed";
        }
    }
    setVolumeProbe(nullptr);
}

// An entry whose end is gone is measured by its volume: a second entry at
// the same start as another, in either order, lists the volume once.
TEST_F(PartitionTableTest, AVolumeIsListedOnceWhateverItsEntries) {
    constexpr std::uint64_t kStart = 2048, kVolume = 70000;
    const Sector boot = fat32Boot(kVolume);
    InstallFileSystemProbe();
    const std::pair<std::uint64_t, std::uint64_t> ended{kStart, kStart + kVolume - 1}, noEnd{kStart, kStart - 1};
    for (bool noEndFirst : {false, true}) {
        SCOPED_TRACE(noEndFirst ? "the entry without an end first" : "the whole entry first");
        GptDisk disk = noEndFirst ? GptDisk({noEnd, ended}) : GptDisk({ended, noEnd});
        disk.img.at[kStart] = boot;
        CPartInfo whole = diskRecord(disk.img.write(dir_, "disk.img"), disk.img.sectors);
        std::vector<CPartInfo> out;
        ASSERT_TRUE(ReadPartitionTable(whole, {whole}, out, 1));
        std::vector<Range> volumes;
        for (const CPartInfo& p : out)
            if (p.fileSysType == kFsFat32)
                volumes.push_back({p.startLba, p.sectorCount, p.deviceKind});
        EXPECT_EQ(volumes, (std::vector<Range>{{kStart, kVolume, kDevPartition}}));
    }
    setVolumeProbe(nullptr);
}

// Linux's fdisk leaves a new partition typed 0x83, and the tools that make a
// FAT, exFAT or NTFS volume in it do not change the type; boot flags other
// than 0 and 0x80 are found on real disks too. A primary entry whose first
// sector holds a known file system is a partition whatever its type and
// flag, an extended one is followed whatever its flag (Linux's 0x85 too).
// One flipped bit turns NTFS's 0x07 into 0x05 or 0x0F, FAT16's 0x04 into 0:
// an entry typed extended or empty (its start and size set) over a volume's
// boot sector rather than a table is that volume, primary or logical, and
// is told. The boot code of a volume without a table is no table, whatever
// it points at, and a primary over a logical volume lists that volume once.
TEST_F(PartitionTableTest, AnEntryOfAnyTypeOverAVolumeIsListed) {
    constexpr std::uint64_t kDisk = 400000, kVolume = 70000, kExt = 100000;
    const Sector boot = fat32Boot(kVolume);
    auto mbr = [&](std::initializer_list<Entry> entries, std::initializer_list<std::uint64_t> volumes) {
        Image img{kDisk};
        img.at[0] = tableSector(entries);
        for (std::uint64_t lba : volumes)
            img.at[lba] = boot;
        return img;
    };
    // An extended partition at kExt with two logical volumes, the second
    // behind a link; each logical entry of the given type.
    auto extended = [&](Entry entry, std::uint8_t logicalType, std::uint8_t secondType = 0) {
        Image img = mbr({{0x0C, 2048, kVolume}, entry}, {2048, kExt + 2048, kExt + 82048});
        img.at[kExt] = tableSector({{logicalType, 2048, kVolume}, {0x05, 80000, 90000}});
        img.at[kExt + 80000] = tableSector({{secondType != 0 ? secondType : logicalType, 2048, kVolume}});
        return img;
    };
    Image bare{kDisk};
    bare.at[0] = fat32Boot(kDisk);
    bare.at[6] = bare.at[0];  // its backup, where its boot code's entry points
    bare.at[0][446 + 4] = 0x83;
    put32(bare.at[0], 446 + 8, 6);
    put32(bare.at[0], 446 + 12, kVolume);
    // A third primary typed 0x83 over the first logical volume.
    Image overLogical = extended({0x05, kExt, 200000}, 0x0C);
    overLogical.at[0][446 + 32 + 4] = 0x83;
    put32(overLogical.at[0], 446 + 32 + 8, kExt + 2048);
    put32(overLogical.at[0], 446 + 32 + 12, kVolume);
    // The first logical entry's link, its start pointing at the second
    // logical volume's boot sector rather than its table.
    Image linkToVolume = extended({0x05, kExt, 200000}, 0x0C);
    put32(linkToVolume.at[kExt], 446 + 16 + 8, 82048);
    struct Case {
        const char* what;
        Image img;
        std::vector<std::uint64_t> volumes;
        std::vector<std::uint64_t> told;  // entries taken as volumes their type does not name
    };
    const Case cases[] = {
        {"a FAT32 primary typed 0x83", mbr({{0x83, 2048, kVolume}}, {2048}), {2048}, {}},
        {"both primaries typed 0x83", mbr({{0x83, 2048, kVolume}, {0x83, kExt, kVolume}}, {2048, kExt}),
         {2048, kExt}, {}},
        {"a primary typed 0xDE with boot flag 0x10", mbr({{0xDE, 2048, kVolume, 0x10}}, {2048}), {2048}, {}},
        {"an extended partition with boot flag 0x10", extended({0x05, kExt, 200000, 0x10}, 0x0C),
         {2048, kExt + 2048, kExt + 82048}, {}},
        {"Linux's extended type 0x85, its logicals typed 0x83", extended({0x85, kExt, 200000}, 0x83),
         {2048, kExt + 2048, kExt + 82048}, {}},
        {"a primary typed 0x83 of no known file system", mbr({{0x83, 2048, kVolume}, {0x0C, kExt, kVolume}}, {kExt}),
         {kExt}, {}},
        {"a primary typed 0 over a volume", mbr({{0x00, 2048, kVolume}, {0x0C, kExt, kVolume}}, {2048, kExt}),
         {2048, kExt}, {2048}},
        {"the only primary typed 0 over a volume", mbr({{0x00, 2048, kVolume}}, {2048}), {2048}, {2048}},
        {"a primary typed 0 over no volume", mbr({{0x00, 2048, kVolume}, {0x0C, kExt, kVolume}}, {kExt}), {kExt}, {}},
        {"a primary typed 0x05 over a volume", mbr({{0x05, 2048, kVolume}, {0x0C, kExt, kVolume}}, {2048, kExt}),
         {2048, kExt}, {2048}},
        {"a primary typed 0x0F over a volume", mbr({{0x0F, 2048, kVolume}}, {2048}), {2048}, {2048}},
        {"a primary typed 0x85 over a volume", mbr({{0x85, 2048, kVolume}}, {2048}), {2048}, {2048}},
        {"logical entries typed 0x05", extended({0x0F, kExt, 200000}, 0x05),
         {2048, kExt + 2048, kExt + 82048}, {kExt + 2048, kExt + 82048}},
        {"logical entries typed 0x85 and 0", extended({0x0F, kExt, 200000}, 0x85, 0x00),
         {2048, kExt + 2048, kExt + 82048}, {kExt + 2048, kExt + 82048}},
        {"a link that leads to a volume", linkToVolume, {2048, kExt + 2048, kExt + 82048}, {kExt + 82048}},
        {"a volume without a table, its boot code an entry typed 0x83", bare, {}, {}},
        {"a primary typed 0x83 over a logical volume, listed once", overLogical, {2048, kExt + 2048, kExt + 82048},
         {}},
    };
    InstallFileSystemProbe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPartInfo disk = diskRecord(c.img.write(dir_, "disk.img"), c.img.sectors);
        std::vector<CPartInfo> out;
        std::vector<OddTypedEntry> odd;
        (void)ReadPartitionTable(disk, {disk}, out, 1, nullptr, &odd);
        std::vector<std::uint64_t> volumes, told;
        for (const CPartInfo& p : out)
            if (p.fileSysType == kFsFat32 && p.deviceKind == kDevPartition)
                volumes.push_back(p.startLba);
        for (const OddTypedEntry& e : odd) {
            told.push_back(e.startLba);
            EXPECT_EQ(e.fileSysType, kFsFat32);
        }
        EXPECT_EQ(volumes, c.volumes);
        EXPECT_EQ(told, c.told);
    }
    setVolumeProbe(nullptr);
}

// A GPT entry that gives no end, or one past the disk, is measured by its
// volume's boot sector; a sector that claims a volume of 2^62 sectors makes
// a record no more than 2 TiB past the disk's end (as far as an MBR entry
// reaches): whatever walks over a record's sectors is bounded by it.
TEST_F(PartitionTableTest, ABootSectorCannotStretchAVolumeWithoutEnd) {
    constexpr std::uint64_t kStart = 2048, kHuge = std::uint64_t{1} << 62;
    Sector ntfs{};
    const std::uint8_t head[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    std::copy(std::begin(head), std::end(head), ntfs.begin());
    ntfs[0x0B] = 0x00;  // 512 bytes a sector
    ntfs[0x0C] = 0x02;
    ntfs[0x0D] = 8;     // sectors a cluster
    ntfs[0x15] = 0xF8;
    ntfs[0x18] = 63;    // sectors a track: a real boot sector's geometry
    ntfs[0x1A] = 255;
    put64(&ntfs[0x28], kHuge);
    put64(&ntfs[0x30], 4);
    put64(&ntfs[0x38], 2);
    ntfs[0x40] = 0xF6;  // 1,024-byte records
    ntfs[510] = 0x55;
    ntfs[511] = 0xAA;
    InstallFileSystemProbe();
    for (const std::uint64_t last : {kStart - 1, kHuge}) {
        SCOPED_TRACE("last LBA " + std::to_string(last));
        GptDisk disk(kStart, last);
        disk.img.at[kStart] = ntfs;
        std::vector<CPartInfo> out = read(disk.img);
        auto it = std::find_if(out.begin(), out.end(), [](const CPartInfo& p) { return p.fileSysType == kFsNtfs; });
        ASSERT_NE(it, out.end());
        EXPECT_EQ(it->startLba, kStart);
        EXPECT_EQ(it->sectorCount, disk.img.sectors - kStart + 0xFFFFFFFFull);
    }
    setVolumeProbe(nullptr);
}

TEST(SplitRegionsTest, KeepsOnlyPiecesAboveTheFloor) {
    CPartInfo disk = diskRecord("d", 1000000);
    CPartInfo region = disk;
    region.startLba = 100000;
    region.sectorCount = 800000;  // [100000, 900000)
    CPartInfo part;
    part.startLba = 150000;  // 50000 before: too short
    part.sectorCount = 300000;
    std::vector<CPartInfo> regions{region};
    SplitRegionsByPartitions({part}, regions, disk);
    EXPECT_EQ(ranges(regions), (std::vector<Range>{{450000, 450000, kDevRegion}}));
    EXPECT_EQ(regions[0].openPath, "d");

    CPartInfo outside;
    outside.startLba = 950000;
    outside.sectorCount = 100000;
    EXPECT_FALSE(LiesInRegion(outside, regions));
    EXPECT_TRUE(LiesInRegion(part, {region}));
}

// A table sector the deep scan found: its logical entry (the first slot)
// typed extended, or an empty entry with a start and a size, over a known
// file system is that volume; a link (after it) is never taken as one, nor
// an empty entry over no volume.
TEST_F(PartitionTableTest, FoundTablesKeepLogicalVolumesWhateverTheirType) {
    constexpr std::uint64_t kTable = 200000, kVolume = 70000;
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::uint64_t> volumes;
    };
    const Case cases[] = {
        {"a logical entry typed 0x0C", {{0x0C, 2048, kVolume}}, {kTable + 2048}},
        {"a logical entry typed 0x05", {{0x05, 2048, kVolume}}, {kTable + 2048}},
        {"a logical entry typed 0x85", {{0x85, 2048, kVolume}}, {kTable + 2048}},
        {"a logical entry typed 0", {{0x00, 2048, kVolume}}, {kTable + 2048}},
        {"an empty entry after a link", {{0x0C, 2048, kVolume}, {0x05, 80000, 90000}, {0x00, 80000, kVolume}},
         {kTable + 2048, kTable + 80000}},
        {"a link over a volume", {{0x0C, 2048, kVolume}, {0x05, 80000, 90000}}, {kTable + 2048}},
        {"an empty entry over no volume", {{0x00, 4096, kVolume}}, {}},
    };
    InstallFileSystemProbe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img{400000};
        img.at[kTable + 2048] = fat32Boot(kVolume);
        img.at[kTable + 80000] = fat32Boot(kVolume);
        CPartInfo disk = diskRecord(img.write(dir_, "found.img"), img.sectors);
        CDiskHandle h;
        ASSERT_TRUE(OpenPartImage(disk, h));
        FoundStructureSector f;
        f.kind = kFoundEbr;
        f.lba = kTable;
        const Sector table = [&] {
            Sector t = tableSector({});
            for (std::size_t i = 0; i < c.entries.size(); ++i) {
                const Entry& e = c.entries[i];
                t[446 + 16 * i + 4] = e.type;
                put32(t, 446 + 16 * i + 8, static_cast<std::uint32_t>(e.first));
                put32(t, 446 + 16 * i + 12, static_cast<std::uint32_t>(e.count));
            }
            return t;
        }();
        std::copy(table.begin(), table.end(), f.sector.begin());
        std::vector<CPartInfo> list;
        AddPartsFromEbrSectors(list, {f}, h, 1);
        CloseDisk(h);
        std::vector<std::uint64_t> volumes;
        for (const CPartInfo& p : list) {
            volumes.push_back(p.startLba);
            EXPECT_EQ(p.fileSysType, kFsFat32);
        }
        EXPECT_EQ(volumes, c.volumes);
    }
    setVolumeProbe(nullptr);
}

TEST_F(PartitionTableTest, FoundTableEntriesAddUpIn64Bits) {
    // A table found near 2 TiB whose entry points past 2^32 sectors.
    Image img{4};
    std::string path = img.write(dir_, "small.img");
    CPartInfo disk = diskRecord(path, 4);
    CDiskHandle h;
    ASSERT_TRUE(OpenPartImage(disk, h));
    CPartInfo rec;
    MbrEntry extended{0, 0x05, 0x100, 200000};
    EXPECT_TRUE(FillRecordFromMbrEntry(rec, extended, h, 0xFFFFFFF0ull));
    EXPECT_EQ(rec.startLba, 0x1000000F0ull);
    EXPECT_EQ(rec.tableEntryKind, 2u);
    MbrEntry logical{0x80, 0x07, 0x100, 200000};
    EXPECT_FALSE(FillRecordFromMbrEntry(rec, logical, h, 0xFFFFFFF0ull));  // its boot sector is past the end
    CloseDisk(h);
}

TEST(VolumeSerialTest, ReadFromTheBootSectorByType) {
    CPartInfo p;
    for (std::size_t i = 0; i < 512; ++i)
        p.bootSector[i] = static_cast<std::uint8_t>(i);
    struct Case {
        FileSysType type;
        std::size_t off;
    };
    for (Case c : {Case{kFsExfat, 100}, Case{kFsFat16, 39}, Case{kFsFat32, 67}, Case{kFsNtfs, 72}}) {
        p.fileSysType = c.type;
        SetVolumeSerial(p);
        EXPECT_EQ(p.volumeSerial, std::uint32_t(c.off) | std::uint32_t(c.off + 1) << 8 |
                                      std::uint32_t(c.off + 2) << 16 | std::uint32_t(c.off + 3) << 24);
    }
    p.fileSysType = kFsCarved;
    SetVolumeSerial(p);
    EXPECT_EQ(p.volumeSerial, 0u);
}

}  // namespace
