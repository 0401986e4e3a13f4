// Validators on hand-made structures where tools cannot make the case:
// damaged tables, cycles, huge counts, far boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Base/PackedTime.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/Validators/ContainerValidators.h"
#include "DiskScan/Validators/HeaderValidators.h"
#include "DiskScan/Validators/MoovParse.h"
#include "DiskScan/Validators/Mp3Validator.h"
#include "DiskScan/Validators/QtAtoms.h"
#include "DiskScan/Validators/TiffValidator.h"
#include "DiskScan/Validators/VideoLists.h"
#include "ValidatorTestSupport.h"

using namespace validators;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Only the type and the start sector are set; every other field keeps its default until a test
// changes it, as with readLength or readOffset below.
Candidate candidateAt(int type, std::uint64_t lba) {
    Candidate c;
    c.typeId = type;
    c.startLba = lba;
    return c;
}

// ---- The read routine ----

TEST(ReadCandidateView, ServesInPlaceWaitsOrRefuses) {
    vtest::Image img;
    // 0x4000000 bytes plus two more sectors, so the 0x4000000-byte read below fits inside the data
    // with room to spare.
    img.put(0, Bytes(0x4000000 + 1024, 0x11));
    Candidate c = candidateAt(46, 0);
    ReadView v;
    // A read of exactly 0x4000000 bytes from offset 0 lies wholly inside the data and is served in
    // place.
    EXPECT_EQ(ReadAt(c, img.all(), 0, 0x4000000, v), Answer::Copied);
    EXPECT_EQ(v.present.data(), img.bytes.data());  // no copy
    // One byte more than that read in readLength is refused outright, not waited for.
    c.readLength = 0x4000001;
    EXPECT_EQ(ReadCandidateView(c, img.all(), v), Answer::Invalid);
    // A readLength of zero is refused too, so the accepted range starts at one byte.
    c.readLength = 0;
    EXPECT_EQ(ReadCandidateView(c, img.all(), v), Answer::Invalid);

    // A read whose last byte ends a sector past the data waits for that sector and the next.
    const CandidateData first = img.window(0, 16384);
    // The read starts at sector 16383, the window's last, and its 1024 bytes end at the start of
    // sector 16385, past the 16384 sectors given. The validator must wait and report 16383 to
    // 16385 as the range it needs.
    EXPECT_EQ(ReadAt(c, first, 16384 * 512 - 512, 1024, v), Answer::NeedsData);
    EXPECT_EQ(c.firstNeededLba, 16383u);
    EXPECT_EQ(c.lastNeededLba, 16385u);
    // Far beyond the data: refused.
    EXPECT_EQ(ReadAt(c, first, (16384ull + 0x8000001) * 512, 16, v), Answer::Invalid);
}

// Two sectors of data, the last marked as the device end; the candidate starts at the second, so
// only 512 of its bytes exist.
TEST(ReadCandidateView, BytesPastTheDeviceEndReadAsZeros) {
    vtest::Image img;
    img.put(0, Bytes(1024, 0x22));
    Candidate c = candidateAt(54, 1);
    ReadView v;
    // A 4096-byte read still answers Copied: 512 bytes are present, and the accessors give zero
    // for every offset past them instead of failing.
    ASSERT_EQ(ReadAt(c, img.window(0, 2, true), 0, 4096, v), Answer::Copied);
    EXPECT_EQ(v.present.size(), 512u);
    EXPECT_EQ(v.at(511), 0x22);
    EXPECT_EQ(v.at(512), 0);
    EXPECT_EQ(v.be32(4000), 0u);
    // Even a read that begins wholly past the device end is served, with nothing present.
    ASSERT_EQ(ReadAt(c, img.window(0, 2, true), 8192, 16, v), Answer::Copied);
    EXPECT_TRUE(v.present.empty());
}

// ---- MPEG audio frames ----

TEST(GetMpegFrameLength, AllVersionsAndLayers) {
    // b1 and b2 are the two header bytes after the 0xFF sync byte; an expected length of 0 means
    // the header is refused.
    struct Case {
        std::uint8_t b1, b2;
        std::uint32_t length;
    };
    // In the first row the bitrate index 9 gives 128 kbit/s at 44.1 kHz: 144 * 128000 / 44100 is
    // 417.9, truncated to 417. The padding bit in 0x92 adds one byte, giving 418.
    const Case cases[] = {
        {0xFB, 0x90, 417},   // MPEG-1 Layer III 128 kbit/s 44.1 kHz
        {0xFB, 0x92, 418},   // ... padded
        {0xFD, 0xE4, 1152},  // MPEG-1 Layer II 384 kbit/s 48 kHz
        {0xFF, 0x18, 48},    // MPEG-1 Layer I 32 kbit/s 32 kHz: slots of 4 bytes
        {0xF3, 0x80, 208},   // MPEG-2 Layer III 64 kbit/s 22.05 kHz
        {0xE3, 0x18, 72},    // MPEG-2.5 Layer III 8 kbit/s 8 kHz
        {0xF7, 0x10, 68},    // MPEG-2 Layer I 32 kbit/s 22.05 kHz: (12*32000/22050)*4
        {0xEB, 0x90, 0},     // reserved version
        {0xF9, 0x90, 0},     // reserved layer
        {0xFB, 0x0C, 0},     // free format / reserved rate
        {0xFB, 0x9C, 0},     // reserved sample rate
    };
    // Every row passes 0xFF as the first header byte and 0 as the last argument, so only b1 and b2
    // vary.
    for (const Case& k : cases)
        EXPECT_EQ(GetMpegFrameLength(0xFF, k.b1, k.b2, 0), k.length) << std::hex << int(k.b1) << " " << int(k.b2);
    // 0xF0 puts 15 in the bitrate index for every version and layer listed, and each is refused.
    for (std::uint8_t b1 : {0xFB, 0xFD, 0xFF, 0xF3, 0xF5, 0xF7, 0xE3, 0xE5, 0xE7})
        EXPECT_EQ(GetMpegFrameLength(0xFF, b1, 0xF0, 0), 0u) << "bitrate index 15";
}

// ---- TIFF ----

// A little-endian TIFF whose IFD points at itself through its next-IFD,
// SubIFDs and Exif fields, with one strip ending at `stripEnd`.
Bytes cyclicTiff(std::uint32_t stripEnd, const char* make) {
    // The header is "II", 42 and the first IFD at 8; the IFD then holds a count, six 12-byte
    // entries and the next-IFD pointer.
    Bytes b;
    vtest::text(b, "II");
    vtest::le16(b, 42);
    vtest::le32(b, 8);
    const std::uint16_t entries = 6;
    vtest::le16(b, entries);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        vtest::le16(b, tag);
        vtest::le16(b, type);
        vtest::le32(b, count);
        vtest::le32(b, value);
    };
    // The maker text follows the IFD at 8 + 2 + 72 + 4 = 86.
    const std::uint32_t makeAt = 8 + 2 + 12 * entries + 4;
    // Tag 271 (Make), ASCII, 32 bytes, stored at offset 86.
    entry(271, 2, 32, makeAt);
    // StripOffsets (273) and StripByteCounts (279) give one strip of 1000 bytes that ends exactly
    // at stripEnd.
    entry(273, 4, 1, stripEnd - 1000);
    entry(279, 4, 1, 1000);
    entry(330, 4, 1, 8);      // SubIFD: itself
    entry(34665, 4, 1, 8);    // Exif: itself
    // Tag 700 with four bytes of type 1 fits in the value field itself, so it points nowhere.
    entry(700, 1, 4, 0);
    vtest::le32(b, 8);        // next IFD: itself
    // The maker is zero-padded to the 32 bytes the Make entry counts, so it must be at most 32
    // characters long.
    Bytes m(32, 0);
    std::copy(make, make + std::strlen(make), m.begin());
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

// The strip ends at byte 3000000, inside sector 10 + 5859.
TEST(ValidateTiffFile, CyclicIfdsEndAndTheStripSetsTheSize) {
    vtest::Image img;
    img.put(10, cyclicTiff(3000000, "NIKON CORPORATION"));
    // Data one sector past the strip's end keeps the strip inside the image. The validator has to
    // stop on the self-pointing IFDs and still size the file from the strip.
    img.put(10 + 3000000 / 512 + 1, Bytes(512, 1));
    Candidate c = candidateAt(51, 10);
    ASSERT_EQ(ValidateTiffFile(c, img.window(0, img.sectors(), true)), Answer::Found);
    EXPECT_EQ(c.size, 3000000u);
    // The maker "NIKON CORPORATION" moves the candidate from type 51 to type 92.
    EXPECT_EQ(c.typeId, 92);
    // The validator leaves an allocation in detail, which the caller frees with MemFree.
    MemFree(c.detail);
}

// The strip ends at byte 100000, but the image reaches sector 20000, beyond the first 16384-sector
// window.
TEST(ValidateTiffFile, WaitsForFiftySixMegabytesThenSmallIsInvalid) {
    vtest::Image img;
    img.put(10, cyclicTiff(100000, "Canon"));
    img.put(20000, Bytes(512, 1));
    Candidate c = candidateAt(51, 10);
    // A window that does not reach the device end makes the validator wait, even though the strip
    // ends well inside it.
    EXPECT_EQ(ValidateTiffFile(c, img.window(0, 16384)), Answer::NeedsData);
    // Given the whole image and the device end, the same file answers Invalid.
    EXPECT_EQ(ValidateTiffFile(c, img.window(0, img.sectors(), true)), Answer::Invalid);
    MemFree(c.detail);
}

TEST(GetRawTypeByMaker, FirstMatchingMaker) {
    // Makers map to types by exact text: "Canon" gives 49 and the Olympus name gives 104.
    EXPECT_EQ(GetRawTypeByMaker("Canon"), 49);
    EXPECT_EQ(GetRawTypeByMaker("OLYMPUS IMAGING CORP."), 104);
    EXPECT_EQ(GetRawTypeByMaker("Hasselblad"), 50);
    // The lowercase spelling falls to 50 like an unknown maker, so the comparison is
    // case-sensitive.
    EXPECT_EQ(GetRawTypeByMaker("canon"), 50);
    EXPECT_EQ(GetRawTypeByMaker(""), 50);
}

// ---- QuickTime boxes ----

Bytes box(const char* type, const Bytes& payload) {
    // The 32-bit size counts the 8-byte header, so a 200-byte payload makes a box of size 208.
    Bytes b;
    vtest::be32(b, static_cast<std::uint32_t>(payload.size() + 8));
    vtest::text(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
// Four zero bytes give version 0 and flags 0; then each word is written big-endian.
Bytes fullBox(const char* type, std::initializer_list<std::uint32_t> words) {
    Bytes p(4, 0);  // version and flags
    for (std::uint32_t w : words)
        vtest::be32(p, w);
    return box(type, p);
}
// Version, flags and pre_defined come first as 8 zero bytes, then the handler type, then 12
// reserved zero bytes.
Bytes hdlr(const char* kind) {
    Bytes p(8, 0);
    vtest::text(p, kind);
    p.resize(p.size() + 12, 0);
    return box("hdlr", p);
}
// A track of `samples` samples of 100 bytes, two chunks (at 1000 and 5000).
Bytes track(const char* kind, std::uint32_t samples, bool co64 = false, std::uint32_t fixed = 0,
            std::uint32_t fixedCount = 0, std::uint32_t created = 3000000000u) {
    // A nonzero fixed size writes only sample_size and sample_count, with no table. Otherwise
    // sample_size is 0 and the table lists 100 bytes for each sample.
    Bytes stsz = fixed != 0 ? fullBox("stsz", {fixed, fixedCount}) : [&] {
        Bytes p(4, 0);
        vtest::be32(p, 0);
        vtest::be32(p, samples);
        for (std::uint32_t i = 0; i < samples; ++i)
            vtest::be32(p, 100);
        return box("stsz", p);
    }();
    // After the entry count of 2, each co64 offset is two words, high then low: 1 and 1000 for the
    // first chunk, 0 and 5000 for the second. stco takes 1000 and 5000 directly.
    Bytes chunks = co64 ? fullBox("co64", {2, 1, 1000, 0, 5000}) : fullBox("stco", {2, 1000, 5000});
    // The first chunk takes the larger half. For 6 samples the stsc entries are (1, 3) and (2, 3);
    // for 9 they are (1, 5) and (2, 4).
    const std::uint32_t firstHalf = (samples + 1) / 2;
    Bytes stsc = fullBox("stsc", {2, 1, firstHalf, 1, 2, samples - firstHalf, 1});
    Bytes stbl = box("stbl", cat({stsc, stsz, chunks}));
    Bytes minf = box("minf", cat({box("vmhd", Bytes(12, 0)), stbl}));
    // Timescale 1000 and duration 10000 make each track ten seconds long.
    Bytes mdhd = fullBox("mdhd", {created, 0, 1000, 10000});
    return box("trak", box("mdia", cat({mdhd, hdlr(kind), minf})));
}
Bytes moov(std::initializer_list<Bytes> traks, std::uint32_t created = 0) {
    // The movie header states 6000 units at timescale 600, also ten seconds.
    Bytes mvhd = fullBox("mvhd", {created, 0, 600, 6000, 0});
    Bytes body = mvhd;
    for (const Bytes& t : traks)
        body.insert(body.end(), t.begin(), t.end());
    return box("moov", body);
}

// The answer plus what the detail held: the first offset list, the packed creation time and the
// duration.
struct MoovRun {
    Answer answer;
    std::vector<std::uint32_t> offsets;
    std::uint32_t created = 0, duration = 0;
};
// The moov starts 100 bytes into sector 5. readOffset says so, and the detail's position must come
// out as 5 * 512 + 100 = 2660.
MoovRun runMoov(const Bytes& m) {
    vtest::Image img;
    Bytes placed(100, 0xEE);
    placed.insert(placed.end(), m.begin(), m.end());
    img.put(5, placed);
    Candidate c = candidateAt(201, 5);
    c.readOffset = 100;
    MoovRun run{ValidateMoovRecord(c, img.window(0, img.sectors(), true)), {}};
    // A detail exists only when the validator set one. The first list is read and then released
    // with FreeMoovDetail.
    if (auto* d = static_cast<CMoovDetail*>(c.detail)) {
        const CVideoOffsetList* l = d->samples->lists()[0];
        run.offsets.assign(l->offsets(), l->offsets() + l->count);
        run.created = d->creationTime;
        run.duration = d->duration;
        EXPECT_EQ(d->position, 5u * 512 + 100);
        FreeMoovDetail(d);
    }
    return run;
}

TEST(ValidateMoovRecord, VideoTrackSampleOffsets) {
    // Only the video track's six offsets appear, with its first three samples of 100 bytes at
    // chunk 1000. The sound track's nine samples are not in the list.
    const MoovRun r = runMoov(moov({track("soun", 9), track("vide", 6)}, 3000000000u));
    ASSERT_EQ(r.answer, Answer::Found);
    EXPECT_EQ(r.offsets, (std::vector<std::uint32_t>{1000, 1100, 1200, 5000, 5100, 5200}));
    // 10000 units / 1000 per second = 10, taken from the video track's mdhd, which comes last.
    EXPECT_EQ(r.duration, 10u);  // of the last mdhd
    EXPECT_EQ(PackedYear(r.created), 1999u);  // 3000000000 s after 1904
}

TEST(ValidateMoovRecord, DamagedOrSmallTablesAreInvalid) {
    // Four video samples are too few to be accepted, and a moov with only a sound track is refused
    // as well.
    EXPECT_EQ(runMoov(moov({track("vide", 4)})).answer, Answer::Invalid);
    EXPECT_EQ(runMoov(moov({track("soun", 6)})).answer, Answer::Invalid);
    // A fixed sample size with 2^32-1 samples is neither expanded nor accepted.
    EXPECT_EQ(runMoov(moov({track("vide", 6, false, 100, 0xFFFFFFFF)})).answer, Answer::Invalid);
    // stsc first chunks that do not rise.
    Bytes bad = moov({track("vide", 6)});
    // The first "stsc" in the bytes is the type; 4 bytes back is the box start.
    const std::string_view s(reinterpret_cast<const char*>(bad.data()), bad.size());
    const std::size_t stsc = s.find("stsc") - 4;
    // From the box start, 16 bytes skip the size, type, version and flags, and the entry count.
    // The next 12 skip the first entry, and +3 is the low byte of the second entry's first chunk,
    // which was 2.
    bad[stsc + 16 + 12 + 3] = 1;  // second entry's first chunk 1, like the first
    EXPECT_EQ(runMoov(bad).answer, Answer::Invalid);
    // A 32-bit size of 1 (64-bit size follows) is no moov record.
    Bytes big = moov({track("vide", 6)});
    // Setting byte 3 and then clearing the three above it makes the 32-bit size read exactly 1.
    big[3] = 1;
    big[0] = big[1] = big[2] = 0;
    EXPECT_EQ(runMoov(big).answer, Answer::Invalid);
}

TEST(ValidateMoovRecord, FixedSizeCo64AndNoCreationTime) {
    // With the fixed size of 50 the offsets step by 50 within each chunk. Both the track and the
    // movie state a creation time of zero.
    const MoovRun r = runMoov(moov({track("vide", 6, true, 50, 6, 0)}, 0));
    ASSERT_EQ(r.answer, Answer::Found);
    EXPECT_EQ(r.offsets, (std::vector<std::uint32_t>{1000, 1050, 1100, 5000, 5050, 5100}));
    EXPECT_EQ(r.created, 0u);  // a zero movie time is no time, not 2040
}

TEST(ValidateMoovRecord, DeeplyNestedBoxesEnd) {
    // Wrapping 2000 times gives 2001 nested moov boxes, each adding 8 bytes; the run must end with
    // an answer.
    Bytes inner = moov({track("vide", 6)});
    for (int i = 0; i < 2000; ++i)
        inner = box("moov", inner);
    EXPECT_EQ(runMoov(inner).answer, Answer::Invalid);
}

TEST(ValidateQtAtoms, SizeFromTopLevelBoxesAcrossAFarBox) {
    // ftyp, a 5 GiB mdat (64-bit size), moov, then a box of non-alphanumeric type.
    const std::uint64_t mdatSize = 5ull << 30;
    Bytes head = box("ftyp", Bytes(16, 'a'));
    // A 32-bit size of 1 makes the next 8 bytes the mdat's 64-bit size, 5 GiB, counted from the
    // mdat's start at 24.
    vtest::be32(head, 1);
    vtest::text(head, "mdat");
    vtest::be32(head, static_cast<std::uint32_t>(mdatSize >> 32));
    vtest::be32(head, static_cast<std::uint32_t>(mdatSize));
    vtest::Image first;
    first.put(0, head);
    Candidate c = candidateAt(68, 0);
    ASSERT_EQ(ValidateQtAtoms(c, first.window(0, first.sectors())), Answer::NeedsData);
    // moovAt is 24 + 5368709120 = 5368709144, which is sector 10485760 plus 24 bytes.
    const std::uint64_t moovAt = 24 + mdatSize;
    EXPECT_EQ(c.firstNeededLba, moovAt / 512);

    // The window that holds the moov, far on.
    Bytes tail(moovAt % 512, 0);
    Bytes m = moov({track("vide", 6)});
    tail.insert(tail.end(), m.begin(), m.end());
    Bytes junk = box("xxxx", Bytes(8, 0));
    // The type's first byte becomes 0x01, so the box after the moov has a non-alphanumeric type
    // and ends the walk.
    junk[4] = 0x01;
    tail.insert(tail.end(), junk.begin(), junk.end());
    vtest::Image second;
    second.put(0, tail);
    // A window built by hand that starts at the moov's sector, with its last member set to the
    // largest value.
    CandidateData far{second.bytes, moovAt / 512, std::numeric_limits<std::uint64_t>::max()};
    ASSERT_EQ(ValidateQtAtoms(c, far), Answer::Found);
    // The size runs to the moov's end and leaves out the junk box; the type changes from 68 to 67.
    EXPECT_EQ(c.size, moovAt + m.size());
    EXPECT_EQ(c.typeId, 67);
}

// What follows a carved movie: its own trailing boxes, or the bytes of
// whatever lies after it, which may read as a header. The movie ends at its
// last good box and never claims bytes past the device.
TEST(ValidateQtAtoms, TrailingHeadersEndTheMovieAtItsLastGoodBox) {
    const Bytes ftyp = box("ftyp", Bytes(16, 'a'));
    const Bytes mdat = box("mdat", Bytes(3000, 0x5A));
    const Bytes m = moov({track("vide", 6)});
    const Bytes movie = cat({ftyp, mdat, m});
    // A 16-byte run holding a size, a type and 0x11 filler, read as the header of whatever
    // follows.
    auto header = [](std::uint32_t size, const char* type) {
        Bytes b;
        vtest::be32(b, size);
        vtest::text(b, type);
        b.resize(16, 0x11);
        return b;
    };
    // Size 1 with a 64-bit size of 0x7F7F7F7F7F7F7F7F, far past the device end.
    Bytes wide = header(1, "free");  // a 64-bit size past the end
    for (int i = 8; i < 16; ++i)
        wide[i] = 0x7F;
    struct Case {
        const char* what;
        Bytes file;   // at LBA 0; the device ends 64 sectors on
        Answer answer;
        std::uint64_t size;
    };
    // 64 sectors, 32768 bytes, the device end for every case.
    const std::uint64_t end = 64 * 512;
    const Case cases[] = {
        {"nothing after it", movie, Answer::Found, movie.size()},
        {"a type of other characters", cat({movie, header(100, "x\x01yz")}), Answer::Found, movie.size()},
        {"letters, a size within the device", cat({movie, header(4000, "VtyE")}), Answer::Found, movie.size()},
        {"letters, a size past the device", cat({movie, header(0xAFBE0000u, "tMUh")}), Answer::Found, movie.size()},
        {"a known box of its own", cat({movie, box("free", Bytes(200, 0))}), Answer::Found, movie.size() + 208},
        {"a known box past the device", cat({movie, header(static_cast<std::uint32_t>(end), "skip")}), Answer::Found,
         movie.size()},
        {"a 64-bit size past the device", cat({movie, wide}), Answer::Found, movie.size()},
        {"a size of 0", cat({movie, header(0, "free")}), Answer::Found, movie.size()},
        // Before the moov and the mdat are in, a box of letters is a box.
        {"an unknown box inside the movie", cat({ftyp, box("pnot", Bytes(40, 1)), mdat, m}), Answer::Found,
         movie.size() + 48},
        // An mdat cut by the device's end: no file, rather than one past it.
        {"the mdat runs past the device", cat({ftyp, m, header(static_cast<std::uint32_t>(end), "mdat")}),
         Answer::Invalid, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        vtest::Image img;
        img.put(0, k.file);
        // A sector at 63 makes the image hold all 64 sectors, and the window marks its end as the
        // device end.
        img.put(63, Bytes(512, 0));
        Candidate c = candidateAt(68, 0);
        ASSERT_EQ(ValidateQtAtoms(c, img.window(0, 64, true)), k.answer);
        if (k.answer == Answer::Found) {
            EXPECT_EQ(c.size, k.size);
            // No accepted size may pass the device end.
            EXPECT_LE(c.size, end);
        }
    }
}

TEST(ValidateQtAtoms, MoovWithoutMdatOrSmallBoxIsInvalid) {
    vtest::Image img;
    // The moov is not preceded by an mdat, and the box after it claims size 4, less than its own
    // 8-byte header.
    img.put(0, cat({box("ftyp", Bytes(16, 'a')), moov({track("vide", 6)}), Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'}}));
    Candidate c = candidateAt(68, 0);
    EXPECT_EQ(ValidateQtAtoms(c, img.window(0, img.sectors(), true)), Answer::Invalid);
}

// ---- Other containers ----

Bytes rmChunk(const char* id, std::uint32_t size) {
    Bytes b;
    vtest::text(b, id);
    vtest::be32(b, size);
    b.resize(size, 0);
    return b;
}

TEST(ValidateRmFile, NeedsAChunkAfterData) {
    // The chunks total 18 + 50 + 40 + 300 = 408 bytes, ending with DATA.
    const Bytes head = cat({rmChunk(".RMF", 18), rmChunk("PROP", 50), rmChunk("MDPR", 40), rmChunk("DATA", 300)});
    struct Case {
        Bytes file;
        Answer answer;
        std::uint64_t size;
    };
    const Case cases[] = {
        {head, Answer::Invalid, 0},
        {cat({head, rmChunk("INDX", 30)}), Answer::Found, head.size() + 30},
    };
    for (const Case& k : cases) {
        vtest::Image img;
        // Filler follows each file, so in the first case the bytes after DATA form no chunk and
        // the file is refused. With INDX after it the size is 408 + 30 = 438.
        img.put(0, cat({k.file, Bytes(64, 0x77)}));
        Candidate c = candidateAt(66, 0);
        EXPECT_EQ(ValidateRmFile(c, img.window(0, img.sectors(), true)), k.answer);
        if (k.answer == Answer::Found) {
            EXPECT_EQ(c.size, k.size);
        }
    }
}

// ---- The walks' edges, each a row that a looser or stricter test fails ----

Bytes flv(const std::vector<std::uint32_t>& dataSizes, std::size_t wrongPrevious = 0) {
    // The header is the signature, version 1, flags 5 and header size 9. Each tag takes 11 header
    // bytes plus its data.
    Bytes b = {'F', 'L', 'V', 1, 5};
    vtest::be32(b, 9);
    std::uint32_t previous = 0;
    // The loop runs once more than there are tags to write the size field after the last tag, then
    // stops.
    for (std::size_t i = 0; i <= dataSizes.size(); ++i) {
        // The size of the tag before, after the first tag wrong when asked.
        vtest::be32(b, i == wrongPrevious && i != 0 ? previous + 7 : previous);
        if (i == dataSizes.size())
            break;
        b.push_back(i == 0 ? 18 : 9);  // script data, then video
        b.push_back(static_cast<std::uint8_t>(dataSizes[i] >> 16));
        vtest::be16(b, static_cast<std::uint16_t>(dataSizes[i]));
        b.resize(b.size() + 7 + dataSizes[i], 0x21);
        previous = dataSizes[i] + 11;
    }
    return b;
}

// An MPEG-2 program stream: pack header, system header, its packet, then
// `packets` more packets of 26 bytes; zeros after.
Bytes mpegPs(int packets) {
    // The pack header is 14 bytes, and the low bits of its last byte give no stuffing. The system
    // header that follows is 12 bytes.
    Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    const Bytes system = {0, 0, 1, 0xBB, 0, 6, 0x80, 0, 1, 4, 0xE1, 0xFF};
    b.insert(b.end(), system.begin(), system.end());
    // packets + 1 packets of 26 bytes each: a 6-byte start with length 20, then 20 payload bytes.
    for (int i = 0; i <= packets; ++i) {
        const Bytes packet = {0, 0, 1, 0xE0, 0, 20};
        b.insert(b.end(), packet.begin(), packet.end());
        b.resize(b.size() + 20, 0x47);
    }
    return b;
}

// ASF objects: the header object, then the data object when asked.
Bytes asf(bool withData) {
    // Each object is its 16-byte GUID, a 64-bit little-endian size written as two words, and
    // filler up to that size: 100 for the header, 400 in all.
    const Bytes header = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const Bytes data = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    Bytes b = header;
    vtest::le32(b, 100);
    vtest::le32(b, 0);
    b.resize(100, 0x02);
    if (withData) {
        b.insert(b.end(), data.begin(), data.end());
        vtest::le32(b, 300);
        vtest::le32(b, 0);
        b.resize(400, 0x03);
    }
    return b;
}

Bytes bmp(std::uint32_t dibHeader) {
    // The file-size field says 4000 and the pixel data starts at 14 plus the DIB header size. The
    // image is 32 by 16, and the bytes are padded to 200.
    Bytes b = {'B', 'M'};
    vtest::le32(b, 4000);
    vtest::le32(b, 0);  // reserved
    vtest::le32(b, 14 + dibHeader);
    vtest::le32(b, dibHeader);
    vtest::le32(b, 32);
    vtest::le32(b, 16);
    b.resize(200, 0);
    return b;
}

TEST(WalkEdges, BothSidesOfEachLimit) {
    using Validate = Answer (*)(Candidate&, const CandidateData&);
    struct Case {
        const char* what;
        int typeId;
        Validate validate;
        Bytes file;
        Answer answer;
        std::uint64_t size;
    };
    const Bytes flv3 = flv({20, 30, 40});
    // mpegPs(11) writes 12 packets after the system header, and the expected size leaves out the
    // last 26 bytes. Ten extra packets are refused.
    const Bytes ps10 = mpegPs(10), ps11 = mpegPs(11);
    // In the third FLV case the file ends after the first tag and its size field: 13 for the
    // header and first field, 31 for the tag, 4 for the field, which is 48, written as 13 + 15 +
    // 20.
    const Case cases[] = {
        {"FLV of three tags", 64, ValidateFlvFile, flv3, Answer::Found, flv3.size()},
        // The size after the first tag is not checked: the walk has one tag.
        {"FLV whose second size field is wrong", 64, ValidateFlvFile, flv({20, 30, 40}, 1), Answer::Found,
         flv3.size()},
        // The third is: the file ends before the last tag walked.
        {"FLV whose third size field is wrong", 64, ValidateFlvFile, flv({20, 30, 40}, 2), Answer::Found,
         13 + 15 + 20},
        {"FLV of one tag", 64, ValidateFlvFile, flv({20}), Answer::Invalid, 0},
        {"program stream of 10 packets", 82, ValidateMpegPsFile, ps10, Answer::Invalid, 0},
        {"program stream of 11 packets", 82, ValidateMpegPsFile, ps11, Answer::Found, ps11.size() - 26},
        {"ASF of a header object only", 108, ValidateAsfFile, asf(false), Answer::Invalid, 0},
        {"ASF of a header and a data object", 108, ValidateAsfFile, asf(true), Answer::Found, 400},
        {"BMP of a 40-byte header", 48, ValidateBmpFile, bmp(40), Answer::Found, 4000},
        {"BMP of a 124-byte header", 48, ValidateBmpFile, bmp(124), Answer::Found, 4000},
        {"BMP of a 108-byte header", 48, ValidateBmpFile, bmp(108), Answer::Invalid, 0},
        {"BMP of a 12-byte header", 48, ValidateBmpFile, bmp(12), Answer::Invalid, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        vtest::Image img;
        img.put(0, k.file);
        // 1024 zero bytes start at the first whole sector after each file, and the window ends
        // there as the device end.
        img.put(img.sectors(), Bytes(1024, 0));
        Candidate c = candidateAt(k.typeId, 0);
        ASSERT_EQ(k.validate(c, img.window(0, img.sectors(), true)), k.answer);
        if (k.answer == Answer::Found) {
            EXPECT_EQ(c.size, k.size);
        }
    }
}

Bytes dwg(const char* version, bool goodSentinel) {
    // Fields are copied with memcpy, so the 32-bit values take the host's byte order.
    Bytes b(256, 0);
    std::memcpy(b.data(), version, 6);
    const std::uint32_t image = 100;
    std::memcpy(b.data() + 13, &image, 4);
    const std::uint32_t count = 3;
    std::memcpy(b.data() + 21, &count, 4);
    // Each 9-byte locator at offset 25 is a number, a 32-bit position and a 32-bit size. The
    // farthest one ends at 9000 + 700 = 9700.
    const std::uint32_t locators[3][2] = {{200, 50}, {9000, 700}, {4000, 100}};
    for (int i = 0; i < 3; ++i) {
        b[25 + 9 * i] = static_cast<std::uint8_t>(i);
        std::memcpy(b.data() + 25 + 9 * i + 1, &locators[i][0], 4);
        std::memcpy(b.data() + 25 + 9 * i + 5, &locators[i][1], 4);
    }
    const std::uint8_t sentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                       0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
    std::memcpy(b.data() + image, sentinel, 16);
    // Flipping one bit of the sentinel's last byte spoils it.
    if (!goodSentinel)
        b[image + 15] ^= 1;
    return b;
}

TEST(ValidateDwgFile, SizeFromTheFarthestLocatorOfOldVersions) {
    struct Case {
        const char* version;
        bool sentinel;
        std::uint64_t size;
    };
    // All three cases answer Found: the AC1015 file sizes to 9700, while a spoiled sentinel or
    // version AC1018 leaves the size at 0.
    for (const Case& k : {Case{"AC1015", true, 9700}, Case{"AC1015", false, 0}, Case{"AC1018", true, 0}}) {
        vtest::Image img;
        img.put(0, dwg(k.version, k.sentinel));
        img.put(200, Bytes(512, 0));
        Candidate c = candidateAt(75, 0);
        EXPECT_EQ(ValidateDwgFile(c, img.all()), Answer::Found) << k.version;
        EXPECT_EQ(c.size, k.size) << k.version;
    }
}

TEST(ValidateEpsFile, EndsAtTheFarthestSection) {
    Bytes b;
    // The 30-byte header holds seven 32-bit words and a 16-bit checksum, so the PostScript section
    // starts right after it, at 30.
    vtest::le32(b, 0xC6D3D0C5);
    vtest::le32(b, 30);      // PostScript at 30
    vtest::le32(b, 5000);
    vtest::le32(b, 0);       // no WMF
    vtest::le32(b, 0);
    vtest::le32(b, 5030);    // TIFF preview after it
    vtest::le32(b, 20000);
    vtest::le16(b, 0xFFFF);
    vtest::text(b, "%!PS-Adobe-3.0 EPSF-3.0");
    vtest::Image img;
    img.put(0, b);
    Candidate c = candidateAt(146, 0);
    ASSERT_EQ(ValidateEpsFile(c, img.window(0, img.sectors(), true)), Answer::Found);
    // The size is the farthest section end, the TIFF preview's 5030 + 20000 = 25030.
    EXPECT_EQ(c.size, 25030u);
    // The byte at 30 no longer starts the PostScript text, and the same header answers Invalid.
    b[30] = 'x';
    img.put(0, b);
    EXPECT_EQ(ValidateEpsFile(c, img.window(0, img.sectors(), true)), Answer::Invalid);
}

TEST(ValidateChmFile, SizeFromTheHeaderBehindBothGuids) {
    const Bytes guid = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    // Second GUID ...FD11... as the original compiler writes it, ...FD10...
    // as others do, and one that is neither.
    const std::pair<std::uint8_t, Answer> cases[] = {
        {0x11, Answer::Found}, {0x10, Answer::Found}, {0x12, Answer::Invalid}};
    for (const auto& [second, answer] : cases) {
        Bytes b;
        vtest::text(b, "ITSF");
        vtest::le32(b, 3);
        vtest::le32(b, 0x60);
        b.resize(24);
        b.insert(b.end(), guid.begin(), guid.end());
        b.insert(b.end(), guid.begin(), guid.end());
        // Only the first byte of the second GUID copy changes between the three cases.
        b[40] = second;
        b.resize(104);
        // After padding to 104 bytes, the 32-bit value there becomes the size.
        vtest::le32(b, 10744);
        vtest::Image img;
        img.put(0, b);
        Candidate c = candidateAt(39, 0);
        EXPECT_EQ(ValidateChmFile(c, img.window(0, img.sectors(), true)), answer) << int(second);
        if (answer == Answer::Found) {
            EXPECT_EQ(c.size, 10744u);
        }
    }
}

TEST(ValidateMkvFile, EightByteSegmentSizeIsUsedWhole) {
    // The EBML header is its ID, size byte 0x84 (a one-byte size of 4) and four bytes, 9 in all.
    // Next come the segment ID and an 8-byte size marked by 0x01, whose seven bytes give
    // 0x100000010. The headers total 21 bytes.
    Bytes b = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 1, 2, 3, 4, 0x18, 0x53, 0x80, 0x67,
               0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10};
    vtest::Image img;
    img.put(0, b);
    Candidate c = candidateAt(86, 0);
    ASSERT_EQ(ValidateMkvFile(c, img.window(0, img.sectors(), true)), Answer::Found);
    // The segment size exceeds 32 bits and is added in full.
    EXPECT_EQ(c.size, 21u + 0x100000010ull);
}

TEST(ValidateMp3File, TooLargeId3TagIsInvalid) {
    // The tag size takes 7 bits per byte: 5 << 21 is 10485760, and the last byte adds 1.
    Bytes b = {'I', 'D', '3', 3, 0, 0, 0x05, 0x00, 0x00, 0x01};  // 10 MB + 1
    vtest::Image img;
    img.put(0, b);
    Candidate c = candidateAt(54, 0);
    EXPECT_EQ(ValidateMp3File(c, img.window(0, img.sectors(), true)), Answer::Invalid);
}

}  // namespace
