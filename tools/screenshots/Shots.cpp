// The windows of tools/screenshots, handed one by one to a visitor (see
// Shots.h); the demonstration data that fills them is made here.
#include "tools/screenshots/Shots.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include "App/AboutDlg.h"
#include "App/BrenmoorApp.h"
#include "App/BrenmoorDlg.h"
#include "App/DeepScanSetDlg.h"
#include "App/DevSelDlg.h"
#include "App/FileFilterSetDlg.h"
#include "App/FixFileInfoDlg.h"
#include "App/QtAppServices.h"
#include "App/SaveParamDlg.h"
#include "App/ScanProgressDlg.h"
#include "App/ScanSaveDlg.h"
#include "App/StartUpServices.h"
#include "App/SupportSoftDlg.h"
#include "Base/FileTypeId.h"
#include "DiskScan/ScanSession.h"
#include "FileModel/FileFilter.h"
#include "FileModel/ScanSave/SaveEngine.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "App/ShowScanStateDlg.h"
#include "App/UnattendedQueue.h"
#include "CkCtrl/DevPlaces.h"
#include "DiskScan/ScanThreads.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeMarks.h"
#include <QElapsedTimer>
#include <QTreeWidget>
#include <sys/stat.h>
#include "App/SupporterDlg.h"
#include "Base/Messages.h"
#include "Platform/Ui/WindowRegistry.h"
#include "App/MessageDlg.h"
#include "App/ProgressDlg.h"
#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/ProgressInfo.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "CkCtrl/DevPlaces.h"
#include "CkCtrl/PicListCtrl.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinEdit.h"
#include "CkCtrl/SkinListCtrl.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/SplashWnd.h"
#include "CkCtrl/SxGroupBox.h"
#include "CkCtrl/TransparentStatic.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanClock.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/UiDialogs.h"

// Grabs the widget into an image and clears to transparent every pixel outside its shape. A
// skinned dialog supplies its shape from Shape(); any other widget uses its window mask. An empty
// region leaves the grab as it is. The region is tested pixel by pixel, so the work grows with
// width times height.
QImage ShotOf(QWidget& window) {
    // Converting to ARGB32 gives each pixel an alpha channel, so the 0 written below is fully
    // transparent black rather than opaque black.
    QImage img = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // A skinned dialog's shape: the offscreen platform takes no window masks.
    const auto* dialog = dynamic_cast<const CSkinDialogEx*>(&window);
    // A widget with no mask set gives an empty region here, and its shot keeps every pixel.
    const QRegion mask = dialog ? dialog->Shape() : window.mask();
    if (!mask.isEmpty())
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (!mask.contains(QPoint(x, y)))
                    img.setPixel(x, y, 0);
    return img;
}

namespace {

// Looks up the language text for `key`. fromStdString reads the bytes as UTF-8, so Chinese texts
// come through intact.
QString L(const char* key) { return QString::fromStdString(GetLangText(key)); }



// A dialog with one control of each kind.
class Gallery : public CSkinDialogEx {
public:
    // Builds a 640x470 skinned dialog titled with the program's name and one control of each
    // skinned kind. The group box title and the list's third header come from `chinese`; the other
    // texts come from the language table.
    Gallery(bool chinese)
        : CSkinDialogEx(DialogTemplate{L("SoftName"), QSize(640, 470), true, true, true}),
          tab1_(this, 101), tab2_(this, 102), menuButton_(this, 103), push_(this, 1), disabled_(this, 2),
          check_(this, CRButtonKind::CheckBox, 104), radio1_(this, CRButtonKind::RadioButton, 105),
          radio2_(this, CRButtonKind::RadioButton, 106), link_(this, 107), edit_(this, 108),
          group_(this, chinese ? QString::fromUtf8("扫描设置") : QStringLiteral("Scan settings")),
          label_(this, 109), list_(this, 110),
          model_({L("Name"), L("Size"), chinese ? QString::fromUtf8("修改时间") : QStringLiteral("Modified")}) {
        // Only OnInitDialog reads this flag, and that runs after Create, so setting it in the body
        // is early enough.
        chinese_ = chinese;
    }

    // Runs the base set-up first, then gives each control its images, text, state and fixed place
    // inside the 640x470 frame, and returns true.
    bool OnInitDialog() override {
        CSkinDialogEx::OnInitDialog();
        SetCaptionIcon();
        // One tab image per state, in the order SetImages takes them (N, H, S). The three differ
        // only in face colour.
        const QImage tabN = TabImage(QColor(0xF4, 0xF6, 0xF8)), tabH = TabImage(QColor(0xE8, 0xF1, 0xFB)),
                     tabS = TabImage(QColor(0xFF, 0xFF, 0xFF));
        tab1_.SetImages(tabN, tabH, tabS);
        tab2_.SetImages(tabN, tabH, tabS);
        tab1_.setText(L("Recover"));
        tab2_.setText(L("Preview"));
        // Only the first tab is selected, so both the selected and the unselected look appear in
        // one picture.
        tab1_.selected = true;
        tab1_.move(20, 44);
        // The second tab starts 4 px past the first one's right edge. For a 150-pixel-wide first
        // tab that is x = 20 + 150 + 4 = 174.
        tab2_.move(20 + tab1_.width() + 4, 44);

        menuButton_.SetBitmaps(GetSkinBytes("NewMainBtn/NewAllRecoveryN.bmp"),
                               GetSkinBytes("NewMainBtn/NewAllRecoveryD.bmp"));
        // Right-aligns the button at x = 620, the same 20-pixel margin the tabs keep on the left.
        menuButton_.move(620 - menuButton_.width(), 44);

        group_.setGeometry(20, 96, 270, 140);
        check_.setText(chinese_ ? QString::fromUtf8("显示已删除的文件") : QStringLiteral("Show deleted files"));
        radio1_.setText(L("GeneralSet"));
        radio2_.setText(L("AdvSet"));
        // Marks radio1_ as the first button of a group. radio2_ follows it in creation order, so
        // the two act as one set.
        platform::ui::setGroupStart(&radio1_, true);
        check_.SetCheck(1);
        radio1_.SetCheck(1);
        // Stacks the check box and both radios 28 px apart: at y = 124, 152 and 180. The loop
        // leaves y at 208.
        int y = 124;
        for (CSkinCRButton* b : {&check_, &radio1_, &radio2_}) {
            b->setGeometry(36, y, 240, 22);
            y += 28;
        }
        // The edit sits 2 px under where a fourth button would go: y = 210.
        edit_.setGeometry(36, y + 2, 236, 26);
        edit_.setText(chinese_ ? QString::fromUtf8("照片 2024") : QStringLiteral("Photos 2024"));

        label_.setGeometry(310, 100, 150, 130);
        label_.textColour = 0x404040;
        // The text holds markup and an ampersand, so the shot shows how the label renders such
        // characters in a name.
        label_.SetText(chinese_ ? QString::fromUtf8("找到的文件名按原样显示，例如 <b>&报告</b>.doc")
                                : QStringLiteral("Names found on a disk show as they are, e.g. <b>&report</b>.doc"));

        push_.setText(L("Recover"));
        // A 16x16 premultiplied icon is cleared to transparent before drawing, so only the disc is
        // visible on the button.
        push_.icon = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
        push_.icon.fill(Qt::transparent);
        {
            QPainter p(&push_.icon);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(0x23, 0x8F, 0xE5));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(3, 3, 10, 10));
        }
        // The buttons own their fonts through unique_ptr, so each needs its own copy of
        // MinBtnFont().
        push_.font = std::make_unique<QFont>(MinBtnFont());
        push_.setGeometry(500, 420, 110, 32);
        disabled_.setText(L("Back"));
        disabled_.font = std::make_unique<QFont>(MinBtnFont());
        // Disabled only so the shot shows the greyed button next to the live one.
        disabled_.setEnabled(false);
        disabled_.setGeometry(380, 420, 110, 32);
        link_.setText(chinese_ ? QString::fromUtf8("如何恢复文件？") : QStringLiteral("How do I recover files?"));
        link_.setGeometry(24, 426, 220, 22);

        // Five rows whose names carry an ampersand, angle brackets and non-ASCII letters, to show
        // how the list draws such names.
        const char* names[][3] = {{"IMG_0001.JPG", "3.2 MB", "2024-05-01 10:12"},
                                  {"report & notes.docx", "84 KB", "2024-04-28 17:40"},
                                  {"<script>.txt", "1 KB", "2024-04-02 09:03"},
                                  {"video_2023.mp4", "1.4 GB", "2023-12-24 20:15"},
                                  {chinese_ ? "照片.png" : "Café crème.png", "2.1 MB", "2023-11-11 11:11"}};
        for (auto& row : names)
            model_.AddRow({QString::fromUtf8(row[0]), QString::fromUtf8(row[1]), QString::fromUtf8(row[2])});
        // Ticks rows 0 and 3 only, so ticked and unticked check boxes both appear.
        model_.SetCheck(0, true);
        model_.SetCheck(3, true);
        list_.setModel(&model_);
        // Check boxes are turned on after the model is attached, so they apply to its five rows.
        list_.EnableCheckBoxes();
        list_.setGeometry(20, 250, 600, 160);
        // The three columns take 260 + 110 + 200 = 570 of the list's 600 px, leaving room for the
        // frame and scroll bar.
        list_.header()->resizeSection(0, 260);
        list_.header()->resizeSection(1, 110);
        list_.header()->resizeSection(2, 200);
        // Shows the sort mark on the name column. The rows themselves stay in the order they were
        // added.
        list_.Header()->sortColumn = 0;
        // Selects the whole of row 1. showSelectionAlways keeps it highlighted although the list
        // does not have focus.
        list_.selectionModel()->select(model_.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list_.showSelectionAlways = true;
        return true;
    }

private:
    // Draws a 150x34 tab face on a magenta ground. The rounded rectangle is 40 high and so runs
    // past the bottom edge: only the top corners are rounded, and there is no bottom line. The 0.5
    // offset puts the one-pixel pen on pixel centres.
    static QImage TabImage(QColor face) {
        QImage img(150, 34, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        QPainter p(&img);
        p.setPen(QColor(0xCF, 0xCC, 0xCA));
        p.setBrush(face);
        p.drawRoundedRect(QRectF(0.5, 0.5, 149, 40), 4, 4);
        return img;
    }

    // Members are constructed in this order, which matches the constructor's list. list_ is built
    // before model_, which it is later given.
    bool chinese_ = false;
    CTabButton tab1_, tab2_;
    CBmpButton menuButton_;
    CSkinButton push_, disabled_;
    CSkinCRButton check_, radio1_, radio2_;
    CHyperlinkButton link_;
    CSkinEdit edit_;
    CSxGroupBox group_;
    CTransparentStatic label_;
    CSkinListCtrl list_;
    SkinListModel model_;
};

// The splash as it first shows (digit 3), and paused in its second second.
bool VisitSplash(ShotVisitor& visitor) {
    // Parent widget for the splash. It lives until the function returns, after DestroyCurrent.
    QWidget owner;
    // The splash is only shown while this global is set; it is reset to 0 before returning so
    // later windows start without it.
    SplashEnabled = 1;
    // An hour-long period keeps any real timer from firing during the shots.
    CSplashWnd::SetTickPeriodForTests(3600 * 1000);  // ticks come from here
    CSplashWnd::ShowSplash(&owner);
    CSplashWnd* splash = CSplashWnd::Current();
    // Current() is null here when the package holds no splash picture; that is reported and counts
    // as a failure.
    if (!splash) {
        std::fprintf(stderr, "no splash picture in the package\n");
        return false;
    }
    bool ok = visitor.Window(*splash, QStringLiteral("splash"));
    // Fourteen explicit ticks move the splash on from its first frame before the pause.
    for (int i = 0; i < 14; ++i)
        splash->OnTimer(CSplashWnd::kTimerId);
    CSplashWnd::TogglePause();  // Space
    // One more tick after pausing, so the picture shows the paused state and not the last running
    // frame.
    splash->OnTimer(CSplashWnd::kTimerId);
    // The visit comes before `&& ok` so this shot is still taken after an earlier one failed;
    // every later `... && ok` line keeps the same order.
    ok = visitor.Window(*splash, QStringLiteral("splash-paused")) && ok;
    // Destroys the splash and turns it off again, so the later windows are drawn without it.
    CSplashWnd::DestroyCurrent();
    SplashEnabled = 0;
    return ok;
}

// A box of the windowing system as the start-up shows it.
bool VisitSystemBox(ShotVisitor& visitor, const std::string& text, const QString& name) {
    // Makes an OK-only box titled DiskRecovery with no parent. The box is destroyed when the
    // function returns.
    const auto box = platform::ui::makeMessageBox(nullptr, QString::fromStdString(text), QStringLiteral("DiskRecovery"),
                                                  platform::ui::BoxButtons::Ok);
    // Showing the box and handing Qt its events lays it out and paints it before it is grabbed.
    box->show();
    QApplication::processEvents();
    return visitor.Window(*box, name);
}

// The popup menus as Qt shows them, handed to the visitor while they are
// open instead of waiting for a choice.
class MenuPictures : public platform::ui::IUiDialogs {
public:
    // Installs this object as the UI dialog handler for as long as it lives, and the destructor
    // removes it. Two instances must not overlap, which is why each use below sits in its own
    // scope.
    MenuPictures(ShotVisitor& visitor, QWidget& window) : visitor_(visitor), window_(window) {
        platform::ui::setUiDialogs(this);
    }
    ~MenuPictures() override { platform::ui::setUiDialogs(nullptr); }
    // Message boxes answer 0 and every chooser returns an empty string, so nothing waits on a
    // person during the shots.
    int messageBox(QWidget*, const QString&, const QString&, platform::ui::BoxButtons) override { return 0; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    // Builds a QMenu from the items, including any icons, and opens it without blocking. It hands
    // the open menu to the visitor under `name`, closes it and returns 0 as the choice.
    int popupMenu(QWidget* parent, const std::vector<platform::ui::MenuItem>& items, QPoint globalPos) override {
        QMenu menu(parent);
        for (const auto& item : items) {
            QAction* action = menu.addAction(item.text);
            if (!item.bitmap.isNull())
                action->setIcon(QPixmap::fromImage(item.bitmap));
        }
        // popup() returns at once, unlike exec(), so the menu can be pictured while it is open.
        menu.popup(globalPos);
        QApplication::processEvents();
        // Reads `name` at this point, so callers must set it before triggering each menu; `shown`
        // records only the latest menu.
        shown = visitor_.Menu(window_, menu, globalPos, name);
        menu.close();
        return 0;
    }
    QString name;        // of the next menu
    bool shown = false;  // the last menu was shown and visited

private:
    ShotVisitor& visitor_;
    QWidget& window_;
};

// The main window at its full size, drawn as it shows; `prepare` acts on it first.
bool VisitMainWindow(ShotVisitor& visitor, const QString& name,
                     const std::function<void(CBrenmoorDlg&)>& prepare = {}) {
    // Creates the main window, turns off its stay-on-top state and places it at (0,0) at
    // kMainSize. It handles events once before `prepare` runs and once after, so both the layout
    // and any change `prepare` makes are painted before the grab.
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    dlg.SetTopmost(false);
    dlg.setGeometry(QRect(QPoint(0, 0), CBrenmoorDlg::kMainSize));
    QApplication::processEvents();
    if (prepare)
        prepare(dlg);
    QApplication::processEvents();
    return visitor.Window(dlg, name);
}

// The deep-scan settings of a 465 GiB disk: the range page, then the types
// page with JPEG unticked.
bool VisitScanSettings(ShotVisitor& visitor) {
    // The file type table must exist before the dialog is built, or the types page would have no
    // types to list.
    BuildFileTypeTable();
    CDeepScanSetDlg dlg;
    // Scans from sector 2048 for 976771120 sectors, ending at sector 976773168. At 512 bytes a
    // sector that is 500,107,862,016 bytes, about 465.8 GiB.
    dlg.param.ScanStartLba = 2048;
    dlg.param.ScanSectorCount = 976771120;
    dlg.param.PriorityStartLba = 2048;
    // The priority range is 4194304 sectors starting at the same sector: 4194304 × 512 bytes = 2
    // GiB.
    dlg.param.PrioritySectorCount = 4194304;
    dlg.Create();
    QApplication::processEvents();
    bool ok = visitor.Window(dlg, QStringLiteral("scan-settings"));
    // Switches to the types page before its tree is reached.
    dlg.OnBnClickedFilePage();
    CFileFormatTreeCtrl& tree = dlg.TypesPage().Tree();
    // Expands the photo category only if the tree has it, so the JPEG entry is visible in the
    // shot.
    if (QTreeWidgetItem* photos = tree.ItemOf(kPhotoCategoryId))
        photos->setExpanded(true);
    // Toggles JPEG once; from its default ticked state that unticks it.
    tree.ToggleType(tree.ItemOf(FileTypeId::Jpeg));
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("scan-settings-types")) && ok;
    // Closes the dialog with cancel, so none of the changed settings are kept.
    dlg.EndDialog(IDCANCEL);
    return ok;
}

// The results page while a scan of a 465 GiB disk runs, at 40 %, then paused.
bool VisitScanStrip(ShotVisitor& visitor) {
    // A manual clock replaces the real one, so the elapsed and remaining times are the same on
    // every run. Advancing it 600,000 ms puts the scan 10 minutes in.
    platform::ManualClock clock;
    platform::setClock(&clock);
    ScanClock().Start();
    ResetScanRateMemory();
    clock.advance(600 * 1000);
    RateBaseSectors = 0;
    // Sets the shared read counters as if 23850 chunks had been read with no read failures.
    ScanSectorReads = 23850ull * kScanChunkSectors;
    ScanSectorReadFails = 0;
    // A reference to the application's shared scan state. Each assignment below changes what the
    // dialog and strip read.
    platform::StatusWord& state = appServices().ScanState();
    bool ok = true;
    {
        // The dialog lives in this scope, so it is destroyed before the real clock is restored
        // below.
        CBrenmoorDlg dlg;
        dlg.CreateMainWindow();
        dlg.SetTopmost(false);
        dlg.setGeometry(QRect(QPoint(0, 0), CBrenmoorDlg::kMainSize));
        // The state is set to running before the results page is shown, so the page opens as a
        // scan in progress.
        state = platform::kStatusRunning;
        dlg.ShowResultsPage();
        QApplication::processEvents();
        CScanProgressDlg& strip = dlg.ResultsPage().ProgressStrip();
        CProgressInfo scan;
        scan.kind = kProgressScan;
        scan.scan.sectorsToScan = 976773168;
        // 23850 × 16384 = 390,758,400 of 976,773,168 sectors is 40.0 %.
        scan.scan.sectorsHandled = std::uint64_t{23850} * 16384;
        scan.scan.filesFound = 23817;
        // Clears the old progress snapshot before storing this one, so no earlier values carry
        // over.
        ClearProgressInfo();
        SetProgressInfo(scan);
        // Rereads the snapshot and repaints the strip's background before the grab.
        strip.RefreshProgress();
        strip.InvalidateBkgnd();
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("scan-running"));
        // The same handler the pause button calls; the next shot shows its paused look.
        strip.OnBnClickedPause();
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("scan-paused")) && ok;
        // The results in: the strip stays on top and says so.
        state = platform::kStatusFinished;
        // Page state 3 is the finished state that VisitResultsPages waits for.
        dlg.ResultsPage().SetPageState(3);
        // 2 × 3600 + 754 = 7954 seconds, that is 2 h 12 min 34 s, with 23817 files found.
        strip.ShowFinished(2 * 3600 + 754, 23817);
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("scan-finished")) && ok;
        // Leaves the shared state at stop requested and ScanClock resumed before the dialog is
        // destroyed.
        state = platform::kStatusStopRequested;
        ScanClock().Resume();
    }
    // Puts the real clock back and zeroes the read counter for the windows that follow.
    platform::setClock(nullptr);
    ScanSectorReads = 0;
    return ok;
}

// The menu handler is installed before the window is made, so the menu the button pops up goes to
// the visitor. The result is false when the click showed no menu.
bool VisitMainWithShortMenu(ShotVisitor& visitor) {
    CBrenmoorDlg dlg;
    MenuPictures menus(visitor, dlg);
    menus.name = QStringLiteral("main-menu");
    dlg.CreateMainWindow();
    dlg.SetTopmost(false);
    dlg.setGeometry(QRect(QPoint(0, 0), CBrenmoorDlg::kMainSize));
    QApplication::processEvents();
    dlg.OnBnClickedMenu();
    return menus.shown;
}

// The results page of a scan of `image`: the scan's first state, the
// results by path (detail list and thumbnails, of a folder's files and of
// the first record's folders), by type, with the strip on
// top, and the list's and the tree's menus.
// The first file of the scan's records that the views mark, before any read
// of it, for having no extents at all (a deleted photo whose clusters live
// photos hold now), with its record and folder.
struct UnreadableFile {
    // The record (partition) number, the id of the folder holding the file, and the file's own id
    // within that record.
    PartId part = 0;
    std::uint32_t folder = 0;
    std::uint32_t id = 0;
};
// Walks each record's folder tree breadth first, starting from kCarvedRecordIndex. `folders`
// serves as the queue, and `next` is its read position. It returns the first non-folder node
// marked NoExtents, or nullopt if no record has one.
std::optional<UnreadableFile> FindFileWithoutExtents(CFoundFileModel& model) {
    // Caps the walk at 10,000 folders per record, so a large or looping tree cannot keep the
    // search going without end.
    constexpr std::size_t kMostFolders = 10000;  // a fixture's folders, and then some
    for (std::uint32_t part = kCarvedRecordIndex; part < model.RecordCount(); ++part) {
        std::vector<std::uint32_t> folders{kRootNodeId};
        for (std::size_t next = 0; next < folders.size() && next < kMostFolders; ++next) {
            std::vector<std::uint32_t> children;
            // A folder whose children cannot be listed is skipped, not treated as a failure.
            if (!model.GetChildIds(part, folders[next], children, false))
                continue;
            for (std::uint32_t id : children) {
                const std::optional<NodeInfo> node = model.GetNode(part, id);
                if (node && node->isFolder())
                    folders.push_back(id);
                else if (node && GetNodeMark(model, part, id) == NodeMark::NoExtents)
                    return UnreadableFile{part, folders[next], id};
            }
        }
    }
    return std::nullopt;
}

// The tooltip a hover at `at` on `viewport` shows, as the mouse asks for it.
bool VisitToolTip(ShotVisitor& visitor, QWidget& viewport, QPoint at, const QString& name) {
    // Sends the same ToolTip help event a hovering mouse would, with both its local and global
    // positions. sendEvent delivers it at once.
    QHelpEvent hover(QEvent::ToolTip, at, viewport.mapToGlobal(at));
    QApplication::sendEvent(&viewport, &hover);
    QApplication::processEvents();
    bool ok = false;
    // Qt shows tooltips in a top-level widget of class QTipLabel; the first visible one is taken
    // as this hover's tip.
    for (QWidget* tip : QApplication::topLevelWidgets())
        if (tip->inherits("QTipLabel") && tip->isVisible()) {
            ok = visitor.Window(*tip, name);
            break;
        }
    if (!ok)
        std::fprintf(stderr, "no tooltip for %s\n", qPrintable(name));
    // Hides the tip, so the next tooltip shot cannot pick up this one.
    QToolTip::hideText();
    return ok;
}

}  // namespace

// Scans `image` as a whole device through the real engine and main window, then pictures the
// results page in several views and menus. The result is false if the image is missing, the scan
// fails to start or finish, or any visit fails.
bool VisitResultsPages(ShotVisitor& visitor, const std::string& image) {
    struct stat st {};
    // stat both checks that the image exists and gives its size in bytes for the record below.
    if (::stat(image.c_str(), &st) != 0) {
        std::fprintf(stderr, "no image %s\n", image.c_str());
        return false;
    }
    SetUpEngine();
    QtAppServices services;
    // Any message the engine raises answers 0 at once instead of waiting for a click.
    services.onShowMessage = [](const std::string&, const std::string&, const std::string&) { return 0; };
    CBrenmoorDlg dlg;
    dlg.CreateMainWindow();
    dlg.SetTopmost(false);
    dlg.setGeometry(QRect(QPoint(0, 0), CBrenmoorDlg::kMainSize));
    // Registers the main window with the services for the run; it is set back to 0 before
    // returning.
    services.SetMainWindow(dlg.Handle());
    QApplication::processEvents();
    CPartInfo record;
    // Builds a device record for the image file from its path and byte size.
    FillImageRecord(image, image, static_cast<std::uint64_t>(st.st_size), record);
    record.recoveryMode = kRecoverWholeDevice;
    dlg.DevicePage().RecoveryMode = kRecoverWholeDevice;
    dlg.DevicePage().ShowDevPage();
    dlg.ShowDevicePage();
    // The queue's target is the image record, so StartScan(false) scans it without asking which
    // device to use.
    UnattendedQueue().SetTarget(record, image);
    bool ok = dlg.DevicePage().StartScan(false) == ScanStart::Started;
    CFdrexDlg& page = dlg.ResultsPage();
    QApplication::processEvents();
    // Taken straight after the start, while the scan still runs.
    ok = visitor.Window(dlg, QStringLiteral("results-scanning")) && ok;
    QElapsedTimer waited;
    waited.start();
    // Handles events in 20 ms slices until the page reaches state 3 and the worker has stopped, or
    // until 600,000 ms (10 minutes) pass.
    while ((page.PageState() != 3 || ScanWorkerLive()) && waited.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // A timeout leaves the page short of state 3, and the run counts as failed.
    ok = page.PageState() == 3 && ok;
    // The first folder with files, ticked in part.
    CFdrDlg* byPath = page.ViewOf(ViewMode::ByPath);
    // Selects the root's first child folder, but only if the tree has a root with children.
    if (QTreeWidgetItem* root = byPath->Tree().topLevelItem(0); root && root->childCount() > 0)
        byPath->Tree().setCurrentItem(root->child(0));
    CExplorerListCtrl& list = byPath->List();
    // Toggles rows 0 and 2, where they exist, so the folder is ticked only in part.
    for (std::size_t row = 0; row < list.ShownIds().size() && row < 3; row += 2)
        list.ToggleRow(static_cast<int>(row));
    page.OnBnClickedListView();
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("results-list")) && ok;
    {
        MenuPictures menus(visitor, dlg);
        menus.name = QStringLiteral("results-list-menu");
        // Right-clicks the list at (60, 10), inside its first row.
        list.OnRightClick(QPoint(60, 10));
        ok = menus.shown && ok;
        // The flag is cleared between the two menus, so the tree menu is judged on its own.
        menus.shown = false;
        menus.name = QStringLiteral("results-tree-menu");
        // Right-clicks the middle of the tree's top-level item.
        byPath->Tree().OnRightClick(byPath->Tree().visualItemRect(byPath->Tree().topLevelItem(0)).center());
        ok = menus.shown && ok;
    }
    page.OnBnClickedThumbnailView();
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("results-thumbnails")) && ok;
    {
        // A right click on the first thumbnail, as the mouse gives it.
        MenuPictures menus(visitor, dlg);
        menus.name = QStringLiteral("results-thumbnails-menu");
        CPicListCtrl& pics = byPath->ThumbnailView();
        // A real right-button press is sent to the viewport at the first cell's centre, so the
        // control's own mouse handling opens the menu.
        const QPoint at = pics.CellRect(0).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, pics.viewport()->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(pics.viewport(), &press);
        ok = menus.shown && ok;
    }
    // The record's own folders, each with its name and its file count.
    if (QTreeWidgetItem* root = byPath->Tree().topLevelItem(0)) {
        // Selecting the root shows the record's own folders as thumbnails.
        byPath->Tree().setCurrentItem(root);
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("results-thumbnails-folders")) && ok;
    }
    // Goes back to the list view before switching class views, so the by-type and by-time pages
    // are shown as lists.
    page.OnBnClickedListView();
    page.OnBnClickedClassView(ViewMode::ByType);
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("results-by-type")) && ok;
    page.OnBnClickedClassView(ViewMode::ByCreationTime);
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("results-by-creation")) && ok;
    page.OnBnClickedClassView(ViewMode::ByModificationTime);
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("results-by-modification")) && ok;
    // Returns to the path view, where the search for an unreadable file opens its folder.
    page.SetView(ViewMode::ByPath);
    // An image with a file the views mark before any read of it (no extents
    // at all): its folder, the file's red row and its marked thumbnail, each
    // with the tooltip that says why.
    if (const std::optional<UnreadableFile> unreadable = FindFileWithoutExtents(foundFileModel())) {
        // Opens the file's folder, so its row is among the list's shown ids.
        foundFileModel().OpenFolder(unreadable->part, unreadable->folder);
        page.OnBnClickedListView();
        QApplication::processEvents();
        const auto& rows = list.ShownIds();
        // The file's position among the shown rows: std::find gives an iterator, and subtracting
        // begin() turns it into an index.
        const int row = static_cast<int>(std::find(rows.begin(), rows.end(), unreadable->id) - rows.begin());
        const QModelIndex cell = list.model()->index(row, 0);
        // Scrolls the row into view before the shot and before the tooltip hover.
        list.scrollTo(cell);
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("results-list-no-extents")) && ok;
        ok = VisitToolTip(visitor, *list.viewport(), list.visualRect(cell).center(),
                          QStringLiteral("results-list-no-extents-tooltip")) &&
             ok;
        page.OnBnClickedThumbnailView();
        QApplication::processEvents();
        CPicListCtrl& pics = byPath->ThumbnailView();
        const auto& cells = pics.ShownIds();
        const int at = static_cast<int>(std::find(cells.begin(), cells.end(), unreadable->id) - cells.begin());
        // Adds the cell's top to the current scroll value, which brings that cell to the top of
        // the viewport. For example, value 0 and a cell top of 480 give 480.
        pics.verticalScrollBar()->setValue(pics.verticalScrollBar()->value() + pics.CellRect(at).top());
        QApplication::processEvents();
        ok = visitor.Window(dlg, QStringLiteral("results-thumbnails-no-extents")) && ok;
        ok = VisitToolTip(visitor, *pics.viewport(), pics.CellRect(at).center(),
                          QStringLiteral("results-thumbnails-no-extents-tooltip")) &&
             ok;
        page.OnBnClickedListView();
    }
    // Page state 2 with the strip shown over the results.
    page.SetPageState(2);
    QApplication::processEvents();
    ok = visitor.Window(dlg, QStringLiteral("results-strip-on-top")) && ok;
    // Waits up to 30 seconds for the scan threads to end before the dialog and services go away.
    ScanThreads().Join(std::chrono::seconds(30));
    services.SetMainWindow(0);
    return ok;
}

// Sets the program's language from `locale` and the given Base.dat. It copies both data files into
// `scratch`, points the program and data folders there, and reloads the configuration. It returns
// false if a copy fails or the configuration cannot load.
bool LoadShotLanguage(const QString& programFolder, const QString& baseDat, const char* locale,
                      const QTemporaryDir& scratch) {
    // The language follows the locale unless the Base.dat pins it.
    ::setenv("LC_ALL", locale, 1);
    const QString dir = scratch.path() + QLatin1Char('/');
    // QFile::copy does not overwrite an existing file, so the copies from an earlier language are
    // removed first.
    QFile::remove(dir + QStringLiteral("Base.dat"));
    QFile::remove(dir + QStringLiteral("Recovery.dat"));
    if (!QFile::copy(baseDat, dir + QStringLiteral("Base.dat")) ||
        !QFile::copy(programFolder + QStringLiteral("Recovery.dat"), dir + QStringLiteral("Recovery.dat")))
        return false;
    platform::setProgramFolderForTests(dir.toStdString());
    platform::setDataFolderForTests(dir.toStdString());
    // Resets the loaded configuration, so InitSoftCfg reads the freshly copied files.
    ResetSoftCfgForTests();
    std::string error;
    if (!InitSoftCfg(error)) {
        std::fprintf(stderr, "configuration: %s\n", error.c_str());
        return false;
    }
    return true;
}

namespace {

// Records of a small machine: two volumes, a card nobody mounted, the
// partitions of a stick's table (an exFAT and a FAT32 with their free space
// from their bitmap and FAT, an NTFS whose $Bitmap could not be read), two
// disks; and an image chosen as a place.
std::vector<CPartInfo> DemoDevices(bool chinese) {
    // Builds the demo machine's device records in a fixed order. Other code picks entries by
    // index, so the order matters.
    std::vector<CPartInfo> list;
    // Appends a listed record and returns a pointer to it. Only volumes start as mounted. A later
    // emplace_back may move the vector's elements, so each pointer is used up before the next add.
    auto add = [&](DeviceKind kind, const std::string& name, std::uint64_t sectors, std::uint64_t freeSectors) {
        CPartInfo r;
        r.listed = 1;
        r.deviceKind = kind;
        r.displayName = name;
        r.sectorCount = r.deviceSectorCount = sectors;
        r.freeSectors = freeSectors;
        r.mounted = kind == kDevVolume;
        return &list.emplace_back(r);
    };
    // 488,281,250 sectors of 512 bytes are 250,000,000,000 bytes; 201,326,592 free sectors are
    // exactly 96 GiB.
    CPartInfo* root = add(kDevVolume, chinese ? "系统 (/ ext4)" : "System (/ ext4)", 488281250, 201326592);
    root->volumePath = "/";
    // 1,953,125,000 sectors are 10^12 bytes, with 1,562,500,000 free (800 × 10^9 bytes).
    CPartInfo* data = add(kDevVolume, chinese ? "资料 (/media/data NTFS)" : "Data (/media/data NTFS)", 1953125000,
                          1562500000);
    data->volumePath = "/media/data";
    // A card nobody mounted: by its label and device, its free space its
    // file system's own count.
    CPartInfo* card = add(kDevVolume, chinese ? "相机 (sdb1 FAT32)" : "CAMERA (sdb1 FAT32)", 62912512, 26214400);
    card->openPath = "/dev/sdb1";
    card->mounted = 0;
    card->removable = 1;
    // A stick formatted whole, without a partition table, not mounted: the
    // same.
    CPartInfo* whole = add(kDevVolume, chinese ? "KINGSTON (sdd exFAT)" : "KINGSTON (sdd exFAT)", 30253056, 24117248);
    whole->openPath = "/dev/sdd";
    whole->mounted = 0;
    whole->removable = 1;
    // 522,240 sectors from sector 2048 end at sector 524,288, exactly where the unread volume
    // below starts on the same device.
    CPartInfo* stick = add(kDevPartition, chinese ? "U盘 (exFAT)" : "STICK (exFAT)", 522240, 378880);
    stick->openPath = "/dev/sdc";
    stick->startLba = 2048;
    // 2048 + 62,914,560 = 62,916,608, the full sector count of the second disk on /dev/sdb.
    CPartInfo* found = add(kDevPartition, chinese ? "丢失的分区 (FAT32)" : "Lost partition (FAT32)", 62914560,
                           20971520);
    found->openPath = "/dev/sdb";
    found->startLba = 2048;
    // kFreeSectorsUnknown marks a volume whose free space could not be counted.
    CPartInfo* unread = add(kDevPartition, chinese ? "备份 (NTFS)" : "BACKUP (NTFS)", 1044480, kFreeSectorsUnknown);
    unread->openPath = "/dev/sdc";
    unread->startLba = 524288;
    // Disks carry 0 free sectors. The first disk keeps the default disk number, and the next two
    // are numbered 1 and 2.
    CPartInfo* disk0 = add(kDevDisk, "Samsung SSD 870 EVO 500GB", 976773168, 0);
    disk0->openPath = "/dev/sda";
    CPartInfo* disk1 = add(kDevDisk, "SanDisk Ultra USB 3.0", 62916608, 0);
    disk1->openPath = "/dev/sdb";
    disk1->diskNumber = 1;
    // An image attached with losetup: named after its file.
    CPartInfo* loop = add(kDevDisk, chinese ? "旧硬盘.img" : "old-laptop-disk.img", 250069680, 0);
    loop->openPath = "/dev/loop0";
    loop->diskNumber = 2;
    return list;
}

// A technician's bench: the machine's own volume and disk, and a dozen
// customers' disk images attached with losetup, each with the volume on it
// (not mounted, its free space unknown: its size alone); more than the
// device page holds.
std::vector<CPartInfo> BenchDevices(bool chinese) {
    // Keeps the demo list without its partitions: 10 records minus 3 leaves 7. It then adds 12
    // disks, each followed by its volume, for 31 records.
    std::vector<CPartInfo> list = DemoDevices(chinese);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const CPartInfo& r) { return r.deviceKind == kDevPartition; }),
               list.end());
    const char* fs[] = {"NTFS", "FAT32", "exFAT"};
    for (std::uint32_t i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string loop = "loop" + std::to_string(i);
        // Cycles through three sizes, less 4096 sectors per index so no two match. For example, i
        // = 4 gives 62,916,608 − 16,384 = 62,900,224.
        const std::uint64_t sectors = (i % 3 == 0 ? 976773168ull : i % 3 == 1 ? 62916608ull : 250069680ull) - i * 4096;
        CPartInfo disk;
        disk.listed = 1;
        disk.deviceKind = kDevDisk;
        // Zero-pads the number to two digits: names run 01 to 09, then 10 to 12.
        disk.displayName = (chinese ? "客户硬盘" : "customer-disk-") + std::string(i < 9 ? "0" : "") + n + ".img";
        disk.sectorCount = disk.deviceSectorCount = sectors;
        disk.openPath = "/dev/" + loop;
        // Numbers go on from 3, after the demo disks' 1 and 2.
        disk.diskNumber = 3 + i;
        list.push_back(disk);
        // Copies the disk, then overrides the kind, start sector, size, path, file system, name
        // and free space, so everything else matches its disk.
        CPartInfo volume = disk;
        volume.deviceKind = kDevVolume;
        volume.startLba = 2048;
        // The volume starts at sector 2048 and runs to the disk's end.
        volume.sectorCount = sectors - 2048;
        volume.openPath = "/dev/" + loop + "p1";
        volume.fsName = fs[i % 3];
        volume.displayName = (chinese ? "本地磁盘" : "Local Disk") + std::string(" (") + loop + "p1 " + fs[i % 3] + ")";
        volume.freeSectors = kFreeSectorsUnknown;
        list.push_back(volume);
    }
    return list;
}

// The dialogs around a recovery and the saved scans, with a run's totals
// and three saved scans of the demo machine's disks.
bool VisitRecoveryDialogs(ShotVisitor& visitor, bool chinese, const QTemporaryDir& scratch) {
    // Each block makes one dialog, shows it to the visitor and destroys it. The shared settings it
    // changes (save folder, counters, links, scan save folder, device lists) are put back before
    // the function returns.
    bool ok = true;
    theApp.lastSaveFolder = chinese ? "/media/备份/恢复的文件" : "/media/backup/Recovered files";
    // The key is the base configuration's Version followed by "-ShowSaveSet:".
    SetCfgValue(SoftCfgTable(), GetBaseCfg("Version") + "-ShowSaveSet:", "1");
    {
        CSaveParamDlg dlg;
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("save-settings")) && ok;
        // The advanced handler shows the extra settings in the same dialog, which is then pictured
        // again.
        dlg.OnBnClickedAdvanced();
        ok = visitor.Window(dlg, QStringLiteral("save-settings-advanced")) && ok;
    }
    theApp.lastSaveFolder.clear();

    // A first small recovery, then a run past 30 files and 16 MB.
    const std::string endText = CountLangText(12, LangKey("RecoverTotalInfo"), {FormatByteSize(3407872)});
    // Feeds a run's totals into the recovery counters through a SaveWorker over an empty source.
    // The counters add up across calls until ResetRecoveryCountersForTests.
    auto addRun = [](std::uint32_t files, std::uint64_t bytes) {
        RecordSaveSource source({});
        platform::StatusWord status{0};
        SaveWorker worker(source, status, kReadErrorKeepPart, "/");
        worker.filesWhole = files;
        worker.bytesWhole = bytes;
        worker.progress.copy.filesDone = files;
        UpdateRecoveryCounters(worker);
    };
    ResetRecoveryCountersForTests();
    addRun(12, 3407872);
    // Three links, the middle one with no address, so it shows as plain text.
    SetUpdateLinkList({{chinese ? "数据恢复常见问题" : "Data recovery questions", "https://www.example.com/faq"},
                       {chinese ? "恢复后请把文件保存到其他磁盘。" : "Keep recovered files on another disk.", ""},
                       {chinese ? "专家远程恢复服务" : "Remote recovery by an expert", "https://www.example.com/expert"}});
    {
        CSupportSoftDlg dlg;
        dlg.endText = QString::fromStdString(endText);
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("recovery-end")) && ok;
    }
    addRun(40, 52428800);
    {
        CSupportSoftDlg dlg;
        // 50 << 20 = 52,428,800 bytes, the same amount just added, written as 50 MiB.
        dlg.endText = QString::fromStdString(CountLangText(40, LangKey("RecoverTotalInfo"), {FormatByteSize(50ull << 20)}));
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("recovery-end-links")) && ok;
    }
    SetUpdateLinkList({});
    // A recovery from a failing USB stick: two photos could not be read
    // whole; the end text tells so and the box names them.
    {
        ResetRecoveryCountersForTests();
        // Makes the folder the two partly read photos are named under.
        const std::string folder = MakeSaveDir(scratch.filePath(QStringLiteral("recovered")).toStdString());
        RecordSaveSource source({});
        platform::StatusWord status{0};
        SaveWorker worker(source, status, kReadErrorKeepPart, folder);
        // 51 whole files plus 2 that failed make the 53 files done.
        worker.filesWhole = 51;
        worker.bytesWhole = 40275558;
        worker.filesFailed = 2;
        worker.progress.copy.filesDone = 53;
        const std::string stick = chinese ? "/U盘 (FAT32)" : "/USB stick (FAT32)";
        const std::string photo = chinese ? "/照片/2026 夏天/海边.jpg" : "/Photos/Summer 2026/Beach.jpg";
        // The full paths of the two files not read whole, as the box lists them.
        worker.notWholePaths = {folder + stick + "/DCIM/100MEDIA/IMG_0412.JPG", folder + stick + photo};
        UpdateRecoveryCounters(worker);
        CSupportSoftDlg dlg;
        // Unlike the texts above, this one is built from the counters that UpdateRecoveryCounters
        // just filled.
        dlg.endText = QString::fromStdString(RecoveryEndText());
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("recovery-end-read-errors")) && ok;
    }
    ResetRecoveryCountersForTests();

    {
        CFixFileInfoDlg dlg;
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("rename")) && ok;
    }
    {
        // Pins the filter's time defaults to a fixed moment, so the shot does not change from day
        // to day.
        InitFileFilterAt(1784116800);  // 2026-07-15
        CFileFilterSetDlg dlg;
        // Starts from the current filter, then sets two keywords separated by ';' and a minimum
        // size of 2048 KB (2 MiB).
        GetFileFilter(dlg.filter);
        dlg.filter.keyword = "IMG;jpg";
        dlg.filter.minSizeKb = 2048;
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("file-filter")) && ok;
    }

    const std::string folder = scratch.path().toStdString() + "/ScanSave";
    SetScanSaveFolder(folder);
    std::vector<CPartInfo> machine = DemoDevices(chinese);
    std::vector<ScanSaveIdxEntry> entries;
    const char* times[3] = {"2026-07-12 09:14:03", "2026-07-13 17:40:51", "2026-07-15 08:02:37"};
    // Each saved scan pairs a mode with a demo device by index: the unmounted whole stick, the
    // data volume and the stick's exFAT partition.
    const std::uint32_t modes[3] = {kRecoverWholeDevice, kRecoverFormatted, kRecoverUsb};
    const std::size_t devices[3] = {3, 1, 4};
    for (int i = 0; i < 3; ++i) {
        const CPartInfo& d = machine[devices[i]];
        ScanSaveIdxEntry e;
        e.recoveryMode = modes[i];
        e.rangeSectors = d.sectorCount;
        e.deviceSectors = d.deviceSectorCount;
        e.readRate = u"100%";
        // Shares of 37 %, 64 % and 100 % for the three entries.
        e.scannedShare = i == 2 ? u"100%" : (i ? u"64%" : u"37%");
        e.saveTime = utf8ToUtf16(times[i]);
        e.deviceName = e.diskName = utf8ToUtf16(d.displayName);
        e.devicePath = utf8ToUtf16(d.openPath);
        e.deviceKind = d.deviceKind;
        // Each entry gets its own data file name, differing in one digit. A one-byte file is
        // written there so the entry points at a file that exists.
        e.dataPath = utf8ToUtf16(folder + "/Save_2026071" + std::to_string(2 + i) + "_091403.dat");
        std::filesystem::create_directories(folder);
        std::ofstream(utf16ToUtf8(e.dataPath)) << "x";
        entries.push_back(e);
    }
    // Writes the index that the saved-scans dialog reads from the folder set above.
    WriteScanSaveIdx(entries);
    {
        CScanSaveDlg dlg;
        dlg.devices = machine;
        dlg.Create();
        // Selects row 1, so the shot shows a selected row.
        dlg.List().setCurrentIndex(dlg.List().model()->index(1, 0));
        ok = visitor.Window(dlg, QStringLiteral("saved-scans")) && ok;
    }
    std::vector<CPartInfo> disks, parts;
    // Disks go in one list and every other kind in the other, the two lists SetDeviceLists takes.
    for (const CPartInfo& d : machine)
        (d.deviceKind == kDevDisk ? disks : parts).push_back(d);
    SetDeviceLists(disks, parts);
    {
        CFixSaveDataDlg dlg;
        // The dialog is filled with the unmounted whole stick's name and device path.
        dlg.userDesc = QString::fromStdString(machine[3].displayName);
        dlg.deviceDesc = QString::fromStdString(machine[3].displayName);
        dlg.symbolicLink = QString::fromStdString(machine[3].openPath);
        dlg.Create();
        ok = visitor.Window(dlg, QStringLiteral("fix-saved-scan")) && ok;
    }
    SetDeviceLists({}, {});
    SetScanSaveFolder("");
    return ok;
}

// The device page as the user sees it: volumes, a disk, an image place, the
// other partitions folded; the same with the mouse over a volume, and with
// the partitions unfolded; then a bench of more disks than the page holds,
// at the top and scrolled to the end.
class ShotHost : public IDevPageHost {
public:
    // Page switches asked for by the device page do nothing, so it stays in its frame.
    void ShowResultsPage() override {}
    void ShowMenuPage() override {}
};

bool VisitDevicePage(ShotVisitor& visitor, bool chinese) {
    // The page in a window of the main window's size, as the main window shows it.
    CSkinDialogEx frame(DialogTemplate{QString::fromStdString(GetSoftCfg("LocalName")), QSize(1130, 780), true, true, true});
    frame.Create();
    ShotHost host;
    CDevSelDlg page(&frame);
    page.SetHost(&host);
    // Insets the page 8 px at each side and 40 px top and bottom: 1114x700.
    page.setGeometry(8, 40, 1130 - 16, 780 - 80);
    page.show();
    page.ShowDevPage();
    page.RecoveryMode = kRecoverAllDevices;
    page.refreshNeeded = false;
    page.PresentPage();
    page.Panel().SetDevices(DemoDevices(chinese));
    QTemporaryDir dir;
    // A 64 MiB file in a temporary folder serves as the image place. It is only sized if it could
    // be opened.
    const QString image = dir.path() + (chinese ? QStringLiteral("/相机卡.img") : QStringLiteral("/camera-card.img"));
    QFile file(image);
    if (file.open(QIODevice::WriteOnly))
        file.resize(64 << 20);
    file.close();
    CPartInfo place;
    // The place is appended and its kind renamed only if MakeImagePlace accepts the file.
    if (MakeImagePlace(image.toStdString(), place)) {
        std::vector<CPartInfo> list = page.Panel().Devices();
        list.push_back(place);
        page.Panel().SetDevices(list);
        page.Panel().SetNameOfKind(kDevImageFile, place.placePath);
    }
    // May be null. The click lambda checks for that and then does nothing.
    CCtrlGroup* other = page.Panel().Group(kGroupPartitions);
    // A click on the group's header folds it or unfolds it.
    auto clickHeader = [&] {
        if (!other)
            return;
        const QPoint header = other->Header()->Rect().center();
        page.DevWnd().OnMouseMove(header);
        page.DevWnd().OnLButtonDown(header);
        page.DevWnd().OnLButtonUp(header);
        page.DevWnd().OnMouseMove(QPoint(-1, -1));
    };
    // The first click folds the partitions group.
    clickHeader();
    QApplication::processEvents();
    bool ok = visitor.Window(frame, QStringLiteral("device"));
    const CCtrlGroup* volumes = page.Panel().Group(kGroupVolumes);
    // Hovers the volume group's child at index 2.
    if (volumes && volumes->CellCount() > 1)
        page.DevWnd().OnMouseMove(volumes->Children()[2]->Rect().center());
    QApplication::processEvents();
    ok = visitor.Window(frame, QStringLiteral("device-hover")) && ok;
    // The partitions unfolded: free space from a bitmap, and a volume whose
    // bitmap could not be read with its size alone.
    clickHeader();
    QApplication::processEvents();
    ok = visitor.Window(frame, QStringLiteral("device-partitions")) && ok;
    // More disks than the page holds: the top, then scrolled to the end
    // where "Load disk image" is.
    page.Panel().SetDevices(BenchDevices(chinese));
    // Scrolls to the top and moves the mouse off the page, so no cell is hovered.
    page.DevWnd().ScrollTo(0);
    page.DevWnd().OnMouseMove(QPoint(-1, -1));
    QApplication::processEvents();
    ok = visitor.Window(frame, QStringLiteral("device-many-disks")) && ok;
    // Scrolling to the bar's maximum shows the last entries.
    page.DevWnd().ScrollTo(page.DevWnd().ScrollBar().maximum());
    QApplication::processEvents();
    ok = visitor.Window(frame, QStringLiteral("device-many-disks-end")) && ok;
    return ok;
}

// The scan map of a scan a third of the way through a 1 TB disk.
bool VisitScanMap(ShotVisitor& visitor) {
    // One entry per chunk of 0x4000 sectors: 119,210 × 16,384 = 1,953,136,640 sectors, about 10^12
    // bytes.
    std::vector<std::uint8_t> map(119210, 0);
    // The first 39,736 entries (119,210 / 3, rounded down) are set to 2, as is one further run of
    // 1000 entries from 60,000; the rest stay 0.
    for (std::size_t i = 0; i < map.size() / 3; ++i)
        map[i] = 2;
    for (std::size_t i = 60000; i < 61000; ++i)
        map[i] = 2;
    // The last argument is the map's span in sectors, the entry count times 0x4000.
    SetScanChunkMap(map, 0, 0, map.size() * 0x4000);
    CShowScanStateDlg dlg;
    dlg.show();
    QApplication::processEvents();
    const bool ok = visitor.Window(dlg, QStringLiteral("scan-map"));
    // Clears the shared map, so later windows see no scan.
    SetScanChunkMap({}, 0, 0, 0);
    return ok;
}

}  // namespace

// Visits the program's windows one after another, in this order. Each result is combined with `&&
// ok`, so every window is still visited after a failure.
bool VisitWindows(ShotVisitor& visitor, bool chinese, const QTemporaryDir& scratch) {
    bool ok = VisitSplash(visitor);
    ok = VisitSystemBox(visitor, SoftRunningText(), QStringLiteral("already-running")) && ok;
    // The config-failed text is built for the locale that matches `chinese`.
    ok = VisitSystemBox(visitor, ConfigFailedText(chinese ? "zh_CN.UTF-8" : "C"), QStringLiteral("config-failed")) &&
         ok;
    ok = VisitDevicePage(visitor, chinese) && ok;
    ok = VisitScanMap(visitor) && ok;

    Gallery gallery(chinese);
    gallery.Create();
    ok = visitor.Window(gallery, QStringLiteral("controls")) && ok;

    CMessageDlg box;
    box.SetTexts(PrepareMessageText(L("SureQuit")), L("Exit"), L("Cancel"));
    box.Create();
    ok = visitor.Window(box, QStringLiteral("message-box")) && ok;

    CMessageDlg longBox;
    // Replaces the %u in the read-error text with 3 and adds the poor-contact hint.
    longBox.SetTexts(PrepareMessageText(QString::fromStdString(GetLangText("RecoverEncountErr")).replace(QStringLiteral("%u"), QStringLiteral("3")) +
                                        QStringLiteral("\\n") + L("MaybeUsbPoorContact")),
                     QString(), QString());
    longBox.Create();
    ok = visitor.Window(longBox, QStringLiteral("message-box-long")) && ok;

    // The end of a scan of a failing USB stick: what its folders and file
    // records lost, named, as the scan's end tells it.
    {
        // Builds a read loss from its kind, first sector and sector count, then sets the path it
        // belonged to.
        auto loss = [](const char* what, std::uint64_t lba, std::uint64_t sectors, const std::string& path) {
            ParseReadLoss l{what, 0, lba, sectors, {}};
            l.path = path;
            return l;
        };
        std::vector<ParseReadLoss> losses = {
            loss("folder", 64168, 1, chinese ? "/文档/工作笔记" : "/Documents/Work Notes"),
            loss("folder", 2048, 1, "/"),
            loss("FILE record 82", 786596, 2,
                 chinese ? "/照片/2024 夏天/海边 1.png" : "/Photos/\u00c9t\u00e9 2024/plage 1.png"),
            loss("FILE record 1077", 788586, 2, ""),
            loss("folder", 91904, 0, chinese ? "/照片/旅行" : "/Photos/Travel"),
            loss("$LogFile", 790000, 8, ""),
        };
        // Entry 4 is replaced with a broken-chain loss, and its path is set again afterwards.
        losses[4] = BrokenLoss("folder", 0, 91904, BrokenKind::ChainBreaks, 3);
        losses[4].path = chinese ? "/照片/旅行" : "/Photos/Travel";
        // Seven more one-sector folder losses at sectors 95,000 to 95,006, making 13 losses in
        // all.
        for (std::uint64_t i = 0; i < 7; ++i)
            losses.push_back(loss("folder", 95000 + i, 1,
                                  (chinese ? "/照片/2023/相册 " : "/Photos/2023/Album ") + std::to_string(i + 1)));
        CMessageDlg lostBox;
        lostBox.SetTexts(PrepareMessageText(QString::fromStdString(ParseReadLossText(losses)) + QStringLiteral("\n") +
                                            L("MaybeUsbPoorContact")),
                         QString(), QString());
        lostBox.Create();
        ok = visitor.Window(lostBox, QStringLiteral("message-read-lost")) && ok;
    }

    // The end of a scan of a disk image cut inside its first volume, whose
    // table names a second one past the image's end.
    {
        // 2048 + 627,098 = 629,146, the same sector given to the table entry below.
        const std::vector<ParseReadLoss> losses = {
            BrokenLoss("volume", 0, 2048 + 627098, BrokenKind::ImageEnds, 627098, 1046494),
            BrokenLoss("partition table", 0, 1048576, BrokenKind::TableEntryPastImageEnd, 0, 629146),
        };
        CMessageDlg cutBox;
        cutBox.SetTexts(PrepareMessageText(QString::fromStdString(ParseReadLossText(losses))), QString(), QString());
        cutBox.Create();
        ok = visitor.Window(cutBox, QStringLiteral("message-image-cut")) && ok;
    }

    // The boxes of finished work and of disks that cannot be opened.
    struct Box {
        const char* name;
        QString text, first, second;
    } const boxes[] = {
        {"message-disk-open-failed",
         L("DiskOpenFailed") + QStringLiteral("\n/dev/sda: Permission denied\n/dev/sdb: Permission denied\n") +
             L("RunWithRootRights"),
         QString(), QString()},
        {"message-no-volume",
         L("NoVolumeFound").replace(QStringLiteral("%s"), L("ModeDeep")) + QStringLiteral("\n") +
             L("DiskOpenFailed") + QStringLiteral("\n/dev/vda: Operation not permitted"),
         QString(), QString()},
        {"message-open-folder-failed",
         L("OpenFolderFailed")
             .replace(QStringLiteral("%s"), chinese ? QString::fromUtf8("/media/备份/恢复的文件")
                                                    : QStringLiteral("/media/backup/Recovered files")),
         QString(), QString()},
        {"message-drop-results", L("DropScanResults"), L("Yes"), L("No")},
        {"message-quit-drop-results", L("QuitDropResults"), L("Exit"), L("Cancel")},
        {"message-make-folder",
         L("MakeSaveDir").replace(QStringLiteral("%s"), chinese ? QString::fromUtf8("/media/备份/恢复的文件")
                                                                : QStringLiteral("/media/backup/Recovered files")),
         L("Yes"), L("No")},
    };
    // Each box is built, pictured and destroyed in turn, named by its entry.
    for (const Box& b : boxes) {
        CMessageDlg dlg;
        dlg.SetTexts(b.text, b.first, b.second);
        dlg.Create();
        ok = visitor.Window(dlg, QLatin1String(b.name)) && ok;
    }

    ok = VisitMainWindow(visitor, QStringLiteral("main")) && ok;
    ok = VisitMainWithShortMenu(visitor) && ok;
    ok = VisitScanSettings(visitor) && ok;
    ok = VisitScanStrip(visitor) && ok;
    // Saves the NewMenu setting so it can be restored after the classic-menu shots.
    const std::string newMenu = GetSoftCfg("NewMenu");
    SetCfgValue(SoftCfgTable(), GetBaseCfg("Version") + "-NewMenu:", "0");
    ok = VisitMainWindow(visitor, QStringLiteral("main-classic")) && ok;
    ok = VisitMainWindow(visitor, QStringLiteral("main-hover"), [](CBrenmoorDlg& dlg) {
             // Sends the classic menu page a hover message for the partition-files button before
             // the grab.
             platform::ui::WindowRegistry::instance().send(&dlg.ClassicMenuPage(), WM_BTN_HOVER,
                                                           CMainMenuDlg::kIdPartitionFiles, 1);
         }) && ok;
    // Restores NewMenu, so the later windows see the setting as before.
    SetCfgValue(SoftCfgTable(), GetBaseCfg("Version") + "-NewMenu:", newMenu);

    ok = VisitRecoveryDialogs(visitor, chinese, scratch) && ok;

    CAboutDlg about;
    about.Create();
    ok = visitor.Window(about, QStringLiteral("about")) && ok;
    // The same dialog in each of its two modes, named "support" and "expert".
    for (int mode : {CSupporterDlg::kModeConsult, CSupporterDlg::kModeExpert}) {
        CSupporterDlg support(nullptr);
        support.mode = mode;
        support.Create();
        ok = visitor.Window(support, mode == CSupporterDlg::kModeConsult ? QStringLiteral("support")
                                                                        : QStringLiteral("expert")) &&
             ok;
    }

    platform::StatusWord status{platform::kStatusRunning};
    CProgressDlg progress;
    progress.SetStatus(&status);
    progress.Create();
    CProgressInfo copy;
    copy.kind = kProgressCopy;
    // 377 of 1284 files done, 1450 of 3900 MiB copied, and 7 of the current file's 12 MiB.
    copy.copy.totalFiles = 1284;
    copy.copy.filesDone = 377;
    copy.copy.totalBytes = std::uint64_t{3900} << 20;
    copy.copy.bytesDone = std::uint64_t{1450} << 20;
    copy.copy.currentSize = std::uint64_t{12} << 20;
    copy.copy.currentDone = std::uint64_t{7} << 20;
    const std::u16string name = chinese ? u"/media/相机卡/DCIM/100CANON/IMG_4721.JPG"
                                        : u"/media/CameraCard/DCIM/100CANON/IMG_4721.JPG";
    // Copies the path's characters into the snapshot's fixed name buffer.
    name.copy(copy.copy.currentName, name.size());
    progress.ShowSnapshot(copy);
    ok = visitor.Window(progress, QStringLiteral("progress")) && ok;
    // Stops the copy dialog through its stop handler before the scan dialog is made.
    progress.OnBnClickedStop();

    // A deep scan of a 465 GiB disk, 12 minutes 34 seconds in.
    platform::ManualClock clock;
    // The manual clock fixes the elapsed time at 754,000 ms.
    platform::setClock(&clock);
    ScanClock().Start();
    ResetScanRateMemory();
    clock.advance(754 * 1000);
    RateBaseSectors = 0;
    // Shows 7680 chunks read with 12 read failures.
    ScanSectorReads = 7680ull * kScanChunkSectors;
    ScanSectorReadFails = 12;
    platform::StatusWord scanStatus{platform::kStatusRunning};
    CProgressDlg scanProgress;
    scanProgress.SetStatus(&scanStatus);
    scanProgress.Create();
    CProgressInfo scan;
    scan.kind = kProgressScan;
    scan.scan.sectorsToScan = 976773168;
    // 7680 × 16,384 = 125,829,120 of 976,773,168 sectors is about 12.9 %.
    scan.scan.sectorsHandled = std::uint64_t{7680} * 16384;
    scan.scan.filesFound = 12345;
    scan.scan.ebrSectors = 2;
    scan.scan.fatBootSectors = 4;
    scan.scan.ntfsBootSectors = 6;
    scan.scan.exfatBootSectors = 1;
    scan.scan.ntfsFileRecords = 184233;
    scan.scan.fatDirSectors = 5120;
    scan.scan.ntfsIndexRecords = 2390;
    scan.scan.exfatDirSectors = 37;
    scanProgress.ShowSnapshot(scan);
    ok = visitor.Window(scanProgress, QStringLiteral("progress-scan")) && ok;
    scanProgress.OnBnClickedStop();
    // Puts the real clock back and zeroes both shared read counters.
    platform::setClock(nullptr);
    ScanSectorReads = 0;
    ScanSectorReadFails = 0;
    return ok;
}
