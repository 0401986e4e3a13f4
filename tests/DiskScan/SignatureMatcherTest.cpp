/*
 * Tests MatchSectorSignature, which reads one 512-byte sector and reports a file type id or
 * FileTypeId::None, along with IsDwgVersionHeader and the exFAT run state that persists between
 * calls. Sectors are built by makeSector from a fill byte with pieces copied over it, so each
 * header carries only the bytes its case needs. rows() gives one matching sector per header,
 * NearMissesMatchNothing alters one field of many of them, and EarlierRowsWin pins which check
 * wins where two headers overlap. ExfatRunTest replaces three parser predicates in parserTests()
 * with simple byte tests and restores them afterwards. It resets the last directory LBA around
 * each test because that value carries over from one match to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Base/FileTypeId.h"
#include "DiskScan/ParserTests.h"
#include "DiskScan/SectorInfo.h"
#include "DiskScan/SignatureMatcher.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

// A run of bytes copied at offset; makeSector does no bounds check, so offset plus the byte count
// must stay within 512.
struct Piece {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

// The default fill of 0x11 leaves every byte a piece does not set non-zero, so rows that need
// zeros (cab, psd, bmp, dwg) write them explicitly; pieces are copied in order, so a later one
// overwrites an earlier one where they overlap.
Sector makeSector(std::initializer_list<Piece> pieces, std::uint8_t fill = 0x11) {
    Sector s;
    s.fill(fill);
    for (const Piece& p : pieces)
        std::memcpy(s.data() + p.offset, p.bytes.data(), p.bytes.size());
    return s;
}

// Copies the string's characters without a terminating NUL.
std::vector<std::uint8_t> txt(const std::string& t) { return {t.begin(), t.end()}; }

// Checks on every call that the returned flag agrees with type not being FileTypeId::None, then
// returns the type; lba defaults to 100 and matters only to the exFAT run tracking exercised by
// ExfatRunTest.
int match(const Sector& s, std::uint64_t lba = 100) {
    int type = -1;
    const bool found = MatchSectorSignature(asBytes(s.data(), s.size()), type, lba);
    EXPECT_EQ(found, type != FileTypeId::None);
    return type;
}

// One named sector and the type it must produce; the name goes to SCOPED_TRACE so a failing row is
// identified.
struct Row {
    const char* name;
    Sector sector;
    int type;
};

// One header per row of the decision tree, each just enough for its test.
std::vector<Row> rows() {
    // The table pins down the mapping: the xaml row expects FileTypeId::Xml while the <?xml, head,
    // script and markup rows expect FileTypeId::Html, and ids such as Tiff, Mp4, Mht, Cab, Hlp,
    // Jpeg, Gif, Mpeg, Eps, Wma, Sln and Rtf each accept more than one header.
    return {
        {"ole", makeSector({{0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}}}), FileTypeId::Doc},
        {"mdb", makeSector({{0, {0x99, 0x99, 0x99, 0x99}}, {4, txt("Standard Jet DB")}}), FileTypeId::Mdb},
        {"accdb", makeSector({{0, {0, 1, 0, 0}}, {4, txt("Standard ACE DB")}}), FileTypeId::Accdb},
        {"chm", makeSector({{0, txt("ITSF")}, {8, {0x60}}}), FileTypeId::Chm},
        {"pdf", makeSector({{0, txt("%PDF-1.4")}}), FileTypeId::Pdf},
        {"hlp1", makeSector({{0, {0x3F, 0x5F, 0x03, 0x00}}}), FileTypeId::Hlp},
        {"hlp2", makeSector({{0, {0x4C, 0x4E, 0x02, 0x00}}}), FileTypeId::Hlp},
        {"pub", makeSector({{0, {0x01, 0xC3, 0x5B, 0x50}}}), FileTypeId::Pub},
        {"mht-bom", makeSector({{0, {0xEF, 0xBB, 0xBF}}, {3, txt("MIME-")}}), FileTypeId::Mht},
        {"mht-mime", makeSector({{0, txt("MIME-Version: 1.0")}}), FileTypeId::Mht},
        {"mht-from", makeSector({{0, txt("From: a@b")}}), FileTypeId::Mht},
        {"png", makeSector({{0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}}), FileTypeId::Png},
        {"gif87", makeSector({{0, txt("GIF87a")}}), FileTypeId::Gif},
        {"gif89", makeSector({{0, txt("GIF89a")}}), FileTypeId::Gif},
        {"mkv", makeSector({{0, {0x1A, 0x45, 0xDF, 0xA3}}}), FileTypeId::Mkv},
        {"cab", makeSector({{0, txt("MSCF")}, {4, {0, 0, 0, 0}}}), FileTypeId::Cab},
        {"cab-is", makeSector({{0, txt("ISc(")}}), FileTypeId::Cab},
        {"mcb", makeSector({{0, txt("MCVL")}}), FileTypeId::Mcb},
        {"rtf-at-3", makeSector({{0, {0xEF, 0xBB, 0xBF}}, {3, txt("{\\rtf1")}}), FileTypeId::Rtf},
        {"rtf", makeSector({{0, txt("{\\rtf1\\ansi")}}), FileTypeId::Rtf},
        {"jpg-e0", makeSector({{0, {0xFF, 0xD8, 0xFF, 0xE0}}}), FileTypeId::Jpeg},
        {"jpg-e1", makeSector({{0, {0xFF, 0xD8, 0xFF, 0xE1}}}), FileTypeId::Jpeg},
        {"jpg-db", makeSector({{0, {0xFF, 0xD8, 0xFF, 0xDB}}}), FileTypeId::Jpeg},
        {"mts", makeSector({{0, {0x01, 0x23, 0x45, 0x67, 0x47, 0x40, 0x00, 0x10}}}), FileTypeId::Mts},
        {"m2t", makeSector({{0, {0x47, 0x48, 0x10, 0x11, 0x00, 0x00, 0x01}}}), FileTypeId::M2t},
        {"psd", makeSector({{0, txt("8BPS")}, {4, {0, 1, 0, 0}}}), FileTypeId::Psd},
        {"bmp", makeSector({{0, txt("BM")}, {7, {0}}, {9, {0}}, {14, {0x28, 0}}}), FileTypeId::Bmp},
        {"tif-ii", makeSector({{0, {'I', 'I', 0x2A, 0}}}), FileTypeId::Tiff},
        {"tif-mm", makeSector({{0, {'M', 'M', 0, 0x2A}}}), FileTypeId::Tiff},
        {"orf", makeSector({{0, txt("IIRO")}}), FileTypeId::Tiff},
        {"rw2", makeSector({{0, {'I', 'I', 'U', 0}}}), FileTypeId::Tiff},
        {"raf", makeSector({{0, txt("FUJIFILMCCD-RAW")}}), FileTypeId::Raf},
        {"mp3", makeSector({{0, txt("ID3")}, {3, {3}}}), FileTypeId::Mp3},
        {"mid", makeSector({{0, txt("MThd")}}), FileTypeId::Midi},
        {"asf", makeSector({{0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}}}), FileTypeId::Wmv},
        {"mpa1", makeSector({{0, {0xFF, 0xFA, 0x90, 0x40}}}), FileTypeId::Wma},
        {"mpa2", makeSector({{0, {0xFF, 0xE3, 0x20, 0xC0}}}), FileTypeId::Wma},
        {"ogg", makeSector({{0, txt("OggS")}}), FileTypeId::Ogg},
        {"ape", makeSector({{0, txt("MAC ")}}), FileTypeId::Ape},
        {"7z", makeSector({{0, {'7', 'z', 0xBC, 0xAF, 0x27}}}), FileTypeId::SevenZip},
        {"zip", makeSector({{0, {'P', 'K', 3, 4}}}), FileTypeId::Zip},
        {"rar", makeSector({{0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}}}), FileTypeId::Rar},
        {"jar", makeSector({{0, {0x5F, 0x27, 0xA8, 0x89}}}), FileTypeId::Jar},
        {"flv", makeSector({{0, {'F', 'L', 'V', 1}}}), FileTypeId::Flv},
        {"ram", makeSector({{0, {'.', 'r', 'a', 0x3F}}}), FileTypeId::Ram},
        {"rm", makeSector({{0, txt(".RMF")}}), FileTypeId::Rmvb},
        {"riff", makeSector({{0, txt("RIFF")}, {8, txt("WAVE")}}), FileTypeId::Riff},
        {"m4a", makeSector({{4, txt("ftypM4A ")}}), FileTypeId::M4a},
        {"3gp", makeSector({{4, txt("ftyp3gp4")}}), FileTypeId::ThreeGp},
        {"m4v", makeSector({{4, txt("ftypM4V ")}}), FileTypeId::M4v},
        {"mp4-isom", makeSector({{4, txt("ftypisom")}}), FileTypeId::Mp4},
        {"mp4-mmp4", makeSector({{4, txt("ftypmmp4")}}), FileTypeId::Mp4},
        {"mov", makeSector({{4, txt("ftypqt  ")}}), FileTypeId::Mov},
        {"mpg-1", makeSector({{0, {0, 0, 1, 0xBA, 0x21, 0, 1, 0}}}), FileTypeId::Mpeg},
        {"mpg-2", makeSector({{0, {0, 0, 1, 0xBA, 0x44, 0, 4, 0}}}), FileTypeId::Mpeg},
        {"exe", makeSector({{0, {'M', 'Z', 0x90, 0x00, 0x03, 0x00}}}), FileTypeId::Exe},
        {"dwg", makeSector({{0, {'A', 'C', '1', '0', '1', '8', 0, 0}}}), FileTypeId::Dwg},
        {"eps", makeSector({{0, {0xC5, 0xD0, 0xD3, 0xC6, 0x20, 0, 0, 0}}}), FileTypeId::Eps},
        {"eps after its 30-byte header", makeSector({{0, {0xC5, 0xD0, 0xD3, 0xC6, 0x1E, 0, 0, 0}}}), FileTypeId::Eps},
        {"dsw", makeSector({{0, txt("Micr")}, {28, txt("orks")}}), FileTypeId::Dsw},
        {"sln", makeSector({{0, txt("Micr")}, {24, txt("Solu")}}), FileTypeId::Sln},
        {"sln-bom", makeSector({{0, {0xEF, 0xBB, 0xBF, 0x0D}}, {28, txt(" Sol")}}), FileTypeId::Sln},
        {"xaml", makeSector({{0, txt("<Ui xmlns")}}), FileTypeId::Xml},
        {"xml", makeSector({{0, txt("<?xml version")}}), FileTypeId::Html},
        {"xml-tail", makeSector({{0, txt("l version")}}), FileTypeId::Html},
        {"head", makeSector({{0, txt("<HEAD>")}}), FileTypeId::Html},
        {"script", makeSector({{0, txt("<script")}}), FileTypeId::Html},
        {"html-utf16", makeSector({{0, {0xFF, 0xFE, '<', 0}}}), FileTypeId::Html},
        {"html-bom", makeSector({{0, {0xEF, 0xBB, 0xBF, '<'}}}), FileTypeId::Html},
        {"class", makeSector({{0, {0xCA, 0xFE, 0xBA, 0xBE}}}), FileTypeId::Class},
        {"html", makeSector({{0, txt("<html>")}}), FileTypeId::Html},
        {"HTML", makeSector({{0, txt("\r\n<HTML>")}}), FileTypeId::Html},
        {"doctype", makeSector({{0, txt("\r\n\r\n\r\n<!DOCTYPE html>")}}), FileTypeId::Html},
        {"comment", makeSector({{0, txt("\n<!-- x -->")}}), FileTypeId::Html},
        {"xml-nul", makeSector({{0, {'\n', '<', '?', 'x', 'm', 'l', 0}}}), FileTypeId::Html},
        {"schema", makeSector({{0, txt("<xs:schema")}}), FileTypeId::Html},
    };
}

// Every row is matched at the default LBA 100, so none of them touches a pending exFAT run.
TEST(SignatureMatcherTest, EveryRowNamesItsType) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(match(row.sector), row.type);
    }
}

// Near misses: one byte off each header gives nothing.
TEST(SignatureMatcherTest, NearMissesMatchNothing) {
    // Most entries differ from a row by one field: ITSF with 0x61 at 8 instead of 0x60, GIF88a,
    // MSCF with 1 at 4, JPEG marker E2, ID3 version 5, AC1016 or a non-zero byte at 7 for dwg,
    // 0x22 at 4 for MPEG. The five CRLF pairs plus CR before <!DOCTYPE show that leading line
    // breaks are skipped only up to a limit, and the mixed-case Doctype, <?XML and <body> show
    // that those spellings match nothing.
    const Sector misses[] = {
        makeSector({}, 0x00),
        makeSector({{0, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}}}),
        makeSector({{0, txt("ITSF")}, {8, {0x61}}}),
        makeSector({{0, txt("GIF88a")}}),
        makeSector({{0, txt("MSCF")}, {4, {1, 0, 0, 0}}}),
        makeSector({{0, {0xFF, 0xD8, 0xFF, 0xE2}}}),
        makeSector({{0, {0x02, 0, 0, 0, 0x47, 0x40, 0x00, 0x10}}}),
        makeSector({{0, txt("BM")}, {7, {0}}, {9, {0}}, {14, {0x29, 0}}}),
        makeSector({{0, txt("ID3")}, {3, {5}}}),
        makeSector({{0, {'M', 'Z', 0x90, 0x03, 0x03, 0x00}}}),
        makeSector({{0, {'A', 'C', '1', '0', '1', '6', 0, 0}}}),
        makeSector({{0, {'A', 'C', '1', '0', '1', '8', 0, 1}}}),
        makeSector({{0, {0, 0, 1, 0xBA, 0x22, 0, 1, 0}}}),
        makeSector({{0, txt("\r\n\r\n\r\n\r\n\r\n\r<!DOCTYPE html>")}}),
        makeSector({{0, txt("<!Doctype html>")}}),
        makeSector({{0, txt("<?XML")}}),
        makeSector({{0, txt("<body>")}}),
    };
    // The index is traced because these entries carry no names.
    for (std::size_t i = 0; i < std::size(misses); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(match(misses[i]), FileTypeId::None);
    }
}

// Where two rows could both match, the earlier one wins.
TEST(SignatureMatcherTest, EarlierRowsWin) {
    // Each case satisfies two headers at once, so the expected type fixes which check the matcher
    // applies first.
    struct Case {
        const char* name;
        Sector sector;
        int type;
    } cases[] = {
        // "Standard J" at 4 whatever bytes 0-3 hold, even an OLE-like start.
        {"mdb-over-accdb", makeSector({{0, {0, 1, 0, 0}}, {4, txt("Standard Jet")}}), FileTypeId::Mdb},
        // A ZIP header whose bytes 4.. read "ftyp" is still ZIP.
        {"zip-over-ftyp", makeSector({{0, {'P', 'K', 3, 4}}, {4, txt("ftypisom")}}), FileTypeId::Zip},
        // RIFF before ftyp; MThd before an ftyp at 4.
        {"riff-over-ftyp", makeSector({{0, txt("RIFF")}, {4, txt("ftypisom")}}), FileTypeId::Riff},
        // An MPEG pack header with an ftyp at 4 cannot exist: ftyp wins.
        {"ftyp-over-mpg", makeSector({{0, {0, 0, 1, 0xBA}}, {4, txt("ftypqt  ")}}), FileTypeId::Mov},
        {"rtf-at-3-over-mz", makeSector({{0, txt("MZ\x01{\\rtf1")}}), FileTypeId::Rtf},
        // "<?xm" at 0 is the early html row, not the later markup row.
        {"xml-early", makeSector({{0, txt("<?xml\x00")}}), FileTypeId::Html},
        // A FAT32-table-looking start that is a PNG is a PNG.
        {"png-first", makeSector({{0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}}), FileTypeId::Png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match(c.sector), c.type);
    }
}

// Accepts each of the nine listed versions followed by two zero bytes, rejects AC1032, and also
// rejects a 7-byte view of that same sector.
TEST(SignatureMatcherTest, DwgVersionsAreTheListedOnes) {
    for (const char* v : {"AC1009", "AC1012", "AC1013", "AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027"}) {
        Sector s = makeSector({{0, txt(v)}, {6, {0, 0}}});
        EXPECT_TRUE(IsDwgVersionHeader(asBytes(s.data(), s.size()))) << v;
    }
    Sector s = makeSector({{0, txt("AC1032")}, {6, {0, 0}}});
    EXPECT_FALSE(IsDwgVersionHeader(asBytes(s.data(), s.size())));
    EXPECT_FALSE(IsDwgVersionHeader(asBytes(s.data(), 7)));
}

// A 511-byte view fails even with a valid %PDF header, and type is set to FileTypeId::None, so
// after a false return type can be read without a separate check.
TEST(SignatureMatcherTest, ShortSectorMatchesNothing) {
    const Sector s = makeSector({{0, txt("%PDF-1.4")}});
    int type = 0;
    EXPECT_FALSE(MatchSectorSignature(asBytes(s.data(), 511), type, 0));
    EXPECT_EQ(type, FileTypeId::None);
}

// The exFAT directory rows with stand-in tests: the run logic is the
// matcher's own.
class ExfatRunTest : public ::testing::Test {
protected:
    // Saves the whole predicate set before replacing three predicates: isExfatRoot reads byte 96,
    // isExfatDir byte 1, and isFat32Table the little-endian dword at 0. Test sectors therefore
    // choose each path by those bytes alone. The run state is reset first so an LBA left by an
    // earlier test cannot turn the first match into a continuation.
    void SetUp() override {
        saved_ = parserTests();
        ResetLastExfatDirLba();
        parserTests().isExfatRoot = [](ByteView s) { return leAt<std::uint8_t>(s, 96) == 0x85; };
        parserTests().isExfatDir = [](std::uint32_t, ByteView s) { return leAt<std::uint8_t>(s, 1) == 0xEE; };
        parserTests().isFat32Table = [](ByteView s) { return leAt<std::uint32_t>(s, 0) == 0x0FFFFFF8; };
    }
    // Restores the saved predicates and clears the run state, so later tests see neither.
    void TearDown() override {
        parserTests() = saved_;
        ResetLastExfatDirLba();
    }
    ParserTests saved_;
};

// Trace: LBA 500 starts a run and is a hit; 501 and 502 are each last + 1, so they extend the run
// with no hit and LastExfatDirLba moves to 502; 504 is last + 2, so it starts a new run.
TEST_F(ExfatRunTest, OnlyTheFirstSectorOfARunIsAHit) {
    const Sector dir = makeSector({{0, {0x85, 0xEE}}});
    EXPECT_EQ(match(dir, 500), kSectorExfatDir);
    EXPECT_EQ(match(dir, 501), FileTypeId::None);  // continues the run
    EXPECT_EQ(match(dir, 502), FileTypeId::None);
    EXPECT_EQ(LastExfatDirLba(), 502u);
    EXPECT_EQ(match(dir, 504), kSectorExfatDir);  // after a gap: a new run
}

// A directory whose end entry fills the sector's last slot is closed: a
// directory sector right after it (a sub-folder made just after its parent
// filled a small cluster) begins a run of its own.
TEST_F(ExfatRunTest, ADirectoryAfterAClosedOneStartsARun) {
    // The bytes at 480 sit in slot 15 of the 32-byte entries. Trace: open at 600 hits; closed at
    // 601 continues the run with no hit; dir at 602 is last + 1 yet hits because 601 was closed;
    // dir at 603 continues because 602 was not closed. After a reset, closed at 700 is a fresh
    // hit, and the second reset also drops its closed state, so dir at 701 hits.
    const Sector open = makeSector({{0, {0x85, 0xEE}}, {480, {0xC1}}});
    const Sector closed = makeSector({{0, {0xC0, 0xEE}}, {480, {0x00}}});  // slot 15: the end entry
    const Sector dir = makeSector({{0, {0x85, 0xEE}}, {480, {0xC1}}});
    EXPECT_EQ(match(open, 600), kSectorExfatDir);
    EXPECT_EQ(match(closed, 601), FileTypeId::None);
    EXPECT_EQ(match(dir, 602), kSectorExfatDir);
    EXPECT_EQ(match(dir, 603), FileTypeId::None);  // the last one was not closed
    ResetLastExfatDirLba();
    EXPECT_EQ(match(closed, 700), kSectorExfatDir);
    ResetLastExfatDirLba();           // forgets the closed sector too
    EXPECT_EQ(match(dir, 701), kSectorExfatDir);  // a new scan: a hit even at last + 1
}

// root has 0x85 at byte 96, so isExfatRoot accepts it; dir at 801 is last + 1 and gives no hit,
// while root at 802, also last + 1, hits anyway.
TEST_F(ExfatRunTest, RootSectorStartsARun) {
    const Sector root = makeSector({{0, {0x83, 0xEE}}, {32, {0x81}}, {64, {0x82}}, {96, {0x85}}});
    const Sector dir = makeSector({{0, {0xC0, 0xEE}}});
    EXPECT_EQ(match(root, 800), kSectorExfatDir);
    EXPECT_EQ(match(dir, 801), FileTypeId::None);
    // A root sector is a hit even right after a directory sector.
    EXPECT_EQ(match(root, 802), kSectorExfatDir);
}

// The first dword reads 0x0FFFFFF8 little-endian, so isFat32Table passes; byte 1 is 0xFF and byte
// 96 is the fill, so neither exFAT predicate accepts this sector.
TEST_F(ExfatRunTest, Fat32TableComesBeforeExfatAndMarkup) {
    const Sector table = makeSector({{0, {0xF8, 0xFF, 0xFF, 0x0F}}});
    EXPECT_EQ(match(table), kSectorFat32Table);
}

// Without the reset, 701 would be last + 1 and give no hit, as in OnlyTheFirstSectorOfARunIsAHit.
TEST_F(ExfatRunTest, ResetForgetsTheRun) {
    const Sector dir = makeSector({{0, {0x85, 0xEE}}});
    EXPECT_EQ(match(dir, 700), kSectorExfatDir);
    ResetLastExfatDirLba();  // a new scan
    EXPECT_EQ(match(dir, 701), kSectorExfatDir);
}

}  // namespace
