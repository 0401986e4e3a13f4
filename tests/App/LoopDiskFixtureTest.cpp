// A disk image attached read-only to a loop device, as a user attaches one
// (losetup -r), through the real main window: the device page lists the
// loop disk by its file's name; a scan of it picked on the page, and one of
// /dev/loopN typed into "Load disk image", give the records and files of a
// scan of the image file itself. Back after a finished scan asks before it
// drops the results: No keeps the page, Yes goes back. A stick image with an
// unmounted FAT32, attached with -P, is listed in "Deleted files" mode by its
// label and gives its deleted file. Needs root and a free loop device; the
// loop device goes when the test does, also when it fails or dies. On a
// stick whose partitions have no devices of their own, an exFAT shows the
// free space its allocation bitmap gives, an NTFS whose $Bitmap has a
// sector the disk cannot give (faulty_image_fs) its size alone; sticks
// formatted whole, without a table, show the free space their FAT or bitmap
// gives though mounted nowhere.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWheelEvent>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "App/BrenmoorDlg.h"
#include "App/DevSelDlg.h"
#include "App/QtAppServices.h"
#include "App/UnattendedQueue.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/DevCtrl.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Ui/Controls.h"
#include "ScanRecordRows.h"
#include "ScratchInstall.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/DiskImage.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/FaultyImageServer.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RecordingUiDialogs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::processEventsUntil;

namespace {

constexpr const char* kImageName = "ntfs-512.img";

// `losetup -r -f --show IMAGE`, held open with auto-clear set: the kernel
// detaches the device once the last holder closes it, so a test that dies
// leaves none behind; a test that ends detaches it at once.
class ReadOnlyLoop {
public:
    // `partitions`: with -P, as a user attaches a partitioned image.
    explicit ReadOnlyLoop(const fs::path& image, bool partitions = false) {
        path_ = testing_support::commandOutput(std::string("losetup -r ") + (partitions ? "-P " : "") +
                                               "-f --show '" + image.string() + "' 2>/dev/null");
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' '))
            path_.pop_back();
        if (path_.empty())
            return;
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        loop_info64 info{};
        if (fd_ >= 0 && ::ioctl(fd_, LOOP_GET_STATUS64, &info) == 0) {
            info.lo_flags |= LO_FLAGS_AUTOCLEAR;
            (void)::ioctl(fd_, LOOP_SET_STATUS64, &info);
        }
    }
    ~ReadOnlyLoop() {
        if (path_.empty())
            return;
        (void)std::system(("losetup -d " + path_ + " >/dev/null 2>&1").c_str());
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadOnlyLoop(const ReadOnlyLoop&) = delete;
    ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// The pointer comes in from the panel's corner onto `w` and clicks it, so
// that `w` sees it arrive as under a user's mouse.
void ClickOnPanel(CDevWnd& wnd, const CCtrlBase& w) {
    QTest::mouseMove(&wnd, QPoint(1, 1));
    QTest::mouseMove(&wnd, w.Rect().center());
    QTest::mouseClick(&wnd, Qt::LeftButton, {}, w.Rect().center());
}

// Clicks the cell or button `w` of the device page's panel. The disks
// listed are the machine's: loop disks that other programs attach meanwhile
// (the other fixture tests do) push the groups below out of view. So the
// panel is scrolled with the wheel, a notch at a time, as a user reaches a
// cell below the edge; a cell the wheel cannot bring into view fails here
// rather than take a click no user could make.
testing::AssertionResult ClickInView(CDevSelDlg& page, const CCtrlBase& w) {
    CDevWnd& wnd = page.DevWnd();
    const QRect inside = wnd.rect().adjusted(1, 1, -1, -1);
    for (int notches = 0; notches < 200 && !inside.contains(w.Rect()); ++notches) {
        const int before = wnd.ScrollTop();
        const QPointF at(wnd.width() / 2, wnd.height() / 2);
        QWheelEvent e(at, wnd.mapToGlobal(at), QPoint(), QPoint(0, w.Rect().top() < 1 ? 120 : -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&wnd, &e);
        if (wnd.ScrollTop() == before)
            break;
    }
    if (!inside.contains(w.Rect()))
        return testing::AssertionFailure() << "the widget of kind " << w.Kind() << " named '" << w.Name()
                                            << "' lies out of view at the scroll bar's end";
    ClickOnPanel(wnd, w);
    return testing::AssertionSuccess();
}

// The file chooser answers with the paths given, in order.
class ChooserDouble : public testing_support::RecordingUiDialogs {
public:
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override {
        if (answers.empty())
            return {};
        const QString a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<QString> answers;
};

class LoopDiskFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        image_ = fs::path(FIXTURE_DIR) / kImageName;
        if (!fs::exists(image_))
            GTEST_SKIP() << "no " << image_ << " (build the fixture images)";
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for losetup";
        loop_ = std::make_unique<ReadOnlyLoop>(image_);
        if (loop_->path().empty())
            GTEST_SKIP() << "no free loop device";
        SetUpEngine();
        ResetDeepScanParam();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        for (const char* key : {"DropScanResults", "Yes", "No", "RecoverDiskData"})
            SetLangText(key, key);
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes_.push_back(text);
            if (answers_.empty())
                return 0;
            const int a = answers_.front();
            answers_.pop_front();
            return a;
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
        loop_.reset();
    }

    CFdrexDlg& Results() { return dlg_->ResultsPage(); }
    CDevSelDlg& Devices() { return dlg_->DevicePage(); }
    // The disk cell of the device panel named `name`, or null (the disk's
    // volume, a whole-disk file system, has a cell of that name too).
    CCtrlBase* DiskCell(const std::string& name) {
        for (const auto& c : Devices().Panel().Group(kGroupDisks)->Children())
            if (c->Name() == name)
                return c.get();
        return nullptr;
    }
    CCtrlBase* ImageButton() {
        for (const auto& c : Devices().Panel().Group(kGroupPlaces)->Children())
            if (c->Kind() == kDevImageFile)
                return c.get();
        return nullptr;
    }
    // "Load disk image" clicked, the chooser answering `path`.
    testing::AssertionResult LoadImage(const std::string& path) {
        dialogs_.answers = {QString::fromStdString(path)};
        if (const testing::AssertionResult clicked = ClickInView(Devices(), *ImageButton()); !clicked)
            return clicked;
        if (!dialogs_.answers.empty())
            return testing::AssertionFailure() << "the image chooser was not asked";
        return testing::AssertionSuccess();
    }
    bool ScanEnded() {
        return processEventsUntil([&] { return Results().PageState() == 3 && !ScanWorkerLive(); }, 300000);
    }
    // Every record of the model in fsprobe's columns, and each of its files
    // with its name, size and first sector; sorted.
    static std::vector<std::string> Outcome() {
        std::vector<std::string> rows;
        CFoundFileModel& model = foundFileModel();
        for (std::uint32_t i = kCarvedRecordIndex; i < model.RecordCount(); ++i) {
            CPartInfo r;
            if (!model.GetPart(i, r))
                continue;
            std::vector<CPartInfo> one{r};
            const std::string record = testing_support::RecordRows(one).front();
            rows.push_back(record);
            for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
                const CFileNode* node = foundFiles()->GetFileNode(r, id);
                if (node && node->id == id && node->name && !node->isFolder())
                    rows.push_back(std::to_string(r.startLba) + "\t" + utf16ToUtf8(node->name) + "\t" +
                                   std::to_string(node->size) + "\t" + std::to_string(node->startLba));
            }
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Back from the results page: the boxes it showed, answered `answer`.
    std::vector<std::string> Back(int answer) {
        boxes_.clear();
        answers_ = {answer};
        QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&Results(), kIdResBack)),
                          Qt::LeftButton);
        return boxes_;
    }

    fs::path image_;
    std::unique_ptr<ReadOnlyLoop> loop_;
    testing_support::ScratchInstall install_;
    QtAppServices services_;
    ChooserDouble dialogs_;
    std::vector<std::string> boxes_;
    std::deque<int> answers_;
    std::unique_ptr<CBrenmoorDlg> dlg_;
};

// A stick image made as a user makes one (an MBR by sfdisk, FAT32 by
// mkfs.vfat with the label BILDER, a file copied and one deleted by mtools),
// attached with losetup -P and mounted nowhere, on the real main window.
class UnmountedStickTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for losetup";
        image_ = fs::path(dir_.path()) / "stick.img";
        const std::string img = "'" + image_.string() + "'";
        const std::string note = "'" + (fs::path(dir_.path()) / "note.txt").string() + "'";
        const std::string made = testing_support::commandOutput(
            "set -e; truncate -s 64M " + img + "; printf 'label: dos\\n2048,,c\\n' | sfdisk -q " + img +
            "; mkfs.vfat -F 32 -n BILDER --offset 2048 " + img + " 64512 >/dev/null; echo 'Kurze Notiz' > " + note +
            "; mcopy -i " + img + "@@1M " + note + " ::NOTIZ.TXT; mcopy -i " + img + "@@1M " + note +
            " ::BLEIBT.TXT; mdel -i " + img + "@@1M ::NOTIZ.TXT; echo made 2>&1");
        if (made.find("made") == std::string::npos)
            GTEST_SKIP() << "no sfdisk, mkfs.vfat or mtools: " << made;
        loop_ = std::make_unique<ReadOnlyLoop>(image_, true);
        if (loop_->path().empty())
            GTEST_SKIP() << "no free loop device";
        SetUpEngine();
        ResetDeepScanParam();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes_.push_back(text);
            return 0;
        };
        dlg_ = std::make_unique<CBrenmoorDlg>();
        dlg_->CreateMainWindow();
        services_.SetMainWindow(dlg_->Handle());
    }
    void TearDown() override {
        ScanThreads().Stop();
        ScanThreads().Join(60s);
        services_.SetMainWindow(0);
        dlg_.reset();
        foundFileModel().Clear();
        loop_.reset();
    }

    parts_test::TempDir dir_;
    fs::path image_;
    std::unique_ptr<ReadOnlyLoop> loop_;
    testing_support::ScratchInstall install_;
    QtAppServices services_;
    ChooserDouble dialogs_;
    std::vector<std::string> boxes_;
    std::unique_ptr<CBrenmoorDlg> dlg_;
};

TEST_F(UnmountedStickTest, ItsFat32IsListedInDeletedFilesModeByItsLabelAndGivesItsDeletedFile) {
    CDevSelDlg& page = dlg_->DevicePage();
    page.RecoveryMode = kRecoverDeleted;
    page.ShowDevPage();
    dlg_->ShowDevicePage();
    ASSERT_TRUE(page.isVisibleTo(dlg_.get()));
    // Listed by its label on the loop disk: as a volume where the system made
    // a device for the partition, else as the partition of the disk's table.
    const CPartInfo* stick = nullptr;
    for (const CPartInfo& r : page.Panel().Devices())
        if (r.listed && r.label == "BILDER" && r.openPath.rfind(loop_->path(), 0) == 0)
            stick = &r;
    ASSERT_NE(stick, nullptr) << (boxes_.empty() ? "nothing listed" : boxes_.back());
    EXPECT_EQ(stick->fileSysType, kFsFat32);
    EXPECT_EQ(stick->removable, 0u) << "a loop disk is no USB device";
    EXPECT_NE(stick->displayName.find("BILDER ("), std::string::npos) << stick->displayName;
    EXPECT_NE(stick->displayName.find("FAT32)"), std::string::npos) << stick->displayName;
    const std::string cellName = stick->deviceKind == kDevVolume ? VolumeCellName(*stick)
                                                                 : stick->openPath + ">" + std::to_string(stick->startLba);
    CCtrlBase* cell = nullptr;
    for (const auto& group : page.Panel().Children())
        for (const auto& c : group->Children())
            if (c->Name() == cellName)
                cell = c.get();
    ASSERT_NE(cell, nullptr) << cellName;
    for (const std::string& box : boxes_)
        EXPECT_EQ(box.find("NoVolumeFound"), std::string::npos) << box;

    // Picked and scanned in that mode: the deleted note comes back.
    ASSERT_TRUE(ClickInView(page, *cell));
    QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&page, kIdDevScan)), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return dlg_->ResultsPage().PageState() == 3 && !ScanWorkerLive(); }, 300000))
        << (boxes_.empty() ? "" : boxes_.back());
    std::vector<std::string> names;
    CFoundFileModel& model = foundFileModel();
    for (std::uint32_t i = kCarvedRecordIndex; i < model.RecordCount(); ++i) {
        CPartInfo r;
        if (!model.GetPart(i, r))
            continue;
        for (std::uint32_t id = 1; id < r.nodes().nodeCount; ++id) {
            const CFileNode* node = foundFiles()->GetFileNode(r, id);
            if (node && node->id == id && node->name && !node->isFolder())
                names.push_back(utf16ToUtf8(node->name));
        }
    }
    // The mode shows the deleted files: the note, its first letter lost as FAT
    // deletes, and not the file kept.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with("OTIZ.TXT")) << names[0];
    EXPECT_EQ(GetScanPart().label, "BILDER");
}

// The first number after `label` in `text` (on the next line with
// `nextLine`), or -1.
long long NumberAfter(const std::string& text, const std::string& label, bool nextLine = false) {
    std::size_t at = text.find(label);
    if (at != std::string::npos && nextLine)
        at = text.find('\n', at);
    if (at == std::string::npos)
        return -1;
    std::smatch m;
    const std::string rest = text.substr(at + (nextLine ? 1 : label.size()));
    return std::regex_search(rest, m, std::regex("[0-9]+")) ? std::stoll(m.str()) : -1;
}

// A stick image as a user makes one: an MBR by sfdisk with an exFAT of 64
// MiB (mkfs.exfat, files written through exfat-fuse), an NTFS of 95 MiB
// (mkntfs, a file written through ntfs-3g), a FAT32 and a FAT16 of 64 MiB
// each (mkfs.fat with its defaults, files written by mtools), each made
// through a loop device of its own; the disk of a machine of the test's
// own that made no devices for its partitions, served by faulty_image_fs
// with the first sector of the NTFS's $Bitmap unreadable.
// The device page of the real main window over a machine a test makes up:
// the engine set up, message boxes kept, and the info line a cell shows.
class DevicePageFixture : public testing::Test {
protected:
    // Once the test's images are made.
    void StartServices() {
        SetUpEngine();
        testing_support::ScratchInstall::setSoftCfg("ParseFileSys", "1");
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes_.push_back(text);
            return 0;
        };
    }
    void TearDown() override {
        services_.SetMainWindow(0);
        dlg_.reset();
    }
    // The info line of the cell named `name`.
    QString InfoLine(CDevSelDlg& page, const std::string& name) {
        for (const auto& group : page.Panel().Children())
            for (const auto& c : group->Children())
                if (c->Name() == name) {
                    (void)page.DevWnd().RenderPanel();
                    for (const platform::ui::DrawnText& t : page.DevWnd().ShownTexts())
                        if (c->Rect().contains(t.rect.center()) && t.rect.top() >= c->Rect().top() + 36)
                            return t.text;
                    return QStringLiteral("no info line");
                }
        return QStringLiteral("no cell");
    }

    parts_test::TempDir dir_;
    testing_support::ScratchInstall install_;
    QtAppServices services_;
    std::vector<std::string> boxes_;
    std::unique_ptr<parts_test::FakeMachine> machine_;
    std::unique_ptr<CBrenmoorDlg> dlg_;
};

class TablePartitionFreeSpaceTest : public DevicePageFixture {
protected:
    static constexpr std::uint64_t kExfatStart = 2048, kExfatSectors = 131072;
    static constexpr std::uint64_t kNtfsStart = 133120, kNtfsSectors = 194560;
    static constexpr std::uint64_t kFat32Start = 327680, kFat16Start = 458752, kFatSectors = 131072;

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for losetup and FUSE";
        image_ = fs::path(dir_.path()) / "stick.img";
        const std::string img = "'" + image_.string() + "'";
        const std::string mnt = "'" + (fs::path(dir_.path()) / "mnt").string() + "'";
        auto volume = [&](std::uint64_t start, std::uint64_t sectors, const std::string& make,
                          const std::string& mount, const std::string& fill) {
            return "L=$(losetup -f --show -o " + std::to_string(start * 512) + " --sizelimit " +
                   std::to_string(sectors * 512) + " " + img + "); " + make + " $L >/dev/null 2>&1; " + mount +
                   " $L " + mnt + "; " + fill + "; umount " + mnt + "; losetup -d $L; L=; ";
        };
        // No FAT driver here: mkfs.fat on the partition's loop device (with
        // the partition's start as its hidden sectors, as on a stick's own
        // partition device), the files written by mtools.
        const std::string files = "'" + dir_.path().string() + "'";
        auto fatVolume = [&](std::uint64_t start, const std::string& make, const std::string& fill) {
            return "L=$(losetup -f --show -o " + std::to_string(start * 512) + " --sizelimit " +
                   std::to_string(kFatSectors * 512) + " " + img + "); " + make + " -h " + std::to_string(start) +
                   " $L >/dev/null; losetup -d $L; L=; M=" + img + "@@" + std::to_string(start * 512) + "; " + fill +
                   "; ";
        };
        const std::string made = testing_support::commandOutput(
            "set -e; L=; trap 'umount " + mnt + " 2>/dev/null; [ -z \"$L\" ] || losetup -d $L' EXIT; mkdir " + mnt +
            "; truncate -s 288M " + img + "; printf 'label: dos\\n" + std::to_string(kExfatStart) + "," +
            std::to_string(kExfatSectors) + ",7\\n" + std::to_string(kNtfsStart) + "," +
            std::to_string(kNtfsSectors) + ",7\\n" + std::to_string(kFat32Start) + "," +
            std::to_string(kFatSectors) + ",c\\n" + std::to_string(kFat16Start) + ",,6\\n' | sfdisk -q " + img +
            "; " +
            volume(kExfatStart, kExfatSectors, "mkfs.exfat -L STICK", "mount.exfat-fuse",
                   "head -c 20000000 /dev/urandom > " + mnt + "/a.bin; echo Notiz > " + mnt + "/b.txt") +
            volume(kNtfsStart, kNtfsSectors, "mkntfs -Q -L BACKUP", "ntfs-3g",
                   "head -c 10000000 /dev/urandom > " + mnt + "/c.bin") +
            "cd " + files + "; head -c 3000000 /dev/urandom > d.bin; echo Notiz > e.txt; " +
            fatVolume(kFat32Start, "mkfs.fat -F 32 -n FOTOS",
                      "mcopy -i $M d.bin e.txt ::/; mmd -i $M ::/DCIM; mcopy -i $M d.bin ::/DCIM/f.bin") +
            fatVolume(kFat16Start, "mkfs.fat -n NOTIZEN",
                      "mmd -i $M ::/DOCS; mcopy -i $M d.bin e.txt ::/DOCS/; mdel -i $M ::/DOCS/e.txt") +
            "rm d.bin e.txt; echo made 2>&1");
        if (made.find("made") == std::string::npos)
            GTEST_SKIP() << "no sfdisk, losetup, mkfs.exfat, exfat-fuse, mkntfs, ntfs-3g, mkfs.fat or mtools: "
                         << made;
        StartServices();
    }
    void TearDown() override {
        DevicePageFixture::TearDown();
        server_.Stop();
    }
    // The device page's info line of the partition cell of `record`.
    QString InfoLine(CDevSelDlg& page, const CPartInfo& record) {
        return DevicePageFixture::InfoLine(page, record.openPath + ">" + std::to_string(record.startLba));
    }

    fs::path image_;
    testing_support::FaultyImageServer server_;
};

TEST_F(TablePartitionFreeSpaceTest, EachShowsTheFreeSpaceItsBitmapOrFatGivesOrItsSizeAlone) {
    // A copy of the partition at `start` of `sectors`, and what `tool` says of it.
    auto toolOnCopy = [&](std::uint64_t start, std::uint64_t sectors, const std::string& tool) {
        const fs::path copy = fs::path(dir_.path()) / "volume.img";
        return testing_support::commandOutput("dd if='" + image_.string() + "' of='" + copy.string() +
                                              "' bs=512 skip=" + std::to_string(start) + " count=" +
                                              std::to_string(sectors) + " conv=sparse status=none && " + tool + " '" +
                                              copy.string() + "' 2>&1");
    };
    // What the exFAT's allocation bitmap says, as dump.exfat counts it.
    const std::string dump = toolOnCopy(kExfatStart, kExfatSectors, "dump.exfat");
    const long long freeClusters = NumberAfter(dump, "Free Clusters:");
    const long long clusterBytes = NumberAfter(dump, "Cluster size:");
    ASSERT_GT(freeClusters, 0) << dump;
    ASSERT_GT(clusterBytes, 0) << dump;
    const std::uint64_t exfatFree = static_cast<std::uint64_t>(freeClusters * clusterBytes / 512);

    // The free clusters of each FAT, as fsck.fat counts them in its FAT:
    // "U/T clusters" used of all, and the bytes of one.
    std::map<std::uint64_t, std::uint64_t> fatFree, clusterSectors;
    for (std::uint64_t start : {kFat32Start, kFat16Start}) {
        const std::string fsck = toolOnCopy(start, kFatSectors, "fsck.fat -n -v");
        std::smatch used, cluster;
        ASSERT_TRUE(std::regex_search(fsck, used, std::regex("([0-9]+)/([0-9]+) clusters"))) << fsck;
        ASSERT_TRUE(std::regex_search(fsck, cluster, std::regex("([0-9]+) bytes per cluster"))) << fsck;
        clusterSectors[start] = std::stoull(cluster[1]) / 512;
        fatFree[start] = (std::stoull(used[2]) - std::stoull(used[1])) * clusterSectors[start];
    }
    // The FAT32's FSInfo says the same; then it is damaged to call every
    // cluster free, as one flipped bit or a stale count can: the figure is
    // the FAT's all the same.
    {
        std::fstream fsinfo(image_, std::ios::binary | std::ios::in | std::ios::out);
        const auto countAt = static_cast<std::streamoff>((kFat32Start + 1) * 512 + 488);
        std::uint32_t count = 0;
        fsinfo.seekg(countAt);
        fsinfo.read(reinterpret_cast<char*>(&count), 4);
        ASSERT_EQ(count * clusterSectors[kFat32Start], fatFree[kFat32Start]);
        count = 0x0FFFFFFF;
        fsinfo.seekp(countAt);
        fsinfo.write(reinterpret_cast<const char*>(&count), 4);
        ASSERT_TRUE(fsinfo.good());
    }

    // The first sector of the NTFS's $Bitmap, as The Sleuth Kit finds it.
    const std::string bitmapRuns =
        testing_support::commandOutput("istat -o " + std::to_string(kNtfsStart) + " '" + image_.string() + "' 6");
    const long long bitmapCluster = NumberAfter(bitmapRuns, "Type: $DATA (128-", true);
    ASSERT_GT(bitmapCluster, 0) << bitmapRuns;
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kNtfsStart * 512 + 13));
    const int sectorsPerCluster = in.get();
    ASSERT_GT(sectorsPerCluster, 0);
    const std::uint64_t bitmapLba = kNtfsStart + static_cast<std::uint64_t>(bitmapCluster) * sectorsPerCluster;

    std::string why;
    const fs::path work = fs::path(dir_.path()) / "fuse";
    fs::create_directories(work);
    if (!server_.Start(FAULTY_FS, image_, work, bitmapLba, {}, why))
        GTEST_SKIP() << why;
    machine_ = std::make_unique<parts_test::FakeMachine>();
    machine_->disk("sdb", "8:16", fs::file_size(image_) / 512);
    const fs::path node = machine_->root() / "dev" / "sdb";
    fs::remove(node);
    fs::create_symlink(server_.Served(), node);

    dlg_ = std::make_unique<CBrenmoorDlg>();
    dlg_->CreateMainWindow();
    services_.SetMainWindow(dlg_->Handle());
    dlg_->SelectRecoveryMode(kRecoverWholeDevice);
    CDevSelDlg& page = dlg_->DevicePage();
    ASSERT_TRUE(page.isVisibleTo(dlg_.get()));
    std::string listed;
    int shown = 0;
    for (const CPartInfo& r : page.Devices()) {
        listed += "\n" + std::to_string(r.deviceKind) + " " + std::to_string(r.startLba) + " " + r.displayName;
        if (r.openPath != node.string() || r.deviceKind != kDevPartition)
            continue;
        SCOPED_TRACE(r.displayName);
        ++shown;
        const std::string line = InfoLine(page, r).toStdString();
        if (r.startLba == kNtfsStart) {
            // Its $Bitmap read in part: no figure, the size alone.
            EXPECT_EQ(r.displayName, "BACKUP (NTFS)");
            EXPECT_FALSE(r.FreeSpaceKnown());
            EXPECT_EQ(line, FormatSectorSizeToHundredths(r.sectorCount));
            continue;
        }
        if (r.startLba == kFat32Start || r.startLba == kFat16Start) {
            // The free clusters alone: not the reserved sectors, the FATs or
            // the root region, and not the FSInfo's count.
            EXPECT_EQ(r.displayName, r.startLba == kFat32Start ? "FOTOS (FAT32)" : "NOTIZEN (FAT16)");
            EXPECT_EQ(r.freeSectors, fatFree[r.startLba]);
            EXPECT_EQ(line, FillLangText(GetLangText("PartCapacityInfo"),
                                         {FormatSectorSizeToHundredths(fatFree[r.startLba]),
                                          FormatSectorSizeToHundredths(r.sectorCount)}));
            continue;
        }
        EXPECT_EQ(r.startLba, kExfatStart);
        EXPECT_EQ(r.label, "STICK");
        EXPECT_EQ(r.freeSectors, exfatFree);
        EXPECT_EQ(line, FillLangText(GetLangText("PartCapacityInfo"),
                                     {FormatSectorSizeToHundredths(exfatFree),
                                      FormatSectorSizeToHundredths(r.sectorCount)}));
    }
    EXPECT_EQ(shown, 4) << "listed:" << listed << "\nboxes: " << ::testing::PrintToString(boxes_);
}

// Sticks formatted whole, no partition table, as a user formats one: a
// FAT32 of 64 MiB on a 72 MiB stick (mkfs.fat with its defaults but the
// size, files written and one deleted by mtools), an exFAT of 64 MiB
// (mkfs.exfat, files written through exfat-fuse) and an NTFS of 96 MiB
// (mkntfs, a file written through ntfs-3g); the disks of a machine of the
// test's own, mounted nowhere.
class WholeStickFreeSpaceTest : public DevicePageFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for losetup and FUSE";
        const std::string dir = "'" + dir_.path().string() + "'";
        const std::string mnt = "'" + (dir_.path() / "mnt").string() + "'";
        auto fuseVolume = [&](const std::string& image, const std::string& make, const std::string& mount,
                              const std::string& fill) {
            return "L=$(losetup -f --show " + image + "); " + make + " $L >/dev/null 2>&1; " + mount + " $L " + mnt +
                   "; " + fill + "; umount " + mnt + "; losetup -d $L; L=; ";
        };
        const std::string made = testing_support::commandOutput(
            "set -e; L=; trap 'umount " + mnt + " 2>/dev/null; [ -z \"$L\" ] || losetup -d $L' EXIT; cd " + dir +
            "; mkdir mnt; truncate -s 72M fat32.img; truncate -s 64M exfat.img; truncate -s 96M ntfs.img; "
            "mkfs.fat -F 32 -n FOTOS fat32.img 65536 >/dev/null; head -c 3000000 /dev/urandom > d.bin; "
            "echo Notiz > e.txt; mcopy -i fat32.img d.bin e.txt ::/; mdel -i fat32.img ::/e.txt; " +
            fuseVolume("exfat.img", "mkfs.exfat -L STICK", "mount.exfat-fuse",
                       "head -c 20000000 /dev/urandom > " + mnt + "/a.bin") +
            fuseVolume("ntfs.img", "mkntfs -Q -L BACKUP", "ntfs-3g", "head -c 10000000 /dev/urandom > " + mnt + "/c.bin") +
            "rm d.bin e.txt; echo made 2>&1");
        if (made.find("made") == std::string::npos)
            GTEST_SKIP() << "no losetup, mkfs.fat, mtools, mkfs.exfat, exfat-fuse, mkntfs or ntfs-3g: " << made;
        StartServices();
    }
    // The device page's info line of the volume cell of `record`.
    QString InfoLine(CDevSelDlg& page, const CPartInfo& record) {
        return DevicePageFixture::InfoLine(page, VolumeCellName(record));
    }
    // What `tool` says of the image `name`.
    std::string Tool(const std::string& tool, const std::string& name) {
        return testing_support::commandOutput(tool + " '" + (dir_.path() / name).string() + "' 2>&1");
    }
};

TEST_F(WholeStickFreeSpaceTest, EachShowsTheFreeSpaceItsFileSystemCounts) {
    // The free clusters as the file systems' own tools count them, in sectors.
    const std::string fsck = Tool("fsck.fat -n -v", "fat32.img");
    std::smatch used, cluster;
    ASSERT_TRUE(std::regex_search(fsck, used, std::regex("([0-9]+)/([0-9]+) clusters"))) << fsck;
    ASSERT_TRUE(std::regex_search(fsck, cluster, std::regex("([0-9]+) bytes per cluster"))) << fsck;
    const std::uint64_t fatFree = (std::stoull(used[2]) - std::stoull(used[1])) * (std::stoull(cluster[1]) / 512);
    const std::string dump = Tool("dump.exfat", "exfat.img");
    const long long exfatClusters = NumberAfter(dump, "Free Clusters:");
    const long long exfatCluster = NumberAfter(dump, "Cluster size:");
    ASSERT_GT(exfatClusters, 0) << dump;
    ASSERT_GT(exfatCluster, 0) << dump;
    const std::string info = Tool("ntfsinfo -m", "ntfs.img");
    const long long ntfsClusters = NumberAfter(info, "Free Clusters:");
    const long long ntfsCluster = NumberAfter(info, "Cluster Size:");
    ASSERT_GT(ntfsClusters, 0) << info;
    ASSERT_GT(ntfsCluster, 0) << info;
    struct Stick {
        const char* name;
        const char* image;
        std::uint64_t free;  // in sectors
    };
    const Stick sticks[] = {
        {"sdb", "fat32.img", fatFree},
        {"sdc", "exfat.img", static_cast<std::uint64_t>(exfatClusters * exfatCluster / 512)},
        {"sdd", "ntfs.img", static_cast<std::uint64_t>(ntfsClusters * ntfsCluster / 512)},
    };

    machine_ = std::make_unique<parts_test::FakeMachine>();
    int number = 1;
    for (const Stick& s : sticks) {
        const fs::path image = dir_.path() / s.image;
        machine_->disk(s.name, "8:" + std::to_string(16 * number++), fs::file_size(image) / 512, true);
        const fs::path node = machine_->root() / "dev" / s.name;
        fs::remove(node);
        fs::create_symlink(image, node);
    }
    dlg_ = std::make_unique<CBrenmoorDlg>();
    dlg_->CreateMainWindow();
    services_.SetMainWindow(dlg_->Handle());
    dlg_->SelectRecoveryMode(kRecoverDeleted);
    CDevSelDlg& page = dlg_->DevicePage();
    ASSERT_TRUE(page.isVisibleTo(dlg_.get()));
    for (const Stick& s : sticks) {
        SCOPED_TRACE(s.image);
        const std::string node = (machine_->root() / "dev" / s.name).string();
        auto r = std::find_if(page.Devices().begin(), page.Devices().end(),
                              [&](const CPartInfo& p) { return p.deviceKind == kDevVolume && p.openPath == node; });
        ASSERT_NE(r, page.Devices().end()) << "not listed; boxes: " << ::testing::PrintToString(boxes_);
        EXPECT_FALSE(r->mounted);
        EXPECT_EQ(r->freeSectors, s.free);
        EXPECT_EQ(InfoLine(page, *r).toStdString(),
                  FillLangText(GetLangText("PartCapacityInfo"),
                               {FormatSectorSizeToHundredths(s.free), FormatSectorSizeToHundredths(r->sectorCount)}));
    }
}

}  // namespace

TEST_F(LoopDiskFixtureTest, TheLoopDiskIsListedByItsFileAndScansAsTheImage) {
    // The image file itself, loaded on the page.
    ASSERT_TRUE(LoadImage(image_.string()));
    ASSERT_TRUE(ScanEnded());
    const std::vector<std::string> fromFile = Outcome();
    ASSERT_GT(fromFile.size(), 10u) << "the NTFS volume with its files";

    // Back after the finished scan asks; No keeps the results, Yes drops them.
    EXPECT_EQ(Back(0), std::vector<std::string>{"DropScanResults"});
    EXPECT_TRUE(Results().isVisibleTo(dlg_.get()));
    EXPECT_EQ(Outcome(), fromFile);
    EXPECT_EQ(Back(1), std::vector<std::string>{"DropScanResults"});
    EXPECT_FALSE(Results().isVisibleTo(dlg_.get()));
    EXPECT_TRUE(Devices().isVisibleTo(dlg_.get()));

    // The page lists the loop disk, named after its file; picked and scanned.
    CPartInfo listed;
    ASSERT_TRUE(Devices().Panel().FindRecordByName(kDevDisk, loop_->path(), listed)) << "not listed";
    EXPECT_EQ(listed.displayName, kImageName);
    // Its NTFS, which fills the disk without a table, is a volume of it too.
    CPartInfo volume;
    ASSERT_TRUE(Devices().Panel().FindRecordByName(kDevVolume, loop_->path(), volume));
    EXPECT_EQ(volume.displayName, "NTFS512 (" + fs::path(loop_->path()).filename().string() + " NTFS)");
    CCtrlBase* cell = DiskCell(loop_->path());
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(ClickInView(Devices(), *cell));
    QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&Devices(), kIdDevScan)),
                      Qt::LeftButton);
    ASSERT_TRUE(ScanEnded());
    EXPECT_EQ(Results().Title().toStdString(), std::string("RecoverDiskData ") + kImageName);
    EXPECT_EQ(Outcome(), fromFile);
    EXPECT_EQ(static_cast<int>(GetScanPart().deviceKind), static_cast<int>(kDevDisk));

    // /dev/loopN typed into "Load disk image": the same disk, the same results.
    ASSERT_EQ(Back(1), std::vector<std::string>{"DropScanResults"});
    ASSERT_TRUE(LoadImage(loop_->path()));
    ASSERT_TRUE(ScanEnded()) << (boxes_.empty() ? "" : boxes_.back());
    EXPECT_EQ(Outcome(), fromFile);
    EXPECT_EQ(GetScanPart().openPath, loop_->path());
    EXPECT_EQ(static_cast<int>(GetScanPart().deviceKind), static_cast<int>(kDevDisk)) << "scanned as the disk it is";
}
