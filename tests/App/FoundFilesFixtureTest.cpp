// The found files of real fixture volumes through the windows a user works
// with: whole volumes recovered through the save settings dialog and
// compared with their manifests; a disk with a bad sector inside a big photo
// (faulty_image_fs) recovered with each read-error choice and previewed; and
// the results page's thumbnail view ticking and previewing a picture whose
// preview window recovers it.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "App/BrenmoorApp.h"
#include "App/BrenmoorDlg.h"
#include "App/DevSelDlg.h"
#include "App/DialogHooks.h"
#include "App/FileFilterSetDlg.h"
#include "App/FdrexDlg.h"
#include "App/PreviewDlg.h"
#include "App/QtAppServices.h"
#include "App/SaveParamDlg.h"
#include "App/ScanSaveDlg.h"
#include "App/StartUpServices.h"
#include "App/UnattendedQueue.h"
#include "App/SupportSoftDlg.h"
#include "App/VideoWndUI.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "Base/DiskHandle.h"
#include "Base/FileNode.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/DevCtrl.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/PicListCtrl.h"
#include "CkCtrl/UiFonts.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FileFilter.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/RecordSummary.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/RunReader.h"
#include "Platform/Ui/Controls.h"
#include "ScratchInstall.h"
#include "ScanRecordRows.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FaultyImageServer.h"
#include "tests/support/FixtureManifest.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ManifestRow;
using testing_support::processEventsUntil;
using testing_support::readWholeFile;

namespace {

// The bytes of a manifest row's file, read from the image.
std::string FileBytes(const fs::path& image, const ManifestRow& row) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes;
    for (auto [lba, sectors] : testing_support::filePieces(row)) {
        std::string piece(sectors * 512, '\0');
        in.seekg(static_cast<std::streamoff>(lba * 512));
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        bytes += piece;
    }
    bytes.resize(row.size);
    return bytes;
}

// The manifest's time ("YYYY-MM-DD hh:mm:ss") as UTC or as local time, to
// FAT's two seconds.
bool MtimeMatches(const fs::path& file, const std::string& text) {
    std::tm tm{};
    if (text.empty() || !strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm))
        return true;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    std::tm local = tm;
    local.tm_isdst = -1;
    for (std::time_t want : {timegm(&tm), std::mktime(&local)})
        if (std::llabs(static_cast<long long>(st.st_mtime - want)) <= 2)
            return true;
    return false;
}

// Every file below `top`, by its path relative to it.
std::map<std::string, fs::path> FilesBelow(const fs::path& top) {
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file())
            files[fs::relative(e.path(), top).generic_string()] = e.path();
    return files;
}

// The recovered file of a manifest path: the one whose path below the
// output folder ends in "/" + path (each record has a folder of its own).
const fs::path* Recovered(const std::map<std::string, fs::path>& files, const std::string& path) {
    for (const auto& [relative, file] : files)
        if (relative.size() > path.size() && relative.compare(relative.size() - path.size(), path.size(), path) == 0 &&
            relative[relative.size() - path.size() - 1] == '/')
            return &file;
    return nullptr;
}

class FoundFilesFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        SetUpEngine();
        InitUiFontTable();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        for (auto [k, v] : {std::pair{"RecoverTotalInfo", "Recovered %u files, %s"}, {"Recover", "Recover"},
                            {"OK", "OK"}, {"Cancel", "Cancel"}, {"Close", "Close"},
                            {"ReadDataFailed", "Could not read."}, {"PreparePreview", "Preparing..."}})
            SetLangText(k, v);
        // The rest of the program's texts as a Chinese installation has them.
        testing_support::LoadLanguageTexts("CN", true);
        ResetRecoveryCountersForTests();
        SetUpdateLinkList({});
        theApp.lastSaveFolder.clear();
        InstallDialogHooks(services_);
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes_.push_back(text);
            return 0;
        };
        model().Rebuild(nullptr, false);
        out_ = install_.path() / "recovered";
        fs::create_directories(out_);
    }
    void TearDown() override {
        EXPECT_TRUE(WaitSaveWorkers(30s));
        StopPreviewWorker();
        model().Clear();
        StoreScanPart(CPartInfo{});
        server_.Stop();
        theApp.lastSaveFolder.clear();
    }
    static CFoundFileModel& model() { return foundFileModel(); }

    fs::path Fixture(const std::string& name) {
        const fs::path path = fs::path(FIXTURE_DIR) / name;
        if (!fs::exists(path))
            ADD_FAILURE() << "no " << path << " (build the fixture images)";
        return path;
    }
    // The volume at `startLba` of `image` parsed into the model, as the
    // scan's parse of a known volume leaves it; its first record's index.
    std::uint32_t AddVolume(const fs::path& image, std::uint64_t startLba = 0) {
        CDiskHandle disk;
        if (!OpenDisk(image.string(), disk))
            return 0;
        std::array<std::byte, 512> boot{};
        CPartInfo part;
        const bool probed = ReadSectors(disk, boot, startLba, 1) && ProbeFileSystemAt(disk, boot, startLba, part);
        const std::uint64_t sectors = disk.lastLba + 1;
        CloseDisk(disk);
        if (!probed)
            return 0;
        part.openPath = image.string();
        part.deviceSectorCount = sectors;
        part.diskDisplayName = image.filename().string();
        StoreScanPart(part);
        platform::StatusWord status{platform::kStatusRunning};
        if (ParseVolumeOnItsOwn(status, part) == 0)
            return 0;
        const std::uint32_t index = model().RecordCount();
        model().AddParsedPart(part, nullptr, false);
        return index;
    }
    // The id of the file at `path` ("/"-separated) in record `index`; 0 when missing.
    std::uint32_t NodeAt(std::uint32_t index, const std::string& path) {
        std::uint32_t id = kRootNodeId;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = path.find('/', start);
            const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            std::vector<std::uint32_t> ids;
            model().GetChildIds(index, id, ids, false);
            std::uint32_t next = 0;
            for (std::uint32_t child : ids) {
                auto node = model().GetNode(index, child);
                if (node && utf16ToUtf8(node->name) == name && node->kind() != kKindDeletedFile &&
                    node->kind() != kKindDeletedFolder)
                    next = child;
            }
            if (!next)
                return 0;
            id = next;
            if (slash == std::string::npos)
                return id;
            start = slash + 1;
        }
    }
    // Answers the next save settings dialog (folder typed, a read-error
    // choice clicked, OK) and closes the end dialog that follows.
    void AnswerSaveDialog(const fs::path& folder, int readErrorId = CSaveParamDlg::kIdReadErrorEmpty) {
        auto* timer = new QTimer;
        auto ticks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [this, timer, folder, readErrorId, ticks] {
            if (++*ticks > 6000) {  // a minute without the dialogs: give up
                timer->stop();
                timer->deleteLater();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* save = qobject_cast<CSaveParamDlg*>(modal)) {
                qobject_cast<QLineEdit*>(platform::ui::findControl(save, CSaveParamDlg::kIdFolder))
                    ->setText(QString::fromStdString(folder.string()));
                qobject_cast<QAbstractButton*>(platform::ui::findControl(save, readErrorId))->click();
                qobject_cast<QAbstractButton*>(platform::ui::findControl(save, IDOK))->click();
            } else if (auto* end = qobject_cast<CSupportSoftDlg*>(modal)) {
                ++endDialogs_;
                qobject_cast<QAbstractButton*>(platform::ui::findControl(end, IDCANCEL))->click();
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(10);
    }
    // Recovers every ticked file through the dialogs into `folder`.
    bool RecoverTicked(const fs::path& folder, int readErrorId = CSaveParamDlg::kIdReadErrorEmpty) {
        std::uint64_t bytes = 0, files = 0;
        model().CountAllChecked(bytes, files);
        const int ends = endDialogs_;
        AnswerSaveDialog(folder, readErrorId);
        const bool ran = RecoverSelectedFiles(static_cast<std::uint32_t>(files), bytes);
        return ran && WaitSaveWorkers(60s) && processEventsUntil([&] { return endDialogs_ > ends; }, 30000);
    }

    testing_support::ScratchInstall install_;
    QtAppServices services_;
    std::vector<std::string> boxes_;
    fs::path out_;
    int endDialogs_ = 0;
    testing_support::FaultyImageServer server_;
};

// ---- whole volumes through the save settings dialog ----

TEST_F(FoundFilesFixtureTest, VolumesRecoveredThroughTheSaveDialogMatchTheirManifests) {
    for (const char* name : {"fat32-defaults", "ntfs-defaults"}) {
        SCOPED_TRACE(name);
        const fs::path image = Fixture(std::string(name) + ".img");
        if (image.empty() || !fs::exists(image))
            continue;
        model().Rebuild(nullptr, false);
        const std::uint32_t index = AddVolume(image);
        ASSERT_NE(index, 0u);
        ASSERT_TRUE(model().SetChecked(0, index, kRootNodeId));
        const fs::path folder = out_ / name;
        fs::create_directories(folder);
        ASSERT_TRUE(RecoverTicked(folder)) << ::testing::PrintToString(boxes_);
        const auto files = FilesBelow(folder);
        int checked = 0;
        for (const ManifestRow& row :
             testing_support::readManifest((fs::path(FIXTURE_DIR) / (std::string(name) + ".manifest.tsv")).string())) {
            if (row.state != "live" || row.path.empty() || row.path.back() == '/' || row.sha256.empty())
                continue;
            SCOPED_TRACE(row.path);
            const fs::path* file = Recovered(files, row.path);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(testing_support::sha256Hex(readWholeFile(*file)), row.sha256);
            // A node keeps its times packed, years 1980 to 2043 only.
            if (row.mtime.substr(0, 4) <= "2043") {
                EXPECT_TRUE(MtimeMatches(*file, row.mtime)) << row.mtime;
            }
            ++checked;
        }
        EXPECT_GT(checked, 300);
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// ---- the file filter ----

// The filter set in its dialog (sizes typed, modification dates picked) on
// the FAT32 fixture: the files the filter result shows are those the
// manifest's sizes and times select, worked out here from the manifest.
TEST_F(FoundFilesFixtureTest, TheFilterResultIsWhatTheManifestSelects) {
    const fs::path image = Fixture("fat32-defaults.img");
    if (!fs::exists(image))
        return;
    const std::uint32_t index = AddVolume(image);
    ASSERT_NE(index, 0u);
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (auto* dlg = qobject_cast<CFileFilterSetDlg*>(QApplication::activeModalWidget())) {
            qobject_cast<QLineEdit*>(platform::ui::findControl(dlg, CFileFilterSetDlg::kIdMinSize))->setText("1");
            qobject_cast<QLineEdit*>(platform::ui::findControl(dlg, CFileFilterSetDlg::kIdMaxSize))->setText("20");
            qobject_cast<QDateEdit*>(platform::ui::findControl(dlg, CFileFilterSetDlg::kIdModificationFrom))
                ->setDate(QDate(1999, 12, 31));
            qobject_cast<QDateEdit*>(platform::ui::findControl(dlg, CFileFilterSetDlg::kIdModificationTo))
                ->setDate(QDate(2021, 6, 15));
            qobject_cast<QAbstractButton*>(platform::ui::findControl(dlg, IDOK))->click();
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    ASSERT_TRUE(RunFileFilterDlg(nullptr));
    ASSERT_TRUE(model().ApplyFilter()) << ::testing::PrintToString(boxes_);
    model().SetViewMode(ViewMode::FilterResult);
    std::multiset<std::string> shown;
    std::vector<std::pair<std::uint32_t, std::string>> stack{{kRootNodeId, ""}};
    while (!stack.empty()) {
        const auto [id, path] = stack.back();
        stack.pop_back();
        std::vector<std::uint32_t> ids;
        model().GetChildIds(index, id, ids, false);
        for (std::uint32_t child : ids) {
            auto node = model().GetNode(index, child);
            if (!node || child == kRootNodeId)
                continue;
            const std::string name = path + utf16ToUtf8(node->name);
            if (node->isFolder())
                stack.emplace_back(child, name + "/");
            else if (node->kind() == kKindFile)
                shown.insert(name);
        }
    }
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    const auto within = [](const std::string& t, const std::string& low, const std::string& high) {
        return t.empty() || (low <= t && t <= high);
    };
    std::multiset<std::string> expected;
    for (const ManifestRow& row :
         testing_support::readManifest((fs::path(FIXTURE_DIR) / "fat32-defaults.manifest.tsv").string())) {
        if (row.state != "live" || row.path.empty() || row.path.back() == '/')
            continue;
        const std::uint64_t kb = row.size >> 10;
        if (kb >= 1 && kb <= 20 && within(row.mtime, "1999-12-31 00:00:00", "2021-06-15 23:59:59") &&
            within(row.ctime, "1980-01-01 00:00:00", std::string(today) + " 23:59:59"))
            expected.insert(row.path);
    }
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(shown, expected);
    InitFileFilter();
}

// ---- a bad sector inside a big photo ----

class BadSectorFixtureTest : public FoundFilesFixtureTest {
protected:
    static constexpr const char* kPhoto = "BIG/big-photo.jpg";

    // The previews volume served with one bad sector `sectorsIn` sectors
    // into the big photo; false (the test skips) without FUSE.
    bool Serve(std::uint64_t sectorsIn, std::string& why) {
        image_ = Fixture("previews-fat32.img");
        if (!fs::exists(image_)) {
            why = "no fixture";
            return false;
        }
        for (const ManifestRow& row :
             testing_support::readManifest((fs::path(FIXTURE_DIR) / "previews-fat32.manifest.tsv").string()))
            if (row.path == kPhoto && row.state == "live")
                row_ = row;
        if (row_.path.empty() || !row_.fragments.empty()) {
            why = "the big photo is not one piece in the manifest";
            return false;
        }
        badOffset_ = sectorsIn * 512;
        const fs::path work = install_.path() / "fuse";
        fs::create_directories(work);
        return server_.Start(FAULTY_FS, image_, work, row_.firstLba + sectorsIn, {}, why);
    }
    ManifestRow row_;
    fs::path image_;
    std::uint64_t badOffset_ = 0;
};

// The read-error radios: "empty" leaves an empty file, "keep" every byte
// before the bad sector, "all" every byte with zeros in the bad sector alone.
TEST_F(BadSectorFixtureTest, EachReadErrorChoiceGivesItsFile) {
    std::string why;
    // Past the first 4 MB piece: the part before it reads whole.
    if (!Serve(8192 + 37, why))
        GTEST_SKIP() << why;
    const std::string original = FileBytes(image_, row_);
    ASSERT_EQ(testing_support::sha256Hex(original), row_.sha256);
    const std::uint32_t index = AddVolume(server_.Served());
    ASSERT_NE(index, 0u);
    const std::uint32_t photo = NodeAt(index, kPhoto);
    ASSERT_NE(photo, 0u);
    ASSERT_TRUE(model().SetChecked(0, index, photo));

    struct Case {
        const char* what;
        int radio;
    } const cases[] = {{"empty", CSaveParamDlg::kIdReadErrorEmpty},
                       {"keep", CSaveParamDlg::kIdReadErrorKeep},
                       {"all", CSaveParamDlg::kIdReadErrorAll}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = out_ / c.what;
        fs::create_directories(folder);
        ASSERT_TRUE(RecoverTicked(folder, c.radio)) << ::testing::PrintToString(boxes_);
        const auto files = FilesBelow(folder);
        const fs::path* file = Recovered(files, kPhoto);
        ASSERT_NE(file, nullptr);
        const std::string got = readWholeFile(*file);
        if (c.radio == CSaveParamDlg::kIdReadErrorEmpty) {
            EXPECT_TRUE(got.empty()) << got.size();
        } else if (c.radio == CSaveParamDlg::kIdReadErrorKeep) {
            EXPECT_EQ(got.size(), badOffset_) << "every byte before the bad sector";
            EXPECT_TRUE(got == original.substr(0, got.size())) << "a prefix of the photo";
        } else {
            ASSERT_EQ(got.size(), original.size());
            EXPECT_EQ(got.substr(badOffset_, 512), std::string(512, '\0')) << "the bad sector reads as zeros";
            EXPECT_TRUE(got.substr(0, badOffset_) == original.substr(0, badOffset_));
            EXPECT_TRUE(got.substr(badOffset_ + 512) == original.substr(badOffset_ + 512)) << "the rest is whole";
        }
    }
}

// The preview of a picture whose first sector cannot be read says so; the
// window stays usable for the next file.
TEST_F(BadSectorFixtureTest, APictureThatCannotBeReadPreviewsAsReadDataFailed) {
    std::string why;
    if (!Serve(0, why))
        GTEST_SKIP() << why;
    const std::uint32_t index = AddVolume(server_.Served());
    ASSERT_NE(index, 0u);
    const std::uint32_t photo = NodeAt(index, kPhoto);
    ASSERT_NE(photo, 0u);
    std::unique_ptr<CPreviewDlg> dlg = CreatePreviewWindow(services_, nullptr);
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(index, photo), 1);
    ASSERT_TRUE(processEventsUntil([&] { return dlg->Ready(); }, 20000));
    EXPECT_FALSE(dlg->Pane().picture.HasPicture());
    EXPECT_TRUE(dlg->Pane().TextViewText().contains(QStringLiteral("Could not read.")))
        << dlg->Pane().TextViewText().toStdString();
    StopPreviewWorker();
    dlg.reset();
}

// ---- the results page's thumbnail view ----

// A picture folder of the previews volume on the results page: a tick in
// the thumbnail view shows in the detail list and the count; a double click
// previews the picture, whose window's Recover writes its bytes.
TEST_F(FoundFilesFixtureTest, ThumbnailTicksReachTheListAndThePreviewRecoversThePicture) {
    const fs::path image = Fixture("previews-fat32.img");
    if (!fs::exists(image))
        return;
    ManifestRow small;
    for (const ManifestRow& row :
         testing_support::readManifest((fs::path(FIXTURE_DIR) / "previews-fat32.manifest.tsv").string()))
        if (row.path == "PICS/small.jpg")
            small = row;
    ASSERT_FALSE(small.sha256.empty());
    SetLangText("SelFileCount", "%u files (%s)");
    SetLangText("SelFileCountOne", "%u file (%s)");
    std::unique_ptr<CPreviewDlg> preview = CreatePreviewWindow(services_, nullptr);
    CFdrexDlg page(nullptr, nullptr);
    page.resize(1124, 664);
    page.OnInitDialog();
    page.SetView(ViewMode::ByPath);
    page.show();
    // A scan starts, its volume is parsed, its results are shown.
    page.SetPageState(1);
    page.InitResults(1);
    model().Rebuild(nullptr, true);
    const std::uint32_t index = AddVolume(image);
    ASSERT_NE(index, 0u);
    page.SetPageState(2);
    page.DisableViews();
    page.ShowResults();
    page.OnBnClickedThumbnailView();
    StartPreviewWorker();
    CFdrDlg& view = *page.ViewOf(ViewMode::ByPath);
    CPicListCtrl& thumbs = view.ThumbnailView();
    ASSERT_TRUE(thumbs.isVisible());
    ASSERT_TRUE(model().OpenFolder(index, NodeAt(index, "PICS")));
    QApplication::processEvents();
    const std::uint32_t id = NodeAt(index, "PICS/small.jpg");
    const auto& shown = thumbs.ShownIds();
    const auto at = std::find(shown.begin(), shown.end(), id);
    ASSERT_NE(at, shown.end());
    const int cell = static_cast<int>(at - shown.begin());
    // The picture's thumbnail comes in unprompted.
    EXPECT_TRUE(processEventsUntil([&] { return model().GetNode(index, id)->contentState() == kContentCached; }, 20000));

    QTest::mouseClick(thumbs.viewport(), Qt::LeftButton, {}, CPicListCtrl::TickHitRect(thumbs.CellRect(cell)).center());
    QApplication::processEvents();
    CExplorerListCtrl& list = view.List();
    const auto& rows = list.ShownIds();
    const auto row = std::find(rows.begin(), rows.end(), id);
    ASSERT_NE(row, rows.end()) << "the list shows the same folder";
    EXPECT_EQ(list.RowCheckState(static_cast<int>(row - rows.begin())), kCheckOn);
    EXPECT_EQ(page.CountLabel().toStdString(), "1 file (" + FormatByteSize(small.size) + ")");

    QTest::mouseDClick(thumbs.viewport(), Qt::LeftButton, {}, CPicListCtrl::FrameRect(thumbs.CellRect(cell)).center());
    ASSERT_TRUE(processEventsUntil([&] { return preview->Ready(); }, 20000));
    EXPECT_EQ(preview->Pane().NodeId(), id);
    QImage original;
    const std::string bytes = FileBytes(image, small);
    ASSERT_TRUE(original.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())));
    const QImage picture = preview->Pane().picture.Picture().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), original.size());
    EXPECT_EQ(picture.pixel(picture.width() / 2, picture.height() / 2),
              original.convertToFormat(QImage::Format_RGB32).pixel(picture.width() / 2, picture.height() / 2));

    const fs::path folder = out_ / "from-preview";
    fs::create_directories(folder);
    const int ends = endDialogs_;
    AnswerSaveDialog(folder);
    QTest::mouseClick(&preview->Pane().recoverButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return endDialogs_ > ends; }, 30000));
    ASSERT_TRUE(WaitSaveWorkers(30s));
    const auto files = FilesBelow(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second.filename(), "small.jpg");
    EXPECT_EQ(testing_support::sha256Hex(readWholeFile(files.begin()->second)), small.sha256);
    StopPreviewWorker();
    preview.reset();
}

// ---- a video in pieces on FAT32 ----

// An MP4 that mtools had to split on a FAT32 volume made with mkfs.vfat's
// defaults (a small hole first, the rest after the next files) plays from
// its clusters through the preview window: ffprobe's duration, to its end.
TEST_F(FoundFilesFixtureTest, AnMp4InPiecesOnFat32Plays) {
    if (std::system("command -v ffmpeg ffprobe mkfs.vfat mcopy mdel mdir >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg, dosfstools or mtools missing";
    const fs::path work = install_.path() / "frag";
    fs::create_directories(work);
    const std::string script =
        "set -e; cd '" + work.string() + "'; export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null\n"
        "ffmpeg -v error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -pix_fmt yuv420p clip.mp4\n"
        "mkfs.vfat -F 32 -C v.img 70000 >/dev/null\n"
        "head -c 65536 /dev/urandom > a; head -c 2048 /dev/urandom > b\n"
        "mcopy -i v.img a ::A.BIN; mcopy -i v.img b ::B.BIN; mcopy -i v.img a ::C.BIN\n"
        // Filling the volume once moves the next-free hint to its end: the
        // next file starts in B's hole and goes on after C.
        "free=$(mdir -i v.img :: | grep 'bytes free' | sed 's/bytes free//; s/[^0-9]//g')\n"
        "head -c $free /dev/zero > fill; mcopy -i v.img fill ::FILL.TMP || true\n"
        "mdel -i v.img ::FILL.TMP ::B.BIN; mcopy -i v.img clip.mp4 ::CLIP.MP4\n"
        "ffprobe -v error -show_entries format=duration -of csv=p=0 clip.mp4 > duration\n";
    std::ofstream(work / "make.sh") << script;
    ASSERT_EQ(std::system(("bash '" + (work / "make.sh").string() + "'").c_str()), 0);
    const double probed = std::stod(readWholeFile(work / "duration")) * 1000;
    // The player library from beside the program.
    fs::copy_file(fs::path(TEST_BIN_DIR) / "libplaylib.so", install_.path() / "libplaylib.so",
                  fs::copy_options::overwrite_existing);
    const std::uint32_t index = AddVolume(work / "v.img");
    ASSERT_NE(index, 0u);
    const std::uint32_t clip = NodeAt(index, "CLIP.MP4");
    ASSERT_NE(clip, 0u);
    DataRunList runs;
    ASSERT_TRUE(GetFileRunsByPart(runs, index, clip));
    ASSERT_GE(runs.size(), 2u) << "the clip is in pieces";

    std::unique_ptr<CPreviewDlg> dlg = CreatePreviewWindow(services_, nullptr);
    dlg->resize(800, 560);
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(index, clip), 1);
    ASSERT_TRUE(processEventsUntil([&] { return dlg->Ready(); }, 20000));
    CPreviewChildDlg& pane = dlg->Pane();
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return pane.video.Duration() > 0 || pane.PlaybackState() == 0; }, 10000));
    ASSERT_EQ(pane.PlaybackState(), 1) << pane.playerLabel.DrawnText().toStdString();
    EXPECT_NEAR(pane.video.Duration(), probed, 100);
    EXPECT_TRUE(processEventsUntil([&] { return pane.playerLabel.DrawnText() == QStringLiteral("播放结束"); }, 15000));
    pane.StopPlayback();
    StopPreviewWorker();
    dlg.reset();
}

// ---- a saved scan resumed ----

// fsprobe scans the MBR disk fixture for two chunks and saves (the
// progress strip's save); the user loads that save in the saved-scan
// dialog, the scan resumes from it on the device page, reads only what was
// left, and ends with the records of fsprobe's whole scan of the disk.
TEST_F(FoundFilesFixtureTest, ALoadedSaveResumesToTheWholeScansRecords) {
    const fs::path image = Fixture("mbr.img");
    if (!fs::exists(image))
        return;
    const fs::path state = install_.path() / "ScanSave";
    const std::string paused = testing_support::commandOutput(std::string(FSPROBE) + " carve '" + image.string() +
                                                              "' --state-dir '" + state.string() + "' --pause-after 2");
    ASSERT_NE(paused.find("saved\t"), std::string::npos) << paused;
    const std::vector<std::string> expected = testing_support::FsprobeRows(FSPROBE, "'" + image.string() + "'");
    ASSERT_FALSE(expected.empty());
    SetScanSaveFolder(state.string());
    ResetDeepScanParam();
    for (const char* key : {"SelScanSave", "Yes", "No", "Resume", "Cancel", "LoadSSFNoSave", "LoadSSFNoLocal", "LoadSSFNoDev"})
        SetLangText(key, key);
    SetLangText("SureLoadScanSave", "Load %s?");
    services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
        boxes_.push_back(text);
        return text.rfind("Load ", 0) == 0 ? 1 : 0;
    };

    // The saved-scan dialog with the scanned disk among the devices: its one
    // row picked and loaded.
    // (fsprobe names the disk by the image's path.)
    CPartInfo disk;
    disk.displayName = disk.diskDisplayName = disk.openPath = image.string();
    disk.deviceKind = kDevDisk;
    CScanSaveDlg dlg;
    dlg.devices = {disk};
    int rows = -1;
    QTimer::singleShot(0, [&] {
        rows = dlg.List().model()->rowCount();
        dlg.List().setCurrentIndex(dlg.List().model()->index(0, 0));
        dlg.OnBnClickedLoad();
        if (dlg.isVisible())
            dlg.EndDialog(IDCANCEL);  // not loadable: the box says why
    });
    ASSERT_EQ(dlg.DoModal(), IDOK) << ::testing::PrintToString(boxes_);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(dlg.chosenEntry, 0);
    const ScanSaveIdxEntry& entry = dlg.Entries()[0];

    // The device page scans the disk from the chosen save.
    CBrenmoorDlg main;
    main.CreateMainWindow();
    services_.SetMainWindow(main.Handle());
    main.DevicePage().RecoveryMode = 1;
    main.DevicePage().ShowDevPage();
    main.ShowDevicePage();
    CPartInfo record;
    FillImageRecord(image.string(), "mbr.img", fs::file_size(image), record);
    record.recoveryMode = entry.recoveryMode;
    record.savedScanFile = utf16ToUtf8(entry.dataPath);
    UnattendedQueue().SetTarget(record, image.string());
    ScanChunkReads = 0;
    ASSERT_EQ(main.DevicePage().StartScan(false), ScanStart::Started);
    CFdrexDlg& page = main.ResultsPage();
    EXPECT_TRUE(processEventsUntil([&] { return page.PageState() == 3 && !ScanWorkerLive(); }, 300000));
    ScanThreads().Stop();
    ASSERT_TRUE(ScanThreads().Join(60s));
    const std::uint64_t chunks = (fs::file_size(image) / 512 + 16383) / 16384;
    EXPECT_GT(ScanChunkReads.load(), 0u);
    EXPECT_LE(ScanChunkReads.load(), chunks - 2) << "the saved chunks are not read again";
    std::vector<std::string> lines;
    for (std::uint32_t i = 0; i < model().RecordCount(); ++i) {
        CPartInfo r;
        ASSERT_TRUE(model().GetPart(i, r));
        if (r.fileSysType == kFsNone && r.sectorCount == 0)
            continue;  // a slot this scan left empty
        const std::string line = RecordSummaryLine(r);
        lines.push_back(line.substr(0, line.rfind('\t')));
    }
    // The same records; the model keeps the carved files' record apart.
    std::vector<std::string> want = expected;
    std::sort(lines.begin(), lines.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
    services_.SetMainWindow(0);
    UnattendedQueue().Reset();
    SetScanSaveFolder("");
}

}  // namespace
