#include <gtest/gtest.h>

#include <string>

#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseExfat/ExfatDirSummary.h"
#include "ParseFileSystem/ParseExfat/ExfatEntries.h"
#include "ParseFileSystem/ParseExfat/ExfatEntrySet.h"
#include "tests/ParseFileSystem/ParseExfat/ExfatTestVolume.h"
#include "tests/ParseFileSystem/ParseExfat/RealSectors.h"

namespace exfat_test {
namespace {

using namespace exfat;

Bytes sector(const char* hex) {
    Bytes s = fromHex(hex);
    s.resize(512, std::byte{0});
    return s;
}

// Slot `slot` of a sector, replaced by `entry` (32 bytes).
Bytes withSlot(Bytes s, std::size_t slot, const Bytes& entry) {
    std::copy(entry.begin(), entry.begin() + 32, s.begin() + slot * 32);
    return s;
}

Bytes entryOfType(std::uint8_t type) {
    Bytes e(32, std::byte{0});
    e[0] = std::byte{type};
    return e;
}

// A sector of only file-set entries: entries from `sets` back to back, name
// entries in every slot left.
Bytes fillWithNames(Bytes s, std::size_t fromSlot) {
    for (std::size_t slot = fromSlot; slot < 16; ++slot)
        s = withSlot(s, slot, fromHex("c100410042004300440045004600470048004900500051005200530054005500"));
    return s;
}

TEST(ExfatSectorTest, LabelEntryCases) {
    Bytes label = fromHex(kRealRootSector);
    label.resize(32);
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        bool accepted;
    } cases[] = {
        {"real label", 0, 0x83, true},
        {"deleted label", 0, 0x03, true},
        {"no characters", 1, 0, false},  // bytes after the count are not 0
        {"16 characters", 1, 16, false},
        {"a 0 among the counted characters", 4, 0, false},
        {"a byte after the characters", 31, 1, false},
        {"file entry type", 0, 0x85, false},
    };
    for (const Case& c : cases) {
        Bytes e = label;
        e[c.offset] = std::byte{c.value};
        EXPECT_EQ(IsExfatLabelEntry(ByteView(e)), c.accepted) << c.what;
    }
    Bytes empty = entryOfType(0x83);
    EXPECT_TRUE(IsExfatLabelEntry(ByteView(empty))) << "fresh volume: label entry without characters";
}

TEST(ExfatSectorTest, DirectorySectorCases) {
    const Bytes root = sector(kRealRootSector);
    const Bytes second = sector(kRealRootSecond);
    const Bytes subdir = sector(kRealSubdirSector);
    // A sector that ends inside its only set: file and stream, then names to slot 15.
    Bytes tail = fillWithNames(subdir, 2);
    tail[1] = std::byte{17};  // a long name still to come
    struct Case {
        const char* what;
        std::uint32_t slot;
        Bytes bytes;
        bool accepted;
    } cases[] = {
        {"real root from slot 3", 3, root, true},
        {"real root from slot 0", 0, root, true},
        {"deleted set", 0, second, true},
        {"sub-directory", 0, subdir, true},
        {"only name entries", 0, fillWithNames(sector(""), 0), false},
        {"empty sector", 0, sector(""), false},
        {"set runs past the sector", 0, tail, true},
        {"two open sets", 0, withSlot(tail, 3, fromHex(kRealSubdirSector)), false},
        {"unknown type", 0, withSlot(subdir, 3, entryOfType(0x20)), false},
        {"file entry without stream", 0, withSlot(subdir, 1, entryOfType(0xC1)), false},
        {"label inside a set", 0, withSlot(subdir, 1, fromHex(kRealRootSector)), false},
        {"bitmap entry at slot 5", 3, withSlot(root, 5, entryOfType(0x81)), false},
        {"label without characters at slot 0", 0, withSlot(root, 0, entryOfType(0x83)), true},
        {"slot 16", 16, root, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsExfatDirSector(c.slot, ByteView(c.bytes)), c.accepted) << c.what;
}

TEST(ExfatSectorTest, FileSetAndRootSectorCases) {
    const Bytes subdir = sector(kRealSubdirSector);
    Bytes names = fillWithNames(sector(""), 0);
    Bytes streamFirst = withSlot(names, 0, entryOfType(0xC0));
    Bytes fileLast = withSlot(names, 15, entryOfType(0x85));
    Bytes fileThenName = withSlot(names, 4, entryOfType(0x85));
    Bytes twoFiles = withSlot(withSlot(withSlot(names, 0, entryOfType(0x85)), 1, entryOfType(0xC0)), 15,
                              entryOfType(0x05));
    Bytes strayStream = withSlot(names, 7, entryOfType(0x40));
    EXPECT_TRUE(IsExfatFileSet(ByteView(names)));
    EXPECT_TRUE(IsExfatFileSet(ByteView(streamFirst)));
    EXPECT_TRUE(IsExfatFileSet(ByteView(fileLast)));
    EXPECT_FALSE(IsExfatFileSet(ByteView(fileThenName)));
    EXPECT_FALSE(IsExfatFileSet(ByteView(twoFiles)));
    EXPECT_FALSE(IsExfatFileSet(ByteView(strayStream)));
    EXPECT_FALSE(IsExfatFileSet(ByteView(subdir))) << "end entries are not set entries";

    EXPECT_TRUE(IsExfatRootSector(ByteView(sector(kRealRootSector))));
    EXPECT_FALSE(IsExfatRootSector(ByteView(sector(kRealSubdirSector))));
    Bytes fresh = sector(kRealRootSector);
    std::fill(fresh.begin() + 96, fresh.end(), std::byte{0});
    EXPECT_FALSE(IsExfatRootSector(ByteView(fresh))) << "no entry set yet";
}

struct SeenSet {
    std::string name;
    ExfatEntrySet set;
};

std::vector<SeenSet> setsOf(const Bytes& bytes, bool* ended = nullptr, bool pastDamagedEnd = false) {
    std::vector<SeenSet> seen;
    bool end = ForEachExfatEntrySet(ByteView(bytes), [&](const ExfatEntrySet& s) {
        seen.push_back({utf16ToUtf8(s.name), s});
        return true;
    }, pastDamagedEnd);
    if (ended)
        *ended = end;
    return seen;
}

TEST(ExfatEntrySetTest, RealSetsGiveNamesClustersAndKinds) {
    bool ended = false;
    auto root = setsOf(concat({sector(kRealRootSector), sector(kRealRootSecond)}), &ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root[0].name, "a.txt");
    EXPECT_EQ(root[0].set.firstCluster, 6u);
    EXPECT_EQ(root[0].set.validLength, 6u);
    EXPECT_TRUE(root[0].set.contiguous);
    EXPECT_EQ(root[1].name, "a rather long file name.bin");
    EXPECT_EQ(root[1].set.validLength, 10000u);
    EXPECT_EQ(root[2].name, "\xe7\x85\xa7\xe7\x89\x87\xe4\xb8\x80.jpg");  // 照片一.jpg
    EXPECT_EQ(root[3].name, "Photos");
    EXPECT_TRUE(root[3].set.directory);
    EXPECT_FALSE(root[3].set.deleted);
    EXPECT_EQ(root[3].set.validLength, 4096u);
    EXPECT_EQ(root[4].name, "gone.txt");
    EXPECT_TRUE(root[4].set.deleted);
    EXPECT_EQ(root[4].set.firstCluster, 13u);
    EXPECT_EQ(root[4].set.ctime, ExfatTimePacked(0x5d8c, 0x7bae, 0));
}

TEST(ExfatEntrySetTest, SetEdges) {
    SetSpec plain;
    plain.cluster = 9;
    plain.length = 100;
    // 18 name entries (270 characters): the set closes with the 255 read before the 18th.
    std::u16string longName(270, u'x');
    auto cut = setsOf(fileSet(longName, plain));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].set.name.size(), 255u);

    // Exactly 259 characters fit.
    auto full = setsOf(fileSet(std::u16string(259, u'y'), plain));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].set.name.size(), 259u);

    // A vendor entry counted among the secondaries after the names does not lose the set.
    SetSpec vendor = plain;
    vendor.secondaryCount = 3;
    Bytes withVendor = concat({fileSet(u"camera.mp4", vendor), entryOfType(0xE0), fileSet(u"next.jpg", plain)});
    auto v = setsOf(withVendor);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].name, "camera.mp4");
    EXPECT_EQ(v[1].name, "next.jpg");

    // Entries after an end entry are not read; a set cut by the end of the
    // bytes keeps the name read before it, and its stream.
    auto stopped = setsOf(concat({fileSet(u"a", plain), Bytes(32, std::byte{0}), fileSet(u"b", plain)}));
    EXPECT_EQ(stopped.size(), 1u);
    Bytes partial = fileSet(u"a long name of twenty", plain);
    partial.resize(partial.size() - 32);
    bool ended = true;
    auto shortened = setsOf(partial, &ended);
    ASSERT_EQ(shortened.size(), 1u);
    EXPECT_EQ(shortened[0].set.read, SetRead::NameCut);
    EXPECT_EQ(shortened[0].name, "a long name of ");
    EXPECT_EQ(shortened[0].set.firstCluster, 9u);
    EXPECT_FALSE(ended);
    partial.resize(32);
    EXPECT_TRUE(setsOf(partial).empty()) << "a file entry alone at the end";

    // A name entry whose first character is 0 gives no name.
    Bytes unnamed = fileSet(u"z", plain);
    unnamed[66] = std::byte{0};
    auto nameless = setsOf(unnamed);
    ASSERT_EQ(nameless.size(), 1u);
    EXPECT_EQ(nameless[0].set.read, SetRead::NameCut);
    EXPECT_EQ(nameless[0].name, "");

    SetSpec chained = plain;
    chained.contiguous = false;
    EXPECT_FALSE(setsOf(fileSet(u"frag.mov", chained))[0].set.contiguous);
}

// One type byte damaged in the middle of a folder: a, b.txt and c, then the
// folder's end. A type 0x00 with other bytes after it is a damaged slot, not
// the end, where the walk reads past such an end; a first entry of another
// type followed by a stream entry still opens its set, whole when the set's
// checksum holds with it as a file entry.
TEST(ExfatEntrySetTest, OneDamagedTypeByteCostsOnlyItsEntry) {
    SetSpec plain;
    plain.cluster = 9;
    plain.length = 100;
    SetSpec gone = plain;
    gone.deleted = true;
    const Bytes a = fileSet(u"a", plain), c = fileSet(u"c", plain);
    constexpr std::size_t kB = 96;  // where b.txt's set starts
    struct Case {
        const char* what;
        bool deleted;            // b.txt's set is a deleted one
        std::size_t at;          // the byte changed, from b.txt's set
        std::uint8_t value;
        bool pastDamagedEnd;
        std::string seen;        // name:how read, of every set given
    };
    const Case cases[] = {
        {"file entry's type 0x00", false, 0, 0x00, true, "a:W b.txt:W+ c:W"},
        {"file entry's type 0x00, the walk stops at any end", false, 0, 0x00, false, "a:W"},
        {"stream entry's type 0x00", false, 32, 0x00, true, "a:W :S c:W"},
        {"name entry's type 0x00", false, 64, 0x00, true, "a:W :N c:W"},
        {"file entry's type 0x84", false, 0, 0x84, false, "a:W b.txt:W+ c:W"},
        {"file entry's type 0x86", false, 0, 0x86, false, "a:W b.txt:W+ c:W"},
        {"file entry's type 0x81", false, 0, 0x81, false, "a:W b.txt:W+ c:W"},
        {"file entry's type 0xC0", false, 0, 0xC0, false, "a:W b.txt:W+ c:W"},
        {"file entry's type 0xFF", false, 0, 0xFF, true, "a:W b.txt:W+ c:W"},
        {"deleted file entry's type 0x04", true, 0, 0x04, false, "a:W b.txt:W+d c:W"},
        // The checksum cannot prove it: read by its stream and name entries.
        {"file entry's type 0x84 and a time byte", false, 0, 0x84, false, "a:W b.txt:O c:W"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes bytes = concat({a, fileSet(u"b.txt", k.deleted ? gone : plain), c, Bytes(64, std::byte{0})});
        bytes[kB + k.at] = std::byte{k.value};
        if (std::string(k.what).find("time byte") != std::string::npos)
            bytes[kB + 8] ^= std::byte{1};
        bool ended = false;
        std::string seen;
        for (const SeenSet& s : setsOf(bytes, &ended, k.pastDamagedEnd)) {
            const char how[] = {'W', 'N', 'S', 'O'};
            seen += (seen.empty() ? "" : " ") + s.name + ":" + how[static_cast<int>(s.set.read)] +
                    (s.set.oddPrimary && s.set.read == SetRead::Whole ? "+" : "") + (s.set.deleted ? "d" : "");
        }
        EXPECT_EQ(seen, k.seen);
        EXPECT_TRUE(ended) << "the zeros after c end the folder";
    }
    EXPECT_TRUE(IsExfatCleanEnd(ByteView(concat({a, Bytes(64, std::byte{0})})), 3));
    EXPECT_FALSE(IsExfatCleanEnd(ByteView(concat({a, Bytes(32, std::byte{0}), c})), 3));
    EXPECT_TRUE(ExfatSetChecksumHolds(ByteView(a), 0));
    EXPECT_FALSE(ExfatSetChecksumHolds(ByteView(a).first(64), 0)) << "the set runs past the bytes";
}

// Zeros with entries after them in a folder read past its end: a whole
// sector of them is a sector the device gave as zeros, and the sets after
// it are the folder's; fewer are the folder's end entry, and the sets
// after it were left there. A sector is 16 entries; a set of a short name
// takes 3, of a name of 16 to 30 characters 4.
TEST(ExfatEntrySetTest, ZerosAreASectorLostOrTheFoldersEnd) {
    SetSpec plain;
    plain.cluster = 9;
    plain.length = 100;
    auto set = [&](const char* name) { return fileSet(utf8ToUtf16(name), plain); };
    auto zeros = [](std::size_t slots) { return Bytes(slots * 32, std::byte{0}); };
    const Bytes head = concat({set("a"), set("f1"), set("f2"), set("f3"), zeros(2)});  // zeros from slot 12
    // 14 entries, then b's file and stream entries, its two name entries in the next sector.
    const Bytes beforeB = concat({set("a-sixteen-chars!"), set("f1"), set("f2"), set("f3-sixteen-chars")});
    const Bytes b = set("b-of-a-long-name");
    Bytes noFileEntry = set("c");
    std::fill_n(noFileEntry.begin(), 32, std::byte{0});
    struct Case {
        const char* what;
        Bytes bytes;
        std::string seen;     // name:how read, Z past zeros, E past the end, x cut by zeros
        std::size_t zerosAt;  // the first zero entry, for the sets past zeros
    };
    const Case cases[] = {
        {"an end entry, then a set left there", concat({set("a"), zeros(1), set("c"), zeros(16)}), "a:W c:WE", 3},
        {"end entries across a sector's start, then a set", concat({head, zeros(4), set("c"), zeros(16)}),
         "a:W f1:W f2:W f3:W c:WE", 12},
        {"a sector of zeros between sets", concat({head, zeros(18), set("c"), zeros(16)}), "a:W f1:W f2:W f3:W c:WZ",
         12},
        {"a sector of zeros in a set, a set after it",
         concat({beforeB, Bytes(b.begin(), b.begin() + 64), zeros(16), set("c"), zeros(16)}),
         "a-sixteen-chars!:W f1:W f2:W f3-sixteen-chars:W :Nx c:WZ", 16},
        {"a sector of zeros took a file entry", concat({head, zeros(17), noFileEntry, set("d"), zeros(16)}),
         "a:W f1:W f2:W f3:W c:OZ d:WZ", 12},
        {"past an end entry, a sector of zeros keeps what follows left there",
         concat({set("a"), zeros(1), set("old"), zeros(28), set("c"), zeros(16)}), "a:W old:WE c:WE", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bool ended = false;
        std::string seen;
        for (const SeenSet& s : setsOf(k.bytes, &ended, true)) {
            const char how[] = {'W', 'N', 'S', 'O'};
            seen += (seen.empty() ? "" : " ") + s.name + ":" + how[static_cast<int>(s.set.read)] +
                    (s.set.pastZeros ? "Z" : "") + (s.set.pastEnd ? "E" : "") + (s.set.cutByZeros ? "x" : "");
            if (s.set.pastZeros || s.set.pastEnd) {
                EXPECT_EQ(s.set.zerosAt, k.zerosAt * 32) << s.name;
            }
            EXPECT_EQ(s.set.checksumHolds, s.set.read == SetRead::Whole) << s.name;
        }
        EXPECT_EQ(seen, k.seen);
        EXPECT_TRUE(ended);
    }
    Bytes flipped = set("a");
    flipped[32 + 26] ^= std::byte{0x10};  // bit 20 of its data length
    EXPECT_FALSE(setsOf(flipped)[0].set.checksumHolds);
}

TEST(ExfatEntrySetTest, TimesArePackedFromDateAndTimeFields) {
    PackedTime t = ExfatTimePacked((46 << 9) | (12 << 5) | 12, (15 << 11) | (29 << 5) | 14, 0);
    EXPECT_EQ(FormatPackedTimeIso(t), "2026-12-12 15:29:28");
    EXPECT_EQ(ExfatTimePacked(0x5d8c, 0x7bae, 0), t);
    SetSpec s;
    s.date = (41 << 9) | (2 << 5) | 28;
    s.time = (23 << 11) | (59 << 5) | 29;
    auto sets = setsOf(fileSet(u"t", s));
    EXPECT_EQ(FormatPackedTimeIso(sets[0].set.ctime), "2021-02-28 23:59:58");
    EXPECT_EQ(sets[0].set.mtime, sets[0].set.ctime);
}

// The 10 ms increment of each time adds its whole seconds (the node keeps no
// fraction: 22 s and 140 give 23, as 23.40 s is shown in seconds); one past
// 199 is damage and adds nothing. Creation and modification each read their
// own byte, in the parse's entry sets and in the lost-volume summaries alike.
TEST(ExfatEntrySetTest, TenMsIncrementsAddTheirWholeSeconds) {
    const std::uint16_t at20h35m22s = (20 << 11) | (35 << 5) | 11;
    const std::uint16_t at23h59m58s = (23 << 11) | (59 << 5) | 29;
    const struct {
        std::uint16_t time;
        std::uint8_t createTenMs;
        std::uint8_t modifyTenMs;
        const char* ctime;
        const char* mtime;
    } cases[] = {
        {at20h35m22s, 0, 0, "2024-05-17 20:35:22", "2024-05-17 20:35:22"},
        {at20h35m22s, 140, 0, "2024-05-17 20:35:23", "2024-05-17 20:35:22"},
        {at20h35m22s, 0, 140, "2024-05-17 20:35:22", "2024-05-17 20:35:23"},
        {at20h35m22s, 99, 100, "2024-05-17 20:35:22", "2024-05-17 20:35:23"},
        {at20h35m22s, 199, 1, "2024-05-17 20:35:23", "2024-05-17 20:35:22"},
        {at20h35m22s, 200, 255, "2024-05-17 20:35:22", "2024-05-17 20:35:22"},
        {at23h59m58s, 150, 199, "2024-05-17 23:59:59", "2024-05-17 23:59:59"},
    };
    for (const auto& c : cases) {
        SetSpec spec;
        spec.time = c.time;
        spec.createTenMs = c.createTenMs;
        spec.modifyTenMs = c.modifyTenMs;
        const Bytes set = fileSet(u"t.jpg", spec);
        const std::string what = std::to_string(c.createTenMs) + "/" + std::to_string(c.modifyTenMs);
        auto sets = setsOf(set);
        ASSERT_EQ(sets.size(), 1u) << what;
        EXPECT_TRUE(sets[0].set.checksumHolds) << what;
        EXPECT_EQ(FormatPackedTimeIso(sets[0].set.ctime), c.ctime) << what;
        EXPECT_EQ(FormatPackedTimeIso(sets[0].set.mtime), c.mtime) << what;
        Bytes run = set;
        run.resize(exfat::kSectorSize, std::byte{0});
        CExfatDirInfo summary;
        SummariseExfatDir(ByteView(run), summary);
        ASSERT_EQ(summary.childCount, 1u) << what;
        EXPECT_EQ(FormatPackedTimeIso(WidenPackedTime(summary.children[0].creationTime)), c.ctime) << what;
    }
}

}  // namespace
}  // namespace exfat_test
