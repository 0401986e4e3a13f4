#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "ParseFileSystem/ParseFat/Fat32StartCluster.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "FileModel/FoundFiles.h"
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"

using namespace fat;
using namespace fat_test;

namespace {

// What a finished scan found, as the test lays it out.
class FakeFindings : public ScanFindings {
public:
    FakeFindings() { setScanFindings(this); }
    ~FakeFindings() override { setScanFindings(nullptr); }
    bool scanCompleted() override { return completed; }
    std::vector<ScanSectorHit> sectorHits(std::uint64_t start, std::uint64_t count) override {
        std::vector<ScanSectorHit> out;
        for (const auto& h : hits)
            if (h.lba >= start && h.lba - start < count)
                out.push_back(h);
        return out;
    }
    bool dirSectorInfo(std::uint64_t lba, CFatDirSectorInfo& info) override {
        auto it = dirInfos.find(lba);
        if (it == dirInfos.end())
            return false;
        info = it->second;
        return true;
    }
    bool isSectorFillExact(std::uint64_t lba, std::uint64_t) override { return fillExactAt.count(lba) != 0; }
    bool isSectorFillWithin(std::uint64_t, std::uint64_t) override { return true; }
    bool isFillCheckedType(std::uint8_t) override { return fillChecked; }

    bool completed = true;
    std::vector<ScanSectorHit> hits;
    std::map<std::uint64_t, CFatDirSectorInfo> dirInfos;
    bool fillChecked = false;
    std::set<std::uint64_t> fillExactAt;  // files' first sectors whose last sector's fill matches exactly
};

std::vector<std::uint8_t> file(const std::string& name11, std::uint32_t cluster, std::uint32_t size,
                               std::uint16_t date = 0x5A21) {
    return shortEntry(name11, 0x20, cluster, size, date);
}

class Fat32StartClusterTest : public testing::Test {
protected:
    Fat32StartClusterTest() : v(params()) {
        InstallFoundFiles();
        BuildFileTypeTable();  // the files' types by their names, as the program knows them
        const std::uint8_t jpeg = typeOfName("a.jpg");
        writeRoot(false);
        v.chain({3});
        v.chain({5});
        v.chain({0x10030});
        v.write(v.clusterLba(3), shortEntry(".          ", 0x10, 3, 0) + shortEntry("..         ", 0x10, 0, 0) +
                                     shortEntry("\xE5" "EL        ", 0x10, 0x0007, 0));
        v.write(v.clusterLba(0x10007), shortEntry(".          ", 0x10, 0x10007, 0) +
                                           shortEntry("..         ", 0x10, 3, 0) + file("X       TXT", 0x10008, 1));
        findings.hits = {{jpeg, v.clusterLba(0x10005)},
                         {jpeg, v.clusterLba(0x10050)},
                         {jpeg, v.clusterLba(0x0060)},
                         {jpeg, v.clusterLba(0x10060)},
                         {229, v.clusterLba(7)},
                         {229, v.clusterLba(0x10007)}};
        findings.dirInfos[v.clusterLba(7)] = CFatDirSectorInfo{2, 0, 7, 9, 0, 0, 1, 0, 0, 0};
        findings.dirInfos[v.clusterLba(0x10007)] = CFatDirSectorInfo{2, 0, 0x10007, 3, 0, 0, 1, 0, 0, 0};
        ClearFatVisitedDirs();
    }
    ~Fat32StartClusterTest() override { ClearFatVisitedDirs(); }

    // The root as the deleting system left it. Deleting cleared the high
    // words of PHOTO (0x10005), DATA (0x10040) and DEL (0x10007); LOG lies
    // at 0x0060, where the scan found a photo as it did at 0x10060. DEEP
    // (0x10050) keeps its high word where `keptHighWord` says so, the
    // deleting system's way then.
    void writeRoot(bool keptHighWord) {
        v.writeRoot(file("LIVE    JPG", 0x10030, 100) + file("\xE5HOTO   JPG", 0x0005, 100) +
                    file("\xE5" "ATA    DAT", 0x0040, 100) + file("USED    TXT", 0x0005, 10, 0x4A21) +
                    shortEntry("D          ", 0x10, 3, 0, 0x4A21) +
                    file("\xE5" "EEP    JPG", keptHighWord ? 0x10050 : 0x0050, 100) +
                    file("\xE5OG     JPG", 0x0060, 100));
    }

    static BootParams params() {
        BootParams p;
        p.fat32 = true;
        p.reserved = 8;
        p.fatSectors = 580;
        p.totalSectors = 72000;
        return p;
    }

    // The start cluster of the node at the path; 0xFFFFFFFF when there is none.
    static std::uint32_t clusterOf(CPartInfo& part, const char* path) {
        CFileNode* n = findNode(part, path);
        EXPECT_TRUE(n) << path;
        return n ? n->startCluster : 0xFFFFFFFF;
    }

    // Whether the file's start is a guess: marked so, and its runs with it,
    // which no copy counts whole.
    static bool startGuessed(CPartInfo& part, const char* path) {
        CFileNode* n = findNode(part, path);
        DataRunList runs;
        const bool marked = n && (n->flags & kNodeStartGuessed);
        EXPECT_TRUE(n && GetFatNodeRuns(part, runs, *n)) << path;
        EXPECT_EQ(AnyRunGuessed(runs), marked) << path;
        return marked;
    }

    CPartInfo parse() {
        CPartInfo part;
        MemorySource disk(v.bytes);
        MakeFatPartInfo(part, view(v.bytes), disk, 0);
        platform::StatusWord run{0};
        EXPECT_TRUE(ParseFatVolume(part, run, disk));
        return part;
    }

    Volume v;
    FakeFindings findings;
};

TEST_F(Fat32StartClusterTest, ClusterTypeMapPutsHitsOnClusterStarts) {
    CPartInfo part;
    MemorySource disk(v.bytes);
    MakeFatPartInfo(part, view(v.bytes), disk, 0);
    std::vector<ScanSectorHit> hits = {{45, v.clusterLba(9)}, {46, v.clusterLba(9) + 0}, {50, v.dataLba() - 1},
                                       {60, v.clusterLba(12)}};
    ClusterTypeMap map;
    BuildClusterTypeMap(part, hits, map);
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(map[9], 46);
    EXPECT_EQ(map[12], 60);
    EXPECT_EQ(map[2], 0) << "hits before the data region are left out";
    part.fileSysType = kFsFat16;
    BuildClusterTypeMap(part, hits, map);
    EXPECT_TRUE(map.empty());
}

TEST_F(Fat32StartClusterTest, CompletedScanRestoresHighWords) {
    CPartInfo part = parse();
    EXPECT_FALSE(DeletedEntriesKeepHighWord(part));
    EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x10005u) << "the free cluster with the scan's type";
    ASSERT_TRUE(findNode(part, "/!HOTO.JPG"));
    EXPECT_EQ(findNode(part, "/!HOTO.JPG")->startLba, v.clusterLba(0x10005));
    EXPECT_FALSE(startGuessed(part, "/!HOTO.JPG"));
    EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x10040u) << "taken from the neighbour made at the same time";
    EXPECT_TRUE(startGuessed(part, "/!ATA.DAT")) << "nothing on the medium confirms it";
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0x10007u) << "the candidate whose '..' names the parent";
    EXPECT_TRUE(findNode(part, "/D/!EL/X.TXT")) << "the restored folder is walked";
    EXPECT_EQ(clusterOf(part, "/!EEP.JPG"), 0x10050u);
    EXPECT_FALSE(startGuessed(part, "/!EEP.JPG"));
    EXPECT_EQ(clusterOf(part, "/!OG.JPG"), 0x10060u) << "of two photos, the one the neighbours point at";
    EXPECT_EQ(clusterOf(part, "/LIVE.JPG"), 0x10030u);
    EXPECT_EQ(clusterOf(part, "/USED.TXT"), 0x0005u);
}

// Where a deleted entry kept its high word, the system that deleted the
// entries keeps them: a stored start stays unless the medium shows another
// cluster is the entry's, and the neighbours alone never move it.
TEST_F(Fat32StartClusterTest, WhereDeletingKeepsHighWordsOnlyTheMediumMovesAStart) {
    writeRoot(true);
    CPartInfo part = parse();
    EXPECT_TRUE(DeletedEntriesKeepHighWord(part));
    EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x0040u) << "nothing moves it";
    EXPECT_FALSE(startGuessed(part, "/!ATA.DAT"));
    EXPECT_EQ(clusterOf(part, "/!OG.JPG"), 0x0060u) << "the stored start holds a photo too";
    EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x10005u) << "its stored start is USED.TXT's, the scan's photo is free";
    EXPECT_FALSE(startGuessed(part, "/!HOTO.JPG"));
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0x10007u) << "the candidate whose '..' names the parent";
    EXPECT_EQ(clusterOf(part, "/!EEP.JPG"), 0x10050u);

    findings.hits.clear();
    ClearFatVisitedDirs();
    CPartInfo bare = parse();
    EXPECT_EQ(clusterOf(bare, "/D/!EL"), 0x0007u) << "a folder without candidates keeps its stored start";
    EXPECT_EQ(clusterOf(bare, "/!HOTO.JPG"), 0x0005u);
    EXPECT_EQ(clusterOf(bare, "/!ATA.DAT"), 0x0040u);
}

// The fill of a file's last sector confirms a start, the stored one too: a
// start so confirmed is no guess.
TEST_F(Fat32StartClusterTest, AnExactFillConfirmsAStart) {
    findings.fillChecked = true;
    findings.fillExactAt = {v.clusterLba(0x0040)};
    CPartInfo part = parse();
    EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x0040u) << "the stored start's fill fits";
    EXPECT_FALSE(startGuessed(part, "/!ATA.DAT"));

    findings.fillExactAt = {v.clusterLba(0x10040)};
    ClearFatVisitedDirs();
    writeRoot(true);
    CPartInfo moved = parse();
    EXPECT_EQ(clusterOf(moved, "/!ATA.DAT"), 0x10040u) << "the neighbours' cluster's fill fits";
    EXPECT_FALSE(startGuessed(moved, "/!ATA.DAT"));
}

TEST_F(Fat32StartClusterTest, WithoutACompletedScanNothingChanges) {
    findings.completed = false;
    CPartInfo part = parse();
    EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x0005u);
    EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x0040u);
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0x0007u);
}

TEST_F(Fat32StartClusterTest, NoCandidateLeavesAFolderWithoutCluster) {
    findings.hits.clear();
    CPartInfo part = parse();
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0u);
    EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x10005u) << "from the neighbour LIVE.JPG";
    EXPECT_TRUE(startGuessed(part, "/!HOTO.JPG"));
}

}  // namespace
