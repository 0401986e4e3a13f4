#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>

#include "Base/AppState.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/FatDirWalk.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatTable.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "Platform/CodePage.h"
#include "FileModel/FoundFiles.h"
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/support/FakeBlockDevices.h"

using namespace fat;
using namespace fat_test;

namespace {

std::vector<std::uint8_t> dots(std::uint32_t own, std::uint32_t parent) {
    return shortEntry(".          ", 0x10, own, 0) + shortEntry("..         ", 0x10, parent, 0);
}
std::vector<std::uint8_t> file(const std::string& name11, std::uint32_t cluster, std::uint32_t size) {
    return shortEntry(name11, 0x20, cluster, size);
}
std::vector<std::uint8_t> dir(const std::string& name11, std::uint32_t cluster) {
    return shortEntry(name11, 0x10, cluster, 0);
}
std::vector<std::uint8_t> deleted(std::vector<std::uint8_t> entries) {
    deleteEntries(entries);
    return entries;
}

class FatWalkTest : public testing::Test {
protected:
    void SetUp() override {
        InstallFoundFiles();
        ClearFatVisitedDirs();
        platform::setAnsiCodePage(platform::CodePage::Cp1252);
    }
    void TearDown() override {
        ClearFatVisitedDirs();
        platform::setAnsiCodePage(platform::CodePage::Cp936);
    }

    // Parses the volume and lists "path kind size startLba" by path.
    std::map<std::string, std::string> parse(Volume& v, CPartInfo& part) {
        MemorySource disk(v.bytes);
        MakeFatPartInfo(part, view(v.bytes), disk, 0);
        platform::StatusWord run{0};
        EXPECT_TRUE(ParseFatVolume(part, run, disk));
        std::map<std::string, std::string> listing;
        for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id) {
            CFileNode* n = foundFiles()->GetFileNode(part, id);
            if (!n)
                continue;
            static const char* kinds[] = {"deleted-file", "file", "deleted-folder", "folder"};
            listing[nodePath(part, id)] = std::string(kinds[n->kind()]) + " " + std::to_string(n->size) +
                                                       " " + std::to_string(n->startLba);
        }
        return listing;
    }

    // Parses the volume and expects exactly `expected` listed (as parse() lists).
    void expectListing(Volume& v, const std::map<std::string, std::string>& expected) {
        CPartInfo part;
        EXPECT_EQ(parse(v, part), expected);
        foundFiles()->FreeNodeTable(part);
    }

    // The losses noted since the last take, as "path: what broke".
    static std::vector<std::string> takeTold() {
        std::vector<std::string> told;
        for (const ParseReadLoss& loss : TakeParseReadLosses())
            told.push_back(loss.path + ": " + loss.broken);
        return told;
    }

    // " startLba" of a listing's row whose data starts at cluster c.
    static std::string startsAt(const Volume& v, std::uint32_t c) { return " " + std::to_string(v.clusterLba(c)); }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> runsOf(CPartInfo& part, const std::string& path) {
        CFileNode* n = findNode(part, path);
        EXPECT_TRUE(n) << path;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        DataRunList runs;
        if (n && GetFatNodeRuns(part, runs, *n))
            for (const auto& r : runs)
                out.emplace_back(r.startLba, r.sectorCount);
        return out;
    }

};

// A FAT16 volume with live, deleted and damaged entries in a few directories.
Volume fat16Volume() {
    Volume v(BootParams{});
    auto stray = longEntries(u"Stray part of a name", "STRAY   TXT");
    auto wrongSum = longEntries(u"Belongs elsewhere.txt", "BELONG~1TXT");
    v.writeRoot(shortEntry("TESTVOL    ", 0x08, 0, 0) +
                longEntries(u"Long name document.txt", "LONGNA~1TXT") + file("LONGNA~1TXT", 10, 700) +
                dir("SUB        ", 20) + deleted(dir("DELDIR     ", 30)) +
                deleted(longEntries(u"Gone with a long name.txt", "GONEWI~1TXT") + file("GONEWI~1TXT", 40, 100)) +
                std::vector<std::uint8_t>(stray.begin() + 32, stray.end()) + file("AFTER   TXT", 50, 10) +
                wrongSum + file("REAL    TXT", 51, 10) + file("LOOP    BIN", 60, 5000) +
                file("FRAG    BIN", 70, 1500) + deleted(file("ONE     TXT", 80, 100)));
    v.chain({10, 11});
    v.chain({20, 22});
    // The first cluster of SUB is full, so that its second cluster is read too.
    std::vector<std::uint8_t> sub = dots(20, 0) + file("INNER   TXT", 21, 5) + dir("CYCLE      ", 20) + dir("UP         ", 0);
    for (int i = 0; i < 11; ++i)
        sub = sub + deleted(file("PAD" + std::to_string(10 + i) + "   TXT", 0, 0));
    v.write(v.clusterLba(20), sub);
    v.write(v.clusterLba(22), file("SECOND  TXT", 23, 6));
    v.chain({21});
    v.chain({23});
    v.write(v.clusterLba(30), dots(30, 0) + deleted(file("LOST    JPG", 31, 3000)) + file("KEPT    TXT", 37, 1));
    v.chain({50});
    v.chain({51});
    v.setFat(60, 61);
    v.setFat(61, 60);
    v.chain({70, 75, 71});
    return v;
}

TEST_F(FatWalkTest, Fat16ListingOfLiveDeletedAndDamagedEntries) {
    Volume v = fat16Volume();
    CPartInfo part;
    auto listing = parse(v, part);
    auto lba = [&](std::uint32_t c) { return std::to_string(v.clusterLba(c)); };
    std::map<std::string, std::string> expected = {
        {"/Long name document.txt", "file 700 " + lba(10)},
        {"/SUB", "folder 0 " + lba(20)},
        {"/SUB/INNER.TXT", "file 5 " + lba(21)},
        {"/SUB/SECOND.TXT", "file 6 " + lba(23)},
        {"/SUB/CYCLE", "folder 0 " + lba(20)},
        {"/SUB/UP", "folder 0 0"},
        {"/!ELDIR", "deleted-folder 0 " + lba(30)},
        {"/!ELDIR/!OST.JPG", "deleted-file 3000 " + lba(31)},
        {"/!ELDIR/KEPT.TXT", "file 1 " + lba(37)},
        {"/Gone with a long name.txt", "deleted-file 100 " + lba(40)},
        {"/AFTER.TXT", "file 10 " + lba(50)},
        {"/REAL.TXT", "file 10 " + lba(51)},
        {"/LOOP.BIN", "file 5000 " + lba(60)},
        {"/FRAG.BIN", "file 1500 " + lba(70)},
        {"/!NE.TXT", "deleted-file 100 " + lba(80)},
    };
    for (int i = 0; i < 11; ++i)
        expected["/SUB/!AD" + std::to_string(10 + i) + ".TXT"] = "deleted-file 0 0";
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(part.label, "TESTVOL");
    EXPECT_EQ(part.fileSysType, kFsFat16);
    // Live folders take the first ids of their directory.
    EXPECT_EQ(nodePath(part, 6), "/SUB");
}

TEST_F(FatWalkTest, NodeRunsFollowTheChainOrGoOnContiguously) {
    Volume v = fat16Volume();
    CPartInfo part;
    parse(v, part);
    using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    auto lba = [&](std::uint32_t c) { return v.clusterLba(c); };
    EXPECT_EQ(runsOf(part, "/Long name document.txt"), (Runs{{lba(10), 2}}));
    EXPECT_EQ(runsOf(part, "/FRAG.BIN"), (Runs{{lba(70), 1}, {lba(75), 1}, {lba(71), 1}}));
    EXPECT_EQ(runsOf(part, "/!ELDIR/!OST.JPG"), (Runs{{lba(31), 6}})) << "freed chain";
    EXPECT_EQ(runsOf(part, "/LOOP.BIN"), (Runs{{lba(60), 2}})) << "a loop ends the chain";
    EXPECT_EQ(runsOf(part, "/!ELDIR"), (Runs{{lba(30), 0}}));
}

// A folder sector the device cannot give is noted by the folder's path in
// the volume (the root region as the root folder), made while the walk's
// node ids hold.
TEST_F(FatWalkTest, AnUnreadableFolderSectorIsNotedByTheFolderPath) {
    const Volume v = fat16Volume();
    struct Case {
        const char* name;
        std::uint64_t bad;
        const char* path;
    };
    const Case cases[] = {
        {"the second cluster of a folder", v.clusterLba(22), "/SUB"},
        {"the root region", v.rootLba(), "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFatVisitedDirs();
        (void)TakeParseReadLosses();
        testing_support::FakeBlockBackend backend;
        const ByteView bytes = view(v.bytes);
        backend.add("fat16", std::vector<std::byte>(bytes.begin(), bytes.end()))
            ->failAt(c.bad * 512, platform::IoFailure::Media, EIO);
        CDiskHandle handle;
        ASSERT_TRUE(OpenDisk("fat16", handle));
        DiskHandleSource disk(handle);
        CPartInfo part;
        MakeFatPartInfo(part, bytes, disk, 0);
        platform::StatusWord run{0};
        (void)ParseFatVolume(part, run, disk);
        CloseDisk(handle);
        // /SUB/CYCLE, which names /SUB's own cluster, and /SUB/UP, which
        // names cluster 0, are told as well.
        std::vector<ParseReadLoss> losses = TakeParseReadLosses();
        std::erase_if(losses, [](const ParseReadLoss& l) {
            return l.brokenKind == BrokenKind::FolderClusterTaken || l.brokenKind == BrokenKind::FolderClusterOutside;
        });
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].what, "folder");
        EXPECT_EQ(losses[0].lba, c.bad);
        EXPECT_EQ(losses[0].path, c.path);
        foundFiles()->FreeNodeTable(part);
    }
}

TEST_F(FatWalkTest, Fat16RootIsParsedOnlyAsFarAsItWasRead) {
    BootParams p;
    p.rootEntries = 20;  // the root region ends a quarter into its second sector
    Volume v(p);
    std::vector<std::uint8_t> root;
    for (int i = 0; i < 20; ++i)
        root = root + file("F" + std::to_string(100 + i) + "    TXT", 0, 0);
    // Entry 20 lies in the first data cluster and must not be read as a root entry.
    v.writeRoot(root + file("GHOST   TXT", 0, 0));
    CPartInfo part;
    auto listing = parse(v, part);
    EXPECT_EQ(listing.size(), 20u);
    EXPECT_TRUE(listing.count("/F119.TXT"));
    EXPECT_FALSE(listing.count("/GHOST.TXT"));
}

TEST_F(FatWalkTest, Fat32OneFatVolume) {
    BootParams p;
    p.fat32 = true;
    p.fats = 1;
    p.fatSectors = 8;
    p.totalSectors = 2048;
    Volume v(p);
    v.writeRoot(file("A       TXT", 3, 10) + dir("D          ", 4) + file("\xC9T\xC9     TXT", 6, 1));
    v.chain({3});
    v.chain({4});
    v.write(v.clusterLba(4), dots(4, 0) + file("B       TXT", 5, 1));
    v.chain({5});
    v.chain({6});
    CPartInfo part;
    auto listing = parse(v, part);
    EXPECT_EQ(listing.size(), 4u);
    EXPECT_TRUE(listing.count("/D/B.TXT"));
    EXPECT_TRUE(listing.count("/\xC3\x89T\xC3\x89.TXT")) << "short name in the code page";
    EXPECT_EQ(part.fileSysType, kFsFat32);
    EXPECT_EQ(part.rangeEndLba, 2048u);
    EXPECT_TRUE(IsVisitedDirLba(v.fatLba(0)));
    EXPECT_TRUE(IsVisitedDirLba(v.clusterLba(2)));
}

// Damaged FAT32 directories keep every entry read: a root chain that loops
// (back to its start, onto itself), one that runs on into another
// directory's clusters, and a file entry without a start cluster in the
// directory's first sector (which alone used to refuse the whole directory).
TEST_F(FatWalkTest, DamagedChainsAndEntriesKeepEveryEntryRead) {
    struct Case {
        const char* what;
        std::uint32_t after3;  // the FAT entry of the root's second cluster
        bool fullSecond;       // the root's second cluster has no end mark
    };
    const Case cases[] = {
        {"loops back to its start", 2, true},
        {"loops onto itself", 3, true},
        {"runs on into SUB's first cluster", 10, true},
        {"runs on into SUB's second cluster after its end mark", 11, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootParams p;
        p.fat32 = true;
        p.fatSectors = 8;
        p.totalSectors = 2048;
        Volume v(p);
        auto names = [](const std::string& prefix, int count) {
            std::vector<std::uint8_t> entries;
            for (int i = 1; i <= count; ++i)
                entries = entries + file(prefix + (i < 10 ? "0" : "") + std::to_string(i) + "     TXT", 20 + i, 10);
            return entries;
        };
        v.writeRoot(shortEntry("DAMAGED    ", 0x08, 0, 0) + file("ZERO    BIN", 0, 1500) + names("F", 14));
        v.write(v.clusterLba(3), names("G", c.fullSecond ? 15 : 14) + dir("SUB        ", 10));
        v.write(v.clusterLba(10), dots(10, 0) + names("S", 14));
        v.write(v.clusterLba(11), file("S15     TXT", 40, 10));
        v.setFat(2, 3);
        v.setFat(3, c.after3);
        v.chain({10, 11});
        CPartInfo part;
        auto listing = parse(v, part);
        EXPECT_EQ(listing.count("/ZERO.BIN"), 1u);
        EXPECT_EQ(listing.count("/F14.TXT"), 1u);
        EXPECT_EQ(listing.count("/G14.TXT"), 1u);
        EXPECT_EQ(listing.count("/SUB/S01.TXT"), 1u);
        EXPECT_EQ(listing.count("/SUB/S15.TXT"), 1u);
        EXPECT_EQ(listing.size(), 1u + 14 + (c.fullSecond ? 15 : 14) + 1 + 15) << "nothing twice, nothing lost";
        EXPECT_TRUE(runsOf(part, "/ZERO.BIN").empty()) << "its data cannot be found";
        ClearFatVisitedDirs();
    }
}

// A short name whose first byte is 0x05 is one that begins with 0xE5 (a
// lead byte in the double-byte code pages): a sound entry, listed under its
// name even when the file is empty, and a folder whose first sector holds
// several such names is a folder.
TEST_F(FatWalkTest, AShortNameLedBy05IsOneLedByE5) {
    BootParams p;
    p.fat32 = true;
    p.fatSectors = 8;
    Volume v(p);
    v.writeRoot(file("\x05\xA1" "EMPTY TXT", 0, 0) + dir("SUB        ", 20));
    v.write(v.clusterLba(20), dots(20, 0) + file("\x05\xA1" "ONE   TXT", 21, 10) +
                                  file("\x05\xA1" "TWO   TXT", 22, 10) + file("\x05\xA1" "NONE  TXT", 0, 0));
    for (std::uint32_t c : {20, 21, 22})
        v.chain({c});
    (void)TakeParseReadLosses();
    expectListing(v, {
        {"/\u00E5\u00A1EMPTY.TXT", "file 0 0"},
        {"/SUB", "folder 0" + startsAt(v, 20)},
        {"/SUB/\u00E5\u00A1ONE.TXT", "file 10" + startsAt(v, 21)},
        {"/SUB/\u00E5\u00A1TWO.TXT", "file 10" + startsAt(v, 22)},
        {"/SUB/\u00E5\u00A1NONE.TXT", "file 0 0"},
    });
    for (const ParseReadLoss& loss : TakeParseReadLosses())
        ADD_FAILURE() << loss.path << ": " << loss.broken;
}

// The deleted mark may have taken a double-byte character's lead byte: the
// byte after it is that character's second byte, which may be '\' or '|'
// (CP936 "東" is 0x96 0x7C, Shift-JIS "表" 0x95 0x5C). Such a deleted
// entry is listed as before.
TEST_F(FatWalkTest, ADeletedNameMayBeginWithASecondByte) {
    Volume v(BootParams{});
    v.writeRoot(file("A       TXT", 10, 10) + deleted(file("X|KYO   TXT", 11, 10)) +
                deleted(file("X\\      TXT", 12, 10)) + file("B       TXT", 13, 10));
    for (std::uint32_t c : {10, 13})
        v.chain({c});
    expectListing(v, {
        {"/A.TXT", "file 10" + startsAt(v, 10)},
        {"/!|KYO.TXT", "deleted-file 10" + startsAt(v, 11)},
        {"/!\\.TXT", "deleted-file 10" + startsAt(v, 12)},
        {"/B.TXT", "file 10" + startsAt(v, 13)},
    });
}

// One field of one entry changed in a folder's first sector (a FAT32 root,
// a FAT32 sub-folder, a FAT16 root) costs what that field's check covers:
// the folder and every other entry stay. The folder holds "Alpha report.txt"
// (a long name), PLAIN.TXT, a folder DIR, a deleted file and LATE.TXT.
TEST_F(FatWalkTest, OneOddEntryCostsOnlyWhatItsCheckCovers) {
    constexpr std::size_t kAlpha = 2, kPlain = 3, kGone = 5;  // slots, after "." and ".." in a sub-folder
    auto put16 = [](std::vector<std::uint8_t>& e, std::size_t at, std::uint16_t v) {
        writeLe<std::uint16_t>(std::as_writable_bytes(std::span(e)), at, v);
    };
    struct Change {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&, std::size_t)> apply;  // entries, first slot
        const char* plainAs;  // PLAIN.TXT's name afterwards ("" when passed over)
        const char* alphaAs;
        bool ctimeKept, mtimeKept;
        const char* goneAs = "!ONE.TXT";  // the deleted GONE.TXT's name afterwards ("" when passed over)
    };
    const Change changes[] = {
        {"':' in an 8.3 name", [](auto& e, std::size_t b) { e[(b + kPlain) * 32 + 2] = ':'; }, "PL:IN.TXT",
         "Alpha report.txt", true, true},
        {"an 8.3 name led by a blank", [](auto& e, std::size_t b) { e[(b + kPlain) * 32] = ' '; }, " LAIN.TXT",
         "Alpha report.txt", true, true},
        {"an 8.3 name of blanks", [](auto& e, std::size_t b) { std::fill_n(&e[(b + kPlain) * 32], 11, ' '); }, "_",
         "Alpha report.txt", true, true},
        {"an 8.3 name '..' among the files",
         [](auto& e, std::size_t b) { std::copy_n("..         ", 11, &e[(b + kPlain) * 32]); }, "_..",
         "Alpha report.txt", true, true},
        {"an odd name on an entry without a cluster",
         [&](auto& e, std::size_t b) { e[(b + kPlain) * 32 + 2] = ':'; put16(e, (b + kPlain) * 32 + 26, 0); }, "",
         "Alpha report.txt", true, true},
        {"a creation date with month 13",
         [&](auto& e, std::size_t b) { put16(e, (b + kAlpha) * 32 + 16, (40 << 9) | (13 << 5) | 1); }, "PLAIN.TXT",
         "Alpha report.txt", false, true},
        {"a write time with hour 25", [&](auto& e, std::size_t b) { put16(e, (b + kAlpha) * 32 + 22, 25 << 11); },
         "PLAIN.TXT", "Alpha report.txt", true, false},
        {"a last-access date with month 13",
         [&](auto& e, std::size_t b) { put16(e, (b + kAlpha) * 32 + 18, (40 << 9) | (13 << 5) | 1); }, "PLAIN.TXT",
         "Alpha report.txt", true, true},
        {"a long-name part's checksum", [](auto& e, std::size_t b) { e[b * 32 + 13] ^= 0x5A; }, "PLAIN.TXT",
         "ALPHAR~1.TXT", true, true},
        {"a long-name part's order", [](auto& e, std::size_t b) { e[(b + 1) * 32] = 0x03; }, "PLAIN.TXT",
         "ALPHAR~1.TXT", true, true},
        // A deleted entry costs what its odd field covers too: it is passed
        // over only when no file can have its attribute, cluster or size.
        {"a deleted entry's garbage",
         [&](auto& e, std::size_t b) {
             std::copy_n("\x01*?<\x02|", 6, &e[(b + kGone) * 32 + 1]);
             put16(e, (b + kGone) * 32 + 24, 0xFFFF);
         },
         "PLAIN.TXT", "Alpha report.txt", true, true, "!_*?<_|.TXT"},
        {"a deleted entry's write time 22:62",
         [&](auto& e, std::size_t b) { put16(e, (b + kGone) * 32 + 22, (22 << 11) | (62 << 5)); }, "PLAIN.TXT",
         "Alpha report.txt", true, true},
        {"a deleted entry's name byte '/'", [](auto& e, std::size_t b) { e[(b + kGone) * 32 + 2] = '/'; },
         "PLAIN.TXT", "Alpha report.txt", true, true, "!O_E.TXT"},
        {"a deleted entry's extension byte 0", [](auto& e, std::size_t b) { e[(b + kGone) * 32 + 10] = 0; },
         "PLAIN.TXT", "Alpha report.txt", true, true, "!ONE.TX"},
        {"a deleted entry's attribute with the reserved bit", [](auto& e, std::size_t b) { e[(b + kGone) * 32 + 11] |= 0x40; },
         "PLAIN.TXT", "Alpha report.txt", true, true},
        {"a deleted entry with the volume bit and a bad date",
         [&](auto& e, std::size_t b) {
             e[(b + kGone) * 32 + 11] |= 0x08;
             put16(e, (b + kGone) * 32 + 24, 0xFFFF);
         },
         "PLAIN.TXT", "Alpha report.txt", true, true, ""},
        {"a deleted entry with a size past the volume and a bad date",
         [&](auto& e, std::size_t b) {
             put16(e, (b + kGone) * 32 + 30, 0xFFFF);
             put16(e, (b + kGone) * 32 + 24, 0xFFFF);
         },
         "PLAIN.TXT", "Alpha report.txt", true, true, ""},
    };
    struct Place {
        const char* what;
        bool fat32, sub;
    };
    for (const Place place : {Place{"FAT32 root", true, false}, Place{"FAT32 sub-folder", true, true},
                              Place{"FAT16 root", false, false}}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(place.what) + ", " + change.what);
            BootParams p;
            p.fat32 = place.fat32;
            p.fatSectors = 8;
            Volume v(p);
            std::vector<std::uint8_t> entries = (place.sub ? dots(20, 0) : std::vector<std::uint8_t>{}) +
                                                longEntries(u"Alpha report.txt", "ALPHAR~1TXT") +
                                                file("ALPHAR~1TXT", 10, 700) + file("PLAIN   TXT", 11, 100) +
                                                dir("DIR        ", 12) + deleted(file("GONE    TXT", 14, 10)) +
                                                file("LATE    TXT", 15, 20);
            change.apply(entries, place.sub ? 2 : 0);
            const std::string at = place.sub ? "/SUB" : "";
            if (place.sub) {
                v.writeRoot(dir("SUB        ", 20));
                v.write(v.clusterLba(20), entries);
                v.chain({20});
            } else {
                v.writeRoot(entries);
            }
            v.write(v.clusterLba(12), dots(12, place.sub ? 20 : 0) + file("INNER   TXT", 13, 5));
            for (std::uint32_t c : {10, 11, 12, 13, 15})
                v.chain({c});
            CPartInfo part;
            auto listing = parse(v, part);
            std::map<std::string, std::string> expected = {
                {at + "/" + change.alphaAs, "file 700" + startsAt(v, 10)},
                {at + "/DIR", "folder 0" + startsAt(v, 12)},
                {at + "/DIR/INNER.TXT", "file 5" + startsAt(v, 13)},
                {at + "/LATE.TXT", "file 20" + startsAt(v, 15)},
            };
            if (*change.plainAs)
                expected[at + "/" + change.plainAs] = "file 100" + startsAt(v, 11);
            if (*change.goneAs)
                expected[at + "/" + change.goneAs] = "deleted-file 10" + startsAt(v, 14);
            if (place.sub)
                expected["/SUB"] = "folder 0" + startsAt(v, 20);
            EXPECT_EQ(listing, expected);
            if (CFileNode* alpha = findNode(part, at + "/" + change.alphaAs)) {
                EXPECT_EQ(alpha->ctime != 0, change.ctimeKept);
                EXPECT_EQ(alpha->mtime != 0, change.mtimeKept);
            }
            foundFiles()->FreeNodeTable(part);
            ClearFatVisitedDirs();
        }
    }
}

// A slot whose first byte is 0 but that holds more, followed by sound
// entries in the folder's own clusters, is a damaged entry and not the end:
// the folder is read on to its end mark, in a FAT32 root's first sector, a
// sub-folder's second cluster and a FAT16 root. A zeroed slot followed by
// sound entries took its own entry alone: the entries after it are read and
// the folder is told; one followed by garbage is the end.
TEST_F(FatWalkTest, AZeroWhereAnEntryStartsCostsThatEntryOnly) {
    auto files = [](const std::string& prefix, int count, std::uint32_t cluster) {
        std::vector<std::uint8_t> entries;
        for (int i = 1; i <= count; ++i)
            entries = entries + file(prefix + (i < 10 ? "0" : "") + std::to_string(i) + "     TXT", cluster + i, 10);
        return entries;
    };
    // Alpha's long name (2 parts) and short entry, PLAIN.TXT, then X01-X05
    // and Z01-Z02, the folder's last entries.
    constexpr std::size_t kAlphaLast = 1, kPlain = 3, kAfter = 4, kLast = 10;
    const std::vector<std::uint8_t> block = longEntries(u"Alpha report.txt", "ALPHAR~1TXT") +
                                            file("ALPHAR~1TXT", 60, 700) + file("PLAIN   TXT", 61, 100) +
                                            files("X", 5, 70) + files("Z", 2, 80);
    struct Change {
        const char* what;
        std::function<void(std::uint8_t*)> apply;  // on the block's first slot
        const char* alphaAs;
        const char* plainAs;  // "" when not listed
        bool afterKept;       // X01-X05, Z01
        const char* lastAs = "Z02.TXT";
        bool zerosTold = false;  // the folder told: part of its entries read as zeros
    };
    const Change changes[] = {
        {"a long-name part's order 1 made 0", [](std::uint8_t* b) { b[kAlphaLast * 32] = 0; }, "ALPHAR~1.TXT",
         "PLAIN.TXT", true},
        {"a short entry's first byte made 0", [](std::uint8_t* b) { b[kPlain * 32] = 0; }, "Alpha report.txt",
         "_LAIN.TXT", true},
        {"the last entry's first byte made 0", [](std::uint8_t* b) { b[kLast * 32] = 0; }, "Alpha report.txt",
         "PLAIN.TXT", true, "_02.TXT"},
        // The zeros took PLAIN.TXT alone: the entries after them are read.
        {"a zeroed slot", [](std::uint8_t* b) { std::fill_n(b + kPlain * 32, 32, 0); }, "Alpha report.txt", "", true,
         "Z02.TXT", true},
        {"a zero first byte, garbage after it",
         [](std::uint8_t* b) {
             b[kPlain * 32] = 0;
             for (std::size_t i = kAfter * 32; i < (kAfter + 3) * 32; ++i)
                 b[i] = static_cast<std::uint8_t>(i * 7 + 1);
         },
         "Alpha report.txt", "", false, ""},
    };
    struct Place {
        const char* what;
        bool fat32, second;
    };
    for (const Place place : {Place{"FAT32 root", true, false}, Place{"FAT32 sub-folder's second cluster", true, true},
                              Place{"FAT16 root", false, false}, Place{"FAT16 sub-folder's second cluster", false, true}}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(place.what) + ", " + change.what);
            BootParams p;
            p.fat32 = place.fat32;
            p.fatSectors = 8;
            Volume v(p);
            std::vector<std::uint8_t> entries = block;
            change.apply(entries.data());
            std::string at;
            std::vector<std::string> before, after;
            for (int i = 1; i <= 5; ++i)
                after.push_back("X0" + std::to_string(i) + ".TXT");
            if (place.second) {
                // SUB's first cluster is full: its second holds the block.
                v.writeRoot(dir("SUB        ", 20));
                v.write(v.clusterLba(20), dots(20, 0) + files("S", 14, 40));
                v.write(v.clusterLba(21), entries);
                v.chain({20, 21});
                at = "/SUB";
                for (int i = 1; i <= 14; ++i)
                    before.push_back("S" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT");
            } else {
                v.writeRoot(files("A", 2, 40) + entries);
                before = {"A01.TXT", "A02.TXT"};
            }
            after.push_back("Z01.TXT");
            (void)TakeParseReadLosses();
            CPartInfo part;
            auto listing = parse(v, part);
            std::vector<std::string> want = before;
            want.push_back(change.alphaAs);
            if (*change.plainAs)
                want.push_back(change.plainAs);
            if (change.afterKept)
                want.insert(want.end(), after.begin(), after.end());
            if (*change.lastAs)
                want.push_back(change.lastAs);
            for (const std::string& name : want)
                EXPECT_EQ(listing.count(at + "/" + name), 1u) << name;
            for (const std::string& name : after) {
                if (!change.afterKept) {
                    EXPECT_EQ(listing.count(at + "/" + name), 0u) << name << " lies after the end";
                }
            }
            std::vector<std::string> told;
            for (const ParseReadLoss& loss : TakeParseReadLosses())
                told.push_back((loss.path == "/" ? "" : loss.path) + ": " + loss.broken);
            EXPECT_EQ(told, change.zerosTold ? std::vector<std::string>{at + ": part of its entries read as zeros"}
                                             : std::vector<std::string>{});
            foundFiles()->FreeNodeTable(part);
            ClearFatVisitedDirs();
        }
    }
}

// A sector that reads as zeros inside a folder (a failing card's page, a
// torn write), or a zeroed slot, hides only the entries it held: the folder
// is read to the end of its chain, the entries after the zeros are listed
// and the folder is told by its path. A folder whose zeros run to the end of
// its chain ended there: nothing more, nothing told. Past its end, a chain
// that a damaged entry ran on into a free cluster holding an old folder's
// entries, or into a file's data, gives nothing either.
TEST_F(FatWalkTest, ZerosInsideAFolderHideOnlyTheEntriesTheyTook) {
    // /PHOTOS: 4-sector clusters 10, 20, 21 (64 slots each), "." and ".."
    // then P001-P170, file i in slot i + 1; 22 and 23 follow it, all zeros,
    // where `tail` says so.
    constexpr int kFiles = 170;
    auto name = [](int i) {
        std::string n = std::to_string(i);
        return "P" + std::string(3 - n.size(), '0') + n;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> zeroed;  // slot ranges of /PHOTOS made zeros
        bool told;
        std::function<void(Volume&)> more = {};  // further changes
        bool tail = false;
    };
    auto sector = [](std::size_t k) { return std::pair<std::size_t, std::size_t>{k * 16, k * 16 + 16}; };
    const Case cases[] = {
        {"nothing damaged", {}, false},
        {"the middle sector of its first cluster", {sector(1)}, true},
        {"the first sector of a later cluster", {sector(4)}, true},
        {"a middle sector of a later cluster", {sector(6)}, true},
        {"the last sector of a later cluster", {sector(7)}, true},
        {"a whole later cluster", {{64, 128}}, true},
        {"the slot after '.' and '..'", {{2, 3}}, true},
        {"its first sector, '.' and '..' with it", {sector(0)}, true},
        {"zero-filled clusters after its end", {}, false, {}, true},
        // The chain runs on from 21 into 30, free, which holds an old
        // folder's entries after zeros; into 40, a file's data.
        {"its chain runs into a free cluster of old entries", {}, false,
         [&](Volume& v) {
             v.setFat(21, 30);
             std::vector<std::uint8_t> old(64 * 32, 0);
             const std::vector<std::uint8_t> entries = file("OLD1    TXT", 31, 10) + file("OLD2    TXT", 32, 10);
             std::copy(entries.begin(), entries.end(), old.begin() + 32 * 32);
             v.write(v.clusterLba(30), old);
         }},
        {"its chain runs into a file's data", {}, false,
         [&](Volume& v) {
             v.setFat(21, 40);
             v.setFat(40, 0xFFFFFFF);
             v.write(v.clusterLba(40), std::vector<std::uint8_t>(2048, 'x') + file("DATA    TXT", 41, 10));
         }},
    };
    for (const bool fat32 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fat32 ? "FAT32, " : "FAT16, ") + c.what);
            BootParams p;
            p.fat32 = fat32;
            p.sectorsPerCluster = 4;
            p.fatSectors = 8;
            p.totalSectors = 4096;
            Volume v(p);
            v.writeRoot(dir("PHOTOS     ", 10) + file("ROOT    TXT", 5, 10));
            v.chain({5});
            std::vector<std::uint8_t> photos = dots(10, 0);
            for (int i = 1; i <= kFiles; ++i)
                photos = photos + file(name(i) + "    TXT", 100 + i, 10);
            for (const auto& [from, to] : c.zeroed)
                std::fill(photos.begin() + from * 32, photos.begin() + to * 32, 0);
            const std::uint32_t clusters[] = {10, 20, 21};
            for (std::size_t k = 0; k < 3; ++k)
                v.write(v.clusterLba(clusters[k]),
                        std::vector<std::uint8_t>(photos.begin() + k * 2048,
                                                  photos.begin() + std::min(photos.size(), (k + 1) * 2048)));
            if (c.tail)
                v.chain({10, 20, 21, 22, 23});
            else
                v.chain({10, 20, 21});
            if (c.more)
                c.more(v);
            (void)TakeParseReadLosses();
            CPartInfo part;
            auto listing = parse(v, part);
            std::size_t want = 3;  // /PHOTOS, /ROOT.TXT and the folder's files below
            for (int i = 1; i <= kFiles; ++i) {
                const std::size_t slot = static_cast<std::size_t>(i) + 1;
                const bool zeroed = std::any_of(c.zeroed.begin(), c.zeroed.end(),
                                                [&](const auto& r) { return slot >= r.first && slot < r.second; });
                EXPECT_EQ(listing.count("/PHOTOS/" + name(i) + ".TXT"), zeroed ? 0u : 1u) << name(i);
                want += zeroed ? 0 : 1;
            }
            EXPECT_EQ(listing.size() + 1, want) << "nothing else";
            const std::vector<std::string> told = takeTold();
            EXPECT_EQ(told, c.told ? std::vector<std::string>{"/PHOTOS: part of its entries read as zeros"}
                                   : std::vector<std::string>{});
            foundFiles()->FreeNodeTable(part);
            ClearFatVisitedDirs();
        }
    }
}

// The root read as zeros right after its label (FAT32) or in a sector of
// its region (FAT16) keeps the entries after the zeros, and is told.
TEST_F(FatWalkTest, ZerosInTheRootHideOnlyTheEntriesTheyTook) {
    for (const bool fat32 : {true, false}) {
        SCOPED_TRACE(fat32 ? "FAT32" : "FAT16");
        BootParams p;
        p.fat32 = fat32;
        p.fatSectors = 8;
        Volume v(p);
        std::vector<std::uint8_t> root = shortEntry("MY DISK    ", 0x08, 0, 0);
        for (int i = 1; i <= 40; ++i)
            root = root + file("R" + std::to_string(100 + i) + "    TXT", 10 + i, 10);
        // FAT32: the slot after the label; FAT16: the root's second sector.
        const std::size_t from = fat32 ? 1 : 16, to = fat32 ? 2 : 32;
        std::fill(root.begin() + from * 32, root.begin() + to * 32, 0);
        v.writeRoot(root);
        if (fat32)
            v.chain({2, 3, 4});
        (void)TakeParseReadLosses();
        CPartInfo part;
        auto listing = parse(v, part);
        EXPECT_EQ(listing.size(), 40u - (to - from));
        EXPECT_EQ(listing.count("/R140.TXT"), 1u);
        const std::vector<std::string> told = takeTold();
        EXPECT_EQ(told, std::vector<std::string>{"/: part of its entries read as zeros"});
        foundFiles()->FreeNodeTable(part);
        ClearFatVisitedDirs();
    }
}

// A folder's cluster may still hold what it held before the folder took
// it (a text file's lines): past the end mark only entries a file system
// wrote are listed, and old bytes are neither listed nor told as entries
// that zeros hid. Sound entries after zeros are, and a single field of one
// of them changed as old bytes would have it costs that entry alone.
TEST_F(FatWalkTest, OldBytesPastAFoldersEndAreNoEntries) {
    std::string lines;
    while (lines.size() < 48 * 32)
        lines += "2026-03-01;6;4074;2.007;is the value,with its termination.\r\n";
    const std::vector<std::uint8_t> text(lines.begin(), lines.begin() + 48 * 32);
    const std::vector<std::uint8_t> passing = textPassingAsEntry();
    const auto changed = withByte;
    const std::vector<std::uint8_t> late = file("LATE1   TXT", 31, 10);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> pastZeros;  // from slot 16 of the folder
        std::vector<std::string> listed;      // below /DOCS, past its five files
        bool told;
    } cases[] = {
        {"old text", text, {}, false},
        {"the old text's last slot passing the slot tests, zeros after it", passing, {}, false},
        {"old text, zeros, then such a slot", text + std::vector<std::uint8_t>(64, 0) + passing, {}, false},
        {"sound entries", late + file("LATE2   TXT", 32, 10), {"LATE1.TXT", "LATE2.TXT"}, true},
        {"a long name", longEntries(u"Late report.txt", "LATERE~1TXT") + file("LATERE~1TXT", 33, 10),
         {"Late report.txt"}, true},
        {"a long name whose parts are not its entry's",
         longEntries(u"Late report.txt", "OTHERN~1TXT") + file("LATERE~1TXT", 33, 10), {"LATERE~1.TXT"}, true},
        // One field of a written entry damaged: it still stands among
        // written entries and is listed as the walk before the end reads it.
        {"attribute changed", changed(late, 11, 0xA0) + file("LATE2   TXT", 32, 10), {"LATE1.TXT", "LATE2.TXT"}, true},
        {"case byte changed", changed(late, 12, 0x21) + file("LATE2   TXT", 32, 10), {"LATE1.TXT", "LATE2.TXT"}, true},
        {"creation tenths changed", changed(late, 13, 0xF0) + file("LATE2   TXT", 32, 10), {"LATE1.TXT", "LATE2.TXT"},
         true},
        {"a name byte changed", changed(late, 2, ';') + file("LATE2   TXT", 32, 10), {"LA;E1.TXT", "LATE2.TXT"}, true},
        {"its start outside the volume", changed(late, 27, 0x70) + file("LATE2   TXT", 32, 10), {"LATE1.TXT", "LATE2.TXT"},
         true},
        // Alone after zeros, nothing vouches for it.
        {"one field changed, no written entry beside it", changed(late, 12, 0x21), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootParams p;
        p.fat32 = true;
        p.sectorsPerCluster = 4;
        p.fatSectors = 8;
        p.totalSectors = 4096;
        Volume v(p);
        v.writeRoot(dir("DOCS       ", 10));
        std::vector<std::uint8_t> docs = dots(10, 2);
        for (int i = 1; i <= 5; ++i)
            docs = docs + file("D" + std::to_string(i) + "      TXT", 20 + i, 10);
        docs.resize(16 * 32, 0);
        docs = docs + c.pastZeros;
        docs.resize(64 * 32, 0);
        v.write(v.clusterLba(10), docs);
        v.chain({10});
        (void)TakeParseReadLosses();
        CPartInfo part;
        auto listing = parse(v, part);
        std::vector<std::string> got;
        for (const auto& [path, row] : listing)
            if (path.rfind("/DOCS/D", 0) != 0 && path != "/DOCS")
                got.push_back(path.substr(6));
        EXPECT_EQ(got, c.listed);
        EXPECT_EQ(listing.size(), 6 + c.listed.size());
        const std::vector<std::string> told = takeTold();
        EXPECT_EQ(told, c.told ? std::vector<std::string>{"/DOCS: part of its entries read as zeros"}
                               : std::vector<std::string>{});
        foundFiles()->FreeNodeTable(part);
        ClearFatVisitedDirs();
    }
}

// A folder that its entry names but whose first cluster is plainly no
// folder (written over with data, a cluster another folder of the walk
// read, or none of the volume's) is told as a lost folder by its path, and
// the rest of the volume stays. A deleted folder is no loss; nor does one that a live folder's
// cluster was given to since take that cluster first, wherever it lies.
TEST_F(FatWalkTest, AFolderThatIsNoFolderIsToldByItsPath) {
    std::vector<std::uint8_t> noise(512);
    std::uint32_t x = 68;
    for (auto& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    using Losses = std::vector<std::pair<std::string, std::string>>;  // path, what broke
    struct Case {
        const char* what;
        std::function<void(Volume&)> damage;
        std::vector<std::string> listed;
        Losses told;
    };
    auto setStart = [](Volume& v, std::uint64_t lba, std::size_t slot, std::uint32_t cluster) {
        std::uint8_t* e = v.bytes.data() + lba * 512 + slot * 32;
        e[20] = static_cast<std::uint8_t>(cluster >> 16);
        e[21] = static_cast<std::uint8_t>(cluster >> 24);
        e[26] = static_cast<std::uint8_t>(cluster);
        e[27] = static_cast<std::uint8_t>(cluster >> 8);
    };
    const std::vector<std::string> whole = {"/A.TXT", "/DOCS/B.TXT", "/DOCS/SUB/C.TXT", "/LATER/E.TXT"};
    const Case cases[] = {
        {"nothing damaged", [](Volume&) {}, whole, {}},
        {"DOCS starts on the root's cluster", [&](Volume& v) { setStart(v, v.clusterLba(2), 1, 2); },
         {"/A.TXT", "/LATER/E.TXT"}, {{"/DOCS", "its first cluster belongs to the root folder"}}},
        {"DOCS/SUB starts on DOCS's cluster", [&](Volume& v) { setStart(v, v.clusterLba(10), 3, 10); },
         {"/A.TXT", "/DOCS/B.TXT", "/LATER/E.TXT"}, {{"/DOCS/SUB", "its first cluster belongs to folder /DOCS"}}},
        {"DOCS's first cluster written over", [&](Volume& v) { v.write(v.clusterLba(10), noise); },
         {"/A.TXT", "/LATER/E.TXT"}, {{"/DOCS", "its first cluster holds no folder entries"}}},
        {"the root's first cluster written over", [&](Volume& v) { v.write(v.clusterLba(2), noise); }, {},
         {{"/", "its first cluster holds no folder entries"}}},
        {"a deleted folder's first cluster written over", [&](Volume& v) { v.write(v.clusterLba(12), noise); },
         whole, {}},
        // Cluster 0 is the root only in a ".." entry; 5000 lies past the
        // last cluster both the FAT and the data area give.
        {"DOCS starts on cluster 0", [&](Volume& v) { setStart(v, v.clusterLba(2), 1, 0); },
         {"/A.TXT", "/LATER/E.TXT"}, {{"/DOCS", "its first cluster lies outside the volume"}}},
        {"DOCS/SUB starts past the last cluster", [&](Volume& v) { setStart(v, v.clusterLba(10), 3, 5000); },
         {"/A.TXT", "/DOCS/B.TXT", "/LATER/E.TXT"}, {{"/DOCS/SUB", "its first cluster lies outside the volume"}}},
        {"a deleted folder starts on cluster 0", [&](Volume& v) { setStart(v, v.clusterLba(2), 3, 0); }, whole, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootParams p;
        p.fat32 = true;
        p.fatSectors = 8;
        Volume v(p);
        // DOCS/!ONE, deleted, names the cluster LATER was given since: it
        // comes first in the tree.
        v.writeRoot(file("A       TXT", 3, 10) + dir("DOCS       ", 10) + dir("LATER      ", 40) +
                    deleted(dir("OLD        ", 12)));
        v.write(v.clusterLba(10), dots(10, 0) + file("B       TXT", 11, 10) + dir("SUB        ", 20) +
                                      deleted(dir("GONE       ", 40)));
        v.write(v.clusterLba(20), dots(20, 10) + file("C       TXT", 21, 10));
        v.write(v.clusterLba(40), dots(40, 0) + file("E       TXT", 41, 10));
        v.write(v.clusterLba(12), dots(12, 0) + deleted(file("D       TXT", 13, 10)));
        for (std::uint32_t cl : {3, 10, 11, 20, 21, 40, 41})
            v.chain({cl});
        c.damage(v);
        (void)TakeParseReadLosses();
        CPartInfo part;
        auto listing = parse(v, part);
        for (const std::string& path : c.listed)
            EXPECT_EQ(listing.count(path), 1u) << path;
        Losses told;
        for (const ParseReadLoss& loss : TakeParseReadLosses())
            told.emplace_back(loss.path, loss.broken);
        EXPECT_EQ(told, c.told);
        foundFiles()->FreeNodeTable(part);
        ClearFatVisitedDirs();
    }
}

// A folder's chain is checked cluster by cluster against the clusters of
// the root and the other folders: where it runs into one before its entries
// ended, the folder keeps the entries before that point and is told by its
// path. A FAT32 root whose cluster lies outside the volume is told too.
TEST_F(FatWalkTest, AFolderChainThatRunsIntoAnotherFolderIsToldByItsPath) {
    auto files = [](const std::string& prefix, int count, std::uint32_t cluster) {
        std::vector<std::uint8_t> entries;
        for (int i = 1; i <= count; ++i)
            entries = entries + file(prefix + (i < 10 ? "0" : "") + std::to_string(i) + "     TXT", cluster + i, 10);
        return entries;
    };
    using Losses = std::vector<std::pair<std::string, std::string>>;  // path, what broke
    struct Case {
        const char* what;
        std::function<void(Volume&)> damage;
        bool docsSecond;  // /DOCS/C01.TXT (in DOCS's second cluster) listed
        Losses told;
    };
    const Case cases[] = {
        {"nothing damaged", [](Volume&) {}, true, {}},
        {"DOCS's chain runs into the root's cluster", [](Volume& v) { v.setFat(10, 2); }, false,
         {{"/DOCS", "its cluster chain runs into the root folder"}}},
        {"DOCS's chain runs into LATER's first cluster", [](Volume& v) { v.setFat(10, 20); }, false,
         {{"/DOCS", "its cluster chain runs into another folder"}}},
        {"LATER's chain runs into DOCS's second cluster", [](Volume& v) { v.setFat(20, 11); }, true,
         {{"/LATER", "its cluster chain runs into folder /DOCS"}}},
        {"DOCS's chain runs on after its end mark", [](Volume& v) { v.setFat(11, 2); }, true, {}},
        {"the root's cluster lies outside the volume", [](Volume& v) { writeLe<std::uint32_t>(std::as_writable_bytes(std::span(v.bytes)), 44, 5000); },
         false, {{"/", "the root folder's cluster lies outside the volume"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootParams p;
        p.fat32 = true;
        p.fatSectors = 8;
        Volume v(p);
        v.writeRoot(dir("DOCS       ", 10) + dir("LATER      ", 20) + file("A       TXT", 3, 10));
        // The first clusters of DOCS and LATER are full: their chains go on.
        v.write(v.clusterLba(10), dots(10, 0) + files("B", 14, 100));
        v.write(v.clusterLba(11), files("C", 2, 130));
        v.write(v.clusterLba(20), dots(20, 0) + files("E", 14, 200));
        v.chain({10, 11});
        v.chain({20});
        v.chain({3});
        c.damage(v);
        (void)TakeParseReadLosses();
        CPartInfo part;
        auto listing = parse(v, part);
        const bool root = c.told.empty() || c.told[0].first != "/";
        EXPECT_EQ(listing.count("/A.TXT"), root ? 1u : 0u);
        EXPECT_EQ(listing.count("/DOCS/B14.TXT"), root ? 1u : 0u);
        EXPECT_EQ(listing.count("/LATER/E14.TXT"), root ? 1u : 0u);
        EXPECT_EQ(listing.count("/DOCS/C01.TXT"), c.docsSecond ? 1u : 0u);
        EXPECT_EQ(listing.count("/LATER/C01.TXT"), 0u) << "no entry under another folder";
        Losses told;
        for (const ParseReadLoss& loss : TakeParseReadLosses())
            told.emplace_back(loss.path, loss.broken);
        EXPECT_EQ(told, c.told);
        foundFiles()->FreeNodeTable(part);
        ClearFatVisitedDirs();
    }
}

// A FAT folder is read to the 65,536 entries (2 MiB) the format allows,
// whatever its cluster size: with 512-byte clusters, 4,096 of them. A chain
// that runs on past them while the entries still run is told by the
// folder's path; one whose entries ended before the limit lost nothing.
TEST_F(FatWalkTest, AFolderIsReadToTheFormatsLimitOfEntries) {
    constexpr std::uint32_t kFirst = 3;
    constexpr std::uint32_t kLimitClusters = kMaxDirEntries / 16;
    struct Case {
        const char* what;
        std::uint32_t entryClusters;  // clusters of entries ("." and ".." first), the rest zeros
        std::uint32_t chainClusters;
        bool told;
    };
    const Case cases[] = {
        {"entries to the limit, the chain ends there", kLimitClusters, kLimitClusters, false},
        {"entries run on past the limit", kLimitClusters + 2, kLimitClusters + 2, true},
        {"entries end before the limit, the chain runs on past it", 1500, kLimitClusters + 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootParams p;  // FAT16, 512-byte clusters
        p.fatSectors = 20;
        p.totalSectors = 4200;
        Volume v(p);
        v.writeRoot(dir("BIG        ", kFirst));
        const std::vector<std::uint8_t> gone = deleted(file("GONE    JPG", 0, 0));
        std::vector<std::uint8_t> cluster;
        for (int i = 0; i < 16; ++i)
            cluster = cluster + gone;
        v.write(v.clusterLba(kFirst), dots(kFirst, 0) + std::vector<std::uint8_t>(cluster.begin() + 64, cluster.end()));
        for (std::uint32_t i = 1; i < c.entryClusters; ++i)
            v.write(v.clusterLba(kFirst + i), cluster);
        for (std::uint32_t i = 0; i < c.chainClusters; ++i)
            v.setFat(kFirst + i, i + 1 < c.chainClusters ? kFirst + i + 1 : 0xFFFF);
        (void)TakeParseReadLosses();
        CPartInfo part;
        parse(v, part);
        std::uint32_t listed = 0;
        for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id)
            listed += nodePath(part, id).starts_with("/BIG/");
        EXPECT_EQ(listed, std::min(c.entryClusters, kLimitClusters) * 16 - 2);
        const std::vector<std::string> expected =
            c.told ? std::vector<std::string>{"/BIG: its cluster chain runs on past the 65,536 entries a folder can hold"}
                   : std::vector<std::string>{};
        EXPECT_EQ(takeTold(), expected);
        foundFiles()->FreeNodeTable(part);
        ClearFatVisitedDirs();
    }
}

// A deleted folder's first cluster may hold anything since. Data that
// repeats a short pattern (a flat colour of an uncompressed picture) reads
// slot by slot as sound entries more often than not: the deleted folder
// still lists nothing from it, and the live files stay.
TEST_F(FatWalkTest, ADeletedFolderOverwrittenWithAPatternListsNothingOfIt) {
    BootParams p;
    p.fat32 = true;
    p.fatSectors = 8;
    Volume v(p);
    v.writeRoot(file("A       TXT", 3, 10) + deleted(dir("OLD        ", 12)) + file("B       TXT", 4, 10));
    std::vector<std::uint8_t> pattern(512);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = std::array<std::uint8_t, 3>{0x82, 0x56, 0x8B}[i % 3];
    ASSERT_FALSE(IsFatDirSector(asBytes(pattern.data(), pattern.size()), DirTest::Walk));
    ASSERT_TRUE(IsFatDirStart(asBytes(pattern.data(), pattern.size()), false));  // as a live folder, it would read
    v.write(v.clusterLba(12), pattern);
    for (std::uint32_t c : {3, 4})
        v.chain({c});
    expectListing(v, {
        {"/A.TXT", "file 10" + startsAt(v, 3)},
        {"/!LD", "deleted-folder 0" + startsAt(v, 12)},
        {"/B.TXT", "file 10" + startsAt(v, 4)},
    });
}

// The claims on a volume's clusters: crossed chains make their files not
// whole. Entries by the dozen that all name one long chain would make the
// claims grow with entries times chain: past twice the volume's clusters
// they stop, and no file of the volume counts as whole.
TEST_F(FatWalkTest, ClaimsOfChainsCrossedAgainAndAgainAreBounded) {
    auto contested = [&](CPartInfo& part, const std::string& path) {
        CFileNode* n = findNode(part, path);
        DataRunList runs;
        EXPECT_TRUE(n && GetFatNodeRuns(part, runs, *n)) << path;
        MarkContestedRuns(part, *n, runs);
        return AnyRunUntrusted(runs);
    };
    for (const int crossing : {2, 60}) {
        SCOPED_TRACE(std::to_string(crossing) + " entries naming one chain");
        Volume v(BootParams{});  // FAT16, 1,024 FAT entries
        std::vector<std::uint8_t> root = file("ALONE   BIN", 300, 512);
        for (int i = 0; i < crossing; ++i)
            root = root + file("X" + std::to_string(1000 + i) + "   BIN", 100, 100 * 512);
        v.writeRoot(root);
        for (std::uint32_t c = 100; c < 199; ++c)
            v.setFat(c, c + 1);
        v.setFat(199, 0xFFFF);
        v.setFat(300, 0xFFFF);
        CPartInfo part;
        (void)parse(v, part);
        ASSERT_NE(part.tables->claims, nullptr);
        EXPECT_TRUE(contested(part, "/X1000.BIN"));
        EXPECT_EQ(part.tables->claims->Overrun(), crossing == 60);
        EXPECT_EQ(contested(part, "/ALONE.BIN"), crossing == 60) << "a file no chain crosses";
        foundFiles()->FreeNodeTable(part);
        ClearFatVisitedDirs();
    }
}

TEST_F(FatWalkTest, StopRequestEndsTheParse) {
    Volume v = fat16Volume();
    CPartInfo part;
    MemorySource disk(v.bytes);
    MakeFatPartInfo(part, view(v.bytes), disk, 0);
    platform::StatusWord run{platform::kStatusStopRequested};
    EXPECT_FALSE(ParseFatVolume(part, run, disk));
}

TEST_F(FatWalkTest, DeepNestingIsWalkedWithoutRecursion) {
    BootParams p;
    p.fat32 = true;
    p.fatSectors = 32;
    p.totalSectors = 8192;
    Volume v(p);
    const std::uint32_t depth = 300;
    v.writeRoot(dir("D          ", 3));
    for (std::uint32_t i = 0; i < depth; ++i) {
        std::uint32_t c = 3 + i;
        v.chain({c});
        v.write(v.clusterLba(c), dots(c, i == 0 ? 0 : c - 1) + dir("D          ", c + 1));
    }
    CPartInfo part;
    auto listing = parse(v, part);
    // The walk stops at its depth cap instead of following the chain of folders forever.
    EXPECT_GE(listing.size(), 200u);
    EXPECT_LE(listing.size(), depth + 1);
}

TEST_F(FatWalkTest, GarbageAndTruncatedVolumesEndQuietly) {
    for (bool fat32 : {false, true}) {
        BootParams p;
        p.fat32 = fat32;
        p.fatSectors = 8;
        p.totalSectors = 4096;
        Volume v(p);
        // Seeded noise over the FATs, the root and the data; every tenth
        // 32-byte slot looks like a directory entry pointing anywhere.
        std::uint32_t x = 12345;
        for (std::size_t i = 512 * p.reserved; i < v.bytes.size(); ++i) {
            x = x * 1103515245 + 12345;
            v.bytes[i] = static_cast<std::uint8_t>(x >> 16);
        }
        for (std::size_t at = v.rootLba() * 512; at + 32 <= v.bytes.size(); at += 320) {
            v.bytes[at] = 'A';
            v.bytes[at + 11] = (at / 320) % 3 == 0 ? 0x10 : 0x20;
        }
        for (std::size_t keep : {v.bytes.size(), v.bytes.size() / 3, std::size_t{512 * 6}}) {
            std::vector<std::uint8_t> cut(v.bytes.begin(), v.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
            MemorySource disk(cut);
            CPartInfo part;
            MakeFatPartInfo(part, view(cut), disk, 0);
            platform::StatusWord run{0};
            ClearFatVisitedDirs();
            EXPECT_TRUE(ParseFatVolume(part, run, disk)) << fat32 << " " << keep;
            EXPECT_LT(part.nodes().nodeCount, 20000u);
            DataRunList runs;
            for (std::uint32_t id = kRootNodeId + 1; id < part.nodes().nodeCount; ++id)
                if (CFileNode* n = foundFiles()->GetFileNode(part, id))
                    GetFatNodeRuns(part, runs, *n);
        }
    }
}

}  // namespace

namespace {

// A deleted file's freed chain is guessed from the free clusters after its
// first, never from a live file's; a live file's chain ends where its FAT
// entries end it, however much more its entry claims. FAT16 with 512-byte
// clusters, live files on clusters 10-12 and 20-99, and chains on 200-201
// (then a bad-cluster mark), 300-301 (then a free entry) and 400 (then a
// value past the volume). The volume is 2,048 sectors.
TEST(FatDeletedRunsTest, ADeletedFileTakesFreeClustersOnlyALiveOneItsChain) {
    Volume v(BootParams{});
    v.chain({10, 12});
    v.chain({11});
    for (std::uint32_t c = 20; c <= 99; ++c)
        v.setFat(c, c == 99 ? 0xFFFF : c + 1);
    v.setFat(200, 201);
    v.setFat(201, 0xFFF7);
    v.setFat(300, 301);
    v.setFat(400, 0x8000);
    MemorySource disk(v.bytes);
    CPartInfo part;
    ASSERT_TRUE(MakeFatPartInfo(part, view(v.bytes), disk, 0));
    platform::StatusWord run{0};
    ASSERT_TRUE(ReadFatTable(part, disk, run));
    struct Case {
        const char* what;
        std::uint32_t first, clusters;
        NodeKind kind;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want;  // {first cluster, clusters}
    };
    const Case cases[] = {
        {"around live clusters", 9, 5, kKindDeletedFile, {{9, 1}, {13, 4}}},
        {"its first cluster in use again", 11, 2, kKindDeletedFile, {}},
        {"past a long live file", 14, 8, kKindDeletedFile, {{14, 6}, {100, 2}}},
        {"free clusters run out at the volume's end", 1020, 8, kKindDeletedFile, {{1020, 4}}},
        {"a live file follows its chain", 10, 2, kKindFile, {{10, 1}, {12, 1}}},
        {"a live chain ends at its end-of-chain mark", 10, 8, kKindFile, {{10, 1}, {12, 1}}},
        {"a live chain ends at a bad-cluster mark", 200, 8, kKindFile, {{200, 2}}},
        {"a live chain ends at a free entry", 300, 8, kKindFile, {{300, 2}}},
        {"a live chain ends at a value past the volume", 400, 8, kKindFile, {{400, 1}}},
        {"a live file whose first cluster reads free was freed with the FAT", 14, 8, kKindFile,
         {{14, 6}, {100, 2}}},
        // Sizes past the whole volume: free clusters are no guess for them, a chain still is.
        {"a deleted file larger than the volume", 9, 4096, kKindDeletedFile, {}},
        {"a freed live file larger than the volume", 14, 4096, kKindFile, {}},
        {"a live chain whatever size its entry claims", 10, 4096, kKindFile, {{10, 1}, {12, 1}}},
    };
    for (const Case& c : cases) {
        CFileNode node{};
        node.startCluster = c.first;
        node.size = std::uint64_t{c.clusters} * 512 - 10;
        node.setKind(c.kind);
        DataRunList runs;
        EXPECT_EQ(GetFatNodeRuns(part, runs, node), !c.want.empty()) << c.what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got, want;
        for (const CDataRun& r : runs)
            got.emplace_back(r.startLba, r.sectorCount);
        for (auto [first, n] : c.want)
            want.emplace_back(v.clusterLba(first), n);
        EXPECT_EQ(got, want) << c.what;
        // Only a live file's lost chain is a guess that may hold another file's bytes.
        const bool lostChain = c.kind == kKindFile && FatEntry(asBytes(part.tables->fat, part.tables->fatSize), true,
                                                               c.first) == 0;
        EXPECT_EQ(AnyRunGuessed(runs), lostChain && !runs.empty()) << c.what;
    }
    part.tables->freeAll();
}

}  // namespace
