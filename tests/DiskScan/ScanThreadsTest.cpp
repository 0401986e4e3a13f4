// Whole scans through the real reader, read ring and handler, headless: the
// application services and the found-files model are test doubles, devices
// are a sparse image file or in-memory disks that can fail or vanish.
#include "DiskScan/ScanThreads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "Base/AppState.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/ReadRing.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "Base/ThreadTrace.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/LiveFoundFiles.h"
#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSession.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/ValidatorDispatch.h"
#include "Platform/Clock.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/ImageScan.h"
#include "tests/support/MockFoundFiles.h"

namespace {

using namespace std::chrono_literals;
using testing::_;
using testing::Invoke;
using testing::IsEmpty;
using testing::NiceMock;
using testing::Return;
using testing::SizeIs;

constexpr std::uint64_t C = kScanChunkSize;

std::vector<std::uint64_t> seq(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

bool startsWith(ByteView sector, const char* tag) {
    return sector.size() >= 4 && std::memcmp(sector.data(), tag, 4) == 0;
}

CPartInfo imagePart(const std::string& path, std::uint64_t sectors) {
    return testing_support::imageFileRecord(path, "disk", sectors);
}

class ScanRun : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        ResetScanHooks();
        // The post-scan and the live display have tests of their own; these
        // look at the threads.
        scanHooks().handFoundInfo = nullptr;
        scanHooks().showFoundFilesNow = nullptr;
        ResetDeepScanParam();
        app_state::setProgramEnding(false);
        for (auto [k, v] : {std::pair{"OpenFileFailed", "cannot open"}, {"DevSizeErr", "bad size"},
                            {"ScanEncountErr", "%u sectors (%s) failed"}, {"ScanEncountErrOne", "%u sector (%s) failed"}, {"LoadSaveDataFailed", "load failed"}})
            SetLangText(k, v);
        // Every block the handler walks, in order, checked against its stamp
        // where the device is stamped.
        scanHooks().resolvePending = [this](ByteView block, std::uint64_t lba) {
            std::lock_guard lock(mutex);
            order.push_back(lba / C);
            if (auto stamp = testing_support::StampedLba(block, 0); stamp && *stamp != lba)
                wrongData = true;
        };
    }
    void TearDown() override {
        EXPECT_TRUE(threads.Join(30s));
        EXPECT_EQ(LiveThreadCount(), 0);
        ResetScanHooks();
        ResetDeepScanParam();
        ClearLangTexts();
        FreeSectorIndex();
        platform::setClock(nullptr);
    }

    void run(const CPartInfo& part, const CDeepScanParam* param = nullptr) {
        SetScanPart(part);
        if (param)
            SetDeepScanParam(*param);
        else
            EditDeepScanParam();
        ASSERT_TRUE(threads.Start(state));
        ASSERT_TRUE(threads.Join(60s));
    }

    std::vector<std::uint64_t> blocksWalked() {
        std::lock_guard lock(mutex);
        return order;
    }
    std::vector<std::uint32_t> mainMessages() {
        std::vector<std::uint32_t> out;
        for (const auto& m : app.messages())
            if (m.view == 0)
                out.push_back(m.message);
        return out;
    }

    platform::ManualClock clock;  // the fixed sleeps return at once
    testing_support::FakeAppServices app;
    NiceMock<testing_support::MockFoundFiles> files;
    platform::StatusWord state{platform::kStatusStopRequested};
    std::mutex mutex;
    std::vector<std::uint64_t> order;
    bool wrongData = false;
    CScanThreads threads;
};

// A sparse image of 1 GiB with a few marked sectors; the recognisers are
// stand-ins that find "SIGN" sectors as carved photos and "BOOT" sectors as
// NTFS boot sectors.
class SparseImageScan : public ScanRun {
protected:
    void SetUp() override {
        ScanRun::SetUp();
        path = std::filesystem::temp_directory_path() /
               ("scan-sparse-" + std::to_string(::getpid()) + ".img");
        {
            std::ofstream out(path, std::ios::binary);
            for (auto [lba, tag] : marks) {
                out.seekp(static_cast<std::streamoff>(lba * 512));
                out.write(tag, 4);
            }
        }
        std::filesystem::resize_file(path, kImageSectors * 512);

        scanHooks().matchSignature = [](const ScanSectorContext& ctx, CSectorInfo& r) {
            if (!startsWith(ctx.sector, "SIGN"))
                return SignatureOutcome::None;
            r.typeId = 46;
            r.result = 5;
            r.lba = ctx.lba;
            r.size = 4;
            r.detail = AdoptTaggedDetail(MemAlloc(280, 48));
            return SignatureOutcome::Kept;
        };
        scanHooks().classifyStructure = [](const ScanSectorContext& ctx, std::vector<CSectorInfo>& records) {
            if (!startsWith(ctx.sector, "BOOT"))
                return std::uint8_t{kSectorNone};
            CSectorInfo r;
            r.typeId = kSectorNtfsBoot;
            r.lba = ctx.lba;
            records.push_back(r);
            return std::uint8_t{kSectorNtfsBoot};
        };
    }
    void TearDown() override {
        ScanRun::TearDown();
        std::filesystem::remove(path);
    }

    static constexpr std::uint64_t kImageSectors = 1ull << 21;  // 1 GiB: 128 chunks
    const std::vector<std::pair<std::uint64_t, const char*>> marks = {
        {5, "SIGN"}, {41 * C + 100, "SIGN"}, {127 * C + 16383, "SIGN"}, {40 * C + 7, "BOOT"}, {90 * C, "BOOT"}};
    std::filesystem::path path;
};

TEST_F(SparseImageScan, ReadsEveryChunkOnceInOrderAndFinishes) {
    EXPECT_CALL(files, Rebuild(_)).Times(1);
    EXPECT_CALL(files, Clear()).Times(1);
    EXPECT_CALL(files, AddHandScanResults(_, IsEmpty())).Times(1);
    // The word while the results go into the model: 0, between the two messages.
    std::vector<std::int32_t> statesSeen;
    app.onMainMessage([&](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        statesSeen.push_back(state.load());
        return 1;
    });

    CDeepScanParam param;
    param.ScanSectorCount = kImageSectors;
    param.PriorityStartLba = 40 * C + 5;
    param.PrioritySectorCount = C;  // chunks 40 and 41 first
    run(imagePart(path.string(), kImageSectors), &param);

    std::vector<std::uint64_t> expected = {40, 41};
    for (std::uint64_t i : seq(0, 127))
        if (i != 40 && i != 41)
            expected.push_back(i);
    EXPECT_EQ(blocksWalked(), expected);
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    EXPECT_EQ(mainMessages(), (std::vector<std::uint32_t>{WM_SCANHAND_START, WM_SCANHAND_END}));
    EXPECT_EQ(statesSeen, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(ScanCompleted.load(), 1u);
    EXPECT_EQ(ScanChunkReads.load(), 128u);
    EXPECT_EQ(ScanChunkReadFails.load(), 0u);
    EXPECT_TRUE(app.messageBoxes().empty());

    const CProgressInfo stats = LastScanStatistics();
    EXPECT_EQ(stats.kind, kProgressScan);
    EXPECT_EQ(stats.scan.sectorsToScan, kImageSectors);
    EXPECT_EQ(stats.scan.sectorsHandled, kImageSectors);
    EXPECT_EQ(stats.scan.filesFound, 3u);
    EXPECT_EQ(stats.scan.ntfsBootSectors, 2u);

    // The index holds every find; the session's buffers are gone.
    EXPECT_EQ(SectorIndex().RecordCount(), 5u);
    CSectorInfo found;
    ASSERT_TRUE(FindSectorInfo(found, 127 * C + 16383));
    EXPECT_EQ(found.typeId, 46);
    EXPECT_NE(found.detail, nullptr);
    EXPECT_EQ(ScanChunks().MapSize(), 0u);
    EXPECT_FALSE(ReadRing().Exists());
    // The walk filled the fill map: a 4-byte file ends in word 2 of its sector.
    EXPECT_TRUE(IsSectorFillExact(5, 4));
    EXPECT_FALSE(IsSectorFillExact(5, 6));
}

// An in-memory disk of eight chunks (the ring's size), each sector stamped
// with its LBA.
class FakeDiskScan : public ScanRun {
protected:
    static const std::vector<std::byte>& image() {
        static const std::vector<std::byte> stamped = testing_support::LbaStampedImage(kSectors);
        return stamped;
    }
    void SetUp() override {
        ScanRun::SetUp();
        disk = backend.add("fake0", image());
    }
    void TearDown() override {
        ScanRun::TearDown();
        EXPECT_FALSE(wrongData);
    }
    // A scan of the first `sectors` of a disk so long, paused while the
    // reader is inside its first read.
    void startScanPausedInItsFirstRead(std::uint64_t sectors) {
        if (sectors != kSectors)
            disk = backend.add("fake0", testing_support::LbaStampedImage(sectors));
        disk->hold();
        SetScanPart(imagePart("fake0", sectors));
        EditDeepScanParam();
        ASSERT_TRUE(threads.Start(state));
        for (int i = 0; i < 30000 && disk->reads().empty(); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(disk->reads().empty());
        state = platform::kStatusPaused;
        disk->release();
    }
    static constexpr std::uint64_t kSectors = 8 * C;
    testing_support::FakeBlockBackend backend;
    std::shared_ptr<testing_support::FakeDisk> disk;
};

TEST_F(FakeDiskScan, DeviceLostAndAnsweredRetryStillReadsEveryChunk) {
    disk->failAt(5 * C * 512 + 4096, platform::IoFailure::Gone, ENODEV);
    int asked = 0;
    app.onMainMessage([&](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message == WM_READ_RETRY) {
            ++asked;
            backend.add("fake0", image());  // plugged in again
        }
        return 1;
    });
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(1);
    run(imagePart("fake0", kSectors));

    EXPECT_EQ(asked, 1);
    EXPECT_EQ(blocksWalked(), seq(0, 7));
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    // The chunk read after the reconnection counts once, as read: no error report.
    EXPECT_EQ(ScanChunkReads.load(), 8u);
    EXPECT_EQ(ScanChunkReadFails.load(), 0u);
    EXPECT_TRUE(app.messageBoxes().empty());
    EXPECT_EQ(LastScanStatistics().scan.sectorsHandled, kSectors);
}

// A chunk is read whole, but only its sectors inside the scanned record
// count as handled: a small image or a range inside a chunk ends at its own
// size, not at the chunk's.
TEST_F(FakeDiskScan, OnlyTheRecordsSectorsCountAsHandled) {
    struct Case {
        const char* what;
        std::uint64_t deviceSectors, start, count;
    };
    for (const Case& c : {Case{"an image of 78 sectors", 78, 0, 78}, Case{"an image of half a chunk", C / 2, 0, C / 2},
                          Case{"a range inside a chunk", kSectors, 100, C / 2},
                          Case{"a range across a chunk's edge", kSectors, 3 * C - 100, 300}}) {
        SCOPED_TRACE(c.what);
        disk = backend.add("fake0", testing_support::LbaStampedImage(c.deviceSectors));
        CPartInfo part = imagePart("fake0", c.deviceSectors);
        if (c.count != c.deviceSectors) {
            part.startLba = c.start;
            part.sectorCount = c.count;
            part.deviceKind = kDevRegion;
        }
        run(part);
        EXPECT_EQ(state.load(), platform::kStatusFinished);
        EXPECT_EQ(LastScanStatistics().scan.sectorsToScan, c.count);
        EXPECT_EQ(LastScanStatistics().scan.sectorsHandled, c.count);
    }
}

TEST_F(FakeDiskScan, DeviceLostAndAnsweredCancelStopsWithoutResults) {
    disk->failAt(5 * C * 512, platform::IoFailure::Gone, ENODEV);
    app.onMainMessage([&](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message == WM_READ_RETRY)
            state = platform::kStatusStopRequested;
        return 1;
    });
    EXPECT_CALL(files, Clear()).Times(1);  // the session still ends
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(0);
    run(imagePart("fake0", kSectors));

    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    EXPECT_EQ(mainMessages(), (std::vector<std::uint32_t>{WM_READ_RETRY}));
    for (std::uint64_t chunk : blocksWalked())
        EXPECT_LT(chunk, 5u);
    EXPECT_EQ(ScanCompleted.load(), 0u);
}

TEST_F(FakeDiskScan, NoWindowToAskAboutALostDeviceStopsTheScan) {
    disk->vanish();
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(0);
    run(imagePart("fake0", kSectors));
    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    EXPECT_EQ(mainMessages(), (std::vector<std::uint32_t>{WM_READ_RETRY}));
}

// A bad sector costs the scan that sector: its chunk is scanned all the
// same, the sector is not counted as handled, and the end tells of it. A
// chunk of which nothing could be read is skipped.
TEST_F(FakeDiskScan, BadSectorsCostTheirSectorsAndAreReported) {
    disk->failAt(2 * C * 512 + 512, platform::IoFailure::Media, EIO);
    run(imagePart("fake0", kSectors));

    EXPECT_EQ(blocksWalked(), seq(0, 7));
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    EXPECT_EQ(LastScanStatistics().scan.sectorsHandled, 8 * C - 1);
    EXPECT_EQ(ScanSectorReadFails.load(), 1u);
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, "1 sector (512(B)) failed");
}

TEST_F(FakeDiskScan, DeviceThatCannotBeOpenedEndsTheScanAndIsTold) {
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(0);
    EXPECT_CALL(files, Clear()).Times(1);
    run(imagePart("missing", kSectors));

    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, std::string("disk cannot open\n") + std::strerror(ENOENT));
    EXPECT_TRUE(blocksWalked().empty());
    EXPECT_EQ(ReadRing().ReaderDone(), 1u);
}

TEST_F(FakeDiskScan, DeviceOfSizeZeroIsToldAndStartsNothing) {
    EXPECT_CALL(files, Rebuild(_)).Times(0);
    CPartInfo part = imagePart("fake0", kSectors);
    part.deviceSectorCount = 0;
    run(part);
    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, "bad size");
}

TEST_F(FakeDiskScan, ScanPausedAtItsEndHoldsItsLastChunkUntilContinued) {
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(1);
    // The reader is inside its last read when the pause comes.
    ASSERT_NO_FATAL_FAILURE(startScanPausedInItsFirstRead(C));
    // Both park: the reader with every chunk read, the handler before the
    // chunk waiting in the ring.
    const platform::StatusWord noStop{platform::kStatusRunning};
    ASSERT_TRUE(WaitScanThreadsParked(noStop, 30s));
    EXPECT_FALSE(threads.Join(300ms));
    EXPECT_THAT(blocksWalked(), IsEmpty());
    EXPECT_EQ(ScanChunks().State(0), kChunkHandedOut);

    state = platform::kStatusRunning;
    ASSERT_TRUE(threads.Join(30s));
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    EXPECT_EQ(blocksWalked(), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(mainMessages(), (std::vector<std::uint32_t>{WM_SCANHAND_START, WM_SCANHAND_END}));
}

TEST_F(FakeDiskScan, PausedScanParksBothThreadsAndScansNothingUntilContinued) {
    const platform::StatusWord noStop{platform::kStatusRunning};
    // Nothing running: parked at once.
    EXPECT_TRUE(WaitScanThreadsParked(noStop, 0ms));
    ASSERT_NO_FATAL_FAILURE(startScanPausedInItsFirstRead(kSectors));
    ASSERT_TRUE(WaitScanThreadsParked(noStop, 30s));
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(blocksWalked(), IsEmpty());
    std::vector<std::uint8_t> map;
    ASSERT_TRUE(GetScanStateMap(map));
    EXPECT_EQ(std::count(map.begin(), map.end(), kChunkScanned), 0);
    EXPECT_EQ(map[0], kChunkHandedOut);  // read, in the ring, not scanned

    state = platform::kStatusRunning;
    ASSERT_TRUE(threads.Join(30s));
    EXPECT_EQ(blocksWalked(), seq(0, 7));
    EXPECT_EQ(state.load(), platform::kStatusFinished);
}

// Both threads parked at the scan's end: the reader in its pause wait
// (1 s), the handler before the last chunk. The scan can end only once the
// reader wakes and finishes the reading, so a Continue or a Stop that woke
// nobody would cost most of that second every time: the reader has just
// begun its wait when both are parked. The bound leaves the rest of the
// second to the end of the scan itself. Under ThreadSanitizer that end alone
// takes a second or more on a busy machine: there the test checks how the
// scan ends, not how soon.
TEST_F(FakeDiskScan, ContinueAndStopWakeTheParkedThreadsAtOnce) {
    const platform::StatusWord noStop{platform::kStatusRunning};
    struct Case {
        const char* name;
        std::function<void()> act;
        std::int32_t endsAs;
    };
    const Case cases[] = {
        {"Continue", [this] { state = platform::kStatusRunning; }, platform::kStatusFinished},
        {"Stop", [this] { threads.Stop(); }, platform::kStatusStopRequested},
    };
    for (const Case& c : cases) {
        std::vector<std::chrono::steady_clock::duration> toEnd;
        for (int round = 0; round < 3; ++round) {
            ASSERT_NO_FATAL_FAILURE(startScanPausedInItsFirstRead(C));
            ASSERT_TRUE(WaitScanThreadsParked(noStop, 30s)) << c.name;
            const auto asked = std::chrono::steady_clock::now();
            c.act();
            ASSERT_TRUE(threads.Join(30s)) << c.name;
            toEnd.push_back(std::chrono::steady_clock::now() - asked);
            EXPECT_EQ(state.load(), c.endsAs) << c.name;
        }
        std::sort(toEnd.begin(), toEnd.end());
#ifndef __SANITIZE_THREAD__
        EXPECT_LT(toEnd[1], 900ms) << c.name << " waited out the reader's pause";
#endif
    }
}

TEST_F(FakeDiskScan, StopRequestEndsTheScanWithoutResults) {
    scanHooks().resolvePending = [this](ByteView, std::uint64_t lba) {
        {
            std::lock_guard lock(mutex);
            order.push_back(lba / C);
        }
        if (lba == 2 * C)
            threads.Stop();
    };
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(0);
    run(imagePart("fake0", kSectors));
    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    EXPECT_EQ(blocksWalked(), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_TRUE(mainMessages().empty());
}

TEST_F(FakeDiskScan, ResumedScanReadsOnlyWhatWasLeft) {
    EXPECT_CALL(files, AskUseSaveData(_, _)).WillOnce(Invoke([](const CPartInfo&, std::string& p) {
        p = "saved.scan";
        return true;
    }));
    EXPECT_CALL(files, LoadScanSaveData(_, "saved.scan"))
        .WillOnce(Invoke([](platform::StatusWord* s, const std::string&) {
            SetScanChunkMap({2, 2, 2, 2, 0, 1, 0, 0}, 0, 0, 7 * C);
            CSectorInfo r;
            r.typeId = 46;
            r.lba = 100;
            return InsertSectorInfoList(*s, {r});
        }));
    run(imagePart("fake0", kSectors));

    EXPECT_EQ(blocksWalked(), (std::vector<std::uint64_t>{4, 6, 7}));  // 5 was handed out, never scanned
    EXPECT_EQ(RateBaseSectors.load(), 4 * C);
    const CProgressInfo stats = LastScanStatistics();
    EXPECT_EQ(stats.scan.sectorsHandled, 7 * C);
    EXPECT_EQ(stats.scan.filesFound, 1u);  // the saved record
    EXPECT_EQ(SectorIndex().RecordCount(), 1u);
}

TEST_F(FakeDiskScan, SavedScanThatFailsToLoadGivesAFreshScan) {
    EXPECT_CALL(files, AskUseSaveData(_, _)).WillOnce(Return(true));
    EXPECT_CALL(files, LoadScanSaveData(_, _)).WillOnce(Invoke([](platform::StatusWord* s, const std::string&) {
        SetScanChunkMap({2, 2, 2, 2, 2, 2, 2, 2}, 0, 0, 7 * C);
        CSectorInfo r;
        r.lba = 100;
        InsertSectorInfoList(*s, {r});
        return false;  // damaged half-way
    }));
    run(imagePart("fake0", kSectors));

    EXPECT_EQ(blocksWalked(), seq(0, 7));
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, "load failed");
    CSectorInfo stale;
    EXPECT_FALSE(FindSectorInfo(stale, 100));  // nothing of the half-loaded save
}

// Waits for the chunk after its start, then is found.
ValidateResult needsTheNextChunk(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    if (dataLba + data.size() / 512 > info.startLba + C) {
        info.size = 4096;
        return ValidateResult::Found;
    }
    info.firstNeededLba = info.lastNeededLba = info.startLba + C;
    return ValidateResult::NeedMore;
}

// A JPEG header at `start` whose validator waits for the chunk after it;
// answers the validator it replaced.
ValidatorFn jpegWaitingForTheNextChunk(testing_support::FakeBlockBackend& backend, std::vector<std::byte> bytes,
                                       std::uint64_t start) {
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::memcpy(bytes.data() + start * 512, jpeg, sizeof jpeg);
    backend.add("fake0", bytes);
    BuildFileTypeTable();
    scanHooks().resolvePending = ResolvePendingStep;
    return OverrideValidator(46, needsTheNextChunk);
}

TEST_F(FakeDiskScan, PendingCandidateIsFinishedWhenItsChunkIsRead) {
    const std::uint64_t start = 3 * C + 5;
    const ValidatorFn previous = jpegWaitingForTheNextChunk(backend, image(), start);
    EXPECT_CALL(files, AddFoundFile(46, _, start, 4096)).Times(1);

    run(imagePart("fake0", kSectors));
    OverrideValidator(46, previous);

    CSectorInfo found;
    ASSERT_TRUE(FindSectorInfo(found, start));
    EXPECT_EQ(found.typeId, 46);
    EXPECT_EQ(found.result, 5);
    EXPECT_EQ(found.size, 4096u);
    EXPECT_EQ(PendingFileCount(), 0u);
}

// Found only when the data holds it from its start to the same place in
// the next chunk, as a ZIP waits to hold the archive from its first sector.
ValidateResult needsItsStartAndTheNextChunk(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba) {
    const std::uint64_t end = info.startLba + C;
    if (dataLba <= info.startLba && dataLba + data.size() / 512 > end) {
        info.size = 4096;
        return ValidateResult::Found;
    }
    info.firstNeededLba = info.startLba;
    info.lastNeededLba = end;
    return ValidateResult::NeedMore;
}

// A priority range changes the reading order only: files that cross its
// edges (one running into its first chunk, one from its last chunk out of
// it) and one far from it are found as without it, each chunk read once.
TEST_F(FakeDiskScan, APriorityRangeFindsTheFilesAcrossItsEdges) {
    const std::uint64_t starts[] = {2 * C + 100, 5 * C - 5, 6 * C + 10};
    std::vector<std::byte> bytes = image();
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    for (std::uint64_t start : starts)
        std::memcpy(bytes.data() + start * 512, jpeg, sizeof jpeg);
    backend.add("fake0", bytes);
    BuildFileTypeTable();
    scanHooks().resolvePending = [this](ByteView block, std::uint64_t lba) {
        {
            std::lock_guard lock(mutex);
            order.push_back(lba / C);
        }
        ResolvePendingStep(block, lba);
    };
    const ValidatorFn previous = OverrideValidator(46, needsItsStartAndTheNextChunk);
    struct Case {
        std::uint64_t start, count;
        std::vector<std::uint64_t> first;  // the chunks read first
    } cases[] = {
        {0, 0, {0}},
        {3 * C, C, {3, 4, 0}},       // one chunk: its own and the next
        {4 * C - 1, 1, {3, 4, 0}},   // its last sector
        {2 * C + 101, 1, {2, 0}},    // the first file's own chunk alone
        {5 * C - 4, C + 3, {4, 5, 0}},    // the second file's chunk and the next
        {C, 5 * C, {1, 2, 3, 4, 5, 6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::map<std::uint64_t, std::uint64_t> found;
        EXPECT_CALL(files, AddFoundFile(46, _, _, _))
            .WillRepeatedly(Invoke([&](std::uint32_t, void*, std::uint64_t lba, std::uint64_t size) { found[lba] = size; }));
        order.clear();
        CDeepScanParam param;
        param.ScanSectorCount = kSectors;
        param.PriorityStartLba = c.start;
        param.PrioritySectorCount = c.count;
        const std::uint32_t reads = OtherReads.load();
        run(imagePart("fake0", kSectors), &param);
        ASSERT_TRUE(threads.Join(30s));

        const std::vector<std::uint64_t> walked = blocksWalked();
        ASSERT_EQ(walked.size(), 8u);
        EXPECT_EQ(std::vector<std::uint64_t>(walked.begin(), walked.begin() + c.first.size()), c.first);
        EXPECT_EQ(found, (std::map<std::uint64_t, std::uint64_t>{{starts[0], 4096}, {starts[1], 4096},
                                                                 {starts[2], 4096}}));
        for (std::uint64_t start : starts) {
            CSectorInfo r;
            ASSERT_TRUE(FindSectorInfo(r, start));
            EXPECT_EQ(r.result, 5);
        }
        EXPECT_EQ(PendingFileCount(), 0u);
        EXPECT_EQ(ScanChunkReads.load(), 8u);  // a chunk read again for a file is no scan read
        EXPECT_EQ(LastScanStatistics().scan.sectorsHandled, kSectors);
        if (c.count == 0) {
            EXPECT_EQ(OtherReads.load(), reads);  // in order nothing is read twice
        }
        testing::Mock::VerifyAndClearExpectations(&files);
    }
    OverrideValidator(46, previous);
}

// A chunk the scan read ahead of its turn is read again for the candidate
// before it that waits for it: a bad sector there costs that sector, not
// the candidate (before, the failed read ended the look-ahead and the
// candidate was dropped as passed).
TEST_F(FakeDiskScan, ABadSectorInAChunkReadAgainCostsOnlyThatSector) {
    const std::uint64_t start = 3 * C + 5;
    std::vector<std::byte> bytes = image();
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::memcpy(bytes.data() + start * 512, jpeg, sizeof jpeg);
    disk = backend.add("fake0", bytes);
    disk->failAt((4 * C + 100) * 512, platform::IoFailure::Media, EIO);
    BuildFileTypeTable();
    scanHooks().resolvePending = [this](ByteView block, std::uint64_t lba) {
        {
            std::lock_guard lock(mutex);
            order.push_back(lba / C);
        }
        ResolvePendingStep(block, lba);
    };
    const ValidatorFn previous = OverrideValidator(46, needsTheNextChunk);
    EXPECT_CALL(files, AddFoundFile(46, _, start, 4096)).Times(1);
    CDeepScanParam param;
    param.ScanSectorCount = kSectors;
    param.PriorityStartLba = 4 * C;
    param.PrioritySectorCount = C;  // chunks 4 and 5 first, then 0 on
    run(imagePart("fake0", kSectors), &param);
    OverrideValidator(46, previous);

    EXPECT_EQ(blocksWalked(), (std::vector<std::uint64_t>{4, 5, 0, 1, 2, 3, 6, 7}));
    CSectorInfo found;
    ASSERT_TRUE(FindSectorInfo(found, start));
    EXPECT_EQ(found.result, 5);
    EXPECT_EQ(PendingFileCount(), 0u);
    EXPECT_EQ(LastScanStatistics().scan.sectorsHandled, kSectors - 1);
}

TEST_F(FakeDiskScan, ResumedScanSettlesACandidateThatWaitedWhenItWasSaved) {
    // Saved after chunks 0-3: a JPEG near the end of chunk 3 waited for chunk 4.
    const std::uint64_t start = 4 * C - 3;
    const ValidatorFn previous = jpegWaitingForTheNextChunk(backend, image(), start);
    EXPECT_CALL(files, AskUseSaveData(_, _)).WillOnce(Return(true));
    EXPECT_CALL(files, LoadScanSaveData(_, _)).WillOnce(Invoke([&](platform::StatusWord* s, const std::string&) {
        SetScanChunkMap({2, 2, 2, 2, 0, 0, 0, 0}, 4 * C, 0, 7 * C);
        CSectorInfo waiting;
        waiting.typeId = 46;
        waiting.result = static_cast<std::uint8_t>(ValidateResult::NeedMore);
        waiting.lba = start;
        return InsertSectorInfoList(*s, {waiting});
    }));
    EXPECT_CALL(files, AddFoundFile(46, _, start, 4096)).Times(1);
    const std::uint32_t otherReads = OtherReads.load();

    run(imagePart("fake0", kSectors));
    OverrideValidator(46, previous);

    CSectorInfo found;
    ASSERT_TRUE(FindSectorInfo(found, start));
    EXPECT_EQ(found.result, 5);
    EXPECT_EQ(found.size, 4096u);
    EXPECT_EQ(PendingFileCount(), 0u);
    EXPECT_EQ(ScanChunkReads.load(), 4u);       // chunks 4-7: each chunk scanned once in all
    EXPECT_EQ(OtherReads.load() - otherReads, 2u);  // chunk 3 read again for the window, not scanned
}

TEST_F(FakeDiskScan, UnattendedRunSkipsOnlyTheSaveQuestion) {
    // The save offer is forced on: an unattended run must still not ask.
    SetScanSaveOfferAlways(true);
    app.unattended_ = true;
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(1);
    run(imagePart("fake0", kSectors));
    SetScanSaveOfferAlways(false);
    EXPECT_EQ(state.load(), platform::kStatusFinished);
    EXPECT_EQ(app.unattendedState_, 2u);
    EXPECT_TRUE(app.messageBoxes().empty());
    const std::vector<std::uint32_t> expected{WM_SCANHAND_START, WM_SCANHAND_END};
    EXPECT_EQ(mainMessages(), expected);
}

TEST_F(FakeDiskScan, UnattendedQueueHearsOfAStoppedScan) {
    app.unattended_ = true;
    EXPECT_CALL(files, AddHandScanResults(_, _)).Times(0);
    disk->hold();
    SetScanPart(imagePart("fake0", kSectors));
    EditDeepScanParam();
    ASSERT_TRUE(threads.Start(state));
    threads.Stop();
    disk->release();
    ASSERT_TRUE(threads.Join(30s));
    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    EXPECT_EQ(app.unattendedState_, 2u);
}

TEST_F(FakeDiskScan, ASecondStartWaitsForTheFirstScan) {
    disk->hold();
    SetScanPart(imagePart("fake0", kSectors));
    EditDeepScanParam();
    ASSERT_TRUE(threads.Start(state));
    platform::StatusWord other{0};
    EXPECT_FALSE(threads.Start(other));
    EXPECT_TRUE(threads.Running());
    threads.Stop();
    disk->release();
    EXPECT_TRUE(threads.Join(30s));
    EXPECT_FALSE(threads.Running());
}

}  // namespace

namespace {

// The live display through the real threads: files without a size in
// chunks read out of order (priority chunks first), shown by the default
// hook. Each reaches the model once, at the size the post-scan gives it.
class LiveDisplayScan : public SparseImageScan {};

TEST_F(LiveDisplayScan, EachCarvedFileIsShownOnceAtItsFinalSize) {
    scanHooks().matchSignature = [](const ScanSectorContext& ctx, CSectorInfo& r) {
        if (!startsWith(ctx.sector, "SIGN"))
            return SignatureOutcome::None;
        r.typeId = 46;
        r.result = 0;  // no validator: sized by the post-scan
        r.lba = ctx.lba;
        return SignatureOutcome::Kept;
    };
    scanHooks().showFoundFilesNow = DefaultScanHooks().showFoundFilesNow;
    std::mutex shownLock;
    std::map<std::uint64_t, std::vector<std::uint64_t>> shown;  // LBA: sizes shown
    ON_CALL(files, AddDeepScanResults(_)).WillByDefault(Invoke([&](const std::vector<CSectorInfo>& infos) {
        std::lock_guard lock(shownLock);
        for (const CSectorInfo& r : infos)
            if (r.typeId <= kLastCarvedTypeId)
                shown[r.lba].push_back(r.size);
    }));
    CDeepScanParam param;
    param.ScanSectorCount = kImageSectors;
    param.PriorityStartLba = 40 * C + 5;
    param.PrioritySectorCount = C;  // chunks 40 and 41 first
    param.ShowWhileScanning = 1;
    run(imagePart(path.string(), kImageSectors), &param);
    ASSERT_EQ(blocksWalked().front(), 40u);

    // The marks: SIGN at 5, 41C+100 and 127C+16383; BOOT at 40C+7 and 90C.
    // The last file of the range waits for a block that never comes.
    std::vector<CSectorInfo> all;
    SectorIndex().Collect(all, nullptr);
    SizeOpenCarvedFiles(all, imagePart(path.string(), kImageSectors));
    std::map<std::uint64_t, std::vector<std::uint64_t>> expected;
    for (const CSectorInfo& r : all)
        if (r.typeId <= kLastCarvedTypeId && r.lba != 127 * C + 16383)
            expected[r.lba] = {r.size};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(expected.at(5), std::vector<std::uint64_t>{(40 * C + 7 - 5) * 512});
    EXPECT_EQ(expected.at(41 * C + 100), std::vector<std::uint64_t>{(90 * C - 41 * C - 100) * 512});
}

// The MTS handler through the real threads: a recording across chunks 0
// and 1 of a 24 MiB image, chunks 1 and 2 read first (a priority range),
// comes back as one file of two pieces.
class MtsImageScan : public ScanRun {
protected:
    void SetUp() override {
        ScanRun::SetUp();
        MtsFragRecoveryFlag = 1;
        scanHooks().mtsFragmentHandler = MtsFragmentScanHandThread;
        path = std::filesystem::temp_directory_path() / ("scan-mts-" + std::to_string(::getpid()) + ".img");
        std::vector<std::uint8_t> bytes(3 * C * 512);
        std::uint64_t x = 88172645463325252ull;
        for (auto& b : bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            b = static_cast<std::uint8_t>(x) == 0x47 ? 0x48 : static_cast<std::uint8_t>(x);
        }
        // Packets of the program table, video and audio, counters going on.
        std::uint8_t counters[3] = {};
        for (std::uint64_t i = 0; i < kPackets; ++i) {
            std::uint8_t* p = bytes.data() + kStartByte + i * 192;
            const int k = i % 50 == 0 ? 0 : 1 + static_cast<int>(i % 3 == 0);
            const std::uint16_t pid = k == 0 ? 0x0000 : k == 1 ? 0x1011 : 0x1100;
            p[0] = p[1] = p[2] = p[3] = 0;
            p[4] = 0x47;
            p[5] = static_cast<std::uint8_t>(pid >> 8);
            p[6] = static_cast<std::uint8_t>(pid);
            p[7] = static_cast<std::uint8_t>(0x10 | counters[k]++ % 16);
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override {
        ScanRun::TearDown();
        MtsFragRecoveryFlag = 0;
        std::filesystem::remove(path);
    }
    // 64 bytes into sector 10000, ending on a sector boundary (LBA 21252).
    static constexpr std::uint64_t kStartByte = 10000 * 512 + 64;
    static constexpr std::uint64_t kPackets = 30005;
    std::filesystem::path path;
};

TEST_F(MtsImageScan, RecordingAcrossAPriorityChunkComesBackWhole) {
    std::string name;
    std::uint64_t size = 0, pieces[4] = {};
    std::uint32_t skip = 0, count = 0;
    EXPECT_CALL(files, AddFileNode(_, _, true)).WillOnce([&](CPartInfo&, CFileNode& node, bool) {
        name = utf16ToUtf8(std::u16string(NodeName(node)));
        size = node.size;
        skip = node.fileCount;
        count = node.startCluster;
        if (count == 2)
            std::memcpy(pieces, node.extra, sizeof pieces);
        FreeFileNode(&node);
        return 233u;
    });
    EXPECT_CALL(files, AddHandScanResults(_, SizeIs(1))).Times(1);
    CDeepScanParam param;
    param.ScanSectorCount = 3 * C;
    param.PriorityStartLba = C;
    param.PrioritySectorCount = C;  // chunks 1 and 2, then 0
    run(imagePart(path.string(), 3 * C), &param);

    EXPECT_EQ(state.load(), platform::kStatusFinished);
    const CProgressInfo stats = LastScanStatistics();
    EXPECT_EQ(stats.kind, kProgressMtsScan);
    EXPECT_EQ(stats.mts.sectorsScanned, 3 * C);
    EXPECT_EQ(stats.mts.fragmentsFound, 2u);
    EXPECT_EQ(name, "0x2710.mts");
    EXPECT_EQ(size, kPackets * 192);
    EXPECT_EQ(skip, 64u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(pieces[0], 10000u);
    EXPECT_EQ(pieces[1], C - 10000);
    EXPECT_EQ(pieces[2], C);
    EXPECT_EQ(pieces[3], 21252 - C);
}

}  // namespace
