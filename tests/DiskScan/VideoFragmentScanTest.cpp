// The fragment scan's block walk and the sample-chain validator, on blocks
// and ranges built in memory.
#include "DiskScan/VideoFragmentScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/ReadRing.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/Validators/SampleChains.h"
#include "DiskScan/Validators/VideoLists.h"
#include "DiskScan/VideoReassembly.h"
#include "tests/support/MockFoundFiles.h"

namespace {

using Bytes = std::vector<std::byte>;

// Writes in place without growing b: the caller must have sized b to hold at + 4 bytes.
void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::byte>(v >> (24 - 8 * i));
}
// Writes in place like putBe32; b must already hold at + t.size() bytes.
void putText(Bytes& b, std::size_t at, std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i)
        b[at + i] = static_cast<std::byte>(t[i]);
}

// Samples of the given lengths back to back from `at`, filled with a byte
// that never makes a plausible length.
std::size_t putSamples(Bytes& b, std::size_t at, std::initializer_list<std::uint32_t> lengths, bool padded = false) {
    // Each sample is a 4-byte big-endian length followed by that many 0xAB bytes; the return value
    // is the position just past the last sample.
    for (std::uint32_t l : lengths) {
        putBe32(b, at, l);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 4 + l),
                  std::byte{0xAB});
        // Padded, the next length field is rounded up to a multiple of 8: at + l + 11 is at + 4 +
        // l + 7, so sample 10001 at 4096 ends at 14101 and the next field starts at 14104.
        at = padded ? (at + l + 11) & ~std::size_t{7} : at + 4 + l;
    }
    return at;
}

// ---- sample chains ----

TEST(SampleChains, ChainStopsTwoSamplesBeforeItsEnd) {
    // Six samples from byte 100 give four links, because each link needs the two samples after it
    // to be valid too.
    Bytes b(400000, std::byte{0xAB});
    putSamples(b, 100, {10000, 20000, 9000, 30000, 12000, 15000});
    std::vector<validators::CSampleLink> chain;
    ASSERT_TRUE(validators::IsSampleChain(50, b, 100, chain));
    ASSERT_EQ(chain.size(), 4u) << "each sample needs the two after it";
    EXPECT_EQ(chain[0].lba, 50u);
    EXPECT_EQ(chain[0].sectorOffset, 100u);
    // A link's length counts the 4-byte length field with the data: 10000 + 4.
    EXPECT_EQ(chain[0].length, 10004u);
    // The second link starts at byte 100 + 10004 = 10104, which is sector 50 + 19 with offset 376
    // in that sector.
    EXPECT_EQ(chain[1].lba, 50u + (100 + 10004) / 512);
    EXPECT_EQ(chain[1].sectorOffset, (100 + 10004) % 512);
}

// The middle sample's length is checked at both sides of each bound: 8192 and 0x200000 break the
// chain, 8193 and 0x1FFFFF do not, so both bounds are excluded from the accepted range.
TEST(SampleChains, LengthBoundsAreExcluded) {
    struct Case {
        std::uint32_t middle;
        bool chains;
    };
    for (const Case c : {Case{8192, false}, Case{8193, true}, Case{0x1FFFFF, true}, Case{0x200000, false}}) {
        Bytes b(0x300000, std::byte{0xAB});
        putSamples(b, 0, {10000, c.middle, 10000, 10000});
        std::vector<validators::CSampleLink> chain;
        validators::IsSampleChain(0, b, 0, chain);
        EXPECT_EQ(chain.size() >= 2, c.chains) << c.middle;
    }
}

// Samples start at 0, 10004 and 20008. Cutting two bytes leaves the third length field but not its
// data, and only the first link survives; cutting to 20000 removes the third field, and no chain
// is found at all.
TEST(SampleChains, LengthFieldsPastTheDataBreakTheChain) {
    Bytes b(100000, std::byte{0xAB});
    const std::size_t end = putSamples(b, 0, {10000, 10000, 10000});
    b.resize(end - 2);  // the third sample's data cut; its field still inside
    std::vector<validators::CSampleLink> chain;
    validators::IsSampleChain(0, b, 0, chain);
    EXPECT_EQ(chain.size(), 1u);
    b.resize(20000);  // the third length field gone
    chain.clear();
    EXPECT_FALSE(validators::IsSampleChain(0, b, 0, chain));
}

class SampleRange : public ::testing::Test {
protected:
    // The soft configuration is reset and marked loaded so the validator reads only values a test
    // sets; TearDown resets it again for the next test.
    void SetUp() override {
        ResetSoftCfgForTests();
        SoftCfgLoaded = 1;
    }
    void TearDown() override { ResetSoftCfgForTests(); }

    // Validates a range at LBA 1000 over `b` (the device ends with it).
    validators::Answer validate(const Bytes& b, std::vector<std::vector<std::uint32_t>>& lists) {
        // The candidate's data starts at its own LBA 1000 and endLba is set to that LBA plus the
        // buffer's sectors, so the range ends with the device.
        validators::Candidate c;
        c.typeId = 203;
        c.startLba = 1000;
        const validators::Answer a =
            validators::ValidateAvcDataRange(c, {b, 1000, 1000 + b.size() / 512});
        lists.clear();
        // When the answer carries a list array, each list's five tail bytes must equal the low
        // bytes of its first five offsets. The array is freed here, so callers only get the copied
        // offsets; lists is cleared even when no array came back.
        if (auto* array = static_cast<CVideoListArray*>(c.detail)) {
            for (std::uint32_t i = 0; i < array->count; ++i) {
                const CVideoOffsetList* l = array->lists()[i];
                lists.emplace_back(l->offsets(), l->offsets() + l->count);
                for (std::uint32_t k = 0; k < 5; ++k)
                    EXPECT_EQ(l->tail()[k], l->offsets()[k] & 0xFF);
            }
            FreeVideoListArray(array);
        }
        return a;
    }
};

// Seven samples from 777 give five links; the six at 2000000 give only four and no list. The
// offsets add each link's length: 777, +10004, +30008, +39012, +69016.
TEST_F(SampleRange, ChainsOfFiveOrMoreBecomeOneListEach) {
    Bytes b(4 * 1024 * 1024, std::byte{0xAB});
    putSamples(b, 777, {10000, 20000, 9000, 30000, 12000, 15000, 11000});
    putSamples(b, 2000000, {10000, 10000, 10000, 10000, 10000, 10000});  // 4 elements: too short
    std::vector<std::vector<std::uint32_t>> lists;
    ASSERT_EQ(validate(b, lists), validators::Answer::Found);
    ASSERT_EQ(lists.size(), 1u) << "the tail of a chain is not searched again";
    EXPECT_EQ(lists[0], (std::vector<std::uint32_t>{777, 777 + 10004, 777 + 30008, 777 + 39012, 777 + 69016}));

    Bytes noise(4 * 1024 * 1024, std::byte{0xAB});
    // A buffer of 0xAB only: every length read is 0xABABABAB, outside the accepted range, so
    // nothing chains.
    EXPECT_EQ(validate(noise, lists), validators::Answer::Invalid);
}

// The same eight-byte-aligned chain is found or refused depending only on the "Default-Key:"
// value: 104 and 18 find it, 3 and 16 do not.
TEST_F(SampleRange, PaddedChainsCountOnlyInEditions4And18) {
    Bytes b(2 * 1024 * 1024, std::byte{0xAB});
    putSamples(b, 4096, {10001, 20003, 9005, 30007, 12001, 15003, 11005, 13001}, true);
    std::vector<std::vector<std::uint32_t>> lists;
    struct Case {
        const char* key;
        validators::Answer answer;
    };
    for (const Case c : {Case{"3", validators::Answer::Invalid}, Case{"104", validators::Answer::Found},
                         Case{"18", validators::Answer::Found}, Case{"16", validators::Answer::Invalid}}) {
        SetCfgValue(SoftCfgTable(), "Default-Key:", c.key);
        EXPECT_EQ(validate(b, lists), c.answer) << c.key;
    }
}

// ---- the block walk ----

class FragmentBlock : public ::testing::Test {
protected:
    // The LBA that the slot's trailer gives the block, checked as the start of every record below.
    static constexpr std::uint64_t kLba = 16384;
    void SetUp() override {
        BuildFileTypeTable();
        // Both the sector index and the chunk map are sized for eight scan chunks.
        ASSERT_TRUE(SectorIndex().Alloc(8 * kScanChunkSize));
        ScanChunks().NewMap(8 * kScanChunkSize);
        ClearPendingFiles();
        // 0x55 fill matches none of the box, sample or pattern checks, so only the bytes a test
        // writes make records.
        slot.assign(kRingSlotSize, std::byte{0x55});
        SetRingSlotTrailer(slot, kLba, 1);
    }
    void TearDown() override {
        ClearPendingFiles();
        FreeReadWindow();
        FreeSectorIndex();
        ScanChunks().Free();
    }
    // Each scan checks that the window was handled, that its chunk is marked scanned and that all
    // 16384 sectors were counted, then returns every record in the index.
    std::vector<CSectorInfo> scan(FragmentSwitches sw = {}) {
        FragmentScanContext ctx;
        ctx.switches = sw;
        CProgressInfo stats{};
        stats.kind = 2;
        EXPECT_EQ(ScanFragmentWindow(slot, ctx, stats), 1);
        EXPECT_EQ(ScanChunks().State(kLba), kChunkScanned);
        EXPECT_EQ(stats.scan.sectorsHandled, 16384u);
        std::vector<CSectorInfo> out;
        SectorIndex().Collect(out, nullptr);
        return out;
    }
    // Writes a box header: a big-endian size, then the 4-character type.
    void box(std::size_t at, std::uint32_t size, std::string_view type) {
        putBe32(slot, at, size);
        putText(slot, at + 4, type);
    }
    Bytes slot;
};

// Only a sector-start ftyp below 511 bytes and above zero is kept. An mdat with size 1 takes its
// real size from the 8 bytes after its type, 0x00000001_40000000 = 0x140000000, and keeps its
// exact byte position although its record's LBA is its sector's.
TEST_F(FragmentBlock, BoxHeadersGiveRecordsOnlyWhereTheyMay) {
    box(512 * 3, 32, "ftyp");          // sector start: kept
    box(512 * 5 + 100, 32, "ftyp");    // inside a sector: none
    box(512 * 7, 511, "ftyp");         // too big: none
    box(512 * 9, 510, "ftyp");         // kept
    box(512 * 11, 0, "ftyp");          // zero size: none
    box(512 * 13 + 3, 0x2000000, "moov");  // too big: none
    box(512 * 15 + 200, 1, "mdat");    // 64-bit size after the type
    putBe32(slot, 512 * 15 + 208, 1);
    putBe32(slot, 512 * 15 + 212, 0x40000000);
    const std::vector<CSectorInfo> records = scan();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].typeId, 200);
    EXPECT_EQ(records[0].lba, kLba + 3);
    EXPECT_EQ(records[0].size, 32u);
    EXPECT_EQ(records[1].lba, kLba + 9);
    EXPECT_EQ(records[2].typeId, 202);
    EXPECT_EQ(records[2].lba, kLba + 15);
    const auto* mdat = records[2].detailAs<CMdatDetail>();
    ASSERT_NE(mdat, nullptr);
    EXPECT_EQ(mdat->position, (kLba + 15) * 512 + 200);
    EXPECT_EQ(mdat->boxSize, 0x140000000ull);
}

// With all switches off the patterns make no records. With the three switches on: 204 lists only
// the 4-aligned 0x24 word, 205 lists the length-2 word and 206 lists the 00 00 01 run.
TEST_F(FragmentBlock, PatternListsFollowTheirSwitches) {
    putBe32(slot, 4000, 2);       // a length of 2: an access-unit delimiter's
    putBe32(slot, 4100, 0x24);    // aligned
    putBe32(slot, 4201, 0x28);    // unaligned: not a 204 position
    slot[4300] = std::byte{0};
    slot[4301] = std::byte{0};
    slot[4302] = std::byte{1};
    EXPECT_TRUE(scan().empty()) << "all switches off: no pattern records";

    // Freed and reallocated so the second scan starts with an empty index.
    SectorIndex().Free();
    ASSERT_TRUE(SectorIndex().Alloc(8 * kScanChunkSize));
    FragmentSwitches on;
    on.sample01 = on.sample02 = on.sample20 = true;
    const std::vector<CSectorInfo> records = scan(on);
    auto listOf = [&](std::uint8_t type) {
        for (const CSectorInfo& r : records)
            if (r.typeId == type) {
                // Each pattern record holds one list, at the block's LBA and with result 5.
                const CVideoOffsetList* l = r.detailAs<CVideoListArray>()->lists()[0];
                EXPECT_EQ(r.lba, kLba);
                EXPECT_EQ(r.result, 5);
                return std::vector<std::uint32_t>(l->offsets(), l->offsets() + l->count);
            }
        return std::vector<std::uint32_t>{};
    };
    EXPECT_EQ(listOf(204), (std::vector<std::uint32_t>{4100}));
    EXPECT_EQ(listOf(205), (std::vector<std::uint32_t>{4000}));
    // 00 00 01 at 4300, and inside the 2 and 0x24 words' zeros? No: 00 00 00 02.
    EXPECT_EQ(listOf(206), (std::vector<std::uint32_t>{4300}));
}

// A JPEG header at the block's first byte gives a type 46 record at kLba, and the sample-size
// switch adds a 203 record at the same LBA with result 6. Finishing the 203 candidate must update
// the 203 record only, so records at one LBA are told apart by type.
TEST_F(FragmentBlock, SampleRangeWaitsAndIsMatchedByTypeBesideAPhoto) {
    // A JPEG header in the block's first sector: its record shares the LBA.
    for (std::uint8_t i = 0; std::uint8_t v : {0xFF, 0xD8, 0xFF, 0xE0})
        slot[i++] = std::byte{v};
    FragmentSwitches on;
    on.sampleSize = true;
    std::vector<CSectorInfo> records = scan(on);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].typeId, 46);
    EXPECT_EQ(records[1].typeId, 203);
    EXPECT_EQ(records[1].result, 6);
    const std::vector<CFoundFileInfo> pending = PendingFilesCopy();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back().typeId, 203);
    EXPECT_EQ(pending.back().firstNeededLba, kLba);
    // The pending range needs 0x10000 sectors from its start, beyond the block that was scanned.
    EXPECT_EQ(pending.back().lastNeededLba, kLba + 0xFFFF);

    CSectorInfo done;
    done.typeId = 203;
    done.result = 5;
    done.lba = kLba;
    FinishPendingFile(done);
    records.clear();
    SectorIndex().Collect(records, nullptr);
    EXPECT_EQ(records[0].typeId, 46) << "the photo's record is not the range's";
    EXPECT_EQ(records[1].result, 5);
}

// The pending file needs sectors 0 to 0xFFFF, but the image and the partition hold only 8192
// sectors; settling must validate over what exists, turn the index's result 6 into 5 and empty the
// pending list.
TEST_F(FragmentBlock, CandidatesStillWaitingWhenTheReadingEndsSettle) {
    // A sample range whose later chunks never came (a read failed): it is
    // validated over what the device holds up to the scanned range's end.
    Bytes image(4 * 1024 * 1024, std::byte{0xAB});
    putSamples(image, 1000, {10000, 20000, 9000, 30000, 12000, 15000, 11000});
    const std::string path = ::testing::TempDir() + "settle.img";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    CSectorInfo waiting;
    waiting.typeId = 203;
    waiting.result = 6;
    waiting.lba = 0;
    SectorIndex().InsertSectorInfos(0, {waiting});
    CFoundFileInfo range;
    range.typeId = 203;
    range.result = ValidateResult::NeedMore;
    range.readLength = validators::kSampleRangeBytes;
    range.firstNeededLba = 0;
    range.lastNeededLba = 0xFFFF;
    AddPendingFile(range);
    CPartInfo part;
    part.openPath = path;
    // 4 MiB gives 8192 sectors, well short of the pending file's lastNeededLba.
    part.sectorCount = image.size() / 512;
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(path, disk));
    SettlePendingVideoCandidates(part, &disk);
    CloseDisk(disk);
    std::remove(path.c_str());
    EXPECT_EQ(PendingFileCount(), 0u);
    std::vector<CSectorInfo> records;
    SectorIndex().Collect(records, nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, 5) << "settled, not left at its first result";
    ASSERT_NE(records[0].detailAs<CVideoListArray>(), nullptr);
    EXPECT_EQ(records[0].detailAs<CVideoListArray>()->lists()[0]->offsets()[0], 1000u);
}

// Only records with result 5 that stand for a file are passed on: the found moov and the photo.
// The waiting 201 and the 202 record are skipped.
TEST(AddFragmentScanFiles, FoundMoovsAndPhotosAreShownWhileScanning) {
    BuildFileTypeTable();
    testing_support::MockFoundFiles files;
    std::vector<CFileNode> shown;
    EXPECT_CALL(files, AddFragmentResult(::testing::_)).WillRepeatedly([&](const CFileNode& n) {
        CFileNode copy = n;
        copy.name = nullptr;  // the caller frees its name
        shown.push_back(copy);
    });
    CMoovDetail* moov = NewMoovDetail();
    moov->creationTime = PackDateTime(3, 2, 2024, 14, 15, 0);
    AppendOffsetList(moov->samples, MakeSampleOffsetList({48, 9000, 20000, 31000, 47000}, 5));
    std::vector<CSectorInfo> records(4);
    records[0].typeId = 201;
    records[0].result = 5;
    records[0].lba = 0x1234;
    // The record owns the moov detail through this deleter, which keeps moov alive for the checks
    // after AddFragmentScanFiles.
    records[0].detail = AdoptDetail(moov, [](void* p) { FreeMoovDetail(static_cast<CMoovDetail*>(p)); });
    records[1].typeId = 46;
    records[1].result = 5;
    records[1].lba = 0x2000;
    records[1].size = 70000;
    records[2].typeId = 201;
    records[2].result = 3;  // still waiting: not shown
    records[3].typeId = 202;
    records[3].result = 5;  // no file of its own
    AddFragmentScanFiles(records);
    ASSERT_EQ(shown.size(), 2u);
    // A moov record is shown as type 67 with parent 67, its size taken from its last sample offset
    // and its ctime from the moov's creation time.
    EXPECT_EQ(shown[0].typeId, 67);
    EXPECT_EQ(shown[0].parentId, 67u);
    EXPECT_EQ(shown[0].size, 47000u) << "the last sample's offset";
    EXPECT_EQ(shown[0].ctime, moov->creationTime);
    EXPECT_EQ(shown[1].typeId, 46);
    EXPECT_EQ(shown[1].size, 70000u);
    EXPECT_EQ(shown[1].startLba, 0x2000u);
}

}  // namespace
