// The log step inside the whole parse of a small volume: a file whose
// record was reused comes back from $LogFile with its bytes, and the
// "NoParseLsn" setting leaves it out.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/Config.h"
#include "LogBuilder.h"
#include "NodeTableDouble.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "TestVolume.h"

// Records and pages name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace ntfs_test;

// The cluster where the built log is written; record 2's single run of 4 clusters starts here, so
// the parse reads the log from it.
constexpr std::uint64_t kLogCluster = 300;
// The clusters that once held report.pdf: the log records at LSN 110, 120 and 160 name this LCN,
// and the test reads the file back from here.
constexpr std::uint64_t kLostCluster = 200;

// Builds a volume whose $LogFile tells the history of record 66; each test then parses it and
// looks up nodes by name.
class LogVolumeTest : public testing::Test {
protected:
    LogVolumeTest() {
        VolumeBuilder& v = volume_.builder;
        // A position-dependent pattern, so bytes read from a wrong cluster or offset would not
        // match: i = 256 gives 3328 + 1, stored as 1.
        for (std::size_t i = 0; i < lost_.size(); ++i)
            lost_[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        v.writeClusters(kLostCluster, lost_);
        // Record 66 (now small.txt) was /docs/report.pdf: VCN 16, block 4.
        const std::uint64_t t = fileTime(2023, 1, 2, 3, 4, 5);
        // Records 110, 120 and 130 are chained by prevLsn, and 120, 130 and 170 share block 4 and
        // VCN 16, tying the runs, the sizes and the last record to one record location; the undo
        // at 150 carries the entry with its final size.
        const Bytes log = buildLog({buildLogPage({.records = {
            encodeLogRecord({.lsn = 100, .redoOp = 14, .undoOp = 15, .redo = indexEntry(66, 64, u"report.pdf", 0, t, t)}),
            encodeLogRecord({.lsn = 110, .redoOp = 21, .undoOp = 22, .redo = bitRange(kLostCluster, 3), .lcn = 99}),
            encodeLogRecord({.lsn = 120, .prevLsn = 110, .redoOp = 9, .undoOp = 9,
                             .redo = runList({{3, static_cast<std::int64_t>(kLostCluster)}}), .attrOffset = 0x40,
                             .clusterBlock = 4, .vcn = 16}),
            encodeLogRecord({.lsn = 130, .prevLsn = 120, .redoOp = 11, .undoOp = 11, .redo = attrSizes(lost_.size()),
                             .clusterBlock = 4, .vcn = 16}),
            encodeLogRecord({.lsn = 150, .redoOp = 13, .undoOp = 12,
                             .undo = indexEntry(66, 64, u"report.pdf", lost_.size(), t, t)}),
            encodeLogRecord({.lsn = 160, .redoOp = 22, .undoOp = 21, .redo = bitRange(kLostCluster, 3), .lcn = 99}),
            encodeLogRecord({.lsn = 170, .redoOp = 3, .undoOp = 2, .clusterBlock = 4, .vcn = 16}),
        }})});
        v.writeClusters(kLogCluster, log);
        // Record 2, named $LogFile in folder 5, gives the parse the log's four clusters at
        // kLogCluster and a size equal to the built log.
        v.setRecord(2, RecordBuilder(2, 1).standardInfo(t, t).fileName(5, u"$LogFile", 3)
                           .nonResidentData(runList({{4, static_cast<std::int64_t>(kLogCluster)}}), log.size(),
                                            log.size()).build());
        // The image file is named after the running test, so each test gets its own file; the
        // destructor removes it.
        path_ = volume_.write(testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    ~LogVolumeTest() override {
        // Clears the setting so a test that sets it does not change the tests after it.
        SetCfgValue(BaseCfgTable(), "NoParseLsn:", "");
        part_.tables->freeAll();
        std::filesystem::remove(path_);
    }

    // Makes the partition info from a boot sector built with the volume's own parameters and start
    // LBA, then runs the whole parse with a running status.
    void parse() {
        CDiskHandle disk;
        ASSERT_TRUE(OpenDisk(path_, disk));
        auto boot = makeBootSector(volume_.builder.params());
        ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk, asBytes(boot.data(), boot.size()), part_,
                                           volume_.builder.partStartLba()));
        CloseDisk(disk);
        part_.openPath = path_;
        platform::StatusWord run{platform::kStatusRunning};
        ASSERT_TRUE(ntfs::ParseNtfsPart(run, part_));
    }
    // The first node with exactly this name, or null when none has it.
    const CFileNode* named(std::u16string_view name) {
        for (std::uint32_t id = 0; id < part_.nodes().nodeCount; ++id)
            if (const CFileNode* n = table_.GetFileNode(part_, id); n && NodeName(*n) == name)
                return n;
        return nullptr;
    }

    TestVolume volume_;
    Bytes lost_ = Bytes(9000);
    NodeTableDouble table_;
    CPartInfo part_;
    std::string path_;
};

// The size and start LBA must come from the log's sizes and runs, since record 66 itself now holds
// small.txt.
TEST_F(LogVolumeTest, AFileOfAReusedRecordComesBackWithItsBytes) {
    parse();
    const CFileNode* lost = named(u"report.pdf");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->parentId, 64u);
    EXPECT_EQ(lost->kind(), kKindDeletedFile);
    EXPECT_EQ(lost->size, lost_.size());
    EXPECT_EQ(lost->startLba, volume_.builder.clusterLba(kLostCluster));
    Bytes read;
    platform::StatusWord run{platform::kStatusRunning};
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(path_, disk));
    // Each piece is appended and true is returned, so the read goes on to the end.
    EXPECT_TRUE(ntfs::ReadNtfsData(disk, part_, *lost, run, ~0ull, [&](ByteView piece) {
        auto p = reinterpret_cast<const std::uint8_t*>(piece.data());
        read.insert(read.end(), p, p + piece.size());
        return true;
    }));
    CloseDisk(disk);
    EXPECT_EQ(read, lost_);
    ASSERT_TRUE(named(u"small.txt"));
    // The revived file takes another id; record 66's id stays with small.txt.
    EXPECT_EQ(named(u"small.txt")->id, 66u) << "the walk's node keeps its place";
}

TEST_F(LogVolumeTest, NoParseLsnLeavesTheLogAlone) {
    // With the setting on, the log step is left out and only the walk's nodes remain.
    SetCfgValue(BaseCfgTable(), "NoParseLsn:", "1");
    parse();
    EXPECT_FALSE(named(u"report.pdf"));
    EXPECT_TRUE(named(u"small.txt"));
}

}  // namespace
