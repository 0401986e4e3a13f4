// LZNT1 and the run reader over compressed units: what a compressed file
// reads as, and what damaged compressed data does (no read outside the
// buffers, a failed piece instead of wrong bytes passed as good).
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <type_traits>

#include "ParseFileSystem/ParseNtfs/Lznt1.h"
#include "ParseFileSystem/RunReader.h"
#include "tests/support/FakeBlockDevices.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView view(const Bytes& b) { return asBytes(b.data(), b.size()); }
MutableByteView mut(Bytes& b) { return MutableByteView(reinterpret_cast<std::byte*>(b.data()), b.size()); }

// A plain LZNT1 writer for the tests: greedy matches in a short window;
// a chunk that does not shrink is stored.
Bytes compressChunk(const std::uint8_t* p, std::size_t n) {
    Bytes out(2);
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t flagAt = out.size();
        out.push_back(0);
        for (unsigned bit = 0; bit < 8 && pos < n; ++bit) {
            unsigned distanceBits = 4;
            for (std::size_t q = pos == 0 ? 0 : pos - 1; q >= 0x10; q >>= 1)
                ++distanceBits;
            const std::size_t maxDistance = std::size_t{1} << distanceBits;
            const std::size_t maxLength = (0xFFFFu >> distanceBits) + 3u;
            std::size_t bestLength = 0, bestDistance = 0;
            for (std::size_t d = 1; pos > 0 && d <= std::min({pos, maxDistance, std::size_t{512}}); ++d) {
                std::size_t l = 0;
                while (l < maxLength && pos + l < n && p[pos + l] == p[pos + l - d])
                    ++l;
                if (l > bestLength) {
                    bestLength = l;
                    bestDistance = d;
                }
            }
            if (bestLength >= 3) {
                const auto token = static_cast<std::uint16_t>(((bestDistance - 1) << (16 - distanceBits)) | (bestLength - 3));
                out.push_back(static_cast<std::uint8_t>(token));
                out.push_back(static_cast<std::uint8_t>(token >> 8));
                out[flagAt] |= static_cast<std::uint8_t>(1u << bit);
                pos += bestLength;
            } else {
                out.push_back(p[pos++]);
            }
        }
    }
    if (out.size() - 2 >= n) {
        out.assign(2, 0);
        out.insert(out.end(), p, p + n);
        const auto header = static_cast<std::uint16_t>(0x3000 | (n - 1));
        out[0] = static_cast<std::uint8_t>(header);
        out[1] = static_cast<std::uint8_t>(header >> 8);
        return out;
    }
    const auto header = static_cast<std::uint16_t>(0xB000 | (out.size() - 3));
    out[0] = static_cast<std::uint8_t>(header);
    out[1] = static_cast<std::uint8_t>(header >> 8);
    return out;
}

Bytes compress(const Bytes& data) {
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += 4096) {
        Bytes c = compressChunk(data.data() + at, std::min<std::size_t>(4096, data.size() - at));
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

Bytes text(std::size_t n) {
    Bytes b;
    for (std::size_t line = 0; b.size() < n; ++line) {
        std::string s = "line " + std::to_string(line % 97) + " of a text that repeats itself\n";
        b.insert(b.end(), s.begin(), s.end());
    }
    b.resize(n);
    return b;
}

Bytes noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

TEST(Lznt1Test, ExpandsTextNoiseAndShortChunks) {
    Bytes mixed = text(3 * 4096);
    Bytes n = noise(4096, 7);
    mixed.insert(mixed.end(), n.begin(), n.end());
    for (const Bytes& data : {text(16 * 4096), mixed, text(100), text(4096 + 5)}) {
        Bytes packed = compress(data);
        Bytes out(16 * 4096, 0xEE);
        ASSERT_TRUE(ntfs::DecompressLznt1(view(packed), mut(out)));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << data.size();
        // A unit that expands short reads as zeros after its data.
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>((data.size() + 4095) / 4096 * 4096), out.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << data.size();
    }
}

TEST(Lznt1Test, DamagedStreamsEndWithZerosNeverOutsideTheBuffers) {
    const Bytes good = compress(text(2 * 4096));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        bool firstChunkKept;
    };
    const std::size_t second = 2 + ((good[0] | (good[1] << 8)) & 0xFFF) + 1;  // the second chunk's header
    const Case cases[] = {
        {"a chunk longer than the bytes left", [](Bytes& b) { b[0] = 0xFF; b[1] = 0xBF; }, false},
        {"the second chunk overruns the unit", [&](Bytes& b) { b[second] = 0xFF; b[second + 1] = 0xBF; }, true},
        {"a wrong signature", [](Bytes& b) { b[1] = static_cast<std::uint8_t>((b[1] & 0x8F) | 0x40); }, false},
        {"a back reference before the chunk's start", [](Bytes& b) { b[2] = 0x01; }, false},
        {"a chunk cut inside a reference", [](Bytes& b) { b = {0x02, 0xB0, 0x02, 'a', 0x00}; }, false},
    };
    for (const Case& c : cases) {
        Bytes packed = good;
        c.spoil(packed);
        Bytes out(2 * 4096, 0xEE);
        EXPECT_FALSE(ntfs::DecompressLznt1(view(packed), mut(out)))
            << c.what;
        Bytes want = text(4096);
        if (c.firstChunkKept) {
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << c.what;
        }
        EXPECT_TRUE(std::all_of(out.begin() + 4096, out.end(), [](std::uint8_t b) { return b == 0; })) << c.what;
    }
    // An empty stream is a unit of zeros.
    Bytes out(4096, 0xEE);
    EXPECT_TRUE(ntfs::DecompressLznt1(ByteView(), mut(out)));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

// A sink's good-byte count is a type of its own: a sink written for a
// "failed" flag, or for a plain size, does not compile against the reader
// (a bool would pass as one good byte).
constexpr auto kFlagSink = [](ByteView, bool) { return true; };
constexpr auto kSizeSink = [](ByteView, std::size_t) { return true; };
constexpr auto kGoodSink = [](ByteView, GoodBytes) { return true; };
static_assert(!std::is_convertible_v<decltype(kFlagSink), CRunReader::Sink>);
static_assert(!std::is_convertible_v<decltype(kSizeSink), CRunReader::Sink>);
static_assert(std::is_convertible_v<decltype(kGoodSink), CRunReader::Sink>);
static_assert(!std::is_convertible_v<bool, GoodBytes> && !std::is_convertible_v<std::size_t, GoodBytes>);

// A compressed stream of 512-byte clusters and 16-cluster units (8 KiB)
// on an image: a compressed unit, one stored whole close behind it, a
// sparse one, a compressed one far off at the end whose data is damaged.
class CompressedRunsTest : public testing::Test {
protected:
    static constexpr std::uint32_t kUnit = 16;
    static constexpr std::size_t kUnitBytes = kUnit * 512;

    CompressedRunsTest() {
        plain_ = text(3 * kUnitBytes);
        Bytes stored = noise(kUnitBytes, 3);
        std::copy(stored.begin(), stored.end(), plain_.begin() + kUnitBytes);
        std::fill(plain_.begin() + 2 * kUnitBytes, plain_.end(), 0);
        packed0_ = compress(Bytes(plain_.begin(), plain_.begin() + kUnitBytes));
        packed0_.resize((packed0_.size() + 511) / 512 * 512);
        damaged_ = compress(text(kUnitBytes));
        damaged_[0] = 0xFF;
        damaged_[1] = 0xBF;
        damaged_.resize((damaged_.size() + 511) / 512 * 512);

        EXPECT_LE(10 + packed0_.size() / 512, 20u) << "the first unit's clusters run into the second's";
        Bytes image(100 * 512 + kUnitBytes + packed0_.size() + damaged_.size(), 0);
        std::copy(packed0_.begin(), packed0_.end(), image.begin() + 10 * 512);
        std::copy(stored.begin(), stored.end(), image.begin() + 20 * 512);
        std::copy(damaged_.begin(), damaged_.end(), image.begin() + 80 * 512);
        path_ = (std::filesystem::temp_directory_path() / ("compressed-runs-" + std::to_string(::getpid()) + ".img")).string();
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                      static_cast<std::streamsize>(image.size()));
        EXPECT_TRUE(OpenDisk(path_, disk_));

        const std::uint64_t c0 = packed0_.size() / 512, c3 = damaged_.size() / 512;
        add(10, c0, false);
        add(0, kUnit - c0, true);
        // The stored unit in two runs, a few sectors after the first unit's
        // (one read ahead serves both).
        add(20, 8, false);
        add(28, 8, false);
        add(0, kUnit, true);
        add(80, c3, false);
        add(0, kUnit - c3, true);
    }
    ~CompressedRunsTest() override {
        CloseDisk(disk_);
        std::filesystem::remove(path_);
    }
    void add(std::uint64_t lba, std::uint64_t sectors, bool hole) {
        CDataRun r;
        r.startLba = lba;
        r.sectorCount = sectors;
        r.hole = hole;
        r.compressionUnitSectors = kUnit;
        runs_.push_back(r);
    }
    // What the reader hands for [offset, offset + size): the bytes, and
    // whether any piece failed.
    std::pair<Bytes, bool> read(std::uint64_t offset, std::uint64_t size, bool stopAtFailure) {
        Bytes got;
        bool failed = false;
        CRunReader reader(disk_);
        reader.Read(runs_, offset, size, [&](ByteView piece, GoodBytes good) {
            const bool pieceFailed = good.count < piece.size();
            EXPECT_LE(piece.size(), kUnitBytes);
            failed |= pieceFailed;
            if (pieceFailed && stopAtFailure)
                return false;
            auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
            got.insert(got.end(), p, p + piece.size());
            return true;
        });
        return {got, failed};
    }

    Bytes plain_, packed0_, damaged_;
    DataRunList runs_;
    std::string path_;
    CDiskHandle disk_;
};

TEST_F(CompressedRunsTest, EachUnitReadsExpandedStoredOrAsZeros) {
    struct Case {
        std::uint64_t offset, size;
    };
    for (const Case& c : {Case{0, 3 * kUnitBytes}, Case{100, 5000}, Case{kUnitBytes - 7, kUnitBytes + 14},
                          Case{2 * kUnitBytes + 1, 300}, Case{3 * kUnitBytes - 1, 1}}) {
        auto [got, failed] = read(c.offset, c.size, true);
        EXPECT_FALSE(failed) << c.offset;
        EXPECT_EQ(got, Bytes(plain_.begin() + static_cast<std::ptrdiff_t>(c.offset),
                             plain_.begin() + static_cast<std::ptrdiff_t>(c.offset + c.size)))
            << c.offset << " " << c.size;
    }
}

TEST_F(CompressedRunsTest, ADamagedUnitIsAFailedPieceAndTheRunsEndWithTheList) {
    auto [got, failed] = read(0, 10 * kUnitBytes, true);
    EXPECT_TRUE(failed);
    EXPECT_EQ(got, plain_);  // the three good units, then the stop
    auto [all, failedToo] = read(0, 10 * kUnitBytes, false);
    EXPECT_TRUE(failedToo);
    ASSERT_EQ(all.size(), 4 * kUnitBytes);  // the damaged unit comes whole, as zeros
    EXPECT_TRUE(std::all_of(all.begin() + 3 * kUnitBytes, all.end(), [](std::uint8_t b) { return b == 0; }));
}

// With a hole sink, sparse units come as lengths, never as zero bytes:
// a unit, the whole units of a sparse run in one call, and a part of one.
TEST_F(CompressedRunsTest, SparseUnitsGoToTheHoleSinkAsLengths) {
    struct Piece {
        bool hole;
        std::uint64_t bytes;
        bool operator==(const Piece&) const = default;
    };
    auto pieces = [&](const DataRunList& runs, std::uint64_t offset, std::uint64_t size, Bytes* data) {
        std::vector<Piece> got;
        CRunReader reader(disk_);
        const std::uint64_t handed = reader.Read(
            runs, offset, size,
            [&](ByteView piece, GoodBytes) {
                got.push_back({false, piece.size()});
                auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
                if (data)
                    data->insert(data->end(), p, p + piece.size());
                return true;
            },
            [&](std::uint64_t bytes) {
                got.push_back({true, bytes});
                if (data)
                    data->insert(data->end(), bytes, 0);
                return true;
            });
        EXPECT_EQ(handed, size);
        return got;
    };
    Bytes data;
    EXPECT_EQ(pieces(runs_, 0, 3 * kUnitBytes, &data),
              (std::vector<Piece>{{false, kUnitBytes}, {false, kUnitBytes}, {true, kUnitBytes}}));
    EXPECT_EQ(data, plain_);
    EXPECT_EQ(pieces(runs_, 2 * kUnitBytes + 100, 50, nullptr), (std::vector<Piece>{{true, 50}}));

    // A stored unit, 2^32 sparse units, a stored unit: the terabytes between
    // them come in one call.
    const std::uint64_t sparseUnits = 1ull << 32;
    DataRunList runs = {runs_[2], runs_[3]};
    CDataRun hole = runs_[4];
    hole.sectorCount = sparseUnits * kUnit;
    runs.push_back(hole);
    runs.push_back(runs_[2]);
    runs.push_back(runs_[3]);
    const std::uint64_t size = (sparseUnits + 2) * kUnitBytes;
    EXPECT_EQ(pieces(runs, 0, size, nullptr),
              (std::vector<Piece>{{false, kUnitBytes}, {true, sparseUnits * kUnitBytes}, {false, kUnitBytes}}));
    EXPECT_EQ(pieces(runs, kUnitBytes + 10, 2 * kUnitBytes, nullptr),
              (std::vector<Piece>{{true, 2 * kUnitBytes}}));
}

// Past the list's zeroFromByte (an NTFS stream's initialized size) every
// byte reads as zeros, in expanded units and stored runs alike, counted
// after holes handed as lengths; a unit that cannot be had there costs the
// file nothing.
TEST_F(CompressedRunsTest, BytesPastZeroFromByteAreZeros) {
    auto zeros = [](const Bytes& from, std::size_t keep) {
        Bytes b(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(keep));
        b.resize(from.size(), 0);
        return b;
    };
    for (CDataRun& r : runs_)
        r.zeroFromByte = 3 * kUnitBytes;
    auto [all, failed] = read(0, 4 * kUnitBytes, true);
    EXPECT_FALSE(failed) << "the damaged unit lies past it";
    Bytes want = plain_;
    want.resize(4 * kUnitBytes, 0);
    EXPECT_EQ(all, want);
    for (CDataRun& r : runs_)
        r.zeroFromByte = kUnitBytes + 300;
    EXPECT_EQ(read(0, 3 * kUnitBytes, true).first, zeros(plain_, kUnitBytes + 300));
    EXPECT_EQ(read(kUnitBytes + 200, 500, true).first,
              zeros(Bytes(plain_.begin() + kUnitBytes + 200, plain_.begin() + kUnitBytes + 700), 100));

    // Stored runs: the first unit's sectors, the hole after them (handed as
    // a length), then the stored unit, zeros 100 bytes into it.
    DataRunList stored(runs_.begin(), runs_.begin() + 3);
    for (CDataRun& r : stored) {
        r.compressionUnitSectors = 0;
        r.zeroFromByte = kUnitBytes + 100;
    }
    Bytes got;
    CRunReader reader(disk_);
    reader.Read(stored, 0, kUnitBytes + 4096, [&](ByteView piece, GoodBytes good) {
        EXPECT_EQ(good.count, piece.size());
        auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
        got.insert(got.end(), p, p + piece.size());
        return true;
    }, [&](std::uint64_t bytes) {
        got.insert(got.end(), bytes, 0);
        return true;
    });
    Bytes stream = packed0_;
    stream.resize(kUnitBytes, 0);
    stream.insert(stream.end(), plain_.begin() + kUnitBytes, plain_.begin() + kUnitBytes + 4096);
    EXPECT_EQ(got, zeros(stream, kUnitBytes + 100));
}

TEST_F(CompressedRunsTest, StoredRunsReadAsTheyLie) {
    for (CDataRun& r : runs_)
        r.compressionUnitSectors = 0;
    auto [got, failed] = read(0, 512, true);
    EXPECT_FALSE(failed);
    EXPECT_EQ(got, Bytes(packed0_.begin(), packed0_.begin() + 512));
}

}  // namespace

// Small stored files lying one after another come from one read of the
// sectors after the first; a bad sector further on costs them nothing: each
// is then read exactly, and the failed read ahead is not counted.
TEST(RunReaderSmallPieces, ComeFromOneReadAndAFailureBeyondIsNotCounted) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("small0", testing_support::LbaStampedImage(4096));
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("small0", handle));
    CRunReader reader(handle);
    auto readFile = [&](std::uint64_t lba, std::uint64_t bytes) {
        CDataRun run;
        run.startLba = lba;
        run.sectorCount = (bytes + 511) / 512;
        std::vector<std::byte> out;
        bool failed = false;
        reader.Read({run}, 0, bytes, [&](ByteView piece, GoodBytes good) {
            out.insert(out.end(), piece.begin(), piece.end());
            failed |= good.count < piece.size();
            return true;
        });
        EXPECT_FALSE(failed);
        return out;
    };
    for (std::uint64_t k = 0; k < 10; ++k) {
        const auto got = readFile(100 + 2 * k, 1000);
        ASSERT_EQ(got.size(), 1000u);
        EXPECT_EQ(testing_support::StampedLba(got, 0), 100 + 2 * k);
        EXPECT_EQ(testing_support::StampedLba(got, 512), std::nullopt) << "cut at the file's size";
    }
    EXPECT_EQ(disk->reads().size(), 1u);

    disk->failAt(2100 * 512, platform::IoFailure::Media, EIO);
    const std::uint32_t fails = OtherReadFails;
    for (std::uint64_t lba : {2000u, 2002u}) {
        const auto got = readFile(lba, 1024);
        ASSERT_EQ(got.size(), 1024u);
        EXPECT_EQ(testing_support::StampedLba(got, 512), lba + 1);
    }
    EXPECT_EQ(OtherReadFails, fails);
    // Near the end of the device the read ahead runs short: the exact read answers.
    const auto last = readFile(4094, 1024);
    EXPECT_EQ(testing_support::StampedLba(last, 512), 4095u);
    CloseDisk(handle);
}

// Small files scattered over the device: after a few reads ahead that
// served nothing, each is read as it is, with a read ahead tried again now
// and then; files that lie one after another again come from one read.
// Table entries read in order come from one read of 1 MB.
TEST(RunReaderSmallPieces, ScatteredFilesAreReadExactlyAndTablesAhead) {
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("small1", testing_support::LbaStampedImage(60000));
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("small1", handle));
    CRunReader reader(handle);
    auto readFile = [&](std::uint64_t lba) {
        CDataRun run;
        run.startLba = lba;
        run.sectorCount = 2;
        std::vector<std::byte> out;
        reader.Read({run}, 0, 1024, [&](ByteView piece, GoodBytes) {
            out.insert(out.end(), piece.begin(), piece.end());
            return true;
        });
        EXPECT_EQ(testing_support::StampedLba(out, 512), lba + 1);
    };
    for (std::uint64_t k = 0; k < 70; ++k)
        readFile(1000 + 500 * k);
    std::vector<std::uint64_t> lengths;
    for (auto [offset, length] : disk->reads())
        lengths.push_back(length / 512);
    ASSERT_EQ(lengths.size(), 70u);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 256u), 5) << "4 wasted, then one try in 64 misses";
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 2u), 65);

    // Back to neighbours: the next try that serves resumes reading ahead.
    const std::size_t before = disk->reads().size();
    for (std::uint64_t k = 0; k < 200; ++k)
        readFile(40000 + 2 * k);
    EXPECT_LT(disk->reads().size() - before, 70u);
    EXPECT_EQ(disk->reads().back().second, 256u * 512);

    // Table entries (two sectors each) in order: one read of 2048 sectors.
    const std::size_t tableBefore = disk->reads().size();
    for (std::uint64_t k = 0; k < 1024; ++k) {
        std::array<std::byte, 1024> record;
        ASSERT_TRUE(reader.ReadTableSectors(50000 + 2 * k, record));
        EXPECT_EQ(testing_support::StampedLba(record, 512), 50000 + 2 * k + 1);
    }
    EXPECT_EQ(disk->reads().size() - tableBefore, 1u);
    CloseDisk(handle);
}

// A sector lost inside a unit of a compressed stream: the unit comes whole,
// and its good bytes end where it stops being sure. A unit stored whole is
// sure up to the lost sector; a compressed one up to the chunk the lost
// bytes fall in (the chunks before it expand as they are).
TEST(RunReaderLostSectors, AUnitIsGoodUpToWhereTheLostSectorTouchesIt) {
    constexpr std::uint32_t kUnit = 128;  // 64 KiB: 16 chunks
    constexpr std::size_t kUnitBytes = kUnit * 512;
    // Text and noise in turn: chunks of every length.
    Bytes plain;
    std::vector<std::size_t> chunkEnds;  // in the stored stream
    Bytes packed;
    for (std::size_t k = 0; k < 16; ++k) {
        const Bytes chunk = k % 2 ? noise(4096, static_cast<std::uint32_t>(k)) : text(4096);
        plain.insert(plain.end(), chunk.begin(), chunk.end());
        const Bytes c = compressChunk(chunk.data(), chunk.size());
        packed.insert(packed.end(), c.begin(), c.end());
        chunkEnds.push_back(packed.size());
    }
    packed.resize((packed.size() + 511) / 512 * 512);
    const std::uint64_t packedSectors = packed.size() / 512;
    ASSERT_LT(packedSectors, kUnit);
    const Bytes stored = noise(kUnitBytes, 99);

    constexpr std::uint64_t kPackedLba = 10, kStoredLba = 300;
    std::vector<std::byte> image((kStoredLba + kUnit + 10) * 512);
    std::memcpy(image.data() + kPackedLba * 512, packed.data(), packed.size());
    std::memcpy(image.data() + kStoredLba * 512, stored.data(), stored.size());
    testing_support::FakeBlockBackend backend;
    auto disk = backend.add("lost0", image);
    constexpr std::uint64_t kLostPacked = 9, kLostStored = 50;  // sectors of each unit
    disk->failAt((kPackedLba + kLostPacked) * 512 + 1, platform::IoFailure::Media, EIO);
    disk->failAt((kStoredLba + kLostStored) * 512 + 1, platform::IoFailure::Media, EIO);
    ASSERT_GT(chunkEnds.back(), (kLostPacked + 1) * 512) << "the lost sector must lie inside the stream";
    CDiskHandle handle;
    ASSERT_TRUE(OpenDisk("lost0", handle));

    auto run = [](std::uint64_t lba, std::uint64_t sectors, bool hole) {
        CDataRun r;
        r.startLba = lba;
        r.sectorCount = sectors;
        r.hole = hole;
        r.compressionUnitSectors = kUnit;
        return r;
    };
    const DataRunList runs = {run(kPackedLba, packedSectors, false), run(0, kUnit - packedSectors, true),
                              run(kStoredLba, kUnit, false)};
    std::vector<std::pair<Bytes, std::size_t>> pieces;
    CRunReader reader(handle);
    reader.Read(runs, 0, 2 * kUnitBytes, [&](ByteView piece, GoodBytes good) {
        auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
        pieces.push_back({Bytes(p, p + piece.size()), good.count});
        return true;
    });
    CloseDisk(handle);
    ASSERT_EQ(pieces.size(), 2u);

    const std::size_t wholeChunks = static_cast<std::size_t>(
        std::count_if(chunkEnds.begin(), chunkEnds.end(), [](std::size_t end) { return end <= kLostPacked * 512; }));
    EXPECT_EQ(pieces[0].second, wholeChunks * 4096);
    ASSERT_GT(wholeChunks, 0u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(wholeChunks * 4096),
                           pieces[0].first.begin()));

    EXPECT_EQ(pieces[1].second, kLostStored * 512);
    const Bytes& got = pieces[1].first;
    ASSERT_EQ(got.size(), kUnitBytes);
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + kLostStored * 512, got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + kLostStored * 512, got.begin() + (kLostStored + 1) * 512,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(stored.begin() + (kLostStored + 1) * 512, stored.end(),
                           got.begin() + (kLostStored + 1) * 512))
        << "the sectors after the lost one are there";
}
