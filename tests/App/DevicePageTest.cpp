// The device page on machines of the test's own: the panel's groups, cells,
// layout and pixels, the mouse, the place choosers (answered by a double),
// and the scan start's gates, up to a real scan of a fake disk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdio>
#include <deque>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "App/BrenmoorDlg.h"
#include "App/DevSelDlg.h"
#include "App/PartOpenRunner.h"
#include "App/QtAppServices.h"
#include "App/ShowScanStateDlg.h"
#include "App/UnattendedQueue.h"
#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "Base/DiskHandle.h"
#include "Base/DiskImage.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/ThreadTrace.h"
#include "Base/VolumeProbe.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/Picking.h"
#include "FileModel/RecordSummary.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "Base/TextUtil.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/UiDialogs.h"
#include "ScratchInstall.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

using namespace parts_test;
using testing_support::processEventsUntil;
namespace fs = std::filesystem;

namespace {

// Frames of one colour each, so that a pixel tells the state.
const QColor kNormal(0xE0, 0xE0, 0xE0);
const QColor kOver(0x80, 0xC0, 0xFF);
const QColor kSel(0x30, 0x60, 0xC0);

QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// The system's boxes and choosers, answered from scripts.
class DialogsDouble : public platform::ui::IUiDialogs {
public:
    DialogsDouble() { platform::ui::setUiDialogs(this); }
    ~DialogsDouble() override { platform::ui::setUiDialogs(nullptr); }
    int messageBox(QWidget*, const QString& text, const QString&, platform::ui::BoxButtons) override {
        boxes.push_back(text.toStdString());
        return platform::ui::kIdOk;
    }
    QString chooseFolder(QWidget*, const QString&, const QString& start) override {
        starts.push_back(start);
        return next();
    }
    QString chooseOpenFile(QWidget*, const QString&, const QString& start, const QString&) override {
        starts.push_back(start);
        return next();
    }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int popupMenu(QWidget*, const std::vector<platform::ui::MenuItem>&, QPoint) override { return 0; }

    std::deque<QString> answers;
    std::vector<std::string> boxes;
    std::vector<QString> starts;  // the folder each chooser opened in
    // Runs inside the chooser, as if its own loop handled an event.
    std::function<void()> whileChoosing;

private:
    QString next() {
        if (whileChoosing)
            whileChoosing();
        if (answers.empty())
            return {};
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The message box double that can act while its box is open.
class PageServices : public testing_support::FakeAppServices {
public:
    std::int32_t ShowMessageDlg(const std::string& text, const std::string& first,
                                const std::string& second) override {
        if (duringBox)
            duringBox(text);
        return FakeAppServices::ShowMessageDlg(text, first, second);
    }
    std::function<void(const std::string&)> duringBox;
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& b : messageBoxes())
            out.push_back(b.text);
        return out;
    }
};

class Host : public IDevPageHost {
public:
    void ShowResultsPage() override { ++results; }
    void ShowMenuPage() override { ++menu; }
    int results = 0;
    int menu = 0;
};

class DevicePageTest : public testing::Test {
protected:
    void SetUp() override {
        SetUpEngine();
        InitUiFontTable();
        setVolumeProbe(nullptr);
        DeviceInfoReady = false;
        // The program's fixed texts as a Chinese installation shows them.
        testing_support::LoadLanguageTexts("CN");
        for (const char* key : {"WaitHandLastData", "DevSizeZero", "ScanBitlockerPart", "ImgTooSmall",
                                "OpenFileFailed", "PleaseSelScanDev", "PleaseSelScanDir", "PleaseSelImg",
                                "SelInvalidScanDir", "GetDevErr", "UsbErr", "Yes", "No", "RecycleBin", "Desktop",
                                "NoDiskRead", "DiskOpenFailed"})
            SetLangText(key, key);
        SetLangText("ScanDevNow", "Scan %s now?");
        SetLangText("Disk", "Disk");
        SetLangText("LocalDisk", "Local Disk");
        skin_.Put("Dev/DevNormal.bmp", solid(253, 60, kNormal));
        skin_.Put("Dev/DevOver.bmp", solid(253, 60, kOver));
        skin_.Put("Dev/DevSel.bmp", solid(253, 60, kSel));
        UnattendedQueue().Reset();
        UnattendedQueue().ClearSwitches();
    }
    void TearDown() override {
        page_.reset();
        ScanThreads().Join(std::chrono::seconds(30));
        PartOpenRunner().Join(std::chrono::seconds(30));
        SetDeviceLists({}, {});
        StoreScanPart(CPartInfo{});
        foundFileModel().Clear();
    }

    // sda: a volume at 2048 mounted at /mnt/d, a partition with a boot
    // sector at 400000 and a free region; sdb: removable, wiped; sdc-sdk:
    // nine more, so that eleven disks are listed.
    void buildMachine() {
        Image table{0};
        table.at[0] = tableSector({{0x83, 2048, 300000}, {0x07, 400000, 200000}});
        Sector boot{};
        boot[510] = 0x55;
        boot[511] = 0xAA;
        table.at[400000] = boot;
        machine_.disk("sda", "8:0", 1000000, false, 0, &table);
        machine_.partition("sda", "sda1", "8:1", 2048, 300000);
        machine_.disk("sdb", "8:16", 1000000, true);
        for (char c = 'c'; c <= 'k'; ++c)
            machine_.disk(std::string("sd") + c, "8:" + std::to_string(16 * (c - 'a')), 200000);
        machine_.mount("8:1", "/mnt/d", "ext4", "/dev/sda1");
    }

    CDevSelDlg& showPage(int mode = 7, QSize size = {1120, 640}) {
        page_ = std::make_unique<CDevSelDlg>(nullptr);
        page_->SetHost(&host_);
        page_->resize(size);
        page_->show();
        page_->RecoveryMode = mode;
        page_->ShowDevPage();
        page_->PresentPage();
        QApplication::processEvents();
        return *page_;
    }

    // The cell of the group whose name is `name`, or null.
    CCtrlBase* cell(const std::string& name) {
        for (const auto& group : page_->Panel().Children())
            for (const auto& c : group->Children())
                if (c->Name() == name)
                    return c.get();
        return nullptr;
    }
    CCtrlBase* placeButton(int kind) {
        CCtrlGroup* places = page_->Panel().Group(kGroupPlaces);
        for (const auto& c : places->Children())
            if (c->Kind() == kind)
                return c.get();
        return nullptr;
    }
    // A click on a widget of the panel, by its rectangle's centre.
    void click(const CCtrlBase& w, bool twice = false) {
        const QPoint p = w.Rect().center();
        CDevWnd& wnd = page_->DevWnd();
        // From outside: a move to where the mouse already is makes no event.
        QTest::mouseMove(&wnd, QPoint(1, 1));
        QTest::mouseMove(&wnd, p);
        QTest::mouseClick(&wnd, Qt::LeftButton, {}, p);
        if (twice)
            QTest::mouseDClick(&wnd, Qt::LeftButton, {}, p);
    }
    QColor pixelAt(const CCtrlBase& w, int dx = 30, int dy = 55) {
        return QColor(page_->DevWnd().RenderPanel().pixel(w.Rect().left() + dx, w.Rect().top() + dy));
    }
    std::string devPath(const std::string& name) { return (machine_.root() / "dev" / name).string(); }

    testing_support::ScratchInstall install_;
    testing_support::TestSkin skin_;
    PageServices services_;
    DialogsDouble dialogs_;
    FakeMachine machine_;
    Host host_;
    std::unique_ptr<CDevSelDlg> page_;
};

TEST_F(DevicePageTest, PanelShowsVolumesPartitionsDisksAndPlaces) {
    buildMachine();
    CDevSelDlg& page = showPage();
    CCtrlDev& panel = page.Panel();
    ASSERT_EQ(panel.Children().size(), 4u);

    // Names tie cells to records: the mount point, the device and LBA after
    // the marker, the device of a disk.
    ASSERT_NE(cell("/mnt/d"), nullptr);
    EXPECT_EQ(panel.Group(kGroupVolumes)->CellCount(), 1);
    EXPECT_NE(cell(devPath("sda") + ">400000"), nullptr);
    // Eleven disks and the removable disk's uncovered space.
    EXPECT_EQ(panel.Group(kGroupDisks)->CellCount(), 12);
    auto* sdk = dynamic_cast<CCtrlDiskInfo*>(cell(devPath("sdk")));
    ASSERT_NE(sdk, nullptr);
    // The disk number, not the name's last letter; the size to the hundredth
    // (200,000 sectors are 97.65 MB, not 97.00).
    EXPECT_EQ(sdk->InfoLine(), "Disk 10     " + QString::fromStdString(WithUnit("97.65", "MB")));
    // Places: desktop, recycle bins, folder, saved scan, image.
    std::vector<int> kinds;
    for (const auto& c : panel.Group(kGroupPlaces)->Children())
        kinds.push_back(c->Kind());
    EXPECT_EQ(kinds, (std::vector<int>{kGroupPlaces, kDevDesktop, kDevRecycleBins, kDevFolder, kDevSavedScan,
                                       kDevImageFile}));

    // Layout: the panel 1110 wide, groups at x 3 with 1104, 4 cells a row.
    const int perRow = (page.DevWnd().width() - 6 - 18) / 253;
    EXPECT_EQ(perRow, 4);
    CCtrlGroup* disks = panel.Group(kGroupDisks);
    for (int i = 0; i < disks->CellCount(); ++i) {
        const QRect r = disks->Children()[i + 1]->Rect();
        EXPECT_EQ(r, QRect(3 + 18 + 253 * (i % perRow), disks->Rect().top() + 30 + 60 * (i / perRow), 253, 60));
    }
    EXPECT_EQ(disks->Rect().height(), 30 + 60 * 3);  // 12 cells, 4 a row
    EXPECT_EQ(panel.Group(kGroupPartitions)->Rect().top(), panel.Group(kGroupVolumes)->Rect().bottom() + 1);
    EXPECT_FALSE(page.DevWnd().ScrollBar().isVisibleTo(&page.DevWnd())) << "everything fits";

    // Pixels: the normal frame, the hover frame under the mouse, the
    // selected frame after a click, which clears the other selection.
    CCtrlBase* volume = cell("/mnt/d");
    CCtrlBase* sda = cell(devPath("sda"));
    EXPECT_EQ(pixelAt(*volume), kNormal);
    QTest::mouseMove(&page.DevWnd(), volume->Rect().center());
    EXPECT_EQ(pixelAt(*volume), kOver);
    click(*sda);
    EXPECT_EQ(pixelAt(*sda), kSel);
    click(*volume);
    EXPECT_EQ(pixelAt(*volume), kSel);
    EXPECT_EQ(pixelAt(*sda), kNormal);
    EXPECT_EQ(panel.SelectedId(), volume->Id());

    // The free region after the partitions: its used part a solid bar
    // (nothing of it is free), from x + 58 for 185 pixels.
    CCtrlBase* region = cell(devPath("sda") + "<600000");
    ASSERT_NE(region, nullptr);
    const QColor bar(0xFF, 0x64, 0x4D);
    EXPECT_EQ(pixelAt(*region, 58, 28), bar);
    EXPECT_EQ(pixelAt(*region, 58 + 184, 28), bar);
    EXPECT_NE(pixelAt(*region, 58 + 186, 28), bar);
}

TEST_F(DevicePageTest, FoldingMovesTheGroupsBelowAndNarrowHostsKeepTheLayout) {
    buildMachine();
    CDevSelDlg& page = showPage();
    CCtrlDev& panel = page.Panel();
    CCtrlGroup* volumes = panel.Group(kGroupVolumes);
    const int partitionsTop = panel.Group(kGroupPartitions)->Rect().top();
    click(*volumes->Header());
    EXPECT_EQ(volumes->Rect().height(), 30);
    EXPECT_EQ(panel.Group(kGroupPartitions)->Rect().top(), partitionsTop - 60);
    // The folded cell keeps its place but takes no clicks.
    CCtrlBase* volume = cell("/mnt/d");
    click(*volume);
    EXPECT_FALSE(volume->Selected());

    // A press outside every cell released on a cell selects nothing.
    CCtrlBase* sda = cell(devPath("sda"));
    QTest::mousePress(&page.DevWnd(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(&page.DevWnd(), sda->Rect().center());
    QTest::mouseRelease(&page.DevWnd(), Qt::LeftButton, {}, sda->Rect().center());
    EXPECT_FALSE(sda->Selected());

    // Below 400 x 300 the old layout stays; at 400 one cell a row (394 for groups).
    const QRect before = sda->Rect();
    page.DevWnd().resize(390, 290);
    QApplication::processEvents();
    EXPECT_EQ(sda->Rect(), before);
    page.DevWnd().resize(400, 300);
    page.DevWnd().RecalcLayout();
    CCtrlGroup* disks = panel.Group(kGroupDisks);
    EXPECT_EQ(disks->Children()[2]->Rect().topLeft(), QPoint(3 + 18, disks->Rect().top() + 30 + 60));
}

// More disks than the window holds: the wheel and the bar bring "Load disk
// image" and the last disk into view, a click on a scrolled cell selects
// that cell, and when everything fits again the bar goes and the layout is
// the one without it.
TEST_F(DevicePageTest, ThePanelScrollsToWhatDoesNotFit) {
    buildMachine();
    CDevSelDlg& page = showPage(7, {720, 480});
    CDevWnd& wnd = page.DevWnd();
    CCtrlDev& panel = page.Panel();
    QScrollBar& bar = wnd.ScrollBar();
    CCtrlBase* image = placeButton(kDevImageFile);
    CCtrlGroup* disks = panel.Group(kGroupDisks);
    CCtrlBase* lastDisk = disks->Children().back().get();
    ASSERT_NE(image, nullptr);
    const QRect inside = wnd.rect().adjusted(1, 1, -1, -1);
    auto inView = [&](const CCtrlBase& w) { return inside.contains(w.Rect()); };
    ASSERT_FALSE(inView(*image));
    ASSERT_FALSE(inView(*lastDisk));
    ASSERT_TRUE(bar.isVisibleTo(&wnd));
    EXPECT_EQ(bar.maximum(), panel.ContentHeight() - wnd.height());
    // The groups make room for the bar; two cells a row still.
    EXPECT_EQ(bar.geometry(), QRect(wnd.width() - 1 - kDevScrollBarWidth, 1, kDevScrollBarWidth, wnd.height() - 2));
    EXPECT_EQ(disks->Rect().right(), wnd.width() - kDevScrollBarWidth - 1 - 3 - 1);
    EXPECT_EQ(disks->Children()[2]->Rect().left(), 3 + 18 + 253);

    // The wheel: a notch is a row, down to the end and no further.
    auto wheel = [&](int notches) {
        const QPointF at(100, 100);
        QWheelEvent e(at, wnd.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&wnd, &e);
    };
    const int volumeTop = panel.Group(kGroupVolumes)->Rect().top();
    wheel(-1);
    EXPECT_EQ(wnd.ScrollTop(), 60);
    EXPECT_EQ(panel.Group(kGroupVolumes)->Rect().top(), volumeTop - 60);
    {
        // Over the bar itself the same.
        const QPointF at(kDevScrollBarWidth / 2, 100);
        QWheelEvent e(at, bar.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&bar, &e);
        EXPECT_EQ(wnd.ScrollTop(), 120);
    }
    for (int i = 0; i < 40 && wnd.ScrollTop() < bar.maximum(); ++i)
        wheel(-1);
    EXPECT_EQ(wnd.ScrollTop(), bar.maximum());
    EXPECT_EQ(bar.value(), bar.maximum());
    wheel(-1);
    EXPECT_EQ(wnd.ScrollTop(), bar.maximum());
    EXPECT_TRUE(inView(*image)) << image->Rect().top();
    EXPECT_TRUE(inView(*lastDisk)) << lastDisk->Rect().top();
    EXPECT_EQ(panel.Group(kGroupPlaces)->Rect().bottom() + 1 + 3, wnd.height()) << "the end of the groups at the end";

    // A click on a scrolled cell selects that cell, drawn where it shows;
    // the rows passing under the panel's top edge leave the outline whole.
    click(*lastDisk);
    EXPECT_TRUE(lastDisk->Selected());
    EXPECT_EQ(panel.SelectedId(), lastDisk->Id());
    EXPECT_EQ(pixelAt(*lastDisk), kSel);
    const QImage panelImage = wnd.RenderPanel();
    for (int x = 30; x < 400; x += 37)
        EXPECT_EQ(QColor(panelImage.pixel(x, 0)), QColor(0xCA, 0xCC, 0xCF)) << x;
    // What is scrolled out of view is not drawn: no text but those of
    // cells at least partly in view.
    for (const platform::ui::DrawnText& t : wnd.ShownTexts())
        EXPECT_TRUE(t.rect.intersects(wnd.rect().adjusted(0, -kCellHeight, 0, kCellHeight))) << t.text.toStdString();
    EXPECT_LT(wnd.ShownTexts().size(), 2u * 12);
    // "Load disk image" opens its chooser.
    const std::size_t choosers = dialogs_.starts.size();
    click(*image);
    EXPECT_EQ(dialogs_.starts.size(), choosers + 1);
    EXPECT_EQ(panel.SelectedId(), image->Id());

    // The bar: a click above its handle pages up, to the top in the end;
    // the handle dragged to the bottom goes to the end.
    for (int i = 0; i < 10 && bar.value() > 0; ++i)
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(kDevScrollBarWidth / 2, 1));
    EXPECT_EQ(wnd.ScrollTop(), 0);
    EXPECT_EQ(panel.Group(kGroupVolumes)->Rect().top(), volumeTop);
    EXPECT_FALSE(inView(*image));
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(kDevScrollBarWidth / 2, 10));
    QTest::mouseMove(&bar, QPoint(kDevScrollBarWidth / 2, bar.height() - 1));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(kDevScrollBarWidth / 2, bar.height() - 1));
    EXPECT_EQ(wnd.ScrollTop(), bar.maximum());
    EXPECT_TRUE(inView(*image));

    // The places folded at the end: the range shrinks and the groups stay
    // inside it, their end at the window's.
    CCtrlGroup* places = panel.Group(kGroupPlaces);
    const int maxBefore = bar.maximum();
    click(*places->Header());
    ASSERT_FALSE(places->Expanded());
    EXPECT_EQ(bar.maximum(), maxBefore - 3 * 60);
    EXPECT_EQ(wnd.ScrollTop(), bar.maximum());
    EXPECT_EQ(places->Rect().bottom() + 1 + 3, wnd.height());
    click(*places->Header());
    EXPECT_EQ(bar.maximum(), maxBefore);

    // A new visit starts at the top.
    wheel(-3);
    ASSERT_GT(wnd.ScrollTop(), 0);
    page.HidePage();
    page.PresentPage();
    EXPECT_EQ(wnd.ScrollTop(), 0);

    // Room for everything: no bar, and the layout of a panel that never scrolled.
    page_->resize(1120, 900);
    QApplication::processEvents();
    EXPECT_FALSE(bar.isVisibleTo(&wnd));
    EXPECT_EQ(wnd.ScrollTop(), 0);
    disks = panel.Group(kGroupDisks);
    EXPECT_EQ(disks->Rect().width(), wnd.width() - 6);
    EXPECT_EQ(disks->Children()[4]->Rect().left(), 3 + 18 + 3 * 253);
    EXPECT_EQ(panel.Group(kGroupVolumes)->Rect().top(), 3);
}

TEST_F(DevicePageTest, CellNamesFindTheirRecords) {
    CCtrlDev panel;
    CPartInfo region, found, vol, disk;
    region.deviceKind = kDevRegion;
    region.openPath = "/dev/sdb";
    region.startLba = 2048;
    found = region;
    found.deviceKind = kDevPartition;
    found.startLba = 4096;
    vol.deviceKind = kDevVolume;
    vol.volumePath = "/mnt/a>5";  // a mount point is never read for a marker
    disk.deviceKind = kDevDisk;
    disk.openPath = "/dev/sdb";
    for (CPartInfo* r : {&region, &found, &vol, &disk})
        r->listed = 1;
    panel.SetDevices({region, found, vol, disk});

    struct Case {
        int kind;
        std::string name;
        bool found;
        std::uint64_t lba;
    } cases[] = {
        {kDevRegion, "/dev/sdb<2048", true, 2048},
        {kDevRegion, "/dev/sdb>4096", true, 4096},  // the marker decides
        {kDevRegion, "/dev/sdb<4096", false, 0},
        {kDevVolume, "/mnt/a>5", true, 0},
        {kDevVolume, "/MNT/A>5", false, 0},  // paths compare exactly
        {kDevDisk, "/dev/sdb", true, 0},
        {kDevRegion, "/dev/sdb<x", false, 0},
    };
    for (const Case& c : cases) {
        CPartInfo out;
        EXPECT_EQ(panel.FindRecordByName(c.kind, c.name, out), c.found) << c.name;
        if (c.found && c.kind == kDevRegion) {
            EXPECT_EQ(out.startLba, c.lba) << c.name;
        }
    }
}

TEST_F(DevicePageTest, DeviceListModesAndUsbSwitch) {
    struct Case {
        int mode;
        bool usb;
        std::uint32_t list;
    } cases[] = {{1, false, 4}, {2, false, 1}, {3, false, 1}, {4, false, 3}, {5, false, 1},
                 {6, false, 2}, {7, false, 0}, {1, true, 3},  {7, true, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(DevListModeFor(c.mode, c.usb), c.list) << c.mode << c.usb;
}

TEST_F(DevicePageTest, HelpTextsFollowTheEdition) {
    SetLangText("ClickScanData", "ClickScanData");
    SetLangText("ClickToClone", "ClickToClone");
    SetLangText("CloneUsb", "CloneUsb %s");
    testing_support::ScratchInstall::setSoftCfg("ProName", "Pro");
    struct Case {
        const char* key;
        QString line1;
        bool line2Shown;
    } cases[] = {{"196", "ClickToClone", true},
                 {"96", "ClickToClone", true},
                 {"91", QString::fromUtf8("1、请用鼠标左键点击选择需要修复的U盘，然后点击右下角的[扫描]按钮。"), true},
                 {"105", QString::fromUtf8("1、本软件支持佳能、尼康、索尼、三星、宾得、松下、卡西欧、奥林巴斯、富士等相机拍摄的数码照片恢复！"), true},
                 {"1", "ClickScanData", false}};
    for (const Case& c : cases) {
        testing_support::ScratchInstall::setSoftCfg("Key", c.key);
        CDevSelDlg& page = showPage();
        auto* line1 = static_cast<CTransparentStatic*>(platform::ui::findControl(&page, kIdDevHelp1));
        auto* line2 = static_cast<CTransparentStatic*>(platform::ui::findControl(&page, kIdDevHelp2));
        ASSERT_NE(line1, nullptr);
        EXPECT_EQ(line1->DrawnText(), c.line1) << c.key;
        EXPECT_EQ(line2->isVisibleTo(&page), c.line2Shown) << c.key;
    }
    // The imaging edition's third line: the last image path once one was
    // saved, the refresh hint before and for a file that holds no path.
    SetLangText("Reflush", "Reflush");
    testing_support::ScratchInstall::setSoftCfg("Key", "96");
    auto line3 = [&] {
        CDevSelDlg& page = showPage();
        return static_cast<CTransparentStatic*>(platform::ui::findControl(&page, kIdDevHelp3))->DrawnText();
    };
    std::remove(ClonePathFile().c_str());
    EXPECT_EQ(line3(), "Reflush");
    ASSERT_TRUE(SaveClonePath("/media/备份/disk.KKD"));
    EXPECT_EQ(line3(), QString::fromUtf8("最近镜像文件保存路径:/media/备份/disk.KKD"));
    ASSERT_TRUE(SaveClonePath("x"));
    EXPECT_EQ(line3(), "Reflush");
    std::remove(ClonePathFile().c_str());
}

TEST_F(DevicePageTest, PlaceChoosers) {
    buildMachine();
    CDevSelDlg& page = showPage();
    const fs::path dir = install_.path();
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    // Two folders on the machine's one volume: /mnt/d holds neither, so give
    // the choosers folders below it by name only.
    dialogs_.answers = {"/mnt/d/one", "/mnt/d/two"};
    click(*placeButton(kDevFolder));
    click(*placeButton(kDevFolder));
    int folders = 0;
    for (const CPartInfo& r : page.Panel().Devices())
        if (r.deviceKind == kDevFolder) {
            ++folders;
            EXPECT_EQ(r.placePath, "/mnt/d/two");
            EXPECT_EQ(r.volumePath, "/mnt/d");
        }
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(placeButton(kDevFolder)->Name(), "/mnt/d/two");

    // A folder on no listed volume.
    dialogs_.answers = {"/elsewhere/x"};
    click(*placeButton(kDevFolder));
    EXPECT_EQ(dialogs_.boxes.back(), "SelInvalidScanDir");

    // The choosers open in the user's home (none of the folders chosen so
    // far exists), then where the last choice was; never in the program's folder.
    ASSERT_EQ(dialogs_.starts.size(), 3u);
    EXPECT_EQ(dialogs_.starts[0], QDir::homePath());
    EXPECT_EQ(dialogs_.starts[2], QDir::homePath());
    const QString chosenImage = QString::fromStdString((dir / "chosen.img").string());
    std::ofstream(chosenImage.toStdString()).close();
    dialogs_.answers = {chosenImage};
    click(*placeButton(kDevImageFile));
    click(*placeButton(kDevImageFile));
    ASSERT_EQ(dialogs_.starts.size(), 5u);
    EXPECT_EQ(dialogs_.starts[4], QString::fromStdString(dir.string()));

    // Images: 8 MiB taken, one byte less refused, 135 GiB not USB.
    struct Case {
        std::uint64_t bytes;
        bool taken;
        std::uint32_t usb;
    } cases[] = {{kMinImageBytes, true, 1}, {kMinImageBytes - 1, false, 0}, {kUsbImageBytes, true, 0},
                 {kUsbImageBytes - 512, true, 1}};
    for (const Case& c : cases) {
        const std::string path = (dir / ("img" + std::to_string(c.bytes))).string();
        std::ofstream(path).close();
        fs::resize_file(path, c.bytes);
        CPartInfo out;
        EXPECT_EQ(MakeImagePlace(path, out), c.taken) << c.bytes;
        if (c.taken) {
            EXPECT_EQ(out.sectorCount, c.bytes / 512);
            EXPECT_EQ(out.removable, c.usb) << c.bytes;
            EXPECT_EQ(out.diskNumber, 99u);
        }
    }
    EXPECT_EQ(services_.texts().back(), "ImgTooSmall");
    CPartInfo out;
    // Unusable files name the path and the system's reason.
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> unusable[] = {{dir.string(), "Is a directory"},
                                                           {(dir / "missing").string(), "No such file or directory"},
                                                           {fifo, "No such device"},
                                                           {"/dev/null", "No such device"}};
    for (const auto& [path, why] : unusable) {
        EXPECT_FALSE(MakeImagePlace(path, out)) << path;
        EXPECT_EQ(services_.texts().back(), path + " OpenFileFailed\n" + why);
    }
}

TEST_F(DevicePageTest, DisksThatCannotBeOpenedAreToldOncePerVisitWithTheSystemsReason) {
    buildMachine();
    fs::remove(devPath("sdc"));  // listed by the system, no node: a container's disk
    const std::string told = "DiskOpenFailed\n" + devPath("sdc") + ": No such file or directory";
    CDevSelDlg& page = showPage();
    EXPECT_EQ(services_.texts(), std::vector<std::string>{told});
    EXPECT_EQ(page.Panel().Group(kGroupDisks)->CellCount(), 11) << "the others are listed (12 with sdc)";
    page.RefreshDevices();  // Refresh, a device change: nothing new to tell
    EXPECT_EQ(services_.texts().size(), 1u);
    fs::remove(devPath("sdd"));
    page.RefreshDevices();  // a second disk fails: a new text
    ASSERT_EQ(services_.texts().size(), 2u);
    EXPECT_EQ(services_.texts().back(), told + "\n" + devPath("sdd") + ": No such file or directory");

    // The next visit tells again; with no disk at all the page says so first.
    for (const auto& entry : fs::directory_iterator(machine_.root() / "dev"))
        fs::remove(entry.path());
    page.HidePage();
    page.refreshNeeded = true;
    page.PresentPage();
    ASSERT_EQ(services_.texts().size(), 3u);
    EXPECT_EQ(services_.texts().back().rfind("NoDiskRead\n" + devPath("sda") + ": No such file or directory\n", 0), 0u)
        << services_.texts().back();
}

TEST_F(DevicePageTest, NothingToListSaysWhatIsTheCase) {
    // Disks, but no volume on them: the way on is a deep scan; a disk that
    // failed to open is named after it, as a further cause.
    SetLangText("NoVolumeFound", "NoVolumeFound %s");
    SetLangText("ModeDeep", "Deep");
    machine_.disk("sda", "8:0", 1000000);
    CDevSelDlg& page = showPage(kRecoverDeleted);
    EXPECT_EQ(services_.texts(), std::vector<std::string>{"NoVolumeFound Deep"});
    machine_.disk("sdc", "8:32", 1000000);
    fs::remove(devPath("sdc"));
    page.HidePage();
    page.refreshNeeded = true;
    page.PresentPage();
    ASSERT_EQ(services_.texts().size(), 2u);
    EXPECT_EQ(services_.texts().back(),
              "NoVolumeFound Deep\nDiskOpenFailed\n" + devPath("sdc") + ": No such file or directory");
}

TEST_F(DevicePageTest, EachShowingListsWhatItsModeOffers) {
    // Two fixed disks, no USB one.
    machine_.disk("sda", "8:0", 1000000);
    machine_.disk("sdc", "8:32", 1000000);
    CDevSelDlg& page = showPage(kRecoverWholeDevice);
    auto listed = [&] {
        int cells = 0;
        for (int group : {kGroupVolumes, kGroupPartitions, kGroupDisks})
            cells += page.Panel().Group(group) ? page.Panel().Group(group)->CellCount() : 0;
        return cells;
    };
    ASSERT_EQ(listed(), 2);

    // Back, then "USB drive or card" as the main window shows it: the page
    // with the list at hand, then the list rebuilt for the mode.
    page.HidePage();
    page.RecoveryMode = kRecoverUsb;
    page.ShowDevPage();
    page.refreshNeeded = false;
    page.PresentPage();
    EXPECT_EQ(listed(), 0) << "the last mode's disks are not this mode's";
    page.RefreshDevices();
    EXPECT_EQ(services_.texts(), std::vector<std::string>{"UsbErr"});
    EXPECT_EQ(listed(), 0) << "nothing to scan behind the box";
    EXPECT_NE(page.Panel().Group(kGroupPlaces), nullptr);

    // Shown again: the same.
    page.HidePage();
    page.PresentPage();
    EXPECT_EQ(listed(), 0);
}

// The main window over the test's machine, with the program's own services,
// so that the scan's messages reach its pages as in the program.
class MainWindowDevicePageTest : public DevicePageTest {
protected:
    void SetUp() override {
        DevicePageTest::SetUp();
        SetLangText("DropScanResults", "DropScanResults");
        app_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes_.push_back(text);
            if (answers_.empty())
                return 0;
            const int a = answers_.front();
            answers_.pop_front();
            return a;
        };
    }
    void TearDown() override {
        ScanThreads().Stop();
        app_.SetMainWindow(0);
        DevicePageTest::TearDown();
    }
    static CCtrlBase* cellOf(CDevSelDlg& page, const std::string& name) {
        for (const auto& group : page.Panel().Children())
            for (const auto& c : group->Children())
                if (c->Name() == name)
                    return c.get();
        return nullptr;
    }

    QtAppServices app_;
    std::vector<std::string> boxes_;
    std::deque<int> answers_;
};

TEST_F(MainWindowDevicePageTest, BackFromTheResultsListsADiskAttachedMeanwhile) {
    // A disk holding a small PNG, so that the scan finds a file.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    ASSERT_LE(png.size(), 512);
    Image content{0};
    Sector sector{};
    std::memcpy(sector.data(), png.constData(), static_cast<std::size_t>(png.size()));
    content.at[4096] = sector;
    machine_.disk("sda", "8:0", 131072, false, 0, &content);

    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    app_.SetMainWindow(dlg.Handle());
    dlg.SelectRecoveryMode(kRecoverWholeDevice);
    CDevSelDlg& page = dlg.DevicePage();
    CCtrlBase* sda = cellOf(page, devPath("sda"));
    ASSERT_NE(sda, nullptr);
    QTest::mouseMove(&page.DevWnd(), QPoint(1, 1));
    QTest::mouseMove(&page.DevWnd(), sda->Rect().center());
    QTest::mouseClick(&page.DevWnd(), Qt::LeftButton, {}, sda->Rect().center());
    QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&page, kIdDevScan)), Qt::LeftButton);
    CFdrexDlg& results = dlg.ResultsPage();
    ASSERT_TRUE(processEventsUntil([&] { return results.PageState() == 3 && !ScanWorkerLive(); }, 60000))
        << (boxes_.empty() ? "" : boxes_.back());
    ASSERT_GT(results.FoundFileCount(), 0u);

    // A disk attached while the results show (no notice comes for it), then
    // Back and Yes: the page lists it without a detour through the menu.
    machine_.disk("sdc", "8:32", 200000);
    answers_ = {1};
    QTest::mouseClick(static_cast<QAbstractButton*>(platform::ui::findControl(&results, kIdResBack)),
                      Qt::LeftButton);
    EXPECT_EQ(boxes_, std::vector<std::string>{"DropScanResults"});
    ASSERT_TRUE(page.isVisibleTo(&dlg));
    EXPECT_FALSE(results.isVisibleTo(&dlg));
    CPartInfo attached;
    EXPECT_TRUE(page.Panel().FindRecordByName(kDevDisk, devPath("sdc"), attached));
    EXPECT_NE(cellOf(page, devPath("sdc")), nullptr);
    EXPECT_NE(cellOf(page, devPath("sda")), nullptr);
}

TEST_F(DevicePageTest, DeviceArrivalDuringAChooserWaitsForTheAction) {
    buildMachine();
    CDevSelDlg& page = showPage();
    int refreshes = 0;
    dialogs_.whileChoosing = [&] {
        ++refreshes;
        page.RefreshDevices();  // the device timer fires inside the chooser's loop
    };
    dialogs_.answers = {"/mnt/d/x"};
    click(*placeButton(kDevFolder));
    dialogs_.whileChoosing = nullptr;
    EXPECT_EQ(refreshes, 1);
    // The rebuild came after the action: the tree is new, the list holds the
    // refreshed devices.
    EXPECT_NE(placeButton(kDevFolder), nullptr);
    EXPECT_EQ(page.Panel().Group(kGroupDisks)->CellCount(), 12);
}

TEST_F(DevicePageTest, ScanStartGates) {
    buildMachine();
    CDevSelDlg& page = showPage();
    auto selectDisk = [&] {
        CCtrlBase* sdb = cell(devPath("sdb"));
        page.Panel().OnSelect(sdb->Id());
    };

    // Nothing selected.
    EXPECT_EQ(page.StartScan(false), ScanStart::Refused);
    EXPECT_EQ(dialogs_.boxes.back(), "PleaseSelScanDev");

    // A worker of the last scan still runs.
    {
        ThreadTraceScope live("test worker");
        selectDisk();
        EXPECT_EQ(page.StartScan(false), ScanStart::Busy);
        EXPECT_EQ(services_.texts().back(), "WaitHandLastData");
    }

    // A start re-entered from the question's loop is refused; the first
    // then goes on (declined here).
    selectDisk();
    ScanStart inner = ScanStart::Started;
    services_.duringBox = [&](const std::string& text) {
        if (text.rfind("Scan ", 0) == 0)
            inner = page.StartScan(false);
    };
    services_.scriptMessageBoxAnswers({0, 0});
    EXPECT_EQ(page.StartScan(true), ScanStart::Refused);
    services_.duringBox = nullptr;
    EXPECT_EQ(inner, ScanStart::Busy);

    // Size 0: refused before any question.
    CPartInfo empty;
    empty.listed = 1;
    empty.deviceKind = kDevDisk;
    empty.openPath = "/dev/empty";
    page.Panel().SetDevices({empty});
    page.Panel().OnSelect(cell("/dev/empty")->Id());
    const std::size_t asked = services_.texts().size();
    EXPECT_EQ(page.StartScan(true), ScanStart::Refused);
    ASSERT_EQ(services_.texts().size(), asked + 1);
    EXPECT_EQ(services_.texts().back(), "DevSizeZero");

    // The imaging edition refuses without an image path.
    page.Panel().SetDevices(page.Devices());
    SetCfgValue(BaseCfgTable(), "Version:", "DedeDidiv");
    page.Panel().SetDevices(page.Devices());
    EXPECT_EQ(page.Panel().Group(kGroupPlaces), nullptr);
    selectDisk();
    EXPECT_EQ(page.StartScan(true), ScanStart::Refused);
    EXPECT_NE(services_.texts().back().find("镜像文件"), std::string::npos);
    SetCfgValue(BaseCfgTable(), "Version:", "General");
    EXPECT_EQ(host_.results, 0);
    EXPECT_FALSE(ScanThreads().Running());
}

TEST_F(DevicePageTest, BitLockerVolumesAreRefused) {
    // A volume whose first sector carries the OEM id (patched in as a
    // script would), and one without.
    Image locked{0};
    Sector s{};
    std::memcpy(s.data() + 3, "-FVE-FS-", 8);
    locked.at[0] = s;
    machine_.disk("sdc", "8:32", 300000, false, 0, &locked);
    CPartInfo vol;
    vol.deviceKind = kDevVolume;
    vol.mounted = 1;
    vol.openPath = devPath("sdc");
    EXPECT_TRUE(IsBitLockerLocked(vol));
    vol.deviceKind = kDevDisk;  // only volumes are probed
    EXPECT_FALSE(IsBitLockerLocked(vol));
    vol.deviceKind = kDevVolume;
    vol.openPath = devPath("missing");
    EXPECT_FALSE(IsBitLockerLocked(vol));

    CDevSelDlg& page = showPage();
    CPartInfo listed;
    listed.listed = 1;
    listed.deviceKind = kDevVolume;
    listed.mounted = 1;
    listed.volumePath = "/mnt/locked";
    listed.openPath = devPath("sdc");
    listed.sectorCount = listed.deviceSectorCount = 300000;
    page.Panel().SetDevices({listed});
    page.Panel().OnSelect(cell("/mnt/locked")->Id());
    EXPECT_EQ(page.StartScan(false), ScanStart::Refused);
    EXPECT_EQ(services_.texts().back(), "ScanBitlockerPart");
    EXPECT_NE(GetScanPart().volumePath, "/mnt/locked");  // never handed to the engine
}

TEST_F(DevicePageTest, RecordModeFallbacks) {
    CDevSelDlg page(nullptr);
    struct Case {
        DeviceKind kind;
        FileSysType fs;
        int byte;  // offset set to 8 in the boot-sector copy, -1 none
        std::uint32_t mode, expected;
    } cases[] = {
        {kDevVolume, kFsNtfs, 13, 2, 2},  {kDevVolume, kFsNtfs, -1, 2, 1},  {kDevVolume, kFsFat32, 13, 5, 5},
        {kDevVolume, kFsExfat, 109, 2, 2}, {kDevVolume, kFsExfat, 13, 2, 1}, {kDevVolume, kFsNone, 13, 5, 1},
        {kDevVolume, kFsNone, 13, 3, 3},  {kDevImageFile, kFsNone, -1, 4, 1}, {kDevDisk, kFsNone, -1, 6, 6},
    };
    for (const Case& c : cases) {
        CPartInfo r;
        r.deviceKind = c.kind;
        r.fileSysType = c.fs;
        if (c.byte >= 0)
            r.bootSector[c.byte] = 8;
        r.recoveryMode = c.mode;
        page.SetRecordMode(r);
        EXPECT_EQ(r.recoveryMode, c.expected) << c.kind << " " << c.fs << " " << c.mode;
    }
}

TEST_F(DevicePageTest, PlacesFollowThePageMode) {
    buildMachine();
    CDevSelDlg& page = showPage(3);
    ASSERT_NE(page.Panel().Group(kGroupPlaces), nullptr);
    std::vector<int> kinds;
    for (const auto& c : page.Panel().Group(kGroupPlaces)->Children())
        kinds.push_back(c->Kind());
    EXPECT_EQ(kinds, (std::vector<int>{kGroupPlaces, kDevRecycleBins, kDevSavedScan, kDevImageFile}));
}

TEST_F(DevicePageTest, DoubleClickAsksAndYesRunsTheScan) {
    // A disk of 64 MiB with a PNG-looking block: the real scan runs.
    Image content{0};
    Sector png{};
    const unsigned char sig[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(png.data(), sig, sizeof sig);
    content.at[4096] = png;
    machine_.disk("sdb", "8:16", 131072, false, 0, &content);
    CDevSelDlg& page = showPage();
    CCtrlBase* sdb = cell(devPath("sdb"));
    ASSERT_NE(sdb, nullptr);

    services_.scriptMessageBoxAnswers({0});
    click(*sdb, true);
    ASSERT_TRUE(processEventsUntil([&] { return !services_.messageBoxes().empty(); }));
    CPartInfo shown;
    ASSERT_TRUE(page.Panel().FindRecordByName(kDevDisk, devPath("sdb"), shown));
    EXPECT_EQ(services_.texts().back(), "Scan " + shown.displayName + " now?");
    QApplication::processEvents();
    EXPECT_EQ(host_.results, 0);

    services_.scriptMessageBoxAnswers({1});
    click(*sdb, true);
    ASSERT_TRUE(processEventsUntil([&] { return host_.results == 1; }));
    ASSERT_TRUE(processEventsUntil(
        [&] { return services_.ScanState().load() == platform::kStatusFinished && !ScanThreads().Running(); },
        60000));
    ASSERT_TRUE(ScanThreads().Join(std::chrono::seconds(30)));

    // The model's records as fsprobe lists them for the same disk.
    std::string lines;
    for (std::uint32_t i = 0; i < foundFileModel().RecordCount(); ++i) {
        CPartInfo r;
        ASSERT_TRUE(foundFileModel().GetPart(i, r));
        if (r.fileSysType == kFsNone && r.sectorCount == 0)
            continue;  // a slot this scan left empty
        lines += RecordSummaryLine(r).substr(0, RecordSummaryLine(r).rfind('\t')) + "\n";
    }
    std::string expected;
    const std::string probe = testing_support::commandOutput(std::string(FSPROBE) + " carve " + devPath("sdb") + " --records");
    std::istringstream in(probe);
    std::string line;
    std::getline(in, line);  // header
    // The first five columns (fs, start, sectors, pick, files): the title
    // is in the interface language, and fsprobe adds columns of its own.
    const int columns = 5;
    while (std::getline(in, line) && !line.empty()) {
        std::size_t end = 0;
        for (int column = 0; column < columns && end != std::string::npos; ++column)
            end = line.find('\t', column == 0 ? 0 : end + 1);
        expected += line.substr(0, end) + "\n";
    }
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines, expected);
}

TEST_F(DevicePageTest, ASavedScanResumesWithNothingLeftToRead) {
    // fsprobe scans the disk and saves the scan; the saved-scan place then
    // finds the disk again and the resumed scan reads no chunk.
    machine_.disk("sdb", "8:16", 65536);
    machine_.disk("sdc", "8:32", 65536);
    const std::string state = (install_.path() / "ScanSave").string();
    testing_support::commandOutput(std::string(FSPROBE) + " carve " + devPath("sdb") + " --save --state-dir " + state);
    SetScanSaveFolder(state);
    std::vector<ScanSaveIdxEntry> entries;
    ASSERT_TRUE(LoadScanSaveIdx(entries));
    ASSERT_EQ(entries.size(), 1u);
    const std::string dataPath = utf16ToUtf8(entries[0].dataPath);

    CDevSelDlg& page = showPage();
    CCtrlDev& panel = page.Panel();
    ASSERT_TRUE(panel.SetNameOfKind(kDevSavedScan, dataPath));
    panel.OnSelect(placeButton(kDevSavedScan)->Id());
    CPartInfo record;
    ASSERT_TRUE(panel.OpenSelected(record));
    EXPECT_EQ(record.openPath, devPath("sdb"));
    EXPECT_EQ(record.savedScanFile, utf16ToUtf8(entries[0].dataPath));

    ASSERT_EQ(page.StartScan(false), ScanStart::Started);
    ASSERT_TRUE(ScanThreads().Join(std::chrono::seconds(60)));
    EXPECT_EQ(services_.ScanState().load(), platform::kStatusFinished);
    EXPECT_EQ(ScanChunkReads.load(), 0u);

    // A saved scan of a disk that is gone: "LoadScanSaveFailed", then
    // "PleaseSelScanDev".
    fs::remove_all(machine_.root() / "sys/block/sdb");
    fs::remove(devPath("sdb"));
    page.RefreshDevices();
    ASSERT_TRUE(panel.SetNameOfKind(kDevSavedScan, dataPath));
    panel.OnSelect(placeButton(kDevSavedScan)->Id());
    SetLangText("LoadScanSaveFailed", "LoadScanSaveFailed");
    EXPECT_FALSE(panel.OpenSelected(record));
    EXPECT_EQ(services_.texts().back(), "LoadScanSaveFailed");
    EXPECT_EQ(dialogs_.boxes.back(), "PleaseSelScanDev");
    SetScanSaveFolder("");
}

TEST_F(DevicePageTest, ASavedScanIsFoundByItsDataFileAndAFolderScanComesBackToItsFolder) {
    // /mnt/d shows the folder /Shared of its file system (a bind mount).
    machine_.disk("sda", "8:0", 1000000);
    machine_.partition("sda", "sda1", "8:1", 2048, 300000);
    machine_.disk("sdb", "8:16", 65536);
    machine_.disk("sdc", "8:32", 65536);
    machine_.mount("8:1", "/mnt/d", "ext4", "/dev/sda1", "/Shared");
    const fs::path state = install_.path() / "ScanSave";
    SetScanSaveFolder(state.string());
    auto entry = [&](const char* file, DeviceKind kind, const std::string& device) {
        ScanSaveIdxEntry e;
        e.recoveryMode = 1;
        e.saveTime = u"2024-05-06 07:08:09";  // saved in one second
        e.deviceKind = kind;
        e.devicePath = utf8ToUtf16(device);
        e.dataPath = utf8ToUtf16((state / file).string());
        return e;
    };
    std::vector<ScanSaveIdxEntry> entries{entry("Save_1.dat", kDevDisk, devPath("sdb")),
                                          entry("Save_1_2.dat", kDevDisk, devPath("sdc"))};
    for (const char* file : {"Save_2.dat", "Save_3.dat"}) {
        ScanSaveIdxEntry folder = entry(file, kDevFolder, devPath("sda1"));
        folder.volumePath = u"/mnt/d";
        folder.placePath = u"/mnt/d/Photos";
        entries.push_back(folder);
    }
    // Save_3's entry is as an index written before kept it: no mount root.
    entries[2].mountRoot = u"/Shared";
    ASSERT_TRUE(WriteScanSaveIdx(entries));
    std::vector<ScanSaveIdxEntry> stored;
    ASSERT_TRUE(LoadScanSaveIdx(stored));
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2].mountRoot, u"/Shared");
    EXPECT_EQ(stored[2].placePath, u"/mnt/d/Photos") << "readers of the place path see it alone";
    EXPECT_EQ(stored[3].mountRoot, u"");

    CDevSelDlg& page = showPage();
    CCtrlDev& panel = page.Panel();
    auto open = [&](const ScanSaveIdxEntry& e, CPartInfo& record) {
        EXPECT_TRUE(panel.SetNameOfKind(kDevSavedScan, utf16ToUtf8(e.dataPath)));
        panel.OnSelect(placeButton(kDevSavedScan)->Id());
        return panel.OpenSelected(record);
    };
    // The second save of the second, not the first with its save time.
    CPartInfo record;
    ASSERT_TRUE(open(entries[1], record));
    EXPECT_EQ(record.openPath, devPath("sdc"));
    EXPECT_EQ(record.savedScanFile, utf16ToUtf8(entries[1].dataPath));

    // A folder's saved scan resumes as that folder, found inside the volume
    // as the mount showed it, also from an index without the mount root.
    for (const ScanSaveIdxEntry& e : {entries[2], entries[3]}) {
        SCOPED_TRACE(utf16ToUtf8(e.dataPath));
        ASSERT_TRUE(open(e, record));
        EXPECT_EQ(record.deviceKind, kDevFolder);
        EXPECT_EQ(record.openPath, devPath("sda1"));
        EXPECT_EQ(record.placePath, "/mnt/d/Photos");
        EXPECT_EQ(PlacePathInVolume(record), "Shared/Photos");
    }
    // The bind mount gone (a restart), the volume shown whole at the same
    // point: the stored mount root still names the folder that was scanned.
    fs::remove(machine_.root() / "mountinfo");
    machine_.mount("8:1", "/mnt/d", "ext4", "/dev/sda1");
    page.RefreshDevices();
    ASSERT_TRUE(open(entries[2], record));
    EXPECT_EQ(record.placePath, "/mnt/d/Photos");
    EXPECT_EQ(PlacePathInVolume(record), "Shared/Photos");
    SetScanSaveFolder("");
}

TEST_F(DevicePageTest, TheSavedScanButtonShowsTheSaveTimeAndFindsTheSaveByItsFile) {
    machine_.disk("sdb", "8:16", 65536);
    machine_.disk("sdc", "8:32", 65536);
    machine_.disk("sdd", "8:48", 65536);
    const fs::path state = install_.path() / "ScanSave";
    SetScanSaveFolder(state.string());
    struct Save {
        const char* file;
        const char16_t* time;
        const char* disk;
        const char* shown;
    } const saves[] = {
        // Two saves in one second: the second file carries its number.
        {"Save_20240506_070809.dat", u"2024-05-06 07:08:09", "sdb", "2024-05-06 07:08:09"},
        {"Save_20240506_070809_2.dat", u"2024-05-06 07:08:09", "sdc", "2024-05-06 07:08:09 (2)"},
        {"Save_20240507_100000.dat", u"2024-05-07 10:00:00", "sdd", "2024-05-07 10:00:00"},
    };
    std::vector<ScanSaveIdxEntry> entries;
    for (const Save& s : saves) {
        ScanSaveIdxEntry e;
        e.recoveryMode = 1;
        e.saveTime = s.time;
        e.deviceKind = kDevDisk;
        e.devicePath = utf8ToUtf16(devPath(s.disk));
        e.dataPath = utf8ToUtf16((state / s.file).string());
        entries.push_back(e);
    }
    ASSERT_TRUE(WriteScanSaveIdx(entries));

    CDevSelDlg& page = showPage();
    std::string chosen;
    SetSavedScanChooser([&](const std::vector<CPartInfo>&, std::string& dataPath) {
        dataPath = chosen;
        return true;
    });
    for (const Save& s : saves) {
        SCOPED_TRACE(s.file);
        chosen = (state / s.file).string();
        click(*placeButton(kDevSavedScan));
        EXPECT_EQ(placeButton(kDevSavedScan)->ShownName(), s.shown);
        EXPECT_EQ(placeButton(kDevSavedScan)->Name(), chosen);
        CPartInfo record;
        ASSERT_TRUE(page.Panel().OpenSelected(record));
        EXPECT_EQ(record.openPath, devPath(s.disk));
        EXPECT_EQ(record.savedScanFile, chosen);
    }
    SetSavedScanChooser(nullptr);
    SetScanSaveFolder("");
}

TEST_F(DevicePageTest, RecycleBinsRunThePartitionOpenWorker) {
    buildMachine();
    CDevSelDlg& page = showPage(5);
    click(*placeButton(kDevRecycleBins));
    EXPECT_EQ(placeButton(kDevRecycleBins)->Name(), "AllRecycleBin");
    CPartInfo bins;
    ASSERT_TRUE(page.Panel().FindRecordByName(kDevRecycleBins, "AllRecycleBin", bins));
    EXPECT_EQ(bins.volumePath, "/mnt/d");  // no volume of "/": the first one
    EXPECT_EQ(bins.recoveryMode, 8u);
    EXPECT_EQ(page.StartScan(false), ScanStart::Started);
    EXPECT_EQ(host_.results, 1);
    EXPECT_FALSE(ScanThreads().Running());
    ASSERT_TRUE(PartOpenRunner().Join(std::chrono::seconds(30)));
}

TEST_F(DevicePageTest, CtrlRightClickInTheCornerOpensTheScanMap) {
    CDevSelDlg& page = showPage();
    struct Case {
        QPoint at;
        Qt::KeyboardModifiers keys;
        bool opens;
    } cases[] = {{{19, 19}, Qt::ControlModifier, true}, {{20, 5}, Qt::ControlModifier, false},
                 {{5, 5}, Qt::NoModifier, false}};
    for (const Case& c : cases) {
        bool opened = false;
        QTimer::singleShot(50, [&] {
            if (auto* dlg = qobject_cast<CShowScanStateDlg*>(QApplication::activeModalWidget())) {
                opened = true;
                dlg->reject();
            }
        });
        QTest::mouseClick(&page, Qt::RightButton, c.keys, c.at);
        testing_support::processEventsFor(100);
        EXPECT_EQ(opened, c.opens) << c.at.x() << "," << c.at.y();
    }
}

TEST(ScanStateMap, RowsOf400AndFoldedBeyond96000Chunks) {
    const QRgb red = qRgb(0xFF, 0, 0), silver = qRgb(0xC0, 0xC0, 0xC0);
    // 401 chunks: the 401st starts the second row.
    std::vector<std::uint8_t> map(401, 2);
    map[1] = 1;
    QImage img = RenderScanStateMap(map);
    ASSERT_EQ(img.size(), QSize(800, 480));
    EXPECT_EQ(img.pixel(1, 1), red);
    EXPECT_EQ(img.pixel(3, 1), silver);
    EXPECT_EQ(img.pixel(799, 1), red);  // chunk 399
    EXPECT_EQ(img.pixel(1, 3), red);    // chunk 400
    EXPECT_EQ(img.pixel(5, 3), qRgb(255, 255, 255));

    // 192,000 chunks: two a cell, the whole map fills 800 x 480; a cell with
    // one unscanned chunk is silver.
    std::vector<std::uint8_t> big(192000, 2);
    big[191999] = 0;
    img = RenderScanStateMap(big);
    EXPECT_EQ(img.pixel(0, 0), red);
    EXPECT_EQ(img.pixel(798, 478), silver);
    EXPECT_EQ(img.pixel(796, 478), red);

    // No map: the frame only.
    img = RenderScanStateMap({});
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
}

class UnattendedQueueTest : public DevicePageTest {};

TEST_F(UnattendedQueueTest, ImagesDrivesAndTheEnumeration) {
    CUnattendedQueue& q = UnattendedQueue();
    std::vector<std::string> lines;
    q.print = [&](const std::string& l) { lines.push_back(l); };
    const std::string image = (install_.path() / "img128").string();
    std::ofstream(image).close();
    fs::resize_file(image, kMinUnattendedImageBytes);
    const std::string small = (install_.path() / "small").string();
    std::ofstream(small).close();
    fs::resize_file(small, kMinUnattendedImageBytes - 512);

    // A mount point waits for the device lists; images do not.
    q.firstQueue = {"/mnt/d"};
    q.secondQueue = {"/mnt/d"};
    q.images = {small, image};
    int action = -1;
    EXPECT_EQ(UnattendedStep(action), 0);
    EXPECT_EQ(q.firstQueue.size(), 1u);

    buildMachine();
    platform::StatusWord status{0};
    GetAllPartInfo(status);
    ASSERT_TRUE(DeviceInfoReady);
    EXPECT_EQ(UnattendedStep(action), 1);
    EXPECT_EQ(action, 0);
    std::optional<CPartInfo> target = q.TakeTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->volumePath, "/mnt/d");
    EXPECT_EQ(target->recoveryMode, 1u);  // the first queue first
    EXPECT_TRUE(q.firstQueue.empty());
    q.state = kUnattendedIdle;
    EXPECT_EQ(UnattendedStep(action), 1);
    EXPECT_EQ(q.TakeTarget()->recoveryMode, 2u);

    // Images: the small one is skipped, the 128 MiB one has 262,144 sectors.
    q.state = kUnattendedIdle;
    EXPECT_EQ(UnattendedStep(action), 0);
    EXPECT_EQ(lines.back(), "skipped\t" + small + "\tFile too small!");
    EXPECT_EQ(UnattendedStep(action), 1);
    target = q.TakeTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->sectorCount, 262144u);
    EXPECT_EQ(target->deviceKind, kDevImageFile);
    EXPECT_EQ(target->diskNumber, 99u);
    EXPECT_EQ(q.state.load(), kUnattendedScanning);
    EXPECT_EQ(UnattendedStep(action), 0);  // waits for the scan
    EXPECT_EQ(q.failures, 1);
}

TEST_F(UnattendedQueueTest, WhatIsNoImageFileIsNamedForWhatItIs) {
    CUnattendedQueue& q = UnattendedQueue();
    std::vector<std::string> lines;
    q.print = [&](const std::string& l) { lines.push_back(l); };
    const std::string folder = install_.path().string();
    const std::string missing = (install_.path() / "gone.img").string();
    q.images = {folder, "/dev/null", missing};
    int action = -1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(UnattendedStep(action), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"skipped\t" + folder + "\ta folder, not a disk-image file",
                                               "skipped\t/dev/null\ta device, not a disk-image file",
                                               "skipped\t" + missing + "\tOpen file failed!"}));
    EXPECT_EQ(q.failures, 3);
    q.print = nullptr;
}

}  // namespace
