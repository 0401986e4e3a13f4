// The saved-scan dialogs on saves that fsprobe made: rows skip saves whose
// data file is gone, and every action reaches the entry its row shows, as
// `fsprobe load --index` reads the index afterwards. Moving a save to
// another device copies its data file (the old one stays) to a name no
// entry holds and rewrites its entry; a failed copy changes nothing.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "App/ScanSaveDlg.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/UiFonts.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "Platform/Clock.h"
#include "Platform/TimeConv.h"
#include "Platform/Ui/Controls.h"
#include "tests/App/ScratchInstall.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUiDialogs.h"
#include "tests/support/TestSkin.h"

namespace {

namespace fs = std::filesystem;
using testing_support::commandOutput;

// Keeps each line of text that starts with prefix, in order; rfind(prefix, 0) can match only at
// position 0, so it acts as a starts-with test, and an empty prefix keeps every line.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// Splits on tabs. Two tabs in a row give an empty field, but a trailing tab adds no empty last
// field, because std::getline fails once nothing is left to read.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');)
        out.push_back(f);
    return out;
}

// Every `entry` line of the index, split into fields.
std::vector<std::vector<std::string>> IndexEntries(const fs::path& dir) {
    std::vector<std::vector<std::string>> out;
    // Only lines starting with "entry" and a tab count, so any other output of the load command is
    // left out; the entries keep the order the index prints them in.
    for (const std::string& line : Lines(commandOutput(std::string(FSPROBE) + " load --index '" + dir.string() + "'"), "entry\t"))
        out.push_back(Fields(line));
    return out;
}
// Positions in a split entry line, where field 0 is the literal "entry"; the tests read the device
// name, disk name, device path and data file path from these.
constexpr std::size_t kDeviceNameField = 9, kDiskNameField = 10, kDevicePathField = 12, kDataField = 15;

// The local second a data file "Save_YYYYMMDD_hhmmss[_n].dat" was named in.
std::optional<std::int64_t> NamedSecond(const fs::path& dataFile) {
    // The %4d and %2d widths split the run of digits with no separators between them. Any optional
    // _n suffix is never reached, because the conversion stops after the seconds.
    platform::CalendarTime t;
    // sscanf returns how many fields it converted, so a name that breaks the pattern anywhere
    // gives fewer than six and no second.
    if (std::sscanf(dataFile.filename().c_str(), "Save_%4d%2d%2d_%2d%2d%2d", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &t.second) != 6)
        return std::nullopt;
    return platform::unixFromLocal(t);
}

class ScanSaveDlgTest : public testing::Test {
protected:
    // Each key's text is the key itself, so the message boxes can be compared against key names.
    // The two questions carry %s so the tests can see which save they name.
    void SetUp() override {
        InitUiFontTable();
        for (const char* key : {"SelScanSave", "LoadSSFNoSave", "LoadSSFNoLocal", "LoadSSFNoDev", "DelOK",
                                "DelFailed", "Yes", "No", "Ok", "Cancel"})
            SetLangText(key, key);
        SetLangText("SureLoadScanSave", "Load %s?");
        SetLangText("SureDelScanSave", "Delete %s?");
        // SetUpTestSuite leaves root_ empty on any failure, so every test stops here rather than
        // running on a partial set of saves.
        ASSERT_FALSE(root_.empty()) << "the saves could not be made";
        // Each test starts from the same three saves, at the same paths.
        fs::remove_all(saves_);
        // The saves left by the previous test are removed first, and the untouched copy is
        // restored at the same paths, so the recorded entries_ paths stay valid.
        fs::copy(root_ / "pristine", saves_, fs::copy_options::recursive);
        // The first save loses its data file while its entry stays in the index, which is why the
        // dialog shows two rows for three entries.
        fs::remove(entries_[0][kDataField]);
        SetScanSaveFolder(saves_.string());
    }
    void TearDown() override { SetScanSaveFolder(""); }

    // Three saves of one small disk by fsprobe, made once (each scan takes seconds).
    static void SetUpTestSuite() {
        // mkdtemp replaces the XXXXXX in place, so it writes into tmpl's own buffer through
        // data().
        std::string tmpl = (fs::temp_directory_path() / "scansavedlg-XXXXXX").string();
        const fs::path root = ::mkdtemp(tmpl.data());
        image_ = root / "disk.img";
        // The fixed seed gives the same 1 MiB of bytes on every run, so each carve scans the same
        // disk.
        std::mt19937 random(7);
        std::string bytes(1 << 20, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        std::ofstream(image_, std::ios::binary) << bytes;
        saves_ = root / "ScanSave";
        // Each of the three carves must report exactly one saved line. An early return leaves
        // root_ empty, and SetUp then fails every test.
        for (int i = 0; i < 3; ++i) {
            const std::string out = commandOutput(std::string(FSPROBE) + " carve '" + image_.string() +
                                                  "' --state-dir '" + saves_.string() + "' --save");
            if (Lines(out, "saved\t").size() != 1u)
                return;
        }
        entries_ = IndexEntries(saves_);
        if (entries_.size() != 3u)
            return;
        // The pristine copy is made before any test touches the saves. root_ is set only after
        // that, as the last step, so a set root_ means everything before it succeeded.
        fs::copy(saves_, root / "pristine", fs::copy_options::recursive);
        root_ = root;
    }
    static void TearDownTestSuite() {
        // The error_code overload keeps teardown from throwing if the removal fails.
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    // Texts of every message box recorded so far, oldest first, so back() is the latest box.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& b : app_.messageBoxes())
            texts.push_back(b.text);
        return texts;
    }
    // The record of the scanned disk as the device list has it.
    CPartInfo ScannedDisk() const {
        // Every name is the image path. With this record in the dialog's devices, Load finds the
        // disk; without it, Load shows LoadSSFNoDev.
        CPartInfo d;
        d.displayName = d.diskDisplayName = d.openPath = image_.string();
        return d;
    }
    static void Select(CScanSaveDlg& dlg, int row) {
        // Only column 0 is selected; the dialog maps the selected row to an index entry through
        // RowEntry.
        dlg.List().setCurrentIndex(dlg.List().model()->index(row, 0));
    }

    testing_support::ScratchInstall install_;
    testing_support::TestSkin skin_;
    testing_support::FakeAppServices app_;
    testing_support::RecordingUiDialogs dialogs_;
    // Static members are shared by every test of the suite. entries_ holds the index entries in
    // index order, as they stood before any test ran.
    static inline fs::path root_, image_, saves_;
    static inline std::vector<std::vector<std::string>> entries_;
};

TEST_F(ScanSaveDlgTest, RowsSkipMissingFilesAndDeleteHitsTheRowsEntry) {
    CScanSaveDlg dlg;
    dlg.Create();
    // Entry 0 has no data file, so rows 0 and 1 stand for entries 1 and 2.
    ASSERT_EQ(dlg.List().model()->rowCount(), 2);
    EXPECT_EQ(dlg.RowEntry(0), 1);
    EXPECT_EQ(dlg.RowEntry(1), 2);
    EXPECT_EQ(dlg.List().model()->columnCount(), 6);
    EXPECT_EQ(dlg.List().model()->index(0, 5).data().toString().toStdString(), entries_[1][kDataField]);

    QTest::mouseClick(qobject_cast<QAbstractButton*>(platform::ui::findControl(&dlg, CScanSaveDlg::kIdDelete)),
                      Qt::LeftButton);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"SelScanSave"}) << "nothing selected";

    Select(dlg, 0);
    // Answer 0 takes the No button, so the delete question is declined and the index keeps all
    // three entries.
    app_.scriptMessageBoxAnswers({0});
    dlg.OnBnClickedDelete();
    EXPECT_EQ(Boxes().back().rfind("Delete ", 0), 0u);
    EXPECT_EQ(IndexEntries(saves_).size(), 3u) << "No deletes nothing";

    Select(dlg, 0);
    app_.scriptMessageBoxAnswers({1});
    dlg.OnBnClickedDelete();
    EXPECT_EQ(Boxes().back(), "DelOK");
    // After the delete, entry 2 moves into position 1, so the remaining row now points at entry 1.
    const auto left = IndexEntries(saves_);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0][kDataField], entries_[0][kDataField]) << "the entry without a file stays";
    EXPECT_EQ(left[1][kDataField], entries_[2][kDataField]);
    EXPECT_FALSE(fs::exists(entries_[1][kDataField]));
    ASSERT_EQ(dlg.List().model()->rowCount(), 1);
    EXPECT_EQ(dlg.RowEntry(0), 1) << "the last save moved up one place";
    EXPECT_EQ(dlg.Entries()[1].dataPath, utf8ToUtf16(entries_[2][kDataField]));
}

// Every mode name shows whole in its column, the English ones too.
TEST_F(ScanSaveDlgTest, TheModeColumnHoldsEveryModeName) {
    for (const char* language : {"CN", "EN"}) {
        ASSERT_TRUE(testing_support::LoadLanguageTexts(language));
        CScanSaveDlg dlg;
        dlg.Create();
        // Width of the mode column. The 8 pixels added to each name's advance leave room for the
        // cell margin.
        const int column = dlg.List().header()->sectionSize(1);
        for (std::uint32_t mode = 1; mode <= 6; ++mode) {
            const QString name = RecoveryModeName(mode);
            EXPECT_FALSE(name.isEmpty()) << language << " " << mode;
            EXPECT_LE(dlg.List().fontMetrics().horizontalAdvance(name) + 8, column) << name.toStdString();
        }
    }
}

TEST_F(ScanSaveDlgTest, LoadChecksTheDeviceAndChoosesTheRowsEntry) {
    CScanSaveDlg dlg;
    dlg.Create();
    Select(dlg, 1);
    dlg.OnBnClickedLoad();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"LoadSSFNoDev"}) << "the disk is not in the device list";

    CScanSaveDlg found;
    // Row 1 stands for entry 2. The question carries the row's column 0 text, and the chosen entry
    // is the index position, not the row.
    found.devices = {ScannedDisk()};
    found.Create();
    Select(found, 1);
    app_.scriptMessageBoxAnswers({1});
    found.OnBnClickedLoad();
    const std::string question = Boxes().back();
    EXPECT_EQ(question, "Load " + found.List().model()->index(1, 0).data().toString().toStdString() + "?");
    EXPECT_EQ(found.result(), IDOK);
    EXPECT_EQ(found.chosenEntry, 2);
}

TEST_F(ScanSaveDlgTest, AnImagePlaceThatIsGoneIsNamed) {
    std::vector<ScanSaveIdxEntry> entries;
    ASSERT_TRUE(LoadScanSaveIdx(entries));
    // Entry 2 now points at an image file that does not exist. CheckLoadable takes entry
    // positions, so position 0 reaches the fileless entry that has no row.
    entries[2].deviceKind = kDevImageFile;
    entries[2].placePath = u"/gone/disk.img";
    ASSERT_TRUE(WriteScanSaveIdx(entries));
    CScanSaveDlg dlg;
    dlg.Create();
    EXPECT_FALSE(dlg.CheckLoadable(2));
    EXPECT_EQ(Boxes().back(), "LoadSSFNoLocal/gone/disk.img");
    EXPECT_FALSE(dlg.CheckLoadable(0));
    EXPECT_EQ(Boxes().back(), "LoadSSFNoSave" + entries_[0][kDataField]);
    EXPECT_FALSE(dlg.CheckLoadable(3));
    EXPECT_EQ(Boxes().size(), 2u) << "a position past the entries says nothing";
}

TEST_F(ScanSaveDlgTest, ModifyMovesTheRowsSaveToTheChosenDeviceAndKeepsTheOldFile) {
    CPartInfo other;
    other.displayName = "Other disk";
    other.diskDisplayName = "Other model";
    other.openPath = "/dev/other";
    // At 512-byte sectors, 1 << 24 sectors is 8 GiB. The 1000-sector partition is far below 2 GiB,
    // so the move dialog offers only the whole disk.
    other.sectorCount = 1 << 24;
    other.deviceSectorCount = 1 << 24;
    CPartInfo small = other;
    small.displayName = "Small partition";
    small.sectorCount = 1000;
    SetDeviceLists({other}, {small});

    CScanSaveDlg dlg;
    dlg.Create();
    Select(dlg, 0);
    // OnBnClickedModify opens the move dialog modally and blocks. This timer, polling every 10 ms,
    // runs inside that modal loop, picks the single row, confirms it and then stops itself.
    auto* timer = new QTimer(&dlg);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* fix = qobject_cast<CFixSaveDataDlg*>(QApplication::activeModalWidget());
        if (!fix)
            return;
        timer->stop();
        EXPECT_EQ(fix->List().model()->rowCount(), 1) << "a partition under 2 GiB is not offered";
        fix->List().setCurrentIndex(fix->List().model()->index(0, 0));
        fix->OnBnClickedModify();
    });
    timer->start(10);
    // Answer 1 confirms the move.
    app_.scriptMessageBoxAnswers({1});
    // The move happens in the second the first save was made in: its data
    // file is gone, but its entry still names it.
    const auto firstSaved = NamedSecond(entries_[0][kDataField]);
    ASSERT_TRUE(firstSaved) << entries_[0][kDataField];
    // Pinning the clock to that second makes the new name derived from it collide with entry 0's
    // name, which is still held. The moved name must differ from every entry's name, including
    // that one.
    platform::ManualClock clock(*firstSaved);
    platform::setClock(&clock);
    dlg.OnBnClickedModify();
    // The real clock is restored right after the call, before any assertion can end the test.
    platform::setClock(nullptr);

    const auto after = IndexEntries(saves_);
    ASSERT_EQ(after.size(), 3u);
    // The two entries on either side of the moved one must come back field for field unchanged.
    EXPECT_EQ(after[0], entries_[0]);
    EXPECT_EQ(after[2], entries_[2]);
    EXPECT_EQ(after[1][kDeviceNameField], "Other disk");
    EXPECT_EQ(after[1][kDiskNameField], "Other model");
    EXPECT_EQ(after[1][kDevicePathField], "/dev/other");
    const std::string moved = after[1][kDataField];
    for (const auto& entry : entries_)
        EXPECT_NE(moved, entry[kDataField]) << "a name another entry holds";
    ASSERT_TRUE(fs::exists(entries_[1][kDataField])) << "the old data file stays";
    // Loading the old and the new data files and comparing their info and map lines shows the copy
    // holds the same scan records.
    const std::string oldLoad = commandOutput(std::string(FSPROBE) + " load '" + entries_[1][kDataField] + "'");
    const std::string newLoad = commandOutput(std::string(FSPROBE) + " load '" + moved + "'");
    // Field 2 of the header line is the disk name written into the copied file.
    EXPECT_EQ(Fields(Lines(newLoad, "header\t").at(0)).at(2), "Other model");
    EXPECT_EQ(Lines(newLoad, "info\t"), Lines(oldLoad, "info\t")) << "the moved save holds the same records";
    EXPECT_EQ(Lines(newLoad, "map\t"), Lines(oldLoad, "map\t"));
    EXPECT_EQ(dlg.List().model()->rowCount(), 2) << "the list is filled again; the first save stays without a row";
    // The device lists are emptied so later tests see no devices.
    SetDeviceLists({}, {});
}

TEST_F(ScanSaveDlgTest, AFailedCopyOrAHeldNameChangesNothing) {
    // The full index output before the attempts; it must match exactly afterwards.
    const std::string before = commandOutput(std::string(FSPROBE) + " load --index '" + saves_.string() + "'");
    CScanSaveDlg dlg;
    dlg.Create();
    CPartInfo other;
    other.displayName = other.diskDisplayName = "Other";
    other.openPath = "/dev/other";
    std::vector<ScanSaveIdxEntry> entries(dlg.Entries());
    // Each move must fail: the target folder does not exist, position 3 lies past the entries, or
    // the name is still held by entry 0, whose data file is gone.
    EXPECT_FALSE(dlg.MoveToDevice(1, other, (root_ / "no such folder" / "Save_1.dat").string(), entries));
    EXPECT_FALSE(dlg.MoveToDevice(3, other, (saves_ / "Save_2.dat").string(), entries));
    EXPECT_FALSE(dlg.MoveToDevice(1, other, entries_[0][kDataField], entries)) << "its entry holds the name";
    EXPECT_EQ(commandOutput(std::string(FSPROBE) + " load --index '" + saves_.string() + "'"), before);
}

}  // namespace
