/*
 * Tests reading a file's bytes through its run list. ReadRunsData copies a byte window across runs
 * and holes, and ReadFoundFileData bounds that by a cap and the node's size. The found-files
 * services' ReadNodeFile reads a node's window from the scan's device or the record's own, and
 * ReadPreviewData and ReadPreviewHead read the head of a model's node. Each test builds a
 * FakeSource image and compares what a reader hands back with the image's bytes taken directly.
 * failAt injects a media error, to check that a read stops after the bytes before a bad sector.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FileModel/EngineSetup.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "SaveTestUtil.h"
#include "tests/FileModel/ModelTestUtil.h"

namespace {

using save_test::FakeSource;

// A hole run stands for sectorCount sectors of zeros; expectedFile below reads it that way too.
CDataRun run(std::uint64_t lba, std::uint64_t sectors, bool hole = false) {
    CDataRun r;
    r.startLba = lba;
    r.sectorCount = sectors;
    r.hole = hole;
    return r;
}

// The file the runs describe, built from the image directly.
std::vector<std::byte> expectedFile(const FakeSource& src, const DataRunList& runs) {
    // The reference every window is checked against: the runs laid end to end, each 512 bytes a
    // sector.
    std::vector<std::byte> out;
    for (const CDataRun& r : runs) {
        // A hole takes no bytes from the image, only zeros of its length.
        if (r.hole)
            out.insert(out.end(), r.sectorCount * 512, std::byte{0});
        else {
            auto part = src.at(r.startLba, r.sectorCount * 512);
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    return out;
}

TEST(ReadRunsDataTest, CopiesTheFileBytesOfEveryRange) {
    FakeSource src(20000);
    // File layout: bytes 0 to 2047 from LBA 100, 2048 to 3071 the hole, 3072 to 4607 from LBA 10,
    // then 9000 sectors from LBA 5000. So offset 2051 with 600 bytes stays in the hole, and offset
    // 2660 with 1000 bytes crosses into LBA 10. 8200 sectors are 4198400 bytes, just over 4 MiB.
    const DataRunList runs = {run(100, 4), run(0, 2, true), run(10, 3), run(5000, 9000)};
    const std::vector<std::byte> file = expectedFile(src, runs);
    CDiskHandle disk;
    ASSERT_TRUE(OpenPartImage(GetScanPart(), disk));
    struct Case {
        const char* what;
        std::uint64_t offset, size, bufferSize, expected;
    };
    const Case cases[] = {
        {"whole small runs", 0, 9 * 512, 9 * 512, 9 * 512},
        {"unaligned start, across a run", 700, 1500, 4096, 1500},
        {"inside the hole", 4 * 512 + 3, 600, 4096, 600},
        {"across the hole into the next run", 5 * 512 + 100, 1000, 4096, 1000},
        {"more than 4 MB across pieces", 9 * 512 + 77, 8200 * 512, 8200 * 512, 8200 * 512},
        {"past the runs' end", file.size() - 1000, 5000, 8192, 1000},
        {"offset past the end", file.size() + 1, 100, 100, 0},
        {"bounded by the buffer", 0, 5000, 1234, 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Prefilled with 0x5A, so a byte written past the returned count shows as a changed
        // buffer[n].
        std::vector<std::byte> buffer(c.bufferSize, std::byte{0x5A});
        std::uint64_t n = ReadRunsData(disk, runs, c.offset, buffer, c.size);
        ASSERT_EQ(n, c.expected);
        if (n) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), file.data() + c.offset, n));
        }
        // A full buffer has no byte after the count to check.
        if (n < buffer.size()) {
            EXPECT_EQ(buffer[n], std::byte{0x5A}) << "wrote past what it returned";
        }
    }
    CloseDisk(disk);
}

TEST(ReadRunsDataTest, AFailedReadEndsWithTheBytesBeforeIt) {
    FakeSource src(20000);
    // The second run starts at LBA 2000, so the bad sector lies 1000 sectors into it. The read
    // hands back 8 + 1000 sectors and nothing from the failed sector on.
    src.disk->failAt(std::uint64_t{3000} * 512, platform::IoFailure::Media, EIO);
    const DataRunList runs = {run(100, 8), run(2000, 8192 + 4000)};
    CDiskHandle disk;
    ASSERT_TRUE(OpenPartImage(GetScanPart(), disk));
    std::vector<std::byte> buffer(std::size_t{9000} * 512);
    // The first run and the second up to its bad sector.
    std::uint64_t n = ReadRunsData(disk, runs, 0, buffer, buffer.size());
    ASSERT_EQ(n, (8u + 1000) * 512);
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.bytes.data() + 100 * 512, 8 * 512));
    EXPECT_EQ(0, std::memcmp(buffer.data() + 8 * 512, src.bytes.data() + 2000 * 512, 1000 * 512));
    CloseDisk(disk);
}

TEST(ReadRunsDataTest, TheSourcesEndEndsTheReadAfterTheBytesThere) {
    // Run {95, 10} reaches past the image, whose last 5 sectors plus 185 bytes begin at LBA 95.
    // From offset 100 only 5 * 512 + 85 bytes remain.
    FakeSource src(100, 185);  // an image of 512 x 100 + 185 bytes
    CDiskHandle disk;
    ASSERT_TRUE(OpenPartImage(GetScanPart(), disk));
    std::vector<std::byte> buffer(8192);
    const DataRunList runs = {run(95, 10)};
    EXPECT_EQ(ReadRunsData(disk, runs, 0, buffer, 5 * 512 + 185), 5u * 512 + 185) << "ends in the tail";
    EXPECT_EQ(ReadRunsData(disk, runs, 100, buffer, 8000), 5u * 512 + 85) << "runs past the tail";
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.bytes.data() + 95 * 512 + 100, 5 * 512 + 85));
    CloseDisk(disk);
}

TEST(ReadFoundFileDataTest, BoundedByTheCapAndTheNodeSize) {
    FakeSource src(200);
    CFileNode node{};
    node.size = 1000;
    const DataRunList runs = {run(20, 10)};
    CDiskHandle disk;
    ASSERT_TRUE(OpenPartImage(GetScanPart(), disk));
    std::vector<std::byte> buffer(4096);
    // A request over kMaxFoundFileRead, or an empty buffer, reads nothing at all.
    EXPECT_EQ(ReadFoundFileData(node, buffer, disk, runs, 0, kMaxFoundFileRead + 1), 0u);
    EXPECT_EQ(ReadFoundFileData(node, {}, disk, runs, 0, 100), 0u);
    // The run holds 5120 bytes, but node.size of 1000 ends the file first; from offset 900 that
    // leaves 100.
    EXPECT_EQ(ReadFoundFileData(node, buffer, disk, runs, 0, 4096), 1000u) << "not past the node's size";
    EXPECT_EQ(ReadFoundFileData(node, buffer, disk, runs, 900, 4096), 100u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.at(20, 1000).data() + 900, 100));
    CloseDisk(disk);
}

// The reader the engine gets through the found-files services (the NTFS
// change journal reads its windows with it) is the real one.
TEST(ReadNodeFileTest, TheServicesReadANodesWindow) {
    FakeSource src(200);
    SetUpEngine();
    // A carved node with one run from startLba 20, by its size of 3000 bytes.
    model_test::PartBuilder b("X", kFsCarved);
    const std::uint32_t id = b.file(kRootNodeId, u"clip.bin", 3000);
    CFileNode* node = GetFileNode(b.part, id);
    node->startLba = 20;
    std::vector<std::uint8_t> buffer(4096, 0x5A);
    EXPECT_EQ(foundFiles()->ReadNodeFile(buffer.data(), buffer.size(), *node, b.part, 0), 3000u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.at(20, 3000).data(), 3000));
    EXPECT_EQ(foundFiles()->ReadNodeFile(buffer.data(), buffer.size(), *node, b.part, 1000), 2000u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.at(20, 3000).data() + 1000, 2000));
    EXPECT_EQ(foundFiles()->ReadNodeFile(buffer.data(), 100, *node, b.part, 0), 100u) << "bounded by the buffer";
    // A null buffer gives 0; an offset equal to the size is past the end.
    EXPECT_EQ(foundFiles()->ReadNodeFile(nullptr, 100, *node, b.part, 0), 0u);
    EXPECT_EQ(foundFiles()->ReadNodeFile(buffer.data(), buffer.size(), *node, b.part, 3000), 0u) << "past its end";
}

// A volume parsed without a scan (the partition-open worker, fsprobe) has
// no scan record: its own record names the device.
TEST(ReadNodeFileTest, WithoutAScanTheRecordsOwnDeviceIsRead) {
    FakeSource src(200);
    SetUpEngine();
    model_test::PartBuilder b("X", kFsCarved);
    // The record names the scan part's device itself, and StoreScanPart(CPartInfo{}) then clears
    // the scan record. The read can only go through openPath; clearing it at the end leaves no
    // device.
    b.part.openPath = GetScanPart().openPath;
    b.part.sectorCount = 200;
    StoreScanPart(CPartInfo{});
    const std::uint32_t id = b.file(kRootNodeId, u"clip.bin", 3000);
    CFileNode* node = GetFileNode(b.part, id);
    node->startLba = 20;
    std::vector<std::uint8_t> buffer(4096, 0x5A);
    EXPECT_EQ(foundFiles()->ReadNodeFile(buffer.data(), buffer.size(), *node, b.part, 1000), 2000u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.at(20, 3000).data() + 1000, 2000));
    b.part.openPath.clear();
    EXPECT_EQ(foundFiles()->ReadNodeFile(buffer.data(), buffer.size(), *node, b.part, 0), 0u) << "no device at all";
}

TEST(ReadPreviewDataTest, TheHeadOfAModelsNode) {
    FakeSource src(200);
    model_test::setUpConfig();
    model_test::ModelWithViews m;
    // The model is rebuilt empty before the part is added, so kFirstPartitionIndex refers to this
    // part.
    m.model.Rebuild(nullptr, false);
    model_test::PartBuilder b("X", kFsFoundFat32);  // a found volume without a FAT: one run
    const std::uint32_t id = b.file(kRootNodeId, u"photo.jpg", 1000);
    GetFileNode(b.part, id)->startLba = 20;
    m.add(b);
    std::vector<std::byte> buffer(4096, std::byte{0x5A});
    EXPECT_EQ(ReadPreviewData(m.model, kFirstPartitionIndex, id, buffer, 600), 600u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), src.at(20, 600).data(), 600));
    EXPECT_EQ(buffer[600], std::byte{0x5A});
    EXPECT_EQ(ReadPreviewData(m.model, kFirstPartitionIndex, id, buffer, 4096), 1000u) << "the node's size";
    // 0x4000001 is one byte over 64 MiB, which ReadPreviewData refuses.
    EXPECT_EQ(ReadPreviewData(m.model, kFirstPartitionIndex, id, buffer, 0x4000001), 0u) << "over 64 MB";
    EXPECT_EQ(ReadPreviewData(m.model, kFirstPartitionIndex, id + 1, buffer, 600), 0u) << "no such node";

    // Whether the device was read tells a loss from nothing to read: a
    // sector the medium does not give ends the read after the bytes before
    // it; without the node or the device nothing was read.
    src.disk->failAt(21 * 512, platform::IoFailure::Media, EIO);
    struct Case {
        const char* what;
        std::uint32_t node;
        bool device;
        std::uint64_t bytes;
        bool deviceRead;
    };
    const Case cases[] = {{"a bad sector 512 bytes in", id, true, 512, true},
                          {"no such node", id + 1, true, 0, false},
                          {"no device", id, false, 0, false}};
    for (const Case& c : cases) {
        // The cleared scan record is not restored, so this case must stay last in the table.
        if (!c.device)
            StoreScanPart(CPartInfo{});
        const PreviewHead head = ReadPreviewHead(m.model, kFirstPartitionIndex, c.node, buffer, 1000);
        EXPECT_EQ(head.bytes, c.bytes) << c.what;
        EXPECT_EQ(head.deviceRead, c.deviceRead) << c.what;
    }
}

}  // namespace
