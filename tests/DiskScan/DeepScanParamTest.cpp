/*
 * Tests how deep-scan settings are built from a partition record and a stored global, and how free
 * memory gates classification of big disks. Each InitDeepScanParam call also stores its result as
 * the global, and a stored global overrides the mode defaults. EditDeepScanParam reads the record
 * set by StoreScanPart. The globals FollowUpQueueing and ClassifyAllowed are put back at the end
 * of the tests that change them, so later tests start from known values.
 */
#include "DiskScan/DeepScanParam.h"

#include <gtest/gtest.h>

#include "Base/TaggedMemory.h"
#include "DiskScan/ChunkQueue.h"

namespace {

// The device ends exactly where the record ends, so the record's range is also the whole device.
CPartInfo record(std::uint64_t start, std::uint64_t count, std::uint32_t mode = 1) {
    CPartInfo p;
    p.startLba = start;
    p.sectorCount = count;
    p.deviceSectorCount = start + count;
    p.recoveryMode = mode;
    return p;
}

class DeepScanParamTest : public ::testing::Test {
protected:
    // Clears the stored global before and after each test, so one test's settings never reach
    // another.
    void SetUp() override { ResetDeepScanParam(); }
    void TearDown() override { ResetDeepScanParam(); }
};

TEST_F(DeepScanParamTest, DefaultsBecomeTheGlobalSettings) {
    for (std::uint32_t mode : {1u, 2u, 5u, 8u}) {
        SCOPED_TRACE(mode);
        ResetDeepScanParam();
        CDeepScanParam p;
        InitDeepScanParam(mode, p, record(2048, 1000, mode));
        EXPECT_EQ(p.ScanStartLba, 2048u);
        EXPECT_EQ(p.ScanSectorCount, 1000u);
        EXPECT_EQ(p.PriorityStartLba, 2048u);
        EXPECT_EQ(p.PrioritySectorCount, 0u);
        // Only modes 2 and 5 align file starts and use ShowAllFiles 2; modes 1 and 8 leave
        // alignment off.
        const bool bounded = mode == 2 || mode == 5;
        EXPECT_EQ(p.AlignFileStarts, bounded ? 1 : 0);
        EXPECT_EQ(p.ShowAllFiles, bounded ? 2 : 1);
        // Sums check several flags at once: all five scan flags are 1, the three listed after them
        // are 0, and the last two are 1.
        EXPECT_EQ(p.ScanFat + p.ScanNtfs + p.ScanExfat + p.ScanGpt + p.PreciseOffice, 5);
        EXPECT_EQ(p.ReReadFailed + p.RepairNames + p.DropDuplicates, 0);
        EXPECT_EQ(p.ShowWhileScanning + p.SmartScan, 2);
        EXPECT_TRUE(IsDeepScanParamSet());
        EXPECT_EQ(GetDeepScanParam(), p);
    }
}

TEST_F(DeepScanParamTest, GlobalSettingsTakeTheRecordsRangeAndKeepAPriorityRangeInsideIt) {
    struct Case {
        std::uint64_t prioStart, prioCount;
        bool kept;
    };
    const Case cases[] = {
        {1000, 500, true},
        {1000, 1000, true},    // ends exactly at the record's end
        {999, 10, false},      // starts before
        {1500, 501, false},    // ends past
        {1000, ~0ull, false},  // a count that would wrap
    };
    for (const Case& c : cases) {
        CDeepScanParam stored;
        stored.PriorityStartLba = c.prioStart;
        stored.PrioritySectorCount = c.prioCount;
        stored.DropDuplicates = 3;
        SetDeepScanParam(stored);
        CDeepScanParam p;
        InitDeepScanParam(2, p, record(1000, 1000, 2));
        EXPECT_EQ(p.ScanStartLba, 1000u);
        EXPECT_EQ(p.ScanSectorCount, 1000u);
        EXPECT_EQ(p.DropDuplicates, 3);
        // Mode 2 would default this to 1, so 0 shows the stored global was used instead.
        EXPECT_EQ(p.AlignFileStarts, 0);  // the global's, not the mode's default
        EXPECT_EQ(p.PriorityStartLba, c.kept ? c.prioStart : 1000u) << c.prioStart;
        EXPECT_EQ(p.PrioritySectorCount, c.kept ? c.prioCount : 0u) << c.prioStart;
    }
}

TEST_F(DeepScanParamTest, EditShowsTheDialogOnlyWhenAsked) {
    StoreScanPart(record(0, 0xA000000));
    FollowUpQueueing = 0;
    // With no callback, the record's range is stored as the global and FollowUpQueueing is set to
    // 1.
    EditDeepScanParam();
    EXPECT_EQ(FollowUpQueueing.load(), 1u);
    EXPECT_TRUE(IsDeepScanParamSet());
    EXPECT_EQ(GetDeepScanParam().ScanSectorCount, 0xA000000u);

    ResetDeepScanParam();
    CDeepScanParam shown;
    bool called = false;
    EditDeepScanParam([&](CDeepScanParam& p) {
        called = true;
        shown = p;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(shown.ScanSectorCount, 0xA000000u);
    // Restores FollowUpQueueing so it does not leak into later tests.
    FollowUpQueueing = 0;
}

TEST(ClassifyMemory, BigDisksNeedFreeMemory) {
    struct Case {
        std::uint32_t availableMB;
        std::uint64_t gib;
        bool allowed;
    };
    const Case cases[] = {
        {500, 519, true}, {500, 520, false}, {501, 520, true},     {1000, 1199, true},
        {1000, 1200, false}, {1001, 1200, true}, {64000, 2299, true}, {64000, 2300, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyFitsMemory(c.availableMB, c.gib << 21), c.allowed) << c.availableMB << " " << c.gib;

    CheckMemoryForDisk(record(0, 1));
    EXPECT_EQ(ClassifyAllowed.load(), 1u);
    CheckMemoryForDisk(record(0, 3000ull << 21));
    std::uint32_t total = 0, available = 0;
    // A 3000 GiB disk clears ClassifyAllowed only when the memory query succeeds; if it fails, the
    // flag stays 1.
    EXPECT_EQ(ClassifyAllowed.load(), GetPhysMemoryMB(total, available) ? 0u : 1u);
    ClassifyAllowed = 1;
}

}  // namespace
