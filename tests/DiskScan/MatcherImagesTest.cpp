// The matcher and the structure classifier on sectors of real images made
// by mkfs.vfat, mkntfs, mkfs.exfat, sfdisk and sgdisk, and on the carving
// corpus, whose files lie at the LBAs its manifest gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include <chrono>

#include "Base/ThreadTrace.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanThreads.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/StructureSectors.h"
#include "Platform/Clock.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FixtureManifest.h"
#include "tests/support/ImageScan.h"
#include "tests/support/MockFoundFiles.h"

namespace {

namespace fs = std::filesystem;

fs::path fixtureDir() { return FIXTURE_DIR; }

std::vector<std::byte> readSectors(const fs::path& image, std::uint64_t lba, std::uint64_t count) {
    std::ifstream in(image, std::ios::binary);
    std::vector<std::byte> out(count * 512);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

class MatcherImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(fixtureDir() / "images.tsv"))
            GTEST_SKIP() << "no fixture images in " << fixtureDir();
        ResetLastExfatDirLba();
    }
};

// Real structure sectors: the kind each one is given. Rows whose test lives
// in a parser not linked in yet answer 234 until it is.
TEST_F(MatcherImagesTest, StructureSectorsOfRealImages) {
    struct Case {
        const char* image;
        std::uint64_t lba;
        std::uint8_t kind;
    } cases[] = {
        {"ntfs-512", 0, 223},
        {"ntfs-4k", 0, 223},
        {"ntfs-512", 32, 224},  // the first FILE record ($MFT) at byte 16384
        {"gpt", 1, 232},
        {"exfat-4k", 0, 230},
        {"exfat-128k", 0, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + "@" + std::to_string(c.lba));
        const auto sector = readSectors(fixtureDir() / (std::string(c.image) + ".img"), c.lba, 1);
        ASSERT_EQ(sector.size(), 512u);
        int type = 0;
        EXPECT_FALSE(MatchSectorSignature(sector, type, c.lba));
        std::uint8_t kind = 0;
        ClassifyStructureSector(sector, kind, c.lba);
        EXPECT_EQ(kind, c.kind);
    }
}

// An INDX record of a real volume: the first sector that starts with INDX.
TEST_F(MatcherImagesTest, IndexRecordOfARealVolume) {
    const auto bytes = readSectors(fixtureDir() / "ntfs-512.img", 0, 4096);
    for (std::size_t i = 0; i + 512 <= bytes.size(); i += 512) {
        const ByteView sector(bytes.data() + i, 512);
        if (leAt<std::uint32_t>(sector, 0) != 0x58444E49)
            continue;
        std::uint8_t kind = 0;
        EXPECT_TRUE(ClassifyStructureSector(sector, kind, i / 512));
        EXPECT_EQ(kind, 225);
        return;
    }
    FAIL() << "no INDX record in the first 2 MiB";
}

// The first sector of a real exFAT root directory starts a directory run.
TEST_F(MatcherImagesTest, ExfatRootDirectoryOfARealVolume) {
    const fs::path image = fixtureDir() / "exfat-4k.img";
    const auto boot = readSectors(image, 0, 1);
    ASSERT_EQ(boot.size(), 512u);
    const std::uint64_t heap = leAt<std::uint32_t>(boot, 88);
    const std::uint64_t rootCluster = leAt<std::uint32_t>(boot, 96);
    const std::uint64_t rootLba = heap + ((rootCluster - 2) << leAt<std::uint8_t>(boot, 109));
    const auto root = readSectors(image, rootLba, 1);
    int type = 0;
    EXPECT_TRUE(MatchSectorSignature(root, type, rootLba));
    EXPECT_EQ(type, 231);
    EXPECT_EQ(LastExfatDirLba(), rootLba);
}

using testing_support::filePieces;
using testing_support::ManifestRow;
using testing_support::readManifest;

// Formats whose inner sectors cannot start with any signature of the tree:
// a hit inside one of them would be a false start.
std::map<std::string, bool> filesWithoutInnerStarts() {
    return {
        {"camera.jpg", true}, {"picture.png", true}, {"animation.gif", true}, {"bitmap.bmp", true},
        {"scan.tif", true}, {"layers.psd", true}, {"legacy.xls", true}, {"manual.pdf", true},
        {"letter.rtf", true}, {"page.html", true}, {"notes.txt", true}, {"tone.wav", true},
        {"song.mp3", true},
    };
}

// Every hit of a walk over the whole corpus, by LBA.
std::map<std::uint64_t, int> scanCorpus(const fs::path& image) {
    std::map<std::uint64_t, int> hits;
    constexpr std::uint64_t kBlock = 16384;
    for (std::uint64_t lba = 0;; lba += kBlock) {
        const auto block = readSectors(image, lba, kBlock);
        for (std::size_t i = 0; i + 512 <= block.size(); i += 512) {
            const ByteView sector(block.data() + i, 512);
            int type = 0;
            std::uint8_t kind = 0;
            if (MatchSectorSignature(sector, type, lba + i / 512))
                hits[lba + i / 512] = type;
            else if (ClassifyStructureSector(sector, kind, lba + i / 512))
                hits[lba + i / 512] = kind;
        }
        if (block.size() < kBlock * 512)
            break;
    }
    return hits;
}

TEST_F(MatcherImagesTest, CorpusFilesAreHitAtTheirFirstSector) {
    const std::map<std::string, int> expected = {
        {"camera.jpg", 46}, {"picture.png", 44}, {"animation.gif", 45}, {"bitmap.bmp", 48},
        {"scan.tif", 51}, {"layers.psd", 47}, {"archive.zip", 61}, {"report.docx", 61},
        {"sheet.xlsx", 61}, {"legacy.xls", 36}, {"manual.pdf", 40}, {"letter.rtf", 164},
        {"page.html", 79}, {"notes.txt", 234}, {"tone.wav", 147}, {"song.mp3", 54},
        {"phone.3gp", 68}, {"clip.flv", 64}, {"clip.mpg", 82}, {"clip.avi", 147},
        {"clip.mkv", 86}, {"video-moov-first.mov", 67}, {"video-moov-last.mov", 67},
        {"video-moov-first.mp4", 72}, {"video-moov-last.mp4", 72}, {"camera.m2ts", 234},
    };
    const auto noInnerHits = filesWithoutInnerStarts();
    const auto files = readManifest(fixtureDir() / "corpus.manifest.tsv");
    ASSERT_EQ(files.size(), expected.size());
    const auto hits = scanCorpus(fixtureDir() / "corpus.img");
    for (const ManifestRow& f : files) {
        SCOPED_TRACE(f.path);
        const auto it = hits.find(f.firstLba);
        const int got = it == hits.end() ? 234 : it->second;
        EXPECT_EQ(got, expected.at(f.path));
        if (!noInnerHits.count(f.path))
            continue;
        for (const auto& [lba, sectors] : filePieces(f)) {
            const auto from = hits.upper_bound(lba == f.firstLba ? lba : lba - 1);
            if (from != hits.end() && from->first < lba + sectors)
                ADD_FAILURE() << "hit " << from->second << " inside at " << from->first;
        }
    }
}

// The whole deep scan over the corpus image, through the real reader, ring,
// handler and validators: the index holds a record of each file's kind at its
// first LBA, and none inside the files that cannot hold a false start.
TEST_F(MatcherImagesTest, DeepScanOfTheCorpusRecordsEachFileAtItsLba) {
    using namespace std::chrono_literals;
    const fs::path image = fixtureDir() / "corpus.img";
    const std::uint64_t sectors = fs::file_size(image) / 512;

    platform::ManualClock clock;
    platform::setClock(&clock);
    testing_support::FakeAppServices app;
    testing::NiceMock<testing_support::MockFoundFiles> files;
    ResetScanHooks();
    SetScanPart(testing_support::imageFileRecord(image.string(), "corpus", sectors));
    CDeepScanParam param;
    param.ScanSectorCount = sectors;
    SetDeepScanParam(param);
    platform::StatusWord state{platform::kStatusStopRequested};
    CScanThreads threads;
    ASSERT_TRUE(threads.Start(state));
    ASSERT_TRUE(threads.Join(120s));
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    EXPECT_EQ(LiveThreadCount(), 0);

    // The kinds as the validators leave them: a ZIP holding an Office
    // document becomes that document's type, RIFF its form's, and a
    // QuickTime-family file whose box walk runs into the next file is a MOV,
    // and a TIFF takes its maker's RAW type (50 for a maker it does not know).
    const std::map<std::string, int> expected = {
        {"camera.jpg", 46}, {"picture.png", 44}, {"animation.gif", 45}, {"bitmap.bmp", 48},
        {"scan.tif", 50}, {"layers.psd", 47}, {"archive.zip", 61}, {"report.docx", 37},
        {"sheet.xlsx", 38}, {"legacy.xls", 87}, {"manual.pdf", 40}, {"letter.rtf", 164},
        {"page.html", 79}, {"notes.txt", 234}, {"tone.wav", 53}, {"song.mp3", 54},
        {"phone.3gp", 67}, {"clip.flv", 64}, {"clip.mpg", 82}, {"clip.avi", 73},
        {"clip.mkv", 86}, {"video-moov-first.mov", 67}, {"video-moov-last.mov", 67},
        {"video-moov-first.mp4", 67}, {"video-moov-last.mp4", 72}, {"camera.m2ts", 234},
    };
    const auto noInnerHits = filesWithoutInnerStarts();
    std::vector<CSectorInfo> records;
    CollectSectorInfos(records, false, false);
    std::map<std::uint64_t, int> hits;
    for (const CSectorInfo& r : records)
        hits[r.lba] = r.typeId;
    for (const ManifestRow& f : readManifest(fixtureDir() / "corpus.manifest.tsv")) {
        SCOPED_TRACE(f.path);
        const auto it = hits.find(f.firstLba);
        EXPECT_EQ(it == hits.end() ? 234 : it->second, expected.at(f.path));
        if (!noInnerHits.count(f.path))
            continue;
        for (const auto& [lba, count] : filePieces(f)) {
            const auto from = hits.upper_bound(lba == f.firstLba ? lba : lba - 1);
            if (from != hits.end() && from->first < lba + count)
                ADD_FAILURE() << "record " << from->second << " inside at " << from->first;
        }
    }
    FreeSectorIndex();
    ResetScanHooks();
    platform::setClock(nullptr);
}

}  // namespace
