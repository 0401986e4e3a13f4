#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "Base/PackedTime.h"
#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace {

using namespace ntfs_test;

class FileRecordTest : public testing::Test {
protected:
    FileRecordTest() {
        part_.startLba = 63;
        auto boot = makeBootSector({});
        std::copy(boot.begin(), boot.end(), part_.bootSector.begin());
        (void)ntfs::TakeIndexAllocLbas();
    }
    ~FileRecordTest() override { FreeFileNode(&node_); }

    // Parses the record as the walk sees it (fixed up).
    bool parse(const RecordBuilder& b, ntfs::ParseOptions options = {}) {
        rec_ = b.build(true);
        ntfs::ApplyFixup(MutableByteView(reinterpret_cast<std::byte*>(rec_.data()), rec_.size()));
        return ntfs::ParseFileRecord(part_, asBytes(rec_.data(), rec_.size()), node_, options);
    }
    std::u16string name() const { return node_.name ? std::u16string(node_.name) : u""; }

    CPartInfo part_;
    CFileNode node_{};
    std::array<std::uint8_t, 1024> rec_{};
};

TEST_F(FileRecordTest, FileBecomesANodeWithNameParentTimesAndRuns) {
    Bytes runs = runList({{3, 0x40}, {2, 0x10}});
    RecordBuilder b(200, 0x1);
    b.standardInfo(fileTime(2021, 3, 4, 5, 6, 7), fileTime(2022, 8, 9, 10, 11, 12))
        .fileName(5 | (std::uint64_t{3} << 48), u"report.docx", 1)
        .nonResidentData(runs, 20000, 20480);
    ASSERT_TRUE(parse(b));
    EXPECT_EQ(node_.id, 200u);
    EXPECT_EQ(node_.parentId, 5u);
    EXPECT_EQ(node_.kind(), kKindFile);
    EXPECT_EQ(name(), u"report.docx");
    EXPECT_EQ(node_.size, 20000u);
    EXPECT_EQ(FormatPackedTimeIso(node_.ctime), "2021-03-04 05:06:07");
    EXPECT_EQ(FormatPackedTimeIso(node_.mtime), "2022-08-09 10:11:12");
    EXPECT_EQ(node_.flags & kNodeResident, 0);
    // The run list is the attribute's tail from its run-list offset, padding included.
    ASSERT_EQ(node_.startCluster, (runs.size() + 7) / 8 * 8);
    EXPECT_EQ(std::memcmp(node_.extra, runs.data(), runs.size()), 0);
}

TEST_F(FileRecordTest, KindComesFromTheRecordFlags) {
    const std::pair<std::uint16_t, NodeKind> cases[] = {
        {0, kKindDeletedFile}, {1, kKindFile}, {2, kKindDeletedFolder}, {3, kKindFolder}, {0xD, kKindFile}};
    for (auto [flags, kind] : cases) {
        RecordBuilder b(300, flags);
        b.fileName(5, u"x", 1);
        ASSERT_TRUE(parse(b));
        EXPECT_EQ(node_.kind(), kind) << flags;
        FreeFileNode(&node_);
    }
}

TEST_F(FileRecordTest, NameChoiceFollowsTheNameSpaces) {
    struct Case {
        const char* what;
        std::vector<std::tuple<std::uint32_t, std::u16string, std::uint8_t>> names;
        bool ok;
        std::u16string name;
        std::uint32_t parent;
    };
    const Case cases[] = {
        {"DOS name only", {{5, u"REPORT~1.DOC", 2}}, false, u"", 0},
        {"DOS then Win32", {{5, u"REPORT~1.DOC", 2}, {40, u"report.docx", 1}}, true, u"report.docx", 40},
        {"Win32 after POSIX", {{7, u"posix", 0}, {40, u"win", 1}}, true, u"win", 40},
        {"POSIX after Win32 is ignored", {{40, u"win", 3}, {7, u"posix", 0}}, true, u"win", 40},
        {"second Win32 link wins", {{40, u"a", 1}, {41, u"b", 1}}, true, u"b", 41},
        {"empty name", {{5, u"", 1}}, false, u"", 0},
    };
    for (const Case& c : cases) {
        RecordBuilder b(300, 1);
        for (const auto& [parent, n, space] : c.names)
            b.fileName(parent, n, space);
        EXPECT_EQ(parse(b), c.ok) << c.what;
        EXPECT_EQ(name(), c.name) << c.what;
        EXPECT_EQ(node_.parentId, c.parent) << c.what;
        FreeFileNode(&node_);
    }
}

TEST_F(FileRecordTest, ResidentDataIsBelievedUpTo768Bytes) {
    // Values past 744 bytes cannot fit beside the names; a header may still claim them.
    for (std::uint32_t size : {0u, 10u, 700u, 768u, 769u, 1000u}) {
        RecordBuilder b(300, 1);
        b.fileName(5, u"r.txt", 1).residentDataHeader(size, 0x18);
        ASSERT_TRUE(parse(b)) << size;
        EXPECT_TRUE(node_.flags & kNodeResident);
        EXPECT_EQ(node_.size, size <= 768 ? size : 0u) << size;
        EXPECT_EQ(node_.extra, nullptr);
        FreeFileNode(&node_);
    }
}

// The content is the first unnamed $DATA from VCN 0; a run list is kept up
// to its first damaged run, and a file whose data is damaged or lost is
// marked damaged (never whole), saying why. The volume has 8192 clusters.
TEST_F(FileRecordTest, TheUnnamedDataFromVcnZeroIsTheContentAndItsDamageIsTold) {
    enum Damage { kNone, kRunList, kMissing };
    struct Case {
        const char* what;
        std::function<void(RecordBuilder&)> build;
        std::uint64_t size;
        bool resident;
        Bytes kept;  // the run-list bytes the node keeps (none: empty)
        Damage damage;
        std::uint16_t flags = 1;
        std::uint64_t parent = 5;
    };
    const Bytes sound = runList({{2, 100}, {4, 0}, {2, 10}});
    const Bytes first = {0x11, 0x02, 0x64};  // 2 clusters at 100
    const Case cases[] = {
        {"a run list with a hole", [&](RecordBuilder& b) { b.nonResidentData(sound, 8000, 8 * 4096); }, 8000, false,
         sound, kNone},
        {"two unnamed $DATA: the first counts",
         [&](RecordBuilder& b) { b.nonResidentData(first, 100, 4096).residentData(Bytes(5, 'z')); }, 100, false,
         first, kNone},
        {"a named stream before the unnamed $DATA",
         [&](RecordBuilder& b) { b.namedData(u"ads one", Bytes(40, 'a')).residentData(Bytes(5, 'z')); }, 5, true, {},
         kNone},
        {"a later piece without a list", [&](RecordBuilder& b) { b.nonResidentData(first, 9999, 4096, 16); }, 9999,
         false, {}, kRunList},
        {"a run before the volume",
         [&](RecordBuilder& b) { b.nonResidentData(runList({{2, 100}, {1, -200}}), 8000, 3 * 4096); }, 8000, false,
         first, kRunList},
        {"a run past the volume's end",
         [&](RecordBuilder& b) { b.nonResidentData(runList({{2, 100}, {16, 8100}}), 8000, 18 * 4096); }, 8000,
         false, first, kRunList},
        {"a run header without length bytes",
         [&](RecordBuilder& b) { b.nonResidentData({0x11, 0x02, 0x64, 0x10, 0x05, 0x00}, 8000, 3 * 4096); }, 8000,
         false, first, kRunList},
        {"a first run of length 0",
         [&](RecordBuilder& b) { b.nonResidentData({0x11, 0x00, 0x64, 0x00}, 8000, 3 * 4096); }, 8000, false, {},
         kRunList},
        {"only a named stream, the name giving 2000 bytes",
         [&](RecordBuilder& b) { b.namedData(u"ads one", Bytes(40, 'a')); }, 2000, false, {}, kMissing},
        {"a folder without $DATA", [&](RecordBuilder&) {}, 0, false, {}, kNone, 3},
        // The change journal's records are read through its node.
        {"a file of $Extend whose only $DATA is named, as the change journal",
         [&](RecordBuilder& b) { b.namedData(u"$J", Bytes(40, 'j')); }, 40, true, {}, kNone, 1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordBuilder b(300, c.flags);
        const bool namedSize = c.damage == kMissing || c.flags == 3;
        b.fileName(c.parent, u"f", 1, namedSize ? 2000 : 0);
        c.build(b);
        ntfs::RecordDamage damage;
        damage.attributesBreakOff = true;  // cleared by the parse
        ntfs::ParseOptions options;
        options.damage = &damage;
        ASSERT_TRUE(parse(b, options));
        EXPECT_EQ(node_.size, c.size);
        EXPECT_EQ((node_.flags & kNodeResident) != 0, c.resident);
        // A sound list is kept as the attribute holds it, padding included.
        const Bytes kept(node_.extra, node_.extra + node_.startCluster);
        EXPECT_EQ(c.damage == kNone ? Bytes(kept.begin(), kept.begin() + std::min(kept.size(), c.kept.size())) : kept,
                  c.kept);
        EXPECT_EQ((node_.flags & kNodeDamaged) != 0, c.damage != kNone);
        EXPECT_FALSE(damage.attributesBreakOff);
        EXPECT_EQ(damage.runListDamaged, c.damage == kRunList);
        EXPECT_EQ(damage.dataMissing, c.damage == kMissing);
        FreeFileNode(&node_);
    }
}

TEST_F(FileRecordTest, RecordsThatGiveNoNode) {
    RecordBuilder dataFirst(300, 1);
    dataFirst.residentData(Bytes(4, 'a')).fileName(5, u"late", 1);
    EXPECT_FALSE(parse(dataFirst));
    EXPECT_EQ(node_.name, nullptr);

    RecordBuilder big(2000000, 1);
    big.fileName(5, u"x", 1);
    EXPECT_FALSE(parse(big));

    RecordBuilder fine(1999999, 1);
    fine.fileName(5, u"x", 1);
    EXPECT_TRUE(parse(fine));
    FreeFileNode(&node_);

    RecordBuilder notFile(300, 1);
    notFile.fileName(5, u"x", 1);
    rec_ = notFile.build(false);
    rec_[0] = 'B';
    EXPECT_FALSE(ntfs::ParseFileRecord(part_, asBytes(rec_.data(), rec_.size()), node_, {}));
}

TEST_F(FileRecordTest, MftRecordIsSetAsideAndMetadataCanBeHidden) {
    RecordBuilder mft(0, 1);
    mft.fileName(5, u"$MFT", 3).nonResidentData(runList({{64, 4}}), 65536, 65536);
    ASSERT_TRUE(parse(mft));
    EXPECT_EQ(node_.id, 4u);
    FreeFileNode(&node_);

    ntfs::ParseOptions hide;
    hide.hideMetaFiles = true;
    EXPECT_FALSE(parse(mft, hide));
    RecordBuilder user(128, 1);
    user.fileName(5, u"$mine", 1);
    EXPECT_TRUE(parse(user, hide));
}

TEST_F(FileRecordTest, DirectoryIndexBlocksAreHandedToTheScan) {
    RecordBuilder dir(300, 3);
    dir.fileName(5, u"dir", 1).indexAllocation(runList({{1, 100}, {2, 50}}));
    ASSERT_TRUE(parse(dir));
    EXPECT_EQ(ntfs::TakeIndexAllocLbas(), (std::vector<std::uint64_t>{63 + 800, 63 + 1200}));

    ntfs::ParseOptions quiet;
    quiet.noteIndexAllocation = false;
    FreeFileNode(&node_);
    ASSERT_TRUE(parse(dir, quiet));
    EXPECT_TRUE(ntfs::TakeIndexAllocLbas().empty());
}

TEST_F(FileRecordTest, FixupRestoresTheSectorTailsFromWhereTheHeaderSays) {
    for (std::size_t usa : {0x30u, 0x2Au}) {
        RecordBuilder b(300, 1);
        b.fileName(5, u"x", 1);
        auto clean = b.build(false);
        putLe(&clean[0x04], usa, 2);
        clean[0x1FE] = 0xAB, clean[0x1FF] = 0xCD, clean[0x3FE] = 0xEF, clean[0x3FF] = 0x01;
        auto disk = clean;
        putLe(&disk[usa], 0x0042, 2);
        std::copy_n(&clean[0x1FE], 2, &disk[usa + 2]);
        std::copy_n(&clean[0x3FE], 2, &disk[usa + 4]);
        putLe(&disk[0x1FE], 0x0042, 2);
        putLe(&disk[0x3FE], 0x0042, 2);
        ntfs::ApplyFixup(MutableByteView(reinterpret_cast<std::byte*>(disk.data()), disk.size()));
        EXPECT_EQ(disk[0x1FE], 0xAB) << usa;
        EXPECT_EQ(disk[0x1FF], 0xCD) << usa;
        EXPECT_EQ(disk[0x3FE], 0xEF) << usa;
        EXPECT_EQ(disk[0x3FF], 0x01) << usa;
    }
}

TEST_F(FileRecordTest, RecordCutShortByTheEndOfDataLosesWhatLiesPastIt) {
    RecordBuilder b(300, 1);
    b.standardInfo(fileTime(2020, 1, 1, 0, 0, 0), fileTime(2020, 1, 1, 0, 0, 0)).fileName(5, u"name", 1);
    rec_ = b.build(false);
    // The $FILE_NAME starts at 0x38 + 0x60: cut inside it.
    EXPECT_FALSE(ntfs::ParseFileRecord(part_, asBytes(rec_.data(), 0x38 + 0x60 + 0x30), node_, {}));
    EXPECT_TRUE(ntfs::ParseFileRecord(part_, asBytes(rec_.data(), 0x200), node_, {}));
}

}  // namespace

namespace {

// What the readers must know of a record's data: compressed (with its unit,
// kept after the run list), encrypted (read as stored, never expanded);
// and that an extension record is no file of its own.
// A record whose attributes do not run to their end marker inside the
// bytes in use is damaged: what the walk finds past the break (here the
// $DATA of a 512-byte resident file) is lost or wrong, so the node is
// marked and no copy of it counts whole.
TEST_F(FileRecordTest, AnAttributeChainThatBreaksMarksTheNodeDamaged) {
    RecordBuilder b(300, 1);
    b.standardInfo(1, 1).fileName(5, u"note.txt", 1).residentData(Bytes(512, 'n'));
    const auto sound = b.build(false);
    auto at = [&](std::uint32_t type) {
        std::size_t off = 0x38;
        while (leAt<std::uint32_t>(asBytes(sound.data(), sound.size()), off) != type)
            off += leAt<std::uint32_t>(asBytes(sound.data(), sound.size()), off + 4);
        return off;
    };
    const std::size_t fileName = at(0x30), end = at(0xFFFFFFFF);
    const std::uint32_t nameLength = sound[fileName + 4];
    struct Case {
        const char* what;
        std::size_t offset;  // a 32-bit field set to `value`
        std::uint32_t value;
        bool damaged;
    };
    const Case cases[] = {
        {"sound", 0, 0, false},
        {"$FILE_NAME length 0", fileName + 4, 0, true},
        {"$FILE_NAME length 8 short", fileName + 4, nameLength - 8, true},
        {"$FILE_NAME length 8 long", fileName + 4, nameLength + 8, true},
        {"$FILE_NAME length a header's", fileName + 4, 0x10, true},
        {"$FILE_NAME length past the bytes in use", fileName + 4, 0x3F0, true},
        {"bytes in use past the record", 0x18, 1032, true},
        {"bytes in use ending before the end marker", 0x18, static_cast<std::uint32_t>(end + 2), true},
        {"type 0 for the end marker", end, 0, true},
    };
    for (const Case& c : cases) {
        rec_ = sound;
        if (c.offset != 0)
            putLe(&rec_[c.offset], c.value, 4);
        FreeFileNode(&node_);
        ASSERT_TRUE(ntfs::ParseFileRecord(part_, asBytes(rec_.data(), rec_.size()), node_, {})) << c.what;
        EXPECT_EQ((node_.flags & kNodeDamaged) != 0, c.damaged) << c.what;
        if (!c.damaged) {
            EXPECT_EQ(node_.size, 512u);
        }
    }
    // A record cut short by the data available (a logged copy) is judged
    // only as far as it goes.
    rec_ = sound;
    FreeFileNode(&node_);
    ASSERT_TRUE(ntfs::ParseFileRecord(part_, asBytes(rec_.data(), 0x180), node_, {}));
    EXPECT_EQ(node_.flags & kNodeDamaged, 0);
}

TEST_F(FileRecordTest, CompressedAndEncryptedDataAreMarkedOnTheNode) {
    struct Case {
        const char* what;
        std::uint16_t dataFlags;
        std::uint8_t unit;
        bool siEncrypted;
        bool compressed, encrypted;
    };
    const Case cases[] = {
        {"plain", 0, 0, false, false, false},
        {"LZNT1, 16-cluster units", 0x0001, 4, false, true, false},
        {"compressed flag without a unit", 0x0001, 0, false, false, false},
        {"a unit past 2^16 clusters", 0x0001, 17, false, false, false},
        {"encrypted data", 0x4000, 0, false, false, true},
        {"encrypted by its attributes", 0, 0, true, false, true},
        {"encrypted and compressed: read as stored", 0x0001, 4, true, false, true},
    };
    for (const Case& c : cases) {
        FreeFileNode(&node_);
        Bytes runs = runList({{2, 0x40}, {14, 0}});
        RecordBuilder b(200, 1);
        b.standardInfo(1, 1);
        if (c.siEncrypted) {
            // The file attributes of $STANDARD_INFORMATION say encrypted.
            Bytes v(0x48);
            putLe(&v[0x20], 0x4000, 4);
            Bytes attr(0x18 + v.size());
            putLe(&attr[0x10], v.size(), 4);
            putLe(&attr[0x14], 0x18, 2);
            std::copy(v.begin(), v.end(), attr.begin() + 0x18);
            b = RecordBuilder(200, 1);
            b.raw(0x10, attr);
        }
        b.fileName(5, u"x.txt", 1).dataPiece(runs, 0, 15, 60000, 65536, c.dataFlags, c.unit);
        ASSERT_TRUE(parse(b)) << c.what;
        EXPECT_EQ((node_.flags & kNodeCompressed) != 0, c.compressed) << c.what;
        EXPECT_EQ((node_.flags & kNodeEncrypted) != 0, c.encrypted) << c.what;
        // The run list as stored (to the attribute's end), then the unit.
        EXPECT_EQ(node_.startCluster, 8u) << c.what;
        if (c.compressed) {
            EXPECT_EQ(node_.extra[node_.startCluster], c.unit) << c.what;
        }
    }
    FreeFileNode(&node_);
    RecordBuilder ext(201, 1);
    ext.extensionOf(200).fileName(5, u"y.txt", 1).nonResidentData(runList({{1, 9}}), 10, 4096);
    EXPECT_FALSE(parse(ext)) << "an extension record is part of its base";
}

}  // namespace

namespace {

// The update sequence is checked as the file system checks it: a torn
// sector or an offset that moved fails, and the record is still fixed up
// from the place whose number its sector tails carry: they come back as
// written.
TEST_F(FileRecordTest, FixupSaysWhetherTheUpdateSequenceHolds) {
    RecordBuilder b(300, 1);
    b.fileName(5, u"x", 1).residentData(Bytes(700, 'd'));
    const auto sound = b.build(true);
    const auto fixed = b.build(false);
    struct Case {
        const char* what;
        std::size_t at;  // a 16-bit field set to `value`
        std::uint16_t value;
        bool holds;
    };
    const Case cases[] = {
        {"sound", 0, 0, true},
        {"first sector torn", 0x1FE, 0x0008, false},
        {"second sector torn", 0x3FE, 0x0006, false},
        {"offset moved to 0x32", 0x04, 0x32, false},
        {"offset moved to 0x38", 0x04, 0x38, false},
        {"odd offset", 0x04, 0x31, false},
        {"offset past the first sector", 0x04, 0x1FA, false},
        {"count of 2", 0x06, 2, false},
    };
    for (const Case& c : cases) {
        auto rec = sound;
        if (c.at != 0)
            putLe(&rec[c.at], c.value, 2);
        EXPECT_EQ(ntfs::ApplyFixup(MutableByteView(reinterpret_cast<std::byte*>(rec.data()), rec.size())), c.holds)
            << c.what;
        EXPECT_EQ(rec[0x1FE], fixed[0x1FE]) << c.what;
        EXPECT_EQ(rec[0x3FF], fixed[0x3FF]) << c.what;
    }
}

// A record read at its place in the $MFT: each header field that fails,
// and what is still taken for a FILE record.
TEST_F(FileRecordTest, HeaderChecksAtTheRecordsPlace) {
    RecordBuilder b(300, 1);
    b.standardInfo(1, 2).fileName(5, u"x.txt", 1).residentData(Bytes(10, 'x'));
    const auto sound = b.build(false);
    using ntfs::HeaderFault;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        unsigned bytes;
        bool mayBeRecord;
        HeaderFault fault;
    };
    const Case cases[] = {
        {"sound", 0, 0, 0, true, HeaderFault::None},
        {"BAAD", 0, 0x44414142, 4, true, HeaderFault::Magic},
        {"FILE with a bit changed", 0, 0x454C4947, 4, true, HeaderFault::Magic},
        {"no magic at all", 0, 0, 4, false, HeaderFault::Magic},
        {"the magic's first byte lost", 0, 0, 1, false, HeaderFault::Magic},
        {"first attribute unaligned", 0x14, 0x39, 2, true, HeaderFault::FirstAttribute},
        {"first attribute inside the update sequence", 0x14, 0x30, 2, true, HeaderFault::FirstAttribute},
        {"first attribute past the bytes in use", 0x14, 0x3F8, 2, true, HeaderFault::FirstAttribute},
        {"a base reference beside $STANDARD_INFORMATION", 0x20, 64, 8, true, HeaderFault::BaseReference},
        {"record number of another place", 0x2C, 301, 4, true, HeaderFault::Number},
    };
    for (const Case& c : cases) {
        auto rec = sound;
        if (c.bytes != 0)
            putLe(&rec[c.at], c.value, c.bytes);
        const ByteView view = asBytes(rec.data(), rec.size());
        EXPECT_EQ(ntfs::MayBeFileRecord(view), c.mayBeRecord) << c.what;
        // Whatever the magic reads, a header whose update sequence holds.
        EXPECT_TRUE(ntfs::MayBeFileRecord(view, true)) << c.what;
        EXPECT_EQ(ntfs::MayBeFileRecord(view, false), c.mayBeRecord) << c.what;
        EXPECT_EQ(ntfs::CheckRecordHeader(view, 300, true), c.fault) << c.what;
    }
    const ByteView view = asBytes(sound.data(), sound.size());
    EXPECT_EQ(ntfs::CheckRecordHeader(view, 300, false), HeaderFault::UpdateSequence);
    // An extension record holds no $STANDARD_INFORMATION: its base
    // reference is no fault.
    RecordBuilder ext(301, 1);
    ext.extensionOf(300).nonResidentData(runList({{1, 9}}), 10, 4096, 4);
    const auto e = ext.build(false);
    EXPECT_EQ(ntfs::CheckRecordHeader(asBytes(e.data(), e.size()), 301, true), HeaderFault::None);
    // A header of the older layout (update sequence at 0x2A) has no record
    // number to check.
    auto old = sound;
    putLe(&old[0x04], 0x2A, 2);
    putLe(&old[0x2C], 7, 4);
    const ByteView oldView = asBytes(old.data(), old.size());
    EXPECT_EQ(ntfs::CheckRecordHeader(oldView, 300, true), HeaderFault::None);
    // Whether a record read at a place is that place's: by its number, or
    // by its magic where the header has no number.
    EXPECT_EQ(ntfs::HeaderRecordNumber(view), 300u);
    EXPECT_EQ(ntfs::HeaderRecordNumber(oldView), std::nullopt);
    EXPECT_TRUE(ntfs::RecordIsAt(view, 300));
    EXPECT_FALSE(ntfs::RecordIsAt(view, 7));
    EXPECT_TRUE(ntfs::RecordIsAt(oldView, 300));
    old[0] = 0;
    EXPECT_FALSE(ntfs::RecordIsAt(oldView, 300));
}

// The node of a record read at its place takes that place as its id; one
// whose header failed is read from its attributes and marked damaged.
TEST_F(FileRecordTest, ARecordKeepsItsPlaceAndADamagedHeaderMarksItsNode) {
    RecordBuilder b(64, 1);
    b.standardInfo(1, 2).fileName(5, u"README.TXT", 1).residentData(Bytes(10, 'r'));
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        unsigned bytes;
        std::optional<std::uint32_t> plainId;  // what a parse without the walk's options gives
    };
    const Case cases[] = {
        {"BAAD", 0, 0x44414142, 4, std::nullopt},
        {"a base reference", 0x20, 9, 8, std::nullopt},
        {"the number of another record", 0x2C, 63, 4, 63u},
    };
    for (const Case& c : cases) {
        rec_ = b.build(false);
        putLe(&rec_[c.at], c.value, c.bytes);
        ntfs::ParseOptions options;
        options.place = 64;
        options.damagedHeader = true;
        FreeFileNode(&node_);
        ASSERT_TRUE(ntfs::ParseFileRecord(part_, asBytes(rec_.data(), rec_.size()), node_, options)) << c.what;
        EXPECT_EQ(node_.id, 64u) << c.what;
        EXPECT_EQ(name(), u"README.TXT") << c.what;
        EXPECT_EQ(node_.size, 10u) << c.what;
        EXPECT_TRUE(node_.flags & kNodeDamaged) << c.what;
        FreeFileNode(&node_);
        const bool plain = ntfs::ParseFileRecord(part_, asBytes(rec_.data(), rec_.size()), node_, {});
        EXPECT_EQ(plain ? std::optional(node_.id) : std::nullopt, c.plainId) << c.what;
    }
}

// The attributes decide the kind where the directory flag contradicts them.
TEST_F(FileRecordTest, TheAttributesSettleAFolderFlagThatLies) {
    Bytes root(0x20, 0);  // an $INDEX_ROOT named $I30 (no entries needed)
    Bytes attr(0x20 + root.size(), 0);
    attr[9] = 4;
    putLe(&attr[0x0A], 0x18, 2);
    putLe(&attr[0x10], root.size(), 4);
    putLe(&attr[0x14], 0x20, 2);
    for (int i = 0; i < 4; ++i)
        putLe(&attr[0x18 + 2 * i], u"$I30"[i], 2);
    struct Case {
        const char* what;
        std::uint16_t flags;
        bool index, data;
        NodeKind kind;
    };
    const Case cases[] = {
        {"file flagged a folder", 3, false, true, kKindFile},
        {"deleted file flagged a folder", 2, false, true, kKindDeletedFile},
        {"folder flagged a file", 1, true, false, kKindFolder},
        {"folder", 3, true, false, kKindFolder},
        {"file", 1, false, true, kKindFile},
        {"neither: the flags stand", 3, false, false, kKindFolder},
    };
    for (const Case& c : cases) {
        RecordBuilder b(70, c.flags);
        b.fileName(5, u"f", 1);
        if (c.index)
            b.raw(0x90, attr);
        if (c.data)
            b.residentData(Bytes(100, 'd'));
        FreeFileNode(&node_);
        ASSERT_TRUE(parse(b)) << c.what;
        EXPECT_EQ(node_.kind(), c.kind) << c.what;
        EXPECT_EQ(node_.flags & kNodeDamaged, 0) << c.what;
    }
}

// A record whose own attributes give no usable name takes the name, parent
// and kind a folder's index gives it: a file only when its $DATA is there,
// a folder always (its files stay under it).
TEST_F(FileRecordTest, AnIndexGivesTheNameARecordCannot) {
    RecordBuilder b(80, 1);
    b.standardInfo(1, 2).residentData(Bytes(20, 'q'));  // its $FILE_NAME gone
    const ntfs::IndexedName file{u"tiny.txt", 64, false};
    const ntfs::IndexedName folder{u"Sub Two", 64, true};
    ntfs::ParseOptions options;
    options.place = 80;
    EXPECT_FALSE(parse(b, options));
    options.indexed = &file;
    ASSERT_TRUE(parse(b, options));
    EXPECT_EQ(name(), u"tiny.txt");
    EXPECT_EQ(node_.parentId, 64u);
    EXPECT_EQ(node_.kind(), kKindFile);
    EXPECT_EQ(node_.size, 20u);
    EXPECT_TRUE(node_.flags & kNodeDamaged);
    FreeFileNode(&node_);

    const std::array<std::uint8_t, 1024> zeros{};
    EXPECT_FALSE(ntfs::ParseFileRecord(part_, asBytes(zeros.data(), zeros.size()), node_, options));
    options.indexed = &folder;
    ASSERT_TRUE(ntfs::ParseFileRecord(part_, asBytes(zeros.data(), zeros.size()), node_, options));
    EXPECT_EQ(node_.id, 80u);
    EXPECT_EQ(name(), u"Sub Two");
    EXPECT_EQ(node_.kind(), kKindFolder);
    EXPECT_EQ(node_.parentId, 64u);
}

}  // namespace
