// The index of saved scans and the operations around it: the entries a save
// adds, the saved scan a new scan of the disk is offered, deleting entries,
// and the save worker under the progress dialog.
#include "FileModel/ScanSave/ScanSaveIdx.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/ScanSave/ScanSaveOps.h"
#include "Platform/Clock.h"
#include "tests/FileModel/Save/ScanSaveTestUtil.h"
#include "tests/support/FakeAppServices.h"

namespace {

using namespace std::chrono_literals;
using scan_save_test::ScanSaveFixture;

class ScanSaveIndex : public ScanSaveFixture {
protected:
    void SetUp() override {
        ScanSaveFixture::SetUp();
        platform::setClock(&clock);
        SetLangText("UseSaveData", "continue the saved scan?");
        SetLangText("Yes", "Y");
        SetLangText("No", "N");
    }
    void TearDown() override {
        ClearLangTexts();
        platform::setClock(nullptr);
        ScanSaveFixture::TearDown();
    }
    std::vector<ScanSaveIdxEntry> entries() {
        std::vector<ScanSaveIdxEntry> out;
        EXPECT_TRUE(LoadScanSaveIdx(out));
        return out;
    }
    std::string save() {
        std::string path;
        EXPECT_TRUE(SaveScanState(status, &path));
        clock.advance(61'000);
        return path;
    }

    platform::ManualClock clock{1700000000};
    testing_support::FakeAppServices app;
};

TEST_F(ScanSaveIndex, EverySaveAddsAnEntryOfItsScan) {
    CPartInfo part = scanRecord(10);
    part.startLba = 2 * kScanChunkSize + 5;
    part.sectorCount = 6 * kScanChunkSize;  // chunks 2 to 8
    part.recoveryMode = 3;
    part.volumePath = "/media/usb";
    part.placePath = "/media/usb/photos";
    part.mountRoot = "/Shared";  // a bind mount of a folder of the volume
    part.deviceKind = kDevFolder;
    setUpScan(part, {2, 0, 2, 2, 1, 2, 0, 0, 0, 2});
    const std::string first = save();
    EXPECT_EQ(scan_save_test::fileBytes(GetScanSaveIdxPath()).size(), 8u + 2180);
    const std::string second = save();
    const auto bytes = scan_save_test::fileBytes(GetScanSaveIdxPath());
    ASSERT_EQ(bytes.size(), 8u + 2 * 2180);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 8), std::string("KKIDX2\0\0", 8));

    const auto all = entries();
    ASSERT_EQ(all.size(), 2u);
    const ScanSaveIdxEntry& e = all[0];
    EXPECT_EQ(e.recoveryMode, 3u);
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_EQ(e.rangeStart, 2 * kScanChunkSize);
    EXPECT_EQ(e.rangeSectors, 7 * kScanChunkSize);
    EXPECT_EQ(e.deviceSectors, 10 * kScanChunkSize);
    EXPECT_EQ(e.readRate, u"75%");        // 200 sectors read, 50 lost
    EXPECT_EQ(e.scannedShare, u"42%");    // 3 of the 7 chunks (the handed-out one counts as not scanned)
    EXPECT_EQ(e.deviceName, u"Disk 1 (fake)");
    EXPECT_EQ(e.diskName, u"Fake disk");
    EXPECT_EQ(e.volumePath, u"/media/usb");
    EXPECT_EQ(e.devicePath, u"/dev/fake-scan");
    EXPECT_EQ(e.deviceKind, kDevFolder);
    EXPECT_EQ(e.placePath, u"/media/usb/photos");
    EXPECT_EQ(e.mountRoot, u"/Shared");
    // Behind the place path's terminator, where older readers never look.
    EXPECT_EQ(bytes[8 + 1140 + 2 * 17], std::byte{0});
    EXPECT_EQ(bytes[8 + 1140 + 2 * 18], std::byte{'/'});
    EXPECT_EQ(utf16ToUtf8(e.dataPath), first);
    EXPECT_EQ(utf16ToUtf8(all[1].dataPath), second);
    EXPECT_LT(e.saveTime, all[1].saveTime);
    EXPECT_EQ(e.saveTime.size(), 19u);
}

TEST_F(ScanSaveIndex, SavesInOneSecondGetNamesOfTheirOwn) {
    setUpScan(2, {2, 2});
    std::string a, b;
    ASSERT_TRUE(SaveScanState(status, &a));
    ASSERT_TRUE(SaveScanState(status, &b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsScanSaveFileName(b));
    auto all = entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].saveTime, all[1].saveTime);
    // Each is found by its own data file, not by the time they share.
    EXPECT_EQ(FindScanSaveIdxDataEntry(all, b), 1u);
    ASSERT_TRUE(DeleteScanSaveIdxEntryOf(b));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_TRUE(std::filesystem::exists(a));
    all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(utf16ToUtf8(all[0].dataPath), a);
    EXPECT_FALSE(DeleteScanSaveIdxEntryOf(b)) << "no entry names it any more";
    // The newest of one second first: the later added.
    std::vector<ScanSaveIdxEntry> same(2);
    same[0].dataPath = u"first";
    same[1].dataPath = u"second";
    SortScanSaveIdx(same);
    EXPECT_EQ(same[0].dataPath, u"second");
}

// An entry whose data file is gone (deleted, or on a disk not attached)
// still holds its name: a save in the same second takes another, and the old
// entry stays without a file rather than coming back with another scan's data.
TEST_F(ScanSaveIndex, ANameAnEntryHoldsIsNeverTakenAgain) {
    namespace fs = std::filesystem;
    setUpScan(2, {2, 2});
    std::string gone, next;
    ASSERT_TRUE(SaveScanState(status, &gone));
    ASSERT_TRUE(fs::remove(gone));
    ASSERT_TRUE(SaveScanState(status, &next));
    EXPECT_NE(next, gone);
    EXPECT_FALSE(fs::exists(gone));
    auto all = entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(utf16ToUtf8(all[0].dataPath), gone);
    EXPECT_EQ(utf16ToUtf8(all[1].dataPath), next);
    EXPECT_EQ(all[0].saveTime, all[1].saveTime) << "both in one second";

    // A name held by an entry of another folder (the data folder reached by
    // another path) is held too.
    std::string held;
    ASSERT_TRUE(MakeScanSaveFileName(held));
    all.push_back(all[1]);
    all.back().dataPath = utf8ToUtf16("/elsewhere/" + fs::path(held).filename().string());
    ASSERT_TRUE(WriteScanSaveIdx(all));
    std::string after;
    ASSERT_TRUE(MakeScanSaveFileName(after));
    EXPECT_NE(fs::path(after).filename(), fs::path(held).filename());

    // The index never takes a second entry for a file one names.
    EXPECT_FALSE(AddScanSaveIdxEntry(gone, {}, 0, 0));
    EXPECT_FALSE(AddScanSaveIdxEntry(next, {}, 0, 0));
    EXPECT_EQ(entries().size(), 3u);
}

TEST_F(ScanSaveIndex, LongNamesAreCutAtWholeCharacters) {
    CPartInfo part = scanRecord(2);
    part.displayName = std::string(126, 'x') + "\xF0\x9F\x98\x80";  // 126 units, then a pair
    part.diskDisplayName = std::string(300, 'd');
    setUpScan(part, {2, 2});
    save();
    const auto e = entries().at(0);
    EXPECT_EQ(e.deviceName, utf8ToUtf16(std::string(126, 'x')));
    EXPECT_EQ(e.diskName.size(), 127u);
}

TEST_F(ScanSaveIndex, ScannedShareAndReadRate) {
    struct Case {
        std::vector<std::uint8_t> map;
        std::uint64_t start, end;
        const char16_t* share;
    };
    const Case cases[] = {
        {{}, 0, 0, u"100%"},                                      // no map
        {{2, 2, 2}, 0, 2 * kScanChunkSize, u"100%"},
        {{2, 1, 0, 2}, 0, 3 * kScanChunkSize, u"50%"},
        {{2, 2, 2, 2}, kScanChunkSize, kScanChunkSize, u"100%"},  // one chunk
        {{0, 2}, 0, 3 * kScanChunkSize, u"25%"},                  // a map shorter than the range
    };
    for (const Case& c : cases) {
        ScanSaveIdxEntry e;
        FormatScannedPercent(c.map, c.start, c.end, e);
        EXPECT_EQ(e.scannedShare, c.share);
    }
    // The share of sectors read: one bad sector of a large disk is no lost chunk.
    for (auto [reads, fails, rate] : {std::tuple{0ull, 0ull, u"100%"}, {200ull, 50ull, u"75%"}, {3ull, 5ull, u"100%"},
                                      {1ull << 31, 1ull, u"99%"}}) {
        setUpScan(1, {2});
        ScanSectorReads = reads;
        ScanSectorReadFails = fails;
        ScanSaveIdxEntry e;
        ASSERT_TRUE(MakeScanSaveIdxEntry(e, "/x/Save_1.dat", {2}, 0, 0));
        EXPECT_EQ(e.readRate, rate);
    }
}

TEST_F(ScanSaveIndex, IndexOfAnotherLengthIsRefusedEverywhere) {
    setUpScan(2, {2, 2});
    const std::string data = save();
    auto bytes = scan_save_test::fileBytes(GetScanSaveIdxPath());
    bytes.push_back(std::byte{0});
    writeIndexBytes(bytes);
    std::vector<ScanSaveIdxEntry> out;
    EXPECT_FALSE(LoadScanSaveIdx(out));
    std::vector<std::byte> raw;
    EXPECT_FALSE(ReadScanSaveIdx(raw));
    std::string path;
    EXPECT_FALSE(AskUseSaveData(GetScanPart(), path));
    EXPECT_FALSE(DeleteScanSaveIdxEntry(0));
    EXPECT_TRUE(std::filesystem::exists(data));
    EXPECT_FALSE(SaveScanState(status));
    EXPECT_FALSE(MakeScanSaveFileName(path)) << "the names it holds are unknown";
    EXPECT_EQ(scan_save_test::fileBytes(GetScanSaveIdxPath()), bytes);
}

TEST_F(ScanSaveIndex, TextFieldsAreReadWithinTheirSize) {
    std::vector<std::byte> entry(kScanSaveIdxEntryBytes, std::byte{'A'});  // no terminator anywhere
    const ScanSaveIdxEntry e = DecodeScanSaveIdxEntry(entry);
    EXPECT_EQ(e.readRate.size(), 10u);
    EXPECT_EQ(e.saveTime.size(), 20u);
    EXPECT_EQ(e.deviceName.size(), 128u);
    EXPECT_EQ(e.dataPath.size(), 260u);
    // Written back, each is cut to leave room for its terminator.
    std::vector<std::byte> back(kScanSaveIdxEntryBytes);
    ASSERT_TRUE(EncodeScanSaveIdxEntry(e, back));
    const ScanSaveIdxEntry again = DecodeScanSaveIdxEntry(back);
    EXPECT_EQ(again.readRate.size(), 9u);
    EXPECT_EQ(again.deviceName.size(), 127u);
    EXPECT_EQ(again.dataPath.size(), 259u);
}

TEST_F(ScanSaveIndex, NewScanOfTheDiskIsOfferedItsNewestSaveWithAFile) {
    setUpScan(4, {2, 0, 0, 0});
    const std::string oldest = save();
    const std::string middle = save();
    const std::string newest = save();
    CPartInfo other = scanRecord(4);
    other.openPath = "/dev/other";
    setUpScan(other, {2, 2, 0, 0});
    save();  // another disk, saved last
    std::filesystem::remove(newest);

    CPartInfo again = scanRecord(4);
    again.displayName = "DISK 1 (FAKE)";  // case does not matter
    app.scriptMessageBoxAnswers({1, 0});
    std::string path;
    ASSERT_TRUE(AskUseSaveData(again, path));
    EXPECT_EQ(path, middle);
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, "continue the saved scan?");
    EXPECT_EQ(app.messageBoxes()[0].first, "Y");
    EXPECT_EQ(app.messageBoxes()[0].second, "N");
    EXPECT_FALSE(AskUseSaveData(again, path));  // answered No

    // A record that names its saved file takes it without a question.
    again.savedScanFile = oldest;
    ASSERT_TRUE(AskUseSaveData(again, path));
    EXPECT_EQ(path, oldest);
    EXPECT_EQ(app.messageBoxes().size(), 2u);

    // No entry of this disk: no question.
    CPartInfo unknown = scanRecord(4);
    unknown.diskDisplayName = "never saved";
    EXPECT_FALSE(AskUseSaveData(unknown, path));
    EXPECT_EQ(app.messageBoxes().size(), 2u);
}

TEST_F(ScanSaveIndex, SortPutsTheNewestFirst) {
    std::vector<ScanSaveIdxEntry> e(4);
    const char16_t* times[] = {u"2023-01-02 10:00:00", u"2024-01-01 00:00:00", u"2023-01-02 10:00:00",
                               u"2023-12-31 23:59:59"};
    for (int i = 0; i < 4; ++i) {
        e[i].saveTime = times[i];
        e[i].recoveryMode = i;
    }
    SortScanSaveIdx(e);
    EXPECT_EQ(e[0].recoveryMode, 1u);
    EXPECT_EQ(e[1].recoveryMode, 3u);
    EXPECT_EQ(e[2].saveTime, u"2023-01-02 10:00:00");
    EXPECT_EQ(e[3].saveTime, u"2023-01-02 10:00:00");
}

TEST_F(ScanSaveIndex, DeleteRemovesOnlySaveFilesOfTheScanSaveFolder) {
    setUpScan(2, {2, 2});
    const std::string a = save();
    const std::string b = save();
    const std::string c = save();
    auto all = entries();
    // Entry 1 names a file outside the folder, entry 2 one without "SAVE_".
    const std::string outside = folder.path + "/Save_outside.dat";
    const std::string plain = saveFolder() + "/plain.dat";
    scan_save_test::writeFileBytes(outside, {std::byte{1}});
    scan_save_test::writeFileBytes(plain, {std::byte{1}});
    all[1].dataPath = utf8ToUtf16(outside);
    all[2].dataPath = utf8ToUtf16(plain);
    ASSERT_TRUE(WriteScanSaveIdx(all));
    const auto before = scan_save_test::fileBytes(GetScanSaveIdxPath());

    EXPECT_FALSE(DeleteScanSaveIdxEntry(3));  // out of range
    EXPECT_FALSE(DeleteScanSaveIdxEntry(1));
    EXPECT_FALSE(DeleteScanSaveIdxEntry(2));
    EXPECT_EQ(scan_save_test::fileBytes(GetScanSaveIdxPath()), before);
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(plain));

    ASSERT_TRUE(DeleteScanSaveIdxEntry(0));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(entries().size(), 2u);
    // An entry whose file is gone already just goes.
    all = entries();
    all[0].dataPath = utf8ToUtf16(c);
    ASSERT_TRUE(WriteScanSaveIdx(all));
    std::filesystem::remove(c);
    ASSERT_TRUE(DeleteScanSaveIdxEntry(0));
    EXPECT_EQ(entries().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(b));
}

TEST(ScanSaveFileName, NeedsSaveAndTheDatExtension) {
    for (auto [path, ok] : {std::pair{"/a/Save_20240101_000000.dat", true}, {"/a/SAVE_x.DAT", true},
                            {"save_.dat", true}, {"/a/Save20240101.dat", false}, {"/a/Save_x.dat.bak", false},
                            {"/a/Save_x", false}, {"s_.dat", false}})
        EXPECT_EQ(IsScanSaveFileName(path), ok) << path;
}

TEST_F(ScanSaveIndex, SaveUnderTheProgressDialogAndItsStopButton) {
    setUpScan(2, {2, 2});
    EXPECT_TRUE(StartSaveScanState());
    EXPECT_EQ(entries().size(), 1u);

    // The scan's handler is busy with a chunk: the save has made its data
    // file and waits for the handler to park before it writes. Stop is
    // pressed while it waits, so it certainly comes before the save ends.
    const auto before = scan_save_test::fileBytes(GetScanSaveIdxPath());
    SetScanHandlerPhase(ScanThreadPhase::Working);
    struct Idle {
        ~Idle() { SetScanHandlerPhase(ScanThreadPhase::Idle); }
    } idle;
    app.pressStopWhen([this] { return dataFiles() == 2; });
    EXPECT_FALSE(StartSaveScanState());
    EXPECT_EQ(scan_save_test::fileBytes(GetScanSaveIdxPath()), before);
    EXPECT_EQ(dataFiles(), 1u);  // the first save's file only
}

}  // namespace
