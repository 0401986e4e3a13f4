// The MP4/MOV reassembly on hand-made records: mapping moov samples onto
// found positions, choosing ftyp and mdat, and the pieces of whole, cut,
// moov-last and head-apart files.
#include "DiskScan/VideoReassembly.h"

#include <gtest/gtest.h>
#include <functional>

#include "Base/Config.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/Validators/VideoLists.h"

namespace {

constexpr std::int64_t kS = 512;

// Sample file offsets: `count` samples from `first`, sizes varying 9-29 KB.
Positions sampleOffsets(std::int64_t first, std::size_t count) {
    Positions m;
    std::int64_t at = first;
    for (std::size_t i = 0; i < count; ++i) {
        m.push_back(at);
        at += 9000 + static_cast<std::int64_t>((i * 7919) % 20000);
    }
    return m;
}

CSectorInfo ftypRecord(std::uint64_t lba, std::uint64_t size = 32) {
    CSectorInfo r;
    r.typeId = 200;
    r.lba = lba;
    r.size = size;
    return r;
}

CSectorInfo moovRecord(std::int64_t position, std::uint32_t boxSize, const Positions& m, PackedTime created = 0) {
    CMoovDetail* d = NewMoovDetail();
    d->position = static_cast<std::uint64_t>(position);
    d->boxSize = boxSize;
    d->creationTime = created;
    std::vector<std::uint32_t> offsets;
    for (std::int64_t v : m)
        offsets.push_back(static_cast<std::uint32_t>(v));
    AppendOffsetList(d->samples, MakeSampleOffsetList(offsets, 5));
    CSectorInfo r;
    r.typeId = 201;
    r.result = 5;
    r.lba = static_cast<std::uint64_t>(position / kS);
    r.detail = AdoptDetail(d, [](void* p) { FreeMoovDetail(static_cast<CMoovDetail*>(p)); });
    return r;
}

CSectorInfo mdatRecord(std::int64_t position, std::uint64_t size) {
    auto* d = static_cast<CMdatDetail*>(MemAlloc(sizeof(CMdatDetail), 1));
    d->position = static_cast<std::uint64_t>(position);
    d->boxSize = size;
    CSectorInfo r;
    r.typeId = 202;
    r.result = 5;
    r.lba = static_cast<std::uint64_t>(position / kS);
    r.detail = AdoptTaggedDetail(d);
    return r;
}

struct Layout {
    Positions m, r;
    std::vector<CSectorInfo> ftyps, moovs, mdats;
};

struct Built {
    bool ok = false;
    std::vector<CVideoFrag> pieces;
    std::uint64_t size = 0;
};

// `lastLocated`: samples after it were extrapolated (default: none were).
// `readBytes`: the device's bytes, when the build may read them.
Built build(const Layout& l, std::uint64_t clusterBytes = 0, std::size_t lastLocated = ~std::size_t{0},
            const DeviceByteReader& readBytes = {}) {
    Built b;
    std::size_t f = 0, d = 0;
    if (!ComputeMdatLba(l.ftyps, l.mdats, l.moovs[0], l.m[0], l.r[0], f, d))
        return b;
    b.ok = BuildFragmentsFromMapping(l.moovs[0], l.mdats[d], l.ftyps[f], l.m, l.r, std::min(lastLocated, l.m.size() - 1),
                                     1u << 30, clusterBytes, b.pieces, b.size, readBytes);
    return b;
}

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
Runs pairs(const std::vector<CVideoFrag>& p) {
    Runs out;
    for (const CVideoFrag& f : p)
        out.emplace_back(f.startLba, f.sectorCount);
    return out;
}

std::uint64_t sectorsFor(std::int64_t bytes) { return static_cast<std::uint64_t>((bytes + kS - 1) / kS); }

// A faststart file: ftyp (32) + moov at `head`, the mdat at `mdatOff`.
Layout faststart(std::uint64_t headLba, std::int64_t dataShift, std::uint32_t moovSize, std::int64_t mdatOff,
                 std::size_t samples = 40) {
    Layout l;
    l.m = sampleOffsets(mdatOff + 8, samples);
    const std::int64_t mdatSize = l.m.back() + 20000 - mdatOff;
    for (std::int64_t v : l.m)
        l.r.push_back(v + dataShift);
    l.ftyps = {ftypRecord(headLba)};
    l.moovs = {moovRecord(static_cast<std::int64_t>(headLba) * kS + 32, moovSize, l.m)};
    l.mdats = {mdatRecord(dataShift + mdatOff, static_cast<std::uint64_t>(mdatSize))};
    return l;
}

TEST(VideoPieces, WholeFaststartFileIsOnePiece) {
    const Layout l = faststart(1000, 1000 * kS, 3000, 3032);
    const Built b = build(l);
    ASSERT_TRUE(b.ok);
    const std::int64_t size = 3032 + static_cast<std::int64_t>(l.mdats[0].detailAs<CMdatDetail>()->boxSize);
    EXPECT_EQ(b.size, static_cast<std::uint64_t>(size)) << "the real length, not whole sectors";
    EXPECT_EQ(pairs(b.pieces), (Runs{{1000, sectorsFor(size)}}));
}

TEST(VideoPieces, FreeBoxOrPaddingBeforeTheMdatStillPairs) {
    // ffmpeg's "free", QuickTime's "wide" or padding between moov and mdat.
    const Layout l = faststart(1000, 1000 * kS, 3000, 3032 + 8 + 400);
    EXPECT_TRUE(build(l).ok);
}

std::int64_t ceilSector(std::int64_t bytes) { return (bytes + kS - 1) / kS; }

// A file cut between two samples, its second part stored further on. Without
// the volume's cluster size the first piece ends at the first sector
// boundary after the start of its last sample and the second begins where
// that boundary lies in it; with it, at the one cluster boundary between the
// two samples, where the file system cut the file.
TEST(VideoPieces, CutFileSplitsAfterTheLastSampleOrAtTheClusterBetween) {
    constexpr std::int64_t kCluster = 32768;
    Layout l = faststart(1000, 1000 * kS, 3000, 3032);
    // The first sample followed by one whose start lies past the next
    // cluster boundary of the file; the file was cut at that boundary.
    std::size_t i = 10;
    while (l.m[i] / kCluster == l.m[i + 1] / kS * kS / kCluster)
        ++i;
    ASSERT_LT(i + 10, l.m.size());
    const std::int64_t cut = (l.m[i] / kCluster + 1) * kCluster;
    const std::int64_t d1 = 1000 * kS, d2 = 9000 * kS;
    for (std::size_t k = i + 1; k < l.m.size(); ++k)
        l.r[k] = l.m[k] + d2;
    const struct {
        const char* what;
        std::uint64_t clusterBytes;
        bool atCluster;
    } cases[] = {
        {"no cluster size", 0, false},
        {"one cluster boundary between", kCluster, true},
        {"several cluster boundaries between", 512 * 2, false},
    };
    for (const auto& c : cases) {
        const Built b = build(l, c.clusterBytes);
        ASSERT_TRUE(b.ok) << c.what;
        const std::int64_t end1 = c.atCluster ? (d1 + cut) / kS : ceilSector(d1 + l.m[i]);
        const std::int64_t start2 = c.atCluster ? (d2 + cut) / kS : ceilSector(d2 + l.m[i]);
        const std::int64_t end2 = ceilSector(d2 + static_cast<std::int64_t>(b.size));
        EXPECT_EQ(pairs(b.pieces), (Runs{{1000, static_cast<std::uint64_t>(end1 - 1000)},
                                         {static_cast<std::uint64_t>(start2), static_cast<std::uint64_t>(end2 - start2)}}))
            << c.what;
    }
}

TEST(VideoPieces, HeadStoredApartGetsItsOwnPiece) {
    // [ftyp][moov][free] padded to 4 KB at LBA 300; the mdat elsewhere.
    const std::int64_t dataShift = 7000 * kS - 4096;
    const Layout l = faststart(300, dataShift, 1000, 4096);
    const Built b = build(l);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.pieces.size(), 2u);
    EXPECT_EQ(pairs(b.pieces)[0], std::make_pair(std::uint64_t{300}, std::uint64_t{8}));
    EXPECT_EQ(b.pieces[1].startLba, 7000u);
    EXPECT_EQ(b.size, 4096 + l.mdats[0].detailAs<CMdatDetail>()->boxSize);
}

TEST(VideoPieces, Edition16TakesANearbyMdatWhenNoneLiesBetween) {
    ResetSoftCfgForTests();
    SoftCfgLoaded = 1;
    Layout l = faststart(1000, 1000 * kS, 3000, 3032);
    // The mdat record found lies inside the moov's range: no mdat between.
    l.mdats = {mdatRecord(1000 * kS + 2000, l.mdats[0].detailAs<CMdatDetail>()->boxSize)};
    std::size_t f = 0, d = 0;
    for (const auto& [key, chosen] : {std::pair{"3", false}, {"116", true}, {"4", false}}) {
        SetCfgValue(SoftCfgTable(), "Default-Key:", key);
        EXPECT_EQ(ComputeMdatLba(l.ftyps, l.mdats, l.moovs[0], l.m[0], l.r[0], f, d), chosen) << key;
    }
    ResetSoftCfgForTests();
}

// ffmpeg's moov-last layout: ftyp 32, free 8, mdat at 40, then the moov.
Layout moovLast(std::uint64_t dataLba, std::int64_t moovPosition, std::uint32_t moovSize, std::int64_t tail = 15000) {
    Layout l;
    l.m = sampleOffsets(48, 40);
    const std::int64_t mdatSize = l.m.back() + tail - 40;
    for (std::int64_t v : l.m)
        l.r.push_back(v + static_cast<std::int64_t>(dataLba) * kS);
    l.ftyps = {ftypRecord(dataLba)};
    l.mdats = {mdatRecord(static_cast<std::int64_t>(dataLba) * kS + 40, static_cast<std::uint64_t>(mdatSize))};
    const std::int64_t moovAt = moovPosition < 0 ? static_cast<std::int64_t>(dataLba) * kS + 40 + mdatSize : moovPosition;
    l.moovs = {moovRecord(moovAt, moovSize, l.m)};
    return l;
}

TEST(VideoPieces, MoovLastFollowingItsDataIsOnePiece) {
    const Layout l = moovLast(2000, -1, 5000);
    const Built b = build(l);
    ASSERT_TRUE(b.ok);
    const std::int64_t size = 40 + static_cast<std::int64_t>(l.mdats[0].detailAs<CMdatDetail>()->boxSize) + 5000;
    EXPECT_EQ(b.size, static_cast<std::uint64_t>(size));
    EXPECT_EQ(pairs(b.pieces), (Runs{{2000, sectorsFor(size)}}));
}

TEST(VideoPieces, MoovLastStoredApartFollowsTheDataWhereItEnds) {
    const std::int64_t dataEnd = 40 + static_cast<std::int64_t>(moovLast(2000, -1, 5000).mdats[0]
                                                                     .detailAs<CMdatDetail>()->boxSize);
    const std::int64_t moovAt = 90000 * kS + dataEnd % kS;  // same place in its sector
    const Layout l = moovLast(2000, moovAt, 5000);
    const Built b = build(l);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(pairs(b.pieces), (Runs{{2000, static_cast<std::uint64_t>(dataEnd / kS)},
                                                           {90000, sectorsFor(dataEnd % kS + 5000)}}));
    EXPECT_EQ(b.size, static_cast<std::uint64_t>(dataEnd + 5000));
}

// The file cut after its last sample found, the rest of its data and its
// moov in a cluster further on: near (where a moov following its data
// within 1 MiB would lie) or far, the last samples there too when the
// mapping only extrapolated them. With the cluster size the cut is at the
// one cluster boundary between that sample and the moov.
TEST(VideoPieces, MoovLastInAClusterOfItsOwnFollowsTheClusterCut) {
    constexpr std::int64_t kTail = 30000;  // the last sample and what follows it in the data
    const Layout whole = moovLast(2000, -1, 5000, kTail);
    const std::int64_t dataEnd = 40 + static_cast<std::int64_t>(whole.mdats[0].detailAs<CMdatDetail>()->boxSize);
    const std::int64_t d1 = 2000 * kS;
    const std::size_t lastSample = whole.m.size() - 1;
    const struct {
        const char* what;
        std::int64_t cluster;
        std::int64_t clustersOn;  // where the moov's cluster lies, in clusters from the cut
        std::size_t lastLocated;
    } cases[] = {
        {"near", 32768, 4, lastSample},
        {"far", 32768, 5000, lastSample},
        {"last two samples with the moov", 65536, 3, lastSample - 2},
    };
    for (const auto& c : cases) {
        const std::int64_t cut = (whole.m[c.lastLocated] / c.cluster + 1) * c.cluster;
        ASSERT_LE(cut, dataEnd / kS * kS) << c.what;
        ASSERT_LT(dataEnd / kS * kS, cut + c.cluster) << c.what << ": one cluster boundary";
        const std::int64_t d2 = d1 + c.clustersOn * c.cluster;
        const Layout l = moovLast(2000, d2 + dataEnd, 5000, kTail);
        const Built b = build(l, static_cast<std::uint64_t>(c.cluster), c.lastLocated);
        ASSERT_TRUE(b.ok) << c.what;
        EXPECT_EQ(b.size, static_cast<std::uint64_t>(dataEnd + 5000)) << c.what;
        const std::int64_t start2 = (d2 + cut) / kS;
        EXPECT_EQ(pairs(b.pieces),
                  (Runs{{2000, static_cast<std::uint64_t>(cut / kS)},
                        {static_cast<std::uint64_t>(start2),
                         static_cast<std::uint64_t>(ceilSector(d2 + dataEnd + 5000) - start2)}}))
            << c.what;
    }
}

// A device of zeros with some bytes written; `reads` counts the reads.
struct FakeDevice {
    std::vector<std::pair<std::int64_t, std::vector<std::byte>>> writes;
    int reads = 0;

    void box(std::int64_t at, std::uint64_t size, const char* type, bool large = false) {
        std::vector<std::byte> h(large ? 16 : 8);
        auto put = [&](std::size_t o, std::uint64_t v, int n) {
            for (int k = 0; k < n; ++k)
                h[o + k] = static_cast<std::byte>(v >> (8 * (n - 1 - k)));
        };
        put(0, large ? 1 : size, 4);
        for (int k = 0; k < 4; ++k)
            h[4 + k] = static_cast<std::byte>(type[k]);
        if (large)
            put(8, size, 8);
        writes.emplace_back(at, h);
    }
    DeviceByteReader reader() {
        return [this](std::int64_t position, std::span<std::byte> bytes) {
            ++reads;
            std::fill(bytes.begin(), bytes.end(), std::byte{0});
            for (const auto& [at, data] : writes)
                for (std::size_t i = 0; i < data.size(); ++i) {
                    const std::int64_t o = at + static_cast<std::int64_t>(i) - position;
                    if (o >= 0 && o < static_cast<std::int64_t>(bytes.size()))
                        bytes[static_cast<std::size_t>(o)] = data[i];
                }
            return true;
        };
    }
};

// A whole moov-last file with padding of whole clusters between its data
// and its moov, as cameras write: one piece when the padding's boxes lead
// to the moov; what is not such a chain is still a cut.
TEST(VideoPieces, PaddingOfWholeClustersBeforeTheMoovKeepsTheFileWhole) {
    constexpr std::int64_t kCluster = 32768;
    constexpr std::int64_t kPad = 2 * kCluster;
    const std::int64_t dataEnd = 40 + static_cast<std::int64_t>(moovLast(2000, -1, 5000).mdats[0]
                                                                     .detailAs<CMdatDetail>()->boxSize);
    const std::int64_t gap = 2000 * kS + dataEnd;
    const Layout l = moovLast(2000, gap + kPad, 5000);
    const std::uint64_t wholeSize = static_cast<std::uint64_t>(dataEnd + kPad + 5000);
    const struct {
        const char* what;
        std::function<void(FakeDevice&)> write;
        bool whole;
    } cases[] = {
        {"one free box", [&](FakeDevice& d) { d.box(gap, kPad, "free"); }, true},
        {"skip then free", [&](FakeDevice& d) { d.box(gap, 1000, "skip"); d.box(gap + 1000, kPad - 1000, "free"); },
         true},
        {"a 64-bit size", [&](FakeDevice& d) { d.box(gap, kPad, "free", true); }, true},
        {"zeros", [](FakeDevice&) {}, false},
        {"a box past the moov", [&](FakeDevice& d) { d.box(gap, kPad + 8, "free"); }, false},
        {"a box short of the moov", [&](FakeDevice& d) { d.box(gap, kPad - 512, "free"); }, false},
        {"no box type", [&](FakeDevice& d) { d.box(gap, kPad, "\xff\x01\x02\x03"); }, false},
        {"a box of size 0", [&](FakeDevice& d) { d.box(gap, 0, "free"); }, false},
    };
    for (const auto& c : cases) {
        FakeDevice device;
        c.write(device);
        const Built b = build(l, kCluster, l.m.size() - 1, device.reader());
        ASSERT_TRUE(b.ok) << c.what;
        EXPECT_LE(device.reads, 16) << c.what;
        if (c.whole) {
            EXPECT_EQ(b.size, wholeSize) << c.what;
            EXPECT_EQ(pairs(b.pieces), (Runs{{2000, sectorsFor(dataEnd + kPad + 5000)}})) << c.what;
        } else {
            EXPECT_EQ(b.size, static_cast<std::uint64_t>(dataEnd + 5000)) << c.what << ": taken as cut";
            EXPECT_EQ(b.pieces.size(), 2u) << c.what;
        }
    }
}

TEST(VideoPieces, UnreadablePiecesGiveNoVideo) {
    Layout l = faststart(1000, 1000 * kS, 3000, 3032);
    // The second shift would put the rest before the first piece's start.
    for (std::size_t i = 20; i < l.m.size(); ++i)
        l.r[i] = l.r[i] - 2000 * kS;
    EXPECT_FALSE(build(l).ok);
    // Past the device's end.
    Layout far = faststart(1000, 1000 * kS, 3000, 3032);
    std::vector<CVideoFrag> pieces;
    std::uint64_t size = 0;
    EXPECT_FALSE(
        BuildFragmentsFromMapping(far.moovs[0], far.mdats[0], far.ftyps[0], far.m, far.r, far.m.size() - 1, 1010, 0,
                                  pieces, size));
}

// ---- the mapping ----

struct Mapped {
    bool ok = false;
    Positions r;
};
Mapped map(const Positions& m, const Positions& s) {
    Mapped out;
    out.ok = MapMoovSamples(m, s, out.r) && FillLeadingSamples(m, out.r) && FillSampleGaps(out.r, m);
    return out;
}

TEST(MapMoovSamples, TwoPiecesMapWithTheirOwnShifts) {
    const Positions m = sampleOffsets(3040, 60);
    Positions want;
    for (std::size_t i = 0; i < m.size(); ++i)
        want.push_back(m[i] + (i < 30 ? 1000 * kS : 9000 * kS));
    // The source misses the last two samples of each chain and the fourth
    // sample of the second piece (an anchor at 30 fails there, one at 33
    // holds); noise lies between.
    Positions s;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (i != 28 && i != 29 && i != 33 && i != 58 && i != 59)
            s.push_back(want[i]);
    for (std::int64_t k = 0; k < 200; ++k)
        s.push_back(600 * kS + k * 777);
    std::sort(s.begin(), s.end());
    const Mapped got = map(m, s);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.r, want) << "samples before a later anchor take its shift; unlocated ones the one before";
}

TEST(MapMoovSamples, TooFewSamplesOrPositionsNeverMap) {
    const Positions m7 = sampleOffsets(100, 7);
    Positions s7;
    for (std::int64_t v : m7)
        s7.push_back(v + 100 * kS);
    EXPECT_FALSE(map(m7, s7).ok) << "anchoring needs a sample and three more below |M| - 6";
    const Positions m = sampleOffsets(100, 40);
    Positions noise;
    for (std::int64_t k = 0; k < 500; ++k)
        noise.push_back(k * 1031);
    EXPECT_FALSE(map(m, noise).ok);
}

TEST(MapMoovSamples, UsedPositionsAreRemovedForLaterMoovs) {
    Positions s = {10, 20, 30, 40, 50};
    RemoveUsedOffsets({20, 40, 99}, s);
    EXPECT_EQ(s, (Positions{10, 30, 50}));
}

TEST(MoovSampleOffsets, WrappedOffsetsPast4GiBAreUnwrapped) {
    CVideoListArray* a = nullptr;
    AppendOffsetList(a, MakeSampleOffsetList({0xFFFF0000u, 0xFFFFF000u, 0x00001000u, 0x00100000u, 0x00200000u}, 5));
    Positions m;
    CollectMoovSampleOffsets(m, a);
    FreeVideoListArray(a);
    EXPECT_EQ(m, (Positions{0xFFFF0000LL, 0xFFFFF000LL, 0x100001000LL, 0x100100000LL, 0x100200000LL}));
}

TEST(SortMoovRecords, SmallerVideosFirst) {
    std::vector<CSectorInfo> moovs = {moovRecord(5000, 100, sampleOffsets(0, 30)),
                                      moovRecord(6000, 100, sampleOffsets(0, 10)),
                                      moovRecord(7000, 100, sampleOffsets(0, 20))};
    SortMoovRecords(moovs);
    EXPECT_EQ(moovs[0].detailAs<CMoovDetail>()->position, 6000u);
    EXPECT_EQ(moovs[1].detailAs<CMoovDetail>()->position, 7000u);
    EXPECT_EQ(moovs[2].detailAs<CMoovDetail>()->position, 5000u);
}

// ---- names ----

class VideoNames : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSoftCfgForTests();
        SoftCfgLoaded = 1;
    }
    void TearDown() override { ResetSoftCfgForTests(); }
};

TEST_F(VideoNames, DateToTheMinuteAndLow16BitsOfTheLba) {
    const PackedTime t = PackDateTime(3, 2, 2024, 14, 15, 59);
    EXPECT_EQ(MakeVideoFileName(0x12345ABCDull, t), "2024-03-02_1415_ABCD.mov");
    struct Case {
        const char* localName;
        const char* ext;
    };
    for (const Case& c : {Case{"", "mov"}, Case{"MP4Recovery", "mov"}, Case{"XMP4", "mp4"}, Case{"Video-MP4", "mp4"},
                          Case{"mp4x", "mov"}}) {
        SetCfgValue(SoftCfgTable(), "Default-LocalName:", c.localName);
        EXPECT_EQ(GetVideoFileExt(), c.ext) << c.localName;
    }
}

}  // namespace
