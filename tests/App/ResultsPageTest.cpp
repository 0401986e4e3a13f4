// The results page on the real found-files model: its views follow the
// model's messages, ticks go through the model, the count label sums them,
// the tabs, the search and the splitter; and the faults mended in the views
// (64-bit sizes, a root's record, live appends, a menu under a reload).
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <functional>

#include "App/FdrexDlg.h"
#include "App/QtAppServices.h"
#include "Base/LangText.h"
#include "Base/PartInfo.h"
#include "Base/SizeText.h"
#include "CkCtrl/ExplorerCommands.h"
#include "CkCtrl/PicListCtrl.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/SectorInfo.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FileFilter.h"
#include "Platform/Ui/Controls.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

using model_test::PartBuilder;
using testing_support::processEventsUntil;

namespace {

constexpr std::uint64_t kTiB = 1ull << 40;

// Menus answered from a script; `during` runs while the menu is open.
class MenuDouble : public platform::ui::IUiDialogs {
public:
    MenuDouble() { platform::ui::setUiDialogs(this); }
    ~MenuDouble() override { platform::ui::setUiDialogs(nullptr); }
    int messageBox(QWidget*, const QString&, const QString&, platform::ui::BoxButtons) override {
        return platform::ui::kIdOk;
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int popupMenu(QWidget*, const std::vector<platform::ui::MenuItem>& items, QPoint) override {
        menus.push_back(items);
        if (during)
            during();
        return choice;
    }
    int choice = 0;
    std::function<void()> during;
    std::vector<std::vector<platform::ui::MenuItem>> menus;
};

std::vector<int> MenuIds(const std::vector<platform::ui::MenuItem>& items) {
    std::vector<int> ids;
    for (const auto& i : items)
        ids.push_back(i.id);
    return ids;
}

class ResultsPageTest : public testing::Test {
protected:
    void SetUp() override {
        SetUpEngine();
        InitUiFontTable();
        model_test::setUpConfig(true);
        for (const char* key : {"SelAndSave", "NoFileFilter", "RenameOK", "RenameFailed", "RightClickToOpen",
                                "RightClickToRename", "RightClickToRecover", "RightClickToPreview", "SortOK",
                                "Recover", "Open", "Preview", "Rename", "ShowIcon", "RecoverDiskData",
                                "RecoverPartData", "WaitScanMinute", "DropScanResults"})
            SetLangText(key, key);
        SetLangText("SelFileCount", "%u files (%s)");
        SetLangText("WaitSortMinute", "about %u minutes");
        services_.onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            boxes.push_back(text);
            return boxAnswer;
        };
        model().Rebuild(nullptr, false);
        page_ = std::make_unique<CFdrexDlg>(nullptr, nullptr);
        page_->resize(1124, 664);
        page_->OnInitDialog();
        page_->SetView(ViewMode::ByPath);
        newScan();
    }
    void TearDown() override {
        page_.reset();
        model().Clear();
    }
    CFoundFileModel& model() { return foundFileModel(); }
    // A new scan: the views cleared, the model rebuilt.
    void newScan() {
        page_->SetPageState(1);
        page_->InitResults(1);
        model().Rebuild(nullptr, true);
    }
    // Shows a record's root in every path view, as a click on it does.
    void showRecord(std::uint32_t index) {
        QTreeWidgetItem* root = tree().FindRootItem(index);
        ASSERT_NE(root, nullptr) << index;
        tree().setCurrentItem(root);
    }
    // The id of a folder below the root of record `index`.
    std::uint32_t folderId(std::uint32_t index, std::u16string_view name) {
        std::vector<std::uint32_t> ids;
        model().GetChildIds(index, kRootNodeId, ids, true);
        for (std::uint32_t id : ids)
            if (model().GetNode(index, id)->name == name)
                return id;
        return 0;
    }
    // The scan handler's end: the results are in.
    void scanEnds() {
        page_->SetPageState(2);
        page_->DisableViews();
        page_->ShowResults();
        page_->OnBnClickedListView();
        QApplication::processEvents();
    }
    CFdrDlg& view(ViewMode mode) { return *page_->ViewOf(mode); }
    // A control of the page itself (the strip inside it has ids of its own).
    QWidget* pageControl(int id) {
        for (QWidget* w : page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (platform::ui::controlId(w) == id)
                return w;
        return nullptr;
    }
    CExplorerListCtrl& list(ViewMode mode = ViewMode::ByPath) { return view(mode).List(); }
    CExplorerTreeCtrl& tree(ViewMode mode = ViewMode::ByPath) { return view(mode).Tree(); }
    std::vector<QString> names(CExplorerListCtrl& l) {
        std::vector<QString> out;
        for (int r = 0; r < static_cast<int>(l.ShownIds().size()); ++r)
            out.push_back(l.RowText(r, 0));
        return out;
    }
    int rowOf(CExplorerListCtrl& l, const QString& name) {
        for (int r = 0; r < static_cast<int>(l.ShownIds().size()); ++r)
            if (l.RowText(r, 0) == name)
                return r;
        return -1;
    }
    void clickTick(CExplorerListCtrl& l, int row) {
        l.scrollTo(l.model()->index(row, 0));
        QTest::mouseClick(l.viewport(), Qt::LeftButton, {}, l.CheckBoxRect(row).center());
    }

    testing_support::TestSkin skin_;
    QtAppServices services_;
    std::vector<std::string> boxes;
    std::int32_t boxAnswer = 0;
    std::unique_ptr<CFdrexDlg> page_;
};

// A volume as users have them: folders, CJK names, a sparse 3 TiB file.
PartBuilder PhotoVolume() {
    PartBuilder b("DATA");
    const std::uint32_t dcim = b.folder(kRootNodeId, u"DCIM");
    b.file(dcim, u"DSC_0002.jpg", 2048, model_test::day(2021, 6, 1), model_test::day(2021, 6, 2));
    b.file(dcim, u"DSC_0001.jpg", 1524, model_test::day(2021, 6, 1), model_test::day(2021, 6, 3));
    b.file(dcim, u"照片.jpg", 700);
    b.file(kRootNodeId, u"big.vhd", 3 * kTiB);
    b.file(kRootNodeId, u"empty.txt", 0);
    b.file(kRootNodeId, u"报告.docx", 5000);
    return b;
}

}  // namespace

TEST(ExplorerListCtrlTest, SizesInKbFollowTheRoundingRuleIn64Bits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "      0 KB"},          {1, "      1 KB"},          {1023, "      1 KB"},
        {1024, "      1 KB"},       {1024 + 499, "      1 KB"}, {1024 + 500, "      2 KB"},
        {2047, "      2 KB"},       {10 * 1024 * 1024, "  10240 KB"},
        {3 * kTiB, "3221225472 KB"},  // past 2 TiB: no 32-bit wrap
    };
    for (auto [size, text] : cases)
        EXPECT_EQ(CExplorerListCtrl::FormatNodeSize(size), text) << size;
}

TEST_F(ResultsPageTest, AVolumeShowsItsRootTicksSumAndTheTreeFollows) {
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    scanEnds();
    EXPECT_EQ(page_->PageState(), 3);

    // Nothing carved: the volume is the one root, by its title, and the
    // list shows it from the start (no empty "00 (0 files)" record first).
    ASSERT_EQ(tree().topLevelItemCount(), 1);
    EXPECT_EQ(tree().GetItemPart(tree().topLevelItem(0)), kFirstPartitionIndex);
    std::string title;
    model().GetPartTitle(kFirstPartitionIndex, title);
    EXPECT_EQ(tree().topLevelItem(0)->text(0).toStdString(), title);
    EXPECT_EQ(list().ShownPart(), kFirstPartitionIndex);
    // A click on the volume's root shows it in the list, sorted by name.
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {},
                      tree().visualItemRect(tree().topLevelItem(0)).center());
    EXPECT_EQ(list().ShownPart(), kFirstPartitionIndex);
    EXPECT_EQ(names(list()), (std::vector<QString>{"DCIM (3 files)", "big.vhd", "empty.txt", "报告.docx"}));
    const int big = rowOf(list(), "big.vhd");
    EXPECT_EQ(list().RowText(big, 1), "3221225472 KB");
    EXPECT_EQ(page_->CountLabel(), "SelAndSave");

    // An empty file ticked alone keeps the plain text.
    clickTick(list(), rowOf(list(), "empty.txt"));
    EXPECT_EQ(list().RowCheckState(rowOf(list(), "empty.txt")), kCheckOn);
    EXPECT_EQ(page_->CountLabel(), "SelAndSave");

    // Ticking the folder ticks its files; the label sums them.
    clickTick(list(), rowOf(list(), "DCIM (3 files)"));
    EXPECT_EQ(page_->SelectedCount(), 4u);
    EXPECT_EQ(page_->SelectedBytes(), 2048u + 1524 + 700);
    EXPECT_EQ(page_->CountLabel().toStdString(), "4 files (" + FormatByteSize(4272) + ")");
    // The root shows partly ticked, the folder item ticked.
    QTreeWidgetItem* root = tree().topLevelItem(0);
    EXPECT_EQ(CExplorerTreeCtrl::ItemStateImage(root), kCheckPartly + 1);
    ASSERT_GE(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), "DCIM (3 files)");
    EXPECT_EQ(CExplorerTreeCtrl::ItemStateImage(root->child(0)), kCheckOn + 1);

    // A click on the folder's tick in the tree unticks it through the model,
    // once: the tree does not toggle a check state of its own.
    const QRect tick = tree().TickRect(root->child(0));
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, tick.center());
    EXPECT_EQ(page_->SelectedCount(), 1u);
    EXPECT_EQ(CExplorerTreeCtrl::ItemStateImage(root->child(0)), kCheckNone + 1);
    EXPECT_EQ(tree().currentItem(), root->child(0));
    // Selecting the folder showed it in the list; Space ticks a row.
    EXPECT_EQ(list().ShownFolder(), root->child(0)->data(0, CExplorerTreeCtrl::kNodeRole).toUInt());
    EXPECT_EQ(names(list()), (std::vector<QString>{"DSC_0001.jpg", "DSC_0002.jpg", "照片.jpg"}));
    list().setFocus();
    list().setCurrentIndex(list().model()->index(0, 0));
    QTest::keyClick(&list(), Qt::Key_Space);
    EXPECT_EQ(list().RowCheckState(0), kCheckOn);
    EXPECT_EQ(CExplorerTreeCtrl::ItemStateImage(root->child(0)), kCheckPartly + 1);
}

TEST_F(ResultsPageTest, TimesTheMediumDoesNotGiveShowEmptyAndSortFirst) {
    PartBuilder b = PhotoVolume();
    b.file(kRootNodeId, u"late.txt", 10, model_test::day(2044, 1, 1), model_test::day(2107, 12, 31));
    model().AddParsedPart(b.part, nullptr, true);
    scanEnds();
    model().OpenFolder(kFirstPartitionIndex, kRootNodeId);
    // A folder without a time shows none in both columns, not 1900-01-01.
    const int dcim = rowOf(list(), "DCIM (3 files)");
    ASSERT_GE(dcim, 0);
    EXPECT_EQ(list().RowText(dcim, 2), "");
    EXPECT_EQ(list().RowText(dcim, 3), "");
    const int late = rowOf(list(), "late.txt");
    EXPECT_EQ(list().RowText(late, 2), "2044-01-01 12:00:00");
    EXPECT_EQ(list().RowText(late, 3), "2107-12-31 12:00:00");

    model().OpenFolder(kFirstPartitionIndex, folderId(kFirstPartitionIndex, u"DCIM"));
    for (int column : {2, 3}) {
        list().SortByColumn(column);
        ASSERT_TRUE(list().SortAscending());
        EXPECT_EQ(names(list()), (std::vector<QString>{"照片.jpg", "DSC_0002.jpg", "DSC_0001.jpg"})) << column;
        EXPECT_EQ(list().RowText(0, column), "");
    }
}

TEST_F(ResultsPageTest, HeaderClicksSortAndBigFoldersLoadUnsorted) {
    // Names given in reverse: sorted by name is the reverse of the model's order.
    auto folderOf = [](int count) {
        PartBuilder b("BIG");
        const std::uint32_t f = b.folder(kRootNodeId, u"many");
        for (int i = count - 1; i >= 0; --i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%06d.bin", i);
            b.file(f, utf8ToUtf16(name), static_cast<std::uint64_t>(i) * 7 % 5000);
        }
        return b;
    };
    for (int count : {9999, 10000}) {
        SCOPED_TRACE(count);
        newScan();
        PartBuilder b = folderOf(count);
        model().AddParsedPart(b.part, nullptr, true);
        scanEnds();
        model().OpenFolder(kFirstPartitionIndex, folderId(kFirstPartitionIndex, u"many"));
        ASSERT_EQ(list().ShownIds().size(), static_cast<std::size_t>(count));
        const bool sorted = count < 10000;
        EXPECT_EQ(list().RowText(0, 0), sorted ? "f000000.bin" : QStringLiteral("f%1.bin").arg(count - 1, 6, 10, QChar('0')));
        EXPECT_EQ(list().SortColumn(), sorted ? 0 : -1);
    }
    // Name ascending, then descending; size ascending is python's sorted().
    list().SortByColumn(0);
    EXPECT_EQ(list().RowText(0, 0), "f000000.bin");
    EXPECT_TRUE(list().SortAscending());
    QTest::mouseClick(list().Header()->viewport(), Qt::LeftButton, {},
                      QPoint(list().Header()->sectionViewportPosition(0) + 20, 5));
    EXPECT_FALSE(list().SortAscending());
    EXPECT_EQ(list().RowText(0, 0), "f009999.bin");
    list().SortByColumn(1);
    std::vector<std::uint64_t> sizes;
    for (std::uint32_t id : list().ShownIds())
        sizes.push_back(model().GetNode(kFirstPartitionIndex, id)->size);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_TRUE(boxes.empty()) << "10000 rows sort without the wait message";
}

TEST_F(ResultsPageTest, SortingOver110000RowsTellsTheWait) {
    // One file at a time, as the scan hands over each file it completes;
    // the list shows the folder while it grows.
    model().AddFoundFile(46, nullptr, 0x1000, 4096);  // jpg
    model().OpenFolder(kCarvedRecordIndex, 46);
    ASSERT_EQ(list().ShownIds().size(), 1u);
    for (std::uint64_t i = 1; i < 110000; ++i)
        model().AddFoundFile(46, nullptr, 0x1000 + i * 8, 4096 + i);
    ASSERT_EQ(list().ShownIds().size(), 110000u);
    EXPECT_EQ(list().RowText(109999, 1).toStdString(), CExplorerListCtrl::FormatNodeSize(4096 + 109999));
    scanEnds();
    // Opened again: a folder this big loads unsorted.
    model().OpenFolder(kCarvedRecordIndex, kRootNodeId);
    model().OpenFolder(kCarvedRecordIndex, 46);
    ASSERT_EQ(list().ShownIds().size(), 110000u);
    EXPECT_EQ(list().SortColumn(), -1);
    boxes.clear();
    list().SortByColumn(0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"about 11 minutes", "SortOK"}));
}

TEST_F(ResultsPageTest, LiveCarvedFilesAppendBehindTheUsersOrderUnderRecordThreesOwnRoot) {
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    auto carve = [&](std::uint64_t first, int count) {
        std::vector<CSectorInfo> found;
        for (int i = 0; i < count; ++i) {
            CSectorInfo s;
            s.typeId = 46;
            s.result = 5;
            s.lba = first + static_cast<std::uint64_t>(i) * 16;
            s.size = 1000 + static_cast<std::uint64_t>(i);
            found.push_back(s);
        }
        model().AddDeepScanResults(found);
        QApplication::processEvents();
    };
    carve(0x100, 5);
    // Record 3 gets its own root, first; the partition's root is untouched.
    QTreeWidgetItem* carvedRoot = tree().FindRootItem(kCarvedRecordIndex);
    ASSERT_NE(carvedRoot, nullptr);
    EXPECT_EQ(tree().indexOfTopLevelItem(carvedRoot), 0);
    QTreeWidgetItem* partRoot = tree().FindRootItem(kFirstPartitionIndex);
    ASSERT_NE(partRoot, nullptr);
    const int partChildren = partRoot->childCount();

    model().OpenFolder(kCarvedRecordIndex, 46);
    ASSERT_EQ(list().ShownIds().size(), 5u);
    list().SortByColumn(0);
    list().SortByColumn(0);  // descending
    const std::vector<std::uint32_t> before = list().ShownIds();
    carve(0x10000, 3);
    const std::vector<std::uint32_t>& after = list().ShownIds();
    ASSERT_EQ(after.size(), 8u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "the user's order stays";
    EXPECT_EQ(list().SortColumn(), 0);
    EXPECT_EQ(partRoot->childCount(), partChildren);
    EXPECT_EQ(tree().FindRootItem(kFirstPartitionIndex), partRoot);
}

TEST_F(ResultsPageTest, TheCarvedRecordShowsWithItsFirstFile) {
    // A new scan: record 3 is there but empty, so no root yet.
    EXPECT_EQ(tree().topLevelItemCount(), 0);
    std::vector<CSectorInfo> found(2);
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i].typeId = 46;
        found[i].result = 5;
        found[i].lba = 0x200 + i * 16;
        found[i].size = 3000;
    }
    model().AddDeepScanResults(found);
    QApplication::processEvents();
    // The first carved files give record 3 its root, and as the only root
    // every path view shows it.
    ASSERT_EQ(tree().topLevelItemCount(), 1);
    EXPECT_EQ(tree().GetItemPart(tree().topLevelItem(0)), kCarvedRecordIndex);
    EXPECT_EQ(list().ShownPart(), kCarvedRecordIndex);
    EXPECT_EQ(list().ShownFolder(), kRootNodeId);
    EXPECT_EQ(list().ShownIds().size(), 1u) << "the jpg type folder";
    // A volume found later goes after it; the list stays where it is.
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    ASSERT_EQ(tree().topLevelItemCount(), 2);
    EXPECT_EQ(tree().GetItemPart(tree().topLevelItem(1)), kFirstPartitionIndex);
    EXPECT_EQ(list().ShownPart(), kCarvedRecordIndex);
    scanEnds();
    ASSERT_EQ(tree().topLevelItemCount(), 2);
    EXPECT_EQ(tree().GetItemPart(tree().topLevelItem(0)), kCarvedRecordIndex);
}

// At the end of an ordinary scan, the camera-video fragments of record 3's
// folder 201 are reported, with no box, when there are at least four of them
// and they are at least half of fragments and MOV files together (halves
// rounded down). No scan mode fills that folder; it is filled here by hand.
TEST_F(ResultsPageTest, CameraFragmentsAreReportedWhenTheyAreHalfTheVideos) {
    struct Case {
        std::uint32_t fragments, movs;
        const char* report;  // "": none
    };
    const Case cases[] = {
        {0, 4, ""},  // no folder 201
        {3, 0, ""},
        {4, 0, "Find Canon fragment: 4 / 4"},
        {4, 5, "Find Canon fragment: 4 / 9"},  // 9 / 2 = 4
        {4, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fragments << " fragments, " << c.movs << " MOV files");
        newScan();
        boxes.clear();
        testing_support::RecordingReportSink sink;
        for (std::uint32_t i = 0; i < c.movs; ++i) {
            CFileNode mov;
            InitNamedNode(mov, 67, u"v" + utf8ToUtf16(std::to_string(i)) + u".mov", kKindFile);
            model().AddFragmentResult(mov);
            FreeFileNode(&mov);
        }
        if (c.fragments > 0)
            model().Exclusive([&](ModelCore& core, ModelOutbox&) {
                CPartInfo carved;
                core.GetPart(kCarvedRecordIndex, carved);
                AddFolderNode(carved, kKindFolder, kRootNodeId, 201, u"fragments", true);
                for (std::uint32_t i = 0; i < c.fragments; ++i)
                    AddFolderNode(carved, kKindFile, 201, 0, u"piece", true);
                return true;
            });
        scanEnds();
        std::vector<std::string> reports;
        for (const testing_support::ReportEvent& e : sink.events())
            if (e.code == 25 || e.code == 26)
                reports.push_back(e.text);
        EXPECT_EQ(reports, *c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
        EXPECT_TRUE(boxes.empty()) << testing::PrintToString(boxes);
    }
}

TEST_F(ResultsPageTest, ARenamedRootStillTicksItsRecord) {
    PartBuilder first = PhotoVolume();
    PartBuilder second("OTHER");
    second.file(kRootNodeId, u"a.txt", 100);
    model().AddParsedPart(first.part, nullptr, true);
    model().AddParsedPart(second.part, nullptr, true);
    scanEnds();
    QTreeWidgetItem* root = tree().FindRootItem(kFirstPartitionIndex + 1);
    ASSERT_NE(root, nullptr);
    root->setText(0, "12 renamed");  // a title that no longer names the record
    ASSERT_FALSE(tree().TickRect(root).isEmpty()) << "a root shows its tick from the start";
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, tree().TickRect(root).center());
    CheckState state = kCheckNone;
    ASSERT_TRUE(model().GetCheckState(kFirstPartitionIndex + 1, kRootNodeId, state));
    EXPECT_EQ(state, kCheckOn);
    ASSERT_TRUE(model().GetCheckState(kFirstPartitionIndex, kRootNodeId, state));
    EXPECT_EQ(state, kCheckNone);
    EXPECT_EQ(page_->SelectedCount(), 1u);
}

TEST_F(ResultsPageTest, MenuCommandsActOnTheClickedNodeAndForgetItOnAReload) {
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    scanEnds();
    showRecord(kFirstPartitionIndex);
    MenuDouble menus;
    std::uint32_t renamed = 0;
    services_.onRunRenameDlg = [&](std::uint32_t, std::uint32_t id, std::string& name, ViewHandle) {
        renamed = id;
        name = "renamed.vhd";
        return true;
    };
    const int big = rowOf(list(), "big.vhd");
    const QPoint at = list().visualRect(list().model()->index(big, 0)).center();
    menus.choice = kCmdRename;
    QTest::mouseClick(list().viewport(), Qt::RightButton, {}, at);
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_EQ(MenuIds(menus.menus[0]), (std::vector<int>{kCmdShowIcon, kCmdRecover, kCmdOpen, kCmdPreview, kCmdRename}));
    EXPECT_EQ(renamed, list().ShownIds()[static_cast<std::size_t>(big)]);
    EXPECT_EQ(list().RowText(big, 0), "renamed.vhd");
    EXPECT_EQ(boxes.back(), "RenameOK");

    // A folder's menu has no Preview; Open opens it in every view.
    menus.choice = kCmdOpen;
    const int dcim = rowOf(list(), "DCIM (3 files)");
    QTest::mouseClick(list().viewport(), Qt::RightButton, {}, list().visualRect(list().model()->index(dcim, 0)).center());
    EXPECT_EQ(MenuIds(menus.menus.back()), (std::vector<int>{kCmdShowIcon, kCmdRecover, kCmdOpen, kCmdRename}));
    EXPECT_EQ(names(list()), (std::vector<QString>{"DSC_0001.jpg", "DSC_0002.jpg", "照片.jpg"}));
    ASSERT_NE(tree().currentItem(), nullptr);
    EXPECT_EQ(tree().currentItem()->text(0), "DCIM (3 files)");

    // The folder is reloaded while the menu is open: Open then finds no node.
    boxes.clear();
    menus.during = [&] { model().OpenFolder(kFirstPartitionIndex, kRootNodeId); };
    QTest::mouseClick(list().viewport(), Qt::RightButton, {}, list().visualRect(list().model()->index(0, 0)).center());
    EXPECT_EQ(boxes, (std::vector<std::string>{"RightClickToOpen"}));
    menus.during = nullptr;

    // A right click below the rows: the menu comes, its commands refuse.
    menus.choice = kCmdRename;
    QTest::mouseClick(list().viewport(), Qt::RightButton, {}, QPoint(50, list().viewport()->height() - 3));
    EXPECT_EQ(boxes.back(), "RightClickToRename");
    // The tree shows no menu below its items.
    const std::size_t shown = menus.menus.size();
    QTest::mouseClick(tree().viewport(), Qt::RightButton, {}, QPoint(20, tree().viewport()->height() - 3));
    EXPECT_EQ(menus.menus.size(), shown);

    // Show icons switches every view to the thumbnails.
    menus.choice = kCmdShowIcon;
    QTest::mouseClick(list().viewport(), Qt::RightButton, {}, QPoint(50, 40));
    for (ViewMode mode : {ViewMode::ByPath, ViewMode::FilterResult, ViewMode::ByType, ViewMode::ByCreationTime,
                          ViewMode::ByModificationTime})
        EXPECT_TRUE(view(mode).List().isHidden()) << static_cast<int>(mode);
}

// Counts the mouse presses that reach a widget (a press the view kept to
// itself never does).
class PressCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
    int presses = 0;
};

TEST_F(ResultsPageTest, AThumbnailsRightClickOpensTheFileMenuAndGoesNoFurther) {
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    scanEnds();
    showRecord(kFirstPartitionIndex);
    MenuDouble menus;
    menus.choice = kCmdShowIcon;
    QTest::mouseClick(list().viewport(), Qt::RightButton, {}, QPoint(50, 40));
    CPicListCtrl& pics = view(ViewMode::ByPath).ThumbnailView();
    ASSERT_TRUE(pics.isVisible());
    ASSERT_FALSE(pics.ShownIds().empty());

    // The main window opens its own menu on a right click that reaches it.
    PressCounter window;
    page_->installEventFilter(&window);
    menus.choice = 0;
    const std::size_t before = menus.menus.size();
    QTest::mouseClick(pics.viewport(), Qt::RightButton, {}, pics.CellRect(0).center());
    ASSERT_EQ(menus.menus.size(), before + 1);
    const std::vector<int> ids = MenuIds(menus.menus.back());
    EXPECT_NE(std::find(ids.begin(), ids.end(), CPicListCtrl::kIdRecover), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), CPicListCtrl::kIdOpen), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), CPicListCtrl::kIdRename), ids.end());
    EXPECT_EQ(window.presses, 0) << "the press stays with the thumbnails";
    page_->removeEventFilter(&window);
}

TEST_F(ResultsPageTest, TabsSearchAndTheFillingKeepToTheModel) {
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    page_->SetPageState(2);
    page_->DisableViews();
    for (int id : {kIdResByPath, kIdResSearch, kIdResByType, kIdResRecover}) {
        auto* w = pageControl(id);
        ASSERT_NE(w, nullptr) << id;
        EXPECT_FALSE(w->isEnabled()) << id;
    }
    EXPECT_FALSE(list().isEnabled());
    page_->ShowResults();
    EXPECT_TRUE(pageControl(kIdResSearch)->isEnabled());
    EXPECT_TRUE(list().isEnabled());

    // The type tab shows the type record; clicking it again changes nothing.
    QTest::mouseClick(static_cast<QAbstractButton*>(pageControl(kIdResByType)),
                      Qt::LeftButton);
    EXPECT_EQ(page_->View(), ViewMode::ByType);
    EXPECT_TRUE(view(ViewMode::ByType).isVisible());
    EXPECT_FALSE(view(ViewMode::ByPath).isVisible());
    EXPECT_EQ(tree(ViewMode::ByType).topLevelItemCount(), 1);
    EXPECT_EQ(tree(ViewMode::ByType).GetItemPart(tree(ViewMode::ByType).topLevelItem(0)), kClassPartBase);

    // Search "DSC jpg": the filter view shows what matches both words.
    auto search = [&](const char* keyword) {
        services_.onRunFileFilterDlg = [keyword](ViewHandle) {
            CFileFilter f;
            GetFileFilter(f);
            f.keyword = keyword;
            SetFileFilter(f);
            return true;
        };
        boxes.clear();
        page_->OnBnClickedSearch();
    };
    search("DSC jpg");
    EXPECT_EQ(page_->View(), ViewMode::FilterResult);
    ASSERT_GE(tree(ViewMode::FilterResult).topLevelItemCount(), 1);
    EXPECT_EQ(tree(ViewMode::FilterResult).GetItemPart(tree(ViewMode::FilterResult).topLevelItem(0)),
              kFirstPartitionIndex);
    model().OpenFolder(kFirstPartitionIndex, folderId(kFirstPartitionIndex, u"DCIM"));
    EXPECT_EQ(names(list(ViewMode::FilterResult)), (std::vector<QString>{"DSC_0001.jpg", "DSC_0002.jpg"}));
    // Again from the search view: the ticks are recomputed and shown.
    clickTick(list(ViewMode::FilterResult), 0);
    search("DSC_0001");
    EXPECT_EQ(page_->View(), ViewMode::FilterResult);
    EXPECT_TRUE(boxes.empty());
    // No match: the message, and the previous view stays.
    page_->SetView(ViewMode::ByPath);
    search("nothing-like-this");
    EXPECT_EQ(boxes, (std::vector<std::string>{"NoFileFilter"}));
    EXPECT_EQ(page_->View(), ViewMode::ByPath);
    EXPECT_EQ(model().GetViewMode(), ViewMode::ByPath);
}

TEST_F(ResultsPageTest, TheSplitterKeepsBothSidesOnTheView) {
    CFdrDlg& v = view(ViewMode::ByPath);
    v.resize(600, 300);
    EXPECT_FALSE(v.SetSplitterX(6));
    EXPECT_EQ(v.SplitterX(), 330);
    EXPECT_TRUE(v.SetSplitterX(7));
    EXPECT_TRUE(v.SetSplitterX(593));
    EXPECT_GE(v.List().width(), 0);
    EXPECT_FALSE(v.SetSplitterX(594));
    // A drag released where it started leaves the tree as it was.
    v.SetSplitterX(200);
    const QPoint gap(v.Tree().geometry().right() + 3, 50);
    ASSERT_TRUE(v.HitTestSplitter(gap));
    QTest::mousePress(&v, Qt::LeftButton, {}, gap);
    QTest::mouseRelease(&v, Qt::LeftButton, {}, gap);
    EXPECT_EQ(v.SplitterX(), 200);
    QTest::mousePress(&v, Qt::LeftButton, {}, gap);
    QTest::mouseMove(&v, QPoint(260, 50));
    QTest::mouseRelease(&v, Qt::LeftButton, {}, QPoint(260, 50));
    EXPECT_EQ(v.SplitterX(), 260);
}

TEST_F(ResultsPageTest, TheTitleNamesWhatIsScanned) {
    struct Case {
        std::uint64_t sectors, deviceSectors;
        std::uint32_t mode;
        const char* title;
    };
    const Case cases[] = {
        {1000, 1000, 1, "RecoverDiskData USB stick"},
        {400, 1000, 1, "RecoverPartData USB stick"},
        {400, 1000, 8, "RecoverPartData Recycle Bin"},
    };
    for (const Case& c : cases) {
        CPartInfo part;
        part.displayName = "USB stick";
        part.sectorCount = c.sectors;
        part.deviceSectorCount = c.deviceSectors;
        part.recoveryMode = c.mode;
        StoreScanPart(part);
        page_->InitResults(1);
        EXPECT_EQ(page_->Title().toStdString(), c.title);
    }
    StoreScanPart(CPartInfo{});
}

TEST_F(ResultsPageTest, BackAsksWhileTheScanRuns) {
    platform::StatusWord& state = services_.ScanState();
    state = platform::kStatusRunning;
    boxAnswer = 1;  // Yes: keep scanning
    page_->OnBnClickedBack();
    EXPECT_EQ(boxes, (std::vector<std::string>{"WaitScanMinute"}));
    EXPECT_EQ(state.load(), platform::kStatusRunning);
    boxAnswer = 0;
    page_->OnBnClickedBack();
    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    // After a scan that found nothing no question: a finished scan keeps its state.
    boxes.clear();
    state = platform::kStatusFinished;
    page_->OnBnClickedBack();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(state.load(), platform::kStatusFinished);
}

TEST_F(ResultsPageTest, BackAsksBeforeItDropsResultsThatHoldFiles) {
    PartBuilder b = PhotoVolume();
    model().AddParsedPart(b.part, nullptr, true);
    scanEnds();
    EXPECT_EQ(page_->FoundFileCount(), 6u);
    platform::StatusWord& state = services_.ScanState();
    // Paused: No keeps the scan as it is, Yes stops it.
    state = platform::kStatusPaused;
    boxAnswer = 0;
    page_->OnBnClickedBack();
    EXPECT_EQ(boxes, (std::vector<std::string>{"DropScanResults"}));
    EXPECT_EQ(state.load(), platform::kStatusPaused);
    boxAnswer = 1;
    page_->OnBnClickedBack();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(state.load(), platform::kStatusStopRequested);
    // Finished: asked the same.
    boxes.clear();
    state = platform::kStatusFinished;
    page_->OnBnClickedBack();
    EXPECT_EQ(boxes, (std::vector<std::string>{"DropScanResults"}));
}
