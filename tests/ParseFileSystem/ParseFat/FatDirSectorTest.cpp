/*
 * Checks the tests that decide whether bytes hold FAT directory entries, and the summary kept for
 * such a sector. Inputs are built from shortEntry, longEntries and deleteEntries, joined with +
 * and padded by sector. Each case compares IsFatDirSector, IsFatDirStart, the span scan, the
 * written-entry tests or AnalyseFatDirSector with an expected answer. SetFatDirDetect is global
 * state: the kind test turns it on and sets it back off before it ends.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ParseFileSystem/ParseFat/FatDirEntry.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"

using namespace fat;
using namespace fat_test;

namespace {

// Pads the entries with zeros to one 512-byte sector, so the zeros after the last entry act as its
// end mark. A list over 512 bytes would be cut.
std::vector<std::uint8_t> sector(std::vector<std::uint8_t> entries) {
    entries.resize(512, 0);
    return entries;
}

// The '.' and '..' entries, both with attribute 0x10 and size 0, naming the folder's own cluster
// and its parent's.
std::vector<std::uint8_t> dots(std::uint32_t own, std::uint32_t parent) {
    return shortEntry(".          ", 0x10, own, 0) + shortEntry("..         ", 0x10, parent, 0);
}

// A live file with attribute 0x20. The default size 100 gives it data, so cluster 0 makes it
// implausible.
std::vector<std::uint8_t> file(const std::string& name11, std::uint32_t cluster, std::uint32_t size = 100) {
    return shortEntry(name11, 0x20, cluster, size);
}

// One damaged name byte, date or long-name checksum is taken when two sound entries surround it.
// It is refused beside a single sound entry, when two of four entries are odd, or when the damage
// is a reserved attribute bit. A 64-byte chain with no padding passes as cut by the sector's end.
TEST(FatDirSectorTest, PlausibleDirectorySectors) {
    const std::u16string longName = u"Some longer name.docx";
    auto deletedLong = longEntries(longName, "SOMELO~1DOC") + file("SOMELO~1DOC", 9);
    deleteEntries(deletedLong);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool plausible;
    } cases[] = {
        {"dot entries and files", sector(dots(5, 0) + file("A       TXT", 6) + file("B       JPG", 7)), true},
        {"label first", sector(shortEntry("MY DISK    ", 0x08, 0, 0) + file("A       TXT", 6)), true},
        {"long name", sector(longEntries(longName, "SOMELO~1DOC") + file("SOMELO~1DOC", 9)), true},
        {"deleted long name", sector(deletedLong), true},
        {"deleted file", sector(file("\xE5OO     TXT", 0)), true},
        {"chain cut by the sector's end", longEntries(longName, "SOMELO~1DOC"), true},
        {"bytes after the end mark", [] { auto s = sector(file("A       TXT", 6)); s[100] = 1; return s; }(), false},
        {"file with data but no cluster", sector(file("A       TXT", 0)), false},
        {"live directory with a size", sector(shortEntry("DIR        ", 0x10, 5, 512)), false},
        {"forbidden name byte", sector(file("A*      TXT", 6)), false},
        {"control byte in extension", sector(file("A       T\x01T", 6)), false},
        {"reserved attribute bit", sector(shortEntry("A       TXT", 0x60, 6, 1)), false},
        {"month 13", sector(shortEntry("A       TXT", 0x20, 6, 1, (40 << 9) | (13 << 5) | 1)), false},
        {"hour 24", sector(shortEntry("A       TXT", 0x20, 6, 1, 0x5A21, 24 << 11)), false},
        {"blank first byte", sector(file(" A      TXT", 6)), false},
        {"label with a zero byte", sector(shortEntry(std::string("MY\0DISK    ", 11), 0x08, 0, 0)), false},
        {"long name to the wrong checksum",
         [&] { auto s = longEntries(longName, "SOMELO~1DOC"); s[32 + 13] ^= 1; return sector(s + file("SOMELO~1DOC", 9)); }(),
         false},
        {"long-name order gap", [&] { auto s = longEntries(longName, "SOMELO~1DOC"); s[32] = 0x43; return sector(s); }(), false},
        {"filler pattern", sector(std::vector<std::uint8_t>(32, 0xF6)), false},
        // The last 28 bytes of a JPEG at the start of its last sector, the
        // rest zeros: attribute 0x09 and a control byte after a byte >= 0x80.
        {"JPEG tail", sector({0x3B, 0x93, 0x05, 0xAB, 0xED, 0xBC, 0x41, 0xBD, 0x64, 0xA0, 0xD2, 0x09, 0x1A, 0xA1,
                              0x79, 0xA2, 0x02, 0xC5, 0x7B, 0x7C, 0x49, 0xB5, 0x6D, 0x07, 0x9E, 0xA7, 0xFF, 0xD9}),
         false},
        {"volume bit on a file", sector(shortEntry("A       TXT", 0x29, 6, 1)), false},
        {"control byte after a lead byte", sector(file("A\x93\x05     TXT", 6)), false},
        {"double-byte name", sector(file("\x93\x41\xE5\x5C    TXT", 6)), true},
        {"name in a one-byte code page", sector(file("CAF\x90 1  TXT", 6)), true},
        // One damaged name, date, time or long-name part among sound entries.
        {"':' in a name among sound entries", sector(dots(5, 0) + file("A:B     TXT", 6) + file("C       TXT", 7)),
         true},
        {"month 13 among sound entries",
         sector(file("A       TXT", 6) + shortEntry("B       TXT", 0x20, 7, 1, (40 << 9) | (13 << 5) | 1) +
                file("C       TXT", 8)),
         true},
        {"a long-name checksum among sound entries",
         [&] { auto s = longEntries(longName, "SOMELO~1DOC"); s[13] ^= 0x5A;
               // Byte 13 of the first long-name part is its checksum, so this part no longer
               // matches SOMELO~1DOC.
               return sector(file("A       TXT", 6) + s + file("SOMELO~1DOC", 9)); }(), true},
        {"an odd entry beside one sound one", sector(file("A       TXT", 6) + file("B:      TXT", 7)), false},
        {"two odd entries among sound ones",
         sector(file("A       TXT", 6) + file("B:      TXT", 7) + file("C       TXT", 8) + file("D?      TXT", 9)),
         false},
        {"a reserved attribute bit among sound entries",
         sector(file("A       TXT", 6) + shortEntry("B       TXT", 0x60, 7, 1) + file("C       TXT", 8)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFatDirSector(view(c.bytes)), c.plausible) << c.what;
}

// A folder that its parent entry (or the boot sector) names is read unless
// its first sector is plainly no folder: one odd entry among sound ones is
// damage to that entry.
TEST(FatDirSectorTest, AFolderStartTakesOddEntriesAmongSoundOnes) {
    // Repeatable pseudo-random bytes: a linear congruential step seeded with 68, keeping bits 16
    // to 23 of each state.
    std::vector<std::uint8_t> noise(512);
    std::uint32_t x = 68;
    for (auto& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    // Prose repeated and cut to 512 bytes, printable bytes that must not read as a folder even
    // when one may be empty.
    std::string words;
    while (words.size() < 512)
        words += "Dear reader, on 2019-05-03 the report said: ";
    std::vector<std::uint8_t> text(words.begin(), words.begin() + 512);
    auto odd = file("A:B     TXT", 7);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool mayBeEmpty;
        bool folder;
    } cases[] = {
        {"dot entries and a file with ':' in its name", sector(dots(5, 0) + odd + file("B       TXT", 8)), false,
         true},
        {"a long name to the wrong checksum",
         [&] { auto s = longEntries(u"Report of May.txt", "REPORT~1TXT"); s[13] ^= 0x5A;
               return sector(dots(5, 0) + s + file("REPORT~1TXT", 9)); }(), false, true},
        {"month 13 and a garbage deleted entry",
         sector(dots(5, 0) + shortEntry("A       TXT", 0x20, 6, 1, (40 << 9) | (13 << 5) | 1) +
                file("\xE5\x01*?<>|    ", 9)), false, true},
        {"as many odd entries as sound ones", sector(file("A       TXT", 6) + odd), true, true},
        {"more odd entries than sound ones", sector(file("A       TXT", 6) + odd + file("C?      TXT", 8)), true,
         false},
        {"an odd entry alone", sector(odd), true, false},
        {"an empty root", sector({}), true, true},
        {"a sub-folder's first sector of zeros", sector({}), false, false},
        {"entries, then bytes after the end mark", [] { auto s = sector(file("A       TXT", 6)); s[100] = 1;
                                                       // Two nonzero bytes past the end mark, at 100 and
                                                       // 200, rule the sector out as a folder start.
                                                       s[200] = 1; return s; }(), false, false},
        // A zero where an entry starts, sound entries after it: damage to that entry.
        {"an entry's first byte lost among sound ones",
         [] { auto s = sector(dots(5, 0) + file("A       TXT", 6) + file("B       TXT", 7) + file("C       TXT", 8));
              // Slot 3 is file B, so zeroing byte 96 turns it into an end mark with sound entries
              // still after it.
              s[3 * 32] = 0; return s; }(), false, true},
        // Stale entries after a zeroed end mark are an earlier use of the cluster.
        {"entries, a zeroed slot, stale entries", sector(file("A       TXT", 6) + std::vector<std::uint8_t>(32) +
                                                          file("B       TXT", 7) + file("C       TXT", 8)), false, true},
        {"random bytes", noise, true, false},
        {"text", text, true, false},
    };
    // With mayBeEmpty set, an all-zero sector is a folder and an odd entry is taken while odd
    // entries do not outnumber sound ones. Without it, a zero first sector is no folder.
    for (const auto& c : cases)
        EXPECT_EQ(IsFatDirStart(view(c.bytes), c.mayBeEmpty), c.folder) << c.what;
}

// A folder's entries after a stretch of zeros are its own (damage took the
// zeros); past its last entry only zeros, or bytes that are no entries.
// Decided in pieces as the clusters come, the spans are those of the whole.
TEST(FatDirSectorTest, EntriesAfterZerosFormSpansOfTheirOwn) {
    // zeros gives that many empty 32-byte slots. entries gives that many live files, named F10,
    // F11 and so on, with clusters from 6.
    const auto zeros = [](std::size_t slots) { return std::vector<std::uint8_t>(slots * 32, 0); };
    const auto entries = [](int count) {
        std::vector<std::uint8_t> out;
        for (int i = 0; i < count; ++i)
            out = out + file("F" + std::to_string(10 + i) + "     TXT", 6 + i);
        return out;
    };
    // The name needs two parts. Only the second is placed after the zeros, so that chain lacks its
    // start.
    const std::vector<std::uint8_t> cutName = longEntries(u"Cut by the zeros.txt", "CUTBYT~1TXT");
    // Two slots of bytes i*37+11 that the scan does not take as entries, so the file after them is
    // not resumed.
    std::vector<std::uint8_t> garbage(64);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each expected span is a half-open run of slot indices. Two entries, 16 zero slots, the one
    // remaining long-name part and its short entry give {0,2} and {18,20}.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Spans spans;
    } cases[] = {
        {"entries to the end of the bytes", entries(3), {{0, 3}}},
        {"entries, then zeros to the end", entries(3) + zeros(61), {{0, 3}}},
        {"a zeroed slot among entries", entries(3) + zeros(1) + entries(4) + zeros(8), {{0, 3}, {4, 8}}},
        {"a sector of zeros, a long name cut by it",
         entries(2) + zeros(16) + std::vector<std::uint8_t>(cutName.begin() + 32, cutName.end()) +
             file("CUTBYT~1TXT", 9) + zeros(4),
         {{0, 2}, {18, 20}}},
        {"zeros first, then entries", zeros(16) + entries(2), {{0, 0}, {16, 18}}},
        {"a deleted entry alone after zeros", entries(1) + zeros(15) + file("\xE5OST    TXT", 0, 0) + zeros(15),
         {{0, 1}, {16, 17}}},
        {"zeros, then bytes that are no entries", entries(2) + zeros(14) + garbage + entries(1), {{0, 2}}},
        {"two stretches of zeros", entries(1) + zeros(2) + entries(1) + zeros(20) + entries(2), {{0, 1}, {3, 4}, {24, 26}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ByteView bytes = view(c.bytes);
        FatDirSpans whole = FindFatDirSpans(bytes);
        Spans got;
        for (const FatDirSpan& span : whole.spans)
            got.emplace_back(span.from, span.to);
        EXPECT_EQ(got, c.spans);
        // Expected exactly when there is more than one span and the last holds a slot. "Zeros
        // first, then entries" gives {0,0},{16,18} and so true.
        EXPECT_EQ(whole.zerosHideEntries(), c.spans.size() > 1 && c.spans.back().second > c.spans.back().first);
        // The same, 64 bytes at a time.
        FatDirSpans pieces;
        // Prefixes growing by 64 bytes are scanned with true into one shared FatDirSpans, then the
        // whole buffer with false. The spans must match the one-shot result.
        for (std::size_t end = 64; end < bytes.size(); end += 64)
            ScanFatDirSpans(bytes.first(end), true, pieces);
        ScanFatDirSpans(bytes, false, pieces);
        Spans byPieces;
        for (const FatDirSpan& span : pieces.spans)
            byPieces.emplace_back(span.from, span.to);
        EXPECT_EQ(byPieces, c.spans);
    }
}

// Past a folder's end mark only what a file system writes is an entry:
// each field of a sound entry changed as old bytes (text, a file's data)
// would have it fails, and text that passes the slot tests begins no
// entries again after zeros. Double-byte names (CP936: a second byte in
// lower case or '[') and deleted names pass as written.
TEST(FatDirSectorTest, EntriesPastTheEndAreWrittenOnes) {
    const auto changed = withByte;
    // A live file with cluster 1234 and 5000 bytes, the base that each one-byte change below
    // starts from.
    const std::vector<std::uint8_t> sound = file("REPORT  TXT", 1234, 5000);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> entry;
        bool written;
    } cases[] = {
        {"a sound entry", sound, true},
        {"its case flags", changed(sound, 12, 0x18), true},
        {"deleted", changed(sound, 0, 0xE5), true},
        {"a folder", shortEntry("PHOTOS     ", 0x10, 77, 0), true},
        {"a CP936 name, a second byte in lower case", shortEntry("\xB0\x61\xC4\x5B    TXT", 0x20, 9, 10), true},
        {"deleted, its second byte a CP936 one", shortEntry("\xE5\x61      TXT", 0x20, 9, 10), true},
        {"attribute: a reserved bit", changed(sound, 11, 0x60), false},
        {"attribute: the volume bit", changed(sound, 11, 0x28), false},
        {"a folder with a size", shortEntry("PHOTOS     ", 0x10, 77, 9), false},
        {"case byte: another bit", changed(sound, 12, 0x20), false},
        {"creation tenths past 199", changed(sound, 13, 200), false},
        {"the start's high word past 28 bits", changed(sound, 21, 0x10), false},
        {"a name in lower case", changed(sound, 1, 'e'), false},
        {"a ';' in the name", changed(sound, 2, ';'), false},
        {"a blank inside the name", changed(sound, 2, ' '), false},
        {"a '.' in the extension", changed(sound, 9, '.'), false},
        {"a control byte", changed(sound, 3, 0x1B), false},
        {"a blank first", changed(sound, 0, ' '), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsWrittenFatShortEntry(view(c.entry)), c.written);
    }
    // Text as a cluster of a CSV file leaves it: these 32 bytes pass the
    // slot tests (a name, a valid date and time, a file's attribute).
    const std::vector<std::uint8_t> text = textPassingAsEntry();
    // Under DirTest::Walk the text passes as a slot, yet it is refused as a written entry.
    EXPECT_TRUE(CheckFatShortEntry(view(text), DirTest::Walk));
    EXPECT_FALSE(IsWrittenFatShortEntry(view(text)));
    const std::vector<std::uint8_t> zeros(16 * 32, 0);
    // File A is at slot 0, zeros fill slots 1 to 16, and the candidate is at slot 17. Entries
    // resume there only for the written entry, not for the text.
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "an entry after zeros" : "text after zeros");
        const std::vector<std::uint8_t> bytes = file("A       TXT", 5) + zeros + (written ? sound : text) + zeros;
        bool open = false;
        EXPECT_EQ(FatEntriesResumeAt(view(bytes), 17, false, open), written);
    }
    // A long name's parts: one checksum, that of their short entry's name
    // (a deleted one's with some first byte); type and cluster fields 0.
    const std::vector<std::uint8_t> named = longEntries(u"A long report name.txt", "ALONGR~1TXT") +
                                            file("ALONGR~1TXT", 50, 10);
    // Every 32-byte slot but the short entry at the end is a long-name part.
    const std::size_t parts = named.size() / 32 - 1;
    std::vector<std::uint8_t> gone = named;
    deleteEntries(gone);
    EXPECT_TRUE(WrittenFatLongParts(view(named), 0, parts));
    EXPECT_TRUE(WrittenFatLongParts(view(gone), 0, parts));
    // Offsets 12, 13 and 26 of the first part are its type, checksum and first-cluster fields.
    // Flipping bits in any one must fail.
    for (const std::size_t at : {std::size_t{12}, std::size_t{13}, std::size_t{26}}) {
        SCOPED_TRACE(at);
        std::vector<std::uint8_t> odd = named;
        odd[at] ^= 0x41;
        EXPECT_FALSE(WrittenFatLongParts(view(odd), 0, parts));
    }
    // Changing a byte of the short entry's name leaves the parts holding the checksum of some
    // other name.
    std::vector<std::uint8_t> otherName = named;
    otherName[parts * 32 + 3] ^= 1;
    EXPECT_FALSE(WrittenFatLongParts(view(otherName), 0, parts));
}

// With detection off the call fails and kind stays 0. With it on, a folder sector gives
// kKindFatDirSector and an all-zero sector gives kKindNotStructure.
TEST(FatDirSectorTest, KindFollowsTheDetectionFlag) {
    auto dir = sector(dots(5, 0) + file("A       TXT", 6));
    std::uint8_t kind = 0;
    SetFatDirDetect(false);
    EXPECT_FALSE(GetFatDirSectorKind(view(dir), kind));
    EXPECT_EQ(kind, 0);
    SetFatDirDetect(true);
    EXPECT_TRUE(GetFatDirSectorKind(view(dir), kind));
    EXPECT_EQ(kind, kKindFatDirSector);
    EXPECT_FALSE(GetFatDirSectorKind(view(std::vector<std::uint8_t>(512, 0)), kind)) << "empty sector";
    EXPECT_EQ(kind, kKindNotStructure);
    // A 32-byte pattern of data repeated reads as entries slot by slot;
    // with one slot odd it must still hold as a folder's summary.
    std::vector<std::uint8_t> pattern;
    // Sixteen copies of one entry with cluster 0x2355, slot 7 holding ':' names. Each slot looks
    // like an entry, yet the sector is refused, while the real folder with one ':' name next to it
    // is taken.
    for (int i = 0; i < 16; ++i)
        pattern = pattern + (i == 7 ? file("U:U:U:U:U:U", 0x2355) : file("U#U#U#U#U#U", 0x2355));
    EXPECT_FALSE(GetFatDirSectorKind(view(pattern), kind)) << "a repeated pattern";
    EXPECT_TRUE(GetFatDirSectorKind(view(sector(dots(5, 0) + file("A:B     TXT", 6) + file("C       TXT", 7))), kind));
    // Leaves the global flag off, the state this test set at its start.
    SetFatDirDetect(false);
}

TEST(FatDirSectorTest, AnalyseSummarisesTheSector) {
    // Dot entries naming 0x12345 and 0x20, a two-part long name with its file at 0x30000, a
    // sub-folder at 0x40, a deleted file at 0x50000 and an empty file.
    auto dir = sector(dots(0x12345, 0x00020) + longEntries(u"A longer name.txt", "ALONGE~1TXT") +
                      file("ALONGE~1TXT", 0x30000) + shortEntry("SUB        ", 0x10, 0x40, 0) +
                      file("\xE5" "GONE   TXT", 0x50000) + file("EMPTY   TXT", 0, 0));
    CFatDirSectorInfo info;
    ASSERT_TRUE(AnalyseFatDirSector(view(dir), info));
    EXPECT_EQ(info.kind, 2u);
    EXPECT_EQ(info.ownCluster, 0x12345u);
    EXPECT_EQ(info.parentCluster, 0x20u);
    // The deleted file's 0x50000 is not taken as the largest cluster.
    EXPECT_EQ(info.largestCluster, 0x30000u);
    EXPECT_EQ(info.entries, 4);
    EXPECT_EQ(info.longNameEntries, 2);
    EXPECT_EQ(info.subDirs, 1);
    EXPECT_EQ(info.time, PackFatDateTime(0x5A21, 0x51DD));

    // Kind is in byte 0 and the clusters are little-endian: own 0x12345 as 45 23 01 from byte 8,
    // and parent from byte 12. Largest 0x30000 starts at byte 20, putting its 03 at byte 22. The
    // three counts follow at bytes 24, 25 and 26.
    auto bytes = EncodeFatDirSectorInfo(info);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[8], 0x45);
    EXPECT_EQ(bytes[10], 0x01);
    EXPECT_EQ(bytes[12], 0x20);
    EXPECT_EQ(bytes[22], 0x03);
    EXPECT_EQ(bytes[24], 4);
    EXPECT_EQ(bytes[25], 2);
    EXPECT_EQ(bytes[26], 1);
    CFatDirSectorInfo back;
    ASSERT_TRUE(DecodeFatDirSectorInfo(asBytes(bytes.data(), bytes.size()), back));
    EXPECT_EQ(EncodeFatDirSectorInfo(back), bytes);
}

// A root with its label first gives kind 1 and plain entries give kind 3. Refused are dot entries
// naming one cluster, a cluster used twice, a label after dot entries, two later labels, cluster
// 1, a cluster past 28 bits, and a sector with only the dot entries.
TEST(FatDirSectorTest, AnalyseRejectsImplausibleSectors) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
        std::uint32_t kind;
    } cases[] = {
        {"root with label", sector(shortEntry("MY DISK    ", 0x08, 0, 0) + file("A       TXT", 6)), true, 1},
        {"plain entries", sector(file("A       TXT", 6) + file("B       TXT", 7)), true, 3},
        {"dot entries naming one cluster", sector(dots(7, 7) + file("A       TXT", 9)), false, 0},
        {"a cluster twice", sector(file("A       TXT", 6) + file("B       TXT", 6)), false, 0},
        {"label in a dot sector", sector(dots(5, 0) + shortEntry("MY DISK    ", 0x08, 0, 0) + file("A       TXT", 6)),
         false, 0},
        {"two later labels", sector(file("A       TXT", 6) + shortEntry("L1         ", 0x08, 0, 0) +
                                    shortEntry("L2         ", 0x08, 0, 0)), false, 0},
        {"cluster 1", sector(file("A       TXT", 1)), false, 0},
        {"cluster above 28 bits", sector(file("A       TXT", 0x10000002)), false, 0},
        {"no short entry", sector(dots(5, 0)), false, 0},
    };
    for (const auto& c : cases) {
        CFatDirSectorInfo info;
        EXPECT_EQ(AnalyseFatDirSector(view(c.bytes), info), c.accepted) << c.what;
        // Kind is checked only for accepted sectors, so the 0 in refused cases is never compared.
        if (c.accepted) {
            EXPECT_EQ(info.kind, c.kind) << c.what;
        }
    }
}

}  // namespace
