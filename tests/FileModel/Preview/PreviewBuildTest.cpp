// The payload layout, the type predicates, text decoding and the preview
// window's payloads, from bytes built here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/Preview/PreviewBuild.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "Platform/CodePage.h"

namespace {

// Copies the string's bytes exactly and adds no terminator; a string_view built with an explicit
// length keeps embedded zeros, as the 12-byte "before\0after" does below.
std::vector<std::byte> bytes(std::string_view s) {
    std::vector<std::byte> b(s.size());
    std::memcpy(b.data(), s.data(), s.size());
    return b;
}

// Writes each unit as two bytes in the requested order; with a signature, U+FEFF comes first, so
// little-endian output starts FF FE and big-endian output starts FE FF.
std::vector<std::byte> utf16Bytes(std::u16string_view s, bool bigEndian, bool signature) {
    std::vector<std::byte> b;
    auto put = [&](char16_t u) {
        const auto hi = std::byte(u >> 8), lo = std::byte(u & 0xFF);
        b.push_back(bigEndian ? hi : lo);
        b.push_back(bigEndian ? lo : hi);
    };
    if (signature)
        put(0xFEFF);
    for (char16_t u : s)
        put(u);
    return b;
}

// Reads four bytes from `at` as little-endian, so 03 00 00 00 gives 3; the caller must leave at
// least four bytes from `at`.
std::uint32_t le32(std::span<const std::byte> b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::to_integer<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Builds a preview request for the window; `size` is the file size the builder compares with the
// number of bytes read when deciding whether the read was partial.
PreviewRequest request(int type, std::uint64_t size) {
    PreviewRequest r;
    r.kind = kPreviewForWindow;
    r.type = static_cast<std::uint32_t>(type);
    r.size = size;
    return r;
}

class PreviewBuildTest : public testing::Test {
protected:
    // The expected strings depend on these texts, and the GBK case in TextDecoding relies on code
    // page 936 being set here; TearDown sets the ANSI code page back to 1252.
    void SetUp() override {
        BuildFileTypeTable();
        SetLangText("ReadDataFailed", "Could not read");
        SetLangText("PreviewPartRead", "Only %s of %s");
        platform::setAnsiCodePage(platform::CodePage::Cp936);
    }
    void TearDown() override { platform::setAnsiCodePage(platform::CodePage::Cp1252); }
};

TEST(PreviewPayloadTest, LayoutIsWrittenFieldByField) {
    const auto bin = bytes("ABC");
    const std::u16string text = u"Hi";
    auto p = MakeTextPayload(161, bin, text);
    const auto block = p->bytes();
    // The header is 9 bytes: the kind byte, the binary length at offset 1 and the text byte count
    // at offset 5; the binary follows, then the text as UTF-16LE. "Hi" takes 4 bytes plus a 2-byte
    // zero terminator, so 6, and the total is 9 + 3 + 6 = 18.
    ASSERT_EQ(block.size(), 9u + 3 + 6);
    EXPECT_EQ(std::to_integer<int>(block[0]), 161);
    EXPECT_EQ(le32(block, 1), 3u);
    EXPECT_EQ(le32(block, 5), 6u) << "the text's bytes and its terminator";
    EXPECT_EQ(std::memcmp(block.data() + 9, "ABC", 3), 0);
    EXPECT_EQ(std::to_integer<int>(block[12]), 'H');
    EXPECT_EQ(std::to_integer<int>(block[13]), 0);
    EXPECT_EQ(std::to_integer<int>(block[16]), 0);
    EXPECT_EQ(std::to_integer<int>(block[17]), 0);
    EXPECT_EQ(p->text(), u"Hi");
    EXPECT_EQ(p->binaryLength(), 3u);

    // No text, no binary: the header alone.
    auto empty = MakeTextPayload(149, {}, u"");
    // Empty text gets no terminator, so the text length is 0 and the block is only the header.
    EXPECT_EQ(empty->bytes().size(), 9u);
    EXPECT_EQ(empty->textLength(), 0u);
    EXPECT_EQ(empty->binaryLength(), 0u);
    // An odd byte count drops the half unit.
    const char16_t units[] = u"abc";
    // 5 bytes is two whole units and half a unit; the half is dropped, leaving "ab" with 4 bytes
    // of text plus the 2-byte terminator, so 6.
    auto odd = MakePreviewPayload(161, {}, units, 5);
    EXPECT_EQ(odd->textLength(), 6u);
    EXPECT_EQ(odd->text(), u"ab");
}

TEST(PreviewPayloadTest, TextIsCutTo8192UnitsAndLeadingBreaksGo) {
    std::u16string text = u"\r\n\r\n  ";
    // Six units of breaks and spaces come first, then numbered lines until the text passes 9000
    // units, which exceeds the 8192-unit cap.
    for (int i = 0; text.size() < 9000; ++i)
        text += u"line " + utf8ToUtf16(std::to_string(i)) + u"\n";
    auto p = MakeTextPayload(161, {}, text);
    // 8192 units is 0x4000 bytes, and the terminator adds 2 more, so 16386.
    EXPECT_EQ(p->textLength(), 0x4000u + 2);
    const std::u16string got = p->text();
    EXPECT_EQ(got.substr(0, 7), u"line 0\n");
    // The cut comes first, then the trim: 8192 units less the 6 trimmed.
    EXPECT_EQ(got, text.substr(6, 8192 - 6));
    // The block still holds 16384 bytes of text, zero-padded.
    EXPECT_EQ(p->bytes().size(), 9u + 0x4000 + 2);
}

TEST(PreviewPayloadTest, PassedPayloadIsTakenOnce) {
    auto p = MakeTextPayload(161, {}, u"x");
    const PreviewPayload* raw = p.get();
    // The handle is a plain integer that can travel as a message parameter; passing it empties
    // `p`, and taking it returns the same object.
    const std::uintptr_t w = PassPreviewPayload(p);
    EXPECT_EQ(p, nullptr);
    auto back = TakePreviewPayload(w);
    EXPECT_EQ(back.get(), raw);
}

TEST_F(PreviewBuildTest, TypePredicates) {
    struct Case {
        int type;
        bool picture, content, document, text;
    };
    // Each row gives a type and whether it counts as picture, content-check, document and text
    // type.
    const Case cases[] = {
        {44, true, true, false, false},   {46, true, true, false, false},  {162, true, true, false, false},
        {51, true, true, false, false},   {52, true, true, false, false},  {76, true, true, false, false},
        {36, false, true, true, false},   {37, false, true, true, false},  {89, false, true, true, false},
        {90, false, false, false, false}, {61, false, false, true, false}, {161, false, false, true, true},
        {79, false, false, true, true},   {171, false, false, true, true}, {164, false, false, false, false},
        {234, false, false, false, false}, {72, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPictureType(c.type), c.picture) << c.type;
        EXPECT_EQ(IsContentCheckType(c.type), c.content) << c.type;
        EXPECT_EQ(IsDocumentType(c.type), c.document) << c.type;
        EXPECT_EQ(IsTextType(c.type), c.text) << c.type;
    }
    // Only the last extension counts, and case is ignored: "e.txt.bak" is false and "a.LOG" is
    // true; no dot, an empty extension, or a name that is only an extension all give false.
    for (auto [name, text] : {std::pair{u"a.LOG", true}, {u"b.json", true}, {u"c.cxx", true}, {u"d.md", false},
                              {u"log", false}, {u".ini", false}, {u"e.txt.bak", false}, {u"f.", false}})
        EXPECT_EQ(IsTextFileName(name), text) << utf16ToUtf8(name);
    // Types 52 and 144 both map to raw; types that are not pictures, such as 161, give unknown.
    for (auto [type, format] : {std::pair{48, kImageBmp}, {45, kImageGif}, {46, kImageJpeg}, {44, kImagePng},
                                {162, kImageIco}, {51, kImageTiff}, {132, kImageMetafile}, {47, kImagePsd},
                                {52, kImageRaw}, {144, kImageRaw}, {85, kImageUnknown}, {161, kImageUnknown}})
        EXPECT_EQ(TypeToImageFormat(type), format) << type;
}

TEST_F(PreviewBuildTest, TextDecoding) {
    struct Case {
        const char* what;
        std::vector<std::byte> data;
        std::u16string text;
    };
    // Starts with the UTF-8 signature; C3 A9 is é in UTF-8.
    std::vector<std::byte> utf8Sig = bytes("\xEF\xBB\xBFh\xC3\xA9llo");
    std::vector<std::byte> withZero = bytes(std::string("before\0after", 12));
    const Case cases[] = {
        {"UTF-8 with its signature", utf8Sig, u"h\u00e9llo"},
        {"UTF-16LE", utf16Bytes(u"\u4e2d\u6587 text", false, true), u"\u4e2d\u6587 text"},
        {"UTF-16BE", utf16Bytes(u"\u4e2d\u6587 text", true, true), u"\u4e2d\u6587 text"},
        {"UTF-16 up to its first zero unit", utf16Bytes(std::u16string(u"ab\0cd", 5), false, true), u"ab"},
        {"plain UTF-8", bytes("caf\xC3\xA9"), u"caf\u00e9"},
        {"GBK in the ANSI code page", bytes("\xD6\xD0\xCE\xC4"), u"\u4e2d\u6587"},
        {"up to the first zero byte", withZero, u"before"},
        {"a lone signature", bytes("\xEF\xBB\xBF"), u"\uFEFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeTextPreview(c.data), c.text) << c.what;
}

TEST_F(PreviewBuildTest, PreviewPayloadRules) {
    std::vector<std::byte> noise(4000);
    // 7i+1 wraps modulo 256, filling 4000 bytes that are neither text nor a picture.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::byte(i * 7 + 1);
    const auto ansi = bytes("plain words\r\nand more\r\n");
    const auto unicode = utf16Bytes(u"wide text", false, true);
    // A read cut short after `data`: the file is `size` bytes.
    const auto partRead = [](std::uint64_t read, std::uint64_t size) {
        // Builds the expected line with the same FormatByteSize the builder uses, so the test does
        // not depend on how sizes are formatted; for example, partRead(4000, 9000).
        return utf8ToUtf16("Only " + FormatByteSize(read) + " of " + FormatByteSize(size));
    };
    struct Case {
        const char* what;
        int type;
        std::vector<std::byte> data;  // the bytes read
        std::uint64_t size;           // the file's; 0: the bytes read are all of it
        int kind;
        std::u16string text;
    };
    const Case cases[] = {
        {"nothing read", 46, {}, 4000, 161, u"Could not read"},
        {"a picture type: its bytes", 46, noise, 0, 46, u""},
        {"a photo type", 52, noise, 0, 52, u""},
        {"a text type", 161, bytes("\n\nline one"), 0, 161, u"line one"},
        {"an unknown ANSI text", 149, ansi, 0, 161, u"plain words\r\nand more\r\n"},
        {"a small UTF-16 text of no type", 149, unicode, 0, 161, u"wide text"},
        {"anything else: bytes", 149, noise, 0, 149, u""},
        // Read in part: what was read, and how much that was.
        {"a picture read in part", 46, noise, 9000, 46, partRead(4000, 9000)},
        {"a text read in part", 161, bytes("line one\n"), 2000, 161, partRead(9, 2000) + u"\r\n\r\nline one\n"},
        {"bytes read in part", 149, noise, 5000, 149, partRead(4000, 5000)},
    };
    for (const Case& c : cases) {
        // A size of 0 becomes the data size, so the read counts as the whole file.
        auto p = BuildPreview(request(c.type, c.size ? c.size : c.data.size()), c.data);
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->kind(), c.kind) << c.what;
        EXPECT_EQ(p->text(), c.text) << c.what;
        // The bytes read go into the binary even when the payload's kind is text.
        ASSERT_EQ(p->binaryLength(), c.data.size()) << c.what << ": the bytes read go along";
        if (!c.data.empty()) {
            EXPECT_EQ(std::memcmp(p->binary().data(), c.data.data(), c.data.size()), 0) << c.what;
        }
    }
    // A large file's preview reads its head: the line gives the file's size.
    PreviewRequest head = request(149, 0x100000);
    // The request's size is 1 MB, but fileSize is 100 MB, and the line reports against fileSize:
    // "4000 of 100 MB".
    head.fileSize = 100u << 20;
    EXPECT_EQ(BuildPreview(head, noise)->text(), partRead(4000, 100u << 20));
    // ANSI only below 128 KB; UTF-16 of unknown files only up to 1279 bytes.
    std::vector<std::byte> bigAnsi(0x20000, std::byte{'a'});
    EXPECT_EQ(BuildPreview(request(149, bigAnsi.size()), bigAnsi)->kind(), 149);
    // 700 units plus the signature make 1402 bytes, which is over 1279, so the bytes stay kind
    // 149; the small case above is only 20 bytes.
    std::vector<std::byte> bigWide = utf16Bytes(std::u16string(700, u'w'), false, true);
    EXPECT_EQ(BuildPreview(request(149, bigWide.size()), bigWide)->kind(), 149);
}

TEST_F(PreviewBuildTest, OfficeContentNeedsItsHeader) {
    // 4096 'P' bytes carry no ZIP header, so each office type gives null.
    std::vector<std::byte> notZip(4096, std::byte{'P'});
    for (int type : {36, 37, 38, 87, 89})
        EXPECT_EQ(CheckFoundContent(request(type, notZip.size()), notZip), nullptr) << type;
    // A ZIP header with nothing readable behind it gives no text either.
    std::vector<std::byte> badZip = notZip;
    // Writes the ZIP local-file signature followed by 'P' filler, which does not parse as an
    // archive.
    std::memcpy(badZip.data(), "PK\x03\x04", 4);
    EXPECT_EQ(CheckFoundContent(request(37, badZip.size()), badZip), nullptr);
    // Types without a content check.
    EXPECT_EQ(CheckFoundContent(request(161, notZip.size()), notZip), nullptr);
}

}  // namespace
