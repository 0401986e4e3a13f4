// On the fixture volume whose deleted files lie above cluster 65535, with the
// high word of their start cluster cleared as the system's own driver leaves
// it: a parse without a scan cannot reach their bytes; after a scan over the
// volume (the findings a deep scan keeps, taken here from the image itself)
// the parse gives every one of them back with the manifest's bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "Base/FoundFileServices.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/FatNodeRuns.h"
#include "ParseFileSystem/ParseFat/FatScanFindings.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseFat/FatVolume.h"
#include "tests/ParseFileSystem/ParseFat/FatTestImage.h"
#include "tests/ParseFileSystem/ParseFat/NodeListing.h"
#include "tests/support/FixtureManifest.h"

using namespace fat;
using fat_test::MemorySource;

namespace {

// A manifest row and the path the program lists it at.
struct Row : testing_support::ManifestRow {
    std::string shown;
};

// What a deep scan over the volume would have kept, read from the image:
// the file signatures and directory sectors on cluster starts, the directory
// summaries and the sector-fill tests.
class ImageFindings : public ScanFindings {
public:
    ImageFindings(const std::vector<std::uint8_t>& image, const FatGeometry& g) : image_(image) {
        SetFatDirDetect(true);
        for (std::uint64_t c = 2; c <= g.maxCluster(); ++c) {
            std::uint64_t lba = g.clusterToLba(c);
            ByteView s = sector(lba);
            if (s.empty())
                break;
            std::uint8_t kind = 0;
            int type = 0;
            if (startsWith(s, "\xFF\xD8\xFF"))
                type = GetFileTypeByExt(std::string_view("a.jpg"));
            else if (startsWith(s, "\x89PNG"))
                type = GetFileTypeByExt(std::string_view("a.png"));
            else if (startsWith(s, "%PDF"))
                type = GetFileTypeByExt(std::string_view("a.pdf"));
            else if (GetFatDirSectorKind(s, kind))
                type = kind;
            if (type != 0)
                hits_.push_back({static_cast<std::uint8_t>(type), lba});
        }
        SetFatDirDetect(false);
    }
    bool scanCompleted() override { return true; }
    std::vector<ScanSectorHit> sectorHits(std::uint64_t, std::uint64_t) override { return hits_; }
    bool dirSectorInfo(std::uint64_t lba, CFatDirSectorInfo& info) override {
        ByteView s = sector(lba);
        return !s.empty() && IsFatDirSector(s) && AnalyseFatDirSector(s, info);
    }
    bool isSectorFillExact(std::uint64_t start, std::uint64_t size) override {
        if (size == 0)
            return false;
        std::uint64_t last = start + size / 512 - (size % 512 == 0 ? 1 : 0);
        ByteView s = sector(last);
        return !s.empty() && fill(s) == expected(size);
    }
    bool isSectorFillWithin(std::uint64_t start, std::uint64_t size) override {
        if (size == 0 || size % 512 == 0)
            return true;
        ByteView s = sector(start + size / 512);
        return s.empty() || expected(size) >= fill(s);
    }
    bool isFillCheckedType(std::uint8_t typeId) override { return IsFillCheckedType(typeId); }

private:
    ByteView sector(std::uint64_t lba) const {
        if ((lba + 1) * 512 > image_.size())
            return {};
        return asBytes(image_.data() + lba * 512, 512);
    }
    static bool startsWith(ByteView s, const char* magic) {
        for (std::size_t i = 0; magic[i]; ++i)
            if (std::to_integer<char>(s[i]) != magic[i])
                return false;
        return true;
    }
    // 1-based index of the last non-zero 16-bit word; 255 when the last word is used.
    static std::uint32_t fill(ByteView s) {
        for (std::uint32_t w = 256; w-- > 0;)
            if (leAt<std::uint16_t>(s, w * 2) != 0)
                return w == 255 ? 255 : w + 1;
        return 0;
    }
    static std::uint32_t expected(std::uint64_t size) {
        std::uint64_t e = (size % 512 + 1) / 2;
        return size % 512 == 0 || e > 255 ? 255 : static_cast<std::uint32_t>(e);
    }

    const std::vector<std::uint8_t>& image_;
    std::vector<ScanSectorHit> hits_;
};

class FatHighClusterFixture : public testing::Test {
protected:
    void SetUp() override {
        std::string dir = FAT_FIXTURE_DIR;
        std::ifstream in(dir + "/fat32-512.img", std::ios::binary);
        if (!in || !std::ifstream(dir + "/images.tsv"))
            GTEST_SKIP() << "no fixture images in " << dir;
        image_.assign(std::istreambuf_iterator<char>(in), {});
        for (auto& row : testing_support::readManifest(dir + "/fat32-512.manifest.tsv"))
            rows_.push_back({std::move(row), ""});
        for (auto& r : rows_) {
            r.shown = "/" + r.path;
            if (r.state == "deleted" && r.path == "HIGH/LOST.DAT")
                r.shown = "/HIGH/!OST.DAT";
        }
        InstallFoundFiles();
        clearHighWords();
        ClearFatVisitedDirs();
    }
    void TearDown() override { ClearFatVisitedDirs(); }

    // Clears the start cluster's high word in the deleted entries above 65535,
    // as a system that clears them leaves every deleted entry.
    void clearHighWords() {
        for (const auto& r : rows_) {
            if (r.state != "deleted" || r.firstCluster <= 0xFFFF)
                continue;
            std::uint32_t cluster = static_cast<std::uint32_t>(r.firstCluster);
            std::uint32_t size = static_cast<std::uint32_t>(r.size);
            const int found = static_cast<int>(fat_test::clearDeletedHighWord(image_, cluster, size));
            ASSERT_EQ(found, 1) << r.path;
            ++highDeleted_;
        }
        // The files the fixture's writer deleted on the way, as the same system would.
        fat_test::clearEveryDeletedHighWord(image_);
    }

    // Parses the volume; by path, the bytes of every deleted file above cluster 65535.
    std::map<std::string, std::string> deletedFileHashes(CPartInfo& part) {
        MemorySource disk(image_);
        MakeFatPartInfo(part, asBytes(image_.data(), 512), disk, 0);
        platform::StatusWord run{0};
        ClearFatVisitedDirs();
        EXPECT_TRUE(ParseFatVolume(part, run, disk));
        std::map<std::string, std::string> hashes;
        for (const auto& r : rows_) {
            if (r.state != "deleted" || r.sha256.empty() || !r.fragments.empty() || r.firstCluster <= 0xFFFF)
                continue;
            CFileNode* node = fat_test::findNode(part, r.shown);
            DataRunList runs;
            std::string bytes;
            if (node && GetFatNodeRuns(part, runs, *node))
                for (const auto& run : runs)
                    bytes.append(reinterpret_cast<const char*>(image_.data()) + run.startLba * 512,
                                 std::min<std::size_t>(run.sectorCount * 512, image_.size() - run.startLba * 512));
            bytes.resize(std::min<std::size_t>(bytes.size(), node ? node->size : 0));
            hashes[r.shown] = node ? testing_support::sha256Hex(bytes) : "not listed";
        }
        return hashes;
    }

    std::vector<std::uint8_t> image_;
    std::vector<Row> rows_;
    std::size_t highDeleted_ = 0;
};

TEST_F(FatHighClusterFixture, DeletedEntriesAboveCluster65535ComeBackAfterAScan) {
    const std::size_t high = highDeleted_;
    ASSERT_GE(high, 3u) << "the fixture holds deleted files above cluster 65535";

    CPartInfo withoutScan;
    auto before = deletedFileHashes(withoutScan);
    std::size_t wrong = 0;
    for (const auto& r : rows_)
        if (before.count(r.shown) && before[r.shown] != r.sha256)
            ++wrong;
    EXPECT_EQ(wrong, high) << "without a scan the cleared high word points elsewhere";

    auto g = ReadFatGeometry(asBytes(image_.data(), 512), 0);
    ASSERT_TRUE(g);
    ImageFindings findings(image_, *g);
    setScanFindings(&findings);
    CPartInfo part;
    auto after = deletedFileHashes(part);
    setScanFindings(nullptr);
    for (const auto& r : rows_) {
        if (after.count(r.shown)) {
            EXPECT_EQ(after[r.shown], r.sha256) << r.shown;
        }
    }
}

}  // namespace
