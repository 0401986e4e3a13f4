// A whole deep scan, through the real reader and handler threads, over the
// fixture volume whose deleted files lie above cluster 65535 with the high
// word of their start cluster cleared (as the system's own driver leaves
// it); then the FAT parse asks that scan where the files start and reads
// them back with the manifest's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "Base/DiskHandle.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/FoundFiles.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "ParseFileSystem/ParseFat/FatScanFindings.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FixtureManifest.h"
#include "tests/support/ImageScan.h"

namespace {

using testing_support::readManifest;
using testing_support::sha256Hex;
using Row = testing_support::ManifestRow;

class FatScanFixture : public testing::Test {
protected:
    void SetUp() override {
        const std::string dir = FAT_FIXTURE_DIR;
        std::ifstream in(dir + "/fat32-512.img", std::ios::binary);
        if (!in || !std::ifstream(dir + "/images.tsv"))
            GTEST_SKIP() << "no fixture images in " << dir;
        image_.assign(std::istreambuf_iterator<char>(in), {});
        rows_ = readManifest(dir + "/fat32-512.manifest.tsv");
        path_ = std::filesystem::temp_directory_path() / ("fat-scan-" + std::to_string(::getpid()) + ".img");
        InstallFoundFiles();
        ResetScanHooks();
        ResetDeepScanParam();
    }
    void TearDown() override {
        FreeSectorIndex();
        ResetScanHooks();
        fat::ClearFatVisitedDirs();
        if (!path_.empty())
            std::filesystem::remove(path_);
    }

    // Clears the high word of the deleted entries above 65535, as a system
    // that clears them leaves every deleted entry; the manifest's count.
    std::size_t clearHighWords() {
        std::size_t cleared = 0;
        for (const Row& r : rows_) {
            if (r.state != "deleted" || r.firstCluster <= 0xFFFF)
                continue;
            cleared += fat_test::clearDeletedHighWord(image_, static_cast<std::uint32_t>(r.firstCluster),
                                                      static_cast<std::uint32_t>(r.size));
        }
        // The files the fixture's writer deleted on the way, as the same system would.
        fat_test::clearEveryDeletedHighWord(image_);
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
        return cleared;
    }

    // Parses the volume; by path, the sha256 of each deleted file above cluster 65535.
    std::map<std::string, std::string> deletedHighFiles(CPartInfo& part) {
        CDiskHandle disk;
        EXPECT_TRUE(OpenDisk(path_.string(), disk));
        EXPECT_TRUE(fat::MakeFatPartInfo(part, asBytes(image_.data(), 512), disk, 0));
        part.openPath = path_.string();
        platform::StatusWord run{0};
        fat::ClearFatVisitedDirs();
        EXPECT_TRUE(fat::ParseFatVolume(part, run, disk));
        CloseDisk(disk);
        std::map<std::string, std::string> hashes;
        for (const Row& r : rows_) {
            if (r.state != "deleted" || r.firstCluster <= 0xFFFF)
                continue;
            std::string shown = "/" + r.path;
            if (r.path == "HIGH/LOST.DAT")
                shown = "/HIGH/!OST.DAT";  // the deleted-name mark
            CFileNode* node = fat_test::findNode(part, shown);
            DataRunList runs;
            std::string bytes;
            if (node && GetNodeRuns(part, *node, runs))
                for (const CDataRun& run : runs)
                    if (run.startLba * 512 < image_.size())
                        bytes.append(reinterpret_cast<const char*>(image_.data()) + run.startLba * 512,
                                     std::min<std::size_t>(run.sectorCount * 512, image_.size() - run.startLba * 512));
            bytes.resize(std::min<std::size_t>(bytes.size(), r.size));
            hashes[r.path] = node ? sha256Hex(bytes) : "not listed";
        }
        return hashes;
    }

    std::vector<std::uint8_t> image_;
    std::vector<Row> rows_;
    std::filesystem::path path_;
    testing_support::FakeAppServices app_;
};

TEST_F(FatScanFixture, DeletedFilesAboveCluster65535ComeBackAfterARealScan) {
    const std::size_t cleared = clearHighWords();
    ASSERT_GE(cleared, 3u);
    fat::setScanFindings(nullptr);
    CPartInfo unscanned;
    auto before = deletedHighFiles(unscanned);
    for (const Row& r : rows_)
        if (before.count(r.path)) {
            EXPECT_NE(before[r.path], r.sha256) << "without a scan the cleared high word points elsewhere: " << r.path;
        }

    testing_support::scanImageFile(path_.string(), "fat32", image_.size() / 512);
    ASSERT_NE(fat::scanFindings(), nullptr) << "the scan installs its findings for the FAT parser";

    CPartInfo part;
    auto hashes = deletedHighFiles(part);
    ASSERT_EQ(hashes.size(), cleared);
    for (const Row& r : rows_)
        if (hashes.count(r.path)) {
            EXPECT_EQ(hashes[r.path], r.sha256) << r.path;
        }
}

}  // namespace
