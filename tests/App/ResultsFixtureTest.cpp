// The results page after a real scan of the MBR disk fixture through the
// main window: the page's states, its title and roots, every live file of
// the manifest in its folder's rows with its size and times, ticks summed,
// a rename, and Recover writing just the ticked files, byte for byte.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "App/BrenmoorDlg.h"
#include "App/QtAppServices.h"
#include "App/UnattendedQueue.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/ExplorerCommands.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Ui/Controls.h"
#include "ScratchInstall.h"
#include "tests/support/FixtureManifest.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUiDialogs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::processEventsUntil;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the size column shows for a file of `size` bytes.
std::string KbText(std::uint64_t size) {
    std::uint64_t kb = size == 0 ? 0 : size < 1024 ? 1 : size / 1024 + (size % 1024 >= 500);
    std::string digits = std::to_string(kb);
    return std::string(digits.size() < 7 ? 7 - digits.size() : 0, ' ') + digits + " KB";
}

class ResultsFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        image_ = fs::path(FIXTURE_DIR) / "mbr.img";
        if (!fs::exists(image_))
            GTEST_SKIP() << "no " << image_ << " (build the fixture images)";
        SetUpEngine();
        ResetDeepScanParam();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        testing_support::ScratchInstall::setSoftCfg("ClassifyFile", "1");
        for (const char* key : {"RecoverDiskData", "SelAndSave", "RenameOK", "Files"})
            SetLangText(key, key);
        SetLangText("SelFileCount", "%u files (%s)");
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes_.push_back(text);
            return 0;
        };
        dlg_ = std::make_unique<CBrenmoorDlg>();
        dlg_->CreateMainWindow();
        services_.SetMainWindow(dlg_->Handle());
        dlg_->DevicePage().RecoveryMode = 1;
        dlg_->DevicePage().ShowDevPage();
        dlg_->ShowDevicePage();
    }
    void TearDown() override {
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        WaitSaveWorkers(30s);
        services_.SetMainWindow(0);
        dlg_.reset();
        foundFileModel().Clear();
        UnattendedQueue().Reset();
    }

    // Scans the image from the device page; the page states seen, in order.
    std::vector<int> ScanToTheEnd() {
        CPartInfo record;
        FillImageRecord(image_.string(), "mbr.img", fs::file_size(image_), record);
        record.recoveryMode = 1;
        UnattendedQueue().SetTarget(record, image_.string());
        std::vector<int> states;
        if (dlg_->DevicePage().StartScan(false) != ScanStart::Started)
            return states;
        CFdrexDlg& page = dlg_->ResultsPage();
        processEventsUntil(
            [&] {
                if (states.empty() || states.back() != page.PageState())
                    states.push_back(page.PageState());
                return page.PageState() == 3 && !ScanWorkerLive();
            },
            300000);
        return states;
    }
    CExplorerListCtrl& List() { return dlg_->ResultsPage().ViewOf(-2)->List(); }
    int RowNamed(const std::string& name, bool folder) {
        CExplorerListCtrl& list = List();
        for (int r = 0; r < static_cast<int>(list.ShownIds().size()); ++r) {
            const std::string text = list.RowText(r, 0).toStdString();
            if (folder ? text.rfind(name + "     (", 0) == 0 : text == name)
                return r;
        }
        return -1;
    }
    // Opens the folders of `path` from the root of record `index`; the
    // file's row, or -1.
    int OpenPath(std::uint32_t index, const std::string& path) {
        foundFileModel().OpenFolder(index, kRootNodeId);
        std::size_t start = 0;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            const int row = RowNamed(path.substr(start, slash - start), true);
            if (row < 0)
                return -1;
            foundFileModel().OpenFolder(index, List().ShownIds()[static_cast<std::size_t>(row)]);
        }
        return RowNamed(path.substr(start), false);
    }

    fs::path image_;
    testing_support::ScratchInstall install_;
    QtAppServices services_;
    std::vector<std::string> boxes_;
    std::unique_ptr<CBrenmoorDlg> dlg_;
};

}  // namespace

TEST_F(ResultsFixtureTest, TheScannedDiskShowsItsFilesAndRecoversTheTickedOnes) {
    const std::vector<int> states = ScanToTheEnd();
    ASSERT_FALSE(states.empty()) << "the scan did not start";
    EXPECT_EQ(states.front(), 1);
    EXPECT_EQ(states.back(), 3);
    EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << ::testing::PrintToString(states);
    CFdrexDlg& page = dlg_->ResultsPage();
    EXPECT_EQ(page.Title(), "RecoverDiskData mbr.img");

    // A root per record with files, by its title.
    CFoundFileModel& model = foundFileModel();
    std::map<std::uint64_t, std::vector<std::uint32_t>> recordsAt;
    std::size_t withRoot = 0;
    for (std::uint32_t i = kCarvedRecordIndex; i < model.RecordCount(); ++i) {
        CPartInfo r;
        if (!model.GetPart(i, r))
            continue;
        recordsAt[r.startLba].push_back(i);
        // The carved files' record shows only once it holds a file.
        withRoot += model.HasRoot(i) && (i != kCarvedRecordIndex || r.nodes().fileCount > 0);
    }
    CExplorerTreeCtrl& tree = page.ViewOf(-2)->Tree();
    EXPECT_EQ(static_cast<std::size_t>(tree.topLevelItemCount()), withRoot);

    // Every live file of the manifest in its folder, with size and times.
    const auto rows = testing_support::readManifest((fs::path(FIXTURE_DIR) / "mbr.manifest.tsv").string());
    int checked = 0;
    for (const auto& row : rows) {
        if (row.state != "live" || row.path.empty() || row.path.back() == '/')
            continue;
        SCOPED_TRACE(row.path + " at " + std::to_string(row.partStartLba));
        int found = -1;
        for (std::uint32_t index : recordsAt[row.partStartLba])
            if ((found = OpenPath(index, row.path)) >= 0)
                break;
        ASSERT_GE(found, 0);
        EXPECT_EQ(List().RowText(found, 1).toStdString(), KbText(row.size));
        std::string mtime = row.mtime;
        if (mtime.size() > 10)
            mtime.insert(10, " ");  // the list shows two blanks before the hour
        EXPECT_EQ(List().RowText(found, 3).toStdString(), mtime);
        ++checked;
    }
    EXPECT_GT(checked, 50);

    // Three files of "Album 2" ticked by click in the detail list; one
    // renamed through the menu.
    page.OnBnClickedListView();
    const std::uint32_t ntfs = recordsAt[83968].front();
    ASSERT_GE(OpenPath(ntfs, "Album 2/img000.dat"), 0);
    std::map<std::string, std::string> wanted;  // recovered name -> sha256
    std::uint64_t bytes = 0;
    for (const auto& row : rows)
        if (row.partStartLba == 83968 && (row.path == "Album 2/img001.dat" || row.path == "Album 2/img004.dat" ||
                                          row.path == "Album 2/img013.dat")) {
            const std::string name = row.path.substr(8);
            const int r = RowNamed(name, false);
            ASSERT_GE(r, 0) << name;
            List().scrollTo(List().model()->index(r, 0));
            QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().CheckBoxRect(r).center());
            wanted[name == "img004.dat" ? "renamed.dat" : name] = row.sha256;
            bytes += row.size;
        }
    ASSERT_EQ(wanted.size(), 3u);
    EXPECT_EQ(page.CountLabel().toStdString(), "3 files (" + FormatByteSize(bytes) + ")");

    testing_support::RecordingUiDialogs menus;
    menus.scriptMenuChoices({kCmdRename});
    services_.onRunRenameDlg = [](std::uint32_t, std::uint32_t, std::string& name, ViewHandle) {
        name = "renamed.dat";
        return true;
    };
    const int r = RowNamed("img004.dat", false);
    QTest::mouseClick(List().viewport(), Qt::RightButton, {}, List().visualRect(List().model()->index(r, 0)).center());
    EXPECT_EQ(List().RowText(r, 0), "renamed.dat");

    const fs::path out = install_.path() / "recovered";
    fs::create_directories(out);
    services_.onRunSaveParamDlg = [&](std::uint64_t, std::uint64_t, ViewHandle, SaveSettings& s) {
        s.folder = out.string();
        return true;
    };
    std::vector<std::string> ends;
    services_.onShowRecoveryEnd = [&](const std::string& text, ViewHandle) { ends.push_back(text); };
    QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&page, kIdResRecover)), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !ends.empty(); }, 60000));
    ASSERT_TRUE(WaitSaveWorkers(30s));
    std::map<std::string, std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file())
            written[entry.path().filename().string()] = testing_support::sha256Hex(ReadAll(entry.path()));
    EXPECT_EQ(written, wanted);
}
