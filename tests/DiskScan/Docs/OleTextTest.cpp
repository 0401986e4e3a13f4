/*
 * Checks the text extraction from Word streams, BIFF workbook streams and zipped XML documents,
 * along with reading core properties from a zip. Each test builds its input in memory, either as
 * raw streams or wrapped by OleBuilder or buildZip, and then compares the extracted text or
 * properties with a literal. The Word and workbook inputs come from local builders that lay out
 * the stream bytes by hand, so their offsets and lengths must agree with each other. The
 * damaged-input cases alter one field of a good stream to show that extraction refuses it.
 */
#include <gtest/gtest.h>

#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/OleText.h"
#include "DocBuilders.h"

namespace {

// One run of text for the Word builder; eightBit stores each character as its low byte only,
// otherwise each character takes two little-endian bytes.
struct Piece {
    std::u16string text;
    bool eightBit;
};

// A WordDocument stream holding the pieces' characters from 0x800 and a
// table stream whose piece table (at 0x10) points at them.
std::pair<Bytes, Bytes> wordStreams(const std::vector<Piece>& pieces, std::uint32_t lcbOverride = 0) {
    // The WordDocument stream starts 0x800 bytes long, so the first piece's text begins at offset
    // 0x800 and every piece offset stays nonzero.
    Bytes word(0x800, std::byte{0});
    Bytes table(0x10, std::byte{0});
    // Stores 0x10 at offset 0x1A2 of the word stream; this is where the piece table sits in the
    // table stream.
    putLe(word, 0x1A2, 0x10, 4);
    // cps opens with 0, and each piece then appends its end position, so n pieces give n+1
    // character positions.
    std::vector<std::uint32_t> cps{0}, fcs;
    for (const Piece& p : pieces) {
        const std::size_t at = word.size();
        if (p.eightBit) {
            for (char16_t c : p.text)
                word.push_back(std::byte(c & 0xFF));
            // An eight-bit piece is marked by bit 30, and its byte offset is stored doubled: a
            // piece at 0x800 is written as 0x40001000.
            fcs.push_back(static_cast<std::uint32_t>(at * 2) | 0x40000000);
        } else {
            for (char16_t c : p.text)
                putLe(word, word.size(), c, 2);
            fcs.push_back(static_cast<std::uint32_t>(at));
        }
        cps.push_back(cps.back() + static_cast<std::uint32_t>(p.text.size()));
    }
    // Pads the stream to at least 4096 bytes.
    word.resize(std::max<std::size_t>(word.size(), 4096), std::byte{0});
    table.push_back(std::byte{2});
    // The default length covers n+1 four-byte positions and n eight-byte descriptors, 4(n+1)+8n =
    // 12n+4, which is 16 for one piece; lcbOverride replaces it to build bad tables.
    const std::uint32_t lcb = lcbOverride ? lcbOverride : static_cast<std::uint32_t>(4 + 12 * pieces.size());
    putLe(table, table.size(), lcb, 4);
    for (std::uint32_t cp : cps)
        putLe(table, table.size(), cp, 4);
    for (std::uint32_t fc : fcs) {
        // Each eight-byte descriptor is two zero bytes, the four-byte offset, and then two more
        // zero bytes.
        putLe(table, table.size(), 0, 2);
        putLe(table, table.size(), fc, 4);
        putLe(table, table.size(), 0, 2);
    }
    return {word, table};
}

TEST(WordTextTest, PiecesOfBothWidthsAreJoinedAndCleaned) {
    auto [word, table] = wordStreams({{u"Quarterly\r\r", true}, {u"report \x4E2D\x01\t", false}});
    const Bytes file = OleBuilder().add("WordDocument", word).add("1Table", table).build();
    std::u16string text;
    ASSERT_TRUE(GetWordDocText(file, text));
    // The doubled carriage return becomes CR LF, the control character 0x01 becomes a space, and
    // the tab is kept.
    EXPECT_EQ(text, u"Quarterly\r\nreport \x4E2D \t");
    // GetFileDetailText for type id 36 accepts the same file.
    EXPECT_TRUE(GetFileDetailText(36, file, text));
}

TEST(WordTextTest, StopsAtTheFirstPieceReachingTheLimit) {
    std::vector<Piece> pieces;
    for (int i = 0; i < 4; ++i)
        pieces.push_back({std::u16string(3000, static_cast<char16_t>(u'a' + i)), false});
    auto [word, table] = wordStreams(pieces);
    std::u16string text;
    ASSERT_TRUE(ExtractWordText(word, table, text));
    // Each piece is 3000 UTF-16 characters, or 6000 bytes. After three pieces the total is 18000
    // bytes, which is past 16384, so the fourth piece is never read.
    EXPECT_EQ(text.size(), 9000u);  // 18000 bytes: the third piece passed 16384
    EXPECT_EQ(text.back(), u'c');
}

TEST(WordTextTest, DamagedTablesGiveNoText) {
    auto [word, table] = wordStreams({{u"text", true}});
    std::u16string text;
    // One piece needs a length of exactly 16; each of these lengths is rejected.
    for (std::uint32_t lcb : {1u, 3u, 4u, 15u}) {
        auto [w, t] = wordStreams({{u"text", true}}, lcb);
        EXPECT_FALSE(ExtractWordText(w, t, text)) << lcb;
    }
    // A piece beyond the stream, and a table too short for its position.
    Bytes farPiece = table;
    // Writes at 0x10 plus the marker (1), the length (4), two positions (8) and the descriptor's
    // first two bytes. This replaces the piece offset with one that has no eight-bit mark and lies
    // far past the stream.
    putLe(farPiece, 0x10 + 5 + 8 + 2, 0x3FFFFF00, 4);
    EXPECT_FALSE(ExtractWordText(word, farPiece, text));
    // Cutting the table at 0x18 ends it inside the piece table.
    EXPECT_FALSE(ExtractWordText(word, Bytes(table.begin(), table.begin() + 0x18), text));
    // A file holding only a Workbook stream has no Word text to give.
    Bytes noWord = OleBuilder().add("Workbook", Bytes(5000, std::byte{0})).build();
    EXPECT_FALSE(GetWordDocText(noWord, text));
}

// Appends a record as a two-byte id, a two-byte data length and then the data.
void record(Bytes& s, std::uint16_t id, const Bytes& data) {
    putLe(s, s.size(), id, 2);
    putLe(s, s.size(), data.size(), 2);
    s.insert(s.end(), data.begin(), data.end());
}

// A 16-byte record body with 0x600 in its first two bytes and kind in the next two.
Bytes bof(std::uint16_t kind) {
    Bytes d(16, std::byte{0});
    putLe(d, 0, 0x600, 2);
    putLe(d, 2, kind, 2);
    return d;
}

// The first substream holds the sheet name "Sheet1", a string table of three strings and an end
// record. The second substream has labels pointing at strings 0, 2 and 9.
Bytes workbookStream() {
    Bytes s;
    record(s, 0x0809, bof(5));
    // The sheet record has six zero bytes, then the name length 6 and a flag 0 for one-byte
    // characters, then the name.
    Bytes sheet(6, std::byte{0});
    sheet.push_back(std::byte{6});
    sheet.push_back(std::byte{0});
    for (char c : std::string("Sheet1"))
        sheet.push_back(std::byte(c));
    record(s, 0x0085, sheet);
    Bytes sst(8, std::byte{0});
    // Both counts are 3, to match the three strings appended below.
    putLe(sst, 0, 3, 4);
    putLe(sst, 4, 3, 4);
    // Each string is written as a two-byte length, a wide flag byte, then the characters in one or
    // two bytes each.
    auto str = [&](std::u16string t, bool wide) {
        putLe(sst, sst.size(), t.size(), 2);
        sst.push_back(std::byte{static_cast<std::uint8_t>(wide ? 1 : 0)});
        for (char16_t c : t)
            putLe(sst, sst.size(), c, wide ? 2 : 1);
    };
    str(u"Region", false);
    str(u"", false);
    str(u"\x6C5F\x82CF", true);
    record(s, 0x00FC, sst);
    record(s, 0x000A, {});
    record(s, 0x0809, bof(0x10));
    // Index 9 is past the three strings and adds no text. String 1, the empty one, is never
    // referenced.
    for (std::uint32_t index : {0u, 2u, 9u}) {
        Bytes label(10, std::byte{0});
        putLe(label, 6, index, 4);
        record(s, 0x00FD, label);
    }
    record(s, 0x000A, {});
    s.resize(std::max<std::size_t>(s.size(), 4096), std::byte{0});
    return s;
}

TEST(XlsTextTest, SheetNamesAndLabelsInOrder) {
    const Bytes file = OleBuilder().add("Workbook", workbookStream()).build();
    std::u16string text;
    ASSERT_TRUE(GetXlsText(file, text, 0x4000));
    // The sheet name and the two referenced strings are joined with " | ", in stream order.
    EXPECT_EQ(text, u"Sheet1 | Region | \x6C5F\x82CF");
    ASSERT_TRUE(GetXlsText(file, text, 3));  // the limit ends the substream
    EXPECT_EQ(text, u"Sheet1");
    // A record running past the stream ends everything.
    Bytes cut = workbookStream();
    // Overwrites the first record's length with 0xFFF0, so that record runs past the end of the
    // stream.
    putLe(cut, 2, 0xFFF0, 2);
    std::u16string none;
    ParseBiffStream(cut, none, 0x4000);
    EXPECT_TRUE(none.empty());
}

Bytes xmlPart(std::string_view body) {
    return bytesOf(std::string("<?xml version=\"1.0\"?>\r\n<w:document><w:body>") + std::string(body) +
                   "</w:body></w:document>");
}

TEST(OoxmlTextTest, KeepsRunsOfTwoBytesOrMore) {
    // The one-byte run "I" is dropped, while "ok" and the three-byte UTF-8 character are kept. The
    // text after the last tag is not kept.
    EXPECT_EQ(StripXmlTags("<a>I</a><b>ok</b><c>\xE4\xB8\xAD</c>tail"), "ok\xE4\xB8\xAD");
    const Bytes docx = buildZip({{"[Content_Types].xml", bytesOf("<Types/>")},
                                 {"word/document.xml", xmlPart("<w:t>Quarterly</w:t><w:t> report</w:t>")},
                                 {"padding.bin", Bytes(600, std::byte{0})}});
    std::u16string text;
    // Type id 37 reads this document part; type id 38 gives no text from the same archive.
    ASSERT_TRUE(GetOoxmlText(docx, 37, text));
    EXPECT_EQ(text, u"Quarterly report");
    EXPECT_FALSE(GetOoxmlText(docx, 38, text));
    EXPECT_FALSE(GetOoxmlText(Bytes(docx.begin(), docx.end() - 30), 37, text));  // incomplete
}

// The slides are stored with slide2 first, yet the output follows the slide numbers.
TEST(OoxmlTextTest, SlidesAreJoinedInNumberOrder) {
    const Bytes pptx = buildZip({{"ppt/slides/slide2.xml", bytesOf("<p:sld><a:t>two</a:t></p:sld>")},
                                 {"ppt/slides/slide1.xml", bytesOf("<p:sld><a:t>one</a:t></p:sld>")},
                                 {"padding.bin", Bytes(600, std::byte{0})}});
    std::u16string text;
    ASSERT_TRUE(GetOoxmlText(pptx, 89, text));
    EXPECT_EQ(text, u"onetwo");
}

TEST(OoxmlTextTest, OneParagraphPerLine) {
    const Bytes docx = buildZip(
        {{"word/document.xml", xmlPart("<w:p><w:r><w:t>Quarterly report</w:t></w:r></w:p><w:p></w:p>"
                                       "<w:p><w:r><w:t>fat</w:t></w:r></w:p><w:p><w:t>Paragraph 0:</w:t></w:p>")},
         {"padding.bin", Bytes(600, std::byte{0})}});
    std::u16string text;
    ASSERT_TRUE(GetOoxmlText(docx, 37, text));
    // Each nonempty paragraph gives one line. The empty paragraph adds nothing, and there is no
    // newline after the last one.
    EXPECT_EQ(text, u"Quarterly report\nfat\nParagraph 0:") << "no empty line, none at the end";
    const Bytes pptx = buildZip({{"ppt/slides/slide1.xml", bytesOf("<p:sld><a:p><a:t>Title</a:t></a:p>"
                                                                   "<a:p><a:t>Point</a:t></a:p></p:sld>")},
                                 {"padding.bin", Bytes(600, std::byte{0})}});
    ASSERT_TRUE(GetOoxmlText(pptx, 89, text));
    EXPECT_EQ(text, u"Title\nPoint");
}

TEST(OoxmlTextTest, CoreProperties) {
    const std::string core =
        "<cp:coreProperties><dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-03-02T10:00:00Z</dcterms:created>"
        "<dc:creator>Author</dc:creator><cp:lastModifiedBy>Editor &amp; co</cp:lastModifiedBy>"
        "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-03-03T11:30:00Z</dcterms:modified></cp:coreProperties>";
    DocProps props;
    ASSERT_TRUE(ReadOoxmlCoreProps(buildZip({{"docProps/core.xml", bytesOf(core)}}), props));
    EXPECT_EQ(props.author, "Author");
    // Entities are kept as written, and the dates are turned from the T…Z form into "date time".
    EXPECT_EQ(props.lastAuthor, "Editor &amp; co");
    EXPECT_EQ(props.created, "2024-03-02 10:00:00");
    EXPECT_EQ(props.modified, "2024-03-03 11:30:00");
    const std::string withNamespaces =
        "<cp:coreProperties><dc:creator xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Author</dc:creator>"
        "<cp:lastModifiedBy>Clerk</cp:lastModifiedBy></cp:coreProperties>";
    props = {};
    ASSERT_TRUE(ReadOoxmlCoreProps(buildZip({{"docProps/core.xml", bytesOf(withNamespaces)}}), props));
    EXPECT_EQ(props.author, "Author");
    EXPECT_EQ(props.lastAuthor, "Clerk");
    props = {};
    const std::string noCreator = "<cp:coreProperties><dcterms:created>2024-03-02T10:00:00Z</dcterms:created>"
                                  "</cp:coreProperties>";
    // Without a creator the read fails, and the created date that is present is still not stored.
    EXPECT_FALSE(ReadOoxmlCoreProps(buildZip({{"docProps/core.xml", bytesOf(noCreator)}}), props));
    EXPECT_EQ(props.created, "");
}

}  // namespace
