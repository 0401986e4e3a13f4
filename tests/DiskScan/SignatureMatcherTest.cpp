#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "DiskScan/ParserTests.h"
#include "DiskScan/SignatureMatcher.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

struct Piece {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

Sector makeSector(std::initializer_list<Piece> pieces, std::uint8_t fill = 0x11) {
    Sector s;
    s.fill(fill);
    for (const Piece& p : pieces)
        std::memcpy(s.data() + p.offset, p.bytes.data(), p.bytes.size());
    return s;
}

std::vector<std::uint8_t> txt(const std::string& t) { return {t.begin(), t.end()}; }

int match(const Sector& s, std::uint64_t lba = 100) {
    int type = -1;
    const bool found = MatchSectorSignature(asBytes(s.data(), s.size()), type, lba);
    EXPECT_EQ(found, type != 234);
    return type;
}

struct Row {
    const char* name;
    Sector sector;
    int type;
};

// One header per row of the decision tree, each just enough for its test.
std::vector<Row> rows() {
    return {
        {"ole", makeSector({{0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}}}), 36},
        {"mdb", makeSector({{0, {0x99, 0x99, 0x99, 0x99}}, {4, txt("Standard Jet DB")}}), 77},
        {"accdb", makeSector({{0, {0, 1, 0, 0}}, {4, txt("Standard ACE DB")}}), 78},
        {"chm", makeSector({{0, txt("ITSF")}, {8, {0x60}}}), 39},
        {"pdf", makeSector({{0, txt("%PDF-1.4")}}), 40},
        {"hlp1", makeSector({{0, {0x3F, 0x5F, 0x03, 0x00}}}), 41},
        {"hlp2", makeSector({{0, {0x4C, 0x4E, 0x02, 0x00}}}), 41},
        {"pub", makeSector({{0, {0x01, 0xC3, 0x5B, 0x50}}}), 42},
        {"mht-bom", makeSector({{0, {0xEF, 0xBB, 0xBF}}, {3, txt("MIME-")}}), 43},
        {"mht-mime", makeSector({{0, txt("MIME-Version: 1.0")}}), 43},
        {"mht-from", makeSector({{0, txt("From: a@b")}}), 43},
        {"png", makeSector({{0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}}), 44},
        {"gif87", makeSector({{0, txt("GIF87a")}}), 45},
        {"gif89", makeSector({{0, txt("GIF89a")}}), 45},
        {"mkv", makeSector({{0, {0x1A, 0x45, 0xDF, 0xA3}}}), 86},
        {"cab", makeSector({{0, txt("MSCF")}, {4, {0, 0, 0, 0}}}), 84},
        {"cab-is", makeSector({{0, txt("ISc(")}}), 84},
        {"mcb", makeSector({{0, txt("MCVL")}}), 145},
        {"rtf-at-3", makeSector({{0, {0xEF, 0xBB, 0xBF}}, {3, txt("{\\rtf1")}}), 164},
        {"rtf", makeSector({{0, txt("{\\rtf1\\ansi")}}), 164},
        {"jpg-e0", makeSector({{0, {0xFF, 0xD8, 0xFF, 0xE0}}}), 46},
        {"jpg-e1", makeSector({{0, {0xFF, 0xD8, 0xFF, 0xE1}}}), 46},
        {"jpg-db", makeSector({{0, {0xFF, 0xD8, 0xFF, 0xDB}}}), 46},
        {"mts", makeSector({{0, {0x01, 0x23, 0x45, 0x67, 0x47, 0x40, 0x00, 0x10}}}), 88},
        {"m2t", makeSector({{0, {0x47, 0x48, 0x10, 0x11, 0x00, 0x00, 0x01}}}), 143},
        {"psd", makeSector({{0, txt("8BPS")}, {4, {0, 1, 0, 0}}}), 47},
        {"bmp", makeSector({{0, txt("BM")}, {7, {0}}, {9, {0}}, {14, {0x28, 0}}}), 48},
        {"tif-ii", makeSector({{0, {'I', 'I', 0x2A, 0}}}), 51},
        {"tif-mm", makeSector({{0, {'M', 'M', 0, 0x2A}}}), 51},
        {"orf", makeSector({{0, txt("IIRO")}}), 51},
        {"rw2", makeSector({{0, {'I', 'I', 'U', 0}}}), 51},
        {"raf", makeSector({{0, txt("FUJIFILMCCD-RAW")}}), 144},
        {"mp3", makeSector({{0, txt("ID3")}, {3, {3}}}), 54},
        {"mid", makeSector({{0, txt("MThd")}}), 57},
        {"asf", makeSector({{0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}}}), 108},
        {"mpa1", makeSector({{0, {0xFF, 0xFA, 0x90, 0x40}}}), 59},
        {"mpa2", makeSector({{0, {0xFF, 0xE3, 0x20, 0xC0}}}), 59},
        {"ogg", makeSector({{0, txt("OggS")}}), 55},
        {"ape", makeSector({{0, txt("MAC ")}}), 56},
        {"7z", makeSector({{0, {'7', 'z', 0xBC, 0xAF, 0x27}}}), 60},
        {"zip", makeSector({{0, {'P', 'K', 3, 4}}}), 61},
        {"rar", makeSector({{0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}}}), 62},
        {"jar", makeSector({{0, {0x5F, 0x27, 0xA8, 0x89}}}), 63},
        {"flv", makeSector({{0, {'F', 'L', 'V', 1}}}), 64},
        {"ram", makeSector({{0, {'.', 'r', 'a', 0x3F}}}), 65},
        {"rm", makeSector({{0, txt(".RMF")}}), 66},
        {"riff", makeSector({{0, txt("RIFF")}, {8, txt("WAVE")}}), 147},
        {"m4a", makeSector({{4, txt("ftypM4A ")}}), 69},
        {"3gp", makeSector({{4, txt("ftyp3gp4")}}), 68},
        {"m4v", makeSector({{4, txt("ftypM4V ")}}), 71},
        {"mp4-isom", makeSector({{4, txt("ftypisom")}}), 72},
        {"mp4-mmp4", makeSector({{4, txt("ftypmmp4")}}), 72},
        {"mov", makeSector({{4, txt("ftypqt  ")}}), 67},
        {"mpg-1", makeSector({{0, {0, 0, 1, 0xBA, 0x21, 0, 1, 0}}}), 82},
        {"mpg-2", makeSector({{0, {0, 0, 1, 0xBA, 0x44, 0, 4, 0}}}), 82},
        {"exe", makeSector({{0, {'M', 'Z', 0x90, 0x00, 0x03, 0x00}}}), 74},
        {"dwg", makeSector({{0, {'A', 'C', '1', '0', '1', '8', 0, 0}}}), 75},
        {"eps", makeSector({{0, {0xC5, 0xD0, 0xD3, 0xC6, 0x20, 0, 0, 0}}}), 146},
        {"eps after its 30-byte header", makeSector({{0, {0xC5, 0xD0, 0xD3, 0xC6, 0x1E, 0, 0, 0}}}), 146},
        {"dsw", makeSector({{0, txt("Micr")}, {28, txt("orks")}}), 80},
        {"sln", makeSector({{0, txt("Micr")}, {24, txt("Solu")}}), 81},
        {"sln-bom", makeSector({{0, {0xEF, 0xBB, 0xBF, 0x0D}}, {28, txt(" Sol")}}), 81},
        {"xaml", makeSector({{0, txt("<Ui xmlns")}}), 163},
        {"xml", makeSector({{0, txt("<?xml version")}}), 79},
        {"xml-tail", makeSector({{0, txt("l version")}}), 79},
        {"head", makeSector({{0, txt("<HEAD>")}}), 79},
        {"script", makeSector({{0, txt("<script")}}), 79},
        {"html-utf16", makeSector({{0, {0xFF, 0xFE, '<', 0}}}), 79},
        {"html-bom", makeSector({{0, {0xEF, 0xBB, 0xBF, '<'}}}), 79},
        {"class", makeSector({{0, {0xCA, 0xFE, 0xBA, 0xBE}}}), 148},
        {"html", makeSector({{0, txt("<html>")}}), 79},
        {"HTML", makeSector({{0, txt("\r\n<HTML>")}}), 79},
        {"doctype", makeSector({{0, txt("\r\n\r\n\r\n<!DOCTYPE html>")}}), 79},
        {"comment", makeSector({{0, txt("\n<!-- x -->")}}), 79},
        {"xml-nul", makeSector({{0, {'\n', '<', '?', 'x', 'm', 'l', 0}}}), 79},
        {"schema", makeSector({{0, txt("<xs:schema")}}), 79},
    };
}

TEST(SignatureMatcherTest, EveryRowNamesItsType) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(match(row.sector), row.type);
    }
}

// Near misses: one byte off each header gives nothing.
TEST(SignatureMatcherTest, NearMissesMatchNothing) {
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
    for (std::size_t i = 0; i < std::size(misses); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(match(misses[i]), 234);
    }
}

// Where two rows could both match, the earlier one wins.
TEST(SignatureMatcherTest, EarlierRowsWin) {
    struct Case {
        const char* name;
        Sector sector;
        int type;
    } cases[] = {
        // "Standard J" at 4 whatever bytes 0-3 hold, even an OLE-like start.
        {"mdb-over-accdb", makeSector({{0, {0, 1, 0, 0}}, {4, txt("Standard Jet")}}), 77},
        // A ZIP header whose bytes 4.. read "ftyp" is still ZIP.
        {"zip-over-ftyp", makeSector({{0, {'P', 'K', 3, 4}}, {4, txt("ftypisom")}}), 61},
        // RIFF before ftyp; MThd before an ftyp at 4.
        {"riff-over-ftyp", makeSector({{0, txt("RIFF")}, {4, txt("ftypisom")}}), 147},
        // An MPEG pack header with an ftyp at 4 cannot exist: ftyp wins.
        {"ftyp-over-mpg", makeSector({{0, {0, 0, 1, 0xBA}}, {4, txt("ftypqt  ")}}), 67},
        {"rtf-at-3-over-mz", makeSector({{0, txt("MZ\x01{\\rtf1")}}), 164},
        // "<?xm" at 0 is the early html row, not the later markup row.
        {"xml-early", makeSector({{0, txt("<?xml\x00")}}), 79},
        // A FAT32-table-looking start that is a PNG is a PNG.
        {"png-first", makeSector({{0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}}}), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match(c.sector), c.type);
    }
}

TEST(SignatureMatcherTest, DwgVersionsAreTheListedOnes) {
    for (const char* v : {"AC1009", "AC1012", "AC1013", "AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027"}) {
        Sector s = makeSector({{0, txt(v)}, {6, {0, 0}}});
        EXPECT_TRUE(IsDwgVersionHeader(asBytes(s.data(), s.size()))) << v;
    }
    Sector s = makeSector({{0, txt("AC1032")}, {6, {0, 0}}});
    EXPECT_FALSE(IsDwgVersionHeader(asBytes(s.data(), s.size())));
    EXPECT_FALSE(IsDwgVersionHeader(asBytes(s.data(), 7)));
}

TEST(SignatureMatcherTest, ShortSectorMatchesNothing) {
    const Sector s = makeSector({{0, txt("%PDF-1.4")}});
    int type = 0;
    EXPECT_FALSE(MatchSectorSignature(asBytes(s.data(), 511), type, 0));
    EXPECT_EQ(type, 234);
}

// The exFAT directory rows with stand-in tests: the run logic is the
// matcher's own.
class ExfatRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = parserTests();
        ResetLastExfatDirLba();
        parserTests().isExfatRoot = [](ByteView s) { return leAt<std::uint8_t>(s, 96) == 0x85; };
        parserTests().isExfatDir = [](std::uint32_t, ByteView s) { return leAt<std::uint8_t>(s, 1) == 0xEE; };
        parserTests().isFat32Table = [](ByteView s) { return leAt<std::uint32_t>(s, 0) == 0x0FFFFFF8; };
    }
    void TearDown() override {
        parserTests() = saved_;
        ResetLastExfatDirLba();
    }
    ParserTests saved_;
};

TEST_F(ExfatRunTest, OnlyTheFirstSectorOfARunIsAHit) {
    const Sector dir = makeSector({{0, {0x85, 0xEE}}});
    EXPECT_EQ(match(dir, 500), 231);
    EXPECT_EQ(match(dir, 501), 234);  // continues the run
    EXPECT_EQ(match(dir, 502), 234);
    EXPECT_EQ(LastExfatDirLba(), 502u);
    EXPECT_EQ(match(dir, 504), 231);  // after a gap: a new run
}

// A directory whose end entry fills the sector's last slot is closed: a
// directory sector right after it (a sub-folder made just after its parent
// filled a small cluster) begins a run of its own.
TEST_F(ExfatRunTest, ADirectoryAfterAClosedOneStartsARun) {
    const Sector open = makeSector({{0, {0x85, 0xEE}}, {480, {0xC1}}});
    const Sector closed = makeSector({{0, {0xC0, 0xEE}}, {480, {0x00}}});  // slot 15: the end entry
    const Sector dir = makeSector({{0, {0x85, 0xEE}}, {480, {0xC1}}});
    EXPECT_EQ(match(open, 600), 231);
    EXPECT_EQ(match(closed, 601), 234);
    EXPECT_EQ(match(dir, 602), 231);
    EXPECT_EQ(match(dir, 603), 234);  // the last one was not closed
    ResetLastExfatDirLba();
    EXPECT_EQ(match(closed, 700), 231);
    ResetLastExfatDirLba();           // forgets the closed sector too
    EXPECT_EQ(match(dir, 701), 231);  // a new scan: a hit even at last + 1
}

TEST_F(ExfatRunTest, RootSectorStartsARun) {
    const Sector root = makeSector({{0, {0x83, 0xEE}}, {32, {0x81}}, {64, {0x82}}, {96, {0x85}}});
    const Sector dir = makeSector({{0, {0xC0, 0xEE}}});
    EXPECT_EQ(match(root, 800), 231);
    EXPECT_EQ(match(dir, 801), 234);
    // A root sector is a hit even right after a directory sector.
    EXPECT_EQ(match(root, 802), 231);
}

TEST_F(ExfatRunTest, Fat32TableComesBeforeExfatAndMarkup) {
    const Sector table = makeSector({{0, {0xF8, 0xFF, 0xFF, 0x0F}}});
    EXPECT_EQ(match(table), 228);
}

TEST_F(ExfatRunTest, ResetForgetsTheRun) {
    const Sector dir = makeSector({{0, {0x85, 0xEE}}});
    EXPECT_EQ(match(dir, 700), 231);
    ResetLastExfatDirLba();  // a new scan
    EXPECT_EQ(match(dir, 701), 231);
}

}  // namespace
