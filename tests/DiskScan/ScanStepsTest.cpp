/*
 * Tests the per-sector scan steps. The signature step matches a sector against the file-type
 * catalogue, calls that type's validator, and keeps, drops or defers the candidate. A deferred
 * candidate, once finished, rewrites its record in the sector index. The structure step classifies
 * partition-table, GPT and directory sectors and records the plausible ones. GPT partition starts
 * are queued as chunks to scan. Validators, parser checks and scan hooks are replaced by scripted
 * functions that the fixtures put back in teardown, so each case decides exactly what a step is
 * told.
 */
#include "DiskScan/ScanSteps.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "Base/DiskHandle.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ParserTests.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/ValidatorDispatch.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"

namespace {

using Sector = std::array<std::byte, 512>;

// Copies n bytes to offset `at` of a zeroed sector.
Sector sectorWith(const char* bytes, std::size_t n, std::size_t at = 0) {
    Sector s{};
    std::memcpy(s.data() + at, bytes, n);
    return s;
}

// The block is this single sector at lba, so block and sector coincide.
ScanSectorContext contextFor(const Sector& s, std::uint64_t lba) {
    ScanSectorContext ctx;
    ctx.block = s;
    ctx.blockLba = lba;
    ctx.lba = lba;
    ctx.sector = s;
    return ctx;
}

// What the stand-in validator of type 46 answers next.
struct Script {
    // What the validator returns, the type it leaves in the candidate and the size it reports.
    ValidateResult result;
    std::int32_t typeAfter;
    std::uint64_t size;
};
// File-scope so that the plain function `scripted` can read what each case set.
Script script;

// Writes the scripted type and size into the candidate. For NeedMore it also asks for the sector
// 100 past the start, so the candidate has a range to wait for.
ValidateResult scripted(CFoundFileInfo& info, ByteView, std::uint64_t) {
    info.typeId = script.typeAfter;
    info.size = script.size;
    if (script.result == ValidateResult::NeedMore) {
        info.firstNeededLba = info.startLba + 100;
        info.lastNeededLba = info.startLba + 100;
    }
    return script.result;
}

class SignatureStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildFileTypeTable();
        // The old validator of type 46 is kept so that teardown can put it back.
        previous = OverrideValidator(46, scripted);
        ClearPendingFiles();
    }
    void TearDown() override {
        OverrideValidator(46, previous);
        ClearPendingFiles();
    }
    ValidatorFn previous = nullptr;
};

// Found is recorded as 5, NeedMore as 3 and Invalid as 6, and a validator that changes the type
// (46 to 49) changes the record too. The types labelled video record and structure are dropped
// when invalid. A pending video record is dropped from the output, yet it stays in the pending
// list. A pending structure is kept and stays pending. A zero sector matches nothing and gives
// None.
TEST_F(SignatureStepTest, KeepsCatalogueTypesWhateverTheValidatorSaid) {
    struct Case {
        const char* name;
        Script script;
        SignatureOutcome outcome;
        std::uint8_t typeId, result;
        std::size_t pending;
    };
    const Case cases[] = {
        {"found", {ValidateResult::Found, 46, 1234}, SignatureOutcome::Kept, 46, 5, 0},
        {"needs more", {ValidateResult::NeedMore, 46, 0}, SignatureOutcome::Kept, 46, 3, 1},
        {"invalid", {ValidateResult::Invalid, 46, 0}, SignatureOutcome::Kept, 46, 6, 0},
        {"became another type", {ValidateResult::Found, 49, 10}, SignatureOutcome::Kept, 49, 5, 0},
        {"video record, invalid", {ValidateResult::Invalid, 200, 0}, SignatureOutcome::Dropped, 0, 0, 0},
        {"video record, found", {ValidateResult::Found, 200, 0}, SignatureOutcome::Kept, 200, 5, 0},
        {"video record, pending", {ValidateResult::NeedMore, 201, 0}, SignatureOutcome::Dropped, 0, 0, 1},
        // A directory run going on into the next chunk: kept (and counted)
        // now, settled when that chunk comes.
        {"structure, pending", {ValidateResult::NeedMore, 231, 0}, SignatureOutcome::Kept, 231, 3, 1},
        {"structure, invalid", {ValidateResult::Invalid, 231, 0}, SignatureOutcome::Dropped, 0, 0, 0},
    };
    const Sector jpeg = sectorWith("\xFF\xD8\xFF\xE0", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so that PendingFileCount shows only this case's candidate.
        ClearPendingFiles();
        script = c.script;
        CSectorInfo record;
        EXPECT_EQ(SignatureStep(contextFor(jpeg, 700), record), c.outcome);
        EXPECT_EQ(record.typeId, c.typeId);
        EXPECT_EQ(record.result, c.result);
        if (c.outcome == SignatureOutcome::Kept) {
            EXPECT_EQ(record.lba, 700u);
            EXPECT_EQ(record.size, c.script.size);
        }
        EXPECT_EQ(PendingFileCount(), c.pending);
    }
    CSectorInfo record;
    // No record is made when the sector matches no signature.
    EXPECT_EQ(SignatureStep(contextFor(Sector{}, 700), record), SignatureOutcome::None);
}

TEST_F(SignatureStepTest, FinishedCandidateUpdatesItsRecordInTheIndex) {
    CPartInfo part;
    // The index is sized from the stored part, so the part must be stored before AllocSectorIndex.
    part.deviceSectorCount = 4 * 16384;
    StoreScanPart(part);
    ASSERT_TRUE(AllocSectorIndex());
    CSectorInfo waiting;
    waiting.typeId = 46;
    waiting.result = 3;
    waiting.lba = 700;
    InsertSectorInfos(0, {waiting});

    CFoundFileInfo info;
    info.typeId = 46;
    info.result = ValidateResult::Found;
    info.startLba = 700;
    info.size = 5000;
    // The record waiting with result 3 at LBA 700 is found by type and LBA and rewritten to result
    // 5 with the validator's size.
    FinishPendingCandidate(info);
    CSectorInfo out;
    ASSERT_TRUE(FindSectorInfo(out, 700));
    EXPECT_EQ(out.result, 5);
    EXPECT_EQ(out.size, 5000u);
    FreeSectorIndex();
}

class StructureStepTest : public ::testing::Test {
protected:
    // The parser checks are copied whole, and teardown also resets the hooks, so replaced lambdas
    // do not reach later tests.
    void SetUp() override { saved = parserTests(); }
    void TearDown() override {
        parserTests() = saved;
        ResetScanHooks();
    }
    ParserTests saved;
};

TEST_F(StructureStepTest, RecordsByKind) {
    // The MBR check takes the first byte 0x33. A "DIRS" sector is kind 229 and accepted; any other
    // sector gets 234 and is refused.
    parserTests().checkMbr = [](ByteView s) { return s[0] == std::byte{0x33}; };
    parserTests().fatDirKind = [](ByteView s, std::uint8_t& kind) {
        kind = std::memcmp(s.data(), "DIRS", 4) == 0 ? 229 : 234;
        return kind == 229;
    };
    int gptQueued = 0;
    scanHooks().queueGptPartitionStarts = [&](const ScanSectorContext&) { ++gptQueued; };

    Sector mbr = sectorWith("\x33\xC0", 2);
    mbr[510] = std::byte{0x55};
    mbr[511] = std::byte{0xAA};
    const Sector gpt = sectorWith("EFI PART", 8);
    const Sector dir = sectorWith("DIRS", 4);
    Sector badDir = sectorWith("DIRS", 4);
    badDir[28] = std::byte{5};  // a file of 5 bytes that starts at cluster 0
    const Sector indx = sectorWith("INDX", 4);
    Sector file = sectorWith("FILE", 4);
    file[20] = std::byte{56};
    file[25] = std::byte{1};   // 256 bytes used
    file[29] = std::byte{4};   // 1024 allocated
    file[56] = std::byte{0x10};

    struct Case {
        const char* name;
        const Sector* sector;
        std::uint64_t lba;
        std::uint8_t kind;
        bool recorded;
        bool sectorCopy;
    };
    // The mbr sector is 221 at LBA 0 and 222 elsewhere, both with the whole sector copied as
    // detail. The GPT signature is recorded as 232 only at LBA 1. A directory sector is recorded
    // only when plausible, while INDX and FILE sectors lacking a named entry or attributes return
    // their kind with no record.
    const Case cases[] = {
        {"MBR at LBA 0", &mbr, 0, 221, true, true},
        {"EBR elsewhere", &mbr, 63, 222, true, true},
        {"GPT header at LBA 1", &gpt, 1, 232, true, false},
        {"GPT signature elsewhere", &gpt, 2, 234, false, false},
        {"FAT directory with its summary", &dir, 9, 229, true, false},
        {"implausible FAT directory", &badDir, 9, 229, false, false},
        {"INDX without a named entry", &indx, 9, 225, false, false},
        {"FILE record without attributes", &file, 9, 224, false, false},
        {"zeros", nullptr, 9, 234, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sector zeros{};
        std::vector<CSectorInfo> records;
        EXPECT_EQ(StructureStep(contextFor(c.sector ? *c.sector : zeros, c.lba), records), c.kind);
        ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
        if (!c.recorded)
            continue;
        EXPECT_EQ(records[0].typeId, c.kind);
        EXPECT_EQ(records[0].lba, c.lba);
        EXPECT_EQ(records[0].result, 0);
        if (c.sectorCopy) {
            ASSERT_NE(records[0].detail, nullptr);
            EXPECT_EQ(std::memcmp(records[0].detail.get(), c.sector->data(), 512), 0);
        }
    }
    // Only the GPT header at LBA 1 queued partition starts.
    EXPECT_EQ(gptQueued, 1);

    std::vector<CSectorInfo> records;
    EXPECT_EQ(StructureStep(contextFor(dir, 9), records), 229);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_NE(records[0].detail, nullptr);
    // A plausible directory keeps its summary as detail; the "DIRS" sector counts one entry.
    EXPECT_EQ(records[0].detailAs<fat::CFatDirSectorInfo>()->entries, 1);
    // A FILE record inside a known $MFT run is skipped altogether.
    scanHooks().fileRecordInKnownMftRun = [](const ScanSectorContext&) { return true; };
    // With the hook answering true, even the kind is not returned.
    EXPECT_EQ(StructureStep(contextFor(file, 9), records), kSectorNone);
}

// A GPT header queues the chunks where the device's partitions start, the
// entry read last first; empty entries and starts outside the range queue
// nothing.
TEST(GptPartitionStarts, QueueTheChunksOfTheTablesEntries) {
    constexpr std::uint64_t C = kScanChunkSize;
    // The process id in the name keeps parallel runs apart.
    const auto path = std::filesystem::temp_directory_path() / ("gpt-" + std::to_string(::getpid()) + ".img");
    {
        std::ofstream out(path, std::ios::binary);
        // Writes each entry's 8-byte first LBA at offset 32 of a 128-byte entry, in an array at
        // LBA 2. Entry 2 stays empty, and entry 3 starts at 40 chunks, past the 8-chunk device.
        const std::pair<int, std::uint64_t> entries[] = {{0, 2048}, {1, 5 * C + 7}, {3, 40 * C}};
        for (auto [entry, first] : entries) {
            out.seekp(static_cast<std::streamoff>(2 * 512 + entry * 128 + 32));
            out.write(reinterpret_cast<const char*>(&first), 8);
        }
    }
    // Sized to 8 chunks of 512-byte sectors, and zero apart from the entries.
    std::filesystem::resize_file(path, 8 * C * 512);
    CDiskHandle disk;
    ASSERT_TRUE(OpenDisk(path.string(), disk));

    CPartInfo part;
    part.deviceSectorCount = part.sectorCount = 8 * C;
    ScanChunks().NewMap(part.deviceSectorCount);
    ScanChunks().SetRange(part);
    // Global, and set back to 0 after the check.
    FollowUpQueueing = 1;
    const Sector header{};
    // The header sector itself is all zeros; the partition entries are read from the disk that the
    // context points to.
    ScanSectorContext ctx = contextFor(header, 3 * C);
    ctx.disk = &disk;
    QueueGptPartitionStarts(ctx);
    // Entry 1 (5 chunks + 7) queues chunk 5C ahead of entry 0's chunk 0, since the entry read last
    // is queued first. The empty entry and the one outside the range add nothing.
    EXPECT_EQ(ScanChunks().QueueCopy(), (std::vector<std::uint64_t>{5 * C, 0}));

    FollowUpQueueing = 0;
    ScanChunks().Free();
    CloseDisk(disk);
    std::filesystem::remove(path);
}

}  // namespace
