/*
 * Checks how carved files are named. MakeFoundFileName builds a name from the type's extension,
 * the start LBA in lowercase hex and, for the document types shown, the author, date and title
 * held in a CFoundFileProps. SanitizeFileName cleans one UTF-16 fragment, and SetFoundFileProps
 * fills those properties from the bytes of a built archive. The type name table is built once for
 * the suite, before any name is made.
 */
#include <gtest/gtest.h>

#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/CarvedNames.h"
#include "DiskScan/TypeNames.h"
#include "DocBuilders.h"

namespace {

class CarvedNamesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildTypeNameTable(); }
};

// A false return becomes "<refused>", so refusals sit in the same table as names.
std::string nameOf(std::int32_t type, std::uint64_t lba, const CFoundFileProps* props) {
    std::u16string name;
    if (!MakeFoundFileName(type, name, lba, props))
        return "<refused>";
    return utf16ToUtf8(name);
}

// The properties come from NewFoundFileProps and are released with MemFree, not delete.
struct PropsDeleter {
    void operator()(CFoundFileProps* p) const { MemFree(p); }
};
using Props = std::unique_ptr<CFoundFileProps, PropsDeleter>;

TEST_F(CarvedNamesTest, NamesFromLbaTypeAndProperties) {
    Props doc(NewFoundFileProps("Editor", "", "  Quarterly report ", "2024-03-02 10:00:00"));
    Props odd(NewFoundFileProps("a:b?c", "", "Zoë \xE4\xB8\xAD", ""));
    Props secondOnly(NewFoundFileProps("", "X", "", ""));
    Props german(NewFoundFileProps("", "", "Kurze Notiz f\xC3\xBCr J\xC3\xBCrgen", ""));
    // Across the rows: an empty field is left out, ':' and '?' become '_', the title is trimmed, a
    // lone second field appears twice, and type 61 ignores properties.
    struct Case {
        std::int32_t type;
        std::uint64_t lba;
        const CFoundFileProps* props;
        std::string name;
    } cases[] = {
        {36, 0x7F0, doc.get(), "Editor__2024-03-02__Quarterly report__7f0.doc"},
        {36, 0x7F0, nullptr, "7f0.doc"},
        {36, 0x10, odd.get(), "a_b_c__Zo\xC3\xAB \xE4\xB8\xAD__10.doc"},
        {36, 0x20, german.get(), "Kurze Notiz f\xC3\xBCr J\xC3\xBCrgen__20.doc"},
        {36, 0x10, secondOnly.get(), "X__X__10.doc"},
        {61, 0x800, doc.get(), "800.zip"},  // archives are not named by props
        {74, 0x800, nullptr, "<refused>"},
        {147, 0xAB, nullptr, "ab.riff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameOf(c.type, c.lba, c.props), c.name) << c.type;
}

TEST_F(CarvedNamesTest, LongPrefixesGiveWayToTheLbaAndExtension) {
    Props wide(NewFoundFileProps(std::string(31 * 3, '\0').replace(0, 93, std::string(31, ' ')), "", "", ""));
    std::string han;
    for (int i = 0; i < 63; ++i)
        han += "\xE4\xB8\xAD";
    // A title of 63 three-byte characters, 189 bytes, placed before a ten-digit LBA.
    Props props(NewFoundFileProps("\xE4\xB8\xAD\xE4\xB8\xAD", "\xE4\xB8\xAD", han, "2024-03-02"));
    const std::string name = nameOf(36, 0xFFFFFFFFFFull, props.get());
    // The prefix gives way: the name stays within 255 bytes and keeps the whole LBA and extension.
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with("__ffffffffff.doc")) << name;
}

TEST_F(CarvedNamesTest, SanitizeFoldsSpacesAndCapsAt48) {
    // A space run folds to one space, but each tab becomes '_', as do the forbidden characters.
    // The output is cut at 48 UTF-16 units and never ends on half a surrogate pair, so 47 letters
    // plus a pair keep only the 47.
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"a  b\t\tc", u"a b__c"},
        {u"Q: \"x\" <y>|", u"Q_ _x_ _y__"},
        {u"\x4E2D\x00E9 \x0416\x05D0\x0E01", u"\x4E2D\x00E9 \x0416\x05D0\x0E01"},  // letters of any script
        {u"a\x0085" u"b\x007F", u"a_b_"},                                            // C1 and DEL are controls
        {u"\xD840\xDC00 \xD840x \xDC00", u"\xD840\xDC00 _x _"},                    // a pair stays, a half does not
        {std::u16string(47, u'w') + u"\xD840\xDC00", std::u16string(47, u'w')},  // never half a pair at the end
        {std::u16string(200, u'w'), std::u16string(48, u'w')},
        {u"", u""},
    };
    for (Case c : cases) {
        std::u16string out;
        // The return is false exactly when nothing is left, as for the empty input.
        EXPECT_EQ(SanitizeFileName(c.in, out), !c.out.empty());
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(CarvedNamesTest, DocumentPropsFromTheFileItself) {
    const std::string core = "<cp:coreProperties><dc:creator>Author</dc:creator>"
                             "<dcterms:modified>2024-03-02T10:00:00Z</dcterms:modified></cp:coreProperties>";
    Bytes body = bytesOf("<?xml?>\r\n<w:document><w:t>First   words: of it</w:t></w:document>");
    // The 1200-byte pad lifts the archive over 1024 bytes, where the document text is read.
    const Bytes docx = buildZip({{"word/document.xml", body},
                                 {"docProps/core.xml", bytesOf(core)},
                                 {"pad", Bytes(1200, std::byte{0})}});
    CFoundFileInfo info;
    info.typeId = 37;
    SetFoundFileProps(docx, info, docx.size());
    ASSERT_TRUE(info.detail);
    // The name is the author, the date part of modified, and the first words with the space run
    // folded and ':' made '_'.
    EXPECT_EQ(nameOf(37, 0x7F0, static_cast<const CFoundFileProps*>(info.detail.get())),
              "Author__2024-03-02__First words_ of it__7f0.docx");
    // Under 1024 bytes there is no text; a plain archive gets no block.
    const Bytes small = buildZip({{"word/document.xml", body}, {"docProps/core.xml", bytesOf(core)}});
    std::u16string text;
    EXPECT_FALSE(GetDocTextForName(small, 37, text));
    // A plain archive type gets no property block, even from the same bytes.
    info = {};
    info.typeId = 61;
    SetFoundFileProps(docx, info, docx.size());
    EXPECT_FALSE(info.detail);
}

}  // namespace
