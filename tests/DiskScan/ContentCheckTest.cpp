// The content checks against sound and damaged JPEG, PNG and ZIP files,
// made here by the JPEG library and zlib: a sound file is never damaged, a
// cut one, one with a block of zeros or of another file's bytes, or with a
// flipped bit where the format can tell, always is; what the checks cannot
// read stays undecided.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "Base/Bytes.h"
#include "Base/FileNode.h"
#include "Base/FileTypeId.h"
#include "Base/PartInfo.h"
#include "DiskScan/ContentCheck.h"
#include "DiskScan/FoundContentRules.h"
#include "DiskScan/ContentCheckPool.h"
#include "DiskScan/ContentStream.h"
#include "DiskScan/ScanContentChecks.h"

namespace {

using Bytes = std::vector<std::byte>;

Bytes toBytes(const unsigned char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const std::byte*>(data);
    return Bytes(p, p + size);
}
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void appendText(Bytes& to, std::string_view text) {
    for (char c : text)
        to.push_back(static_cast<std::byte>(c));
}
void put16le(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::byte>(v));
    b.push_back(static_cast<std::byte>(v >> 8));
}
void put32le(Bytes& b, std::uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void put64le(Bytes& b, std::uint64_t v) {
    put32le(b, static_cast<std::uint32_t>(v));
    put32le(b, static_cast<std::uint32_t>(v >> 32));
}
void put32be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::byte>(v >> shift));
}

// ---- JPEG files by the JPEG library ----

struct JpegOptions {
    int width = 320;
    int height = 240;
    unsigned seed = 1;
    bool progressive = false;
    unsigned restartInterval = 0;  // MCUs between restart markers
    Bytes app1{};                  // an APP1 segment's data (an Exif block), written after the header
    bool arithmetic = false;
};

// A photo-like picture: smooth gradients with noise, so that the
// entropy-coded data is dense.
Bytes makeJpeg(const JpegOptions& o) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(o.width);
    c.image_height = static_cast<JDIMENSION>(o.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    c.restart_interval = o.restartInterval;
    if (o.progressive)
        jpeg_simple_progression(&c);
#ifdef C_ARITH_CODING_SUPPORTED
    c.arith_code = o.arithmetic ? TRUE : FALSE;
#endif
    jpeg_start_compress(&c, TRUE);
    if (!o.app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(o.app1.data()),
                          static_cast<unsigned>(o.app1.size()));
    std::vector<unsigned char> row(static_cast<std::size_t>(o.width) * 3);
    unsigned state = o.seed * 2654435761u + 1;
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < o.width; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) % 64) - 32;
            row[x * 3] = static_cast<unsigned char>(std::clamp((x * 255) / o.width + noise, 0, 255));
            row[x * 3 + 1] = static_cast<unsigned char>(std::clamp((y * 255) / o.height + noise, 0, 255));
            row[x * 3 + 2] = static_cast<unsigned char>(std::clamp(static_cast<int>(o.seed * 40 % 256) + noise, 0, 255));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes = toBytes(out, outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// An Exif APP1 with a thumbnail JPEG in IFD1, as cameras write it: the
// thumbnail's own start and end markers lie inside the photo's header.
Bytes exifWithThumbnail() {
    JpegOptions small;
    small.width = 160;
    small.height = 120;
    small.seed = 9;
    const Bytes thumb = makeJpeg(small);
    Bytes tiff;
    appendText(tiff, std::string_view("II*\0", 4));
    put32le(tiff, 8);  // IFD0
    put16le(tiff, 0);  // no entries
    put32le(tiff, 14); // IFD1 next
    // IFD1: JPEGInterchangeFormat and its length.
    put16le(tiff, 2);
    put16le(tiff, 513);
    put16le(tiff, 4);
    put32le(tiff, 1);
    put32le(tiff, 14 + 2 + 24 + 4);
    put16le(tiff, 514);
    put16le(tiff, 4);
    put32le(tiff, 1);
    put32le(tiff, static_cast<std::uint32_t>(thumb.size()));
    put32le(tiff, 0);
    append(tiff, thumb);
    Bytes app1;
    appendText(app1, std::string_view("Exif\0\0", 6));
    append(app1, tiff);
    return app1;
}

// ---- PNG files: zlib's stream in 8 KB IDAT chunks ----

void pngChunk(Bytes& png, std::string_view type, const Bytes& data) {
    put32be(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed;
    appendText(typed, type);
    append(typed, data);
    append(png, typed);
    put32be(png, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(typed.data()),
                                                  static_cast<uInt>(typed.size()))));
}

Bytes makePng(int width, int height, unsigned seed) {
    Bytes raw;
    unsigned state = seed * 2654435761u + 7;
    for (int y = 0; y < height; ++y) {
        raw.push_back(std::byte{0});  // no filter
        for (int x = 0; x < width * 3; ++x) {
            state = state * 1103515245u + 12345u;
            raw.push_back(static_cast<std::byte>((x + y + ((state >> 16) % 48)) & 0xFF));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    packed.resize(packedSize);
    Bytes png;
    appendText(png, std::string_view("\x89PNG\r\n\x1A\n", 8));
    Bytes ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(width));
    put32be(ihdr, static_cast<std::uint32_t>(height));
    for (int v : {8, 2, 0, 0, 0})
        ihdr.push_back(static_cast<std::byte>(v));
    pngChunk(png, "IHDR", ihdr);
    Bytes text;
    appendText(text, std::string_view("Comment\0made by the test", 24));
    pngChunk(png, "tEXt", text);
    for (std::size_t at = 0; at < packed.size(); at += 8192)
        pngChunk(png, "IDAT", Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                                    packed.begin() + static_cast<std::ptrdiff_t>(std::min(packed.size(), at + 8192))));
    pngChunk(png, "IEND", {});
    return png;
}

// ---- ZIP files, written as the common writers lay them out ----

struct ZipMember {
    std::string name;
    Bytes content;
    bool deflate = true;
};

struct ZipOptions {
    // Sizes after the deflated members' data (streaming writers), with
    // PK 07 08; stored members keep theirs in the header, as Java's writer
    // must (`storedDescriptor` puts them after the data too).
    bool descriptor = false;
    bool storedDescriptor = false;
    bool unsignedDescriptor = false;
    bool zip64 = false;             // Zip64 extra fields and 64-bit descriptor sizes
    std::uint16_t forceMethod = 0xFFFF;  // another method number for the first member
    bool encryptFirst = false;
    Bytes beforeDirectory{};        // after the last member (an APK's signing block)
    std::uint32_t offsetBias = 0;   // added to every offset recorded (a stub the archive was cut from)
    int level = 6;
};

Bytes deflateRaw(const Bytes& in, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes makeZip(const std::vector<ZipMember>& members, const ZipOptions& o = {}) {
    Bytes zip, central;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        const Bytes data = m.deflate ? deflateRaw(m.content, o.level) : m.content;
        const bool described = o.descriptor && (m.deflate || o.storedDescriptor);
        const auto crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(m.content.data()),
                                                          static_cast<uInt>(m.content.size())));
        std::uint16_t method = m.deflate ? 8 : 0;
        if (i == 0 && o.forceMethod != 0xFFFF)
            method = o.forceMethod;
        std::uint16_t flags = (described ? 0x0008 : 0) | (i == 0 && o.encryptFirst ? 0x0001 : 0);
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size()) + o.offsetBias;
        Bytes extra;
        if (o.zip64) {
            put16le(extra, 0x0001);
            put16le(extra, 16);
            put64le(extra, described ? 0 : m.content.size());
            put64le(extra, described ? 0 : data.size());
        }
        auto sizes = [&](Bytes& b, bool local) {
            if (o.zip64) {
                put32le(b, 0xFFFFFFFF);
                put32le(b, 0xFFFFFFFF);
            } else if (local && described) {
                put32le(b, 0);
                put32le(b, 0);
            } else {
                put32le(b, static_cast<std::uint32_t>(data.size()));
                put32le(b, static_cast<std::uint32_t>(m.content.size()));
            }
        };
        put32le(zip, 0x04034B50);
        put16le(zip, o.zip64 ? 45 : 20);
        put16le(zip, flags);
        put16le(zip, method);
        put32le(zip, 0x5A210000);  // time and date
        put32le(zip, described ? 0 : crc);
        sizes(zip, true);
        put16le(zip, static_cast<std::uint32_t>(m.name.size()));
        put16le(zip, static_cast<std::uint32_t>(extra.size()));
        appendText(zip, m.name);
        append(zip, extra);
        append(zip, data);
        if (described) {
            if (!o.unsignedDescriptor)
                put32le(zip, 0x08074B50);
            put32le(zip, crc);
            if (o.zip64) {
                put64le(zip, data.size());
                put64le(zip, m.content.size());
            } else {
                put32le(zip, static_cast<std::uint32_t>(data.size()));
                put32le(zip, static_cast<std::uint32_t>(m.content.size()));
            }
        }
        put32le(central, 0x02014B50);
        put16le(central, 20);
        put16le(central, 20);
        put16le(central, flags);
        put16le(central, method);
        put32le(central, 0x5A210000);
        put32le(central, crc);
        put32le(central, static_cast<std::uint32_t>(data.size()));
        put32le(central, static_cast<std::uint32_t>(m.content.size()));
        put16le(central, static_cast<std::uint32_t>(m.name.size()));
        for (int k = 0; k < 4; ++k)
            put16le(central, 0);
        put32le(central, 0);
        put32le(central, offset);
        appendText(central, m.name);
    }
    append(zip, o.beforeDirectory);
    const auto centralAt = static_cast<std::uint32_t>(zip.size()) + o.offsetBias;
    append(zip, central);
    put32le(zip, 0x06054B50);
    put16le(zip, 0);
    put16le(zip, 0);
    put16le(zip, static_cast<std::uint32_t>(members.size()));
    put16le(zip, static_cast<std::uint32_t>(members.size()));
    put32le(zip, static_cast<std::uint32_t>(central.size()));
    put32le(zip, centralAt);
    put16le(zip, 0);
    return zip;
}

Bytes textContent(unsigned seed, std::size_t size) {
    Bytes b;
    unsigned state = seed;
    static const char* words[] = {"the ", "card ", "photo ", "lost ", "found ", "cluster ", "byte ", "sound "};
    while (b.size() < size) {
        state = state * 1103515245u + 12345u;
        appendText(b, words[(state >> 16) % 8]);
    }
    b.resize(size);
    return b;
}

Bytes noiseContent(unsigned seed, std::size_t size) {
    Bytes b(size);
    unsigned state = seed;
    for (std::byte& x : b) {
        state = state * 1103515245u + 12345u;
        x = static_cast<std::byte>(state >> 16);
    }
    return b;
}

Bytes officeZip(unsigned seed, const ZipOptions& o = {}) {
    return makeZip({{"[Content_Types].xml", textContent(seed, 1200)},
                    {"word/document.xml", textContent(seed + 1, 40000)},
                    {"word/media/image1.bin", noiseContent(seed + 2, 30000), false},
                    {"word/_rels/document.xml.rels", textContent(seed + 3, 900)}},
                   o);
}

// ---- damage ----

// The bytes of a block around the middle, on a 512-byte boundary.
std::size_t middleBlock(const Bytes& b) { return b.size() / 2 / 512 * 512; }
constexpr std::size_t kBlock = 4096;

Bytes cut(const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(middleBlock(b))); }
Bytes zeroBlock(const Bytes& b) {
    Bytes d = b;
    std::fill_n(d.begin() + static_cast<std::ptrdiff_t>(middleBlock(b)), kBlock, std::byte{0});
    return d;
}
Bytes otherBlock(const Bytes& b, const Bytes& other) {
    Bytes d = b;
    const std::size_t at = middleBlock(b);
    std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(at), kBlock, d.begin() + static_cast<std::ptrdiff_t>(at));
    return d;
}
// The first half of a file, then another file's bytes to its end: a carved
// file that ran on into the clusters of another.
Bytes runsOnInto(const Bytes& b, const Bytes& other) {
    Bytes d(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(middleBlock(b)));
    d.insert(d.end(), other.begin() + static_cast<std::ptrdiff_t>(middleBlock(b)), other.end());
    return d;
}
Bytes flipMiddleBit(const Bytes& b) {
    Bytes d = b;
    d[b.size() / 2] ^= std::byte{0x10};
    return d;
}
// A JPEG's restart marker nearest to its middle with a flipped bit: RSTn
// turns into another one.
Bytes flipRestartMarker(const Bytes& b) {
    Bytes d = b;
    for (std::size_t at = b.size() / 2; at + 1 < b.size(); ++at)
        if (b[at] == std::byte{0xFF} && (std::to_integer<int>(b[at + 1]) & 0xF8) == 0xD0) {
            d[at + 1] ^= std::byte{0x01};
            return d;
        }
    ADD_FAILURE() << "no restart marker after the middle";
    return d;
}

// A carved file's check: no cluster known.
ContentCheckResult check(int typeId, const Bytes& b) { return CheckFileContent(typeId, ByteView(b), 0); }

struct Sample {
    const char* what;
    int typeId;
    Bytes sound;
    Bytes other;  // another sound file of its kind, of the same length at least
};

std::vector<Sample> samples() {
    JpegOptions base, base2;
    base2.seed = 2;
    JpegOptions prog = base, prog2 = base2;
    prog.progressive = prog2.progressive = true;
    JpegOptions rst = base, rst2 = base2;
    rst.restartInterval = rst2.restartInterval = 4;
    JpegOptions exif = base, exif2 = base2;
    exif.app1 = exif2.app1 = exifWithThumbnail();
    std::vector<Sample> list = {
        {"baseline JPEG", FileTypeId::Jpeg, makeJpeg(base), makeJpeg(base2)},
        {"progressive JPEG", FileTypeId::Jpeg, makeJpeg(prog), makeJpeg(prog2)},
        {"JPEG with restart markers", FileTypeId::Jpeg, makeJpeg(rst), makeJpeg(rst2)},
        {"JPEG with an Exif thumbnail", FileTypeId::Jpeg, makeJpeg(exif), makeJpeg(exif2)},
        {"PNG", FileTypeId::Png, makePng(200, 150, 1), makePng(200, 150, 2)},
        {"ZIP", FileTypeId::Zip, officeZip(1), officeZip(2)},
        {"docx with data descriptors", FileTypeId::Docx, officeZip(1, {.descriptor = true}),
         officeZip(2, {.descriptor = true})},
        {"ZIP with unsigned descriptors", FileTypeId::Zip, officeZip(1, {.descriptor = true, .unsignedDescriptor = true}),
         officeZip(2, {.descriptor = true, .unsignedDescriptor = true})},
        {"Zip64 with descriptors", FileTypeId::Zip, officeZip(1, {.descriptor = true, .zip64 = true}),
         officeZip(2, {.descriptor = true, .zip64 = true})},
    };
#ifdef C_ARITH_CODING_SUPPORTED
    JpegOptions arith = base, arith2 = base2;
    arith.arithmetic = arith2.arithmetic = true;
    list.push_back({"arithmetic-coded JPEG", FileTypeId::Jpeg, makeJpeg(arith), makeJpeg(arith2)});
#endif
    return list;
}

TEST(ContentCheckTest, SoundFilesAreSoundAndEveryDamageIsFound) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.what);
        ASSERT_GT(s.sound.size(), 3 * kBlock);
        ASSERT_GE(s.other.size(), s.sound.size() / 2 + kBlock);
        EXPECT_EQ(check(s.typeId, s.sound).verdict, ContentCheck::Sound);
        EXPECT_EQ(check(s.typeId, s.other).verdict, ContentCheck::Sound);

        const bool isJpeg = s.typeId == FileTypeId::Jpeg;
        struct Damage {
            const char* what;
            Bytes bytes;
        };
        std::vector<Damage> damages = {
            {"cut in the middle", cut(s.sound)},
            {"a block of zeros", zeroBlock(s.sound)},
            {"a block of another file", otherBlock(s.sound, s.other)},
            {"run on into another file", runsOnInto(s.sound, s.other)},
        };
        // A flipped bit of a coefficient's value leaves the entropy-coded
        // data decodable: a JPEG shows it only where its structure changes.
        if (!isJpeg)
            damages.push_back({"a flipped bit in the middle", flipMiddleBit(s.sound)});
        else if (std::string_view(s.what).find("restart") != std::string_view::npos)
            damages.push_back({"a flipped bit in a restart marker", flipRestartMarker(s.sound)});
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.what);
            const ContentCheckResult r = check(s.typeId, d.bytes);
            EXPECT_EQ(r.verdict, ContentCheck::Damaged);
            EXPECT_LE(r.damagedAt, d.bytes.size());
            // PNG and ZIP tell the chunk or member the damage is in: never
            // a place after it.
            if (!isJpeg) {
                EXPECT_LE(r.damagedAt, middleBlock(s.sound) + kBlock);
            }
        }
    }
}

TEST(ContentCheckTest, WhatFollowsTheEndIsNoDamage) {
    const Bytes jpeg = makeJpeg({});
    const Bytes png = makePng(64, 48, 3);
    const Bytes zip = officeZip(4);
    Bytes trailer = jpeg;
    appendText(trailer, "a phone's trailer after the end marker");
    Bytes twoPictures = jpeg;
    append(twoPictures, makeJpeg({.seed = 5}));
    Bytes pngTail = png;
    append(pngTail, noiseContent(3, 5000));
    Bytes zipTail = zip;
    append(zipTail, noiseContent(4, 5000));
    // No damage, and no proof either that the bytes after the end are the
    // file's own: undecided.
    EXPECT_EQ(check(FileTypeId::Jpeg, trailer).verdict, ContentCheck::Undecided);
    // A second picture the first does not announce may be another file's
    // (BytesPastAJpegsEndAreItsOwnOnlyWhenFewPaddingOrAnnounced).
    EXPECT_EQ(check(FileTypeId::Jpeg, twoPictures).verdict,
              twoPictures.size() - jpeg.size() > kJpegUnannouncedTail ? ContentCheck::Damaged : ContentCheck::Undecided);
    EXPECT_EQ(check(FileTypeId::Png, pngTail).verdict, ContentCheck::Undecided);
    EXPECT_EQ(check(FileTypeId::Zip, zipTail).verdict, ContentCheck::Undecided);
    // Padding after the end is the file's own.
    Bytes pngZeros = png, zipZeros = zip;
    pngZeros.resize(png.size() + 3000);
    zipZeros.resize(zip.size() + 3000);
    EXPECT_EQ(check(FileTypeId::Png, pngZeros).verdict, ContentCheck::Sound);
    EXPECT_EQ(check(FileTypeId::Zip, zipZeros).verdict, ContentCheck::Sound);
    // A file with the end marker or record cut off is not whole.
    EXPECT_EQ(check(FileTypeId::Jpeg, Bytes(jpeg.begin(), jpeg.end() - 2)).verdict, ContentCheck::Damaged);
    EXPECT_EQ(check(FileTypeId::Png, Bytes(png.begin(), png.end() - 12)).verdict, ContentCheck::Damaged);
    EXPECT_EQ(check(FileTypeId::Zip, Bytes(zip.begin(), zip.end() - 22)).verdict, ContentCheck::Damaged);
    // An empty archive is nothing but its end record.
    EXPECT_EQ(check(FileTypeId::Zip, makeZip({})).verdict, ContentCheck::Sound);
}

TEST(ContentCheckTest, VariantsTheChecksCannotReadStayUndecided) {
    const Bytes jpeg = makeJpeg({});
    // The frame header's marker and precision: 12-bit and lossless pictures.
    auto patchFrame = [&](int marker, int precision) {
        Bytes d = jpeg;
        for (std::size_t at = 2; at + 4 < d.size(); ++at)
            if (d[at] == std::byte{0xFF} && d[at + 1] == std::byte{0xC0}) {
                d[at + 1] = static_cast<std::byte>(marker);
                d[at + 4] = static_cast<std::byte>(precision);
                return d;
            }
        ADD_FAILURE() << "no frame header";
        return d;
    };
    EXPECT_EQ(check(FileTypeId::Jpeg, patchFrame(0xC0, 12)).verdict, ContentCheck::Undecided);
    EXPECT_EQ(check(FileTypeId::Jpeg, patchFrame(0xC3, 8)).verdict, ContentCheck::Undecided);

    // An encrypted member, and one packed by LZMA, are stepped over: the
    // archive is undecided when nothing else is wrong, damaged when it is.
    EXPECT_EQ(check(FileTypeId::Zip, officeZip(5, {.encryptFirst = true})).verdict, ContentCheck::Undecided);
    const Bytes lzma = officeZip(5, {.forceMethod = 14});
    EXPECT_EQ(check(FileTypeId::Zip, lzma).verdict, ContentCheck::Undecided);
    EXPECT_EQ(check(FileTypeId::Zip, flipMiddleBit(lzma)).verdict, ContentCheck::Damaged);
}

// ---- files other writers make, which no check may call damaged ----

// A source that gives at most up to the next multiple of `boundary` in a
// read, as a medium read in pieces does.
class WindowedSource final : public ContentSource {
public:
    WindowedSource(const Bytes& bytes, std::size_t boundary) : bytes_(bytes), boundary_(boundary) {}
    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override {
        const std::uint64_t room = boundary_ - offset % boundary_;
        return MemoryContentSource(ByteView(bytes_)).Read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(want, room)));
    }
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    const Bytes& bytes_;
    std::size_t boundary_;
};

// An APK's v2/v3 signing block: its size, id-value pairs, its size again
// and its magic, as the signer puts it between the last member and the
// directory.
Bytes apkSigningBlock() {
    Bytes pairs;
    const Bytes value = noiseContent(11, 1200);
    put64le(pairs, 4 + value.size());
    put32le(pairs, 0x7109871A);  // the v2 scheme's id
    append(pairs, value);
    Bytes block;
    const std::uint64_t size = pairs.size() + 8 + 16;
    put64le(block, size);
    append(block, pairs);
    put64le(block, size);
    appendText(block, "APK Sig Block 42");
    return block;
}

// Bytes of `b` from `at` on.
Bytes from(const Bytes& b, std::size_t at) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.end()); }
// `b` with its bytes from `at` on replaced by the first bytes of `other`,
// as many as fit.
Bytes overwritten(const Bytes& b, std::size_t at, const Bytes& other) {
    Bytes d = b;
    std::copy_n(other.begin(), std::min(other.size(), b.size() - at), d.begin() + static_cast<std::ptrdiff_t>(at));
    return d;
}
// `b` with `text` put in at `at`.
Bytes inserted(const Bytes& b, std::size_t at, const Bytes& more) {
    Bytes d(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
    append(d, more);
    d.insert(d.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    return d;
}
// Where the `n`th (from 0) ZIP record of signature `sig` starts.
std::size_t recordAt(const Bytes& zip, std::uint32_t sig, int n = 0) {
    for (std::size_t at = 0; at + 4 <= zip.size(); ++at)
        if (leAt<std::uint32_t>(ByteView(zip), at) == sig && n-- == 0)
            return at;
    ADD_FAILURE() << "no such record";
    return 0;
}
// The end of the JPEG segment that starts at `at` (its marker).
std::size_t segmentEnd(const Bytes& jpeg, std::size_t at) {
    return at + 2 + (std::to_integer<std::size_t>(jpeg[at + 2]) << 8) + std::to_integer<std::size_t>(jpeg[at + 3]);
}

TEST(ContentCheckTest, WhatOtherWritersMakeIsNeverDamaged) {
    // A member stored with its sizes after it, placed so that its
    // descriptor crosses a 64 KiB boundary.
    const Bytes streamed = makeZip({{"a", noiseContent(12, 65536 - 8 - 31), false},
                                    {"b.xml", textContent(13, 30000)},
                                    {"c.bin", noiseContent(14, 70000), false}},
                                   {.descriptor = true, .storedDescriptor = true});
    ASSERT_LT(31 + 65536 - 8 - 31, 65536u);
    Bytes many;  // a streamed archive of many members: descriptors at every offset
    {
        std::vector<ZipMember> members;
        for (unsigned i = 0; i < 40; ++i)
            members.push_back({"m" + std::to_string(i), textContent(20 + i, 3000 + 977 * i), i % 3 != 0});
        many = makeZip(members, {.descriptor = true, .storedDescriptor = true});
    }
    const Bytes signedApk = makeZip({{"AndroidManifest.xml", textContent(15, 3000)},
                                     {"classes.dex", noiseContent(16, 20000), false},
                                     {"resources.arsc", textContent(17, 9000)}},
                                    {.beforeDirectory = apkSigningBlock()});
    // The first member unread: encrypted with its descriptor after it (`zip
    // -e`), AES (7z's method 99), LZMA and bzip2 (7z's 14 and 12).
    const Bytes zipCrypt = officeZip(21, {.descriptor = true, .encryptFirst = true});
    const Bytes aes = officeZip(22, {.forceMethod = 99, .encryptFirst = true});
    const Bytes lzma = officeZip(23, {.forceMethod = 14});
    const Bytes bzip2 = officeZip(24, {.descriptor = true, .forceMethod = 12});
    // Cut from a self-extracting archive: every offset recorded is larger
    // by the stub.
    const Bytes unstubbed = officeZip(25, {.offsetBias = 40000});
    // After other bytes: every offset recorded smaller by them, or, as `zip
    // -A` leaves a self-extracting one, counting them.
    const Bytes afterBytes = inserted(officeZip(28), 0, noiseContent(28, 3000));
    const Bytes afterPhoto = inserted(officeZip(29), 0, makeJpeg({.seed = 29}));
    const Bytes stubCounted = inserted(officeZip(30, {.offsetBias = 5000}), 0, noiseContent(30, 5000));
    const Bytes png = makePng(60, 40, 26);
    Bytes cgbi = png;
    {
        Bytes chunk;
        pngChunk(chunk, "CgBI", Bytes{std::byte{0x50}, std::byte{0}, std::byte{0x20}, std::byte{0x06}});
        cgbi = inserted(png, 8, chunk);
    }
    const Bytes jpeg = makeJpeg({.seed = 27});
    // Bytes between the first header segment (APP0) and the next, and
    // zeros before the end marker.
    Bytes junk;
    appendText(junk, "\r\n  padding ");
    const Bytes jpegGap = inserted(jpeg, segmentEnd(jpeg, 2), junk);
    const Bytes jpegPadded = inserted(jpeg, jpeg.size() - 2, Bytes(37, std::byte{0}));
    struct Case {
        const char* what;
        int typeId;
        Bytes bytes;
        ContentCheck want;
    } const cases[] = {
        {"a streamed ZIP whose descriptor crosses 64 KiB", FileTypeId::Zip, streamed, ContentCheck::Sound},
        {"a streamed ZIP of many members", FileTypeId::Jar, many, ContentCheck::Sound},
        {"an APK with a signing block", FileTypeId::Zip, signedApk, ContentCheck::Undecided},
        {"an encrypted member with its descriptor", FileTypeId::Zip, zipCrypt, ContentCheck::Undecided},
        {"an AES member", FileTypeId::Zip, aes, ContentCheck::Undecided},
        {"an LZMA member", FileTypeId::Zip, lzma, ContentCheck::Undecided},
        {"a bzip2 member with its descriptor", FileTypeId::Zip, bzip2, ContentCheck::Undecided},
        {"a ZIP cut from behind its stub", FileTypeId::Zip, unstubbed, ContentCheck::Sound},
        {"a ZIP after other bytes", FileTypeId::Zip, afterBytes, ContentCheck::Sound},
        {"a ZIP after a photo", FileTypeId::Zip, afterPhoto, ContentCheck::Sound},
        {"a ZIP behind a stub its offsets count", FileTypeId::Docx, stubCounted, ContentCheck::Sound},
        {"a CgBI PNG", FileTypeId::Png, cgbi, ContentCheck::Undecided},
        {"a JPEG with bytes between header segments", FileTypeId::Jpeg, jpegGap, ContentCheck::Sound},
        {"a JPEG with zeros before its end marker", FileTypeId::Jpeg, jpegPadded, ContentCheck::Sound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.typeId, c.bytes).verdict, c.want);
        // Read in pieces that end at every 64 KiB, and at every 4 KiB.
        for (std::size_t boundary : {std::size_t{65536}, std::size_t{4096}}) {
            WindowedSource source(c.bytes, boundary);
            EXPECT_EQ(CheckFileContent(ContentFormatOfType(c.typeId), source, 0).verdict, c.want) << boundary;
        }
    }
}

// One field of a sound archive changed, a piece of it missing, or bytes
// it does not account for: damaged wherever the directory and the bytes
// disagree; what it cannot read stays undecided, never sound.
TEST(ContentCheckTest, ArchivesThatContradictTheirDirectoryAreDamaged) {
    const Bytes zip = officeZip(31);
    const Bytes streamed = officeZip(32, {.descriptor = true});
    const std::size_t central = recordAt(zip, 0x02014B50, 1);  // the second member's entry
    const std::size_t local = recordAt(zip, 0x04034B50, 1);
    const std::size_t end = recordAt(zip, 0x06054B50);
    const std::size_t descriptor = recordAt(streamed, 0x08074B50, 1);
    auto changed = [](const Bytes& b, std::size_t at, std::uint8_t add) {
        Bytes d = b;
        d[at] = static_cast<std::byte>(std::to_integer<std::uint8_t>(d[at]) + add);
        return d;
    };
    Bytes noiseFirst = noiseContent(33, 600);
    const Bytes otherZip = officeZip(35);
    const Bytes zeros(80u << 20, std::byte{0});
    const Bytes bomb = makeZip({{"card.img", zeros}, {"readme.txt", textContent(34, 500)}}, {.level = 1});
    Bytes bombDamaged = bomb;
    bombDamaged[recordAt(bomb, 0x04034B50, 1) + 30 + 10 + 20] ^= std::byte{0x01};
    struct Case {
        const char* what;
        Bytes bytes;
        ContentCheck want;
    } const cases[] = {
        {"a member's offset in the directory", changed(zip, central + 42, 1), ContentCheck::Damaged},
        {"a member's CRC in the directory", changed(zip, central + 16, 1), ContentCheck::Damaged},
        {"a member's packed size in the directory", changed(zip, central + 20, 1), ContentCheck::Damaged},
        {"a member's size in the directory", changed(zip, central + 24, 1), ContentCheck::Damaged},
        {"a member's method in its local header", changed(zip, local + 8, 1), ContentCheck::Damaged},
        {"a member's CRC in its local header", changed(zip, local + 14, 1), ContentCheck::Damaged},
        {"a descriptor's CRC", changed(streamed, descriptor + 4, 1), ContentCheck::Damaged},
        {"a descriptor's packed size", changed(streamed, descriptor + 8, 1), ContentCheck::Damaged},
        {"the directory's offset", changed(zip, end + 16, 1), ContentCheck::Damaged},
        {"the member count", changed(zip, end + 10, 1), ContentCheck::Damaged},
        {"the local header's signature", changed(zip, local, 1), ContentCheck::Damaged},
        // A carve that starts at an inner local header of a live archive:
        // the directory places the members before it outside the file.
        {"a fragment from an inner member on", from(zip, local), ContentCheck::Damaged},
        {"a streamed archive cut before its directory", Bytes(streamed.begin(), streamed.begin() + static_cast<std::ptrdiff_t>(recordAt(streamed, 0x02014B50))), ContentCheck::Damaged},
        // A found archive whose first local header was written over: the
        // directory places its first member there.
        {"its first local header written over", overwritten(zip, 0, noiseFirst), ContentCheck::Damaged},
        {"... by another archive's start", overwritten(zip, 0, Bytes(otherZip.begin(), otherZip.begin() + 600)),
         ContentCheck::Damaged},
        // 80 MiB of zeros in 80 KB: more than its bound lets it inflate.
        {"a member that inflates a thousandfold", bomb, ContentCheck::Undecided},
        {"... and a damaged member beside it", bombDamaged, ContentCheck::Damaged},
    };
    EXPECT_EQ(check(FileTypeId::Zip, zip).verdict, ContentCheck::Sound);
    EXPECT_EQ(check(FileTypeId::Zip, streamed).verdict, ContentCheck::Sound);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(FileTypeId::Zip, c.bytes).verdict, c.want);
    }
}

// Archives the common tools make whose first bytes are not the archive's,
// read from a found file's place as they were written: every reader opens
// them from their end record, whose directory with one shift of its
// offsets finds each member. A split archive's parts are not archives of
// their own: undecided. What contradicts the directory stays damaged.
// Made here by zip and unzipsfx (skipped without them).
TEST(ContentCheckTest, AnEndRecordWhoseDirectoryChecksProvesTheArchive) {
    if (std::system("command -v zip >/dev/null 2>&1 && command -v unzipsfx >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip or unzipsfx is missing";
    std::string made = (std::filesystem::temp_directory_path() / "contentcheck-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(made.data()));
    const std::filesystem::path dir(made);
    auto write = [&](const char* name, const Bytes& b) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                          static_cast<std::streamsize>(b.size()));
    };
    auto read = [&](const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto* p = reinterpret_cast<const std::byte*>(raw.data());
        return Bytes(p, p + raw.size());
    };
    write("text.txt", textContent(50, 60000));
    write("noise.bin", noiseContent(51, 150000));
    const std::string made_by =
        "cd '" + made + "' && zip -q a.zip text.txt noise.bin && zip -q -s 64k split.zip text.txt noise.bin && "
        "cat \"$(command -v unzipsfx)\" a.zip > sfx.zip && cp sfx.zip sfx-a.zip && zip -q -A sfx-a.zip";
    ASSERT_EQ(std::system(made_by.c_str()), 0);
    const Bytes zip = read("a.zip"), sfx = read("sfx.zip"), sfxCounted = read("sfx-a.zip");
    const Bytes lastPart = read("split.zip"), firstPart = read("split.z01");
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(zip.empty());
    ASSERT_EQ(sfx.size(), sfxCounted.size());
    const std::size_t stub = sfx.size() - zip.size();
    const std::size_t second = recordAt(zip, 0x04034B50, 1);
    const Bytes noise = noiseContent(52, 512);
    struct Case {
        const char* what;
        Bytes bytes;
        ContentCheck want;
    } const cases[] = {
        {"the last part of a split archive (it begins inside a member)", lastPart, ContentCheck::Undecided},
        {"the first part of a split archive", firstPart, ContentCheck::Undecided},
        {"a self-extracting archive", sfx, ContentCheck::Sound},
        {"... its offsets made to count the stub (zip -A)", sfxCounted, ContentCheck::Sound},
        {"an archive after other bytes", inserted(zip, 0, noiseContent(53, 3000)), ContentCheck::Sound},
        // A carve that began at a member of another archive and ran on into
        // this one: the bytes before its first member are no stub.
        {"an archive after another archive's member", inserted(zip, 0, from(sfx, stub + second)),
         ContentCheck::Undecided},
        {"a fragment carved from inside the archive", from(zip, second), ContentCheck::Damaged},
        {"... from inside the self-extracting one", from(sfxCounted, stub + second), ContentCheck::Damaged},
        {"its first local header written over", overwritten(zip, 0, noise), ContentCheck::Damaged},
        {"the self-extracting one's first header written over", overwritten(sfxCounted, stub, noise),
         ContentCheck::Damaged},
        {"... and the other's", overwritten(sfx, stub, noise), ContentCheck::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(FileTypeId::Zip, c.bytes).verdict, c.want);
        EXPECT_EQ(CheckFileContent(FileTypeId::Zip, ByteView(c.bytes), 4096).verdict, c.want);
    }
}

// Padding after a format's end proves the file ends there only within the
// file's last cluster: more may be the never-written rest of a longer
// file's clusters (a short photo read where a longer one began). Without a
// cluster size (a carved file), kPaddingWithoutCluster bytes of it.
TEST(ContentCheckTest, PaddingProvesAnEndOnlyWithinTheLastCluster) {
    struct Edge {
        std::uint64_t end, size, cluster;
        bool within;
    } const edges[] = {
        {1000, 1000, 512, true},         {1000, 4096, 4096, true},  {4097, 8192, 4096, true},
        {4096, 8192, 4096, false},       {4096, 4097, 4096, false}, {1010, 20000, 32768, true},
        {1010, 20000, 4096, false},      {1000, 1000 + kPaddingWithoutCluster, 0, true},
        {1000, 1001 + kPaddingWithoutCluster, 0, false},
    };
    for (const Edge& e : edges)
        EXPECT_EQ(PaddingWithinLastCluster(e.end, e.size, e.cluster), e.within)
            << e.end << " of " << e.size << ", clusters of " << e.cluster;

    const struct {
        const char* what;
        int typeId;
        Bytes sound;
    } files[] = {
        {"JPEG", FileTypeId::Jpeg, makeJpeg({.width = 96, .height = 64})},
        {"PNG", FileTypeId::Png, makePng(64, 48, 61)},
        {"ZIP", FileTypeId::Zip, officeZip(62)},
    };
    for (const auto& f : files) {
        for (const std::uint64_t cluster : {std::uint64_t{512}, std::uint64_t{4096}, std::uint64_t{0}}) {
            SCOPED_TRACE(std::string(f.what) + ", clusters of " + std::to_string(cluster));
            const std::uint64_t n = f.sound.size();
            // To the last cluster's end; a whole cluster more.
            const std::uint64_t within = cluster ? (n + cluster - 1) / cluster * cluster - n : kPaddingWithoutCluster;
            const std::uint64_t past = cluster ? within + cluster : kPaddingWithoutCluster + 1;
            for (const std::byte pad : {std::byte{0}, std::byte{0xFF}}) {
                Bytes padded = f.sound;
                padded.resize(n + within, pad);
                EXPECT_EQ(CheckFileContent(f.typeId, ByteView(padded), cluster).verdict, ContentCheck::Sound);
                padded.resize(n + past, pad);
                EXPECT_EQ(CheckFileContent(f.typeId, ByteView(padded), cluster).verdict, ContentCheck::Undecided);
            }
        }
    }
    // A photo of 1,010 bytes or so where a 20,000-byte one began, zeros after
    // it: proof only where clusters are large enough to hold it all.
    Bytes small = makeJpeg({.width = 16, .height = 16});
    ASSERT_LT(small.size(), 4096u);
    small.resize(20000);
    EXPECT_EQ(CheckFileContent(FileTypeId::Jpeg, ByteView(small), 512).verdict, ContentCheck::Undecided);
    EXPECT_EQ(CheckFileContent(FileTypeId::Jpeg, ByteView(small), 0).verdict, ContentCheck::Undecided);
    EXPECT_EQ(CheckFileContent(FileTypeId::Jpeg, ByteView(small), 32768).verdict, ContentCheck::Sound);
}

// The ZIP-based kinds the catalogue has no type for are checked by their
// names.
TEST(ContentCheckTest, ZipKindsWithoutATypeAreKnownByName) {
    struct Case {
        std::u16string name;
        int typeId;
        ContentFormat want;
    } const cases[] = {
        {u"app-release.apk", FileTypeId::None, ContentFormat::Zip},
        {u"Book.EPUB", FileTypeId::None, ContentFormat::Zip},
        {u"letter.ott", FileTypeId::None, ContentFormat::Zip},
        {u"numpy-1.24.whl", FileTypeId::None, ContentFormat::Zip},
        {u"notes.txt.odt", FileTypeId::None, ContentFormat::Zip},
        {u"report.docx", FileTypeId::Docx, ContentFormat::Zip},
        {u"photo.jpg", FileTypeId::Jpeg, ContentFormat::Jpeg},
        {u"odt", FileTypeId::None, ContentFormat::None},
        {u"a.apk.txt", FileTypeId::Txt, ContentFormat::None},
        {u"readme", FileTypeId::None, ContentFormat::None},
    };
    for (const Case& c : cases) {
        CFileNode node{};
        InitNamedNode(node, 0, c.name, kKindDeletedFile);
        node.typeId = static_cast<std::uint8_t>(c.typeId);
        EXPECT_EQ(ContentFormatOfNode(node), c.want) << std::string(c.name.begin(), c.name.end());
        FreeFileNode(&node);
    }
}

TEST(ContentCheckTest, TheFirstBytesChooseTheCheck) {
    const Bytes png = makePng(64, 48, 6);
    Bytes gif;
    appendText(gif, "GIF89a");
    append(gif, noiseContent(6, 3000));
    Bytes html;
    appendText(html, "<!DOCTYPE html><html><head><title>Not found</title></head></html>\n");
    const Bytes photo = makeJpeg({});
    Bytes wiped(4096, std::byte{0});
    wiped.insert(wiped.end(), photo.begin() + 4096, photo.end());
    Bytes tables = noiseContent(7, 8192);  // another structure written over the start
    tables[0] = std::byte{0x53};
    tables[1] = std::byte{0xEF};
    Bytes cfb;
    appendText(cfb, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    append(cfb, noiseContent(8, 4096));
    Bytes jxl = {std::byte{0xFF}, std::byte{0x0A}};
    append(jxl, noiseContent(12, 3000));
    Bytes launcher;
    appendText(launcher, "#!/bin/bash\nexec java -jar \"$0\" \"$@\"\n");
    append(launcher, noiseContent(13, 3000));
    Bytes program;  // a program under an archive's name (a stub whose archive is lost)
    appendText(program, "\x7F" "ELF");
    append(program, noiseContent(14, 3000));
    // A recycle bin's record of a deleted photo: version 2, size, name.
    Bytes recycled = {std::byte{2}, {}, {}, {}, {}, {}, {}, {}};
    append(recycled, noiseContent(9, 530));
    struct Case {
        const char* what;
        int typeId;
        Bytes bytes;
        ContentCheck want;
        std::optional<std::uint64_t> at;  // where a damage is found
    } cases[] = {
        {"a PNG named .jpg is checked as a PNG", FileTypeId::Jpeg, png, ContentCheck::Sound, {}},
        {"... and found damaged as one", FileTypeId::Jpeg, flipMiddleBit(png), ContentCheck::Damaged, {}},
        {"a GIF named .jpg", FileTypeId::Jpeg, gif, ContentCheck::Undecided, {}},
        {"an encrypted Office file", FileTypeId::Docx, cfb, ContentCheck::Undecided, {}},
        {"a recycle bin's record named .jpg", FileTypeId::Jpeg, recycled, ContentCheck::Undecided, {}},
        {"a JPEG XL named .jpg", FileTypeId::Jpeg, jxl, ContentCheck::Undecided, {}},
        {"a jar behind its launch script", FileTypeId::Jar, launcher, ContentCheck::Undecided, {}},
        {"a program named .zip", FileTypeId::Zip, program, ContentCheck::Undecided, {}},
        // No format's start: another file's bytes, or zeros, over its own.
        {"a web page named .jpg", FileTypeId::Jpeg, html, ContentCheck::Damaged, 0},
        {"zeros where the photo began", FileTypeId::Jpeg, wiped, ContentCheck::Damaged, 0},
        {"other bytes where the archive began", FileTypeId::Docx, tables, ContentCheck::Damaged, 0},
        {"a type whose bytes prove nothing", FileTypeId::Bmp, png, ContentCheck::Undecided, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ContentCheckResult r = check(c.typeId, c.bytes);
        EXPECT_EQ(r.verdict, c.want);
        if (c.at) {
            EXPECT_EQ(r.damagedAt, *c.at);
        }
    }
}

// A photo whose end marker comes well before its size ran on into another
// file's bytes, unless they are padding or the picture announces them.
TEST(ContentCheckTest, BytesPastAJpegsEndAreItsOwnOnlyWhenFewPaddingOrAnnounced) {
    const Bytes photo = makeJpeg({});
    auto after = [&](const Bytes& head, Bytes tail) {
        Bytes out = head;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    Bytes seft = noiseContent(9, 8192);
    for (std::size_t i = 0; i < 4; ++i)
        seft[seft.size() - 4 + i] = std::byte("SEFT"[i]);
    // An MPF index in APP2 right after the start of image.
    Bytes mpf(photo.begin(), photo.begin() + 2);
    for (int b : std::initializer_list<int>{0xFF, 0xE2, 0x00, 0x0A, 'M', 'P', 'F', 0x00, 'I', 'I', '*', 0x00})
        mpf.push_back(std::byte(b));
    mpf.insert(mpf.end(), photo.begin() + 2, photo.end());
    const struct {
        const char* what;
        Bytes bytes;
        ContentCheck want;
    } cases[] = {
        {"another file's bytes after it", after(photo, noiseContent(10, 8192)), ContentCheck::Damaged},
        {"a few bytes after it", after(photo, noiseContent(10, kJpegUnannouncedTail)), ContentCheck::Undecided},
        {"zeros after it", after(photo, Bytes(kPaddingWithoutCluster, std::byte{0})), ContentCheck::Sound},
        {"0xFF after it", after(photo, Bytes(kPaddingWithoutCluster, std::byte{0xFF})), ContentCheck::Sound},
        // Trailers are no damage, and no proof: their bytes are not looked into.
        {"a trailer ending in SEFT", after(photo, seft), ContentCheck::Undecided},
        {"a second picture an MPF index announces", after(mpf, after(photo, noiseContent(11, 8192))),
         ContentCheck::Undecided},
        {"an MPF index, nothing after", mpf, ContentCheck::Sound},
        {"a second picture unannounced, then others' bytes", after(photo, after(photo, noiseContent(11, 8192))),
         ContentCheck::Damaged},
    };
    for (const auto& c : cases) {
        const ContentCheckResult r = check(FileTypeId::Jpeg, c.bytes);
        EXPECT_EQ(r.verdict, c.want) << c.what;
        if (c.want == ContentCheck::Damaged) {
            EXPECT_EQ(r.damagedAt, photo.size()) << c.what;
        }
    }
}

// A header of a hundred thousand empty segments is walked once, each in
// turn, and what one of them announces is still seen.
TEST(ContentCheckTest, ManyHeaderSegmentsAreWalkedOnce) {
    const Bytes photo = makeJpeg({});
    Bytes many(photo.begin(), photo.begin() + 2);
    for (int i = 0; i < 100000; ++i)
        for (int b : {0xFF, i % 2 ? 0xE1 : 0xE2, 0x00, 0x02})
            many.push_back(std::byte(b));
    for (int b : std::initializer_list<int>{0xFF, 0xE2, 0x00, 0x0A, 'M', 'P', 'F', 0x00, 'I', 'I', '*', 0x00})
        many.push_back(std::byte(b));
    many.insert(many.end(), photo.begin() + 2, photo.end());
    EXPECT_EQ(check(FileTypeId::Jpeg, many).verdict, ContentCheck::Sound);
    append(many, noiseContent(14, 3 * kJpegUnannouncedTail));
    EXPECT_EQ(check(FileTypeId::Jpeg, many).verdict, ContentCheck::Undecided);
}

// A medium that stops giving bytes half-way: nothing is decided.
class FailingSource final : public ContentSource {
public:
    FailingSource(const Bytes& bytes, std::size_t failAt) : bytes_(bytes), failAt_(failAt) {}
    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override {
        if (offset + want > failAt_ && offset < bytes_.size())
            return std::nullopt;
        return MemoryContentSource(ByteView(bytes_)).Read(offset, want);
    }
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    const Bytes& bytes_;
    std::size_t failAt_;
};

TEST(ContentCheckTest, ABytesReadFailureDecidesNothing) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.what);
        FailingSource source(s.sound, s.sound.size() / 2);
        EXPECT_EQ(CheckFileContent(ContentFormatOfType(s.typeId), source, 0).verdict, ContentCheck::Undecided);
    }
}

// The files whose bytes may not be their own: carved, deleted, of a volume
// rebuilt or found lost. The live files of a volume as it stands hold
// their own bytes.
TEST(ContentCheckTest, WhichFilesWantACheck) {
    struct Case {
        const char* what;
        FileSysType fs;
        std::uint64_t sectors;
        NodeKind kind;
        std::uint16_t flags;
        int typeId;
        std::uint64_t size;
        bool want;
    } const cases[] = {
        {"a carved photo", kFsCarved, 0, kKindFile, 0, FileTypeId::Jpeg, 5000, true},
        {"a carved archive", kFsCarved, 0, kKindFile, 0, FileTypeId::Docx, 5000, true},
        {"a carved text", kFsCarved, 0, kKindFile, 0, FileTypeId::Txt, 5000, false},
        {"an empty carved photo", kFsCarved, 0, kKindFile, 0, FileTypeId::Jpeg, 0, false},
        {"a live photo of a FAT32 volume", kFsFat32, 100000, kKindFile, 0, FileTypeId::Jpeg, 5000, false},
        {"a deleted photo of a FAT32 volume", kFsFat32, 100000, kKindDeletedFile, 0, FileTypeId::Jpeg, 5000, true},
        {"a deleted copy of a live entry", kFsFat32, 100000, kKindDeletedFile, kNodeLiveData, FileTypeId::Jpeg,
         5000, false},
        {"a photo of a rebuilt FAT32", kFsFoundFat32, 100000, kKindFile, 0, FileTypeId::Png, 5000, true},
        {"a photo of a rebuilt exFAT", kFsFoundExfat, kUnknownSectorCount, kKindFile, 0, FileTypeId::Jpeg, 5000,
         true},
        {"a photo of an NTFS rebuilt from its records", kFsNtfs, kUnknownSectorCount, kKindFile, 0,
         FileTypeId::Jpeg, 5000, true},
        {"a live archive of an NTFS volume", kFsNtfs, 100000, kKindFile, 0, FileTypeId::Zip, 5000, false},
        {"a deleted folder", kFsNtfs, 100000, kKindDeletedFolder, kNodeFolder, FileTypeId::Jpeg, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPartInfo record;
        record.fileSysType = c.fs;
        record.sectorCount = c.sectors;
        CFileNode node{};
        node.setKind(c.kind);
        node.flags |= c.flags;
        node.typeId = static_cast<std::uint8_t>(c.typeId);
        node.size = c.size;
        EXPECT_EQ(ContentCheckWanted(record, node), c.want);
    }
}

// ---- a check fed by a copy ----

// The copy hands a file over in pieces on this thread while the check
// reads it on another; a ZIP's end comes ahead of its copy when it is
// larger than the stream holds.
void checkStreamed(const Bytes& file, ContentFormat format, std::size_t held, bool tail, std::size_t cutAt,
                   ContentCheck& verdict) {
    ContentStream stream(file.size(), held);
    if (tail) {
        // As the save reads it: the end, and the directory when it starts
        // before that.
        const std::uint64_t at = file.size() - kZipEndSearchBytes;
        const std::optional<std::uint64_t> directory = ZipDirectoryStart(ByteView(file).subspan(at), at, file.size());
        ASSERT_TRUE(directory);
        stream.SetTail(std::min(at, *directory), from(file, std::min(at, *directory)));
    }
    std::thread check([&] {
        verdict = CheckFileContent(format, stream, 0).verdict;
        stream.Done();
    });
    const std::size_t end = std::min(cutAt, file.size());
    for (std::size_t at = 0; at < end; at += 1000)
        stream.Push(ByteView(file).subspan(at, std::min<std::size_t>(1000, end - at)));
    stream.Close(end == file.size());
    check.join();
}

TEST(ContentStreamTest, ACheckReadsTheBytesTheCopyHandsOver) {
    std::vector<ZipMember> members;
    for (unsigned i = 0; i < 12; ++i)
        members.push_back({"m" + std::to_string(i), i % 2 ? noiseContent(40 + i, 60000) : textContent(40 + i, 30000),
                           i % 2 == 0});
    const Bytes zip = makeZip(members);
    ASSERT_GT(zip.size(), kZipEndSearchBytes);
    // A directory longer than the end the check looks in first.
    std::vector<ZipMember> small;
    for (unsigned i = 0; i < 2000; ++i)
        small.push_back({std::string(150, 'd') + std::to_string(i), textContent(i, 40), false});
    const Bytes longDirectory = makeZip(small);
    const Bytes jpeg = makeJpeg({.seed = 41});
    const Bytes png = makePng(120, 90, 42);
    Bytes runOn = jpeg;
    append(runOn, noiseContent(43, 3 * kJpegUnannouncedTail));
    struct Case {
        const char* what;
        Bytes bytes;
        ContentFormat format;
        std::size_t held;
        bool tail;
        std::size_t cutAt;
        ContentCheck want;
    } const cases[] = {
        {"a ZIP held whole", zip, ContentFormat::Zip, zip.size(), false, SIZE_MAX, ContentCheck::Sound},
        {"no end record in its tail", cut(zip), ContentFormat::Zip, 8192, false, SIZE_MAX, ContentCheck::Damaged},
        {"a ZIP larger than held, its end ahead", zip, ContentFormat::Zip, 8192, true, SIZE_MAX, ContentCheck::Sound},
        {"... damaged", flipMiddleBit(zip), ContentFormat::Zip, 8192, true, SIZE_MAX, ContentCheck::Damaged},
        {"... its end not ahead: nothing decided", zip, ContentFormat::Zip, 8192, false, SIZE_MAX,
         ContentCheck::Undecided},
        {"a directory before the end", longDirectory, ContentFormat::Zip, 8192, true, SIZE_MAX,
         ContentCheck::Sound},
        {"a JPEG", jpeg, ContentFormat::Jpeg, 4096, false, SIZE_MAX, ContentCheck::Sound},
        {"a damaged JPEG", zeroBlock(jpeg), ContentFormat::Jpeg, 4096, false, SIZE_MAX, ContentCheck::Damaged},
        {"a JPEG run on into others' bytes", runOn, ContentFormat::Jpeg, 4096, false, SIZE_MAX, ContentCheck::Damaged},
        {"a PNG", png, ContentFormat::Png, 4096, false, SIZE_MAX, ContentCheck::Sound},
        {"a copy that ended early", png, ContentFormat::Png, 4096, false, png.size() / 2, ContentCheck::Undecided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentCheck verdict = ContentCheck::Unchecked;
        checkStreamed(c.bytes, c.format, c.held, c.tail, c.cutAt, verdict);
        EXPECT_EQ(verdict, c.want);
    }
}

// ---- the checks during the scan ----

// A candidate found at `lba` in data whose first sector is `dataLba`.
CFoundFileInfo foundAt(int typeId, std::uint64_t lba, std::uint64_t size) {
    CFoundFileInfo info;
    info.typeId = typeId;
    info.startLba = lba;
    info.size = size;
    info.result = ValidateResult::Found;
    return info;
}

// Data of whole sectors holding `file` from sector `at` on.
Bytes dataWith(const Bytes& file, std::size_t at, std::size_t sectors) {
    Bytes data(sectors * 512);
    std::copy(file.begin(), file.end(), data.begin() + static_cast<std::ptrdiff_t>(at * 512));
    return data;
}

TEST(ScanContentChecksTest, AFileFoundWholeInTheDataGetsItsVerdictAfterTheScan) {
    const Bytes sound = makeJpeg({});
    const Bytes other = makeJpeg({.seed = 3});
    const Bytes runOn = runsOnInto(sound, other);
    const std::size_t sectors = (sound.size() + runOn.size()) / 512 + 8;
    Bytes data = dataWith(sound, 2, sectors);
    const std::size_t second = 2 + sound.size() / 512 + 2;
    std::copy(runOn.begin(), runOn.end(), data.begin() + static_cast<std::ptrdiff_t>(second * 512));
    const std::uint64_t dataLba = 1000;

    BeginScanContentChecks();
    OfferScanContentCheck(foundAt(FileTypeId::Jpeg, dataLba + 2, sound.size()), ByteView(data), dataLba);
    OfferScanContentCheck(foundAt(FileTypeId::Jpeg, dataLba + second, runOn.size()), ByteView(data), dataLba);
    // Not offered: its end lies past the data, its type proves nothing, it
    // was not found, or its start lies before the data.
    OfferScanContentCheck(foundAt(FileTypeId::Jpeg, dataLba + sectors - 1, 4096), ByteView(data), dataLba);
    OfferScanContentCheck(foundAt(FileTypeId::Bmp, dataLba + 2, sound.size()), ByteView(data), dataLba);
    CFoundFileInfo waiting = foundAt(FileTypeId::Jpeg, dataLba + 3, 1000);
    waiting.result = ValidateResult::NeedMore;
    OfferScanContentCheck(waiting, ByteView(data), dataLba);
    OfferScanContentCheck(foundAt(FileTypeId::Png, dataLba - 1, 1000), ByteView(data), dataLba);
    FinishScanContentChecks(false);

    EXPECT_EQ(ScanContentCheckOf(dataLba + 2, FileTypeId::Jpeg), ContentCheck::Sound);
    EXPECT_EQ(ScanContentCheckOf(dataLba + second, FileTypeId::Jpeg), ContentCheck::Damaged);
    EXPECT_EQ(ScanContentCheckOf(dataLba + sectors - 1, FileTypeId::Jpeg), std::nullopt);
    EXPECT_EQ(ScanContentCheckOf(dataLba + 2, FileTypeId::Bmp), std::nullopt);
    EXPECT_EQ(ScanContentCheckOf(dataLba + 3, FileTypeId::Jpeg), std::nullopt);
    EXPECT_EQ(ScanContentCheckOf(dataLba - 1, FileTypeId::Png), std::nullopt);

    // The next scan starts without them.
    BeginScanContentChecks();
    EXPECT_EQ(ScanContentCheckOf(dataLba + 2, FileTypeId::Jpeg), std::nullopt);
    FinishScanContentChecks(false);

    // A carved file where a live file of its very start and size lies is
    // left to the post-scan (its bytes are that file's); a live file of
    // another size leaves the check as it was. The live files go with the
    // scan.
    BeginScanContentChecks();
    NoteLiveScanFile(dataLba + second, runOn.size());
    NoteLiveScanFile(dataLba + 2, sound.size() + 1);
    OfferScanContentCheck(foundAt(FileTypeId::Jpeg, dataLba + second, runOn.size()), ByteView(data), dataLba);
    OfferScanContentCheck(foundAt(FileTypeId::Jpeg, dataLba + 2, sound.size()), ByteView(data), dataLba);
    FinishScanContentChecks(false);
    EXPECT_EQ(ScanContentCheckOf(dataLba + second, FileTypeId::Jpeg), std::nullopt);
    EXPECT_EQ(ScanContentCheckOf(dataLba + 2, FileTypeId::Jpeg), ContentCheck::Sound);
    BeginScanContentChecks();
    OfferScanContentCheck(foundAt(FileTypeId::Jpeg, dataLba + second, runOn.size()), ByteView(data), dataLba);
    FinishScanContentChecks(false);
    EXPECT_EQ(ScanContentCheckOf(dataLba + second, FileTypeId::Jpeg), ContentCheck::Damaged);
}

TEST(ContentCheckPoolTest, JobsWaitForRoomAndAllRunOrAreDropped) {
    ContentCheckPool pool(2, 100);
    std::atomic<int> ran{0};
    std::atomic<int> heldMost{0};
    std::atomic<int> held{0};
    for (int i = 0; i < 20; ++i)
        pool.Submit(40, [&] {
            const int now = held.fetch_add(40) + 40;
            int most = heldMost.load();
            while (now > most && !heldMost.compare_exchange_weak(most, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held.fetch_sub(40);
            ++ran;
        });
    pool.Wait();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_LE(heldMost.load(), 80);  // never three of 40 bytes under a bound of 100
    // One job larger than the bound alone still runs.
    pool.Submit(1000, [&] { ++ran; });
    pool.Wait();
    EXPECT_EQ(ran.load(), 21);
}

}  // namespace
