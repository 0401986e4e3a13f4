/*
 * Tests what happens around the end of a scan. They cover when the offer to save scan data appears
 * and what accepting it, declining it or a failed save leads to, and the rule that bars saving a
 * system volume that holds the program. They also cover the read-error and parse-loss boxes,
 * language-text filling, the scan record's small-read mode and deep-scan range, the deposits of
 * parse statistics, and the order in which previews are emptied at session start and end. Elapsed
 * time comes from a manual clock and message boxes from fake app services, so every value is
 * scripted. The scan part, counters and flags the tests set are process-wide, so tests put them
 * back when they finish.
 */
#include "DiskScan/ScanSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Base/AppState.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/ReadRing.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ScanClock.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/SectorInfo.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "Platform/Clock.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/MockFoundFiles.h"

namespace {

using testing::NiceMock;
using testing::Return;

// Gives each offer test a manual clock, a stored part of exactly 64 chunks, texts for the save
// question and the failed-save box, and a program that is not ending. The fakes are members, so
// they live for the whole test.
class SaveOffer : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual clock must be in place before ScanClock() is started, so that advance() alone
        // decides the active and paused seconds.
        platform::setClock(&clock);
        // Cleared so that no test starts with the program marked as ending. The first offer test
        // shows that an ending program gets no offer.
        app_state::setProgramEnding(false);
        for (auto [k, v] : {std::pair{"IfSaveScanData", "save?"}, {"Yes", "Y"}, {"No", "N"},
                            {"SaveScanDataFailed", "save failed"}})
            SetLangText(k, v);
        CPartInfo part;
        // 64 chunks, matching the 64-entry chunk map that scanFor builds.
        part.sectorCount = 64 * kScanChunkSize;
        part.deviceSectorCount = part.sectorCount;
        StoreScanPart(part);
    }
    void TearDown() override {
        // Drops the chunk map that SetScanChunkMap built, so the next test starts without it.
        ScanChunks().Free();
        ClearLangTexts();
        platform::setClock(nullptr);
    }
    // A scan of `seconds` (of which `paused` paused) with `scanned` chunks
    // scanned and one handed out.
    void scanFor(std::uint32_t seconds, std::uint32_t paused, std::size_t scanned) {
        // The first `scanned` chunks are marked scanned, the rest unread and the last one handed
        // out. For example, scanFor(300, 0, 13) gives 13 scanned, 50 unread and 1 handed out.
        std::vector<std::uint8_t> map(64, kChunkNotRead);
        std::fill_n(map.begin(), scanned, kChunkScanned);
        map[63] = kChunkHandedOut;
        SetScanChunkMap(map, 0, 0, 63 * kScanChunkSize);
        ScanClock().Start();
        // The clock runs seconds - paused while active and then `paused` while paused. For
        // example, {400, 100} gives 300 s of scanning inside 400 s in all.
        clock.advance((seconds - paused) * 1000);
        ScanClock().Pause();
        clock.advance(paused * 1000);
        ScanClock().Resume();
    }
    // True if any recorded box asked the save question, whatever its buttons.
    bool offered() {
        for (const auto& box : app.messageBoxes())
            if (box.text == "save?")
                return true;
        return false;
    }

    platform::ManualClock clock;
    testing_support::FakeAppServices app;
    testing_support::RecordingReportSink reports;
    NiceMock<testing_support::MockFoundFiles> files;
};

// The offer needs 300 active seconds and 13 scanned chunks, and each case sits on one side of an
// edge. 299 s gets no offer, 12 chunks gets none, and 400 s with 101 paused leaves 299 active and
// gets none. 400 s with 100 paused leaves 300 and is offered, while an ending program is never
// offered.
TEST_F(SaveOffer, NeedsFiveMinutesAndMoreThanTwelveChunks) {
    struct Case {
        std::uint32_t seconds, paused;
        std::size_t chunks;
        bool ending;
        bool offered;
    };
    const Case cases[] = {
        {300, 0, 13, false, true},  {300, 0, 12, false, false}, {299, 0, 13, false, false},
        {400, 101, 13, false, false}, {400, 100, 13, false, true}, {300, 0, 13, true, false},
    };
    for (const Case& c : cases) {
        // A fresh FakeAppServices per case keeps each case's boxes apart; the check reads local's
        // boxes, not the fixture's.
        testing_support::FakeAppServices local;
        app_state::setProgramEnding(c.ending);
        scanFor(c.seconds, c.paused, c.chunks);
        AskSaveScanData();
        bool shown = false;
        for (const auto& box : local.messageBoxes())
            shown |= box.text == "save?" && box.first == "Y" && box.second == "N";
        EXPECT_EQ(shown, c.offered) << c.seconds << " " << c.paused << " " << c.chunks;
    }
    // Put back so that teardown and later tests do not see an ending program.
    app_state::setProgramEnding(false);
}

TEST_F(SaveOffer, PauseInProgressDoesNotCountAndHandedOutChunksGoBackToUnread) {
    scanFor(300, 0, 13);
    ScanClock().Pause();
    // An open pause of 10 s: the clock shows 310 s, but the open pause is left out of the scanning
    // time just as a closed one is.
    clock.advance(10'000);
    // 310 s on the clock, 10 of them paused now: still 300 s of scanning.
    EXPECT_CALL(files, StartSaveScanState()).WillOnce(Return(true));
    // Answer 1 accepts the offer, as the single StartSaveScanState call expected above shows.
    app.scriptMessageBoxAnswers({1});
    AskSaveScanData();
    EXPECT_TRUE(offered());
    // The chunk that was handed out when the scan stopped goes back to unread, so a later scan
    // reads it again.
    EXPECT_EQ(ScanChunks().State(63 * kScanChunkSize), kChunkNotRead);
    // Exactly one event of code 22 is reported, carrying the scan's whole minutes: 300 s gives 5.
    ASSERT_EQ(reports.eventsWithCode(22).size(), 1u);
    EXPECT_EQ(reports.eventsWithCode(22)[0].text, "Scan minute: 5");
    // A save that starts shows no second box, only the question.
    EXPECT_EQ(app.messageBoxes().size(), 1u);
}

TEST_F(SaveOffer, FailedSaveIsToldAndNoMeansNoSave) {
    scanFor(600, 0, 20);
    EXPECT_CALL(files, StartSaveScanState()).WillOnce(Return(false));
    // The first answer accepts and the save start returns false; the scripted 0 is the No that the
    // second call receives.
    app.scriptMessageBoxAnswers({1, 0});
    AskSaveScanData();
    ASSERT_EQ(app.messageBoxes().size(), 2u);
    // The failure is told in a box of its own, right after the question.
    EXPECT_EQ(app.messageBoxes()[1].text, "save failed");
    // WillOnce fails the test if a declined offer started a save again.
    AskSaveScanData();  // answered No: StartSaveScanState is not called again
}

TEST_F(SaveOffer, ToolSwitchOffersEveryScanWhateverItsLength) {
    // With the switch on, a 5-second scan of one chunk is offered, far below both limits.
    SetScanSaveOfferAlways(true);
    scanFor(5, 0, 1);
    EXPECT_CALL(files, StartSaveScanState()).WillOnce(Return(true));
    app.scriptMessageBoxAnswers({1});
    AskSaveScanData();
    // Turned off again so that later tests get the usual limits.
    SetScanSaveOfferAlways(false);
    EXPECT_TRUE(offered());
}

// In these cases saving is refused only when both flags are true and the size is at most
// 0x38400000 + 0x1FFFFF sectors. 0x38600000 and 2^32 are allowed, and either flag false allows
// even 0x1000 sectors.
TEST(SaveOfferRule, SystemVolumeWithTheProgramOnItUpTo450GiB) {
    struct Case {
        bool scanOnSystem, programOnSystem;
        std::uint64_t sectors;
        bool allowed;
    };
    const Case cases[] = {
        {true, true, 0x38400000, false},        {true, true, 0x38400000 + 0x1FFFFF, false},
        {true, true, 0x38600000, true},         {true, true, 1ull << 32, true},
        {true, false, 0x1000, true},            {false, true, 0x1000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanSaveAllowedFor(c.scanOnSystem, c.programOnSystem, c.sectors), c.allowed) << std::hex
                                                                                               << c.sectors;
}

// Every sector lost is told, with its size; a USB or removable disk adds
// the hint about its connection, an image file never does.
TEST(ReadErrorReport, EverySectorLostIsTold) {
    // The template takes the failure count and then a size string; the second text is the hint
    // about the connection.
    SetLangText("ScanEncountErr", "%u failed, %s lost");
    SetLangText("MaybeUsbPoorContact", "check the cable");
    struct Case {
        std::uint64_t failed, total;
        bool usbDisk;            // else an image file
        std::uint32_t removable; // the record's flag (a small image has it too)
        const char* shown;       // null: nothing
    };
    // Each failed sector counts as 512 bytes: 1 gives 512(B) and 16384 give 8.00(MB). No failures
    // means no box and no event, whatever the total, even a total of zero. Only a device whose
    // identity gives a USB bus adds the hint; removable 1 without that identity adds none.
    const Case cases[] = {
        {1, 1ull << 31, false, 0, "1 failed, 512(B) lost"},
        {0, 100, false, 0, nullptr},
        {0, 0, false, 0, nullptr},
        {16384, 163840, true, 1, "16384 failed, 8.00(MB) lost\ncheck the cable"},
        {16384, 163840, false, 1, "16384 failed, 8.00(MB) lost"},
    };
    for (const Case& c : cases) {
        testing_support::FakeAppServices app;
        testing_support::RecordingReportSink reports;
        testing_support::FakeBlockBackend backend;
        // A 4096-byte device at the path the stored part opens; the case decides whether its
        // identity names the USB bus.
        auto disk = backend.add("/dev/sdx", std::vector<std::byte>(4096));
        if (c.usbDisk) {
            platform::DeviceIdentity id;
            id.bus = platform::BusType::Usb;
            disk->setIdentity(id);
        }
        CPartInfo part;
        part.openPath = "/dev/sdx";
        part.removable = c.removable;
        StoreScanPart(part);
        // The counters are globals read by ReportScanReadErrors, which is why they are zeroed
        // after the loop.
        ScanSectorReadFails = c.failed;
        ScanSectorReads = c.total;
        ReportScanReadErrors();
        if (!c.shown) {
            EXPECT_TRUE(app.messageBoxes().empty()) << c.failed << "/" << c.total;
            EXPECT_TRUE(reports.events().empty());
            continue;
        }
        ASSERT_EQ(app.messageBoxes().size(), 1u);
        EXPECT_EQ(app.messageBoxes()[0].text, c.shown);
        ASSERT_EQ(reports.eventsWithCode(23).size(), 1u);
        // The event carries the raw counts as failed / total, not the size.
        EXPECT_EQ(reports.eventsWithCode(23)[0].text,
                  "Disk scan error: " + std::to_string(c.failed) + " / " + std::to_string(c.total));
    }
    // Clears the part and counters so that later tests do not see this failing scan.
    StoreScanPart(CPartInfo{});
    ScanSectorReadFails = 0;
    ScanSectorReads = 0;
    ClearLangTexts();
}

// A structure that broke (a folder's chain) lost entries though no sector
// failed: it is told in the box as the lost sectors are, and counts as a
// loss for a run that compares two readings.
TEST(ParseReadLossReport, BrokenStructuresAreToldWithoutLostSectors) {
    SetLangText("ParseReadLost", "%u sectors (%s) lost");
    SetLangText("ParseStructureBroken", "broken");
    SetLangText("ParseLostList", "lost:");
    CPartInfo part;
    StoreScanPart(part);
    // A sector loss has 2 sectors and no reason; the chain losses have no sectors and a reason. 2
    // sectors show as 1.00(KB), 512 bytes each.
    const ParseReadLoss sector{"folder", 7, 1000, 2, {}};
    const ParseReadLoss chain{"folder", 8, 2000, 0, "its cluster chain breaks after 1 cluster"};
    const ParseReadLoss chain2{"folder", 9, 3000, 0, "its cluster chain breaks after 2 clusters"};
    struct Case {
        const char* name;
        std::vector<ParseReadLoss> losses;
        const char* shown;  // null: no box
        std::uint64_t counted;
    };
    // The same broken chain noted twice is listed and counted once, and with no lost sectors the
    // box opens with the broken text in place of a count. Sectors and two chains list three
    // bullets, a reason after a colon, and count 3. Nothing noted shows no box, even after the
    // earlier cases, so a report consumes the losses noted before it.
    const Case cases[] = {
        {"one broken, noted twice", {chain, chain}, "broken\nlost:\n\u2022 folder: its cluster chain breaks after 1 cluster", 1},
        {"sectors and two broken", {sector, chain, chain2},
         "2 sectors (1.00(KB)) lost\nlost:\n\u2022 folder\n\u2022 folder: its cluster chain breaks after 1 cluster\n"
         "\u2022 folder: its cluster chain breaks after 2 clusters",
         3},
        {"nothing", {}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::FakeAppServices app;
        for (const ParseReadLoss& l : c.losses)
            NoteParseReadLoss(l);
        // The reported total is cumulative, so each case measures the difference across one
        // report.
        const std::uint64_t before = ReportedParseReadLosses();
        (void)ReportParseReadLosses();
        EXPECT_EQ(ReportedParseReadLosses() - before, c.counted);
        if (!c.shown) {
            EXPECT_TRUE(app.messageBoxes().empty());
            continue;
        }
        ASSERT_EQ(app.messageBoxes().size(), 1u);
        EXPECT_EQ(app.messageBoxes()[0].text, c.shown);
    }
    ClearLangTexts();
}

// Arguments fill %u, %d and %s in order, and %% becomes one %. After the given arguments run out,
// the remaining specifiers stay as written, and a lone trailing % stays as it is.
TEST(LangTextFill, ArgumentsInOrderAndNothingReadPastThem) {
    EXPECT_EQ(FillLangText("%u of %s", {"3", "x"}), "3 of x");
    EXPECT_EQ(FillLangText("%d%% %s %s %n %x", {"5", "a"}), "5% a %s %n %x");
    EXPECT_EQ(FillLangText("trailing %", {}), "trailing %");
}

// Small reads are on only for a removable device below 20 * 2^32 device sectors. The cases bracket
// that edge by one sector, and a fixed device never gets them.
TEST(ScanRecord, SmallReadsForRemovableDisksBelow40TiB) {
    struct Case {
        std::uint32_t removable;
        std::uint64_t deviceSectors;
        std::uint32_t small;
    };
    const Case cases[] = {{1, 1000, 1}, {1, (20ull << 32) - 1, 1}, {1, 20ull << 32, 0}, {0, 1000, 0}};
    for (const Case& c : cases) {
        CPartInfo part;
        part.removable = c.removable;
        part.deviceSectorCount = c.deviceSectors;
        SetScanPart(part);
        EXPECT_EQ(SmallReadMode.load(), c.small);
    }
    // SmallReadMode is global and the last case leaves it 0 anyway, but it is zeroed for later
    // tests.
    SmallReadMode = 0;
}

TEST(ScanRecord, SettingsDialogWritesItsRangeIntoTheRecord) {
    CPartInfo part;
    part.startLba = 0;
    part.sectorCount = 1000;
    part.removable = 1;
    // Storing a removable part of 1000 sectors also switches small reads on, which is why
    // SmallReadMode is zeroed at the end.
    SetScanPart(part);
    CDeepScanParam param;
    param.ScanStartLba = 100;
    param.ScanSectorCount = 200;
    // Copies the dialog's start and count into the stored part and marks the parameters as set;
    // ResetDeepScanParam undoes the mark.
    ApplyDeepScanSettings(param);
    EXPECT_EQ(GetScanPart().startLba, 100u);
    EXPECT_EQ(GetScanPart().sectorCount, 200u);
    EXPECT_TRUE(IsDeepScanParamSet());
    EXPECT_EQ(GetDeepScanParam().ScanStartLba, 100u);
    ResetDeepScanParam();
    SmallReadMode = 0;
}

TEST(ParseStatisticsTest, NodeCountsReachTheDisplayAsKindOne) {
    // Counts start from zero, and any earlier deposit is removed so that TakeProgressInfo sees
    // only this test's.
    StartParseStatistics();
    ClearProgressInfo();
    // Five nodes give 2 files, 1 folder, 1 deleted file and 1 deleted folder in the record.
    for (NodeKind kind : {kKindFile, kKindFile, kKindFolder, kKindDeletedFile, kKindDeletedFolder}) {
        CFileNode node{};
        node.setKind(kind);
        CountFoundNodeState(node);
    }
    const CProgressInfo p = ParseStatisticsRecord();
    EXPECT_EQ(p.kind, kProgressParse);
    EXPECT_EQ(p.parse.filesFound, 2u);
    EXPECT_EQ(p.parse.foldersFound, 1u);
    EXPECT_EQ(p.parse.deletedFilesFound, 1u);
    EXPECT_EQ(p.parse.deletedFoldersFound, 1u);
    CProgressInfo shown;
    // The display gets the deposit made at the first count, when one file was known; while it
    // waits it is not replaced by later counts.
    ASSERT_TRUE(TakeProgressInfo(shown));
    EXPECT_EQ(shown.kind, kProgressParse);
    EXPECT_EQ(shown.parse.filesFound, 1u);  // the first deposit; later ones waited for the display
    // A new start zeroes the counts.
    StartParseStatistics();
    EXPECT_EQ(ParseStatisticsRecord().parse.filesFound, 0u);
    ClearProgressInfo();
}

}  // namespace

namespace {

// A scan's start empties the preview list and cache before the model is
// rebuilt (no old request or payload lands on the new scan's nodes), and
// its end does the same before the model is cleared.
TEST(ScanSessionPreviews, StartAndEndEmptyTheQueueAndTheCacheFirst) {
    CPartInfo part;
    // Four chunks of device, enough for the session to start.
    part.sectorCount = 4 * kScanChunkSize;
    part.deviceSectorCount = part.sectorCount;
    StoreScanPart(part);
    NiceMock<testing_support::MockFoundFiles> files;
    // Passed to StartScanSession, which hands the same word to Rebuild.
    platform::StatusWord state{platform::kStatusRunning};
    {
        // On start the queue is emptied before the cache and both before Rebuild; InSequence fails
        // the test on any other order.
        testing::InSequence order;
        EXPECT_CALL(files, ClearPreviewQueue());
        EXPECT_CALL(files, ClearPreviewCache());
        EXPECT_CALL(files, Rebuild(&state));
    }
    ASSERT_TRUE(StartScanSession(state));
    // Checks the start's calls and drops them, so that the end's expectations stand alone.
    testing::Mock::VerifyAndClearExpectations(&files);
    {
        // The end empties the cache before the queue, and both before Clear.
        testing::InSequence order;
        EXPECT_CALL(files, ClearPreviewCache());
        EXPECT_CALL(files, ClearPreviewQueue());
        EXPECT_CALL(files, Clear());
    }
    // Marked done by hand, since nothing else would mark the ring.
    ReadRing().SetReaderDone();  // no reader thread ran
    EndScanSession(platform::kStatusFinished);
    // Clears the stored part for later tests.
    StoreScanPart(CPartInfo{});
}

}  // namespace
