// Whole scans of volumes whose boot sectors are lost, through the real scan
// threads, post-scan and found-files model: the rebuilt volume in the
// results, damaged FILE records and INDX blocks, a stop in the middle of a
// rebuild, a scan after one that left its FILE-record runs incomplete, and
// a finished scan's boot sectors replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/ProgressInfo.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FoundVolumes.h"
#include "DiskScan/NtfsRebuild.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "ParseFileSystem/ParseNtfs/BootSector.h"
#include "tests/ParseFileSystem/ParseNtfs/FoundTestVolume.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ImageScan.h"

namespace {

using ntfs_test::FoundTestVolume;
using ntfs_test::FoundVolumeSpec;

class FoundVolumesScan : public testing::Test {
protected:
    void SetUp() override {
        SoftCfgLoaded = 1;
        LoadSoftCfgKey("Default-ParseFileSys:1", "T", "ParseFileSys:");
        SetUpEngine();
        ResetDeepScanParam();
    }
    void TearDown() override {
        for (const auto& p : paths_)
            std::filesystem::remove(p);
        FreeSectorIndex();
        foundFiles()->Clear();
    }
    std::string keep(std::string path) {
        paths_.push_back(path);
        return path;
    }
    static std::uint64_t sectorsOf(const std::string& path) { return std::filesystem::file_size(path) / 512; }

    // The model's partition records (from index 4).
    static std::vector<CPartInfo> modelParts() {
        std::vector<CPartInfo> out;
        const std::uint32_t n = foundFileModel().RecordCount();
        for (std::uint32_t i = 4; i < n; ++i) {
            CPartInfo r;
            if (foundFileModel().GetPart(i, r) && r.fileSysType != kFsCarved)
                out.push_back(r);
        }
        return out;
    }

    testing_support::FakeAppServices app_;
    std::vector<std::string> paths_;
};

FoundVolumeSpec smallSpec() {
    FoundVolumeSpec s;
    s.totalSectors = 0x10000;
    return s;
}

TEST_F(FoundVolumesScan, AVolumeWithoutBootSectorsComesBackAfterTheScan) {
    const FoundTestVolume v(smallSpec());
    const std::string path = keep(v.write("whole"));
    ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(path, "lost", sectorsOf(path)));
    const std::vector<CPartInfo> parts = modelParts();
    ASSERT_EQ(parts.size(), 1u);
    CPartInfo part = parts[0];
    EXPECT_EQ(part.fileSysType, kFsNtfs);
    EXPECT_EQ(part.startLba, v.spec.partStartLba);
    EXPECT_EQ(ntfs::RecordSectorsPerCluster(asBytes(part.bootSector.data(), 512)), 8u);
    EXPECT_GE(part.nodes().fileCount, 5u * 12 + 150);
    // A file of a folder, at its first extent.
    const std::uint32_t folder = v.folderRecords[2];
    bool seen = false;
    for (std::uint32_t id = 1; id < part.nodes().nodeCount; ++id) {
        const CFileNode* n = foundFiles()->GetFileNode(part, id);
        if (!n || !n->name || NodeName(*n) != u"picba.jpg")
            continue;
        const CFileNode* parent = foundFiles()->GetFileNode(part, n->parentId);
        if (!parent || NodeName(*parent) != v.names.at(folder))
            continue;
        seen = true;
        EXPECT_EQ(n->startLba, v.firstLbas.at(folder + 2));
    }
    EXPECT_TRUE(seen);
}

TEST_F(FoundVolumesScan, APieceOfAFragmentedMftWithoutVotesJoinsItsVolume) {
    // Records 0 to 167 (the system files and 152 root files) in the first
    // extent: no folder there can vote, and its LBA is below the 3 GiB
    // guess; the folders vote in the second extent, whose $MFT record
    // places the first piece.
    FoundVolumeSpec spec = smallSpec();
    spec.folders = 10;
    spec.rootFiles = 152;
    spec.rootFilesFirst = true;
    spec.mftSplitRecord = 168;
    const FoundTestVolume v(spec);
    ASSERT_EQ(v.folderRecords.front(), 168u);
    ASSERT_NE(v.builder.recordLba(168), v.builder.recordLba(167) + 2) << "the $MFT is not split";
    const std::string path = keep(v.write("fragmented"));
    ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(path, "lost", sectorsOf(path)));
    const std::vector<CPartInfo> parts = modelParts();
    ASSERT_EQ(parts.size(), 1u);
    CPartInfo part = parts[0];
    EXPECT_EQ(part.startLba, v.spec.partStartLba);
    EXPECT_GE(part.nodes().fileCount, 10u * 12 + 152);
}

TEST_F(FoundVolumesScan, DamagedRecordsAndBlocksEndNeitherInACrashNorAHang) {
    FoundVolumeSpec spec = smallSpec();
    spec.children = 20;
    const FoundTestVolume v(spec);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const std::string path = keep(v.write("damaged" + std::to_string(seed)));
        std::mt19937 rng(seed);
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        auto flip = [&](std::uint64_t lba, std::uint32_t bytes) {
            for (int i = 0; i < 12; ++i) {
                f.seekp(static_cast<std::streamoff>(lba * 512 + rng() % bytes));
                f.put(static_cast<char>(rng()));
            }
        };
        for (std::uint32_t n = 0; n <= v.lastRecord; ++n)
            if (rng() % 3 == 0)
                flip(v.builder.recordLba(n), 1024);
        for (std::uint64_t lba : v.indxLbas)
            flip(lba, 4096);
        f.close();
        ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(path, "damaged", sectorsOf(path)));
    }
}

// The stop comes while the build counts its nodes; a build that ran on to
// its end would hand back the volume. (No time bound: the whole build
// takes well under the second a loaded machine may need for one step.)
TEST_F(FoundVolumesScan, AStopInTheMiddleOfARebuildEndsItWithoutAVolume) {
    FoundVolumeSpec spec;
    spec.rootFiles = 40000;
    spec.smallRootFiles = true;
    const FoundTestVolume v(spec);
    const std::string path = keep(v.write("stop"));
    FoundTestVolume::Summaries s;
    v.summarise(s);
    std::vector<CSectorInfo> infos;
    for (const auto& r : s.refs) {
        CSectorInfo info;
        info.typeId = kSectorFileRecord;
        info.lba = r.lba;
        info.detail = std::shared_ptr<void>(const_cast<ntfs::CFoundFileRecInfo*>(r.info), [](void*) {});
        infos.push_back(info);
    }
    for (const auto& block : v.indxRefs()) {
        CSectorInfo info;
        info.typeId = kSectorIndexRecord;
        info.lba = block.lba;
        info.detailValue = block.parentRef;
        infos.push_back(info);
    }
    std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.lba < b.lba; });
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(path, disk));
    std::vector<CPartInfo> results;
    platform::StatusWord state{0};
    ClearProgressInfo();
    std::atomic<bool> returned{false}, stoppedTooLate{false};
    std::thread watcher([&] {
        // Stop once the build counts its first nodes.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < until;) {
            CProgressInfo p{};
            if (TakeProgressInfo(p) && p.kind == kProgressParse) {
                stoppedTooLate = returned.load();
                state = platform::kStatusStopRequested;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    RebuildNtfsFromFoundRecords(results, infos, disk, path, state);
    returned = true;
    watcher.join();
    CloseDisk(disk);
    ASSERT_EQ(state.load(), platform::kStatusStopRequested) << "no progress was ever shown";
    if (stoppedTooLate.load())
        GTEST_SKIP() << "the watcher ran only after the whole build: nothing to stop";
    EXPECT_TRUE(results.empty());
}

TEST_F(FoundVolumesScan, AScanAfterOneWhoseRunsStayedIncomplete) {
    // The $MFT lies in the image's last chunk: no chunk after it ends its run.
    FoundVolumeSpec spec = smallSpec();
    spec.partStartLba = 7 * 16384 - 100;
    spec.totalSectors = 8000;
    spec.rootFiles = 60;
    spec.smallRootFiles = true;
    spec.folders = 0;
    const FoundTestVolume first(spec);
    const std::string a = keep(first.write("incomplete"));
    ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(a, "a", sectorsOf(a)));
    EXPECT_EQ(FileRecordChunkList().Size(), 0u);
    const FoundTestVolume second(smallSpec());
    const std::string b = keep(second.write("second"));
    ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(b, "b", sectorsOf(b)));
    const std::vector<CPartInfo> parts = modelParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].startLba, second.spec.partStartLba);
}

TEST_F(FoundVolumesScan, AFinishedScansBootSectorsReplayedGiveEachVolumeOnce) {
    FoundVolumeSpec spec = smallSpec();
    spec.keepBootSector = true;
    const FoundTestVolume v(spec);
    const std::string path = keep(v.write("replay"));
    {
        // The backup boot sector after the volume's last sector.
        const auto boot = ntfs_test::makeBootSector(v.builder.params());
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>((spec.partStartLba + spec.totalSectors) * 512));
        f.write(reinterpret_cast<const char*>(boot.data()), 512);
    }
    ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(path, "replay", sectorsOf(path)));
    platform::StatusWord state{0};
    foundFiles()->Rebuild(&state);
    ClearFoundVolumeLbas();
    ReplayStructureInfos(state);
    std::map<std::uint32_t, int> byPick;
    for (const CPartInfo& p : modelParts()) {
        EXPECT_EQ(p.startLba, spec.partStartLba);
        ++byPick[p.pickState];
    }
    ASSERT_FALSE(byPick.empty());
    for (auto [pick, count] : byPick)
        EXPECT_EQ(count, 1) << "pick " << pick;
}

}  // namespace
