// Base records with extension records: the walk over volumes whose files
// keep attributes in extension records, sound and damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "Base/TextUtil.h"
#include "NodeTableDouble.h"
#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/RecordMerge.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"

namespace {

using namespace ntfs_test;
using Entry = RecordBuilder::ListEntry;

constexpr std::uint64_t kCluster = 4096;
constexpr std::uint64_t kSize = 6 * kCluster - 100;  // six clusters, the last one short
const std::uint64_t kT = fileTime(2022, 3, 4, 5, 6, 8);

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 11));
    return b;
}

// A volume of 4 KiB clusters whose $MFT holds 80 records at cluster 16.
// File 64 ("f.bin" in the root) has its six clusters at 200-202 and 300-302.
class MergeVolume {
public:
    MergeVolume() : v(BootParams{}, 0, {{16, 20}}) {
        Bytes mft = v.mftRunList();
        v.setRecord(0, RecordBuilder(0, 1).standardInfo(kT, kT).fileName(5, u"$MFT", 3)
                           .nonResidentData(mft, 80 * 1024, 80 * 1024).build());
        v.setRecord(5, RecordBuilder(5, 3).standardInfo(kT, kT).fileName(5, u".", 3).build());
        data = pattern(6 * kCluster, 3);
        // Writes the first three clusters of the pattern to clusters 200-202 and the last three to
        // 300-302, so a reader must join both pieces to get the whole file.
        v.writeClusters(200, Bytes(data.begin(), data.begin() + 3 * kCluster));
        v.writeClusters(300, Bytes(data.begin() + 3 * kCluster, data.end()));
        // The image keeps all six clusters, but the expected content is cut to the file's size, so
        // a read that ran past the size would not match.
        data.resize(kSize);
    }
    // The two pieces of f.bin's $DATA as extension records of 64.
    RecordBuilder firstPiece(std::uint32_t number, std::uint64_t base = 64) const {
        // VCNs 0-2 at cluster 200, carrying the data size and the allocated size; the second piece
        // leaves both at 0.
        return RecordBuilder(number, 1).extensionOf(base).dataPiece(runList({{3, 200}}), 0, 2, kSize, 6 * kCluster);
    }
    RecordBuilder secondPiece(std::uint32_t number, std::uint64_t firstVcn = 3) const {
        // The default first VCN 3 follows the first piece exactly; cases pass 5 to leave a gap and
        // 2 to overlap it.
        return RecordBuilder(number, 1).extensionOf(64).dataPiece(runList({{3, 300}}), firstVcn, firstVcn + 2, 0, 0);
    }
    RecordBuilder base(std::uint16_t flags = 1) const {
        // Flags as the cases use them: 1 for the default, 3 where the base is called a folder, 0
        // where it is deleted; its parent is record 5.
        return RecordBuilder(64, flags).standardInfo(kT, kT).fileName(5, u"f.bin", 1);
    }

    VolumeBuilder v;
    Bytes data;
};

// A volume written to an image and walked.
class WalkedVolume {
public:
    // Besides freeing the tables, closing the disk and removing the image, it takes and discards
    // what the walk left for TakeIndexAllocLbas and TakeMftRuns, so nothing from one case is held
    // over into the next.
    ~WalkedVolume() {
        part_.tables->freeAll();
        if (disk_.IsOpen())
            CloseDisk(disk_);
        if (!path_.empty())
            std::filesystem::remove(path_);
        (void)ntfs::TakeIndexAllocLbas();
        (void)ntfs::TakeMftRuns();
    }

    // Each case gets its own image name, so cases never share a file. The partition starts at LBA
    // 0, as the volume was built. GetMftRuns must run before WalkMft, which walks the runs it
    // returns. A failed ASSERT returns from here at once, and the caller's node lookup then fails
    // its own check.
    void walk(const MergeVolume& volume, const std::string& name) {
        path_ = volume.v.writeTo((std::filesystem::temp_directory_path() / ("merge-" + name + ".img")).string());
        ASSERT_TRUE(OpenDisk(path_, disk_));
        auto boot = makeBootSector(volume.v.params());
        ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk_, asBytes(boot.data(), boot.size()), part_, 0));
        part_.openPath = path_;
        DataRunList runs;
        ASSERT_TRUE(ntfs::GetMftRuns(disk_, part_, runs));
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ntfs::WalkMft(run, disk_, part_, runs));
    }
    // Returns null for an id with no stored node.
    const CFileNode* node(std::uint32_t id) { return table_.GetFileNode(part_, id); }
    // The names of the stored nodes in id order.
    std::string names() {
        std::string out;
        // Ids with no stored node are skipped, so only the stored names appear, joined by ", ".
        for (std::uint32_t id = 0; id < part_.nodes().nodeCount; ++id)
            if (const CFileNode* n = node(id))
                out += (out.empty() ? "" : ", ") + utf16ToUtf8(n->name);
        return out;
    }
    Bytes content(const CFileNode& n) {
        Bytes out;
        platform::StatusWord run{platform::kStatusRunning};
        // A limit of ~0 reads the whole file. The callback keeps every piece and returns true to
        // go on. The call's result is not checked, so a damaged file gives back the bytes
        // delivered before the damage, which the cases compare.
        ntfs::ReadNtfsData(disk_, part_, n, run, ~0ull, [&](ByteView piece) {
            auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
            out.insert(out.end(), p, p + piece.size());
            return true;
        });
        return out;
    }

private:
    NodeTableDouble table_;
    CPartInfo part_;
    CDiskHandle disk_;
    std::string path_;
};

// Each case builds records 64 on; the file must come out named, of its
// size, with the bytes its joined runs reach (all of them, or those before
// the damage), and no extension record may become a node.
TEST(RecordMergeTest, ExtensionRecordsJoinIntoTheirBaseOrEndItsRunsAtTheDamage) {
    // bytes is how long a prefix of the pattern the read must give back: the full kSize, or 3 *
    // kCluster when only the first piece can be joined.
    struct Case {
        const char* what;
        std::function<void(MergeVolume&)> build;
        std::uint64_t bytes;  // of the content read back
        NodeKind kind = kKindFile;
        bool damaged = false;  // a record of the set is damaged: the file is never whole
    };
    // Each entry holds an attribute type, its first VCN and the record that holds it. Types 0x10,
    // 0x30 and 0x80 are NTFS's $STANDARD_INFORMATION, $FILE_NAME and $DATA. d0 places the data
    // from VCN 0 in record 65, and d3 places the data from VCN 3 in record 66.
    const Entry si{0x10, 0, 64}, fn{0x30, 0, 64}, d0{0x80, 0, 65}, d3{0x80, 3, 66};
    const Case cases[] = {
        {"pieces in two extension records",
         [&](MergeVolume& m) {
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         kSize},
        {"the name in an extension record, as ntfs-3g moves it",
         [&](MergeVolume& m) {
             // The base keeps only its standard information and the list; the name must be found
             // in record 65.
             m.v.setRecord(64, RecordBuilder(64, 1).standardInfo(kT, kT)
                                   .attributeList({si, {0x30, 0, 65}, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).fileName(5, u"f.bin", 1).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         kSize},
        {"the name in an extension record, the first piece in the base",
         [&](MergeVolume& m) {
             // The list points the VCN 0 piece at the base itself and the name at 65, so both
             // kinds of lookup are needed in one file.
             m.v.setRecord(64, RecordBuilder(64, 1).standardInfo(kT, kT)
                                   .attributeList({si, {0x30, 0, 65}, {0x80, 0, 64}, d3})
                                   .dataPiece(runList({{3, 200}}), 0, 2, kSize, 6 * kCluster).build());
             m.v.setRecord(65, RecordBuilder(65, 1).extensionOf(64).fileName(5, u"f.bin", 1).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         kSize},
        {"the first piece in the base record",
         [&](MergeVolume& m) {
             m.v.setRecord(64, m.base().attributeList({si, fn, {0x80, 0, 64}, d3})
                                   .dataPiece(runList({{3, 200}}), 0, 2, kSize, 6 * kCluster).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         kSize},
        {"a list kept in a cluster",
         [&](MergeVolume& m) {
             // The list's value is written to cluster 400 and mapped by a one-cluster run, so it
             // must be read from disk before any extension record can be found.
             Bytes list = RecordBuilder::attributeListValue({si, fn, d0, d3});
             m.v.writeClusters(400, list);
             m.v.setRecord(64, m.base().nonResidentAttributeList(runList({{1, 400}}), list.size()).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         kSize},
        // Linux's ntfs3 driver writes them so: no record number in the
        // headers, whose bytes there belong to the update sequence.
        {"records with the 42-byte header, the list in a cluster",
         [&](MergeVolume& m) {
             Bytes list = RecordBuilder::attributeListValue({si, fn, d0, d3});
             m.v.writeClusters(400, list);
             m.v.setRecord(64, m.base().shortHeader()
                                   .nonResidentAttributeList(runList({{1, 400}}), list.size()).build());
             m.v.setRecord(65, m.firstPiece(65).shortHeader().build());
             m.v.setRecord(66, m.secondPiece(66).shortHeader().build());
         },
         kSize},
        // Its $DATA, in the extension records, makes it the file it is.
        {"the base flagged as a folder",
         [&](MergeVolume& m) {
             // Flag 3 on the base, yet the expected kind is still a file.
             m.v.setRecord(64, m.base(3).attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         kSize},
        {"a deleted base whose extension records still point back",
         [&](MergeVolume& m) {
             // Every record of the set has flag 0; the file is still joined, and it comes out as a
             // deleted file.
             m.v.setRecord(64, m.base(0).attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, RecordBuilder(65, 0).extensionOf(64)
                                   .dataPiece(runList({{3, 200}}), 0, 2, kSize, 6 * kCluster).build());
             m.v.setRecord(66, RecordBuilder(66, 0).extensionOf(64)
                                   .dataPiece(runList({{3, 300}}), 3, 5, 0, 0).build());
         },
         kSize, kKindDeletedFile},
        {"a list naming only its own record",
         [&](MergeVolume& m) {
             // The second run's offset is relative: 200 + 100 gives cluster 300, so the base alone
             // maps VCNs 0-5 to both extents.
             m.v.setRecord(64, m.base().attributeList({si, fn, {0x80, 0, 64}})
                                   .dataPiece(runList({{3, 200}, {3, 100}}), 0, 5, kSize, 6 * kCluster).build());
         },
         kSize},
        {"an extension record that belongs to another base",
         [&](MergeVolume& m) {
             // Record 66 names 67 as its base, and 67's list claims it, so 64 keeps only its first
             // piece: 3 clusters. g.bin becomes a node of its own.
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             m.v.setRecord(66, m.secondPiece(66).extensionOf(67).build());
             m.v.setRecord(67, RecordBuilder(67, 1).standardInfo(kT, kT).fileName(5, u"g.bin", 1)
                                   .attributeList({{0x80, 0, 66}, {0x30, 0, 64}}).build());
         },
         3 * kCluster},
        {"an entry past the end of the $MFT",
         [&](MergeVolume& m) {
             // Record 1999999 lies past the 80 records of this $MFT, so the VCN 3 piece is never
             // found.
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, {0x80, 3, 1999999}}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
         },
         3 * kCluster},
        {"a gap between the pieces' VCNs",
         [&](MergeVolume& m) {
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             // The second piece starts at VCN 5, leaving VCNs 3-4 unmapped, so the read stops at
             // the first piece.
             m.v.setRecord(66, m.secondPiece(66, 5).build());
         },
         3 * kCluster},
        {"overlapping pieces",
         [&](MergeVolume& m) {
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             // The second piece starts at VCN 2, inside the first piece's VCNs 0-2.
             m.v.setRecord(66, m.secondPiece(66, 2).build());
         },
         3 * kCluster},
        {"an extension record whose attributes do not run to their end",
         [&](MergeVolume& m) {
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             auto broken = m.secondPiece(66).build();
             // Offset 0x38 is taken here as the start of the built record's first attribute, and
             // +4 as its length field; 0x10 covers a header and no more.
             broken[0x38 + 4] = 0x10;  // its only attribute's length: a header and no more
             m.v.setRecord(66, broken);
         },
         3 * kCluster, kKindFile, true},
        {"a piece whose run list is damaged (a header without length bytes)",
         [&](MergeVolume& m) {
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, d3}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             // As the case name says, the first pair's header gives no length bytes, so nothing of
             // this piece's runs is used and the node is marked damaged.
             m.v.setRecord(66, RecordBuilder(66, 1).extensionOf(64)
                                   .dataPiece({0x10, 0x03, 0x21, 0x03, 0x2C, 0x01, 0x00}, 3, 5, 0, 0).build());
         },
         3 * kCluster, kKindFile, true},
        {"an entry of length 0 ends the list",
         [&](MergeVolume& m) {
             // The fourth field of the last entry is its length; at 0 the list ends before the VCN
             // 3 entry is read.
             m.v.setRecord(64, m.base().attributeList({si, fn, d0, {0x80, 3, 66, 0}}).build());
             m.v.setRecord(65, m.firstPiece(65).build());
             m.v.setRecord(66, m.secondPiece(66).build());
         },
         3 * kCluster},
    };
    // Each case builds a fresh volume and walker, so no record or table carries over between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MergeVolume m;
        c.build(m);
        WalkedVolume t;
        // Timed so that a walk looping over damaged runs or lists fails the case instead of
        // hanging.
        const auto start = std::chrono::steady_clock::now();
        // The case's index in the array names its image.
        t.walk(m, std::to_string(&c - cases));
        const CFileNode* f = t.node(64);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(utf16ToUtf8(f->name), "f.bin");
        EXPECT_EQ(f->kind(), c.kind);
        EXPECT_EQ((f->flags & kNodeDamaged) != 0, c.damaged);
        // The size comes from the piece that carries it, so it is kSize even where the later
        // pieces cannot be joined.
        EXPECT_EQ(f->size, kSize);
        Bytes got = t.content(*f);
        EXPECT_EQ(got, Bytes(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(c.bytes)));
        // Records 65 and 66 are no nodes: after 64 (and 67) come $MFT alone.
        EXPECT_EQ(t.names(), c.what == std::string("an extension record that belongs to another base")
                                 ? "., f.bin, g.bin, $MFT"
                                 : "., f.bin, $MFT");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// A file whose names overflowed its base record: its attribute list in a
// cluster, its $DATA (from VCN 0) wholly in an extension record, resident
// there; read from that record, not from the base. Records of either
// header: the short one gives no number, the record's place does.
TEST(RecordMergeTest, ResidentDataWhollyInAnExtensionRecordIsReadFromIt) {
    // Both header forms must find record 65 by its place in $MFT.
    for (const bool shortHeader : {false, true}) {
        SCOPED_TRACE(shortHeader ? "42-byte header" : "48-byte header");
        const Entry si{0x10, 0, 64}, fn{0x30, 0, 64};
        MergeVolume m;
        const Bytes value = {'a', 'b', 'c', '\n'};
        // The list puts the standard information and a name in 64, and a second name and all of
        // $DATA from VCN 0 in 65.
        Bytes list = RecordBuilder::attributeListValue({si, fn, {0x30, 0, 65}, {0x80, 0, 65}});
        m.v.writeClusters(400, list);
        RecordBuilder base = m.base();
        // Five more names in the base, "link 0" to "link 4".
        for (int i = 0; i < 5; ++i)
            base.fileName(5, u"link " + std::u16string(1, static_cast<char16_t>(u'0' + i)), 1);
        // The extension record holds the name "link 9" and four bytes of resident $DATA; the
        // expected node name is this one.
        RecordBuilder extension = RecordBuilder(65, 1).extensionOf(64).fileName(5, u"link 9", 1).residentData(value);
        if (shortHeader) {
            base.shortHeader();
            extension.shortHeader();
        }
        m.v.setRecord(64, base.nonResidentAttributeList(runList({{1, 400}}), list.size()).build());
        m.v.setRecord(65, extension.build());
        WalkedVolume t;
        t.walk(m, shortHeader ? "resident-extension-short" : "resident-extension");
        const CFileNode* f = t.node(64);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, value.size());
        EXPECT_TRUE(f->flags & kNodeResident);
        EXPECT_FALSE(f->flags & kNodeDamaged);
        // Resident data is read from the record that holds it, so the start LBA is record 65's,
        // not 64's.
        EXPECT_EQ(f->startLba, m.v.recordLba(65));
        EXPECT_EQ(t.content(*f), value);
        EXPECT_EQ(t.names(), "., link 9, $MFT");
    }
}

// Runs cover a hole, lengths from 1 to 0xFFFFFFFF, and deltas from negative to 0x7FFFFFFFFFFF.
// Each must come back from encode then decode with the same length and hole flag, and a run that
// is not a hole with the same delta; a hole's delta is not compared.
TEST(RecordMergeCodecTest, JoinedRunListsEncodeAndDecodeBack) {
    DataRunList runs;
    for (auto [count, delta, hole] : std::initializer_list<std::tuple<std::uint64_t, std::int64_t, bool>>{
             {1, 0x10, false}, {0x80, 0, false}, {16, 0, true}, {0xFFFFFFFF, -0x800000, false}, {3, 1, false},
             {0x7F, 0x7FFFFFFFFFFF, false}, {2, -0x7FFFFFFFFFFF, false}}) {
        CDataRun r;
        r.clusterCount = count;
        r.clusterDelta = delta;
        r.hole = hole;
        runs.push_back(r);
    }
    std::vector<std::uint8_t> pairs;
    ASSERT_TRUE(ntfs::EncodeMappingPairs(runs, pairs));
    DataRunList back;
    ASSERT_TRUE(ntfs::MappingPairsToRuns(asBytes(pairs.data(), pairs.size()), back));
    ASSERT_EQ(back.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(back[i].clusterCount, runs[i].clusterCount) << i;
        EXPECT_EQ(back[i].hole, runs[i].hole) << i;
        if (!runs[i].hole) {
            EXPECT_EQ(back[i].clusterDelta, runs[i].clusterDelta) << i;
        }
    }
    CDataRun huge;
    // One past 0xFFFFFFFF, the largest length encoded above; the encoder must refuse it.
    huge.clusterCount = 1ull << 32;
    EXPECT_FALSE(ntfs::EncodeMappingPairs({huge}, pairs));
}

}  // namespace
