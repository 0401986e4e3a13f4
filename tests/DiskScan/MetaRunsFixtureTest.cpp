// A real scan over the 512-byte-cluster NTFS fixture keeps a summary of
// every FILE record; the parse of the volume afterwards makes the index
// drop those of its $MFT, while a collection taken before still reads every
// detail it holds (the sanitizer builds check the reads).
#include <gtest/gtest.h>

#include <fstream>

#include "Base/DiskHandle.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/MetaRuns.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/SectorIndex.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"
#include "ParseFileSystem/ParseNtfs/Mft.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"
#include "ParseFileSystem/ParseNtfs/VolumeInfo.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ImageScan.h"

namespace {

const std::string kDir = FIXTURE_DIR;

std::size_t fileRecordCount(const std::vector<CSectorInfo>& v) {
    std::size_t n = 0;
    for (const auto& r : v)
        n += r.typeId == kSectorFileRecord;
    return n;
}

TEST(MetaRunsFixture, ParsedMftLeavesTheIndexButCollectedDetailsStayReadable) {
    const std::string image = kDir + "/ntfs-512.img";
    if (!std::ifstream(kDir + "/images.tsv") || !std::ifstream(image))
        GTEST_SKIP() << "no fixture images in " << kDir;
    testing_support::FakeAppServices app;
    SetUpEngine();
    ResetDeepScanParam();

    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(image, disk));
    std::vector<std::byte> boot(512);
    ASSERT_TRUE(ReadSectors(disk, boot, 0, 1));
    CPartInfo volume;
    ASSERT_TRUE(ntfs::MakeNtfsPartInfo(disk, boot, volume, 0));
    volume.openPath = image;
    DataRunList mft;
    ASSERT_TRUE(ntfs::GetMftRuns(disk, volume, mft));
    CloseDisk(disk);

    ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(image, "ntfs", volume.sectorCount + 1));

    std::vector<CSectorInfo> collected;
    CollectSectorInfos(collected, true, false);
    const std::size_t before = fileRecordCount(collected);
    ASSERT_GT(before, 100u);

    // The parse hands its $MFT runs to the registry (the session linked it).
    platform::StatusWord run{0};
    ASSERT_TRUE(ntfs::ParseNtfsPart(run, volume));
    std::uint64_t start = 0, sectors = 0;
    ASSERT_TRUE(FindMftRun(mft.front().startLba, start, sectors));
    std::vector<CSectorInfo> after;
    CollectSectorInfos(after, true, false);
    for (const auto& r : after) {
        if (r.typeId == kSectorFileRecord) {
            EXPECT_FALSE(FindMftRun(r.lba, start, sectors)) << r.lba;
        }
    }
    EXPECT_LT(fileRecordCount(after), before);

    // Every detail of the collection is still whole.
    std::size_t named = 0;
    for (const auto& r : collected) {
        if (r.typeId != kSectorFileRecord)
            continue;
        const auto* info = r.detailAs<ntfs::CFoundFileRecInfo>();
        ASSERT_NE(info, nullptr);
        std::uint32_t sum = info->parentRef + info->recordNumber;
        for (std::uint16_t i = 0; i < info->nameLength; ++i)
            sum += info->name[i];
        for (std::uint16_t i = 0; i < info->runListLength; ++i)
            sum += info->runList[i];
        named += info->nameLength > 0 && sum != 0;
    }
    EXPECT_EQ(named, before);

    // And the collection for the result organisation drops what the parse read.
    CollectMetaRuns(collected);
    EXPECT_LT(fileRecordCount(collected), before);

    collected.clear();
    FreeSectorIndex();
    ResetMetaRuns();
    ResetScanHooks();
    ntfs::SetScanHooks({});
}

}  // namespace
