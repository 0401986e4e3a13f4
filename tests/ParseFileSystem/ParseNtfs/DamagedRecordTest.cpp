// Damaged FILE records, run lists and index blocks: the decoders must give a
// clean answer for anything, never read outside the bytes given (run these
// under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "NtfsBuilder.h"
#include "ParseFileSystem/ParseNtfs/DataRuns.h"
#include "ParseFileSystem/ParseNtfs/FileRecord.h"
#include "ParseFileSystem/ParseNtfs/FoundRecord.h"
#include "ParseFileSystem/ParseNtfs/ScanLinks.h"

namespace {

using namespace ntfs_test;

std::vector<std::array<std::uint8_t, 1024>> seeds() {
    std::vector<std::array<std::uint8_t, 1024>> out;
    out.push_back(RecordBuilder(300, 1)
                      .standardInfo(1, 2)
                      .fileName(5, u"file.bin", 1)
                      .nonResidentData(runList({{3, 100}, {4, -20}, {2, 0}, {9, 7000}}), 50000, 65536)
                      .build());
    out.push_back(RecordBuilder(301, 3)
                      .standardInfo(1, 2)
                      .fileName(5, u"DIR~1", 2)
                      .fileName(5, u"directory", 1)
                      .indexAllocation(runList({{1, 500}}))
                      .build());
    out.push_back(RecordBuilder(302, 1).standardInfo(1, 2).fileName(5, u"small.txt", 3).residentData(Bytes(300, 'q')).build());
    return out;
}

TEST(DamagedRecordTest, MutatedAndTruncatedRecordsNeverReadOutside) {
    CPartInfo part;
    part.startLba = 2048;
    auto boot = makeBootSector({});
    std::copy(boot.begin(), boot.end(), part.bootSector.begin());
    std::mt19937 rng(12345);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    // Fields whose damage matters most: the first-attribute offset, and the
    // lengths, value offsets and run-list offsets of the attributes.
    const std::size_t hot[] = {0x14, 0x15, 0x3C, 0x3D, 0x48, 0x4C, 0x9C, 0xA0, 0xAC, 0xB0, 0xB8, 0xD8, 0xF8, 0x100};
    const auto base = seeds();
    int parsed = 0;
    for (int iter = 0; iter < 30000; ++iter) {
        auto rec = base[pick(static_cast<std::uint32_t>(base.size()))];
        unsigned flips = 1 + pick(12);
        for (unsigned i = 0; i < flips; ++i) {
            std::size_t at = pick(3) == 0 ? hot[pick(std::size(hot))] : pick(1024);
            rec[at] = static_cast<std::uint8_t>(pick(4) == 0 ? 0xFF : pick(256));
        }
        std::size_t end = pick(4) == 0 ? pick(1025) : 1024;
        // A heap copy of exactly `end` bytes, so any read past it is caught.
        std::vector<std::uint8_t> bytes(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(end));
        ByteView view = asBytes(bytes.data(), bytes.size());

        CFileNode node{};
        if (ntfs::ParseFileRecord(part, view, node, {})) {
            ++parsed;
            ASSERT_NE(node.name, nullptr);
            ASSERT_LT(node.id, 2000000u);
            ASSERT_LE(node.startCluster, 1023u);
            DataRunList runs;
            if (ntfs::GetNtfsNodeRuns(part, node, runs)) {
                for (const CDataRun& r : runs)
                    ASSERT_TRUE(r.hole || r.startLba >= part.startLba);
            }
        }
        FreeFileNode(&node);

        ntfs::CFoundFileRecInfo info;
        if (ntfs::SummariseFoundRecord(view, info)) {
            ASSERT_NE(info.name, nullptr);
            ASSERT_LE(info.runListLength, 1023u);
        }
        ntfs::FreeFoundFileRecInfo(info);

        std::uint32_t parent = 0;
        (void)ntfs::GetIndxParentRef(view, parent);
        DataRunList runs;
        (void)ntfs::MappingPairsToRuns(view.subspan(std::min<std::size_t>(end, pick(1024))), runs);
    }
    (void)ntfs::TakeIndexAllocLbas();
    EXPECT_GT(parsed, 1000);  // the mutations leave plenty of records readable
}

}  // namespace
