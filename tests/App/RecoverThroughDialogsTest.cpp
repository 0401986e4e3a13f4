// A recovery as the user runs it: the ticked files go through the real save
// settings dialog (folder and choices typed there) to the save engine, and
// the real end dialog shows the run's true totals. A deleted file renamed
// through the rename dialog's text comes out under its new name with the
// same bytes; a name that tries to leave the folder stays inside it.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include "App/BrenmoorApp.h"
#include "App/SaveParamDlg.h"
#include "App/StartUpServices.h"
#include "App/SupportSoftDlg.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/UiFonts.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Folders.h"
#include "Platform/Ui/Controls.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/FileModel/Save/SaveTestUtil.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace {

namespace fs = std::filesystem;

// The engine's two dialogs are the real ones; the progress dialog stays the double's.
class DialogServices : public testing_support::FakeAppServices {
public:
    // The real dialog runs modally here; the timer in Recover fills it in and clicks OK.
    bool RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle parent,
                         SaveSettings& settings) override {
        return ::RunSaveParamDlg(files, bytes, parent, settings);
    }
    // The text is kept before the real dialog opens, because the timer closes that dialog without
    // reading it.
    void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent) override {
        endTexts.push_back(text);
        ::ShowRecoveryEndDlg(text, parent);
    }
    std::vector<std::string> endTexts;
};

// Each test builds its own deleted file in the model, ticks it, and runs the whole recovery
// through both real dialogs.
class RecoverThroughDialogsTest : public testing::Test {
protected:
    // Every text the dialogs use is given a fixed value, so "Recovered %u files, %s" becomes, for
    // example, "Recovered 1 files, " followed by FormatByteSize(70000). Counters and links are
    // reset so that a run starts with no earlier totals, and the data folder points into a
    // temporary folder.
    void SetUp() override {
        model_test::setUpConfig(false, true);
        InitUiFontTable();
        for (auto [k, v] : {std::pair{"RecoverTotalInfo", "Recovered %u files, %s"}, {"Recover", "Recover"},
                            {"OK", "OK"}, {"Cancel", "Cancel"}, {"Close", "Close"}})
            SetLangText(k, v);
        ResetRecoveryCountersForTests();
        SetUpdateLinkList({});
        // An empty last folder makes the save dialog start blank, and it lets the first test see
        // the folder it typed stored there.
        theApp.lastSaveFolder.clear();
        platform::setDataFolderForTests(data_.str() + "/");
        model().Rebuild(nullptr, false);
    }
    void TearDown() override {
        // Every save worker must end within ten seconds before the model is cleared under it.
        EXPECT_TRUE(WaitSaveWorkers(std::chrono::seconds(10)));
        model().Clear();
        ResetSoftCfgForTests();
        theApp.lastSaveFolder.clear();
    }
    static CFoundFileModel& model() { return foundFileModel(); }
    // The record's title names the subfolder that the save writes each record's files into, as in
    // out/Title/photo.jpg.
    static std::string Title(std::uint32_t part) {
        std::string t;
        EXPECT_TRUE(model().GetPartTitle(part, t));
        return t;
    }

    // A deleted file at LBA `lba` of the stamped disk in a record of its own.
    std::pair<std::uint32_t, std::uint32_t> AddDeletedFile(std::u16string name, std::uint64_t size, std::uint64_t lba,
                                                           PackedTime mtime) {
        // The file sits under the root of a carved record of its own and is marked deleted. Its
        // startLba tells the save where to read its bytes from the fake source.
        model_test::PartBuilder b("DATA", kFsCarved);
        const std::uint32_t id = b.file(kRootNodeId, std::move(name), size, 0, mtime, kKindDeletedFile);
        GetFileNode(b.part, id)->startLba = lba;
        // The count before adding is the index the new record receives.
        const std::uint32_t index = model().RecordCount();
        model().AddParsedPart(b.part, nullptr, false);
        return {index, id};
    }
    // Recovers the ticked files, typing `folder` into the save settings
    // dialog; the end dialog's size as it came up.
    QSize Recover(std::uint32_t files, std::uint64_t bytes, const std::string& folder) {
        // The timer polls every 10 ms while RecoverSelectedFiles runs its modal dialogs. The save
        // dialog gets the folder, the kIdReadErrorEmpty choice and OK. The end dialog has its size
        // recorded and is closed, and only then does the timer stop and delete itself.
        QSize endSize;
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, folder, &endSize] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* save = qobject_cast<CSaveParamDlg*>(modal)) {
                qobject_cast<QLineEdit*>(platform::ui::findControl(save, CSaveParamDlg::kIdFolder))
                    ->setText(QString::fromStdString(folder));
                qobject_cast<QAbstractButton*>(platform::ui::findControl(save, CSaveParamDlg::kIdReadErrorEmpty))
                    ->click();
                qobject_cast<QAbstractButton*>(platform::ui::findControl(save, IDOK))->click();
            } else if (auto* end = qobject_cast<CSupportSoftDlg*>(modal)) {
                endSize = end->size();
                qobject_cast<QAbstractButton*>(platform::ui::findControl(end, IDCANCEL))->click();
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(10);
        // The call returns only after both dialogs have closed, so endSize has been set by the
        // time it is returned.
        EXPECT_TRUE(RecoverSelectedFiles(files, bytes));
        return endSize;
    }

    save_test::FakeSource src_{40000};
    save_test::TempDir out_, data_;
    testing_support::TestSkin skin_;
    DialogServices app_;
};

TEST_F(RecoverThroughDialogsTest, TheDialogsFolderGetsTheBytesAndTimesAndTheEndShowsTheTotals) {
    // The arguments are month, day, year, hour, minute, second, as the filter tests' QDate(2020,
    // 5, 6) for PackDateTime(5, 6, 2020, ...) shows.
    const PackedTime when = PackDateTime(5, 6, 2020, 10, 20, 30);
    const auto [part, id] = AddDeletedFile(u"photo.jpg", 70000, 300, when);
    ASSERT_TRUE(model().SetChecked(0, part, id));

    // One file of 70000 bytes passes neither the file-count threshold nor the size threshold of
    // the end dialog, so it keeps its compact 300 by 155 layout.
    EXPECT_EQ(Recover(1, 70000, out_.str()), QSize(300, 155)) << "a first small recovery: the compact end";
    const fs::path saved = out_.path / Title(part) / "photo.jpg";
    ASSERT_TRUE(fs::exists(saved));
    // The bytes must equal the 70000 bytes the fake source holds from LBA 300.
    EXPECT_EQ(save_test::readFile(saved), src_.at(300, 70000));
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    std::int64_t unixWhen = 0;
    ASSERT_TRUE(PackedTimeToUnix(when, unixWhen));
    // The saved file carries the deleted file's modification time, converted from packed form to
    // Unix seconds.
    EXPECT_EQ(st.st_mtime, unixWhen);
    ASSERT_EQ(app_.endTexts.size(), 1u);
    EXPECT_EQ(app_.endTexts[0], "Recovered 1 files, " + FormatByteSize(70000));
    // The typed folder is kept as the last save folder for the next save.
    EXPECT_EQ(theApp.lastSaveFolder, out_.str());
}

// The folder is two levels deep and neither level exists. Answering Yes to the "Make %s?" box
// makes both levels, and the file lands below them.
TEST_F(RecoverThroughDialogsTest, AFolderThatDoesNotExistIsMadeOnYesAndGetsTheFiles) {
    for (auto [k, v] : {std::pair{"MakeSaveDir", "Make %s?"}, {"Yes", "Yes"}, {"No", "No"}})
        SetLangText(k, v);
    const auto [part, id] = AddDeletedFile(u"photo.jpg", 9000, 300, 0);
    ASSERT_TRUE(model().SetChecked(0, part, id));
    const fs::path folder = out_.path / "new" / "recovered";
    // The scripted answer 1 is the box's first button, Yes.
    app_.scriptMessageBoxAnswers({1});  // Yes
    Recover(1, 9000, folder.string());
    ASSERT_FALSE(app_.messageBoxes().empty());
    EXPECT_EQ(app_.messageBoxes()[0].text, "Make " + folder.string() + "?");
    EXPECT_EQ(save_test::readFile(folder / Title(part) / "photo.jpg"), src_.at(300, 9000));
}

TEST_F(RecoverThroughDialogsTest, ARenamedDeletedFileKeepsItsBytesAndStaysInsideTheFolder) {
    const auto [part, id] = AddDeletedFile(u"lost.bin", 5000, 700, 0);
    ASSERT_TRUE(model().SetChecked(0, part, id));
    // Renaming changes only the name the save writes under; the bytes still come from LBA 700.
    ASSERT_TRUE(model().RenameNode(part, id, u"found again.bin"));
    Recover(1, 5000, out_.str());
    const fs::path folder = out_.path / Title(part);
    EXPECT_EQ(save_test::readFile(folder / "found again.bin"), src_.at(700, 5000));
    // No copy under the old name is written beside the renamed one.
    EXPECT_FALSE(fs::exists(folder / "lost.bin"));

    // The name "../x" from the rename dialog: the file stays in the record's folder.
    ASSERT_TRUE(model().RenameNode(part, id, u"../x"));
    // A fresh parent folder lets the walk below see any file that escaped target through "..".
    save_test::TempDir second;
    const fs::path target = second.path / "out";
    fs::create_directory(target);
    Recover(1, 5000, target.string());
    EXPECT_FALSE(fs::exists(second.path / "x"));
    std::vector<fs::path> files;
    // The recursive walk covers all of second.path, so a file written beside target or above Title
    // would be counted.
    for (const auto& e : fs::recursive_directory_iterator(second.path))
        if (e.is_regular_file())
            files.push_back(e.path());
    // Exactly one file, sitting in target/Title with the right bytes, shows that "../x" was kept
    // inside the record's folder.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), target / Title(part));
    EXPECT_EQ(save_test::readFile(files[0]), src_.at(700, 5000));
}

}  // namespace
