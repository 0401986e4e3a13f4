// The thumbnail view, the picture window and the preview window over the
// real model, preview worker and windowed application services, with the
// found files on an image in memory.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "App/PreviewDlg.h"
#include "App/QtAppServices.h"
#include "App/VideoWndUI.h"
#include "Base/DiskHandle.h"
#include "Platform/Folders.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "CkCtrl/ExplorerListCtrl.h"
#include "CkCtrl/PicListCtrl.h"
#include "CkCtrl/PicWnd.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace {

using testing_support::processEventsFor;
using testing_support::processEventsUntil;
using Bytes = std::vector<std::byte>;
constexpr PartId kPart = kFirstPartitionIndex;

Bytes encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    const auto* p = reinterpret_cast<const std::byte*>(data.constData());
    return Bytes(p, p + data.size());
}

QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

Bytes asciiBytes(std::string_view text) {
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(p, p + text.size());
}

struct FileSpec {
    std::u16string name;
    Bytes data;                     // placed at the next free LBA
    std::uint64_t size = 0;         // 0: the data's size
    bool folder = false;            // a folder; the files after it go inside until endFolder
    bool endFolder = false;
    std::uint64_t lba = 0;          // 0: the next free LBA
    // A rebuilt video's piece list {LBA, sectors}: the data starts `skip`
    // bytes into the first piece and goes on through the others in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces{};
    std::uint32_t skip = 0;
};

// The scanned device and the model's record of its files.
class PreviewEnv : public testing::Test {
protected:
    static constexpr const char* kDevicePath = "fake:preview-views";

    void SetUp() override {
        model_test::setUpConfig(false, true);
        // The program's fixed texts as a Chinese installation shows them.
        testing_support::LoadLanguageTexts("CN", true);
        for (auto [k, v] : {std::pair{"EmptyFile", "This file is empty."}, {"ReadDataFailed", "Could not read."},
                            {"PreparePreview", "Preparing the preview..."}, {"FileBigName", "Name"},
                            {"FileBigSize", "Size"}, {"CreateBigTime", "Created"}, {"FixBigTime", "Modified"},
                            {"BrowseHex", "Hex"}, {"BrowseImg", "Picture"}, {"BrowseText", "Text"},
                            {"ClickBelowRecoverButton", "Recover it with the button below."},
                            {"RightClickToPreview", "Pick a file to preview."}})
            SetLangText(k, v);
        foundFileModel().Rebuild(nullptr, false);
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            messages_.push_back(text);
            return 0;
        };
    }
    void TearDown() override {
        StopPreviewWorker();
        foundFileModel().Clear();
        StoreScanPart(CPartInfo{});
    }

    // Places the files on a device and adds them as one found volume;
    // `shape` may change the record and its nodes (by id, in the order of
    // `files`) before the model takes it.
    using Shape = std::function<void(CPartInfo& part, const std::vector<std::uint32_t>& ids)>;
    std::vector<std::uint32_t> addFiles(const std::vector<FileSpec>& files, std::uint64_t sectors = 4096,
                                        const Shape& shape = {}) {
        image_ = testing_support::LbaStampedImage(sectors);
        model_test::PartBuilder b("X", kFsFoundFat32);
        std::vector<std::uint32_t> ids;
        std::uint32_t parent = kRootNodeId;
        std::uint64_t nextLba = 64;
        for (const FileSpec& f : files) {
            if (f.folder) {
                parent = b.folder(kRootNodeId, f.name);
                ids.push_back(parent);
                continue;
            }
            const std::uint64_t size = f.size ? f.size : f.data.size();
            const std::uint32_t id = b.file(parent, f.name, size);
            if (!f.pieces.empty()) {
                placePieces(*GetFileNode(b.part, id), f);
                ids.push_back(id);
                continue;
            }
            const std::uint64_t lba = f.lba ? f.lba : nextLba;
            if (!f.data.empty() && (lba + 1) * 512 + f.data.size() <= image_.size()) {
                std::memcpy(image_.data() + lba * 512, f.data.data(), f.data.size());
                nextLba = lba + (f.data.size() + 511) / 512 + 1;
            }
            GetFileNode(b.part, id)->startLba = lba;
            ids.push_back(id);
            if (f.endFolder)
                parent = kRootNodeId;
        }
        disk_ = backend_.add(kDevicePath, image_);
        storeScanRecord(kDevicePath);
        if (shape)
            shape(b.part, ids);
        foundFileModel().AddParsedPart(b.part, nullptr, false);
        return ids;
    }
    // A node as the video reassemblies leave it, its bytes on the device.
    void placePieces(CFileNode& node, const FileSpec& f) {
        auto* list = static_cast<std::uint8_t*>(MemAlloc(16 * f.pieces.size(), 1218));
        std::size_t at = 0, from = f.skip;
        for (std::size_t i = 0; i < f.pieces.size(); ++i) {
            const auto [lba, sectors] = f.pieces[i];
            std::memcpy(list + 16 * i, &lba, 8);
            std::memcpy(list + 16 * i + 8, &sectors, 8);
            const std::size_t n = std::min<std::size_t>(sectors * 512 - from, f.data.size() - at);
            if ((lba + sectors) * 512 <= image_.size())
                std::memcpy(image_.data() + lba * 512 + from, f.data.data() + at, n);
            at += n;
            from = 0;
        }
        node.flags |= kNodeFragments;
        node.extra = list;
        node.startCluster = static_cast<std::uint32_t>(f.pieces.size());
        node.fileCount = f.skip;
    }
    // The device the files are read from: the scan's current record.
    void storeScanRecord(const std::string& path) {
        CPartInfo record;
        record.openPath = path;
        record.sectorCount = image_.size() / 512;
        record.fileSysType = kFsCarved;
        StoreScanPart(record);
    }
    ContentState state(std::uint32_t id) {
        auto n = foundFileModel().GetNode(kPart, id);
        return n ? n->contentState() : kContentUnknown;
    }

    testing_support::TestSkin skin_;
    QtAppServices services_;
    testing_support::FakeBlockBackend backend_;
    std::shared_ptr<testing_support::FakeDisk> disk_;
    Bytes image_;
    std::vector<std::string> messages_;
};

// ---- the thumbnail view ----

class PicListCtrlTest : public PreviewEnv {
protected:
    void showView(CPicListCtrl& view) {
        view.InitList(foundFileModel());
        foundFileModel().AddView(view.Handle());
        view.resize(4 * CPicListCtrl::kCellWidth + 2 + view.verticalScrollBar()->sizeHint().width(), 400);
        view.show();
        view.WindowProc(WM_FILEVIEW_RESET, kPart, 0);
        processEventsFor(20);
    }
    int cellOf(const CPicListCtrl& view, std::uint32_t id) {
        const auto& ids = view.ShownIds();
        const auto it = std::find(ids.begin(), ids.end(), id);
        return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
    }
    // How many of the image's pixels in r are the marks' red.
    static int redPixels(const QImage& image, const QRect& r) {
        const QImage shown = image.convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                count += qRed(shown.pixel(x, y)) > 150 && qGreen(shown.pixel(x, y)) < 90;
        return count;
    }
    // The row of the node id in the detail list (past its last row when not shown).
    static int rowOf(const CExplorerListCtrl& list, std::uint32_t id) {
        const auto& rows = list.ShownIds();
        return static_cast<int>(std::find(rows.begin(), rows.end(), id) - rows.begin());
    }
};

TEST_F(PicListCtrlTest, IconsFirstThenTheCachedThumbnailUnprompted) {
    const QImage photo = gradient(300, 200);
    const auto ids = addFiles({{u"photo.jpg", encoded(photo, "JPG")},
                               {u"empty.jpg", {}, 0},
                               {u"huge.jpg", {}, 40ull << 20},
                               {u"Documents", {}, 0, true},
                               {u"a.png", encoded(gradient(20, 20), "PNG")},
                               {u"b.png", encoded(gradient(20, 20), "PNG"), 0, false, true}});
    CPicListCtrl view(nullptr, ViewMode::ByPath);
    showView(view);
    // Folders first, then names in order.
    std::vector<std::u16string> names;
    for (std::uint32_t id : view.ShownIds())
        names.push_back(model_test::nameOf(foundFileModel(), kPart, id));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Documents", u"empty.jpg", u"huge.jpg", u"photo.jpg"}));
    const auto folder = foundFileModel().GetNode(kPart, ids[3]);
    ASSERT_TRUE(folder);
    // A folder's name comes first, whole where it fits the caption; its
    // count goes on the line below.
    const int width = CPicListCtrl::CaptionRect({}).width();
    EXPECT_EQ(view.CellCaption(*folder, width), QStringLiteral("Documents"));
    EXPECT_EQ(CPicListCtrl::CellCountLine(*folder), QStringLiteral("(2 files)"));
    EXPECT_EQ(CPicListCtrl::CellCountLine(*foundFileModel().GetNode(kPart, ids[0])), QString()) << "a file has none";
    // A name wider than the caption is cut to the caption's width, not shorter.
    NodeInfo longName = *folder;
    longName.name = u"Hochzeitsfotos vom Sommer in Zürich";
    const QString cut = view.CellCaption(longName, width);
    const QFontMetrics metrics(view.font());
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), width);
    EXPECT_GT(metrics.horizontalAdvance(cut), width - metrics.horizontalAdvance(QStringLiteral("WW")))
        << cut.toStdString();

    // Painting asked for the photo's thumbnail on its own; it replaces the icon.
    StartPreviewWorker();
    view.viewport()->update();
    ASSERT_TRUE(processEventsUntil([&] { return state(ids[0]) == kContentCached; }));
    processEventsFor(50);
    PreviewPayloadPtr payload;
    ASSERT_EQ(QueueContentCheck(kPart, ids[0], &payload), 1);
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->kind(), kPayloadThumbnail);
    QImage thumb;
    ASSERT_TRUE(thumb.loadFromData(reinterpret_cast<const uchar*>(payload->binary().data()),
                                   static_cast<int>(payload->binary().size()), "JPG"));
    EXPECT_EQ(thumb.size(), QSize(118, 78));
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect frame = CPicListCtrl::FrameRect(view.CellRect(cellOf(view, ids[0])));
    const QPoint at(frame.left() + (frame.width() - thumb.width()) / 2,
                    frame.top() + (frame.height() - thumb.height()) / 2);
    int differing = 0;
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            differing += shown.pixel(at.x() + x, at.y() + y) != thumb.convertToFormat(QImage::Format_RGB32).pixel(x, y);
    EXPECT_EQ(differing, 0) << "the cached JPEG, centred and unscaled";

    // The empty and the 40 MB file keep their icons and were never queued.
    EXPECT_EQ(state(ids[1]), kContentNothing);
    EXPECT_EQ(state(ids[2]), kContentNothing);
    EXPECT_EQ(disk_->reads().size() > 0, true);
    for (auto [offset, length] : disk_->reads())
        EXPECT_LT(length, 1u << 20) << "no big file was read";
}

TEST_F(PicListCtrlTest, TickClickTogglesOnceAndTheOtherViewsFollow) {
    const auto ids = addFiles({{u"a.txt", asciiBytes("alpha")}, {u"b.txt", asciiBytes("beta")}});
    CPicListCtrl view(nullptr, ViewMode::ByPath);
    showView(view);
    QWidget other;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> heard;
    platform::ui::RegisteredWindow otherView(&other, [&](std::uint32_t m, std::uintptr_t w, std::intptr_t) {
        heard.emplace_back(m, w);
        return std::intptr_t{0};
    });
    foundFileModel().AddView(otherView.handle());

    const int cell = cellOf(view, ids[1]);
    const QRect bounds = view.CellRect(cell);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, CPicListCtrl::TickHitRect(bounds).center());
    processEventsFor(20);
    CheckState check = kCheckNone;
    ASSERT_TRUE(foundFileModel().GetCheckState(kPart, ids[1], check));
    EXPECT_EQ(check, kCheckOn);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), std::pair<std::uint32_t, std::uintptr_t>{WM_FILEVIEW_CHECKCHANGED, kPart}),
              1);
    EXPECT_EQ(view.SelectedCell(), cell);

    // Beside the tick: selected, not ticked again.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, CPicListCtrl::FrameRect(bounds).center());
    ASSERT_TRUE(foundFileModel().GetCheckState(kPart, ids[1], check));
    EXPECT_EQ(check, kCheckOn);
    // The tick again: off.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, CPicListCtrl::TickHitRect(bounds).center());
    ASSERT_TRUE(foundFileModel().GetCheckState(kPart, ids[1], check));
    EXPECT_EQ(check, kCheckNone);
    ASSERT_TRUE(foundFileModel().GetCheckState(kPart, ids[0], check));
    EXPECT_EQ(check, kCheckNone);
}

TEST_F(PicListCtrlTest, BigFolderIsSortedAndOnlyShownCellsAreDrawn) {
    std::vector<FileSpec> files;
    for (int i = 20000; i-- > 0;) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.dat", i);
        files.push_back({utf8ToUtf16(name), {}, 0});
    }
    addFiles(files);
    CPicListCtrl view(nullptr, ViewMode::ByPath);
    showView(view);
    ASSERT_EQ(view.ShownIds().size(), 20000u);
    EXPECT_EQ(model_test::nameOf(foundFileModel(), kPart, view.ShownIds().front()), u"f00000.dat");
    EXPECT_EQ(model_test::nameOf(foundFileModel(), kPart, view.ShownIds().back()), u"f19999.dat");
    view.TakeDrawnCells();
    view.viewport()->repaint();
    EXPECT_LE(view.TakeDrawnCells(), view.VisibleCount());
    // Scrolled to the end: the last cells are drawn, still no more than a screen.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.viewport()->repaint();
    EXPECT_LE(view.TakeDrawnCells(), view.VisibleCount());
    EXPECT_GE(view.FirstVisible(), 20000 - view.VisibleCount());
    EXPECT_EQ(view.HitTestCell(view.CellRect(19999).center()), 19999);
}

TEST_F(PicListCtrlTest, ViewMessagesFollowTheViewsMode) {
    const auto ids = addFiles({{u"dir", {}, 0, true}, {u"in.txt", asciiBytes("x"), 0, false, true},
                               {u"top.txt", asciiBytes("y")}});
    CPicListCtrl byPath(nullptr, ViewMode::ByPath);
    CPicListCtrl search(nullptr, ViewMode::FilterResult);
    for (CPicListCtrl* v : {&byPath, &search})
        v->InitList(foundFileModel());
    foundFileModel().SetViewMode(ViewMode::ByPath);
    struct Step {
        const char* what;
        CPicListCtrl* view;
        std::uint32_t message;
        std::uintptr_t w;
        std::intptr_t l;
        PartId part;
        std::uint32_t folder;
        std::size_t shown;
    };
    const Step steps[] = {
        {"reset shows the root", &byPath, WM_FILEVIEW_RESET, kPart, 0, kPart, kRootNodeId, 2},
        {"a folder opens", &byPath, WM_FILEVIEW_SHOWFOLDER, kPart, ids[0], kPart, ids[0], 1},
        {"classification ids are ignored", &byPath, WM_FILEVIEW_SHOWFOLDER, kClassPartBase, 7, kPart, ids[0], 1},
        {"the search view ignores another mode", &search, WM_FILEVIEW_SHOWFOLDER, kPart, ids[0], 0, kRootNodeId, 0},
        {"the search view takes a record's root", &search, WM_FILEVIEW_SHOWPARTROOT, kPart, 0, kPart, kRootNodeId,
         2},
        {"the path view ignores a record's root", &byPath, WM_FILEVIEW_SHOWPARTROOT, kPart, 0, kPart, ids[0], 1},
    };
    for (const Step& s : steps) {
        s.view->WindowProc(s.message, s.w, s.l);
        EXPECT_EQ(s.view->ShownPart(), s.part) << s.what;
        EXPECT_EQ(s.view->ShownFolder(), s.folder) << s.what;
        EXPECT_EQ(s.view->ShownIds().size(), s.shown) << s.what;
    }
}

// A picture with an unreadable sector in its second half, beside a whole
// one: once the worker's read found the loss, its cell carries the mark and
// its row in the detail list turns red, each telling why; before that, and
// for the whole picture, nothing is marked.
TEST_F(PicListCtrlTest, AFileReadInPartIsMarkedOnceAReadFoundIt) {
    SetLangText("FilePartUnread", "Part of it could not be read.");
    SetLangText("PreviewPartRead", "Only %s of %s");
    // Blue with a pattern that keeps the JPEG several sectors long; no red.
    QImage blue(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < blue.height(); ++y)
        for (int x = 0; x < blue.width(); ++x)
            blue.setPixel(x, y, qRgb(20 + (x * 7 + y * 13) % 40, 70 + (x * y) % 40, 180 + (x ^ y) % 60));
    const Bytes jpeg = encoded(blue, "JPG");
    ASSERT_GT(jpeg.size(), 4u * 512);
    const auto ids = addFiles({{u"damaged.jpg", jpeg}, {u"whole.jpg", jpeg}});
    const std::uint64_t goodBytes = jpeg.size() / 2 / 512 * 512;
    const std::uint64_t damagedLba = foundFileModel().GetNode(kPart, ids[0])->startLba;
    disk_->failAt(damagedLba * 512 + goodBytes, platform::IoFailure::Media, EIO);

    CPicListCtrl view(nullptr, ViewMode::ByPath);
    showView(view);
    CExplorerListCtrl list(nullptr);
    list.InitList(&foundFileModel());
    foundFileModel().AddView(list.Handle());
    list.WindowProc(WM_FILEVIEW_RESET, kPart, 0);
    const auto redIn = [&](const QRect& r) { return redPixels(view.viewport()->grab().toImage(), r); };
    const auto rowData = [&](std::uint32_t id, int role) {
        return list.model()->data(list.model()->index(rowOf(list, id), 0), role);
    };
    const QRect damagedCell = view.CellRect(cellOf(view, ids[0]));
    const QRect wholeCell = view.CellRect(cellOf(view, ids[1]));

    // Nothing read yet: nothing marked.
    EXPECT_EQ(redIn(CPicListCtrl::LostMarkRect(damagedCell)), 0);
    EXPECT_TRUE(view.CellToolTip(cellOf(view, ids[0])).isEmpty());
    EXPECT_FALSE(rowData(ids[0], Qt::ToolTipRole).isValid());

    StartPreviewWorker();
    view.viewport()->update();
    ASSERT_TRUE(processEventsUntil([&] {
        return state(ids[0]) == kContentCached && state(ids[1]) == kContentCached && redIn(CPicListCtrl::LostMarkRect(damagedCell)) > 0;
    }));
    EXPECT_GT(redIn(CPicListCtrl::LostMarkRect(damagedCell)), 40) << "the mark";
    EXPECT_GT(redIn(CPicListCtrl::CaptionRect(damagedCell)), 5) << "the red name";
    EXPECT_EQ(redIn(CPicListCtrl::LostMarkRect(wholeCell)), 0);
    EXPECT_EQ(redIn(CPicListCtrl::CaptionRect(wholeCell)), 0);
    EXPECT_EQ(view.CellToolTip(cellOf(view, ids[0])),
              QStringLiteral("Part of it could not be read.\nOnly ") + Q(FormatByteSize(goodBytes)) +
                  QStringLiteral(" of ") + Q(FormatByteSize(jpeg.size())));
    EXPECT_TRUE(view.CellToolTip(cellOf(view, ids[1])).isEmpty());

    EXPECT_EQ(rowData(ids[0], Qt::ToolTipRole).toString(), QStringLiteral("Part of it could not be read."));
    EXPECT_EQ(rowData(ids[0], Qt::ForegroundRole).value<QColor>(), QColor(0xC0, 0, 0));
    EXPECT_FALSE(rowData(ids[1], Qt::ToolTipRole).isValid());
    EXPECT_FALSE(rowData(ids[1], Qt::ForegroundRole).isValid());
}

// What the program knows of a file without reading it marks it in both
// views, each saying why: a sector the scan's read of the disk found
// unreadable, the disk's end before or inside it, a damaged record, sectors
// another file holds too, no extents at all (an empty file needs none).
// Nothing reads the files meanwhile.
TEST_F(PicListCtrlTest, AFileKnownDamagedIsMarkedInBothViewsBeforeAnyRead) {
    const std::pair<const char*, const char*> texts[] = {
        {"FilePartUnread", "Part of it could not be read."}, {"FileCutByDiskEnd", "The disk ends inside it."},
        {"FileBeyondDiskEnd", "The disk ends before it."},   {"FileRecordDamaged", "Its record is damaged."},
        {"FileClustersShared", "Another file holds it too."}, {"FileNoExtents", "Nothing of where it lies is kept."}};
    for (auto [key, text] : texts)
        SetLangText(key, text);
    const Bytes jpeg = encoded(gradient(200, 150), "JPG");
    ASSERT_GT(jpeg.size(), 4u * 512);
    const std::uint64_t sectors = (jpeg.size() + 511) / 512;
    const auto ids = addFiles({{.name = u"whole.jpg", .data = jpeg},
                               {.name = u"scanned.jpg", .data = jpeg},
                               {.name = u"damaged.jpg", .data = jpeg},
                               {.name = u"shared.jpg", .data = jpeg},
                               {.name = u"cut.jpg", .data = jpeg, .lba = 4096 - sectors / 2},
                               {.name = u"past.jpg", .data = jpeg, .lba = 5000},
                               {.name = u"gone.jpg", .data = jpeg},
                               {.name = u"empty.jpg", .data = {}}},
                              4096, [&](CPartInfo& part, const std::vector<std::uint32_t>& nodes) {
                                  GetFileNode(part, nodes[2])->flags |= kNodeDamaged;
                                  // A piece list that lost its pieces: no extents.
                                  for (std::size_t i : {6, 7})
                                      GetFileNode(part, nodes[i])->flags |= kNodeFragments;
                                  const std::uint64_t shared = GetFileNode(part, nodes[3])->startLba;
                                  ClusterClaimsBuilder claims;
                                  claims.Claim(shared, sectors);
                                  claims.Claim(shared + 1, 1);
                                  part.tables->claims = claims.Finish();
                              });
    // The scan reads the whole disk and finds a sector of scanned.jpg bad.
    const std::uint64_t bad = foundFileModel().GetNode(kPart, ids[1])->startLba + 2;
    disk_->failAt(bad * 512, platform::IoFailure::Media, EIO);
    {
        CDiskHandle disk;
        ASSERT_TRUE(OpenDisk(kDevicePath, disk));
        Bytes all(4096 * 512);
        EXPECT_FALSE(ReadSectors(disk, all, 0, 4096));
        CloseDisk(disk);
    }
    const std::size_t readsBefore = disk_->reads().size();

    CPicListCtrl view(nullptr, ViewMode::ByPath);
    showView(view);
    CExplorerListCtrl list(nullptr);
    list.InitList(&foundFileModel());
    foundFileModel().AddView(list.Handle());
    list.WindowProc(WM_FILEVIEW_RESET, kPart, 0);
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const char* const why[] = {nullptr, "Part of it could not be read.", "Its record is damaged.",
                               "Another file holds it too.", "The disk ends inside it.", "The disk ends before it.",
                               "Nothing of where it lies is kept.", nullptr};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const QString name = QString::fromStdU16String(foundFileModel().GetNode(kPart, ids[i])->name);
        SCOPED_TRACE(name.toStdString());
        const QModelIndex row = list.model()->index(rowOf(list, ids[i]), 0);
        const int cell = cellOf(view, ids[i]);
        if (!why[i]) {
            EXPECT_FALSE(list.model()->data(row, Qt::ToolTipRole).isValid());
            EXPECT_FALSE(list.model()->data(row, Qt::ForegroundRole).isValid());
            EXPECT_TRUE(view.CellToolTip(cell).isEmpty());
            EXPECT_EQ(redPixels(shown, CPicListCtrl::LostMarkRect(view.CellRect(cell))), 0);
            continue;
        }
        EXPECT_EQ(list.model()->data(row, Qt::ToolTipRole).toString(), QString::fromUtf8(why[i]));
        EXPECT_EQ(list.model()->data(row, Qt::ForegroundRole).value<QColor>(), QColor(0xC0, 0, 0));
        EXPECT_EQ(view.CellToolTip(cell), QString::fromUtf8(why[i]));
        EXPECT_GT(redPixels(shown, CPicListCtrl::LostMarkRect(view.CellRect(cell))), 40) << "the mark";
        EXPECT_GT(redPixels(shown, CPicListCtrl::CaptionRect(view.CellRect(cell))), 5) << "the red name";
    }
    EXPECT_EQ(disk_->reads().size(), readsBefore) << "nothing read a file to mark it";
}

// ---- the picture window ----

TEST(PicWndTest, FitsThePictureKeepingItsProportions) {
    struct Case {
        QSize picture, area;
        QRect drawn;
    } const cases[] = {
        {{200, 100}, {200, 100}, {0, 0, 200, 100}},    // exactly the area: natural size at (0, 0)
        {{50, 20}, {200, 100}, {75, 40, 50, 20}},      // smaller: centred
        {{400, 100}, {200, 100}, {0, 25, 200, 50}},    // twice as wide: width limits, centred vertically
        {{100, 1000}, {200, 200}, {90, 0, 20, 200}},   // tall: height limits, centred horizontally
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPicWnd::FitRect(c.picture, c.area), c.drawn) << c.picture.width() << "x" << c.picture.height();
}

// A PNG that claims 60000 x 60000 pixels: only its header and one small
// compressed row of zeros, far past the decoders' limits.
Bytes hugePngHeader() {
    Bytes png = encoded(gradient(4, 4), "PNG");
    // IHDR's width and height at offsets 16 and 20, big-endian; its CRC goes stale,
    // which a careful decoder refuses as well.
    for (int at : {16, 20}) {
        png[at] = std::byte{0};
        png[at + 1] = std::byte{0};
        png[at + 2] = std::byte{0xEA};
        png[at + 3] = std::byte{0x60};
    }
    return png;
}

TEST(PicWndTest, DecodesOnlyPicturesWithinTheLimits) {
    CPicWnd wnd(nullptr);
    wnd.resize(300, 200);
    wnd.SetPicture(encoded(gradient(64, 32), "PNG"), 44);
    ASSERT_TRUE(wnd.HasPicture());
    EXPECT_EQ(wnd.Picture().size(), QSize(64, 32));
    // A JPEG as a photo goes through the picture library: opaque pixels,
    // whatever surface they are drawn on.
    wnd.SetPicture(encoded(gradient(64, 32), "JPG"), 46);
    ASSERT_TRUE(wnd.HasPicture());
    const auto* raw = reinterpret_cast<const QRgb*>(wnd.Picture().constScanLine(5));
    EXPECT_EQ(qAlpha(raw[7]), 255);
    // Anything else empties the area: bytes without a picture signature,
    // a cut picture, one far too big.
    const Bytes cut = [] {
        Bytes b = encoded(gradient(64, 32), "JPG");
        b.resize(40);
        return b;
    }();
    for (const Bytes& bad : {asciiBytes("not a picture at all"), cut, hugePngHeader()}) {
        wnd.SetPicture(encoded(gradient(8, 8), "PNG"), 44);
        wnd.SetPicture(bad, 44);
        EXPECT_FALSE(wnd.HasPicture());
    }
    wnd.SetMessage(QStringLiteral("hello"));
    wnd.show();
    const QImage shown = testing_support::grabbed(wnd);
    EXPECT_EQ(shown.pixel(150, 150), qRgb(255, 255, 255)) << "white where no picture is";
    EXPECT_EQ(shown.pixel(0, 100), qRgb(0xCA, 0xCC, 0xCF)) << "the frame";
}

// The pane's message is the file's four information lines and what could
// not be read: each of the five lines shows, none cut at the top band's old
// 99 px edge, and the picture goes below them, never under them.
TEST(PicWndTest, EveryLineOfTheMessageShowsAboveThePicture) {
    CPicWnd wnd(nullptr);
    wnd.resize(480, 360);
    QImage light(400, 300, QImage::Format_RGB32);
    light.fill(qRgb(200, 210, 220));
    wnd.SetPicture(encoded(light, "PNG"), 44);
    wnd.SetMessage(QStringLiteral("Name: a.jpg\r\nCreated: 2021\r\nModified: 2021\r\nSize: 12 KB\r\nOnly 6 KB of 12 KB\r\n"));
    wnd.show();
    const QImage shown = testing_support::grabbed(wnd);
    QFont font(SelectUiFace());
    font.setPixelSize(18);
    const int line = QFontMetrics(font).height();
    // Text is drawn black on white over the picture: a line shows when its
    // band holds black pixels.
    const auto blackIn = [&](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom && y < shown.height(); ++y)
            for (int x = 10; x < 200; ++x)
                count += qGray(shown.pixel(x, y)) < 60;
        return count;
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_GT(blackIn(10 + i * line, 10 + (i + 1) * line), 20) << "line " << i;
    EXPECT_EQ(blackIn(10 + 5 * line + 2, 10 + 6 * line), 0) << "nothing below the last line";
    // The picture fits into what is left below the band.
    const QRect drawn = wnd.DrawnRect();
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_GE(drawn.top(), 10 + 5 * line);
    EXPECT_LE(drawn.bottom(), wnd.height() - 1);
    EXPECT_EQ(drawn.height(), wnd.height() - wnd.MessageBottom() - CPicWnd::kMessageGap) << "as large as it can be";
    EXPECT_EQ(shown.pixel(wnd.width() - 20, 12 + 2 * line), qRgb(255, 255, 255)) << "beside the lines: no picture";
}

TEST(PicWndTest, AClickOnThePictureOnlyActsWhileClickable) {
    CPicWnd wnd(nullptr);
    wnd.resize(300, 200);
    wnd.SetPicture(encoded(gradient(100, 100), "PNG"), 44);
    wnd.show();
    testing_support::grabbed(wnd);  // painted: the drawn rectangle is known
    ASSERT_EQ(wnd.DrawnRect(), QRect(100, 50, 100, 100));
    std::vector<int> commands;
    QObject::connect(&wnd, &CPicWnd::command, [&](int id) { commands.push_back(id); });
    QTest::mouseClick(&wnd, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_TRUE(commands.empty());
    wnd.SetClickable(true);
    QTest::mouseClick(&wnd, Qt::LeftButton, {}, QPoint(20, 20));  // the white margin
    EXPECT_TRUE(commands.empty());
    QTest::mouseMove(&wnd, QPoint(150, 100));
    QTest::mouseClick(&wnd, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(commands, std::vector<int>{CPicWnd::kPlayCommand});
}

// ---- the preview window ----

TEST(PreviewPaneTest, HexDumpLayout) {
    std::string dump;
    Bytes twenty = asciiBytes("0123456789:;<=>?");
    for (int b : {0x00, 0x7F, 0x20, 0xFF})
        twenty.push_back(static_cast<std::byte>(b));
    ASSERT_TRUE(CPreviewChildDlg::FormatHexDump(dump, twenty));
    // As a short python script writes it.
    EXPECT_EQ(dump,
              "Offset  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F                     \r\n"
              "000000 30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F     0123456789:;<=>?\r\n"
              "000010 00 7F 20 FF                                          .. .            ");
    ASSERT_TRUE(CPreviewChildDlg::FormatHexDump(dump, std::span(twenty).first(16)));
    EXPECT_EQ(dump.size(), 78u + 76u) << "one data line, no line end after it";
    // Of a long file only the first 16384 bytes, 1024 lines.
    const Bytes big(100u << 20, std::byte{0x41});
    ASSERT_TRUE(CPreviewChildDlg::FormatHexDump(dump, big));
    EXPECT_EQ(dump.size(), 78u + 1024 * 78 - 2);
    EXPECT_EQ(dump.substr(dump.size() - 76, 6), "003FF0");
    EXPECT_FALSE(CPreviewChildDlg::FormatHexDump(dump, {}));
    EXPECT_TRUE(dump.empty());
}

class PreviewDlgTest : public PreviewEnv {
protected:
    void SetUp() override {
        PreviewEnv::SetUp();
        dlg_ = CreatePreviewWindow(services_, nullptr);
    }
    void TearDown() override {
        StopPreviewWorker();
        dlg_.reset();
        PreviewEnv::TearDown();
    }
    bool waitShown(int timeoutMs = 5000) {
        return processEventsUntil([&] { return dlg_->Ready(); }, timeoutMs);
    }
    std::unique_ptr<CPreviewDlg> dlg_;
};

TEST_F(PreviewDlgTest, PictureTextAndBytesEachAfterTheWait) {
    const QImage photo = gradient(320, 240);
    Bytes blob(20);
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::byte>(0xF0 + i % 16);
    const auto ids = addFiles({{u"photo.png", encoded(photo, "PNG")},
                               {u"notes.txt", asciiBytes("first line\nsecond line\n")},
                               {u"blob.qqq", blob},
                               {u"empty.txt", {}, 0}});
    StartPreviewWorker();

    QElapsedTimer sinceShown;
    sinceShown.start();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->Pane().isVisible());
    EXPECT_EQ(dlg_->Label(CPreviewDlg::kIdStatus).DrawnText(), QStringLiteral("Preparing the preview..."));
    EXPECT_EQ(dlg_->Label(CPreviewDlg::kIdName).DrawnText(), QStringLiteral("Name: photo.png"));
    // The animation shows a second at least: the picture is never ready
    // sooner, however late this thread looks.
    ASSERT_TRUE(waitShown());
    EXPECT_GE(sinceShown.elapsed(), 1000);
    EXPECT_TRUE(dlg_->Pane().picture.isVisible());
    // The file's information over the picture; the Recover hint once, in
    // the note below the pane.
    EXPECT_EQ(dlg_->Pane().picture.Message(), dlg_->Pane().FileInfoText());
    EXPECT_FALSE(dlg_->Pane().picture.Message().contains(QStringLiteral("Recover it")));
    EXPECT_EQ(dlg_->Pane().picture.Picture().size(), photo.size());
    EXPECT_EQ(dlg_->Pane().picture.Picture().convertToFormat(QImage::Format_RGB32).pixel(300, 10),
              photo.pixel(300, 10));

    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[1]), 1);
    EXPECT_FALSE(dlg_->Ready());
    ASSERT_TRUE(waitShown());
    EXPECT_FALSE(dlg_->Pane().picture.isVisible());
    EXPECT_TRUE(dlg_->Pane().TextViewText().endsWith(QStringLiteral("\r\n\r\nfirst line\nsecond line\n")));
    EXPECT_TRUE(dlg_->Pane().TextViewText().startsWith(QStringLiteral("Name: notes.txt\r\n")));

    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[2]), 1);
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(dlg_->Pane().viewTab.text(), QStringLiteral("Text"));
    EXPECT_EQ(dlg_->Pane().TextViewText(), dlg_->Pane().FileInfoText() + QStringLiteral("\r\n"));
    QTest::mouseClick(&dlg_->Pane().hexTab, Qt::LeftButton);
    EXPECT_EQ(dlg_->Pane().textView.toPlainText().count(QLatin1Char('\n')), 2) << "header and two lines";
    EXPECT_TRUE(dlg_->Pane().textView.toPlainText().contains(QStringLiteral("000010 F0 F1 F2 F3")));
    // At the window's default size each dump line shows on one line, its
    // characters column included.
    testing_support::grabbed(*dlg_);
    for (QTextBlock line = dlg_->Pane().textView.document()->begin(); line.isValid(); line = line.next())
        EXPECT_EQ(line.layout()->lineCount(), 1) << "wrapped: " << line.text().toStdString();

    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[3]), 1);
    ASSERT_TRUE(waitShown());
    EXPECT_TRUE(dlg_->Pane().TextViewText().contains(QStringLiteral("This file is empty.")));
}

TEST_F(PreviewDlgTest, TheFileAskedForLastIsTheOneShown) {
    const auto ids = addFiles({{u"a.txt", asciiBytes("text of A")}, {u"b.txt", asciiBytes("text of B")}});
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    // A's payload arrives and is held back; then B is asked for.
    ASSERT_TRUE(processEventsUntil([&] { return dlg_->HoldingPayload(); }));
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[1]), 1);
    EXPECT_FALSE(dlg_->HoldingPayload()) << "A's payload is freed, never shown under B";
    ASSERT_TRUE(waitShown());
    processEventsFor(300);
    EXPECT_TRUE(dlg_->Pane().TextViewText().contains(QStringLiteral("Name: b.txt")));
    EXPECT_TRUE(dlg_->Pane().TextViewText().endsWith(QStringLiteral("text of B")));
    EXPECT_EQ(dlg_->Pane().NodeId(), ids[1]);
    // A node that is not there: the user is told, nothing is queued.
    EXPECT_EQ(CPreviewDlg::ShowPreview(kPart, 999999), 0);
    EXPECT_EQ(messages_, std::vector<std::string>{"Pick a file to preview."});
}

TEST_F(PreviewDlgTest, ClosingWhileTheFileIsReadDropsItsPayload) {
    const auto ids = addFiles({{u"a.txt", asciiBytes("text of A")}});
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    StartPreviewWorker();  // the read ends after the window closed
    ASSERT_TRUE(processEventsUntil([&] { return previewService().PendingRequests() == 0; }));
    processEventsFor(1200);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->HoldingPayload());
    EXPECT_FALSE(dlg_->Ready());
}

TEST_F(PreviewDlgTest, AFailedReadShowsItsTextForAPicture) {
    // The picture's extent lies past the device's end.
    const auto ids = addFiles({{u"gone.jpg", {}, 5000, false, false, 100000}}, 2048);
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    EXPECT_FALSE(dlg_->Pane().picture.isVisible());
    EXPECT_TRUE(dlg_->Pane().TextViewText().contains(QStringLiteral("Could not read.")));
}


// A picture whose second half lies behind an unreadable sector: the window
// shows its top, grey below as the decoder leaves what it did not get, says
// how much could be read, and dumps only the bytes read.
TEST_F(PreviewDlgTest, APictureReadInPartShowsItsTopAndSaysHowMuch) {
    SetLangText("PreviewPartRead", "Only %s of %s could be read");
    QImage photo(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, y < 120 ? qRgb(200 + (x * y) % 50, 20 + x % 30, 20) : qRgb(20, 20 + x % 30, 200 + (x * y) % 50));
    const Bytes jpeg = encoded(photo, "JPG");
    const auto ids = addFiles({{u"half.jpg", jpeg}});
    const std::uint64_t goodBytes = jpeg.size() * 3 / 5 / 512 * 512;
    disk_->failAt(foundFileModel().GetNode(kPart, ids[0])->startLba * 512 + goodBytes, platform::IoFailure::Media,
                  EIO);
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPicWnd& picture = dlg_->Pane().picture;
    EXPECT_TRUE(picture.isVisible());
    const QImage shown = picture.Picture().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), photo.size());
    const QRgb top = shown.pixel(160, 10), foot = shown.pixel(160, 230);
    EXPECT_GT(qRed(top), qBlue(top) + 100) << "the top as it was";
    EXPECT_LT(std::abs(qRed(foot) - qBlue(foot)), 30) << "grey where nothing was read";
    EXPECT_EQ(picture.Message(), dlg_->Pane().FileInfoText() + QStringLiteral("Only ") + Q(FormatByteSize(goodBytes)) +
                                     QStringLiteral(" of ") + Q(FormatByteSize(jpeg.size())) +
                                     QStringLiteral(" could be read\r\n"));
    testing_support::grabbed(picture);  // painted: the drawn rectangle is known
    EXPECT_GE(picture.DrawnRect().top(), picture.MessageBottom()) << "the picture below the lines";
    const std::size_t dumpLines = (goodBytes + 15) / 16;
    EXPECT_EQ(dlg_->Pane().HexDump().size(), 78u + dumpLines * 78 - 2) << "the bytes read, no more";
}

// ---- playback ----

namespace playback {

// Runs a command line; true when it exited 0.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Bytes readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const auto* p = reinterpret_cast<const std::byte*>(data.constData());
    return Bytes(p, p + data.size());
}

// Root-mean-square difference of two pictures of one size, 0-255.
double rmse(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 1e9;
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += d * d;
        }
    return std::sqrt(sum / (3.0 * x.width() * x.height()));
}

// ffprobe's duration of a media file in ms; -1 when it cannot tell.
double probedMs(const std::string& file, const std::string& scratch) {
    if (std::system(("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' > '" + scratch + "'")
                        .c_str()) != 0)
        return -1;
    const Bytes text = readFile(scratch);
    try {
        return std::stod(std::string(reinterpret_cast<const char*>(text.data()), text.size())) * 1000;
    } catch (...) {
        return -1;
    }
}

}  // namespace playback

TEST(PlayerPluginTest, ThePluginOffersOnlyItsFactory) {
    std::unique_ptr<PlayerKernelPlugin, void (*)(PlayerKernelPlugin*)> plugin(CreatePlayerKernelPlugin(),
                                                                             [](PlayerKernelPlugin* p) { p->Release(); });
    ASSERT_TRUE(plugin);
    EXPECT_EQ(std::u16string(plugin->GetName()), u"PlayerKernelPlugin");
    EXPECT_EQ(plugin->Value(), 2);
    std::unique_ptr<Service> factory(plugin->CreateService("PlayerFactory", nullptr));
    EXPECT_TRUE(dynamic_cast<PlayerFactory*>(factory.get()));
    EXPECT_EQ(plugin->CreateService("PlayerFactor", nullptr), nullptr);
    EXPECT_EQ(plugin->CreateService(nullptr, nullptr), nullptr);
    int value = -1;
    plugin->QueryValue("anything", &value);
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(testing_support::LoadLanguageTexts("CN"));
    EXPECT_EQ(PlaybackErrorText(5, 1), "当前视频格式错误  错误类型: \t\n");
    EXPECT_EQ(PlaybackErrorText(2, 0), "当前视频格式错误  ");
    EXPECT_EQ(PlaybackErrorText(0, 1), "当前视频格式错误  错误类型: \t文件已删除或本地路径更换 \n");
    ClearLangTexts();
}

TEST(PlayerPluginTest, TheLibraryLoadsFromTheProgramFolderOnly) {
    const std::string path = GetPlayerLibraryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, platform::programFolder() + "libplaylib.so");
    // A copy planted in the current folder and on the loader's path is never
    // taken while the program folder has none.
    QTemporaryDir empty, planted;
    ASSERT_TRUE(QFile::copy(QString::fromStdString(path), planted.filePath(QStringLiteral("libplaylib.so"))));
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(planted.path());
    qputenv("LD_LIBRARY_PATH", planted.path().toLocal8Bit());
    platform::setProgramFolderForTests(empty.path().toStdString() + "/");
    EXPECT_FALSE(LoadPlayerLibrary(nullptr));
    EXPECT_EQ(PlayerLibraryLoads(), 0);
    platform::setProgramFolderForTests("");
    QDir::setCurrent(oldCwd);
    // From the program folder: loaded and started once, however often asked.
    EXPECT_TRUE(LoadPlayerLibrary(nullptr));
    EXPECT_TRUE(LoadPlayerLibrary(nullptr));
    EXPECT_EQ(PlayerLibraryLoads(), 1);
    UnloadPlayerLibrary();
}

class PlaybackTest : public PreviewEnv {
protected:
    void SetUp() override {
        if (!playback::run("command -v ffmpeg") || !playback::run("command -v ffprobe"))
            GTEST_SKIP() << "ffmpeg is not installed";
        PreviewEnv::SetUp();
        dlg_ = CreatePreviewWindow(services_, nullptr);
        dlg_->resize(800, 560);
    }
    void TearDown() override {
        if (dlg_) {
            dlg_->Pane().StopPlayback();
            StopPreviewWorker();
            dlg_.reset();
        }
        PreviewEnv::TearDown();
    }
    // The files on an image file (the player reads the device itself).
    std::vector<std::uint32_t> addImageFiles(const std::vector<FileSpec>& files,
                                             const QString& name = QStringLiteral("disk.img")) {
        const auto ids = addFiles(files, 32768);
        const std::string image = dir_.filePath(name).toStdString();
        QDir().mkpath(QFileInfo(QString::fromStdString(image)).path());
        QFile out(QString::fromStdString(image));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(image_.data()), static_cast<qint64>(image_.size()));
        out.close();
        // The preview worker reads through the block layer, the player the file itself.
        disk_ = backend_.add(image, image_);
        storeScanRecord(image);
        return ids;
    }
    std::string tempPath(const char* name) { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
    bool waitShown() { return processEventsUntil([&] { return dlg_->Ready(); }); }

    QTemporaryDir dir_;
    std::unique_ptr<CPreviewDlg> dlg_;
};

TEST_F(PlaybackTest, AVideoPlaysToItsEndAndStartsAgainAtZero) {
    const std::string mp4 = tempPath("clip.mp4");
    ASSERT_TRUE(playback::run("ffmpeg -y -f lavfi -i testsrc=duration=3:size=160x120:rate=25 -pix_fmt yuv420p " + mp4));
    ASSERT_TRUE(playback::run("ffmpeg -y -ss 1.5 -i " + mp4 + " -frames:v 1 " + tempPath("at1500.png")));
    ASSERT_TRUE(playback::run("ffmpeg -y -ss 0.5 -i " + mp4 + " -frames:v 1 " + tempPath("at0500.png")));
    const std::string probe = tempPath("duration.txt");
    ASSERT_TRUE(std::system(("ffprobe -v error -show_entries format=duration -of csv=p=0 " + mp4 + " > " + probe).c_str()) == 0);
    const double probed = std::stod(std::string(reinterpret_cast<const char*>(playback::readFile(probe).data()),
                                                playback::readFile(probe).size()));
    const auto ids = addImageFiles({{u"clip.mp4", playback::readFile(mp4)}});
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPreviewChildDlg& pane = dlg_->Pane();
    ASSERT_TRUE(pane.playButton.isVisible()) << "a found video is offered for playing";

    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    EXPECT_EQ(pane.PlaybackState(), 1);
    EXPECT_TRUE(pane.trackbar.isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return pane.video.Duration() > 0; }, 10000));
    EXPECT_NEAR(pane.video.Duration(), probed * 1000, 100);
    const int loads = PlayerLibraryLoads();

    // Paused at 1.5 s: the frame shown is ffmpeg's frame there.
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    EXPECT_EQ(pane.PlaybackState(), 2);
    QImage expected, other;
    ASSERT_TRUE(expected.load(QString::fromStdString(tempPath("at1500.png"))));
    ASSERT_TRUE(other.load(QString::fromStdString(tempPath("at0500.png"))));
    ASSERT_TRUE(pane.video.GetPlayer()->Seek(1500));
    // The seek is done when the player stands there and has shown a frame
    // of that time rather than one of the start.
    const bool seeked = processEventsUntil([&] {
        double at = -1;
        const QImage shown = pane.video.LastFrame();
        return pane.video.GetPlayer()->GetPosition(&at) && std::abs(at - 1500) < 100 && !shown.isNull() &&
               playback::rmse(shown, expected) < playback::rmse(shown, other);
    }, 10000);
    const QImage frame = pane.video.LastFrame();
    ASSERT_FALSE(frame.isNull());
    if (const char* keep = std::getenv("PREVIEW_TEST_FRAMES")) {
        frame.save(QString::fromLocal8Bit(keep) + QStringLiteral("/frame.png"));
        expected.save(QString::fromLocal8Bit(keep) + QStringLiteral("/expected.png"));
    }
    EXPECT_TRUE(seeked);
    // The colour conversions differ at the pattern's sharp edges; the
    // frame a second away differs far more.
    const double near = playback::rmse(frame, expected), far = playback::rmse(frame, other);
    EXPECT_LT(near, 25.0);
    EXPECT_LT(near * 1.5, far) << near << " against " << far;
    // The window draws it opaque, as a grab or a compositor sees it: the
    // player leaves the pixels' fourth byte 0.
    const QImage shown = dlg_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QSize fitted = frame.size().scaled(pane.video.size(), Qt::KeepAspectRatio);
    const QImage drawn = shown.copy(QRect(pane.video.mapTo(dlg_.get(), QPoint((pane.video.width() - fitted.width()) / 2,
                                                                              (pane.video.height() - fitted.height()) / 2)),
                                          fitted));
    int clear = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            clear += qAlpha(drawn.pixel(x, y)) != 255;
    EXPECT_EQ(clear, 0) << "of " << drawn.width() << "x" << drawn.height() << " pixels drawn";
    const QImage back = drawn.scaled(expected.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(playback::rmse(back, expected) * 1.5, playback::rmse(back, other));

    // The trackbar seeks; then to the end: "播放结束", back at 0, paused.
    pane.trackbar.setValue(90);
    pane.OnTrackbar(90);
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    EXPECT_EQ(pane.PlaybackState(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return pane.playerLabel.DrawnText() == QStringLiteral("播放结束"); }, 10000));
    EXPECT_EQ(pane.PlaybackState(), 2);
    EXPECT_EQ(pane.trackbar.value(), 0);
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    EXPECT_EQ(pane.PlaybackState(), 1);
    processEventsFor(300);
    double position = -1;
    ASSERT_TRUE(pane.video.GetPlayer()->GetPosition(&position));
    EXPECT_LT(position, 1500) << "played again from the start";
    EXPECT_EQ(PlayerLibraryLoads(), loads) << "one load for the run";
}

TEST_F(PlaybackTest, RandomBytesNamedMp4ShowTheErrorText) {
    Bytes noise(200000);
    std::uint32_t x = 12345;
    for (std::byte& b : noise) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::byte>(x >> 24);
    }
    const auto ids = addImageFiles({{u"noise.mp4", noise}});
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPreviewChildDlg& pane = dlg_->Pane();
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return pane.playerLabel.isVisible() && pane.PlaybackState() == 0; }, 10000));
    EXPECT_TRUE(pane.playerLabel.DrawnText().startsWith(QStringLiteral("当前视频格式错误")));
    EXPECT_FALSE(pane.video.GetPlayer());
}

TEST_F(PlaybackTest, APlayThatCannotStartKeepsTheViews) {
    // The device is gone: nothing to open, the text stays, state 0.
    const auto ids = addImageFiles({{u"clip.mp4", Bytes(4096, std::byte{1})}});
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPreviewChildDlg& pane = dlg_->Pane();
    CPartInfo gone;
    gone.openPath = tempPath("no-such-disk.img");
    gone.fileSysType = kFsCarved;
    StoreScanPart(gone);
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    processEventsFor(1500);
    EXPECT_EQ(pane.PlaybackState(), 0);
    EXPECT_TRUE(pane.textView.isVisible());
    EXPECT_TRUE(pane.playerLabel.isVisible());
    EXPECT_FALSE(pane.playerLabel.DrawnText().isEmpty());
}

// A played file of each kind the pane offers (a camera's stream keeps the
// .MTS name: only a primary extension gives a type): its duration as ffprobe
// gives it, then "播放结束" at its end. The camera stream's device is an
// image under a 300-byte CJK path, which reaches the library whole.
struct PlayCase {
    const char* file;
    const char* found;  // its name among the found files
    const char* make;   // ffmpeg's input and options
    bool cjkDevice;
};

class PlaybackKindsTest : public PlaybackTest, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlaybackKindsTest, PlaysForItsDurationToItsEnd) {
    const PlayCase& c = GetParam();
    const std::string media = tempPath(c.file);
    ASSERT_TRUE(playback::run(std::string("ffmpeg -y ") + c.make + " " + media));
    const double probed = playback::probedMs(media, tempPath("duration.txt"));
    ASSERT_GT(probed, 0);
    QString image = QStringLiteral("disk.img");
    if (c.cjkDevice) {
        const QString folder = QString(50, QChar(0x6062));  // 50 x 3 bytes
        image = folder + QStringLiteral("/") + folder + QStringLiteral("/disk.img");
    }
    const auto ids = addImageFiles({{QString::fromLatin1(c.found).toStdU16String(), playback::readFile(media)}}, image);
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPreviewChildDlg& pane = dlg_->Pane();
    ASSERT_TRUE(pane.playButton.isVisible()) << "type " << int(foundFileModel().GetNode(kPart, ids[0])->typeId);
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return pane.video.Duration() > 0 || pane.PlaybackState() == 0; }, 10000));
    ASSERT_EQ(pane.PlaybackState(), 1) << pane.playerLabel.DrawnText().toStdString();
    EXPECT_NEAR(pane.video.Duration(), probed, 150);
    ASSERT_TRUE(processEventsUntil([&] { return pane.playerLabel.DrawnText() == QStringLiteral("播放结束"); }, 15000));
    EXPECT_EQ(pane.PlaybackState(), 2);
    EXPECT_EQ(pane.trackbar.value(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlaybackKindsTest,
    testing::Values(PlayCase{"clip.mov", "clip.mov",
                             "-f lavfi -i testsrc=duration=2:size=160x120:rate=25 -pix_fmt yuv420p", false},
                    PlayCase{"clip.m2ts", "00001.MTS",
                             "-f lavfi -i testsrc=duration=2:size=160x120:rate=25 -f lavfi -i "
                             "sine=frequency=440:duration=2 -pix_fmt yuv420p -mpegts_m2ts_mode 1",
                             true},
                    PlayCase{"tone.mp3", "tone.mp3", "-f lavfi -i sine=frequency=440:duration=2", false}),
    [](const testing::TestParamInfo<PlayCase>& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// A rebuilt video: its pieces lie out of order on the device and the file
// starts 100 bytes into the first one. The player reads the pieces in the
// list's order from that byte on: ffmpeg's duration and frames.
TEST_F(PlaybackTest, ARebuiltVideoPlaysFromItsPiecesAndFirstByte) {
    const std::string mp4 = tempPath("clip.mp4");
    ASSERT_TRUE(playback::run("ffmpeg -y -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -pix_fmt yuv420p " + mp4));
    const double probed = playback::probedMs(mp4, tempPath("duration.txt"));
    ASSERT_GT(probed, 0);
    FileSpec video{u"2021-06-15_0854_7D0.mp4", playback::readFile(mp4)};
    const std::uint64_t first = 20;  // sectors in the first piece
    const std::uint64_t rest = (video.data.size() + 100) / 512 + 1 - first;
    video.skip = 100;
    video.pieces = {{20000, first}, {9000, rest}};  // the device's own bytes before the skip
    const auto ids = addImageFiles({video});
    ASSERT_EQ(std::memcmp(image_.data() + 9000 * 512, video.data.data() + first * 512 - 100, 64), 0);
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPreviewChildDlg& pane = dlg_->Pane();
    QTest::mouseClick(&pane.playButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return pane.video.Duration() > 0 || pane.PlaybackState() == 0; }, 10000));
    ASSERT_EQ(pane.PlaybackState(), 1) << pane.playerLabel.DrawnText().toStdString();
    EXPECT_NEAR(pane.video.Duration(), probed, 100);
    ASSERT_TRUE(processEventsUntil([&] { return pane.playerLabel.DrawnText() == QStringLiteral("播放结束"); }, 15000));
}

// The display window's table of player notices, driven by a stand-in
// library: a load starts playing (and gives the duration when it has one),
// a resume plays, an error ends playback with its text, the rest change
// nothing.
TEST_F(PlaybackTest, TheNoticeTableAsAStandInLibrarySendsIt) {
    UnloadPlayerLibrary();
    platform::setProgramFolderForTests(STANDIN_PLAYLIB_DIR);
    void* library = nullptr;
    int noticesSent = 0;  // by the cases before
    const auto ids = addImageFiles({{u"clip.mp4", Bytes(8192, std::byte{7})}});
    StartPreviewWorker();
    ASSERT_EQ(CPreviewDlg::ShowPreview(kPart, ids[0]), 1);
    ASSERT_TRUE(waitShown());
    CPreviewChildDlg& pane = dlg_->Pane();
    struct Case {
        const char* what;
        const char* notices;
        int duration;  // -1: none known
        int plays;     // Play calls the notices brought
        int state;
        QString label;  // empty: not an error
    } const cases[] = {
        {"loaded with a duration", "1524:2500:0", 2500, 1, 1, {}},
        {"loaded without one", "1524:0:0", -1, 1, 1, {}},
        {"ignored", "1525:9:9,1526:9:9,1527:9:9,1529:9:9,1530:9:9,1532:9:9,1533:9:9,1534:9:9", -1, 0, 1, {}},
        {"resumed", "1528:0:0", -1, 1, 1, {}},
        {"an error with its detail", "1524:2500:0,1531:3:1", 2500, 1, 0, QString::fromStdString(PlaybackErrorText(3, 1))},
        {"an error without", "1531:0:0", -1, 0, 0, QString::fromStdString(PlaybackErrorText(0, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("PLAYLIB_STANDIN_NOTICES", c.notices, 1);
        QTest::mouseClick(&pane.playButton, Qt::LeftButton);
        if (!library)
            library = ::dlopen((std::string(STANDIN_PLAYLIB_DIR) + "libplaylib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr) << "the stand-in is the library loaded";
        auto* calls = static_cast<std::atomic<int>*>(::dlsym(library, "standinCalls"));
        ASSERT_NE(calls, nullptr);
        const int playsBefore = calls[2], releasesBefore = calls[5];
        // The notices come from the player's thread, posted to this one; a
        // notice's handling may post once more (an error to the pane).
        const int notices = 1 + static_cast<int>(std::count(c.notices, c.notices + std::strlen(c.notices), ','));
        ASSERT_TRUE(processEventsUntil([&] { return calls[7] == noticesSent + notices; }, 10000));
        noticesSent += notices;
        ASSERT_TRUE(testing_support::runQueuedCalls(2));
        EXPECT_EQ(pane.video.Duration(), c.duration);
        EXPECT_EQ(calls[2] - playsBefore, c.plays);
        EXPECT_EQ(pane.PlaybackState(), c.state);
        if (c.label.isEmpty()) {
            EXPECT_TRUE(pane.video.GetPlayer());
        } else {
            EXPECT_EQ(pane.playerLabel.DrawnText(), c.label);
            EXPECT_TRUE(pane.playerLabel.isVisible());
            EXPECT_FALSE(pane.video.GetPlayer());
            EXPECT_FALSE(pane.video.isVisible());
            EXPECT_EQ(calls[5] - releasesBefore, 1) << "the player is released";
        }
        pane.StopPlayback();
    }
    ::unsetenv("PLAYLIB_STANDIN_NOTICES");
    pane.StopPlayback();
    UnloadPlayerLibrary();
    platform::setProgramFolderForTests("");
    if (library)
        ::dlclose(library);
}

}  // namespace
