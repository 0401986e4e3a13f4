// The results page after a real scan of the MBR disk fixture through the
// main window: the page's states, its title and roots, every live file of
// the manifest in its folder's rows with its size and times, ticks summed,
// a rename, and Recover writing just the ticked files, byte for byte.
#include <gtest/gtest.h>

#include <QColor>
#include <QTest>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "App/BrenmoorDlg.h"
#include "App/QtAppServices.h"
#include "App/ScanProgressDlg.h"
#include "App/UnattendedQueue.h"
#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/Report.h"
#include "Base/SizeText.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/ExplorerCommands.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Ui/Controls.h"
#include "ScanRecordRows.h"
#include "ScratchInstall.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FaultyImageServer.h"
#include "tests/support/FixtureManifest.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUiDialogs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::processEventsUntil;
using testing_support::readWholeFile;

namespace {

// What the size column shows for a file of `size` bytes.
std::string KbText(std::uint64_t size) {
    std::uint64_t kb = size == 0 ? 0 : size < 1024 ? 1 : size / 1024 + (size % 1024 >= 500);
    std::string digits = std::to_string(kb);
    return std::string(digits.size() < 7 ? 7 - digits.size() : 0, ' ') + digits + " KB";
}

class ResultsFixtureTest : public testing::Test {
protected:
    // The fixture image the test scans.
    virtual const char* ImageName() const { return "mbr.img"; }
    void SetUp() override {
        image_ = fs::path(FIXTURE_DIR) / ImageName();
        if (!fs::exists(image_))
            GTEST_SKIP() << "no " << image_ << " (build the fixture images)";
        SetUpEngine();
        ResetDeepScanParam();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        testing_support::ScratchInstall::setSoftCfg("ClassifyFile", "1");
        for (const char* key : {"RecoverDiskData", "SelAndSave", "RenameOK", "Files"})
            SetLangText(key, key);
        SetLangText("SelFileCount", "%u files (%s)");
        SetLangText("FileCount", "%u files");
        SetLangText("FileCountOne", "%u file");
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

    // Starts the scan of the image from the device page.
    bool StartImageScan() {
        CPartInfo record;
        FillImageRecord(image_.string(), ImageName(), fs::file_size(image_), record);
        record.recoveryMode = 1;
        UnattendedQueue().SetTarget(record, image_.string());
        return dlg_->DevicePage().StartScan(false) == ScanStart::Started;
    }
    // Scans the image from the device page; the page states seen, in order.
    std::vector<int> ScanToTheEnd() {
        std::vector<int> states;
        if (!StartImageScan())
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
    CExplorerListCtrl& List() { return dlg_->ResultsPage().ViewOf(ViewMode::ByPath)->List(); }
    int RowNamed(const std::string& name, bool folder) {
        CExplorerListCtrl& list = List();
        for (int r = 0; r < static_cast<int>(list.ShownIds().size()); ++r) {
            const std::string text = list.RowText(r, 0).toStdString();
            if (folder ? text.rfind(name + " (", 0) == 0 : text == name)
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
    CExplorerTreeCtrl& tree = page.ViewOf(ViewMode::ByPath)->Tree();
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
        EXPECT_EQ(List().RowText(found, 3).toStdString(), row.mtime) << "the manifest's form: one blank";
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
            written[entry.path().filename().string()] = testing_support::sha256Hex(readWholeFile(entry.path()));
    EXPECT_EQ(written, wanted);
}

TEST_F(ResultsFixtureTest, ARecoveryMidScanPausesItAndKeepsAUsersPause) {
    // The handler holds its third chunk until the test lets it go, so both
    // recoveries come while the scan runs. The flags outlive the test body.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto taken = std::make_shared<std::atomic<int>>(0);
    const auto resolvePending = scanHooks().resolvePending;
    scanHooks().resolvePending = [resolvePending, release, taken](ByteView block, std::uint64_t lba) {
        if (resolvePending)
            resolvePending(block, lba);
        if (taken->fetch_add(1) != 2)
            return;
        // A stop (a failed test's TearDown) lets it go too.
        for (int i = 0; i < 6000 && !release->load() &&
                        appServices().ScanState().load() != platform::kStatusStopRequested;
             ++i)
            std::this_thread::sleep_for(10ms);
    };
    CPartInfo record;
    FillImageRecord(image_.string(), "mbr.img", fs::file_size(image_), record);
    record.recoveryMode = 1;
    UnattendedQueue().SetTarget(record, image_.string());
    ASSERT_EQ(dlg_->DevicePage().StartScan(false), ScanStart::Started);
    CFdrexDlg& page = dlg_->ResultsPage();
    ASSERT_TRUE(processEventsUntil([&] { return taken->load() > 2 && page.PageState() == 2; }, 60000));

    // The volumes listed at the scan's start: the first one's files ticked.
    CFoundFileModel& model = foundFileModel();
    std::uint32_t volume = 0;
    for (std::uint32_t i = kFirstPartitionIndex; i < model.RecordCount() && !volume; ++i)
        if (model.HasRoot(i))
            volume = i;
    ASSERT_NE(volume, 0u);
    ASSERT_TRUE(model.SetChecked(0, volume, kRootNodeId));
    QApplication::processEvents();
    platform::StatusWord& state = services_.ScanState();
    ASSERT_EQ(state.load(), platform::kStatusRunning);

    // The save pauses and resumes the scan through the strip's hooks.
    std::vector<std::pair<bool, int>> pauses;  // paused here, the word after
    std::vector<int> resumes;                   // the word after
    const auto pauseHook = services_.onPauseScanClock;
    const auto resumeHook = services_.onResumeScanClock;
    ASSERT_TRUE(pauseHook && resumeHook);
    services_.onPauseScanClock = [&] {
        const bool paused = pauseHook();
        pauses.emplace_back(paused, state.load());
        return paused;
    };
    services_.onResumeScanClock = [&] {
        resumeHook();
        resumes.push_back(state.load());
    };
    fs::path out;
    services_.onRunSaveParamDlg = [&](std::uint64_t, std::uint64_t, ViewHandle, SaveSettings& s) {
        s.folder = out.string();
        return true;
    };
    std::vector<std::string> ends;
    services_.onShowRecoveryEnd = [&](const std::string& text, ViewHandle) { ends.push_back(text); };
    auto recoverInto = [&](const std::string& name) {
        out = install_.path() / name;
        fs::create_directories(out);
        ends.clear();
        auto* recover = static_cast<QAbstractButton*>(platform::ui::findControl(&page, kIdResRecover));
        ASSERT_TRUE(recover->isVisible() && recover->isEnabled());
        QTest::mouseClick(recover, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !ends.empty(); }, 60000));
        ASSERT_TRUE(WaitSaveWorkers(30s));
    };
    auto written = [&](const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), folder).string()] = testing_support::sha256Hex(readWholeFile(entry.path()));
        return files;
    };

    // A running scan: paused while the recovery runs, running again after.
    ASSERT_NO_FATAL_FAILURE(recoverInto("first"));
    EXPECT_EQ(pauses, (std::vector<std::pair<bool, int>>{{true, platform::kStatusPaused}}));
    EXPECT_EQ(resumes, std::vector<int>{platform::kStatusRunning});
    EXPECT_EQ(state.load(), platform::kStatusRunning);
    EXPECT_TRUE(ScanThreads().Running());
    const auto first = written(install_.path() / "first");
    EXPECT_FALSE(first.empty());

    // A scan the user paused stays paused after the recovery.
    auto* pause = static_cast<QAbstractButton*>(
        platform::ui::findControl(&page.ProgressStrip(), CScanProgressDlg::kIdPause));
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_EQ(state.load(), platform::kStatusPaused);
    pauses.clear();
    resumes.clear();
    ASSERT_NO_FATAL_FAILURE(recoverInto("second"));
    EXPECT_EQ(pauses, (std::vector<std::pair<bool, int>>{{false, platform::kStatusPaused}}));
    EXPECT_TRUE(resumes.empty());
    EXPECT_EQ(state.load(), platform::kStatusPaused) << "the user's pause survives the recovery";
    EXPECT_EQ(written(install_.path() / "second"), first);

    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(state.load(), platform::kStatusRunning);
    release->store(true);
    ASSERT_TRUE(processEventsUntil([&] { return page.PageState() == 3 && !ScanWorkerLive(); }, 300000));
    scanHooks().resolvePending = resolvePending;
    services_.onPauseScanClock = nullptr;
    services_.onResumeScanClock = nullptr;
    EXPECT_EQ(state.load(), platform::kStatusFinished);
}

namespace {

// What a view shows, record by record in order: the file count of each
// root's title, and below each folder path the rows as "name (files)" for
// a folder and "name<TAB>size column" for a file.
struct ShownView {
    std::vector<std::string> rootCounts;
    std::map<std::string, std::multiset<std::string>> rows;  // "record#/path" -> rows
};

std::string TitleCount(const std::string& title) {
    const std::size_t open = title.rfind('(');
    std::size_t end = open + 1;
    while (end < title.size() && std::isdigit(static_cast<unsigned char>(title[end])))
        ++end;
    return open == std::string::npos ? "" : title.substr(open + 1, end - open - 1);
}

// `fsprobe model IMAGE --mode 1 ARGS`, in the same terms.
ShownView FsprobeView(const fs::path& image, const std::string& args) {
    std::istringstream out(
        testing_support::commandOutput(std::string(FSPROBE) + " model '" + image.string() + "' --mode 1 " + args));
    ShownView view;
    std::map<std::string, std::size_t> recordOf;
    std::string line;
    while (std::getline(out, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() == 4 && f[0] == "title") {
            recordOf[f[1]] = view.rootCounts.size();
            view.rootCounts.push_back(TitleCount(f[3]));
        } else if (f.size() == 10 && f[0] == "node" && f[9] != "/") {
            const std::size_t slash = f[9].rfind('/');
            const std::string parent = slash == 0 ? "/" : f[9].substr(0, slash);
            const std::string name = f[9].substr(slash + 1);
            const bool folder = f[3].find("folder") != std::string::npos;
            view.rows[std::to_string(recordOf[f[1]]) + "#" + parent].insert(
                folder ? name + " (" + f[4] + ")" : name + "\t" + KbText(std::stoull(f[5])));
        }
    }
    return view;
}

// The same read from the page's view of `mode`: its roots in the tree, and
// each folder opened in turn in its list.
ShownView PageView(CFdrexDlg& page, ViewMode mode) {
    CFoundFileModel& model = foundFileModel();
    CExplorerTreeCtrl& tree = page.ViewOf(mode)->Tree();
    CExplorerListCtrl& list = page.ViewOf(mode)->List();
    ShownView view;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const PartId part = tree.GetItemPart(tree.topLevelItem(i)).value_or(0);
        view.rootCounts.push_back(TitleCount(tree.topLevelItem(i)->text(0).toStdString()));
        std::vector<std::pair<std::uint32_t, std::string>> stack{{kRootNodeId, "/"}};
        while (!stack.empty()) {
            const auto [folder, path] = stack.back();
            stack.pop_back();
            model.OpenFolder(part, folder);
            const std::vector<std::uint32_t> ids = list.ShownIds();
            for (std::size_t r = 0; r < ids.size(); ++r) {
                const std::string text = list.RowText(static_cast<int>(r), 0).toStdString();
                // A folder's row ends in its count: "DCIM (3 files)".
                const std::size_t mark = text.rfind(" (");
                const bool folderRow =
                    mark != std::string::npos && (text.ends_with(" files)") || text.ends_with(" file)"));
                std::string row;
                if (folderRow) {
                    const std::string name = text.substr(0, mark);
                    row = name + " (" + TitleCount(text) + ")";
                    stack.emplace_back(ids[r], (path == "/" ? "/" : path + "/") + name);
                } else {
                    row = text + "\t" + list.RowText(static_cast<int>(r), 1).toStdString();
                }
                view.rows[std::to_string(i) + "#" + path].insert(row);
            }
        }
    }
    return view;
}

}  // namespace

TEST_F(ResultsFixtureTest, TabsAndSearchShowWhatFsprobeModelPrints) {
    // The names fsprobe prints the classification folders with, in English
    // as fsprobe speaks it here.
    SetCfgValue(BaseCfgTable(), "language:", "EN");
    for (auto [key, text] : {std::pair{"Files", "files"}, {"FileCount", "%u files"}, {"FileCountOne", "%u file"},
                             {"Year", "Year"}, {"Month", "Month"}, {"Day", "Day"},
                             {"Document", "Documents"}, {"Photo", "Photos"}, {"Image", "Graphics"},
                             {"Audio", "Audio"}, {"Video", "Video"}, {"ZipFile", "Archives"}, {"Other", "Other files"}})
        SetLangText(key, text);
    BuildFileTypeTable();  // the groups take their names from the texts
    const std::vector<int> states = ScanToTheEnd();
    ASSERT_FALSE(states.empty()) << "the scan did not start";
    CFdrexDlg& page = dlg_->ResultsPage();
    ASSERT_EQ(page.PageState(), 3);
    page.OnBnClickedListView();
    const std::pair<int, const char*> tabs[] = {
        {kIdResByType, "type"}, {kIdResByCreateTime, "ctime"}, {kIdResByFixTime, "mtime"}};
    for (auto [id, view] : tabs) {
        SCOPED_TRACE(view);
        QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&page, id)), Qt::LeftButton);
        const ShownView shown = PageView(page, page.View());
        const ShownView expected = FsprobeView(image_, std::string("--view ") + view);
        EXPECT_FALSE(expected.rows.empty());
        EXPECT_EQ(shown.rootCounts, expected.rootCounts);
        EXPECT_EQ(shown.rows, expected.rows);
    }

    // The search: the filter's result as `--keyword` gives it.
    services_.onRunFileFilterDlg = [](ViewHandle) {
        CFileFilter f;
        GetFileFilter(f);
        f.keyword = "img00 dat";
        SetFileFilter(f);
        return true;
    };
    QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&page, kIdResSearch)), Qt::LeftButton);
    ASSERT_EQ(page.View(), ViewMode::FilterResult);
    const ShownView found = PageView(page, ViewMode::FilterResult);
    const ShownView expected = FsprobeView(image_, "--view path --keyword 'img00 dat'");
    EXPECT_EQ(found.rootCounts, expected.rootCounts);
    EXPECT_EQ(found.rows, expected.rows);
    EXPECT_FALSE(expected.rows.empty());
}

namespace {

// The report events sent, through the same sink interface the program's
// report client serves.
class RecordingReportSink : public IReportSink {
public:
    void send(std::uint32_t code, const std::string& text, bool) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(code, text);
    }
    std::vector<std::pair<std::uint32_t, std::string>> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of these codes, in order.
    std::vector<std::string> Texts(std::initializer_list<std::uint32_t> codes) {
        std::vector<std::string> texts;
        for (const auto& [code, text] : Events())
            if (std::find(codes.begin(), codes.end(), code) != codes.end())
                texts.push_back(text);
        return texts;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::string>> events_;
};

struct VideoCase {
    const char* image;
    bool mts;                 // the MTS edition, else the MOV one
    std::uint32_t folderId;   // where the rebuilt videos are listed
    const char* report;       // the report's text before the count
    const char* message;      // the box shown, %u for the count
};

class VideoReportTest : public ResultsFixtureTest, public testing::WithParamInterface<VideoCase> {
protected:
    const char* ImageName() const override { return GetParam().image; }
    void SetUp() override {
        ResultsFixtureTest::SetUp();
        if (IsSkipped())
            return;
        // The edition's switches, as its configuration sets them; its
        // messages as a Chinese installation shows them.
        (GetParam().mts ? MtsFragRecoveryFlag : MovFragRecoveryFlag) = 1;
        testing_support::LoadLanguageTexts("CN", true);
        for (auto& flag : VideoSampleFlags)
            flag = GetParam().mts ? 0 : 1;
        setReportSink(&sink_);
    }
    void TearDown() override {
        ResultsFixtureTest::TearDown();
        setReportSink(nullptr);
        MovFragRecoveryFlag = 0;
        MtsFragRecoveryFlag = 0;
        for (auto& flag : VideoSampleFlags)
            flag = 0;
    }
    // How many videos `fsprobe video` rebuilds into the folder's type.
    std::size_t FsprobeVideos() const {
        std::string command = std::string(FSPROBE) + " video '" + image_.string() + "'";
        command += GetParam().mts ? " --mts"
                                  : " --cfg VideoSampleSize=1 --cfg VideoSample01=1 --cfg VideoSample02=1"
                                    " --cfg VideoSample20=1";
        std::istringstream out(testing_support::commandOutput(command));
        std::string line;
        std::getline(out, line);  // the header
        std::size_t count = 0;
        while (std::getline(out, line)) {
            const std::size_t tab = line.find('\t');
            count += tab != std::string::npos &&
                     std::stoul(line.substr(tab + 1)) == GetParam().folderId;
        }
        return count;
    }

    RecordingReportSink sink_;
};

}  // namespace

// A camera-video edition's scan ends with the rebuilt videos counted: the
// report event, the box and the list opened on their folder.
TEST_P(VideoReportTest, TheScanEndReportsTheRebuiltVideos) {
    const std::size_t expected = FsprobeVideos();
    ASSERT_GT(expected, 1u) << "fsprobe rebuilt no videos";
    const std::vector<int> states = ScanToTheEnd();
    ASSERT_FALSE(states.empty()) << "the scan did not start";
    ASSERT_EQ(states.back(), 3);
    const std::string count = std::to_string(expected);
    EXPECT_EQ(sink_.Texts({25, 26}), std::vector<std::string>{GetParam().report + count});
    std::string box = GetParam().message;
    box.replace(box.find("%u"), 2, count);
    EXPECT_EQ(std::count(boxes_.begin(), boxes_.end(), box), 1) << ::testing::PrintToString(boxes_);
    EXPECT_EQ(List().ShownIds().size(), expected) << "the list shows the rebuilt videos' folder";
}

INSTANTIATE_TEST_SUITE_P(
    Editions, VideoReportTest,
    testing::Values(VideoCase{"videos.img", false, 67, "Rebuild mov: ", "成功重组%u个视频文件！"},
                    VideoCase{"mts.img", true, 88, "Rebuild mts: ", "成功重组%u个MTS视频文件！"}),
    [](const testing::TestParamInfo<VideoCase>& info) { return info.param.mts ? "Mts" : "Mov"; });

namespace {

class CorpusResultsTest : public ResultsFixtureTest {
protected:
    const char* ImageName() const override { return "corpus.img"; }
    void SetUp() override {
        for (const char* key : {"Document", "Photo", "Image", "Audio", "Video", "ZipFile", "Other"})
            SetLangText(key, key);
        ResultsFixtureTest::SetUp();
        if (IsSkipped())
            return;
        // The corpus grown to more chunks than the read ring holds, so the
        // reading cannot end while the handler is held: a reader that is done
        // ends the scan's live state, and the pause would come too late.
        const fs::path grown = install_.path() / "corpus-128.img";
        fs::copy_file(image_, grown, fs::copy_options::overwrite_existing);
        fs::resize_file(grown, 128u << 20);
        image_ = grown;
        hooks_ = scanHooks();
        // Past the first chunk (and its videos) the scan waits until the
        // test has paused it, so the pause comes midway however fast the
        // machine reads; the result records are kept.
        scanHooks().resolvePending = [this](ByteView block, std::uint64_t lba) {
            if (hooks_.resolvePending)
                hooks_.resolvePending(block, lba);
            for (int i = 0; i < 2000 && lba >= kHoldLba && !released_.load(); ++i)
                std::this_thread::sleep_for(10ms);
        };
        scanHooks().handFoundInfo = [this](platform::StatusWord& state, std::vector<CPartInfo>& out) {
            const bool organised = hooks_.handFoundInfo ? hooks_.handFoundInfo(state, out) : true;
            results_ = out;
            return organised;
        };
    }
    void TearDown() override {
        released_ = true;
        ResultsFixtureTest::TearDown();
        if (hooks_.handFoundInfo)
            scanHooks() = hooks_;
    }

    // The third chunk, after the corpus's first videos.
    static constexpr std::uint64_t kHoldLba = 2 * 16384;
    ScanHooks hooks_;
    std::atomic<bool> released_{false};
    std::vector<CPartInfo> results_;
};

}  // namespace

// The corpus scanned, paused by the strip's button midway and continued:
// the carved videos' list, sorted by name, keeps its rows while new ones
// are appended, nothing arrives while paused, and the records at the end
// are those of an unpaused scan.
TEST_F(CorpusResultsTest, APausedScanKeepsTheLiveOrderAndEndsWithTheUnpausedRecords) {
    ASSERT_TRUE(StartImageScan());
    CFdrexDlg& page = dlg_->ResultsPage();
    CFoundFileModel& model = foundFileModel();
    platform::StatusWord& state = services_.ScanState();
    // The carved videos listed once two are found, as a user opens them
    // once the tree shows the carved files' root.
    CExplorerTreeCtrl& tree = page.ViewOf(ViewMode::ByPath)->Tree();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (state.load() != platform::kStatusRunning || tree.topLevelItemCount() == 0)
                return false;
            model.OpenFolder(kCarvedRecordIndex, kVideoCategoryId);
            return List().ShownIds().size() >= 2;
        },
        120000))
        << "no live rows";
    List().SortByColumn(0);
    const std::vector<std::uint32_t> sorted = List().ShownIds();
    std::vector<std::string> names;
    for (int r = 0; r < static_cast<int>(sorted.size()); ++r)
        names.push_back(List().RowText(r, 0).toStdString());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()) || std::is_sorted(names.rbegin(), names.rend()))
        << ::testing::PrintToString(names);

    auto* pause = qobject_cast<QAbstractButton*>(
        platform::ui::findControl(&page.ProgressStrip(), CScanProgressDlg::kIdPause));
    ASSERT_NE(pause, nullptr);
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_EQ(state.load(), platform::kStatusPaused);
    released_ = true;
    testing_support::processEventsFor(300);  // what was in flight lands
    const std::vector<std::uint32_t> paused = List().ShownIds();
    EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), paused.begin()))
        << ::testing::PrintToString(sorted) << " then " << ::testing::PrintToString(paused);
    testing_support::processEventsFor(500);
    EXPECT_EQ(List().ShownIds(), paused) << "rows arrived while paused";
    EXPECT_EQ(page.PageState(), 2);
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_EQ(state.load(), platform::kStatusRunning);

    // While the model fills, each look finds the last one's rows first.
    std::vector<std::uint32_t> seen = paused;
    int looks = 0;
    processEventsUntil(
        [&] {
            // Until the model is filled anew after the scan (the views
            // are disabled then).
            if (page.PageState() == 2 && page.ViewsEnabled()) {
                const std::vector<std::uint32_t>& now = List().ShownIds();
                ++looks;
                EXPECT_GE(now.size(), seen.size());
                EXPECT_TRUE(std::equal(seen.begin(), seen.end(), now.begin(),
                                       now.begin() + static_cast<long>(std::min(now.size(), seen.size()))))
                    << "look " << looks;
                seen = now;
            }
            return page.PageState() == 3 && !ScanWorkerLive();
        },
        300000);
    ASSERT_EQ(page.PageState(), 3);
    EXPECT_GT(seen.size(), sorted.size()) << "no video was appended after the pause";

    const std::vector<std::string> rows = testing_support::RecordRows(results_);
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, testing_support::FsprobeRows(FSPROBE, "'" + image_.string() + "'"));
}

namespace {

// The previews volume served as a failing stick: one sector inside a photo
// cannot be read.
class DamagedPhotoResultsTest : public ResultsFixtureTest {
protected:
    static constexpr const char* kPhoto = "PICS/cmyk.jpg";
    static constexpr const char* kWhole = "PICS/icon.ico";
    const char* ImageName() const override { return "previews-fat32.img"; }
    void SetUp() override {
        ResultsFixtureTest::SetUp();
        if (IsSkipped())
            return;
        for (const auto& row :
             testing_support::readManifest((fs::path(FIXTURE_DIR) / "previews-fat32.manifest.tsv").string()))
            if (row.path == kPhoto && row.state == "live")
                photo_ = row;
        ASSERT_TRUE(photo_.fragments.empty() && photo_.size > 8 * 512) << "the photo is not one piece of 8 sectors";
        const fs::path work = install_.path() / "fuse";
        fs::create_directories(work);
        std::string why;
        if (!server_.Start(FAULTY_FS, image_, work, photo_.firstLba + 8, {}, why))
            GTEST_SKIP() << why;
        image_ = server_.Served();
    }
    testing_support::ManifestRow photo_;
    testing_support::FaultyImageServer server_;
};

}  // namespace

// After the scan of a failing stick the list shows the photo the scan found
// a bad sector in as damaged, red with its reason, although nothing has read
// the photo since (its thumbnail never asked for); a whole photo is not.
TEST_F(DamagedPhotoResultsTest, TheListMarksThePhotoTheScanFoundDamagedBeforeAnyRead) {
    SetLangText("FilePartUnread", "Part of this file could not be read from the disk.");
    const std::vector<int> states = ScanToTheEnd();
    ASSERT_FALSE(states.empty()) << "the scan did not start";
    ASSERT_EQ(states.back(), 3);
    CFoundFileModel& model = foundFileModel();
    std::uint32_t index = 0;
    for (std::uint32_t i = kCarvedRecordIndex + 1; i < model.RecordCount() && index == 0; ++i)
        if (OpenPath(i, kPhoto) >= 0)
            index = i;
    ASSERT_NE(index, 0u) << "the volume's record";
    for (const char* path : {kPhoto, kWhole}) {
        SCOPED_TRACE(path);
        const int row = OpenPath(index, path);
        ASSERT_GE(row, 0);
        const auto node = model.GetNode(index, List().ShownIds()[static_cast<std::size_t>(row)]);
        ASSERT_TRUE(node.has_value());
        EXPECT_EQ(node->contentState(), kContentUnknown) << "no thumbnail was asked for";
        EXPECT_FALSE(node->readLost()) << "no preview read it";
        const QModelIndex cell = List().model()->index(row, 0);
        if (std::string_view(path) == kWhole) {
            EXPECT_FALSE(List().model()->data(cell, Qt::ToolTipRole).isValid());
            EXPECT_FALSE(List().model()->data(cell, Qt::ForegroundRole).isValid());
        } else {
            EXPECT_EQ(List().model()->data(cell, Qt::ToolTipRole).toString(),
                      QStringLiteral("Part of this file could not be read from the disk."));
            EXPECT_EQ(List().model()->data(cell, Qt::ForegroundRole).value<QColor>(), QColor(0xC0, 0, 0));
        }
    }
}
