/*
 * Tests the recovery of FAT32 volumes from raw scan findings. CheckFatTableData is checked alone
 * on hand-made tables. A fixture then builds a small FAT32 image and fakes what a scan records:
 * one FAT-table record and one record per cluster that parses as a directory sector. It passes
 * these to RebuildLostFatVolumes and reads files back through GetFatNodeRuns to compare bytes.
 * Visited-directory state is cleared around each test, because RebuildLostFatVolumes and
 * ParseFatVolume run against it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Base/FoundFileServices.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatTableCheck.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "ParseFileSystem/ParseFat/LostFatVolumes.h"
#include "Platform/CodePage.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"

using namespace fat;
using namespace fat_test;

namespace {

// The two entries a subdirectory opens with, both marked 0x10 as folders; the fixture passes
// parent 0 for folders that sit in the root.
std::vector<std::uint8_t> dots(std::uint32_t own, std::uint32_t parent) {
    return shortEntry(".          ", 0x10, own, 0) + shortEntry("..         ", 0x10, parent, 0);
}
// An 11-character space-padded 8.3 name with attribute 0x20 and the given first cluster and byte
// size.
std::vector<std::uint8_t> file(const std::string& name11, std::uint32_t cluster, std::uint32_t size) {
    return shortEntry(name11, 0x20, cluster, size);
}
std::vector<std::uint8_t> dir(const std::string& name11, std::uint32_t cluster) {
    return shortEntry(name11, 0x10, cluster, 0);
}

// ---- the FAT table validator's check ----

std::vector<std::uint8_t> tableBytes(std::size_t bytes) {
    // A table of the given size: entries 0 and 1 hold the head markers, entry 2 ends a one-cluster
    // chain, and the chain 3 → 4 → 9 skips clusters. Every other entry is zero.
    std::vector<std::uint8_t> t(bytes, 0);
    // Writes a 4-byte entry in host byte order at entry index times 4.
    auto put = [&](std::size_t entry, std::uint32_t v) { std::memcpy(t.data() + entry * 4, &v, 4); };
    put(0, 0x0FFFFFF8);
    put(1, 0x0FFFFFFF);
    put(2, 0x0FFFFFFF);
    put(3, 4);
    put(4, 9);  // a jump
    put(9, 0x0FFFFFFF);
    return t;
}

TEST(FatTableCheckTest, TableEndsAtAnIdenticalSecondCopy) {
    // The table proper is 16 sectors, so the "two copies" case lays a second copy at 8704 in a
    // 17408-byte buffer and expects size 8704.
    const std::size_t copy = 16 * 512;  // just past the 8192-byte head
    struct Case {
        const char* what;
        std::size_t copyAt;    // 0: no second copy
        std::size_t given;
        std::uint32_t poke;    // entry value written at entry 20 (0: none)
        FatTableCheck want;
        std::uint64_t size;
    } cases[] = {
        {"two copies", copy + 512, 2 * (copy + 512), 0, FatTableCheck::Found, copy + 512},
        {"second copy cut short", copy + 512, copy + 512 + 4096, 0, FatTableCheck::NeedMore, 0},
        {"no second copy", 0, 3 * copy, 0, FatTableCheck::NeedMore, 0},
        {"fewer than 8192 bytes", 0, 4096, 0, FatTableCheck::NeedMore, 0},
        {"an entry of 1", 0, 3 * copy, 1, FatTableCheck::Invalid, 0},
        {"a value past 28 bits", 0, 3 * copy, 0x1FFFFFF0, FatTableCheck::Invalid, 0},
        {"two chains into one cluster", 0, 3 * copy, 9, FatTableCheck::Invalid, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> t = tableBytes(c.given);
        // Copies at most the bytes that fit. For "cut short", given minus copyAt is 4096, so only
        // half a copy follows and more data is needed.
        if (c.copyAt)
            std::memcpy(t.data() + c.copyAt, t.data(), std::min(c.copyAt, c.given - c.copyAt));
        // Entry 20 is free in the base table. A value of 9 there makes entries 4 and 20 both lead
        // to cluster 9.
        if (c.poke)
            std::memcpy(t.data() + 20 * 4, &c.poke, 4);
        std::uint64_t size = 0;
        EXPECT_EQ(CheckFatTableData(view(t), size), c.want) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
    // Every entry reads 0x41414141, which is above the 28-bit range.
    std::vector<std::uint8_t> notFat(3 * copy, 0x41);
    std::uint64_t size = 0;
    EXPECT_EQ(CheckFatTableData(view(notFat), size), FatTableCheck::Invalid);
}

// ---- rebuilding lost volumes ----

// A FAT32 volume of one-sector clusters: a root with five folders, each
// with a file, and a fragmented file in the root.
class LostFatTest : public testing::Test {
protected:
    // The volume has 32 reserved sectors, a 16-sector FAT, no fixed root area and 4096 sectors.
    // The tests treat cluster 2 as the root and the start of the data region.
    void SetUp() override {
        InstallFoundFiles();
        ClearFatVisitedDirs();
        platform::setAnsiCodePage(platform::CodePage::Cp1252);
        BootParams p;
        p.fat32 = true;
        p.reserved = 32;
        p.rootEntries = 0;
        p.fatSectors = 16;
        p.totalSectors = 4096;
        v = std::make_unique<Volume>(p);
        // Root entry 0 is a volume label (0x08). DIR0 to DIR4 take root entries 1 to 5.
        std::vector<std::uint8_t> root = shortEntry("LOST DISK  ", 0x08, 0, 0);
        for (std::uint32_t i = 0; i < 5; ++i) {
            // Folders sit on odd clusters 3 to 11, each with its file on the next cluster. For i =
            // 4, the folder is at 11 and the file at 12.
            const std::uint32_t d = 3 + 2 * i, f = 4 + 2 * i;
            root = root + dir("DIR" + std::to_string(i) + "       ", d);
            v->write(v->clusterLba(d), dots(d, 0) + file("F" + std::to_string(i) + "      TXT", f, 100));
            v->chain({d});
            v->chain({f});
            // A whole sector of one letter, so a 100-byte read gives 100 copies of 'a' + i.
            std::vector<std::uint8_t> data(512, static_cast<std::uint8_t>('a' + i));
            v->write(v->clusterLba(f), data);
        }
        // FRAG.BIN spans clusters 20 and 30 with a gap between them. Its 1024 bytes read right
        // only if the chain in the FAT is followed.
        root = root + file("FRAG    BIN", 20, 1024);
        v->chain({20, 30});
        v->write(v->clusterLba(20), std::vector<std::uint8_t>(512, 'x'));
        v->write(v->clusterLba(30), std::vector<std::uint8_t>(512, 'y'));
        // The root is written last, once every entry has been appended.
        v->writeRoot(root);
    }
    void TearDown() override {
        ClearFatVisitedDirs();
        // Restores a code page other than the one SetUp set.
        platform::setAnsiCodePage(platform::CodePage::Cp936);
    }

    // What a scan records of the volume: its directory sectors and its FAT.
    std::vector<FoundStructure> scanned() {
        // Capacity covers the at most 38 clusters scanned. The records get their pointers only
        // after this vector stops growing.
        summaries.clear();
        summaries.reserve(64);
        std::vector<FoundStructure> out;
        // The FAT record starts at the first FAT copy and is fatSectors × 512 = 8192 bytes long.
        out.push_back({kKindFatTableSector, 5, v->fatLba(0), std::uint64_t{v->params.fatSectors} * 512, nullptr});
        for (std::uint32_t c = 2; c < 40; ++c) {
            const std::uint64_t lba = v->clusterLba(c);
            CFatDirSectorInfo info;
            // Keeps only sectors that both look like directory sectors and parse into a summary.
            if (!IsFatDirSector(asBytes(v->bytes.data() + lba * 512, 512)) ||
                !AnalyseFatDirSector(asBytes(v->bytes.data() + lba * 512, 512), info))
                continue;
            summaries.push_back(info);
            out.push_back({kKindFatDirSector, 0, lba, 0, nullptr});
        }
        // Links the k-th directory record to the k-th summary, in scan order.
        for (std::size_t i = 0, k = 0; i < out.size(); ++i)
            if (out[i].kind == kKindFatDirSector)
                out[i].dir = &summaries[k++];
        return out;
    }

    // Returns "missing" or "no runs" instead of data, so a failed expectation shows which step
    // failed.
    std::string bytesOf(CPartInfo& part, const std::string& path) {
        CFileNode* n = findNode(part, path);
        if (!n)
            return "missing";
        DataRunList runs;
        if (!GetFatNodeRuns(part, runs, *n))
            return "no runs";
        std::string out;
        // Joins whole sectors of each run straight from the image. The size cut that follows turns
        // a 512-byte sector into the file's 100 bytes.
        for (const CDataRun& r : runs)
            out.append(reinterpret_cast<const char*>(v->bytes.data() + r.startLba * 512), r.sectorCount * 512);
        out.resize(std::min<std::size_t>(out.size(), n->size));
        return out;
    }

    std::unique_ptr<Volume> v;
    // Owns the summaries that scanned() records point to. Calling scanned() again invalidates
    // records returned earlier.
    std::vector<CFatDirSectorInfo> summaries;
};

TEST_F(LostFatTest, VolumeWithoutBootSectorIsRebuiltWithItsFat) {
    // Zeroing sector 0 wipes the boot sector, so the volume can only come back from the scan
    // records.
    std::memset(v->bytes.data(), 0, 512);
    MemorySource disk(v->bytes);
    std::vector<CPartInfo> results;
    platform::StatusWord state{0};
    const auto infos = scanned();
    RebuildLostFatVolumes(results, disk, infos, state);
    ASSERT_EQ(results.size(), 1u);
    CPartInfo& part = results[0];
    EXPECT_EQ(part.fileSysType, kFsFoundFat32);
    EXPECT_EQ(part.startLba, v->clusterLba(2)) << "the data region's start";
    // Offset 13 of a FAT boot sector is sectors per cluster. The image uses one-sector clusters.
    EXPECT_EQ(part.bootSector[13], 1);
    EXPECT_EQ(part.openPath, "memory");
    // 16 FAT sectors × 512 = 8192 bytes.
    EXPECT_EQ(part.tables->fatSize, v->params.fatSectors * 512u) << "the found FAT is attached";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bytesOf(part, "/DIR" + std::to_string(i) + "/F" + std::to_string(i) + ".TXT"),
                  std::string(100, static_cast<char>('a' + i)));
    EXPECT_EQ(bytesOf(part, "/FRAG.BIN"), std::string(512, 'x') + std::string(512, 'y'))
        << "a fragmented file follows the found FAT";
}

TEST_F(LostFatTest, FatThatContradictsTheRootIsNotAttached) {
    std::memset(v->bytes.data(), 0, 512);
    // The root points at cluster 3, so a FAT that marks it free disagrees with the directories. A
    // fatSize of 0 is expected.
    v->setFat(3, 0);  // DIR0's cluster reads as free
    MemorySource disk(v->bytes);
    std::vector<CPartInfo> results;
    platform::StatusWord state{0};
    const auto infos = scanned();
    RebuildLostFatVolumes(results, disk, infos, state);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tables->fatSize, 0u);
    EXPECT_EQ(bytesOf(results[0], "/DIR1/F1.TXT"), std::string(100, 'b')) << "files in one piece still read";
}

TEST_F(LostFatTest, StopBeforeTheRebuildBuildsNothing) {
    std::memset(v->bytes.data(), 0, 512);
    MemorySource disk(v->bytes);
    std::vector<CPartInfo> results;
    // The stop request is already set before the call.
    platform::StatusWord state{platform::kStatusStopRequested};
    const auto infos = scanned();
    RebuildLostFatVolumes(results, disk, infos, state);
    EXPECT_TRUE(results.empty());
}

TEST_F(LostFatTest, UnreachedFolderOfAKnownVolumeBecomesALostFolderOnce) {
    // DIR4's entry is overwritten by a new file: its folder is reached by no walk.
    std::vector<std::uint8_t> root = v->bytes;
    const std::uint64_t rootAt = v->clusterLba(2) * 512;
    std::vector<std::uint8_t> newFile = file("NEW     TXT", 0, 0);
    // Offset 5 × 32 is root entry 5, which held DIR4. DIR4's folder at cluster 11 now has no entry
    // pointing to it.
    std::memcpy(v->bytes.data() + rootAt + 5 * 32, newFile.data(), 32);
    MemorySource disk(v->bytes);
    CPartInfo part;
    // The boot sector is intact here, so this builds and walks a known volume that
    // RebuildLostFatVolumes then receives.
    ASSERT_TRUE(MakeFatPartInfo(part, view(v->bytes), disk, 0));
    platform::StatusWord state{0};
    ASSERT_TRUE(ParseFatVolume(part, state, disk));
    ASSERT_EQ(findNode(part, "/DIR4"), nullptr);
    std::vector<CPartInfo> results{part};
    const auto infos = scanned();
    RebuildLostFatVolumes(results, disk, infos, state);
    EXPECT_EQ(bytesOf(results[0], "/Dir00000011/F4.TXT"), std::string(100, 'e'));
    int lostFolders = 0;
    // Counts folder nodes whose path starts with "/Dir". DIR0 to DIR3 are reached by the walk and
    // must not be counted.
    for (std::uint32_t id = kRootNodeId + 1; id < results[0].nodes().nodeCount; ++id)
        if (CFileNode* n = foundFiles()->GetFileNode(results[0], id); n && nodePath(results[0], id).starts_with("/Dir"))
            lostFolders += n->isFolder() ? 1 : 0;
    EXPECT_EQ(lostFolders, 1) << "the folders the parse walked get none";
    EXPECT_EQ(results.size(), 1u) << "no found volume beside the known one";
}

TEST(FatOriginVoteTest, FiveAgreeingDotSectorsKeepTheirOrigin) {
    std::vector<FatDirRun> runs;
    for (std::uint32_t own : {3u, 7u, 12u, 40u, 41u}) {
        FatDirRun r;
        // Each run sits where cluster own would start with origin 1000 and 8 sectors per cluster.
        // For example, cluster 40 is at 1000 + 8 × 38 = 1304.
        r.lba = 1000 + 8ull * (own - 2);
        r.info.kind = 2;
        r.info.ownCluster = own;
        runs.push_back(r);
    }
    auto votes = VoteFatDataOrigins(runs);
    ASSERT_EQ(votes.size(), 1u);
    EXPECT_EQ(votes[0].origin, 1000u);
    EXPECT_EQ(votes[0].sectorsPerCluster, 8u);
    // The same layout backed by only three runs yields no origin.
    runs.resize(3);
    EXPECT_TRUE(VoteFatDataOrigins(runs).empty()) << "three votes are too few";
}

}  // namespace

namespace {

// Damaged media: random tables and random directory summaries over a disk
// of noise end without a crash or hang, and build nothing impossible.
TEST(LostFatFuzzTest, RandomTablesAndRunsEndCleanly) {
    InstallFoundFiles();
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so each run sees the same bytes.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    std::vector<std::uint8_t> disk(2048 * 512);
    for (auto& b : disk)
        b = static_cast<std::uint8_t>(next() >> 16);
    for (int round = 0; round < 40; ++round) {
        ClearFatVisitedDirs();
        // Sizes run from 8192 bytes plus 0 to 63 extra sectors.
        std::vector<std::uint8_t> table(8192 + 512 * (next() % 64));
        for (std::size_t i = 0; i < table.size(); i += 4) {
            // About a third of entries are free. The rest point somewhere below cluster 5000,
            // often into loops or past the table.
            const std::uint32_t v = next() % 3 == 0 ? 0 : next() % 5000;
            std::memcpy(table.data() + i, &v, 4);
        }
        // Valid head markers let the check look beyond the first entries.
        const std::uint32_t head[] = {0x0FFFFFF8, 0x0FFFFFFF};
        std::memcpy(table.data(), head, 8);
        std::uint64_t size = 0;
        (void)CheckFatTableData(view(table), size);
        // Whatever the verdict, the reported size stays within the buffer given.
        EXPECT_LE(size, table.size());

        std::vector<CFatDirSectorInfo> infos(60);
        std::vector<FoundStructure> found;
        std::uint64_t lba = next() % 100;
        for (CFatDirSectorInfo& d : infos) {
            d.kind = 1 + next() % 3;
            // One in eight own clusters is an unbounded 32-bit value.
            d.ownCluster = next() % 8 == 0 ? next() : 2 + next() % 300;
            d.parentCluster = next() % 300;
            d.largestCluster = next() % 4000;
            d.entries = static_cast<std::uint8_t>(next() % 17);
            d.longNameEntries = static_cast<std::uint8_t>(next() % 17);
            d.subDirs = static_cast<std::uint8_t>(next());
            lba += 1 + next() % 4;
            // The LBA wraps at 2048, so every record stays inside the 1 MiB disk. The pointer into
            // infos stays valid because that vector is never resized.
            found.push_back({kKindFatDirSector, 0, lba % 2048, 0, &d});
        }
        found.push_back({kKindFatTableSector, 5, next() % 2048, 512ull * (next() % 64), nullptr});
        // The wrap and the table record's random LBA break the order, so records are sorted by LBA
        // before the call.
        std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.lba < b.lba; });
        MemorySource source(disk);
        std::vector<CPartInfo> results;
        platform::StatusWord state{0};
        RebuildLostFatVolumes(results, source, found, state);
        for (const CPartInfo& p : results)
            EXPECT_EQ(p.fileSysType, kFsFoundFat32);
    }
    // Leaves no visited-directory state for later tests.
    ClearFatVisitedDirs();
}

}  // namespace
