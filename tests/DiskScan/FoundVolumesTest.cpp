// Volumes found while scanning: runs of FILE-record chunks and when they
// are complete, the chunks a boot sector or a found $MFT has read next, the
// limits on volumes rebuilt during the scan and what such a volume shows.
#include "DiskScan/FoundVolumes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "Base/DiskHandle.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/NtfsRebuild.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSideTables.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"
#include "tests/ParseFileSystem/ParseNtfs/FoundTestVolume.h"
#include "tests/ParseFileSystem/ParseNtfs/NodeTableDouble.h"

namespace {

using testing::_;

// Chunk size in sectors: chunk n starts at LBA n * kChunk, so the tests name chunks by index and
// multiply.
constexpr std::uint64_t kChunk = kScanChunkSize;

// A scan record over `chunks` chunks, its map fresh.
void newScan(std::uint64_t chunks, std::uint64_t start = 0) {
    CPartInfo part;
    part.startLba = start;
    // The range always ends at the device's end; with start 0 and 8 chunks it spans all 8 * kChunk
    // sectors.
    part.sectorCount = chunks * kChunk - start;
    part.deviceSectorCount = chunks * kChunk;
    part.openPath = "/nonexistent";
    StoreScanPart(part);
    // A new map sized to the whole device drops every chunk state of the case before, and SetRange
    // then limits it to the partition.
    ScanChunks().NewMap(part.deviceSectorCount);
    ScanChunks().SetRange(part);
    // Entries left by an earlier case would otherwise join this case's runs and change the list
    // sizes checked later.
    FileRecordChunkList().Clear();
}

// A FILE record with no detail attached, enough for code that looks only at kind and LBA.
CSectorInfo fileRecord(std::uint64_t lba) {
    CSectorInfo r;
    r.typeId = kSectorFileRecord;
    r.lba = lba;
    return r;
}

// Keeps the records' order, so a comparison also checks the order in which records were handed on.
std::vector<std::uint64_t> lbasOf(const std::vector<CSectorInfo>& v) {
    std::vector<std::uint64_t> out;
    for (const auto& r : v)
        out.push_back(r.lba);
    return out;
}

// Each case places FILE-record chunks beside a block chunk and checks whether the run next to the
// block goes out. In "a gap ends the run", walking back from block 6 finds records in 5, then 4 is
// scanned without records, so {5} is complete and handed on while 2 and 3 stay. In "no run beside
// the block", chunk 6 next to block 7 has no records, so nothing goes.
TEST(FileRecordChunks, ARunIsHandedOnWhenTheChunkOnItsFarSideIsDone) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> entries;   // chunks with FILE records
        std::vector<std::uint64_t> scanned;   // other chunks scanned
        std::uint64_t block;                  // the chunk without FILE records
        bool before;                          // the run ending before it, else after
        std::vector<std::uint64_t> handed;    // chunks whose records are handed on
    } cases[] = {
        {"the chunk before the run is scanned", {2, 3, 4}, {1}, 5, true, {2, 3, 4}},
        {"the chunk before the run is unread: it waits", {2, 3, 4}, {}, 5, true, {}},
        {"a run from the range's first chunk", {0, 1}, {}, 2, true, {0, 1}},
        {"a gap ends the run", {2, 3, 5}, {4}, 6, true, {5}},
        {"read out of order: the run after", {2, 3, 4}, {5}, 1, false, {2, 3, 4}},
        {"the run after waits for its far side", {2, 3, 4}, {}, 1, false, {}},
        {"the run after reaches the range's end", {6, 7}, {}, 5, false, {6, 7}},
        {"no run beside the block", {2, 3}, {1}, 7, true, {}},
    };
    for (const Case& c : cases) {
        newScan(8);
        for (std::uint64_t s : c.scanned)
            SetChunkState(s * kChunk, kChunkScanned);
        for (std::uint64_t e : c.entries) {
            SetChunkState(e * kChunk, kChunkScanned);
            // Two records per chunk, at offsets 10 and 12, so each handed chunk adds exactly two
            // LBAs to the expected list.
            RememberFileRecordChunk(2, {fileRecord(e * kChunk + 10), fileRecord(e * kChunk + 12)}, e * kChunk);
        }
        std::vector<CSectorInfo> run;
        const bool handed = c.before ? CollectRunEndingBefore(c.block * kChunk, run)
                                     : CollectRunStartingAfter(c.block * kChunk, run);
        std::vector<std::uint64_t> want;
        for (std::uint64_t e : c.handed)
            want.insert(want.end(), {e * kChunk + 10, e * kChunk + 12});
        // The return value is true exactly when records were handed on, and false when the run
        // waits or there is none.
        EXPECT_EQ(handed, !c.handed.empty()) << c.name;
        EXPECT_EQ(lbasOf(run), handed ? want : std::vector<std::uint64_t>{}) << c.name;
        // Handed chunks leave the list and waiting ones stay: the gap case starts with 3 entries,
        // hands 1 and keeps 2.
        EXPECT_EQ(FileRecordChunkList().Size(), c.entries.size() - c.handed.size()) << c.name;
    }
}

// Runs every step that InstallFoundVolumes registers for a session's start and end, and checks
// each side empties the list on its own.
TEST(FileRecordChunks, EmptiedWhenASessionStartsAndEnds) {
    newScan(8);
    RememberFileRecordChunk(1, {fileRecord(3 * kChunk)}, 3 * kChunk);
    ScanHooks hooks;
    PostScanSteps steps;
    InstallFoundVolumes(hooks, steps);
    for (const auto& step : hooks.sessionStart)
        step();
    EXPECT_EQ(FileRecordChunkList().Size(), 0u);
    RememberFileRecordChunk(1, {fileRecord(3 * kChunk)}, 3 * kChunk);
    for (const auto& step : hooks.sessionEnd)
        step();
    EXPECT_EQ(FileRecordChunkList().Size(), 0u);
}

// ---- follow-up chunks ----

CSectorInfo bootSector(std::uint8_t kind, std::uint64_t lba, std::uint64_t total) {
    // The sector buffer is owned by the record through its tagged detail, so the record must live
    // as long as anything reads it.
    CSectorInfo r;
    r.typeId = kind;
    r.lba = lba;
    auto* sector = static_cast<std::uint8_t*>(MemAlloc(512, 1));
    std::fill(sector, sector + 512, std::uint8_t{0});
    // NTFS keeps its total sector count as 8 bytes at offset 40. The FAT kinds and exFAT here get
    // a 4-byte count at offset 32.
    if (kind == kSectorNtfsBoot)
        ntfs_test::putLe(sector + 40, total, 8);
    else
        ntfs_test::putLe(sector + 32, total, 4);
    r.detail = AdoptTaggedDetail(sector);
    return r;
}

TEST(QueueFollowUpChunks, AroundABootSectorWhereItsVolumeBeginsAndEnds) {
    // 0x200000 sectors of 512 bytes make 1 GiB.
    constexpr std::uint64_t G = 0x200000;  // 1 GiB
    struct Case {
        const char* name;
        CSectorInfo record;
        std::vector<std::uint64_t> queued;  // front first
    } cases[] = {
        {"NTFS: the chunk before, the end and the chunk after it",
         bootSector(kSectorNtfsBoot, G + 100, 2 * G), {3 * G + 100 + kChunk, 3 * G + 100, G + 100 - kChunk}},
        {"an NTFS backup: also where its volume begins and the chunk before that",
         bootSector(kSectorNtfsBoot, 3 * G, G),
         {2 * G - kChunk, 2 * G, 4 * G + kChunk, 4 * G, 3 * G - kChunk}},
        {"FAT32 by its 32-bit count", bootSector(kSectorFat32Boot, G, 4096), {G + 4096 + kChunk, G + 4096, G - kChunk}},
        {"FAT16 queues too", bootSector(kSectorFat16Boot, G, 4096), {G + 4096 + kChunk, G + 4096, G - kChunk}},
        {"exFAT queues nothing", bootSector(kSectorExfatBoot, G, 4096), {}},
        {"near the start: no chunk before", bootSector(kSectorFat32Boot, 63, 4096), {4159 + kChunk, 4159}},
        {"an end past the range is left", bootSector(kSectorNtfsBoot, G, 100 * G), {G - kChunk}},
    };
    // Expected queues, front first. In the NTFS case the boot sector at G+100 with 2G sectors ends
    // at 3G+100, so the queue holds the chunk after the end, the end, then the chunk before the
    // boot sector. The backup case counts back G from 3G to a start at 2G and adds that start and
    // the chunk before it. The boot sector at 63 gets no chunk before it, and an end at G+100G
    // lies past the 6G range and is dropped.
    for (Case& c : cases) {
        newScan(6 * G / kChunk);
        // Queueing is turned on only for this test and turned off again at its end, so other tests
        // queue nothing.
        FollowUpQueueing = 1;
        QueueFollowUpChunks({c.record});
        std::vector<std::uint64_t> want;
        for (std::uint64_t lba : c.queued)
            want.push_back(chunkFloor(lba));
        EXPECT_EQ(ScanChunks().QueueCopy(), want) << c.name;
    }
    FollowUpQueueing = 0;
}

// Summaries owned by the test, as the scan's records hold them.
CSectorInfo summarised(std::uint64_t lba, std::uint32_t number, const std::u16string& name,
                       const ntfs_test::Bytes& runs = {}, std::uint64_t dataSize = 0) {
    // The summary lives on the heap like a scan's: a UTF-16 name with a terminating zero plus its
    // length, an optional run list, and the deleter below frees both buffers before the struct.
    auto* info = new ntfs::CFoundFileRecInfo{};
    info->recordNumber = number;
    info->flags = ntfs::kFoundRecInUse;
    // Two bytes per UTF-16 unit, plus one unit for the terminator.
    info->name = static_cast<char16_t*>(MemAlloc(2 * (name.size() + 1), 1));
    std::copy(name.begin(), name.end(), info->name);
    info->name[name.size()] = 0;
    info->nameLength = static_cast<std::uint16_t>(name.size());
    if (!runs.empty()) {
        info->runList = static_cast<std::uint8_t*>(MemAlloc(runs.size(), 1));
        std::copy(runs.begin(), runs.end(), info->runList);
        info->runListLength = static_cast<std::uint16_t>(runs.size());
    }
    info->dataSize = dataSize;
    CSectorInfo r = fileRecord(lba);
    r.detail = AdoptDetail(info, [](void* p) {
        auto* i = static_cast<ntfs::CFoundFileRecInfo*>(p);
        ntfs::FreeFoundFileRecInfo(*i);
        delete i;
    });
    return r;
}

// The $MFT sits 4 clusters of 8 sectors (4 KiB) past the volume start, with 1 KiB records 2
// sectors apart, so record n lies at mft + 2n.
TEST(FindMftFromFoundRecords, QueuesWhereTheVolumeOrRecordZeroLies) {
    constexpr std::uint64_t start = 5 * kChunk + 1000;
    newScan(64);
    FollowUpQueueing = 1;
    // $MFT at cluster 4 of 4 KiB clusters; $MFTMirr of one cluster.
    std::vector<CSectorInfo> block;
    const std::uint64_t mft = start + 4 * 8;
    block.push_back(summarised(mft, 0, u"$MFT", ntfs_test::runList({{64, 4}})));
    block.push_back(summarised(mft + 2, 1, u"$MFTMirr", ntfs_test::runList({{1, 900}}), 4096));
    for (std::uint32_t n = 2; n < 16; ++n)
        block.push_back(summarised(mft + 2 * n, n, u"x"));
    // A run of other records: record 0 would lie 2 × 300 sectors before it.
    const std::uint64_t other = 40 * kChunk + 77;
    for (std::uint32_t n = 300; n < 305; ++n)
        block.push_back(summarised(other + 2 * (n - 300), n, u"y"));
    // Three in a row are too few to say anything.
    for (std::uint32_t n = 500; n < 503; ++n)
        block.push_back(summarised(50 * kChunk + 2 * (n - 500), n, u"z"));
    FindMftFromFoundRecords(block);
    // Records 300 to 304 point back 2 * 300 = 600 sectors to where record 0 would be. The $MFT
    // block yields the volume start at `start`. The three records 500 to 502 add nothing.
    EXPECT_EQ(ScanChunks().QueueCopy(), (std::vector<std::uint64_t>{chunkFloor(other - 600), chunkFloor(start)}));
    // Queueing goes off again, so tests after this one queue nothing.
    FollowUpQueueing = 0;
}

// The need is 50 per listed partition, clamped to 128..1024: 2 gives 100, raised to 128; 3 gives
// 150; 21 gives 1050, cut to 1024.
TEST(RebuildStretchNeed, FiftyPerListedPartitionBetween128And1024) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 128}, {2, 128}, {3, 150}, {10, 500},
                                                         {20, 1000}, {21, 1024}, {30, 1024}};
    for (auto [listed, need] : cases)
        EXPECT_EQ(RebuildStretchNeed(listed), need) << listed;
}

// ---- volumes rebuilt while scanning ----

constexpr std::uint64_t kPast3GiB = 0x600000 + 4097;

// A volume of 300 records past 3 GiB of a sparse image, and the scan's
// records of it (with `pad` more FILE records that carry no summary).
struct StrayImage {
    ntfs_test::FoundTestVolume volume;
    std::string path;
    ntfs_test::FoundTestVolume::Summaries summaries;
    std::vector<CSectorInfo> records;

    // The volume has 290 root files with small, resident contents and no folders. Each copy after
    // the first repeats its bytes 0x100000 sectors (512 MiB) further on.
    explicit StrayImage(std::uint64_t startLba, std::size_t totalRecords = 0, int copies = 1)
        : volume([] {
              ntfs_test::FoundVolumeSpec s;
              s.folders = 0;
              s.rootFiles = 290;
              s.smallRootFiles = true;
              return s;
          }()) {
        path = volume.writeAt("stray", startLba);
        for (int copy = 0; copy < copies; ++copy) {
            // The shift moves the summaries' LBAs from where the builder placed the volume to
            // where this copy lies in the image.
            const std::uint64_t shift = startLba - volume.spec.partStartLba + copy * 0x100000ull;
            if (copy > 0) {
                // The same table once more, further on (another volume).
                std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
                const auto& bytes = volume.builder.written();
                const std::uint64_t from = volume.spec.partStartLba * 512;
                out.seekp(static_cast<std::streamoff>((startLba + copy * 0x100000ull) * 512));
                out.write(reinterpret_cast<const char*>(bytes.data() + from),
                          static_cast<std::streamsize>(bytes.size() - from));
            }
            volume.summarise(summaries, shift);
        }
        for (const auto& ref : summaries.refs) {
            CSectorInfo r = fileRecord(ref.lba);
            // The summaries own the infos and the records only borrow them through a no-op
            // deleter, so `summaries` must outlive `records`.
            r.detail = std::shared_ptr<void>(const_cast<ntfs::CFoundFileRecInfo*>(ref.info), [](void*) {});
            records.push_back(r);
        }
        // Padding records without detail, 2 sectors apart from 2 GiB past the start, raise the
        // count handed over to totalRecords.
        for (std::size_t i = 0; records.size() < totalRecords; ++i)
            records.push_back(fileRecord(startLba + 0x400000 + 2 * i));
        CPartInfo part;
        part.openPath = path;
        // The disk ends 0x300000 sectors (1.5 GiB) past the volume start.
        part.sectorCount = startLba + 0x300000;
        part.deviceSectorCount = part.sectorCount;
        StoreScanPart(part);
        // Clears the volumes recorded by earlier tests, which would otherwise count as added
        // already.
        ClearFoundVolumeLbas();
    }
    ~StrayImage() { std::filesystem::remove(path); }
};

// Each pair of rows brackets where adding stops. With 300 records handed, a model of 10 records
// still takes the volume and 11 does not. With 1024 the limit moves to 20, and with 10240 to 49.
TEST(AddPartsFromSectorInfos, TheModelIsSparedFloodsOfSmallVolumes) {
    struct Case {
        std::uint32_t modelRecords;
        std::size_t records;  // FILE records handed over
        int added;
    } cases[] = {
        {4, 300, 1},       {10, 300, 1},       {11, 300, 0},       {11, 1024, 1},  {20, 1024, 1},
        {21, 1024, 0},     {21, 10240, 1},     {49, 10240, 1},     {50, 10240, 0},
    };
    for (const Case& c : cases) {
        ntfs_test::NodeTableDouble files;
        StrayImage image(kPast3GiB, c.records);
        ASSERT_EQ(image.records.size(), c.records);
        ON_CALL(files, ModelRecordCount).WillByDefault(testing::Return(c.modelRecords));
        EXPECT_CALL(files, AddParsedPart).Times(c.added);
        platform::StatusWord state{0};
        AddPartsFromSectorInfos(image.records, state);
        // Checks and clears the expectation of each case before the next case's double is made.
        testing::Mock::VerifyAndClearExpectations(&files);
    }
}

TEST(AddPartsFromSectorInfos, AtMostFiftyRecordsAndEachVolumeOnce) {
    ntfs_test::NodeTableDouble files;
    StrayImage image(kPast3GiB, 10240, 2);
    platform::StatusWord state{0};
    ON_CALL(files, ModelRecordCount).WillByDefault(testing::Return(49u));
    // With 49 records in the model, only one of the two copies is added.
    EXPECT_CALL(files, AddParsedPart).Times(1);
    AddPartsFromSectorInfos(image.records, state);
    testing::Mock::VerifyAndClearExpectations(&files);

    // Forgetting the recorded volumes lets the first copy be added again.
    ClearFoundVolumeLbas();
    ON_CALL(files, ModelRecordCount).WillByDefault(testing::Return(4u));
    EXPECT_CALL(files, AddParsedPart).Times(2);
    AddPartsFromSectorInfos(image.records, state);
    testing::Mock::VerifyAndClearExpectations(&files);
    // Handed again: both volumes are in the model already.
    EXPECT_CALL(files, AddParsedPart).Times(0);
    AddPartsFromSectorInfos(image.records, state);
}

TEST(AddPartsFromSectorInfos, AStartBelowTheDiskIsNoVolume) {
    ntfs_test::NodeTableDouble files;
    // This start lies 4000 sectors short of 3 GiB, so the 3 GiB rule would put the volume before
    // the disk's first sector.
    StrayImage image(0x600000 - 4000);
    ON_CALL(files, ModelRecordCount).WillByDefault(testing::Return(4u));
    EXPECT_CALL(files, AddParsedPart).Times(0);
    platform::StatusWord state{0};
    AddPartsFromSectorInfos(image.records, state);
}

TEST(AddPartsFromSectorInfos, TheVolumeShowsItsNamesAndResidentBytes) {
    ntfs_test::NodeTableDouble files;
    StrayImage image(kPast3GiB);
    ON_CALL(files, ModelRecordCount).WillByDefault(testing::Return(4u));
    CPartInfo shown;
    // Copies the partition handed to the model so its start and its nodes can be checked after the
    // call.
    EXPECT_CALL(files, AddParsedPart).WillOnce([&](CPartInfo& p, platform::StatusWord*) { shown = p; });
    platform::StatusWord state{0};
    AddPartsFromSectorInfos(image.records, state);
    ASSERT_EQ(shown.fileSysType, kFsNtfs);
    // The 3 GiB rule puts the $MFT 3 GiB after the start: the names and
    // the bytes kept in the records are right whatever the start.
    const std::uint64_t mftLba = image.volume.mftLba - image.volume.spec.partStartLba + kPast3GiB;
    // 0x600000 sectors are 3 GiB: the reported start is that far before the $MFT's place in the
    // image.
    EXPECT_EQ(shown.startLba, mftLba - 0x600000);
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(image.path, disk));
    std::size_t checked = 0;
    for (const auto& [number, name] : image.volume.names) {
        CFileNode* n = files.GetFileNode(shown, number);
        ASSERT_NE(n, nullptr) << number;
        EXPECT_EQ(NodeName(*n), name);
        const auto& data = image.volume.contents.at(number);
        // 1024 bytes is enough because the spec makes every root file's data small and resident.
        std::uint8_t value[1024];
        std::uint32_t length = 0;
        ASSERT_TRUE(ntfs::ReadResidentData(disk, *n, length, value)) << number;
        ASSERT_EQ(length, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), value)) << number;
        ++checked;
    }
    CloseDisk(disk);
    // Every one of the 290 root files was found by number and read back.
    EXPECT_EQ(checked, 290u);
}

}  // namespace
