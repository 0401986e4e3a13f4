#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "ParseFileSystem/FileFormatProbe.h"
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

// The formats as the test lays them out: a "photo" opens with FF D8 FF and
// ends with FF D9, zeros after it as padding: sound when they lie in its
// last cluster, undecided past it; no other type has a check.
class FakeProbe : public FileFormatProbe {
public:
    explicit FakeProbe(int photoType) : photoType_(photoType), before_(fileFormatProbe()) { setFileFormatProbe(this); }
    ~FakeProbe() override { setFileFormatProbe(before_); }
    bool HasContentCheck(int typeId) override { return typeId == photoType_; }
    bool OpensFileOfType(int typeId, ByteView s) override {
        return typeId == photoType_ && s.size() >= 3 && s[0] == std::byte{0xFF} && s[1] == std::byte{0xD8} &&
               s[2] == std::byte{0xFF};
    }
    StartShows ShowsAtStart(int typeId, ByteView s) override {
        if (OpensFileOfType(photoType_, s))
            return typeId == photoType_ ? StartShows::OwnType : StartShows::OtherType;
        return StartShows::NoSignature;
    }
    ContentCheck CheckContent(int, FileBytes& bytes, std::uint64_t clusterBytes) override {
        ++checks;
        clusterSeen = clusterBytes;
        std::vector<std::byte> all;
        for (;;) {
            const std::optional<ByteView> got = bytes.Read(all.size(), 700);
            if (!got)
                return ContentCheck::Undecided;
            if (got->empty())
                break;
            all.insert(all.end(), got->begin(), got->end());
        }
        std::size_t end = all.size();
        while (end > 0 && all[end - 1] == std::byte{0})
            --end;
        const bool sound = end >= 5 && OpensFileOfType(photoType_, all) && all[end - 2] == std::byte{0xFF} &&
                           all[end - 1] == std::byte{0xD9};
        if (!sound)
            return ContentCheck::Damaged;
        const bool lastCluster =
            end == all.size() || (clusterBytes != 0 && (end - 1) / clusterBytes == (all.size() - 1) / clusterBytes);
        return lastCluster ? ContentCheck::Sound : ContentCheck::Undecided;
    }
    int checks = 0;
    std::uint64_t clusterSeen = 0;

private:
    int photoType_;
    FileFormatProbe* before_;
};

// `size` bytes of a "photo" (whole: with its end marker), or of noise.
std::vector<std::uint8_t> photoBytes(std::size_t size, bool whole = true, std::uint8_t seed = 7) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8)) | 1;
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF;
    if (whole)
        b[size - 2] = 0xFF, b[size - 1] = 0xD9;
    return b;
}
std::vector<std::uint8_t> noiseBytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> b = photoBytes(size, false, seed);
    b[0] = 0x11;
    return b;
}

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
        // Both candidates of each deleted file hold bytes: written once, as a
        // stick's clusters are after some use. 0x0090 and 0x10090 stay zeros.
        for (std::uint32_t low : {0x05, 0x40, 0x50, 0x60, 0x70})
            for (std::uint32_t c : {low, low + 0x10000})
                v.write(v.clusterLba(c), std::vector<std::uint8_t>(512, static_cast<std::uint8_t>(c)));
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
                    file("\xE5OG     JPG", 0x0060, 100) + file("\xE5NE     DAT", 0x0030, 100) +
                    // OTHER.TXT, deleted first, began at 0x0070; WW.TXT, of
                    // the same size, at 0x10070 and lost its high word.
                    file("\xE5THER   TXT", 0x0070, 100) + file("\xE5W      TXT", 0x0070, 100) +
                    // NEW.DAT at 0x0090: 0x10090 was never written.
                    file("\xE5" "EW     DAT", 0x0090, 100));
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
    EXPECT_TRUE(startGuessed(part, "/!HOTO.JPG")) << "a signature there proves nothing of the bytes after it";
    EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x10040u) << "taken from the neighbour made at the same time";
    EXPECT_TRUE(startGuessed(part, "/!ATA.DAT")) << "nothing on the medium confirms it";
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0x10007u) << "the candidate whose '..' names the parent";
    EXPECT_TRUE(findNode(part, "/D/!EL/X.TXT")) << "the restored folder is walked";
    EXPECT_EQ(clusterOf(part, "/!EEP.JPG"), 0x10050u);
    EXPECT_TRUE(startGuessed(part, "/!EEP.JPG"));
    EXPECT_EQ(clusterOf(part, "/!OG.JPG"), 0x10060u) << "of two photos, the one the neighbours point at";
    EXPECT_EQ(clusterOf(part, "/LIVE.JPG"), 0x10030u);
    EXPECT_EQ(clusterOf(part, "/USED.TXT"), 0x0005u);
}

// A stored start that is one of several candidates the medium does not
// tell apart is a guess where every deleted entry lost its high word. Where
// one kept it (the system that deleted them keeps high words), the stored
// start holds unless another deleted file claims its clusters (no format
// probe here: the photo is weighed as a type without a check). One the
// medium singles out by its own place (the one left) is no guess either
// way; one only its signature singles out is, without a check to prove it.
TEST_F(Fat32StartClusterTest, AStoredStartAmongOthersHoldsOnlyWhereDeletedEntriesKeptHighWords) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "a deleted entry kept its high word" : "every deleted entry lost it");
        writeRoot(kept);
        ClearFatVisitedDirs();
        CPartInfo part = parse();
        EXPECT_EQ(DeletedEntriesKeepHighWord(part), kept);
        EXPECT_EQ(startGuessed(part, "/!ATA.DAT"), !kept) << "nothing on the medium tells 0x40 from 0x10040";
        EXPECT_EQ(startGuessed(part, "/!OG.JPG"), !kept) << "a photo at both";
        EXPECT_TRUE(startGuessed(part, "/!W.TXT")) << "OTHER.TXT claims its stored start";
        EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x10005u) << "its stored start is USED.TXT's, the scan's photo is free";
        EXPECT_TRUE(startGuessed(part, "/!HOTO.JPG"));
        EXPECT_EQ(clusterOf(part, "/!NE.DAT"), 0x0030u) << "0x10030 is LIVE.JPG's: the stored start is the one place";
        EXPECT_FALSE(startGuessed(part, "/!NE.DAT"));
        EXPECT_EQ(clusterOf(part, "/D/!EL"), 0x10007u) << "the candidate whose '..' names the parent";
        EXPECT_EQ(clusterOf(part, "/!EEP.JPG"), 0x10050u);
        EXPECT_EQ(startGuessed(part, "/!EEP.JPG"), !kept) << "kept, its high word is its own";
    }
}

// Where the scan leaves several candidates, or none ran, the bytes at them
// weigh a deleted photo's start: the one candidate that opens a photo and
// passes its check is its start (moved there or not); two that open one, a
// check that fails, one that cannot decide (a shorter photo, then zeros past
// the file's last cluster), or none that opens one, leave a guess, except
// that the stored start among several holds where the volume keeps high
// words and nobody else claims it. A type without a check takes its stored
// start on that word alone.
TEST_F(Fat32StartClusterTest, TheBytesAtTheCandidatesWeighADeletedFilesStart) {
    FakeProbe probe(typeOfName("a.jpg"));
    constexpr std::uint32_t kSize = 1400;  // three clusters
    auto put = [&](std::uint32_t c, const std::vector<std::uint8_t>& bytes) { v.write(v.clusterLba(c), bytes); };
    put(0x00A0, noiseBytes(kSize, 1));
    put(0x100A0, photoBytes(kSize));
    put(0x00B0, photoBytes(kSize));
    put(0x100B0, noiseBytes(kSize, 2));
    put(0x00C0, photoBytes(kSize));
    put(0x100C0, photoBytes(kSize, true, 9));
    put(0x00D0, photoBytes(kSize, false));
    put(0x100D0, noiseBytes(kSize, 3));
    put(0x00E0, noiseBytes(kSize, 4));
    put(0x100E0, noiseBytes(kSize, 5));
    put(0x00F0, noiseBytes(kSize, 6));
    put(0x100F0, noiseBytes(kSize, 8));
    // A shorter photo at the stored start, zeros after it: into the file's
    // last cluster, or not.
    std::vector<std::uint8_t> padded = photoBytes(1100), shorter = photoBytes(600);
    padded.resize(kSize);
    shorter.resize(kSize);
    put(0x0100, padded);
    put(0x10100, noiseBytes(kSize, 10));
    put(0x0110, shorter);
    put(0x10110, noiseBytes(kSize, 11));
    struct Row {
        const char* path;
        bool kept;       // the volume's deleted entries keep high words
        std::uint32_t start;
        bool guessed;
        ContentCheck content;
    };
    const Row rows[] = {
        {"/!MOVED.JPG", false, 0x100A0, false, ContentCheck::Sound},
        {"/!STAYS.JPG", false, 0x00B0, false, ContentCheck::Sound},
        {"/!BOTH.JPG", false, 0, true, ContentCheck::Unchecked},
        {"/!CUT.JPG", false, 0, true, ContentCheck::Unchecked},
        {"/!NONE.JPG", false, 0, true, ContentCheck::Unchecked},
        {"/!PLAIN.DAT", false, 0, true, ContentCheck::Unchecked},
        {"/!PADDED.JPG", false, 0x0100, false, ContentCheck::Sound},
        {"/!SHORT.JPG", false, 0, true, ContentCheck::Unchecked},
        {"/!MOVED.JPG", true, 0x100A0, false, ContentCheck::Sound},
        {"/!BOTH.JPG", true, 0x00C0, false, ContentCheck::Sound},
        {"/!CUT.JPG", true, 0, true, ContentCheck::Unchecked},
        {"/!NONE.JPG", true, 0, true, ContentCheck::Unchecked},
        {"/!PLAIN.DAT", true, 0x00F0, false, ContentCheck::Unchecked},
        {"/!SHORT.JPG", true, 0x0110, false, ContentCheck::Unchecked},
    };
    for (const bool completed : {false, true}) {
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(std::string(completed ? "after a scan" : "without one") +
                         (kept ? ", a deleted entry kept its high word" : ", every one lost it"));
            findings.completed = completed;
            v.writeRoot(file("LIVE    JPG", 0x10030, 100) +
                        file("\xE5" "EEP    JPG", kept ? 0x10050 : 0x0050, 100) +
                        file("\xE5MOVED  JPG", 0x00A0, kSize) + file("\xE5STAYS  JPG", 0x00B0, kSize) +
                        file("\xE5" "BOTH   JPG", 0x00C0, kSize) + file("\xE5" "CUT    JPG", 0x00D0, kSize) +
                        file("\xE5NONE   JPG", 0x00E0, kSize) + file("\xE5PLAIN  DAT", 0x00F0, kSize) +
                        file("\xE5PADDED JPG", 0x0100, kSize) + file("\xE5SHORT  JPG", 0x0110, kSize));
            ClearFatVisitedDirs();
            CPartInfo part = parse();
            for (const Row& r : rows) {
                if (r.kept != kept)
                    continue;
                SCOPED_TRACE(r.path);
                const CFileNode* n = findNode(part, r.path);
                ASSERT_TRUE(n);
                EXPECT_EQ(startGuessed(part, r.path), r.guessed);
                if (!r.guessed) {
                    EXPECT_EQ(n->startCluster, r.start);
                }
                EXPECT_EQ(n->contentCheck(), r.content);
            }
        }
    }
    EXPECT_GT(probe.checks, 0);
    EXPECT_EQ(probe.clusterSeen, 512u) << "the check is told the volume's cluster size";
}

// WW.TXT lies at 0x10070 and reads 0x0070, where OTHER.TXT, deleted before
// it and of the same size, began: the fill of the last sector fits at both,
// and neither file is taken as whole with the other's bytes.
TEST_F(Fat32StartClusterTest, TwoDeletedFilesThatFitTheSameLowWordAreGuesses) {
    findings.fillChecked = true;
    findings.fillExactAt = {v.clusterLba(0x0070), v.clusterLba(0x10070)};
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "a stick also used where high words are kept" : "a stick of one system");
        writeRoot(kept);
        ClearFatVisitedDirs();
        CPartInfo part = parse();
        EXPECT_TRUE(startGuessed(part, "/!W.TXT"));
        EXPECT_TRUE(startGuessed(part, "/!THER.TXT"));
    }
    // Where the fill fits at WW.TXT's own start alone, that is its start.
    findings.fillExactAt = {v.clusterLba(0x10070)};
    ClearFatVisitedDirs();
    CPartInfo part = parse();
    EXPECT_EQ(clusterOf(part, "/!W.TXT"), 0x10070u);
    EXPECT_FALSE(startGuessed(part, "/!W.TXT"));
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

// Without a completed scan, and with nothing in the bytes to weigh (no
// format probe, no deleted entry that kept its high word), no start moves; a
// file whose stored start is not the one free place it can begin is a guess.
TEST_F(Fat32StartClusterTest, WithoutACompletedScanNothingMovesAndSeveralCandidatesAreAGuess) {
    findings.completed = false;
    CPartInfo part = parse();
    EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x0005u);
    DataRunList runs;
    EXPECT_FALSE(GetFatNodeRuns(part, runs, *findNode(part, "/!HOTO.JPG"))) << "USED.TXT holds its stored start";
    EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x0040u);
    EXPECT_TRUE(startGuessed(part, "/!ATA.DAT"));
    EXPECT_EQ(clusterOf(part, "/!W.TXT"), 0x0070u);
    EXPECT_TRUE(startGuessed(part, "/!W.TXT"));
    EXPECT_EQ(clusterOf(part, "/!NE.DAT"), 0x0030u);
    EXPECT_FALSE(startGuessed(part, "/!NE.DAT"));
    EXPECT_EQ(clusterOf(part, "/!EW.DAT"), 0x0090u);
    EXPECT_FALSE(startGuessed(part, "/!EW.DAT")) << "no file begins where nothing was ever written";
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0x0007u);
}

// Below 65,536 clusters a high word is 0 on every entry: nothing is a guess.
TEST_F(Fat32StartClusterTest, OnASmallVolumeTheStoredStartIsTheWholeStart) {
    BootParams p = params();
    p.totalSectors = 60000;
    v = Volume(p);
    writeRoot(false);
    v.chain({3});
    v.chain({5});
    for (const bool completed : {false, true}) {
        findings.completed = completed;
        ClearFatVisitedDirs();
        CPartInfo part = parse();
        EXPECT_EQ(clusterOf(part, "/!ATA.DAT"), 0x0040u);
        EXPECT_FALSE(startGuessed(part, "/!ATA.DAT"));
        EXPECT_EQ(clusterOf(part, "/!OG.JPG"), 0x0060u);
        EXPECT_FALSE(startGuessed(part, "/!OG.JPG"));
    }
}

TEST_F(Fat32StartClusterTest, NoCandidateLeavesAFolderWithoutCluster) {
    findings.hits.clear();
    CPartInfo part = parse();
    EXPECT_EQ(clusterOf(part, "/D/!EL"), 0u);
    EXPECT_EQ(clusterOf(part, "/!HOTO.JPG"), 0x10005u) << "from the neighbour LIVE.JPG";
    EXPECT_TRUE(startGuessed(part, "/!HOTO.JPG"));
}

// An empty deleted file holds no data to find: however many a folder has,
// none costs a read more than a live one, and none is a guess.
TEST_F(Fat32StartClusterTest, AnEmptyDeletedFileCostsNoRead) {
    findings.completed = false;
    std::vector<int> reads;
    for (const std::string first : {"E", "\xE5"}) {
        std::vector<std::uint8_t> root = file("LIVE    JPG", 0x10030, 100);
        for (int i = 0; i < 15; ++i)  // the root's one cluster full
            root = root + file(first + "MPTY" + std::to_string(10 + i) + " TXT", 0, 0);
        v.writeRoot(root);
        ClearFatVisitedDirs();
        CPartInfo part;
        MemorySource disk(v.bytes);
        MakeFatPartInfo(part, view(v.bytes), disk, 0);
        platform::StatusWord run{0};
        EXPECT_TRUE(ParseFatVolume(part, run, disk));
        reads.push_back(disk.reads);
        const char* path = first == "E" ? "/EMPTY24.TXT" : "/!MPTY24.TXT";
        EXPECT_EQ(clusterOf(part, path), 0u);
        EXPECT_FALSE(findNode(part, path)->flags & kNodeStartGuessed);
        foundFiles()->FreeNodeTable(part);
    }
    EXPECT_EQ(reads[1], reads[0]);
}

}  // namespace
