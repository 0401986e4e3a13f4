// The dialogs around a recovery: the save settings (folder checks, the two
// choices, the advanced area, the folder kept for the next save), the end
// of recovery (its two layouts, the links, every line of its text and the
// files not written whole), rename and the file filter.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "App/BrenmoorApp.h"
#include "App/DialogHooks.h"
#include "App/FileFilterSetDlg.h"
#include "App/FixFileInfoDlg.h"
#include "App/QtAppServices.h"
#include "App/SaveParamDlg.h"
#include "App/StartUpServices.h"
#include "App/SupportSoftDlg.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "CkCtrl/UiFonts.h"
#include "FileModel/FileFilter.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "Platform/Ui/Controls.h"
#include "tests/App/ScratchInstall.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUiDialogs.h"
#include "tests/support/RecordingUrlOpener.h"
#include "tests/support/TestSkin.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchInstall;

// The control is looked up by its dialog id and cast with qobject_cast, which yields null if the
// id is absent or the widget is of another type.
template <class T = QWidget>
T* Control(QWidget& dialog, int id) {
    return qobject_cast<T*>(platform::ui::findControl(&dialog, id));
}

void Click(QWidget& dialog, int id) {
    auto* b = Control<QAbstractButton>(dialog, id);
    // A failed ASSERT here returns from Click only; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(b, nullptr) << "control " << id;
    b->click();
}

// Runs `act` on the modal dialog of type T once it is up.
template <class T>
void WhenModal(std::function<void(T&)> act) {
    // WhenModal is called before the blocking call that opens the dialog, because that call
    // returns only when the dialog closes. The heap timer polls the active modal widget every 10
    // ms.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // The timer is stopped before act runs, so a tick during any event processing that act
            // does cannot run act a second time.
            timer->stop();
            timer->deleteLater();
            act(*d);
        }
    });
    timer->start(10);
}

// Folder makes a unique temporary folder through mkdtemp's XXXXXX template and removes it with all
// its contents at the end of the scope.
class Folder {
public:
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "dlgtest-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    // The error_code overload keeps the destructor from throwing if removal fails.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
    fs::path path;
};

class RecoveryDialogsTest : public testing::Test {
protected:
    // Each key is its own text, so boxes and labels read as key names and the tests compare
    // against those. The two formatted keys keep their %s so the folder shows in the text.
    void SetUp() override {
        InitUiFontTable();
        for (const char* key : {"NeedSaveDir", "SaveDirErr", "SaveDirInRecoverPart", "SavePartSmall", "AdvSet",
                                "GeneralSet", "NormalDontFixAdvSet", "SelSaveDir", "OK", "Cancel", "RecoverOK",
                                "GoRecoveryFolder", "Close", "RecoverEnd", "InputFileSizeErr", "FileSizeErr",
                                "FileCreateTimeErr", "FileFixTimeErr", "FileAccessTimeErr", "Rename", "Yes", "No"})
            SetLangText(key, key);
        SetLangText("MakeSaveDir", "Make %s?");
        SetLangText("MakeSaveDirFailed", "Cannot make %s:");
        theApp.lastSaveFolder.clear();
        ResetRecoveryCountersForTests();
        SetUpdateLinkList({});
        StoreScanPart(CPartInfo{});
    }
    void TearDown() override {
        SetUpdateLinkList({});
        ResetRecoveryCountersForTests();
        theApp.lastSaveFolder.clear();
    }
    // The texts of every box FakeAppServices recorded, in the order they were shown.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& b : app_.messageBoxes())
            texts.push_back(b.text);
        return texts;
    }
    // The run's totals as a save worker that wrote `files` files of `bytes` leaves them.
    static void AddRunTotals(std::uint32_t files, std::uint64_t bytes) {
        RecordSaveSource source({});
        platform::StatusWord status{0};
        SaveWorker worker(source, status, kReadErrorKeepPart, "/");
        worker.filesWhole = files;
        worker.bytesWhole = bytes;
        worker.progress.copy.filesDone = files;
        UpdateRecoveryCounters(worker);
    }

    ScratchInstall install_;
    testing_support::TestSkin skin_;
    testing_support::FakeAppServices app_;
    testing_support::RecordingUiDialogs dialogs_;
    testing_support::RecordingUrlOpener opener_;
};

// ---- save settings ----

TEST_F(RecoveryDialogsTest, EachRefusedFolderIsNamedAndTheDialogStaysOpen) {
    // Each refused folder must add exactly one box naming the reason, and it must leave the dialog
    // visible with result 0.
    Folder dir;
    std::ofstream(dir.path / "file.txt") << "x";
    struct Case {
        std::string folder;
        std::uint64_t bytes;
        std::string message;
    };
    const std::string missing = (dir.path / "missing/deeper").string();
    // The empty text asks for a folder. A relative path, an existing file and a path below a file
    // are refused as bad folders. A missing absolute folder gets the make question, which
    // FakeAppServices answers No since no answer is scripted. With 2^62 bytes no disk has room.
    const Case cases[] = {
        {"", 0, "NeedSaveDir"},
        {"relative/missing", 0, "SaveDirErr"},  // made where? not offered
        {(dir.path / "file.txt").string(), 0, "SaveDirErr"},
        {(dir.path / "file.txt/below").string(), 0, "SaveDirErr"},
        {missing, 0, "Make " + missing + "?"},  // answered No
        {dir.str(), std::uint64_t{1} << 62, "SavePartSmall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        CSaveParamDlg dlg;
        dlg.byteTotal = c.bytes;
        dlg.Create();
        Control<QLineEdit>(dlg, CSaveParamDlg::kIdFolder)->setText(QString::fromStdString(c.folder));
        // The box count is taken before the click, so each case checks only the box that its own
        // OK produced.
        const std::size_t before = Boxes().size();
        Click(dlg, IDOK);
        ASSERT_EQ(Boxes().size(), before + 1);
        EXPECT_EQ(Boxes().back(), c.message);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), 0);
    }
    // A refused folder must not become the folder offered next time.
    EXPECT_TRUE(theApp.lastSaveFolder.empty()) << "no refused folder is kept";
    EXPECT_FALSE(fs::exists(dir.path / "missing")) << "No makes nothing";
}

// SaveDirProblem returns an empty string when it accepts. With 99 bytes the room check is passed
// even though the same folder is refused at 2^62 bytes.
TEST_F(RecoveryDialogsTest, TotalsBelowOneHundredBytesNeedNoRoom) {
    Folder dir;
    CPartInfo elsewhere;
    // A file path as the scanned part's openPath makes the folder unrelated to the part being
    // recovered.
    elsewhere.openPath = "/etc/hostname";  // a file that holds no folder
    EXPECT_EQ(SaveDirProblem(dir.str(), 99, elsewhere), "");
    EXPECT_EQ(SaveDirProblem(dir.str(), std::uint64_t{1} << 62, elsewhere), "SavePartSmall");
}

// The defaults are overwrite and keep-what-was-read. Clicking Skip and Copy All must reach
// SaveSettings, where Skip is existsChoice 2.
TEST_F(RecoveryDialogsTest, ChoicesAndFolderReachTheSettingsAndTheNextSave) {
    Folder dir;
    WhenModal<CSaveParamDlg>([&](CSaveParamDlg& d) {
        EXPECT_EQ(Control<QLineEdit>(d, CSaveParamDlg::kIdFolder)->text(), "") << "a new run starts empty";
        EXPECT_EQ(Control<CSkinCRButton>(d, CSaveParamDlg::kIdExistsOverwrite)->GetCheck(), 1);
        EXPECT_EQ(Control<CSkinCRButton>(d, CSaveParamDlg::kIdReadErrorKeep)->GetCheck(), 1);
        Control<QLineEdit>(d, CSaveParamDlg::kIdFolder)->setText(QString::fromStdString(dir.str()));
        Click(d, CSaveParamDlg::kIdExistsSkip);
        Click(d, CSaveParamDlg::kIdReadErrorAll);
        Click(d, IDOK);
    });
    SaveSettings settings;
    // The arguments are the file count, the byte total and the parent. OK makes the call return
    // true with the settings filled.
    ASSERT_TRUE(RunSaveParamDlg(3, 100, 0, settings));
    EXPECT_EQ(settings.folder, dir.str());
    EXPECT_EQ(settings.existsChoice, 2u);
    EXPECT_EQ(settings.readErrorChoice, static_cast<std::uint32_t>(kReadErrorCopyAll));
    EXPECT_TRUE(Boxes().empty());

    // The next save of the run offers the same folder; Cancel answers false.
    QString preset;
    // The second dialog of the same run is preset with the folder accepted the first time. Escape
    // closes it and the call returns false.
    WhenModal<CSaveParamDlg>([&](CSaveParamDlg& d) {
        preset = Control<QLineEdit>(d, CSaveParamDlg::kIdFolder)->text();
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_FALSE(RunSaveParamDlg(1, 1, 0, settings));
    EXPECT_EQ(preset.toStdString(), dir.str());
}

// With ShowSaveSet at 1 the Advanced button shows. Opening the area costs one warning box and
// grows the dialog by 195 px, and the button's label switches between the two keys.
TEST_F(RecoveryDialogsTest, TheAdvancedAreaOpensAfterItsWarningAndFollowsShowSaveSet) {
    ScratchInstall::setSoftCfg("ShowSaveSet", "1");
    CSaveParamDlg dlg;
    dlg.Create();
    auto* advanced = Control<QAbstractButton>(dlg, CSaveParamDlg::kIdAdvanced);
    ASSERT_TRUE(advanced->isVisible());
    const int shut = dlg.height();
    EXPECT_EQ(shut, CSaveParamDlg::kHeight);
    advanced->click();
    EXPECT_EQ(Boxes(), std::vector<std::string>{"NormalDontFixAdvSet"});
    EXPECT_EQ(dlg.height(), shut + 195);
    EXPECT_EQ(advanced->text(), "GeneralSet");
    advanced->click();
    EXPECT_EQ(dlg.height(), shut);
    EXPECT_EQ(advanced->text(), "AdvSet");
    // Only the opening click asks; closing the area shrinks the dialog back without a box.
    EXPECT_EQ(Boxes().size(), 1u) << "closing the area asks nothing";

    ScratchInstall::setSoftCfg("ShowSaveSet", "0");
    CSaveParamDlg plain;
    plain.Create();
    EXPECT_FALSE(Control<QAbstractButton>(plain, CSaveParamDlg::kIdAdvanced)->isVisible());
}

TEST_F(RecoveryDialogsTest, TheFolderChooserFillsTheEdit) {
    // The local Chooser is made after the fixture's dialogs_, and it is the one the save dialog
    // calls, as its recorded titles show. An empty answer stands for a cancelled chooser.
    struct Chooser : testing_support::RecordingUiDialogs {
        QString chooseFolder(QWidget*, const QString& title, const QString&) override {
            titles << title;
            return answer;
        }
        QStringList titles;
        QString answer;
    } chooser;
    CSaveParamDlg dlg;
    dlg.Create();
    auto* edit = Control<QLineEdit>(dlg, CSaveParamDlg::kIdFolder);
    edit->setText("/kept");
    Click(dlg, CSaveParamDlg::kIdBrowse);
    EXPECT_EQ(edit->text(), "/kept") << "a cancelled chooser changes nothing";
    chooser.answer = "/chosen";
    Click(dlg, CSaveParamDlg::kIdBrowse);
    EXPECT_EQ(edit->text(), "/chosen");
    EXPECT_EQ(chooser.titles, (QStringList{"SelSaveDir", "SelSaveDir"})) << "it asks for the save folder";
}

// ---- end of recovery ----

TEST_F(RecoveryDialogsTest, TheEndDialogIsCompactUntilTheRunPassesBothThresholds) {
    // There are three entries: a web link, a line of text with no URL, and a file: URL. Each case
    // straddles a threshold. The link layout needs more than 30 files and more than 0x1000000
    // bytes (16 MiB), and exactly 31 files with 16 MiB + 1 bytes is the first case that gets it.
    SetUpdateLinkList({{"Site", "https://example.com/a"}, {"Plain words", ""}, {"Local", "file:///etc/passwd"}});
    struct Case {
        std::uint32_t files;
        std::uint64_t bytes;
        bool links;
    } cases[] = {
        {20, 100u << 20, false},           // a first recovery: few files
        {31, 0x1000000, false},            // exactly 16 MB
        {30, 0x1000001, false},            // exactly 30 files
        {31, 0x1000001, true},
    };
    CFixFileInfoDlg rename;
    rename.Create();
    // The rename dialog's first label gives the distance from the title bar that the end dialog's
    // heading must match.
    const int firstLineY = Control(rename, CFixFileInfoDlg::kIdNameLabel)->y();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        ResetRecoveryCountersForTests();
        AddRunTotals(c.files, c.bytes);
        CSupportSoftDlg dlg;
        dlg.endText = "3 files recovered";
        dlg.Create();
        auto* open = Control(dlg, CSupportSoftDlg::kIdOpenFolder);
        auto* close = Control(dlg, IDCANCEL);
        EXPECT_EQ(Control(dlg, CSupportSoftDlg::kIdHeading)->y(), firstLineY)
            << "the heading keeps the other dialogs' distance from the title bar";
        // In the compact layout both buttons sit 45 px above the bottom (155 - 110), and no link
        // shows.
        if (!c.links) {
            EXPECT_EQ(dlg.size(), QSize(300, 155));
            EXPECT_EQ(open->geometry(), QRect(31, 110, 135, 28));
            EXPECT_EQ(close->geometry(), QRect(186, 110, 82, 28));
            EXPECT_FALSE(Control(dlg, CSupportSoftDlg::kIdLinks[0])->isVisible());
            continue;
        }
        // Rows are 18 px high and 20 px apart from y 95: the web link, then the text-only line as
        // a label, then the file: entry as the second button. The height is 95 + 3 × 20 + 50 =
        // 205. The buttons move 50 px right, half of the extra 100 px of width, and stay 45 px
        // above the bottom.
        EXPECT_EQ(dlg.size(), QSize(400, 205));
        EXPECT_EQ(open->geometry(), QRect(81, 160, 135, 28));
        auto* first = Control<QAbstractButton>(dlg, CSupportSoftDlg::kIdLinks[0]);
        auto* second = Control<QAbstractButton>(dlg, CSupportSoftDlg::kIdLinks[1]);
        auto* words = Control<CTransparentStatic>(dlg, CSupportSoftDlg::kIdDescriptions[0]);
        EXPECT_EQ(first->geometry(), QRect(15, 95, 370, 18));
        EXPECT_EQ(words->geometry(), QRect(15, 115, 370, 18));
        EXPECT_EQ(second->geometry(), QRect(15, 135, 370, 18));
        EXPECT_EQ(first->text(), "Site");
        EXPECT_EQ(words->DrawnText(), "Plain words");
        EXPECT_FALSE(Control(dlg, CSupportSoftDlg::kIdLinks[2])->isVisible());
        first->click();
        second->click();
        // Both buttons are clicked, but only the https link is opened; the file: one opens
        // nothing.
        EXPECT_EQ(opener_.opened(), QStringList{"https://example.com/a"}) << "a file: link is never opened";
        EXPECT_TRUE(dlg.isVisible()) << "a link leaves the dialog open";
    }
}

// After a recovery from a failing disk: every line of the end text shows,
// and the files not written whole are named below the recovery folder, the
// first ten and how many more; the buttons move down below them all.
TEST_F(RecoveryDialogsTest, TheEndDialogShowsEveryLineAndNamesTheDamagedFiles) {
    SetLangText("RecoverFailFiles", "Not whole:");
    SetLangText("RecoverFailMore", "and %u more");
    Folder dir;
    // MakeSaveDir's result is the recovery folder, and the damaged files are named relative to it:
    // the worker's paths lose this prefix and show as "Stick/DCIM/...".
    const std::string folder = MakeSaveDir(dir.str());
    const QString endText = "51 files recovered, 38.41 MB in total.\n"
                            "13 files could not be recovered whole.\n"
                            "The target folder is full: the recovery ended early.\n"
                            "2 files are encrypted: they were recovered as stored and stay encrypted.";
    // The cases are two failed files shown in full, thirteen failed files shown as ten names plus
    // "and 3 more" (13 - 10), and 900 failed files of which only 500 kept names.
    struct Case {
        std::uint32_t failed;  // files not written whole
        std::size_t named;     // of them kept by name
        QStringList shown;     // the lines naming them
    } const cases[] = {
        {2, 2, {"Not whole:", "Stick/DCIM/IMG_0000.JPG", "Stick/DCIM/IMG_0001.JPG"}},
        {13, 13, {"Not whole:", "Stick/DCIM/IMG_0000.JPG", "Stick/DCIM/IMG_0001.JPG", "Stick/DCIM/IMG_0002.JPG",
                  "Stick/DCIM/IMG_0003.JPG", "Stick/DCIM/IMG_0004.JPG", "Stick/DCIM/IMG_0005.JPG",
                  "Stick/DCIM/IMG_0006.JPG", "Stick/DCIM/IMG_0007.JPG", "Stick/DCIM/IMG_0008.JPG",
                  "Stick/DCIM/IMG_0009.JPG", "and 3 more"}},
        // More failed than the engine keeps names of: the count still tells.
        {900, 500, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        ResetRecoveryCountersForTests();
        MakeSaveDir(dir.str());
        RecordSaveSource source({});
        platform::StatusWord status{0};
        SaveWorker worker(source, status, kReadErrorKeepPart, folder);
        worker.filesWhole = 51;
        worker.filesFailed = c.failed;
        // Files done counts both the whole files and the failed ones.
        worker.progress.copy.filesDone = 51 + c.failed;
        // The names run IMG_0000.JPG, IMG_0001.JPG and so on, zero-padded to four digits.
        for (std::size_t i = 0; i < c.named; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.JPG", i);
            worker.notWholePaths.push_back(folder + "/Stick/DCIM/" + name);
        }
        UpdateRecoveryCounters(worker);

        CSupportSoftDlg dlg;
        dlg.endText = endText;
        dlg.Create();
        auto* text = Control<CTransparentStatic>(dlg, CSupportSoftDlg::kIdEndText);
        auto* names = Control<CTransparentStatic>(dlg, CSupportSoftDlg::kIdNotWholeFiles);
        auto* open = Control(dlg, CSupportSoftDlg::kIdOpenFolder);
        ASSERT_TRUE(text && names && open);
        EXPECT_EQ(text->DrawnText(), endText);
        EXPECT_GE(text->height(), text->TextHeight(text->width())) << "every line of the end text has room";
        // The end text has four lines, so its label must be at least four font lines tall.
        EXPECT_GE(text->TextHeight(text->width()), 4 * QFontMetrics(text->QWidget::font()).height());
        ASSERT_TRUE(names->isVisible());
        const QStringList lines = names->DrawnText().split('\n');
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(lines, c.shown);
        } else {
            // The remainder counts failed files, not kept names: 900 - 10 gives "and 890 more",
            // although only 500 names were kept.
            EXPECT_EQ(lines.size(), 12) << "a heading, ten names and the count";
            EXPECT_EQ(lines.back(), "and 890 more");
        }
        // The names label is tall enough for all its lines. It sits between the end text and the
        // buttons, keeps a 15 px right margin, and the buttons stay inside the dialog.
        EXPECT_GE(names->height(), names->TextHeight(names->width()));
        EXPECT_GE(names->y(), text->geometry().bottom()) << "the names come below the end text";
        EXPECT_LE(names->geometry().bottom(), open->y()) << "and above the buttons";
        EXPECT_LE(names->geometry().right(), dlg.width() - 15);
        EXPECT_LE(open->geometry().bottom(), dlg.height()) << "the buttons stay inside the box";
    }
    // The next recovery writes every file whole: no names are shown.
    ResetRecoveryCountersForTests();
    // After a reset, a run with every file whole hides the names label and returns to the compact
    // size.
    AddRunTotals(3, 3000);
    CSupportSoftDlg dlg;
    dlg.endText = "3 files recovered";
    dlg.Create();
    EXPECT_FALSE(Control(dlg, CSupportSoftDlg::kIdNotWholeFiles)->isVisible());
    EXPECT_EQ(dlg.size(), QSize(300, 155));
}

TEST_F(RecoveryDialogsTest, TheEndDialogOpensInTheMiddleOfItsOwner) {
    QWidget owner;
    owner.setGeometry(200, 150, 800, 600);
    owner.show();
    QWidget* inside = new QWidget(&owner);  // the view that asked for the recovery
    // The parent is a child widget, yet the dialog centres on the top-level owner; the 2 px
    // allowance covers rounding when halving odd sizes.
    CSupportSoftDlg dlg(inside);
    dlg.Create();
    EXPECT_LE((dlg.geometry().center() - owner.geometry().center()).manhattanLength(), 2)
        << dlg.geometry().x() << "," << dlg.geometry().y();
}

// Forty files and 0x2000000 bytes pass both thresholds. Seven links make the window 95 + 7 × 20 +
// 50 = 285 px tall.
TEST_F(RecoveryDialogsTest, SevenLinksShowFiveButtonsInAWindowForSeven) {
    std::vector<UpdateLink> list;
    for (int i = 1; i <= 7; ++i)
        list.push_back({"Link " + std::to_string(i), "https://example.com/" + std::to_string(i)});
    SetUpdateLinkList(list);
    AddRunTotals(40, 0x2000000);
    CSupportSoftDlg dlg;
    dlg.Create();
    EXPECT_EQ(dlg.size(), QSize(400, 95 + 7 * 20 + 50));
    // The fifth button exists and opens the fifth URL.
    EXPECT_TRUE(Control(dlg, CSupportSoftDlg::kIdLinks[4])->isVisible());
    Control<QAbstractButton>(dlg, CSupportSoftDlg::kIdLinks[4])->click();
    EXPECT_EQ(opener_.opened(), QStringList{"https://example.com/5"});
}

// The last recovery folder is global and may have been set by an earlier test. The first click
// opens exactly that folder if there is one, and nothing otherwise.
TEST_F(RecoveryDialogsTest, OpenFolderOpensTheLastRecoveryFolderOnly) {
    Folder dir;
    {
        CSupportSoftDlg dlg;
        dlg.Create();
        // The folder of an earlier test may still be the last one.
        const std::string before = GetLastRecoveryFolder();
        Click(dlg, CSupportSoftDlg::kIdOpenFolder);
        EXPECT_EQ(app_.openedPaths().size(), before.empty() ? 0u : 1u);
    }
    // Making a save folder makes it the last recovery folder, and the button opens that folder
    // without a box.
    const std::string made = MakeSaveDir(dir.str());
    CSupportSoftDlg dlg;
    dlg.Create();
    Click(dlg, CSupportSoftDlg::kIdOpenFolder);
    ASSERT_FALSE(app_.openedPaths().empty());
    EXPECT_EQ(app_.openedPaths().back(), made);
    EXPECT_TRUE(app_.messageBoxes().empty());

    // No file manager took it: a box says so and names the folder.
    app_.desktopOpens = false;
    SetLangText("OpenFolderFailed", "OpenFolderFailed: %s");
    Click(dlg, CSupportSoftDlg::kIdOpenFolder);
    ASSERT_EQ(app_.messageBoxes().size(), 1u);
    EXPECT_NE(app_.messageBoxes()[0].text.find(made), std::string::npos) << app_.messageBoxes()[0].text;
    EXPECT_NE(app_.messageBoxes()[0].text.find("OpenFolderFailed"), std::string::npos) << app_.messageBoxes()[0].text;
}

// ---- rename ----

TEST_F(RecoveryDialogsTest, RenameTakesTheTypedTextAndEscChangesNothing) {
    // The real services get the dialog hooks, and onRunRenameDlg must be set by them.
    QtAppServices services;
    InstallDialogHooks(services);
    ASSERT_TRUE(services.onRunRenameDlg);
    WhenModal<CFixFileInfoDlg>([](CFixFileInfoDlg& d) {
        auto* edit = Control<QLineEdit>(d, CFixFileInfoDlg::kIdName);
        EXPECT_TRUE(edit->text().isEmpty()) << "callers do not preset the name";
        // insert() puts text in without key events, the way an input method commits it, and the
        // keys typed after it follow on.
        edit->insert(QStringLiteral("新 "));  // typed through an input method
        QTest::keyClicks(edit, QStringLiteral("name.jpg"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    std::string name = "old";
    // Return accepts: the call returns true and the name becomes the edit's full text.
    ASSERT_TRUE(services.onRunRenameDlg(0, 7, name, 0));
    EXPECT_EQ(name, "新 name.jpg");

    WhenModal<CFixFileInfoDlg>([](CFixFileInfoDlg& d) {
        QTest::keyClicks(Control<QLineEdit>(d, CFixFileInfoDlg::kIdName), QStringLiteral("other"));
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    name = "kept";
    // Escape discards the typed text: the call returns false and the name is left as it was.
    EXPECT_FALSE(services.onRunRenameDlg(0, 7, name, 0));
    EXPECT_EQ(name, "kept");
}

// ---- file filter ----

TEST(FileFilterSizes, ParseAndFormat) {
    // An empty text parses to no bound. Leading zeros are allowed, 139999999 KB is the largest
    // size accepted and 140000000 the first one refused. Letters, signs and a leading space are
    // refused.
    struct Case {
        const char* text;
        bool ok;
        std::optional<std::uint32_t> kb;
    } cases[] = {
        {"", true, std::nullopt}, {"0", true, 0u},        {"139999999", true, 139999999u},
        {"099999999", true, 99999999u}, {"140000000", false, {}}, {"200000000", false, {}},
        {"1234567890", false, {}},      {"12a", false, {}},       {"-1", false, {}},
        {" 1", false, {}},
    };
    for (const Case& c : cases) {
        std::optional<std::uint32_t> kb;
        EXPECT_EQ(ParseSize(QString::fromLatin1(c.text), kb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(kb, c.kb) << c.text;
        }
    }
    // Sizes stay in a unit up to 1024 of it and then move to the next unit with two decimals: 1025
    // KB is 1.0009 MB, shown as "1.00(MB)". 1048576 KB is exactly 1024 MB, so it stays in MB, and
    // 2097152 KB becomes "2.00(GB)".
    EXPECT_EQ(FormatSizeKb(1024), "1024(KB)");
    EXPECT_EQ(FormatSizeKb(1025), "1.00(MB)");
    EXPECT_EQ(FormatSizeKb(2048), "2.00(MB)");
    EXPECT_EQ(FormatSizeKb(1048576), "1024.00(MB)");
    EXPECT_EQ(FormatSizeKb(2097152), "2.00(GB)");
}

// The size labels are filled when the dialog is created, before any edit changes.
TEST_F(RecoveryDialogsTest, ASizeEditRefusesWhatIsNoSizeAndKeepsTextAndCaret) {
    CFileFilterSetDlg dlg;
    InitFileFilterAt(std::time(nullptr));
    GetFileFilter(dlg.filter);
    dlg.Create();
    auto* min = Control<QLineEdit>(dlg, CFileFilterSetDlg::kIdMinSize);
    auto* label = Control<CTransparentStatic>(dlg, CFileFilterSetDlg::kIdMinSizeText);
    EXPECT_EQ(label->DrawnText(), "0(KB)") << "the sizes are labelled from the start";
    EXPECT_EQ(Control<CTransparentStatic>(dlg, CFileFilterSetDlg::kIdMaxSizeText)->DrawnText(), "128.00(GB)");

    min->selectAll();
    QTest::keyClicks(min, "2048");
    EXPECT_EQ(label->DrawnText(), "2.00(MB)");
    min->setCursorPosition(2);
    // The X is typed in the middle of the text. It brings one box, and the text, the caret
    // position and the label all stay as they were.
    QTest::keyClick(min, Qt::Key_X);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"InputFileSizeErr"});
    EXPECT_EQ(min->text(), "2048");
    EXPECT_EQ(min->cursorPosition(), 2);
    EXPECT_EQ(label->DrawnText(), "2.00(MB)");

    // Typing a ninth digit reaches the largest allowed size, 139999999. One more step, 140000000,
    // is refused with a second box, and the text reverts to the eight digits.
    min->setText("13999999");
    min->setCursorPosition(8);
    QTest::keyClick(min, Qt::Key_9);
    EXPECT_EQ(min->text(), "139999999");
    min->setText("14000000");
    min->setCursorPosition(8);
    QTest::keyClick(min, Qt::Key_0);
    EXPECT_EQ(min->text(), "14000000") << "140000000 is refused";
    EXPECT_EQ(Boxes().size(), 2u);
}

// Clearing both size edits raises no box and empties the label; an empty size means no bound.
TEST_F(RecoveryDialogsTest, EmptySizesMeanEverySizeAndRangesAreCheckedOnOk) {
    InitFileFilterAt(std::time(nullptr));
    CFileFilterSetDlg dlg;
    GetFileFilter(dlg.filter);
    dlg.Create();
    auto* min = Control<QLineEdit>(dlg, CFileFilterSetDlg::kIdMinSize);
    auto* max = Control<QLineEdit>(dlg, CFileFilterSetDlg::kIdMaxSize);
    min->clear();
    max->clear();
    EXPECT_TRUE(Boxes().empty()) << "an empty size edit is accepted";
    EXPECT_EQ(Control<CTransparentStatic>(dlg, CFileFilterSetDlg::kIdMinSizeText)->DrawnText(), "");

    // On OK a minimum above the maximum is refused with FileSizeErr.
    min->setText("10");
    max->setText("9");
    Click(dlg, IDOK);
    EXPECT_EQ(Boxes().back(), "FileSizeErr");
    max->clear();

    // On OK a start date after the end date is refused with FileFixTimeErr, and the dialog stays
    // open.
    auto* from = Control<QDateEdit>(dlg, CFileFilterSetDlg::kIdModificationFrom);
    auto* to = Control<QDateEdit>(dlg, CFileFilterSetDlg::kIdModificationTo);
    to->setDate(QDate(2020, 5, 6));
    from->setDate(QDate(2020, 5, 7));
    Click(dlg, IDOK);
    EXPECT_EQ(Boxes().back(), "FileFixTimeErr");
    EXPECT_TRUE(dlg.isVisible());

    // Equal dates are allowed. The start takes the beginning of its day and the end takes 23:59:59
    // of its day, and the cleared maximum becomes kFilterLargestKb.
    from->setDate(QDate(2020, 5, 6));  // equal dates pass
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(dlg.filter.minSizeKb, 10u);
    EXPECT_EQ(dlg.filter.maxSizeKb, kFilterLargestKb) << "an empty maximum is the default one";
    EXPECT_EQ(dlg.filter.modificationFrom, PackDateTime(5, 6, 2020, 0, 0, 0));
    EXPECT_EQ(dlg.filter.modificationTo, PackDateTime(5, 6, 2020, 23, 59, 59));
}

// The filter's bounds are inclusive to the second: the last second before the range fails, the
// first second of the range and the last second of its end day pass, and the next day fails.
TEST_F(RecoveryDialogsTest, DateRangesReachPastTheOldPackedYearsAndFilterSuchFiles) {
    // FAT dates run to 2107 and NTFS's further: a range ending after 2043
    // is shown as it is, can be picked, and lets such files pass.
    InitFileFilterAt(std::time(nullptr));
    CFileFilterSetDlg dlg;
    GetFileFilter(dlg.filter);
    // A creation bound far in the future must be shown by the date edit and must come back
    // unchanged after OK.
    dlg.filter.creationTo = PackDateTime(6, 1, 2100, 23, 59, 59);
    dlg.Create();
    EXPECT_EQ(Control<QDateEdit>(dlg, CFileFilterSetDlg::kIdCreationTo)->date(), QDate(2100, 6, 1));
    auto* from = Control<QDateEdit>(dlg, CFileFilterSetDlg::kIdModificationFrom);
    auto* to = Control<QDateEdit>(dlg, CFileFilterSetDlg::kIdModificationTo);
    from->setDate(QDate(2044, 1, 1));
    to->setDate(QDate(2107, 12, 31));
    EXPECT_EQ(to->date(), QDate(2107, 12, 31));
    Click(dlg, IDOK);
    ASSERT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(dlg.filter.creationTo, PackDateTime(6, 1, 2100, 23, 59, 59));
    EXPECT_EQ(dlg.filter.modificationFrom, PackDateTime(1, 1, 2044, 0, 0, 0));
    EXPECT_EQ(dlg.filter.modificationTo, PackDateTime(12, 31, 2107, 23, 59, 59));

    struct Case {
        PackedTime mtime;
        bool passes;
    } const cases[] = {
        {PackDateTime(12, 31, 2043, 23, 59, 59), false},
        {PackDateTime(1, 1, 2044, 0, 0, 0), true},
        {PackDateTime(7, 4, 2080, 12, 0, 0), true},
        {PackDateTime(12, 31, 2107, 23, 59, 59), true},
        {PackDateTime(1, 1, 2108, 0, 0, 0), false},  // an NTFS time past the range
    };
    // The second argument of MatchFilterDates is 0 throughout; only the modification time varies
    // from case to case.
    for (const Case& c : cases)
        EXPECT_EQ(MatchFilterDates(dlg.filter, 0, c.mtime), c.passes) << FormatPackedTimeIso(c.mtime);
}

// With the local clock two hours ahead of UTC, converting a date between local time and UTC
// differently in the two directions would move the filter's day bounds. Opening the dialog and
// pressing OK must return every field as it was, including a leap day.
TEST_F(RecoveryDialogsTest, OpenAndOkLeaveTheFilterAsItWasEastOfGreenwichInSummer) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2026-07-15 12:00 UTC.
    InitFileFilterAt(1784116800);
    // The filter is given values the dialog must carry through: a keyword list, a minimum size and
    // a third date bound.
    CFileFilter before;
    GetFileFilter(before);
    before.keyword = "holiday;jpg";
    before.minSizeKb = 5;
    before.thirdFrom = PackDateTime(2, 29, 2024, 0, 0, 0);
    SetFileFilter(before);

    WhenModal<CFileFilterSetDlg>([](CFileFilterSetDlg& d) { Click(d, IDOK); });
    // OK returns true and stores the dialog's filter as the current one.
    ASSERT_TRUE(RunFileFilterDlg(nullptr));
    CFileFilter after;
    GetFileFilter(after);
    // TZ is put back, or unset if it had no value, and tzset reapplies it so the following tests
    // run in the original zone.
    oldTz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(after.keyword, before.keyword);
    EXPECT_EQ(after.minSizeKb, before.minSizeKb);
    EXPECT_EQ(after.maxSizeKb, before.maxSizeKb);
    EXPECT_EQ(after.creationFrom, before.creationFrom);
    EXPECT_EQ(after.creationTo, before.creationTo);
    EXPECT_EQ(after.modificationFrom, before.modificationFrom);
    EXPECT_EQ(after.modificationTo, before.modificationTo);
    EXPECT_EQ(after.thirdFrom, before.thirdFrom);
    EXPECT_EQ(after.thirdTo, before.thirdTo);

    // A keyword typed and then cancelled must not reach the stored filter, and the call returns
    // false.
    WhenModal<CFileFilterSetDlg>([](CFileFilterSetDlg& d) {
        Control<QLineEdit>(d, CFileFilterSetDlg::kIdKeyword)->setText("other");
        Click(d, IDCANCEL);
    });
    EXPECT_FALSE(RunFileFilterDlg(nullptr));
    GetFileFilter(after);
    EXPECT_EQ(after.keyword, before.keyword) << "Cancel keeps the old filter";
}

}  // namespace
