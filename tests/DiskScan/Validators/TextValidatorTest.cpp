// Carved text files end where their text ends: markup at its root's closing
// tag, RTF at its last brace, any text at the first bytes no text holds;
// through the validator table as the scan calls it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Base/FileTypeId.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/TextValidator.h"
#include "ValidatorTestSupport.h"

// Named: the test files of this program are compiled together.
namespace text_validator_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vtest::Outcome;
using vtest::validate;
constexpr std::uint64_t kBlock = 16384;  // sectors of the scan's 8 MB block

Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Text of `n` bytes: lines of words, no markup.
Bytes prose(std::size_t n) {
    Bytes b;
    while (b.size() < n)
        for (const char c : std::string_view("the quick brown fox jumps over the lazy dog\n"))
            b.push_back(static_cast<std::uint8_t>(c));
    b.resize(n);
    return b;
}

// Pads `b` with prose up to the next sector start.
Bytes toSectorEnd(Bytes b) {
    const Bytes more = prose((512 - b.size() % 512) % 512);
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

// UTF-16LE, with its byte-order mark unless it goes on a text.
Bytes utf16(std::string_view s, bool mark = true) {
    Bytes b = mark ? Bytes{0xFF, 0xFE} : Bytes{};
    for (const char c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

const Bytes kPage = bytesOf(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html>\n<HEAD><TITLE>Users and groups</TITLE></HEAD>\n"
    "<BODY><P>The <A HREF=#root TITLE=root's>root</A> user has <EM>uid 0</EM>.</P>\n</BODY>\n</HTML\n>\n");

TEST(TextEnd, EndsWhereItsTextEnds) {
    struct Case {
        const char* what;
        int type;
        Bytes file;   // what the find should hold
        Bytes after;  // what follows it on the medium
    };
    const Bytes cutPage = bytesOf("<html><body><p>a page cut short by its deletion");
    Bytes longFragment = toSectorEnd(cat({bytesOf("<html><body>"), prose(3000)}));
    Bytes scriptAtSector = toSectorEnd(cat({bytesOf("<html><body>"), prose(700)}));
    scriptAtSector = cat({scriptAtSector, bytesOf("<script>var a = 1;</script>\n"), prose(200)});
    Bytes bigSvg = bytesOf("<?xml version=\"1.0\"?>\n<svg><g>\n");
    bigSvg = cat({toSectorEnd(bigSvg), bytesOf("<?xml-stylesheet ?>\n<path d=\"M0 0\"/>\n</g></svg>")});
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(512, 0x41);
    const Case cases[] = {
        {"a closing tag split over lines, in another case than its start tag; old text after it", FileTypeId::Html,
         kPage, bytesOf("</td></tr>older text of the page this one replaced")},
        {"an SVG icon; slack text after it", FileTypeId::Html,
         bytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Created with Inkscape -->\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">\n"
                 "<g><path d='M 1,1 L 15,15' style=\"fill:#000\"/></g>\n</svg>\r\n"),
         bytesOf("ld text")},
        {"an SVG whose later sector opens with a stylesheet instruction", FileTypeId::Html, bigSvg, {}},
        {"XML: prolog, doctype subset, comments and CDATA naming the root, nested and empty roots, an epilogue",
         FileTypeId::Html,
         bytesOf("<?xml version=\"1.0\"?>\n<!DOCTYPE item [ <!ENTITY gt \"x><q/>\"> ]>\n<!-- </item> -->\n"
                 "<item a=\"1>2\"><item/><item>inner</item><![CDATA[ a > b </item> ]]></item >\n"
                 "<!-- written by a tool -->\n<?done?>\n"),
         bytesOf("<item>an older copy</item>")},
        {"XAML", FileTypeId::Xml, bytesOf("<Ui xmlns=\"x\">\n  <Button/>\n</Ui>\n"), bytesOf("Ui>")},
        {"a cut page ending in zeros", FileTypeId::Html, cutPage, Bytes(600, 0)},
        {"a fragment running into a PNG at a sector start", FileTypeId::Html, longFragment, png},
        {"markup of the page itself at a sector start does not end it", FileTypeId::Html, scriptAtSector,
         Bytes(10, 0)},
        {"a page over erased flash", FileTypeId::Html, cutPage, Bytes(600, 0xFF)},
        {"a DTD: declarations and comments, no root", FileTypeId::Html,
         bytesOf("<?xml version=\"1.0\"?>\n<!-- the page's elements -->\n<!ELEMENT page (line*)>\n"
                 "<!ATTLIST page id CDATA #REQUIRED>\n"),
         Bytes(9, 0)},
        {"an empty root closes nothing: its text runs on", FileTypeId::Html,
         bytesOf("<hr class=\"line\"/>\n\n* [About](about.md)\n* [Usage](usage.md)\n"), Bytes(3, 0)},
        {"UTF-16 with a character past 0xFFFF and its closing tag", FileTypeId::Html,
         cat({utf16("<html><body>"), {0x3D, 0xD8, 0x00, 0xDE}, utf16("</body></html>\r\n", false)}),
         Bytes{'<', 0, 'p', 0}},
        {"UTF-16 cut short", FileTypeId::Html, utf16("<html><body>x y z"), Bytes(4, 0)},
        {"RTF to its last brace", FileTypeId::Rtf,
         bytesOf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 braces \\{ and \\} and \\\\ kept}\r\n"),
         bytesOf("{\\rtf1 the next}")},
        {"MHT to its text's end", FileTypeId::Mht,
         bytesOf("MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<html>"), Bytes(1, 0)},
    };
    for (const Case& c : cases) {
        vtest::Image img;
        img.put(4, cat({c.file, c.after}));
        CFoundFileInfo info;
        const Outcome r = validate(c.type, 4, img.all(), info);
        EXPECT_EQ(r.result, ValidateResult::Found) << c.what;
        EXPECT_EQ(r.size, c.file.size()) << c.what;
    }
}

TEST(TextEnd, MarkupThatEndsNoTagIsNoFind) {
    // The matcher's "<?xml" followed by a NUL; a tag cut by zeros.
    for (const Bytes& file : {Bytes{'\n', '<', '?', 'x', 'm', 'l', 0}, bytesOf("<html lang=\"en")}) {
        vtest::Image img;
        img.put(0, file);
        CFoundFileInfo info;
        EXPECT_EQ(validate(FileTypeId::Html, 0, img.all(), info).result, ValidateResult::Invalid);
    }
}

TEST(TextEnd, RandomBytesAfterASignatureEndSoon) {
    // A signature at a sector start of other data: the text stops at the
    // first control byte, or there is no markup.
    std::mt19937 rng(11);
    for (const auto& [type, head] : {std::pair{FileTypeId::Html, bytesOf("<html>")},
                                     std::pair{FileTypeId::Html, Bytes{0xFF, 0xFE, '<', 0}},
                                     std::pair{FileTypeId::Rtf, bytesOf("{\\rtf1")}}) {
        for (int round = 0; round < 50; ++round) {
            Bytes noise(64 * 1024);
            for (auto& b : noise)
                b = static_cast<std::uint8_t>(rng());
            vtest::Image img;
            img.put(0, cat({head, noise}));
            CFoundFileInfo info;
            const Outcome r = validate(type, 0, img.all(), info);
            EXPECT_TRUE(r.result == ValidateResult::Found || r.result == ValidateResult::Invalid);
            EXPECT_LT(r.size, 4096u);
        }
    }
}

TEST(TextEnd, WaitsForTheBlockThatHoldsItsEnd) {
    // A page from two sectors before the block's end, closed in the next
    // block; and one that closes right at the block's end, whose line ends
    // may go on in the next.
    const Bytes page = cat({bytesOf("<html><body>"), prose(3000), bytesOf("</body></html>\n")});
    const Bytes atEnd = cat({bytesOf("<html><body>"), prose(1024 - 26), bytesOf("</body></html>")});
    ASSERT_EQ(atEnd.size(), 1024u);
    for (const Bytes& file : {page, atEnd}) {
        vtest::Image img;
        const std::uint64_t lba = kBlock - 2;
        img.put(lba, cat({file, bytesOf("\r\n")}));
        img.put(2 * kBlock, Bytes(512, 0));
        CFoundFileInfo info;
        ASSERT_EQ(validate(FileTypeId::Html, lba, img.window(0, kBlock), info).result, ValidateResult::NeedMore);
        EXPECT_GE(info.lastNeededLba, kBlock);
        const Outcome r = validate(FileTypeId::Html, lba, img.window(0, 2 * kBlock), info);
        EXPECT_EQ(r.result, ValidateResult::Found);
        EXPECT_EQ(r.size, file.size() + 2);
    }
}

TEST(TextEnd, EndsAtTheDeviceEndAndAtTheBound) {
    // Text to the last byte of the device: found, not waiting.
    vtest::Image end;
    end.put(kBlock - 4, toSectorEnd(cat({bytesOf("<html><body>to the very end "), prose(1800)})));
    CFoundFileInfo info;
    Outcome r = validate(FileTypeId::Html, kBlock - 4, end.window(0, kBlock, true), info);
    EXPECT_EQ(r.result, ValidateResult::Found);
    EXPECT_EQ(r.size, 4u * 512);

    // Text that never ends is cut at the bound.
    vtest::Image endless;
    endless.put(0, cat({bytesOf("<html><body>"), prose(validators::kTextMaxSize + 4096)}));
    info = {};
    r = validate(FileTypeId::Html, 0, endless.all(), info);
    EXPECT_EQ(r.result, ValidateResult::Found);
    EXPECT_EQ(r.size, validators::kTextMaxSize);
}

}  // namespace
}  // namespace text_validator_test
