// Recovering the ticked files, saving the current entry and opening a found
// file, run headless through the model with the fake application services.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "Base/DiskHandle.h"
#include "Base/SizeText.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Folders.h"
#include "SaveTestUtil.h"
#include "tests/FileModel/ModelTestUtil.h"

namespace {

namespace fs = std::filesystem;
using model_test::PartBuilder;
using save_test::FakeSource;
using save_test::listTree;
using save_test::readFile;
using save_test::TempDir;

// Searches every message box the fake services recorded, not only the last, for `text` as a
// substring. Once a message has appeared, later checks for it stay true for the rest of the test.
bool anyMessage(testing_support::FakeAppServices& app, const std::string& text) {
    for (const auto& m : app.messageBoxes())
        if (m.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Partitions whose files lie at fixed LBAs of the stamped fake disk (one
// run each, as carved files are read).
struct Part {
    // The builder's partition is what the fixture hands to AddParsedPart; it is made with the
    // carved file system type.
    PartBuilder b;
    explicit Part(std::string label) : b(std::move(label), kFsCarved) {}
    std::uint32_t folder(std::uint32_t parent, std::u16string name) { return b.folder(parent, std::move(name)); }
    // After the builder makes the node, its startLba is set to `lba`, so a save reads `size` bytes
    // from byte lba × 512 of the fake disk. FakeSource::at(lba, size) returns those same bytes for
    // comparison. Example: keep.txt at LBA 100 with 1000 bytes is compared with bytes 51200 to
    // 52199.
    std::uint32_t file(std::uint32_t parent, std::u16string name, std::uint64_t size, std::uint64_t lba,
                       PackedTime mtime = 0) {
        std::uint32_t id = b.file(parent, std::move(name), size, 0, mtime);
        GetFileNode(b.part, id)->startLba = lba;
        return id;
    }
};

class SaveOpsTest : public ::testing::Test {
protected:
    // The language texts are set so that messages are checked by short strings with the format
    // filled in. 'RecoverTotalInfo' with 2 files and 6000 bytes reads 'Recovered 2 files, '
    // followed by FormatByteSize(6000), and 'MustScanEndToHand' with 'Recover' reads 'Wait to
    // Recover'.
    void SetUp() override {
        model_test::setUpConfig(false, true);
        for (auto [k, v] : {std::pair{"RecoverTotalInfo", "Recovered %u files, %s"},
                            {"SelRecoverFile", "Tick files first"}, {"RecoverTerminat", "Stopped"},
                            {"RecoverEncountErr", "%u reads failed"}, {"MustScanEndToHand", "Wait to %s"},
                            {"CloseTempFileToOpenNew", "Close the copies"}, {"Recover", "Recover"}})
            SetLangText(k, v);
        // Recovery counters and the list of temporary copies are reset, so counts such as runFiles
        // start from zero in each test.
        ResetRecoveryCountersForTests();
        ClearTempCopiesForTests();
        platform::setDataFolderForTests(data.str() + "/");
        model().Rebuild(nullptr, false);
        // Saves go below `out`, and the fake settings dialog answers with these settings. A test
        // that changes a setting answers again with the changed settings.
        settings.folder = out.str();
        app.answerSaveSettings(settings);
    }
    // Save workers run apart from the call that starts them. Teardown therefore waits up to ten
    // seconds for them before it clears the model they read, and a failed wait fails the test.
    void TearDown() override {
        EXPECT_TRUE(WaitSaveWorkers(std::chrono::seconds(10)));
        model().Clear();
        ClearTempCopiesForTests();
        ResetSoftCfgForTests();
    }
    CFoundFileModel& model() { return foundFileModel(); }
    // The record index the next added partition gets.
    std::uint32_t add(Part& p) {
        std::uint32_t index = model().RecordCount();
        model().AddParsedPart(p.b.part, nullptr, false);
        return index;
    }
    // Tests build expected paths from this title rather than from the label, since the folder name
    // also carries a number and a file count, as in '01 USBFAT (1 file)'.
    std::string title(std::uint32_t index) {
        std::string t;
        EXPECT_TRUE(model().GetPartTitle(index, t));
        return t;
    }

    // A 40000-sector fake disk, installed as the scanned record. Every file the tests place lies
    // inside it; the highest is after.bin at LBA 30000.
    FakeSource src{40000};
    // Records the message boxes, dialog totals, pauses, resumes, end texts and opened paths that
    // the checks read.
    testing_support::FakeAppServices app;
    testing_support::RecordingReportSink reports;
    // `out` is the save target and `data` the data folder; both are removed with their contents
    // when the fixture ends.
    TempDir out, data;
    SaveSettings settings;
};

TEST_F(SaveOpsTest, TwoPartitionsSaveOnlyTheirTickedFilesIntoTitledFolders) {
    Part a("ALPHA");
    std::uint32_t docs = a.folder(kRootNodeId, u"docs");
    // Of ALPHA's three files only keep.txt is ticked, so docs is made holding just that file and
    // other is not made at all.
    std::uint32_t keep = a.file(docs, u"keep.txt", 1000, 100, model_test::day(2020, 5, 6));
    a.file(docs, u"left.txt", 700, 200);
    std::uint32_t other = a.folder(kRootNodeId, u"other");
    a.file(other, u"c.txt", 10, 300);
    Part b("BETA");
    std::uint32_t x = b.file(kRootNodeId, u"x.bin", 5000, 400);
    // Records are added in order, so ia and ib are the consecutive indexes taken before each add.
    std::uint32_t ia = add(a), ib = add(b);
    ASSERT_TRUE(model().SetChecked(0, ia, keep));
    ASSERT_TRUE(model().SetChecked(0, ib, x));

    // The counts passed are those of the ticked files: 2 files and 1000 + 5000 = 6000 bytes. They
    // reappear as the settings dialog's totals and as the progress totals.
    ASSERT_TRUE(RecoverSelectedFiles(2, 6000));

    const std::string ta = title(ia), tb = title(ib);
    EXPECT_EQ(listTree(out.path), (std::vector<std::string>{ta + "/", ta + "/docs/", ta + "/docs/keep.txt", tb + "/",
                                                             tb + "/x.bin"}))
        << "a partly ticked folder holds only its ticked file; an unticked folder is not made";
    EXPECT_EQ(readFile(out.path / ta / "docs/keep.txt"), src.at(100, 1000));
    EXPECT_EQ(readFile(out.path / tb / "x.bin"), src.at(400, 5000));
    // The saved file's modification time comes from the node's packed time, which is converted
    // here to Unix seconds for the comparison.
    struct stat st {};
    ASSERT_EQ(::stat((out.path / ta / "docs/keep.txt").c_str(), &st), 0);
    std::int64_t when = 0;
    ASSERT_TRUE(PackedTimeToUnix(model_test::day(2020, 5, 6), when));
    EXPECT_EQ(st.st_mtime, when);

    ASSERT_EQ(app.saveDlgTotals().size(), 1u);
    EXPECT_EQ(app.saveDlgTotals()[0], (std::pair<std::uint64_t, std::uint64_t>{2, 6000}));
    auto shown = app.progressShown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().copy.totalFiles, 2u) << "only ticked files count, folders do not";
    EXPECT_EQ(shown.back().copy.totalBytes, 6000u);
    // The scan is paused once for the save and resumed once after it.
    EXPECT_EQ(app.pauseCount(), 1);
    EXPECT_EQ(app.resumeCount(), 1);
    ASSERT_EQ(app.endTexts().size(), 1u);
    EXPECT_EQ(app.endTexts()[0], "Recovered 2 files, " + FormatByteSize(6000));
    // One event of code 2 and one of code 3 are reported; the code 3 text carries the done and
    // total file counts.
    EXPECT_EQ(reports.eventsWithCode(2).size(), 1u);
    ASSERT_EQ(reports.eventsWithCode(3).size(), 1u);
    EXPECT_NE(reports.eventsWithCode(3)[0].text.find("File num: 2 / 2"), std::string::npos);
    // lastFiles counts this run's files and runBytes its bytes. The record folders are listed in
    // record order, ALPHA's before BETA's.
    RecoveryCounters c = GetRecoveryCounters();
    EXPECT_EQ(c.lastFiles, 2u);
    EXPECT_EQ(c.runBytes, 6000u);
    EXPECT_EQ(GetLastRecordFolders(), (std::vector<std::string>{(out.path / ta).string(), (out.path / tb).string()}));

    // A second run adds " (1)" names and leaves the first files alone.
    ASSERT_TRUE(RecoverSelectedFiles(2, 6000));
    // On the second run x.bin already exists, so the new copy is named 'x (1).bin' and the first
    // copy keeps its bytes.
    EXPECT_EQ(readFile(out.path / tb / "x (1).bin"), src.at(400, 5000));
    EXPECT_EQ(readFile(out.path / tb / "x.bin"), src.at(400, 5000));
    // runFiles adds up both runs: 2 + 2 = 4.
    EXPECT_EQ(GetRecoveryCounters().runFiles, 4u);
}

TEST_F(SaveOpsTest, RefusalsLeaveTheTargetUntouched) {
    Part a("ALPHA");
    std::uint32_t f = a.file(kRootNodeId, u"f.txt", 10, 10);
    std::uint32_t ia = add(a);

    // With nothing ticked, the save is refused with a message before the settings dialog is shown.
    EXPECT_FALSE(RecoverSelectedFiles(0, 0));
    EXPECT_TRUE(anyMessage(app, "Tick files first"));
    EXPECT_TRUE(app.saveDlgTotals().empty()) << "nothing ticked: no settings dialog";

    ASSERT_TRUE(model().SetChecked(0, ia, f));
    // A dialog answered with no settings, as on Cancel, refuses both the ticked save and the save
    // of the current entry.
    app.answerSaveSettings(std::nullopt);
    EXPECT_FALSE(RecoverSelectedFiles(1, 10)) << "Cancel";
    EXPECT_FALSE(SaveCurrentFiles(ia, f, 0));

    app.answerSaveSettings(settings);
    // While the scan runs and the config asks that it end first, all three operations are refused
    // with 'Wait to Recover'.
    app.ScanState() = platform::kStatusRunning;
    SetCfgValue(SoftCfgTable(), "Default-MustScanEnd:", "1");
    EXPECT_FALSE(RecoverSelectedFiles(1, 10));
    EXPECT_FALSE(SaveCurrentFiles(ia, f, 0));
    EXPECT_FALSE(OpenFoundFile(ia, f, 0));
    EXPECT_TRUE(anyMessage(app, "Wait to Recover"));
    app.ScanState() = platform::kStatusFinished;
    // No refusal got as far as the progress dialog, wrote into the target or opened a file.
    EXPECT_EQ(app.progressDlgRuns(), 0);
    EXPECT_TRUE(fs::is_empty(out.path));
    EXPECT_TRUE(app.openedPaths().empty());
}

TEST_F(SaveOpsTest, ATargetOnTheScannedDeviceIsRefused) {
    struct stat st {};
    ASSERT_EQ(::stat(out.str().c_str(), &st), 0);
    // The block device that holds the target folder is made the scanned record's device, so the
    // target lies on the device being recovered.
    const std::string devName = save_test::blockDeviceOf(st.st_dev);
    // blockDeviceOf returns empty when the folder's device number has no block device entry; the
    // test cannot run then.
    if (devName.empty())
        GTEST_SKIP() << "the temporary folder is on no block device here";
    Part a("ALPHA");
    std::uint32_t f = a.file(kRootNodeId, u"f.txt", 10, 10);
    std::uint32_t ia = add(a);
    ASSERT_TRUE(model().SetChecked(0, ia, f));
    CPartInfo scanned = GetScanPart();
    scanned.openPath = devName;
    StoreScanPart(scanned);
    EXPECT_FALSE(RecoverSelectedFiles(1, 10));
    EXPECT_FALSE(SaveCurrentFiles(ia, f, 0));
    EXPECT_FALSE(OpenFoundFile(ia, f, 0)) << "the temporary folder lies there too";
    // Either the message key's own name or a text holding 'recovered' is accepted, since SetUp
    // gives that key no text.
    EXPECT_TRUE(anyMessage(app, "SaveDirInRecoverPart") || anyMessage(app, "recovered"));
    EXPECT_EQ(app.progressDlgRuns(), 0);
    EXPECT_TRUE(fs::is_empty(out.path));
    // The temporary copy folder is not even created.
    EXPECT_FALSE(fs::exists(TempCopyFolder()));
}

TEST_F(SaveOpsTest, StopMidFileKeepsWhatWasWrittenAndShowsNoEnd) {
    Part a("ALPHA");
    // big.bin spans 20000 sectors, 10,240,000 bytes, from LBA 1000 to 20999. after.bin at LBA
    // 30000 comes later in the walk.
    const std::uint64_t size = std::uint64_t{20000} * 512;
    std::uint32_t big = a.file(kRootNodeId, u"big.bin", size, 1000);
    std::uint32_t after = a.file(kRootNodeId, u"after.bin", 100, 30000);
    std::uint32_t ia = add(a);
    model().SetChecked(0, ia, kRootNodeId);
    (void)big, (void)after;
    settings.readErrorChoice = kReadErrorKeepPart;
    app.answerSaveSettings(settings);
    // Reads are held, so the copy of big.bin blocks on its first read until release.
    src.disk->hold();
    // Stop once the copy of big.bin waits for its first read: its file is
    // made, and the read comes back only after the stop.
    app.pressStopWhen([&] {
        for (const auto& [at, length] : src.disk->reads())
            if (at < std::uint64_t{1000} * 512 + size && at + length > std::uint64_t{1000} * 512)
                return true;
        return false;
    });
    // The start itself succeeds and returns true; the stop lands while the worker waits on its
    // read.
    EXPECT_TRUE(RecoverSelectedFiles(2, size + 100));
    // Releasing the held read lets the worker see the stop. Its end is awaited before the folder
    // is checked.
    src.disk->release();
    ASSERT_TRUE(WaitSaveWorkers(std::chrono::seconds(10)));
    EXPECT_TRUE(anyMessage(app, "Stopped"));
    // A stopped run shows the stop message and no end text.
    EXPECT_TRUE(app.endTexts().empty());
    const fs::path folder = out.path / title(ia);
    ASSERT_TRUE(fs::exists(folder / "big.bin"));
    // big.bin keeps whatever was written before the stop, which is less than its full size.
    EXPECT_LT(fs::file_size(folder / "big.bin"), size);
    EXPECT_FALSE(fs::exists(folder / "after.bin")) << "the walk ends at the stop";
}

TEST_F(SaveOpsTest, ReadErrorsAreCountedAndTheEndCountsOnlyWholeFiles) {
    Part a("ALPHA");
    a.file(kRootNodeId, u"good.bin", 1000, 100);
    a.file(kRootNodeId, u"bad.bin", 4096, 2000);
    std::uint32_t ia = add(a);
    model().SetChecked(0, ia, kRootNodeId);
    // bad.bin is 4096 bytes, eight sectors from LBA 2000. The failure is at LBA 2003, its fourth
    // sector.
    src.disk->failAt(std::uint64_t{2003} * 512, platform::IoFailure::Media, EIO);
    ASSERT_TRUE(RecoverSelectedFiles(2, 5096));
    EXPECT_TRUE(anyMessage(app, " reads failed"));
    ASSERT_EQ(reports.eventsWithCode(24).size(), 1u);
    ASSERT_EQ(app.endTexts().size(), 1u);
    // The end text starts with the whole files only, good.bin's 1 file and 1000 bytes, and then
    // says that one file could not be recovered whole.
    EXPECT_EQ(app.endTexts()[0].rfind("Recovered 1 files, " + FormatByteSize(1000), 0), 0u);
    EXPECT_NE(app.endTexts()[0].find("\n1 file could not"), std::string::npos) << app.endTexts()[0];
    // Three sectors, 2000 to 2002, read before the failure: 3 × 512 = 1536 bytes.
    EXPECT_EQ(fs::file_size(out.path / title(ia) / "bad.bin"), 3u * 512)
        << "the dialog's first choice keeps the bytes before the bad sector";
}

TEST_F(SaveOpsTest, TheEndCountsEncryptedFilesRecoveredAsStored) {
    Part a("ALPHA");
    std::uint32_t sealed = a.file(kRootNodeId, u"sealed.docx", 1000, 100);
    // Two of the three files carry the encrypted flag. The totals are 3 files and 1000 + 700 + 500
    // = 2200 bytes.
    GetFileNode(a.b.part, sealed)->flags |= kNodeEncrypted;
    std::uint32_t other = a.file(kRootNodeId, u"also sealed.bin", 700, 300);
    GetFileNode(a.b.part, other)->flags |= kNodeEncrypted;
    a.file(kRootNodeId, u"plain.txt", 500, 200);
    std::uint32_t ia = add(a);
    model().SetChecked(0, ia, kRootNodeId);
    ASSERT_TRUE(RecoverSelectedFiles(3, 2200));
    ASSERT_EQ(app.endTexts().size(), 1u);
    EXPECT_NE(app.endTexts()[0].find("\n2 files are encrypted"), std::string::npos) << app.endTexts()[0];
    // sealed.docx is compared with the raw disk bytes at LBA 100, so its content was written
    // unchanged.
    auto stored = readFile(out.path / title(ia) / "sealed.docx");
    ASSERT_EQ(stored.size(), 1000u);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), src.bytes.begin() + 100 * 512))
        << "as stored";
}

TEST_F(SaveOpsTest, CarvedFilesSaveIntoTheirRecordsFolder) {
    model().AddFoundFile(46, nullptr, 500, 3000);  // a JPEG at LBA 0x1F4
    // Ticking the root of the carved-files record ticks every carved file in it.
    model().SetChecked(0, kCarvedRecordIndex, kRootNodeId);
    ASSERT_TRUE(RecoverSelectedFiles(1, 3000));
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(out.path))
        if (e.is_regular_file())
            files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    // The saved name is the LBA in lowercase hex: 500 is 0x1F4, which gives '1f4.jpg'.
    EXPECT_EQ(files[0].filename(), "1f4.jpg");
    // Only the first path component is checked. It is the record's title, whatever folders lie
    // between it and the file.
    EXPECT_EQ(fs::relative(files[0], out.path).begin()->string(), title(kCarvedRecordIndex));
    EXPECT_EQ(readFile(files[0]), src.at(500, 3000));
}

// Record folders are named as a shell types them: a label padded with
// blanks (as FAT pads it) or holding a no-break space leaves no double,
// leading or trailing blank; the carved-files record has its title.
TEST_F(SaveOpsTest, RecordFoldersHoldNoStrayBlanks) {
    // The label is 'USBFAT' followed by a UTF-8 no-break space and three blanks; the folder name
    // drops all of them.
    Part a("USBFAT\xC2\xA0   ");
    a.file(kRootNodeId, u"a.txt", 100, 100);
    std::uint32_t ia = add(a);
    model().AddFoundFile(46, nullptr, 500, 3000);
    model().SetChecked(0, ia, kRootNodeId);
    model().SetChecked(0, kCarvedRecordIndex, kRootNodeId);
    ASSERT_TRUE(RecoverSelectedFiles(2, 3100));
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(out.path))
        if (e.is_directory())
            folders.push_back(e.path().filename().string());
    std::sort(folders.begin(), folders.end());
    // The carved-files record's folder is numbered 00 and the partition's 01, each with its file
    // count. Photos and jpg are folders below the carved record's folder, since a.txt sits at the
    // partition's root. The sort puts lowercase 'jpg' last.
    EXPECT_EQ(folders, (std::vector<std::string>{"00 Files found (1 file)", "01 USBFAT (1 file)", "Photos", "jpg"}));
}

TEST_F(SaveOpsTest, SavingTheCurrentEntryIgnoresTicks) {
    Part a("ALPHA");
    std::uint32_t docs = a.folder(kRootNodeId, u"docs");
    // The ':' in this name is saved as a blank, giving 'a b.txt'.
    a.file(docs, u"a:b.txt", 100, 10);
    std::uint32_t sub = a.folder(docs, u"sub");
    a.file(sub, u"c.txt", 200, 20);
    std::uint32_t ia = add(a);
    // The config's save folder name 'Saved' becomes the folder made below the target.
    SetCfgValue(SoftCfgTable(), "Default-SaveDir:", "Saved");
    // Nothing is ticked. The entry passed, docs, is saved with all it holds: 2 files and 100 + 200
    // = 300 bytes.
    ASSERT_TRUE(SaveCurrentFiles(ia, docs, 0));
    EXPECT_EQ(listTree(out.path), (std::vector<std::string>{"Saved/", "Saved/docs/", "Saved/docs/a b.txt",
                                                             "Saved/docs/sub/", "Saved/docs/sub/c.txt"}));
    EXPECT_EQ(app.saveDlgTotals().at(0), (std::pair<std::uint64_t, std::uint64_t>{2, 300}));
    EXPECT_EQ(app.endTexts().size(), 1u);
    // This save reports an event of code 28 with its own text.
    EXPECT_EQ(reports.eventsWithCode(28).at(0).text, "Quick save file");
    EXPECT_EQ(GetLastRecoveryFolder(), (out.path / "Saved").string());
}

TEST_F(SaveOpsTest, ASaveOrOpenResumesOnlyTheScanItPaused) {
    Part a("ALPHA");
    std::uint32_t f = a.file(kRootNodeId, u"pic.jpg", 1500, 50);
    std::uint32_t ia = add(a);
    // The fake's answer to a pause reports that the scan was already paused, so neither the save
    // nor the open resumes it.
    app.answerPause(false);  // the user had paused the scan
    ASSERT_TRUE(SaveCurrentFiles(ia, f, 0));
    ASSERT_TRUE(OpenFoundFile(ia, f, 0));
    // One pause is made for the save and one for the open.
    EXPECT_EQ(app.pauseCount(), 2);
    EXPECT_EQ(app.resumeCount(), 0) << "a pause of the user's outlives the save and the open";
    // Once the pause reports that it paused the scan itself, the open resumes it.
    app.answerPause(true);
    ASSERT_TRUE(OpenFoundFile(ia, f, 0));
    EXPECT_EQ(app.resumeCount(), 1);
}

TEST_F(SaveOpsTest, OpenWritesACopyAndOpensTheNameItGot) {
    Part a("ALPHA");
    std::uint32_t docs = a.folder(kRootNodeId, u"docs");
    std::uint32_t f = a.file(docs, u"pic.jpg", 1500, 50);
    std::uint32_t ia = add(a);
    // A copy of that name that cannot be deleted (a folder with something in it).
    const fs::path temp = TempCopyFolder();
    fs::create_directories(temp / "pic.jpg" / "held");
    AddTempCopy((temp / "pic.jpg").string(), 10);

    ASSERT_TRUE(OpenFoundFile(ia, f, 0));
    ASSERT_EQ(app.openedPaths().size(), 1u);
    // The copy takes the first free name, 'pic (1).jpg', and that is the path handed to the fake
    // to open.
    EXPECT_EQ(app.openedPaths()[0], (temp / "pic (1).jpg").string());
    EXPECT_EQ(readFile(temp / "pic (1).jpg"), src.at(50, 1500));
    struct stat st {};
    ASSERT_EQ(::stat((temp / "pic (1).jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "never executable";
    // Two copies are held: the undeletable folder and the new copy.
    EXPECT_EQ(TempCopyCount(), 2u);

    // The next open deletes the earlier copy it can, and so takes its name again.
    fs::last_write_time(temp / "pic (1).jpg", fs::file_time_type{});
    ASSERT_TRUE(OpenFoundFile(ia, f, 0));
    // The earlier copy is deleted, so the new one takes 'pic (1).jpg' again and the count stays at
    // two.
    EXPECT_EQ(app.openedPaths().at(1), (temp / "pic (1).jpg").string());
    EXPECT_NE(fs::last_write_time(temp / "pic (1).jpg"), fs::file_time_type{}) << "a new copy";
    EXPECT_FALSE(fs::exists(temp / "pic (2).jpg"));
    EXPECT_EQ(TempCopyCount(), 2u);

    // A folder entry is refused and nothing more is opened.
    EXPECT_FALSE(OpenFoundFile(ia, docs, 0)) << "a folder opens nothing";
    EXPECT_EQ(app.openedPaths().size(), 2u);
}

TEST_F(SaveOpsTest, OpenIsRefusedWhileTooManyOrTooLargeCopiesAreHeld) {
    Part a("ALPHA");
    std::uint32_t f = a.file(kRootNodeId, u"pic.jpg", 100, 50);
    std::uint32_t ia = add(a);
    const fs::path temp = TempCopyFolder();
    // Each held copy is a non-empty folder registered with `size` bytes, so the open cannot delete
    // it to make room.
    auto hold = [&](int i, std::uint64_t size) {
        fs::path p = temp / ("held" + std::to_string(i));
        fs::create_directories(p / "x");
        AddTempCopy(p.string(), size);
    };
    // Ten copies open and eleven are refused. One copy of exactly kMaxHeldTempBytes opens, and one
    // byte more is refused. Two copies of kMaxHeldTempBytes / 2 + 1 bytes together exceed the
    // bound by 1 or 2 bytes, depending on whether it is odd or even.
    struct Case {
        int copies;
        std::uint64_t size;
        bool opens;
    } const cases[] = {
        {10, 1, true},
        {11, 1, false},
        {1, kMaxHeldTempBytes, true},
        {1, kMaxHeldTempBytes + 1, false},
        {2, kMaxHeldTempBytes / 2 + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + " of " + std::to_string(c.size));
        // Each case starts from no held copies.
        ClearTempCopiesForTests();
        for (int i = 0; i < c.copies; ++i)
            hold(i, c.size);
        const std::size_t before = app.openedPaths().size();
        EXPECT_EQ(OpenFoundFile(ia, f, 0), c.opens);
        EXPECT_EQ(app.openedPaths().size(), before + (c.opens ? 1 : 0));
        // A refused case must have shown 'Close the copies'. For a case that opens, the two sides
        // are the same call, because a message from an earlier case stays in the record.
        EXPECT_EQ(anyMessage(app, "Close the copies"), !c.opens || anyMessage(app, "Close the copies"));
    }
    EXPECT_TRUE(anyMessage(app, "Close the copies"));
}

TEST_F(SaveOpsTest, AMergeWaitsForTheWorkerThatReadsTheModel) {
    Part a("ALPHA");
    a.file(kRootNodeId, u"slow.bin", 1000, 100);
    std::uint32_t ia = add(a);
    model().SetChecked(0, ia, kRootNodeId);
    // The held disk stops the worker at its first read, so it is still reading the model when the
    // merge starts.
    src.disk->hold();
    std::thread ui([&] { EXPECT_TRUE(RecoverSelectedFiles(1, 1000)); });
    ASSERT_TRUE(src.disk->waitForReads(1, std::chrono::seconds(10))) << "the worker reads";
    std::atomic<bool> merged{false};
    // merged is set only after AddHandScanResults returns, so it shows whether the merge waited.
    std::thread scan([&] {
        std::vector<CPartInfo> none;
        model().AddHandScanResults(nullptr, none);
        merged = true;
    });
    // After 100 ms the merge must still be blocked behind the held worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(merged.load()) << "the merge renumbers records: it waits for the worker";
    // Releasing the read lets the worker finish and then the merge run; both threads are joined
    // before the checks.
    src.disk->release();
    ui.join();
    scan.join();
    EXPECT_TRUE(merged.load());
    EXPECT_EQ(GetRecoveryCounters().lastFiles, 1u);
}

// A save while a scan thread keeps adding carved files (run under
// ThreadSanitizer in the tsan build).
TEST_F(SaveOpsTest, ASaveRunsWhileCarvedFilesAreAdded) {
    Part a("ALPHA");
    // Forty files of 20000 bytes are placed 50 sectors (25600 bytes) apart, so none overlaps the
    // next. f39 starts at LBA 100 + 39 × 50 = 2050.
    for (int i = 0; i < 40; ++i)
        a.file(kRootNodeId, u"f" + utf8ToUtf16(std::to_string(i)) + u".bin", 20000, 100 + i * 50);
    std::uint32_t ia = add(a);
    model().SetChecked(0, ia, kRootNodeId);
    std::atomic<bool> done{false};
    // The scan thread adds carved files one LBA apart until the save returns. Those files are not
    // ticked, so only the 40 files count.
    std::thread scan([&] {
        std::uint64_t lba = 100;
        while (!done.load()) {
            model().AddFoundFile(46, nullptr, lba++, 1000);
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(RecoverSelectedFiles(40, 40 * 20000));
    done = true;
    scan.join();
    EXPECT_EQ(GetRecoveryCounters().lastFiles, 40u);
    EXPECT_EQ(readFile(out.path / title(ia) / "f39.bin"), src.at(100 + 39 * 50, 20000));
}

}  // namespace
