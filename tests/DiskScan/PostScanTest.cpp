// The post-scan passes over sector records and result records: filters,
// sizes, found-partition selection, empty results, lost-file grouping and
// the carved files that repeat a parsed file; and the live display over an
// index filled out of order.
#include "DiskScan/PostScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "Base/Config.h"
#include "Base/FileTypeId.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/LiveFoundFiles.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/SectorIndex.h"
#include "ParseFileSystem/DeviceClaims.h"
#include "tests/support/MockFoundFiles.h"

namespace {

using testing::_;
using testing::Invoke;
using testing::NiceMock;

// Builds one sector record; size and result default to 0, so a record made with only a type and an
// LBA is a carved file with no size yet, which SizeOpenCarvedFiles fills in.
CSectorInfo rec(std::uint8_t type, std::uint64_t lba, std::uint64_t size = 0, std::uint8_t result = 0) {
    CSectorInfo r;
    r.typeId = type;
    r.lba = lba;
    r.size = size;
    r.result = result;
    return r;
}

// Keeps the LBAs in list order, so comparing them checks both which records survived and that
// their order was kept.
std::vector<std::uint64_t> lbasOf(const std::vector<CSectorInfo>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& r : v)
        out.push_back(r.lba);
    return out;
}

// A scan range in recovery mode 1; tests that need another mode set it after building the range.
CPartInfo range(std::uint64_t start, std::uint64_t count) {
    CPartInfo p;
    p.startLba = start;
    p.sectorCount = count;
    p.recoveryMode = 1;
    return p;
}

// A catalogue entry in category 7 whose selected flag says whether the user asked for this type.
CFileTypeInfo type(int id, int selected) {
    CFileTypeInfo t;
    t.typeId = id;
    t.category = 7;
    t.selected = selected;
    return t;
}

// ---- selection ----

TEST(FilterInfosBySelection, DropsWhatTheUserDidNotAskFor) {
    // Each record sits at its own LBA, 1 to 16, so a kept LBA identifies its type. The cases show
    // the grouping: NTFS off drops LBAs 7 to 9 (types 223 to 225), FAT off drops 10 to 13 (226 to
    // 229), exFAT off drops 14 and 15 (230 and 231), and type 232 at LBA 16 is never dropped.
    const std::vector<CSectorInfo> all = {rec(40, 1),  rec(41, 2),  rec(45, 3),  rec(200, 4), rec(221, 5),
                                          rec(222, 6), rec(223, 7), rec(224, 8), rec(225, 9), rec(226, 10),
                                          rec(227, 11), rec(228, 12), rec(229, 13), rec(230, 14), rec(231, 15),
                                          rec(232, 16)};
    // Type 45 is not in the catalogue: it selects and deselects nothing.
    const std::vector<CFileTypeInfo> allOn = {type(0, 0), type(40, 1), type(41, 1)};
    // This catalogue has no type-0 entry; type 40 deselected drops only LBA 1, while 41 and the
    // uncatalogued 45 stay.
    const std::vector<CFileTypeInfo> fortyOff = {type(40, 0), type(41, 1)};
    struct Case {
        const char* name;
        std::uint8_t ntfs, fat, exfat;
        const std::vector<CFileTypeInfo>* types;
        std::vector<std::uint64_t> kept;
    } cases[] = {
        {"everything on", 1, 1, 1, &allOn, lbasOf(all)},
        {"fixed on counts as on", 3, 3, 3, &allOn, lbasOf(all)},
        {"NTFS off", 0, 1, 1, &allOn, {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16}},
        {"NTFS fixed off", 2, 1, 1, &allOn, {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16}},
        {"FAT off", 1, 0, 1, &allOn, {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16}},
        {"exFAT off", 1, 1, 0, &allOn, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}},
        {"a type off", 1, 1, 1, &fortyOff, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    // Each case filters a fresh copy of all, so earlier cases cannot leave records removed; a flag
    // of 2 acts as off and 3 as on.
    for (const Case& c : cases) {
        CDeepScanParam p;
        p.ScanNtfs = c.ntfs;
        p.ScanFat = c.fat;
        p.ScanExfat = c.exfat;
        std::vector<CSectorInfo> v = all;
        FilterInfosBySelection(v, p, *c.types);
        EXPECT_EQ(lbasOf(v), c.kept) << c.name;
    }
}

// ---- sizes of carved files without one ----

TEST(SizeOpenCarvedFiles, RunsEachToTheNextRecordOrTheRangeEnd) {
    // Sizes are in bytes at 512 per sector. For example, 46 at 100 with the next record at 110
    // gets (110 - 100) * 512 = 5120, and a lone record at 60 in range(50, 100) runs to 150, giving
    // 90 * 512. Records that already have a size keep it, and the non-carved records (200, 205,
    // 224, 234) keep 0 while still ending the gap before them.
    struct Case {
        const char* name;
        CPartInfo current;
        std::vector<CSectorInfo> in;
        std::vector<std::uint64_t> sizes;
    } cases[] = {
        {"next carved file 10 sectors on", range(0, 1000), {rec(46, 100), rec(47, 110, 700, 5)}, {5120, 700}},
        // The last record is sized too, to the end of the range.
        {"last record to the range end", range(0, 1000), {rec(46, 100, 512, 5), rec(46, 900)}, {512, 100 * 512}},
        {"lone record", range(50, 100), {rec(46, 60)}, {90 * 512}},
        {"video records skipped", range(0, 1000), {rec(46, 100), rec(200, 120), rec(205, 130)}, {900 * 512, 0, 0}},
        {"structure stops it", range(0, 1000), {rec(46, 100), rec(224, 104), rec(46, 300)}, {2048, 0, 700 * 512}},
        {"a none record stops it", range(0, 1000), {rec(46, 100), rec(234, 101)}, {512, 0}},
        {"same LBA: no gap", range(0, 1000), {rec(46, 100), rec(47, 100, 10, 5)}, {0, 10}},
        {"capped at 1800 MB", range(0, 1ull << 32), {rec(46, 100), rec(46, 100 + 5000000)},
         {1887436800, 1887436800}},
        {"just under the cap", range(0, 1ull << 32), {rec(46, 0), rec(46, kMaxGapSectors - 1)},
         {(kMaxGapSectors - 1) * 512, 1887436800}},
        {"an image of unknown end", range(0, kUnknownSectorCount), {rec(46, 7)}, {1887436800}},
    };
    // The loop variable is not const because SizeOpenCarvedFiles writes sizes into c.in in place.
    for (Case& c : cases) {
        SizeOpenCarvedFiles(c.in, c.current);
        std::vector<std::uint64_t> sizes;
        for (const auto& r : c.in)
            sizes.push_back(r.size);
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

// Index 0 names a record at 2000, beyond the range end of 1000; index 1 is one past the only
// record. Both give 0 rather than a gap.
TEST(GapToNextRecord, IsZeroPastTheRangeOrTheList) {
    const std::vector<CSectorInfo> v = {rec(46, 2000)};
    EXPECT_EQ(GapToNextRecord(v, 0, range(0, 1000)), 0u);  // the record lies past the range's end
    EXPECT_EQ(GapToNextRecord(v, 1, range(0, 1000)), 0u);
}

// ---- modes and places ----

TEST(CollectPostScanInfos, EveryModeStopsBeforeTheRangesEnd) {
    // Sizes are in whole chunks so that records can be placed in chunk 0 and chunk 1 of the shared
    // sector index.
    constexpr std::uint64_t C = kChunkSectors;
    CPartInfo disk = range(0, 4 * C);
    disk.deviceSectorCount = 4 * C;
    // StoreScanPart and SectorIndex are process-wide state, so this test sets both and resets them
    // at the end.
    StoreScanPart(disk);
    ASSERT_TRUE(SectorIndex().Alloc(4 * C));
    SectorIndex().InsertSectorInfos(0, {rec(46, 99), rec(46, 100)});
    SectorIndex().InsertSectorInfos(C, {rec(46, C + 99), rec(224, C + 100), rec(46, 2 * C - 1)});
    // The current range is 100 to 100 + C. LBA 99 lies before its start, C + 100 is its end sector
    // and 2C - 1 lies beyond it, so only 100 and C + 99 remain. Only mode 1 makes the current
    // range the stored scan part; modes 2 and 5 keep the whole disk stored.
    for (std::uint32_t mode : {1u, 2u, 5u}) {
        CPartInfo current = range(100, C);
        current.recoveryMode = mode;
        if (mode == 1)
            StoreScanPart(current);
        std::vector<CSectorInfo> infos;
        CollectPostScanInfos(current, infos);
        EXPECT_EQ(lbasOf(infos), (std::vector<std::uint64_t>{100, C + 99})) << "mode " << mode;
    }
    // The index and the stored part are freed or cleared so later tests start without this test's
    // records.
    SectorIndex().Free();
    StoreScanPart(CPartInfo{});
}

// Modes 2 and 5 stay as asked on an NTFS partition with byte 13 of its boot sector set. They fall
// back to 1 when that byte is 0, on an image file, or on a whole disk. exFAT passes with byte 13
// at 0 because byte 109 is set. Mode 3 and mode 1 come back unchanged.
TEST(EffectiveRecoveryMode, ClusterModesNeedAVolumeWithClusters) {
    CPartInfo ntfs = range(2048, 100000);
    ntfs.fileSysType = kFsNtfs;
    ntfs.deviceKind = kDevPartition;
    ntfs.bootSector[13] = 8;
    CPartInfo noClusters = ntfs;
    noClusters.bootSector[13] = 0;
    CPartInfo image = ntfs;
    image.deviceKind = kDevImageFile;
    CPartInfo disk = range(0, 100000);
    disk.deviceKind = kDevDisk;
    CPartInfo exfat = ntfs;
    exfat.fileSysType = kFsExfat;
    exfat.bootSector[13] = 0;
    exfat.bootSector[109] = 6;
    struct Case {
        CPartInfo record;
        std::uint32_t mode, expected;
    } cases[] = {{ntfs, 2, 2}, {ntfs, 5, 5}, {noClusters, 2, 1}, {image, 5, 1}, {disk, 2, 1},
                 {exfat, 2, 2}, {noClusters, 3, 3}, {disk, 1, 1}};
    // The record is a copy, so setting the mode here does not touch the shared templates.
    for (Case& c : cases) {
        c.record.recoveryMode = c.mode;
        EXPECT_EQ(EffectiveRecoveryMode(c.record), c.expected) << c.mode << " on kind " << c.record.deviceKind;
    }
}

// The cases show the rules. A folder or desktop path strictly below its volume path is below. A
// path equal to the mount point, even with a trailing slash, is not, and neither are "/" or an
// empty place. An empty volume path counts any other folder as below. A volume kind is never
// below.
TEST(IsPlaceBelowVolumeRoot, OnlyAFolderThatIsNotItsVolumesMountPoint) {
    struct Case {
        DeviceKind kind;
        const char* place;
        const char* volume;
        bool below;
    } cases[] = {
        {kDevFolder, "/mnt/card/DCIM", "/mnt/card", true},
        {kDevFolder, "/mnt/card/", "/mnt/card", false},
        {kDevDesktop, "/home/me/Desktop", "/", true},
        {kDevFolder, "/", "", false},
        {kDevFolder, "/srv/photos", "", true},
        {kDevVolume, "/mnt/card/DCIM", "/mnt/card", false},
        {kDevFolder, "", "/mnt/card", false},
    };
    for (const Case& c : cases) {
        CPartInfo p;
        p.deviceKind = c.kind;
        p.placePath = c.place;
        p.volumePath = c.volume;
        EXPECT_EQ(IsPlaceBelowVolumeRoot(p), c.below) << c.place;
    }
}

// ---- found partitions ----

CPartInfo found(FileSysType fs, std::uint64_t start) {
    // A found partition of 1000 sectors; only the file system and the start vary, as those are
    // what KeepSelectedFoundParts judges by.
    CPartInfo p;
    p.fileSysType = fs;
    p.startLba = start;
    p.sectorCount = 1000;
    return p;
}

std::vector<std::uint64_t> startsOf(const std::vector<CPartInfo>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& p : v)
        out.push_back(p.startLba);
    return out;
}

// A range starting in the first 2 GB (1000000 sectors, below 4194304) keeps a find at 2048, before
// the range. A range at 5000000 drops the find one sector earlier. The end is inclusive of the
// last sector: 5000099 is kept and 5000100 is dropped.
TEST(KeepSelectedFoundParts, KeepsSelectedSystemsInsideTheRange) {
    CDeepScanParam on;
    // The default parameters select every system, as the cases using on keep every find.
    CDeepScanParam ntfsOff = on, fatOff = on, exfatOff = on;
    ntfsOff.ScanNtfs = 2;
    fatOff.ScanFat = 0;
    exfatOff.ScanExfat = 0;
    // FAT off drops FAT16 and FAT32 (starts 20 and 30) but keeps kFsFoundFat32 at 50. Likewise
    // exFAT off keeps kFsFoundExfat at 60. NTFS is turned off with the fixed value 2.
    const std::vector<CPartInfo> mix = {found(kFsNtfs, 10), found(kFsFat16, 20), found(kFsFat32, 30),
                                        found(kFsExfat, 40), found(kFsFoundFat32, 50), found(kFsFoundExfat, 60)};
    struct Case {
        const char* name;
        CPartInfo current;
        CDeepScanParam param;
        std::vector<CPartInfo> in;
        std::vector<std::uint64_t> kept;
    } cases[] = {
        {"range within the first 2 GB keeps from 0", range(1000000, 10000000), on, {found(kFsNtfs, 2048)}, {2048}},
        {"range beyond 2 GB", range(5000000, 10000000), on, {found(kFsNtfs, 4999999), found(kFsNtfs, 5000000)},
         {5000000}},
        {"last sector of the range", range(5000000, 100), on, {found(kFsNtfs, 5000099), found(kFsNtfs, 5000100)},
         {5000099}},
        {"NTFS off", range(0, 1000), ntfsOff, mix, {20, 30, 40, 50, 60}},
        {"FAT off", range(0, 1000), fatOff, mix, {10, 40, 50, 60}},
        {"exFAT off", range(0, 1000), exfatOff, mix, {10, 20, 30, 50, 60}},
    };
    for (Case& c : cases) {
        KeepSelectedFoundParts(c.in, c.current, c.param);
        EXPECT_EQ(startsOf(c.in), c.kept) << c.name;
    }
}

// ---- result records with node tables ----

// Node tables for records kept in the test: GetFileNode answers from here.
class NodeStore {
public:
    // Every GetFileNode call on the mock is answered from nodes_; an id never added gives nullptr,
    // which the code under test must treat as a missing node.
    explicit NodeStore(testing_support::MockFoundFiles& files) {
        ON_CALL(files, GetFileNode(_, _)).WillByDefault(Invoke([this](CPartInfo& p, std::uint32_t id) {
            // The key pairs the record's table pointer with the id, so records that share ids keep
            // separate nodes.
            auto it = nodes_.find({p.tables.get(), id});
            return it == nodes_.end() ? nullptr : &it->second;
        }));
    }
    // Names were allocated with MemAlloc in add, so they are released here with MemFree.
    ~NodeStore() {
        for (auto& [key, node] : nodes_)
            MemFree(node.name);
    }
    void add(CPartInfo& p, std::uint32_t id, const std::u16string& name, std::uint64_t lba = 0,
             std::uint8_t typeId = 0, std::uint32_t children = 0) {
        CFileNode n{};
        n.id = id;
        n.startLba = lba;
        n.typeId = typeId;
        n.childCount = children;
        // Allocates (size + 1) * 2 bytes: two bytes per char16_t and one unit more than the name's
        // length.
        n.name = static_cast<char16_t*>(MemAlloc((name.size() + 1) * 2, 1));
        std::copy(name.begin(), name.end(), n.name);
        nodes_[{p.tables.get(), id}] = n;
        // Raises nodeCount to cover the highest id added, so code walking ids below nodeCount
        // reaches this node; adding id 40 makes it at least 41.
        p.nodes().nodeCount = std::max(p.nodes().nodeCount, id + 1);
    }

private:
    std::map<std::pair<const void*, std::uint32_t>, CFileNode> nodes_;
};

// NiceMock keeps calls without expectations silent. store is declared after files because its
// constructor installs the default on files.
class ResultRecords : public ::testing::Test {
protected:
    NiceMock<testing_support::MockFoundFiles> files;
    NodeStore store{files};
};

// Eight empty records are all kept and none of their tables are freed. With nine, record 3 holds
// only the "." and lost folders plus dollar-named metadata, so it is dropped and its table freed
// exactly once. The other records keep their order.
TEST_F(ResultRecords, EmptyRecordsAreDroppedOnlyFromNineOn) {
    auto emptyList = [](std::size_t n) {
        std::vector<CPartInfo> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i].startLba = i;
        return v;
    };
    std::vector<CPartInfo> eight = emptyList(8);
    EXPECT_CALL(files, FreeNodeTable(_)).Times(0);
    DropEmptyFoundParts(eight);
    EXPECT_EQ(eight.size(), 8u);
    // Clears the Times(0) expectation so it does not also apply to the nine-record half below.
    testing::Mock::VerifyAndClearExpectations(&files);

    std::vector<CPartInfo> nine = emptyList(9);
    for (std::size_t i = 0; i < 9; ++i) {
        store.add(nine[i], 5, u".");
        store.add(nine[i], 4, u"lost");
        if (i != 3)
            store.add(nine[i], 40, u"photo.jpg");
    }
    // Record 3: metadata files only beside the two folders.
    store.add(nine[3], 6, u"$MFT");
    store.add(nine[3], 7, u"$Bitmap");
    store.add(nine[3], 8, u"$LogFile");
    // Exactly one table is freed: that of the dropped record 3.
    EXPECT_CALL(files, FreeNodeTable(_)).Times(1);
    DropEmptyFoundParts(nine);
    EXPECT_EQ(startsOf(nine), (std::vector<std::uint64_t>{0, 1, 2, 4, 5, 6, 7, 8}));
}

// Ids 2 to 9 give only a and b, since $Secure is skipped and id 1 is not looked at. The
// expectation flips only once c is added at id 12, which also raises nodeCount to 13.
TEST_F(ResultRecords, NamedFilesCountFromIdTwoAndSkipDollarNames) {
    CPartInfo p;
    store.add(p, 1, u"one");  // id 1 is not counted
    store.add(p, 2, u"$Secure");
    store.add(p, 3, u"a");
    store.add(p, 9, u"b");
    EXPECT_FALSE(PartHasNamedFiles(p));
    store.add(p, 12, u"c");
    EXPECT_TRUE(PartHasNamedFiles(p));
}

TEST_F(ResultRecords, LostFilesFolderIsSplitAboveThreeHundredChildren) {
    struct Case {
        std::uint32_t children;
        std::uint32_t nodeCount;
        int grouped;
    } cases[] = {{300, 1000, 0}, {301, 1000, 1}, {5000, 1999999, 1}, {5000, 2000000, 0}};
    // 300 children are not grouped and 301 are. With 5000 children, grouping happens at nodeCount
    // 1999999 but not at 2000000.
    for (const Case& c : cases) {
        std::vector<CPartInfo> results(2);
        store.add(results[0], kLostNodeId, u"lost", 0, 0, c.children);
        // Overrides the count that add derived from kLostNodeId, so the case sets it exactly.
        results[0].nodes().nodeCount = c.nodeCount;
        store.add(results[1], 3, u"x");  // no lost-files folder
        // results[1] has no lost folder, so the one expected call can only come from results[0].
        EXPECT_CALL(files, GroupLostFiles(_)).Times(c.grouped);
        GroupLostFilesOfParts(results);
        testing::Mock::VerifyAndClearExpectations(&files);
    }
}

TEST_F(ResultRecords, AParsedRealPartIsPickedByPlaceAndSetting) {
    std::vector<CPartInfo> results;
    CPartInfo part;
    // With the flag false, the setting value is handed to PickAndRecycle; with it true, it goes to
    // BuildLostAndRecycle. Neither path appends to results itself.
    EXPECT_CALL(files, PickAndRecycle(_, _, 2)).Times(1);
    AddParsedRealPart(results, 2, part, false);
    EXPECT_CALL(files, BuildLostAndRecycle(_, 5, _)).Times(1);
    AddParsedRealPart(results, 5, part, true);
    EXPECT_TRUE(results.empty());

    // NoPickFile set to 1 bypasses both calls and appends the part directly. The value is reset
    // afterwards because the configuration table is shared by later tests.
    SetCfgValue(BaseCfgTable(), "NoPickFile:", "1");
    AddParsedRealPart(results, 2, part, false);
    EXPECT_EQ(results.size(), 1u);
    SetCfgValue(BaseCfgTable(), "NoPickFile:", "0");
}

// Each found record is passed to PickNodes. On true, the deleted record it filled is inserted
// right after its source; on false, the source goes on alone. So 100, 200 and 300 become 100, 101,
// 200, 300, 301.
TEST_F(ResultRecords, FoundPartitionsKeepTheirExistingAndDeletedFilesInEveryMode) {
    // The mode is not asked: a found volume goes to PickNodes whole, and is
    // followed by its deleted files when they could be split off.
    std::vector<CPartInfo> found(3);
    for (std::size_t i = 0; i < found.size(); ++i)
        found[i].startLba = 100 * (i + 1);
    EXPECT_CALL(files, PickAndRecycle(_, _, _)).Times(0);
    // Three WillOnce actions fix the expected call count at exactly three, so a fourth call, such
    // as one from the NoPickFile run below, would fail the test.
    EXPECT_CALL(files, PickNodes(_, _))
        .WillOnce([](CPartInfo& source, CPartInfo& deleted) {
            deleted.startLba = source.startLba + 1;
            return true;
        })
        .WillOnce(testing::Return(false))  // no nodes: the record goes on alone
        .WillOnce([](CPartInfo& source, CPartInfo& deleted) {
            deleted.startLba = source.startLba + 1;
            return true;
        });
    PickFoundParts(found);
    EXPECT_EQ(startsOf(found), (std::vector<std::uint64_t>{100, 101, 200, 300, 301}));

    SetCfgValue(BaseCfgTable(), "NoPickFile:", "1");
    std::vector<CPartInfo> whole(2);
    PickFoundParts(whole);
    // With NoPickFile at 1, no PickNodes call is made and the list keeps its two records.
    EXPECT_EQ(whole.size(), 2u);
    SetCfgValue(BaseCfgTable(), "NoPickFile:", "0");
}

// ---- carved files inside others, and at parsed files' starts ----

std::vector<ValidateResult> resultsOf(const std::vector<CarvedFile>& v) {
    // Collects the validation results in order; dropping marks a file Invalid and leaves it in the
    // vector.
    std::vector<ValidateResult> out;
    for (const auto& f : v)
        out.push_back(f.result);
    return out;
}

// Containment is measured in whole sectors. The BMP at 340 covers 340 to 349, exactly inside 300
// to 349, and is dropped. The one at 345 with 5 * 512 + 1 bytes needs six sectors, 345 to 350, and
// is kept. The PNG at 130 is kept because its type differs.
TEST(DropNestedCarvedFiles, DropsOnlyFilesOfTheSameTypeWhollyInside) {
    constexpr auto F = ValidateResult::Found, I = ValidateResult::Invalid;
    std::vector<CarvedFile> files = {
        {46, F, 100, 100 * 512},  // a JPEG over 100..199
        {46, F, 120, 10 * 512},   // a JPEG in its APP segment: dropped
        {47, F, 130, 10 * 512},   // a PNG inside: kept
        {46, F, 190, 20 * 512},   // a JPEG running past the end: kept
        {46, F, 199, 1},          // the first one's last sector: dropped
        {48, F, 300, 50 * 512},   // a BMP over 300..349
        {48, F, 340, 10 * 512},   // a BMP ending where it ends (nothing reaches further): dropped
        {48, F, 345, 5 * 512 + 1},  // one sector past its end: kept
    };
    DropNestedCarvedFiles(files);
    EXPECT_EQ(resultsOf(files), (std::vector<ValidateResult>{F, I, F, F, I, F, I, F}));
}

// A carved find that starts in a live file the volume names whole is that
// file or a piece of it: a find at its first sector takes its size (or is
// dropped where the file lies in pieces), a find inside it is dropped
// unless its own format vouches for it; one whose check passed keeps its
// size, one a validator walked past the run is cut where the run ends.
TEST(CutCarvedPartsOfLiveFiles, AFindInALiveFileIsThatFileOrAPieceOfIt) {
    DeviceFileClaimsBuilder builder;
    // A run here is given by its start sector and length, with the file's byte size last; the flag
    // says whether its volume names the file whole.
    builder.AddFile({CDataRun{0, 0, 100, 10}}, true, 4000);  // a live script over 100..109
    builder.AddFile({CDataRun{0, 0, 200, 4}, CDataRun{0, 0, 300, 4}}, true, 3000);  // a page in two pieces
    builder.AddFile({CDataRun{0, 0, 400, 4}}, false, 2000);  // one its volume does not name whole
    ClusterClaimsBuilder volume;
    volume.Claim(100, 10);
    volume.Claim(200, 4);
    volume.Claim(300, 4);
    volume.Claim(400, 4);
    // The volume's cluster claims cover all three files' runs and are added for sectors 0 to
    // 10000.
    builder.AddVolume(*volume.Finish(), 0, 10000);
    const auto live = builder.Finish();
    // N marks a type with no validator; U, S and D are the content-check states.
    constexpr auto F = ValidateResult::Found, I = ValidateResult::Invalid, N = ValidateResult::NoValidator;
    constexpr auto U = ContentCheck::Unchecked, S = ContentCheck::Sound, D = ContentCheck::Damaged;
    // The walked GIF at 105 is cut to 5 * 512 bytes because the run ends at 110, five sectors on.
    // A damaged JPEG at the first sector 100 becomes Found with the file's 4000 bytes and a Sound
    // check. Finds at 99, at 400 and already Invalid come back unchanged.
    const struct {
        const char* what;
        CarvedFile file;
        ValidateResult result;
        std::uint64_t size;
        ContentCheck content;
    } cases[] = {
        {"markup inside, run on 8 MiB", {FileTypeId::Html, N, 102, 16384 * 512}, I, 16384 * 512, U},
        {"markup ending inside", {FileTypeId::Html, N, 102, 2 * 512}, I, 2 * 512, U},
        {"markup closed inside", {FileTypeId::Html, F, 102, 2 * 512}, I, 2 * 512, U},
        {"a picture whose check failed past the run", {FileTypeId::Jpeg, F, 105, 20 * 512, nullptr, D}, I, 20 * 512, D},
        {"a picture whose check failed inside", {FileTypeId::Jpeg, F, 103, 3 * 512 + 7, nullptr, D}, I, 3 * 512 + 7, D},
        {"a picture whose check passed past the run", {FileTypeId::Jpeg, F, 105, 20 * 512, nullptr, S}, F, 20 * 512, S},
        {"a picture whose check passed inside", {FileTypeId::Jpeg, F, 103, 3 * 512 + 7, nullptr, S}, F, 3 * 512 + 7, S},
        {"a walked GIF past the run", {FileTypeId::Gif, F, 105, 20 * 512}, F, 5 * 512, U},
        {"a copy from the first sector", {FileTypeId::Html, N, 100, 30 * 512}, N, 4000, U},
        {"a photo's copy its check cut short", {FileTypeId::Jpeg, F, 100, 3 * 512, nullptr, D}, F, 4000, S},
        {"a copy of a file in pieces", {FileTypeId::Html, N, 200, 9000}, I, 9000, U},
        {"its second piece", {FileTypeId::Html, N, 300, 9000}, I, 9000, U},
        {"a file not whole by its volume", {FileTypeId::Html, N, 400, 9000}, N, 9000, U},
        {"from the sector before", {FileTypeId::Html, N, 99, 30 * 512}, N, 30 * 512, U},
        {"dropped already", {FileTypeId::Html, I, 102, 30 * 512}, I, 30 * 512, U},
    };
    // Each case runs alone in its own vector, so no find can influence another.
    for (const auto& c : cases) {
        std::vector<CarvedFile> files = {c.file};
        CutCarvedPartsOfLiveFiles(files, *live);
        EXPECT_EQ(files[0].result, c.result) << c.what;
        EXPECT_EQ(files[0].size, c.size) << c.what;
        EXPECT_EQ(files[0].contentCheck, c.content) << c.what;
    }
}

class DuplicateCarvedFiles : public ResultRecords {
protected:
    // One result record holds the lost and "." folders and four files; after the adds its
    // nodeCount is 24.
    void SetUp() override {
        results.resize(1);
        CPartInfo& p = results[0];
        store.add(p, 4, u"lost");
        store.add(p, 5, u".");
        // Two parsed files start at 500 (an existing text and a deleted photo).
        store.add(p, 20, u"notes.txt", 500, 60);
        store.add(p, 21, u"old.jpg", 500, 46);
        store.add(p, 22, u"b.png", 800, 47);
        // A start LBA of 0 leaves a file out of the start list.
        store.add(p, 23, u"empty.txt", 0, 60);  // no start: not counted
    }
    std::vector<CPartInfo> results;
};

TEST_F(DuplicateCarvedFiles, DropsACarvedFileWhenAnyParsedFileAtItsStartHasItsType) {
    constexpr auto F = ValidateResult::Found, I = ValidateResult::Invalid;
    // The JPEG at 500 matches old.jpg and the PNG at 800 matches b.png, so both are dropped. The
    // PNG at 500 is kept since neither file there is type 47, and 100 and 900 have no parsed file.
    std::vector<CarvedFile> files = {
        {46, F, 100, 512}, {46, F, 500, 512}, {47, F, 500, 512}, {47, F, 800, 512}, {46, F, 900, 512},
    };
    DropDuplicateCarvedFiles(files, results);
    EXPECT_EQ(resultsOf(files), (std::vector<ValidateResult>{F, I, F, I, F}));

    // Three starts are collected (500, 500 and 800) in order of LBA, and empty.txt is not among
    // them.
    std::vector<ParsedFileStart> starts;
    ASSERT_TRUE(CollectParsedFileStarts(results, starts));
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].lba, 500u);
    EXPECT_EQ(starts[2].lba, 800u);
}

TEST_F(DuplicateCarvedFiles, NothingIsDroppedOutsideTheNodeBounds) {
    std::vector<ParsedFileStart> starts;
    // Collection refuses a record with nodeCount 11.
    results[0].nodes().nodeCount = 11;  // fewer than 12 nodes
    EXPECT_FALSE(CollectParsedFileStarts(results, starts));
    // A sum that a 32-bit count would wrap to 900: refused, never walked.
    results[0].nodes().nodeCount = 4294967196u;
    // The two counts sum to 4294968196, which is 2^32 + 900; collection refuses this too.
    results.emplace_back();
    results[1].nodes().nodeCount = 1000;
    EXPECT_FALSE(CollectParsedFileStarts(results, starts));
    std::vector<CarvedFile> files = {{46, ValidateResult::Found, 500, 512}};
    // With collection refused, the find at 500 that would otherwise match old.jpg stays Found.
    DropDuplicateCarvedFiles(files, results);
    EXPECT_EQ(files[0].result, ValidateResult::Found);
}

TEST(HandFoundInfo, ADeviceThatCannotBeOpenedGivesNothing) {
    NiceMock<testing_support::MockFoundFiles> files;
    CPartInfo p = range(0, 1000);
    p.openPath = "/nonexistent/disk.img";
    StoreScanPart(p);
    // Starts from a zero status word.
    platform::StatusWord state{0};
    std::vector<CPartInfo> results(3);
    EXPECT_CALL(files, AddRootNodes(_)).Times(0);
    // Failure to open the device clears the three prepared records and adds no root nodes.
    EXPECT_FALSE(HandFoundInfo(state, results));
    EXPECT_TRUE(results.empty());
    StoreScanPart(CPartInfo{});
}

// ---- the live display ----

// Blocks indexed out of order, each shown as the handler shows it: every
// carved file reaches the model once, at the size the post-scan gives it.
TEST(ShowFoundFilesNow, EachFileOnceAtItsFinalSizeWhateverTheBlockOrder) {
    constexpr std::uint64_t C = kChunkSectors;
    const CPartInfo current = range(0, 6 * C);
    // Six one-chunk blocks, two of them empty, holding carved, video and structure records,
    // including one at the last sector of block 0.
    std::map<std::uint64_t, std::vector<CSectorInfo>> blocks = {
        {0, {rec(46, 10), rec(47, 500, 2048, 5), rec(46, C - 1)}},
        {1, {rec(200, C + 5), rec(46, C + 100)}},
        {2, {}},
        {3, {rec(224, 3 * C + 2), rec(46, 3 * C + 50)}},
        {4, {}},
        {5, {rec(46, 5 * C + 7)}},
    };
    // The reference sizes come from sizing all blocks at once in LBA order; only carved type ids
    // are expected to be shown.
    std::vector<CSectorInfo> final;
    for (auto& [n, v] : blocks)
        final.insert(final.end(), v.begin(), v.end());
    SizeOpenCarvedFiles(final, current);
    std::map<std::uint64_t, std::uint64_t> expected;
    for (const auto& r : final)
        if (r.typeId <= kLastCarvedTypeId)
            expected[r.lba] = r.size;

    for (const std::vector<std::uint64_t>& order :
         {std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}, {5, 3, 1, 0, 2, 4}, {2, 4, 1, 3, 0, 5}, {4, 5, 2, 0, 3, 1}}) {
        // A fresh mock for each order, so shown collects only this order's calls.
        NiceMock<testing_support::MockFoundFiles> files;
        std::map<std::uint64_t, std::vector<std::uint64_t>> shown;  // LBA: sizes shown
        // Each display call appends the size shown per carved LBA, so a file shown twice, or at
        // two sizes, leaves more than one entry.
        ON_CALL(files, AddDeepScanResults(_)).WillByDefault(Invoke([&](const std::vector<CSectorInfo>& infos) {
            for (const auto& r : infos)
                if (r.typeId <= kLastCarvedTypeId)
                    shown[r.lba].push_back(r.size);
        }));
        CSectorIndex& index = SectorIndex();
        ASSERT_TRUE(index.Alloc(6 * C));
        for (std::uint64_t n : order) {
            // A block is inserted into the index before being shown, as the handler would do.
            index.InsertSectorInfos(n * C, blocks[n]);
            ShowFoundFilesNow(blocks[n], n * C, current);
        }
        // The range's last file waits for a next block that never comes.
        std::map<std::uint64_t, std::vector<std::uint64_t>> want;
        // The record at 5C + 7 is the only record of block 5, and it is expected never to be
        // shown.
        for (auto [lba, size] : expected)
            if (lba != 5 * C + 7)
                want[lba] = {size};
        EXPECT_EQ(shown, want) << "order " << testing::PrintToString(order);
        // Freed on every pass because each order allocates the index again.
        index.Free();
    }
}

TEST(FilterFoundFileInfos, CarvedRecordsAtParsedFileStartsBecomeNone) {
    constexpr std::uint64_t C = kChunkSectors;
    CPartInfo disk = range(0, 4 * C);
    disk.deviceSectorCount = 4 * C;
    StoreScanPart(disk);
    // Registers C + 20 as the start of a parsed file.
    AllocKnownStartMap();
    AddKnownStart(C + 20);
    ASSERT_TRUE(SectorIndex().Alloc(4 * C));
    // Neighbour records sit in the chunks before and after the block, which itself is not in the
    // index.
    SectorIndex().InsertSectorInfos(0, {rec(46, 7)});
    SectorIndex().InsertSectorInfos(2 * C, {rec(46, 2 * C + 1)});
    const std::vector<CSectorInfo> block = {rec(46, C + 20), rec(201, C + 20), rec(46, C + 30)};
    std::vector<CSectorInfo> out;
    // The output is the previous chunk's record, the block, then the next chunk's record. The
    // carved record at the known start is turned into kSectorNone.
    EXPECT_TRUE(FilterFoundFileInfos(out, C, block, disk));
    EXPECT_EQ(lbasOf(out), (std::vector<std::uint64_t>{7, C + 20, C + 20, C + 30, 2 * C + 1}));
    EXPECT_EQ(out[1].typeId, kSectorNone);
    EXPECT_EQ(out[2].typeId, 201);  // ids above 177 stay
    EXPECT_EQ(out[3].typeId, 46);
    // Neighbours before the record's start are left out.
    EXPECT_FALSE(FilterFoundFileInfos(out, C, block, range(C, C)));
    // The output is replaced rather than appended to. With range(C, C), 2C + 1 also lies past the
    // range's end of 2C, so only the block remains, and the call reports false.
    EXPECT_EQ(lbasOf(out), (std::vector<std::uint64_t>{C + 20, C + 20, C + 30}));
    // Releases the index, the start map and the stored part, which are all shared state.
    SectorIndex().Free();
    FreeKnownStartMap();
    StoreScanPart(CPartInfo{});
}

}  // namespace
