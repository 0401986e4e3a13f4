// The carved files a running deep scan shows block by block in record 3,
// and the model's summary for the memory report.
#include <gtest/gtest.h>

#include "Base/Report.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/SectorInfo.h"
#include "tests/FileModel/ModelTestUtil.h"

using namespace model_test;

namespace {

constexpr std::uint8_t kFound = 5, kWaiting = 3, kInvalid = 6;
constexpr std::uint8_t kJpg = 46, kPng = 44, kPdf = 40, kMp4 = 72;

CSectorInfo info(std::uint8_t type, std::uint64_t lba, std::uint64_t size, std::uint8_t result = kFound) {
    CSectorInfo i;
    i.typeId = type;
    i.result = result;
    i.lba = lba;
    i.size = size;
    return i;
}

class LiveCarvedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUpConfig();
        m.model.Rebuild(nullptr, false);  // quiet: no message yet
    }
    void TearDown() override { MovFragRecoveryFlag = 0; }

    CPartInfo carved() {
        CPartInfo r;
        m.model.GetPart(3, r);
        return r;
    }
    // The files below a folder of record 3 and their bytes, as the views count them.
    FileTotals totals(std::uint32_t folder) {
        FileTotals t;
        m.model.CountFolder(3, folder, t);
        return t;
    }
    // The ids of the files in record 3 that start at `lba`.
    std::vector<std::uint32_t> filesAt(std::uint64_t lba) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t id = 233; id < carved().nodes().nodeCount; ++id)
            if (auto n = m.model.GetNode(3, id); n && n->startLba == lba)
                ids.push_back(id);
        return ids;
    }
    ModelWithViews m;
};

TEST_F(LiveCarvedTest, ABlockAddsItsCarvedFilesUnderTheirTypeFolders) {
    std::vector<CSectorInfo> block = {
        info(kJpg, 0x800, 4096),
        info(224, 0x900, 1024),            // an MFT record: no file
        info(kPdf, 0xA00, 70000),
        info(kPng, 0xB00, 10, kWaiting),   // its end is not read yet
        info(kJpg, 0xC00, 10, kInvalid),
        info(234, 0xD00, 2048),            // the start of a parsed file
        info(kJpg, 0xE00, 1000),
    };
    m.model.AddDeepScanResults(block);

    EXPECT_EQ(carved().nodes().fileCount, 3u);
    EXPECT_EQ(nameOf(m.model, 3, 233), u"800.jpg");
    EXPECT_EQ(m.model.GetNode(3, 233)->parentId, kJpg);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->parentId, 7u) << "under the photo category";
    EXPECT_EQ(totals(kJpg).files, 2u);
    EXPECT_EQ(totals(kJpg).bytes, 5096u);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->size, 5096u) << "folder totals follow";
    EXPECT_EQ(m.model.GetNode(3, 6)->size, 70000u);
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 3u) << "one per view";
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 1u);

    m.model.AddDeepScanResults({info(kPng, 0xF00, 99)});
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 6u);
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 1u) << "only when the first files arrive";

    m.model.AddDeepScanResults({info(224, 0x1000, 1), info(kNoFileTypeId, 0x1100, 1)});
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 6u) << "a block without carved files changes nothing";
}

// The scan shows a block with its neighbours and sizes a file by the gap to
// the next find, so a start comes back: it stays one file, at its last size
// and type, and leaves when found invalid.
TEST_F(LiveCarvedTest, AStartShownAgainUpdatesItsFile) {
    m.model.AddDeepScanResults({info(kJpg, 0x800, 512), info(kJpg, 0x900, 100)});
    m.model.AddDeepScanResults({info(kJpg, 0x900, 100), info(kJpg, 0xA00, 7)});
    EXPECT_EQ(filesAt(0x900).size(), 1u);
    EXPECT_EQ(carved().nodes().fileCount, 3u);
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 6u);

    m.model.AddDeepScanResults({info(kJpg, 0x900, 100)});
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 6u) << "nothing new: no message";

    m.model.AddDeepScanResults({info(kJpg, 0x800, 131072)});
    ASSERT_EQ(filesAt(0x800).size(), 1u);
    EXPECT_EQ(m.model.GetNode(3, filesAt(0x800)[0])->size, 131072u);
    EXPECT_EQ(totals(kJpg).bytes, 131072u + 100 + 7);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->size, 131072u + 100 + 7);
    EXPECT_EQ(m.model.GetNode(3, 7)->size, 131072u + 100 + 7);
    EXPECT_EQ(m.sent(WM_FILEVIEW_FOUNDADDED).size(), 9u) << "a new size is news";

    m.model.AddDeepScanResults({info(kJpg, 0xB00, 5)});
    m.model.AddDeepScanResults({info(kNoFileTypeId, 0xB00, 5)});
    EXPECT_TRUE(filesAt(0xB00).empty()) << "a parsed file starts there: no carved copy";
    EXPECT_EQ(totals(kJpg).bytes, 131072u + 100 + 7);

    // Another type at the same start moves the file to that type's folder.
    m.model.AddDeepScanResults({info(kMp4, 0xA00, 4000)});
    ASSERT_EQ(filesAt(0xA00).size(), 1u);
    EXPECT_EQ(m.model.GetNode(3, filesAt(0xA00)[0])->parentId, kMp4);
    EXPECT_EQ(totals(kJpg).files, 2u);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->fileCount, 2u);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->size, 131072u + 100);
    EXPECT_EQ(m.model.GetNode(3, kMp4)->size, 4000u);

    m.model.AddDeepScanResults({info(kJpg, 0x900, 100, kInvalid), info(kNoFileTypeId, 0xB00, 1)});
    EXPECT_TRUE(filesAt(0x900).empty());
    EXPECT_EQ(carved().nodes().fileCount, 2u);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->fileCount, 1u);
    EXPECT_EQ(m.model.GetNode(3, kJpg)->size, 131072u);
    std::vector<std::uint32_t> kids;
    ASSERT_TRUE(m.model.GetChildIds(3, kJpg, kids, false));
    EXPECT_EQ(kids, filesAt(0x800));
    std::uint64_t bytes = 0, files = 0;
    m.model.SetChecked(0, 3, 5);
    m.model.CountAllChecked(bytes, files);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(bytes, 131072u + 4000);
}

// A file that waited for later blocks reaches the model when it is settled,
// and the display shows it again as the next block's neighbour.
TEST_F(LiveCarvedTest, AFileSettledAfterWaitingIsOneFile) {
    const std::uint8_t kHtml = 79;
    m.model.AddDeepScanResults({info(kHtml, 0x800, 0, kWaiting)});
    m.model.AddFoundFile(kHtml, nullptr, 0x800, 19984);
    m.model.AddDeepScanResults({info(kHtml, 0x800, 19984), info(kJpg, 0x900, 100)});
    ASSERT_EQ(filesAt(0x800).size(), 1u);
    EXPECT_EQ(m.model.GetNode(3, filesAt(0x800)[0])->size, 19984u);
    EXPECT_EQ(totals(kHtml).files, 1u);
    EXPECT_EQ(carved().nodes().fileCount, 2u);
}

TEST_F(LiveCarvedTest, TheListingAdmitsTypesAsForParsedFiles) {
    MovFragRecoveryFlag = 1;  // the MovVideo edition: photos and videos only
    std::vector<CSectorInfo> block = {info(kJpg, 0x800, 1), info(kPdf, 0x900, 1), info(kMp4, 0xA00, 1)};
    EXPECT_EQ(FilterAllowedSectorInfos(block).size(), 2u);
    m.model.AddDeepScanResults(block);
    EXPECT_EQ(carved().nodes().fileCount, 2u);
    EXPECT_TRUE(filesAt(0x900).empty());

    SetCfgValue(SoftCfgTable(), "Default-ShowAllFile:", "1");
    m.model.AddDeepScanResults(block);
    EXPECT_EQ(carved().nodes().fileCount, 3u) << "\"ShowAllFile\" admits every type";
}

TEST_F(LiveCarvedTest, ANewScanStartsFromNothing) {
    m.model.Clear();
    m.model.AddDeepScanResults({info(kJpg, 0x800, 1)});
    EXPECT_TRUE(m.app.messages().empty()) << "no record array: nothing happens";

    m.model.Rebuild(nullptr, false);
    m.model.AddDeepScanResults({info(kJpg, 0x800, 1)});
    m.model.Rebuild(nullptr, false);
    m.model.AddDeepScanResults({info(kJpg, 0x800, 2)});
    ASSERT_EQ(filesAt(0x800).size(), 1u) << "the start is new in the new record";
    EXPECT_EQ(m.model.GetNode(3, filesAt(0x800)[0])->size, 2u);
    EXPECT_EQ(m.mainMessages(WM_CLASSIFY_DONE), 2u);

    // The end of the scan replaces record 3; the live starts go with it.
    PartBuilder finalRecord("", kFsCarved);
    finalRecord.part.nodes().nodeCount = 233;
    std::vector<CPartInfo> results{finalRecord.part};
    m.model.AddHandScanResults(nullptr, results);
    m.model.AddDeepScanResults({info(kJpg, 0x800, 3)});
    EXPECT_EQ(filesAt(0x800).size(), 1u);
    EXPECT_EQ(carved().nodes().fileCount, 1u);
}

// The memory report names every partition with its node count, read from
// inside an allocation made while the model holds its lock.
TEST(ModelMemorySummaryTest, TheBigMemoryReportDescribesTheModel) {
    setUpConfig();
    testing_support::RecordingReportSink reports;
    ResetMemReportsForTests();
    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    PartBuilder b;
    b.file(5, u"a.jpg", 1);
    b.file(5, u"b.jpg", 1);
    model.AddParsedPart(b.part, nullptr, false);
    CPartInfo carved;
    model.GetPart(3, carved);

    const std::uint64_t real = MemInUseBytes();
    SetMemInUseForTests((3ull << 30) - 50);
    // An allocation under the model's lock that crosses 3 GiB.
    model.Exclusive([](ModelCore&, ModelOutbox&) { MemFree(MemAlloc(100, 5)); });
    SetMemInUseForTests(real);

    auto big = reports.eventsWithCode(20);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_NE(big[0].text.find("RealPartNum: 2  [0,233] [1,"), std::string::npos) << big[0].text;
    model.Clear();
    ResetMemReportsForTests();
}

}  // namespace
