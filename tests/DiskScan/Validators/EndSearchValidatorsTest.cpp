// PNG, GIF and PDF candidates sized from their own structure, through the
// validator table as the scan calls it: whole, waiting for the next block,
// followed by random filler or by another file, damaged.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/EndSearchValidators.h"
#include "ValidatorTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vtest::Outcome;
using vtest::validate;
constexpr std::uint64_t kBlock = 16384;  // sectors of the scan's 8 MB block

Bytes filler(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<std::uint8_t>(rng());
    return b;
}

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

void chunk(Bytes& b, std::string_view type, const Bytes& data) {
    vtest::be32(b, static_cast<std::uint32_t>(data.size()));
    append(b, type);
    append(b, data);
    vtest::be32(b, 0x12345678);  // the CRC is not looked at
}

// A PNG of IHDR, IDAT chunks of `idat` bytes each, and IEND.
Bytes png(std::vector<std::size_t> idat) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(b, "IHDR", Bytes(13, 1));
    unsigned seed = 1;
    for (std::size_t n : idat)
        chunk(b, "IDAT", filler(n, seed++));
    chunk(b, "IEND", {});
    return b;
}

// A GIF as encoders lay it out: header, screen descriptor and a global
// colour table of 4 entries; with several frames a looping application
// extension, then per frame a graphic control extension, an image
// descriptor (every second one with a local table of 8 entries), LZW code
// size 2 and `dataBytes` of image data in sub-blocks of 255 bytes and a
// shorter last one (random bytes, 0x3B among them); one comment; the
// trailer. The offsets name the fields the damaged cases change.
struct Gif {
    Bytes bytes;
    std::size_t firstDataLength = 0;   // the first image's first sub-block length
    std::size_t firstCodeSize = 0;
    std::size_t secondExtension = 0;   // the second frame's extension introducer
    std::size_t trailer = 0;
};

Gif gif(int frames, std::size_t dataBytes, std::string_view version = "GIF89a") {
    Gif g;
    Bytes& b = g.bytes;
    append(b, version);
    vtest::le16(b, 40);
    vtest::le16(b, 30);
    append(b, Bytes{0x81, 0, 0});
    append(b, filler(12, 7));
    if (frames > 1) {
        append(b, Bytes{0x21, 0xFF, 11});
        append(b, "NETSCAPE2.0");
        append(b, Bytes{3, 1, 0, 0, 0});
    }
    for (int f = 0; f < frames; ++f) {
        if (f == 1)
            g.secondExtension = b.size();
        if (version != "GIF87a")
            append(b, Bytes{0x21, 0xF9, 4, 0, 10, 0, 0, 0});
        const bool local = f % 2 == 1;
        append(b, Bytes{0x2C, 0, 0, 0, 0, 40, 0, 30, 0, static_cast<std::uint8_t>(local ? 0x82 : 0)});
        if (local)
            append(b, filler(24, 8));
        if (f == 0)
            g.firstCodeSize = b.size();
        b.push_back(2);
        const Bytes data = filler(dataBytes, 20 + f);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            if (f == 0 && at == 0)
                g.firstDataLength = b.size();
            b.push_back(static_cast<std::uint8_t>(n));
            b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        b.push_back(0);
    }
    if (version != "GIF87a") {
        append(b, Bytes{0x21, 0xFE, 5});
        append(b, "hello");
        b.push_back(0);
    }
    g.trailer = b.size();
    b.push_back(0x3B);
    return g;
}

// A PDF as writers lay it out; `update` appends an incremental update.
Bytes pdf(const std::string& text, bool update = false) {
    Bytes b;
    append(b, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    append(b, "4 0 obj\n<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream\nendobj\n");
    append(b, "xref\n0 2\n0000000000 65535 f \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n9\n%%EOF\n");
    if (update)
        append(b, "5 0 obj\n<< /Annot true >>\nendobj\nxref\n5 1\ntrailer\n<< /Prev 9 >>\nstartxref\n99\n%%EOF\r\n");
    return b;
}

Outcome validateWhole(int type, const vtest::Image& img, std::uint64_t lba = 0) {
    CFoundFileInfo info;
    return validate(type, lba, img.all(), info);
}

TEST(PngValidator, EndsAfterTheIendChunk) {
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"one IDAT", png({3000})},
        {"many IDAT chunks of 8 KB", png(std::vector<std::size_t>(40, 8192))},
        {"an empty IDAT", png({0, 700})},
    };
    for (const Case& c : cases) {
        vtest::Image img;
        img.put(8, c.file);
        img.put(8 + (c.file.size() + 511) / 512 + 30, filler(300000, 9));  // filler after: not counted
        const Outcome r = validateWhole(44, img, 8);
        EXPECT_EQ(r.result, ValidateResult::Found) << c.what;
        EXPECT_EQ(r.size, c.file.size()) << c.what;
    }
}

TEST(PngValidator, WaitsForTheNextBlockAndResumesItsWalk) {
    // A PNG starting near the end of one block, its IEND in the next.
    const Bytes file = png({9000, 9000, 9000});
    vtest::Image img;
    const std::uint64_t lba = kBlock - 20;
    img.put(lba, file);
    img.put(2 * kBlock, Bytes(512, 0));
    CFoundFileInfo info;
    const Outcome first = validate(44, lba, img.window(0, kBlock), info);
    ASSERT_EQ(first.result, ValidateResult::NeedMore);
    EXPECT_GE(info.firstNeededLba, kBlock);
    const Outcome second = validate(44, lba, img.window(0, 2 * kBlock), info);
    EXPECT_EQ(second.result, ValidateResult::Found);
    EXPECT_EQ(second.size, file.size());
}

TEST(PngValidator, ABrokenWalkLeavesTheSizeOpen) {
    Bytes garbledType = png({4000, 4000});
    garbledType[8 + 25 + 4000 + 12 + 4] = 0x01;  // the second IDAT's type
    Bytes noHeader = png({4000});
    noHeader[12] = 'X';                          // IHDR -> XHDR
    Bytes huge = png({100});
    huge[33] = 0xF0;                             // the IDAT length over 2^31
    Bytes cutAtDeviceEnd = png({20000});
    cutAtDeviceEnd.resize(10000);
    const struct {
        const char* what;
        const Bytes& file;
    } cases[] = {{"garbled chunk type", garbledType},
                 {"first chunk not IHDR", noHeader},
                 {"chunk length over 2^31", huge},
                 {"cut by the device end", cutAtDeviceEnd}};
    for (const auto& c : cases) {
        vtest::Image img;
        img.put(0, c.file);
        const Outcome r = validateWhole(44, img);
        EXPECT_EQ(r.result, ValidateResult::NoValidator) << c.what;
        EXPECT_EQ(r.size, 0u) << c.what;
    }
}

TEST(GifValidator, EndsAtTheTrailerAfterItsLastBlock) {
    const struct {
        const char* what;
        Gif file;
    } cases[] = {
        {"GIF87a, one image", gif(1, 600, "GIF87a")},
        {"GIF89a, one image", gif(1, 3000)},
        {"animated, 6 frames of 8 KB", gif(6, 8000)},
        {"an image of no data", gif(1, 0)},
    };
    for (const auto& c : cases) {
        vtest::Image img;
        img.put(8, c.file.bytes);
        img.put(8 + (c.file.bytes.size() + 511) / 512 + 30, filler(300000, 9));  // filler after: not counted
        const Outcome r = validateWhole(45, img, 8);
        EXPECT_EQ(r.result, ValidateResult::Found) << c.what;
        EXPECT_EQ(r.size, c.file.bytes.size()) << c.what;
    }
}

TEST(GifValidator, WaitsForTheNextBlockAndResumesItsWalk) {
    // A GIF starting near the end of one block, its trailer in the next: the
    // block's end cuts a data sub-block, an extension, or an image
    // descriptor with or without its local colour table.
    const Gif big = gif(5, 9000);
    const Gif tiny = gif(60, 1);
    const Gif small = gif(60, 4);
    const struct {
        const Gif& file;
        std::uint64_t back;  // sectors before the block's end
    } cases[] = {{big, 20}, {tiny, 1}, {tiny, 2}, {small, 2}};
    for (const auto& c : cases) {
        vtest::Image img;
        img.put(2 * kBlock, Bytes(512, 0));
        const std::uint64_t lba = kBlock - c.back;
        img.put(lba, c.file.bytes);
        CFoundFileInfo info;
        const Outcome first = validate(45, lba, img.window(0, kBlock), info);
        ASSERT_EQ(first.result, ValidateResult::NeedMore) << c.back;
        EXPECT_GE(info.lastNeededLba, kBlock) << c.back;
        const Outcome second = validate(45, lba, img.window(0, 2 * kBlock), info);
        EXPECT_EQ(second.result, ValidateResult::Found) << c.back;
        EXPECT_EQ(second.size, c.file.bytes.size()) << c.back;
    }
}

TEST(GifValidator, AnotherFilesHeaderAtASectorStartEndsTheWalk) {
    // A walk thrown off by a damaged length takes any byte as a sub-block's,
    // and would run on through a file that follows to that file's trailer.
    // A JPEG's header at a sector start inside the walk ends it; the same
    // bytes off the sector grid are image data.
    const Gif base = gif(1, 3000);
    const Bytes jpegHeader = {0xFF, 0xD8, 0xFF, 0xE0};
    for (const std::size_t at : {std::size_t{512}, std::size_t{513}}) {
        Bytes b = base.bytes;
        std::copy(jpegHeader.begin(), jpegHeader.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        vtest::Image img;
        img.put(0, b);
        const Outcome r = validateWhole(45, img);
        if (at % 512 == 0) {
            EXPECT_EQ(r.result, ValidateResult::NoValidator);
        } else {
            EXPECT_EQ(r.result, ValidateResult::Found);
            EXPECT_EQ(r.size, b.size());
        }
    }
}

TEST(GifValidator, ABrokenWalkLeavesTheSizeOpen) {
    // One field changed each: the walk meets a byte no block starts with, or
    // never meets its trailer, and the post-scan sizes the file as before.
    const Gif base = gif(3, 2000);
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = base.bytes;
        b[at] = value;
        return b;
    };
    Bytes noImage = gif(1, 100).bytes;
    noImage.resize(13 + 12);
    noImage.push_back(0x3B);
    Bytes cutAtDeviceEnd = base.bytes;
    cutAtDeviceEnd.resize(3000);
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"trailer byte changed", changed(base.trailer, 0x3A)},
        {"trailer zeroed", changed(base.trailer, 0)},
        {"a sub-block length one short", changed(base.firstDataLength, 254)},
        {"a sub-block length one long", changed(base.firstDataLength + 256, 0)},
        {"an extension introducer changed", changed(base.secondExtension, 0x20)},
        {"LZW code size 0", changed(base.firstCodeSize, 0)},
        {"LZW code size 12", changed(base.firstCodeSize, 12)},
        {"no image before the trailer", noImage},
        {"cut by the device end", cutAtDeviceEnd},
    };
    for (const auto& c : cases) {
        vtest::Image img;
        img.put(0, c.file);
        if (c.file.size() > 3000)
            img.put((c.file.size() + 511) / 512, filler(200000, 11));
        const Outcome r = validateWhole(45, img);
        EXPECT_EQ(r.result, ValidateResult::NoValidator) << c.what;
        EXPECT_EQ(r.size, 0u) << c.what;
    }
}

TEST(PdfValidator, EndsAtItsLastEndMarker) {
    const Bytes plain = pdf("BT (hello) Tj ET");
    const Bytes updated = pdf("BT (hello) Tj ET", true);
    Bytes noLineEnd = plain;
    noLineEnd.pop_back();
    struct Case {
        const char* what;
        const Bytes& file;
        Bytes after;
    };
    Bytes nextPdf = Bytes(512 * 3 - plain.size() % 512, 'x');  // up to a sector start
    append(nextPdf, pdf("the next file"));
    const Case cases[] = {
        {"random filler after", plain, filler(200000, 3)},
        {"an incremental update", updated, filler(200000, 4)},
        {"no line end after the marker", noLineEnd, Bytes(100, 'Z')},
        {"another PDF at a sector start after it", plain, nextPdf},
    };
    for (const Case& c : cases) {
        vtest::Image img;
        Bytes all = c.file;
        append(all, c.after);
        img.put(100, all);
        img.put(kBlock * 3, Bytes(512, 0));
        const Outcome r = validateWhole(40, img, 100);
        EXPECT_EQ(r.result, ValidateResult::Found) << c.what;
        EXPECT_EQ(r.size, c.file.size()) << c.what;
    }
}

TEST(PdfValidator, ALinearizedFileEndsAtItsGivenLength) {
    // Its first end marker closes the first page's section; the file runs on.
    Bytes file;
    append(file, "%PDF-1.6\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Linearized 1 /L ");
    const std::size_t lengthAt = file.size();
    append(file, "0000000 /H [ 600 120 ] /O 4 /E 900 /N 1 /T 0 >>\nendobj\n");
    append(file, "xref\n0 1\ntrailer\n<< /Size 1 >>\nstartxref\n0\n%%EOF\n");
    append(file, filler(50000, 5));
    append(file, "\nxref\n0 1\ntrailer\n<< /Size 1 >>\nstartxref\n116\n%%EOF\n");
    const std::string length = std::to_string(file.size());
    std::copy(length.begin(), length.end(), file.begin() + lengthAt);
    for (std::size_t i = lengthAt + length.size(); i < lengthAt + 7; ++i)
        file[i] = ' ';
    vtest::Image img;
    Bytes all = file;
    append(all, pdf("an old copy after it, not at a sector start"));
    img.put(0, all);
    img.put(kBlock * 2, Bytes(512, 0));
    const Outcome r = validateWhole(40, img);
    EXPECT_EQ(r.result, ValidateResult::Found);
    EXPECT_EQ(r.size, file.size());
}

TEST(PdfValidator, SearchesPastItsBlockAndBoundsTheUpdateSpan) {
    // A PDF near the end of a block: the search waits for the next block.
    const Bytes file = pdf(std::string(3000, 'a'));
    const std::uint64_t lba = kBlock - 2;
    vtest::Image img;
    img.put(lba, file);
    Bytes late;  // a marker further than the update span after the first: not this file's
    append(late, filler(validators::kPdfUpdateSpan + 4096, 6));
    append(late, "\n%%EOF\n");
    img.put(lba + (file.size() + 511) / 512, late);
    img.put(kBlock * 4, Bytes(512, 0));
    CFoundFileInfo info;
    ASSERT_EQ(validate(40, lba, img.window(0, kBlock), info).result, ValidateResult::NeedMore);
    ASSERT_EQ(validate(40, lba, img.window(0, 2 * kBlock), info).result, ValidateResult::NeedMore);
    const Outcome r = validate(40, lba, img.window(0, 3 * kBlock), info);
    EXPECT_EQ(r.result, ValidateResult::Found);
    EXPECT_EQ(r.size, file.size());
}

TEST(PdfValidator, WithoutAnEndMarkerTheSizeStaysOpen) {
    // Cut before its end, with the next PDF a few sectors on.
    Bytes cut = pdf("text");
    cut.resize(cut.size() - 30);
    Bytes all = cut;
    append(all, Bytes(2048 - cut.size(), 'x'));
    append(all, pdf("next"));
    vtest::Image img;
    img.put(0, all);
    img.put(kBlock * 2, Bytes(512, 0));
    EXPECT_EQ(validateWhole(40, img).result, ValidateResult::NoValidator);

    // Cut at the device's end.
    vtest::Image end;
    end.put(0, cut);
    const Outcome r = validateWhole(40, end);
    EXPECT_EQ(r.result, ValidateResult::NoValidator);
    EXPECT_EQ(r.size, 0u);
}

}  // namespace
