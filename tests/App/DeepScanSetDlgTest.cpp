// The deep-scan settings dialog: typed ranges and their messages, the
// priority range moved into the scan range, fixed option bytes, the type
// tree, and Close leaving everything as it was.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "App/DeepScanSetDlg.h"
#include "App/QtAppServices.h"
#include "Base/LangText.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/DeepScanParam.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanSession.h"
#include "Platform/Ui/Controls.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSkin.h"

namespace {

constexpr std::uint64_t kDeviceSectors = 196608;  // a 96 MiB disk
constexpr int kJpg = 46;

// Fixture for every test: each language key maps to its own name, message boxes are recorded
// instead of shown, the file-type table is rebuilt, the deep-scan settings are reset, and the scan
// part is the whole disk from LBA 0.
struct DeepScanSetDlgTest : testing::Test {
    testing_support::TestSkin skin;
    std::unique_ptr<QtAppServices> services;
    std::vector<std::string> messages;
    CPartInfo disk;

    void SetUp() override {
        InitUiFontTable();
        // Because each key maps to itself, the expected messages in the cases below are simply the
        // key names.
        for (const char* key : {"ScanLbaErr", "ScanRangeErr", "ScanSizeErr", "ParamSet"})
            SetLangText(key, key);
        services = std::make_unique<QtAppServices>();
        // Keeps only the text of each box and always answers 0; the other two strings are ignored.
        services->onShowMessage = [this](const std::string& text, const std::string&, const std::string&) {
            messages.push_back(text);
            return 0;
        };
        BuildFileTypeTable();
        ResetDeepScanParam();
        disk.displayName = "disk";
        disk.startLba = 0;
        disk.sectorCount = kDeviceSectors;
        disk.deviceSectorCount = kDeviceSectors;
        disk.deviceKind = kDevDisk;
        SetScanPart(disk);
    }
    // Settings and the file-type table are reset again, so selections toggled by one test do not
    // reach the next.
    void TearDown() override {
        services.reset();
        ResetDeepScanParam();
        BuildFileTypeTable();
        ClearLangTexts();
    }

    // A dialog over the settings the device page would give it.
    std::unique_ptr<CDeepScanSetDlg> Open(const CDeepScanParam* block = nullptr) {
        auto dlg = std::make_unique<CDeepScanSetDlg>();
        // With a block, the dialog edits its own copy and the stored settings are left as they
        // are; without one, InitDeepScanParam fills the mode-1 defaults for `disk`.
        if (block) {
            dlg->param = *block;
        } else {
            InitDeepScanParam(1, dlg->param, disk);
            ResetDeepScanParam();  // the defaults were stored by the look-up: start unset
        }
        // Create builds the pages from dlg->param, so param has to be filled before this call.
        dlg->Create();
        return dlg;
    }
    static CSkinEdit& Edit(CDeepScanSetDlg& dlg, int id) { return dlg.RangePage().Edit(id); }
    // The old text is cleared, then the new one is typed key by key, so each keystroke passes the
    // edit's own check; an invalid text can therefore raise a message at every key.
    static void Type(CDeepScanSetDlg& dlg, int id, const char* text) {
        CSkinEdit& e = Edit(dlg, id);
        e.selectAll();
        QTest::keyClick(&e, Qt::Key_Delete);
        QTest::keyClicks(&e, QString::fromLatin1(text));
    }
    static void Click(QWidget& dlg, int id) {
        // The control is looked up by id below `dlg`; a failed ASSERT ends only this helper, and
        // the test goes on.
        auto* button = qobject_cast<QAbstractButton*>(platform::ui::findControl(&dlg, id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Returns one flat list: the selected value of every file type, then of every group. Two such
    // lists compare equal only if neither table changed.
    static std::vector<int> Flags() {
        std::vector<CFileTypeInfo> infos;
        GetFileTypeInfos(infos, true);
        std::vector<int> flags;
        for (const CFileTypeInfo& i : infos)
            flags.push_back(i.selected);
        std::vector<CFileTypeGroup> groups;
        GetFileTypeGroups(groups, true);
        for (const CFileTypeGroup& g : groups)
            flags.push_back(g.selected);
        return flags;
    }
};

}  // namespace

TEST_F(DeepScanSetDlgTest, TypedRangesGiveTheirMessagesOrTheirBlock) {
    // Four texts go into the four edits. Only the first of typingMessages is compared. The want
    // fields are checked only when OK closes the dialog.
    struct Case {
        const char* what;
        const char *start, *count, *priorityStart, *priorityCount;
        std::vector<std::string> typingMessages;
        std::string okMessage;  // empty: OK closes the dialog
        std::uint64_t wantStart = 0, wantCount = 0, wantPriorityStart = 0, wantPriorityCount = 0;
    };
    // Worked limits on the 196608-sector disk. A start of 196608 is already past the last sector.
    // A count of 200000 from 100000 is cut to 196608 - 100000 = 96608. The scan range of the last
    // three cases ends at 2048 + 100000 = 102048. A priority start of 0 moves up to 2048 and keeps
    // its count. A start of 150000 becomes 102048 with count 0. A range of 100000 + 10000 keeps
    // 102048 - 100000 = 2048 sectors.
    const Case cases[] = {
        {"a letter in the start", "20a48", "100000", "2048", "0", {"ScanLbaErr"}, "ScanLbaErr", 0, 0, 0, 0},
        {"four digits of count", "2048", "9999", "2048", "0", {}, "ScanSizeErr", 0, 0, 0, 0},
        {"13 digits", "1000000000000", "100000", "0", "0", {"ScanLbaErr"}, "ScanLbaErr", 0, 0, 0, 0},
        {"a count of 0", "2048", "00000", "2048", "0", {}, "ScanSizeErr", 0, 0, 0, 0},
        {"start at the device's end", "196608", "10000", "0", "0", {}, "ScanLbaErr", 0, 0, 0, 0},
        {"count past the device's end", "100000", "200000", "100000", "0", {}, "", 100000, 96608, 100000, 0},
        {"priority before", "2048", "100000", "0", "4096", {}, "", 2048, 100000, 2048, 4096},
        {"priority after", "2048", "100000", "150000", "4096", {}, "", 2048, 100000, 102048, 0},
        {"priority across the end", "2048", "100000", "100000", "10000", {}, "", 2048, 100000, 100000, 2048},
    };
    // Settings and scan part are reset for each case, so an accepted case does not change the
    // defaults of the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetDeepScanParam();
        SetScanPart(disk);
        auto dlg = Open();
        // Cleared after Open, so only messages caused by typing are counted.
        messages.clear();
        Type(*dlg, kIdScanStartEdit, c.start);
        Type(*dlg, kIdScanCountEdit, c.count);
        Type(*dlg, kIdPriorityStartEdit, c.priorityStart);
        Type(*dlg, kIdPriorityCountEdit, c.priorityCount);
        // A message at each invalid keystroke; the first one counts here.
        if (c.typingMessages.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.front(), c.typingMessages.front());
        }
        messages.clear();
        Click(*dlg, IDOK);
        // A refused OK gives exactly one message, keeps the dialog open, stores nothing and leaves
        // the typed texts in place.
        if (!c.okMessage.empty()) {
            EXPECT_EQ(messages, std::vector<std::string>{c.okMessage});
            EXPECT_TRUE(dlg->isVisible()) << "the dialog stays open";
            EXPECT_FALSE(IsDeepScanParamSet());
            EXPECT_EQ(Edit(*dlg, kIdScanStartEdit).text(), QString::fromLatin1(c.start)) << "texts stay";
            continue;
        }
        // An accepted OK stores all four values. The scan part takes only the scan start and
        // count, and it stays a disk.
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(dlg->result(), IDOK);
        ASSERT_TRUE(IsDeepScanParamSet());
        const CDeepScanParam stored = GetDeepScanParam();
        EXPECT_EQ(stored.ScanStartLba, c.wantStart);
        EXPECT_EQ(stored.ScanSectorCount, c.wantCount);
        EXPECT_EQ(stored.PriorityStartLba, c.wantPriorityStart);
        EXPECT_EQ(stored.PrioritySectorCount, c.wantPriorityCount);
        const CPartInfo part = GetScanPart();
        EXPECT_EQ(part.startLba, c.wantStart);
        EXPECT_EQ(part.sectorCount, c.wantCount);
        EXPECT_EQ(part.deviceKind, kDevDisk);
    }
}

// The size label for 512-byte sectors: 4194304 sectors are 2 GiB. 999 sectors are 499.5 KB and
// show as 499, so the fraction is dropped. 1048576 sectors are 512 MiB.
TEST_F(DeepScanSetDlgTest, GbLabelsFollowValidTextsOnly) {
    auto dlg = Open();
    CTransparentStatic& gb = dlg->RangePage().GbLabel(kIdScanCountEdit);
    EXPECT_EQ(gb.DrawnText(), QStringLiteral("96(MB)")) << "196608 sectors: under 1 GB in MB";
    Type(*dlg, kIdScanCountEdit, "4194304");
    EXPECT_EQ(gb.DrawnText(), QStringLiteral("2(GB)"));
    Type(*dlg, kIdScanCountEdit, "999");
    EXPECT_EQ(gb.DrawnText(), QStringLiteral("499(KB)"));
    Type(*dlg, kIdScanCountEdit, "1048576");
    EXPECT_EQ(gb.DrawnText(), QStringLiteral("512(MB)")) << "512 MiB";
    // A letter in the count edit raises ScanRangeErr, not the ScanLbaErr the start edit gives, and
    // the label is not updated.
    Type(*dlg, kIdScanCountEdit, "4194304x");
    EXPECT_EQ(messages.back(), "ScanRangeErr");
    EXPECT_EQ(gb.DrawnText(), QStringLiteral("2(GB)")) << "the label keeps its last valid value";
    // The priority edits take digits only: a letter never arrives.
    messages.clear();
    Type(*dlg, kIdPriorityStartEdit, "12a3");
    EXPECT_EQ(Edit(*dlg, kIdPriorityStartEdit).text(), QStringLiteral("123"));
    EXPECT_TRUE(messages.empty());
}

// In this test, option bytes of 2 or 3 disable their box, unchecked for 2 and checked for 3, and
// OK stores them unchanged. RepairNames is the exception: its 3 leaves the box enabled, and OK
// stores whatever the box shows.
TEST_F(DeepScanSetDlgTest, FixedOptionBytesStayAndTheLastThreeFollowTheirBoxes) {
    CDeepScanParam block;
    InitDeepScanParam(1, block, disk);
    ResetDeepScanParam();
    block.ShowAllFiles = 2;       // off and fixed
    block.ScanExfat = 3;          // on and fixed
    block.ScanNtfs = 1;
    block.RepairNames = 3;        // fixed, but always taken from its box
    block.DropDuplicates = 0;
    auto dlg = Open(&block);
    CDeepScanNormalSetDlg& page = dlg->RangePage();
    EXPECT_FALSE(page.OptionBox(1083)->isEnabled());
    EXPECT_EQ(page.OptionBox(1083)->GetCheck(), 0);
    EXPECT_FALSE(page.OptionBox(1087)->isEnabled());
    EXPECT_EQ(page.OptionBox(1087)->GetCheck(), 1);
    EXPECT_TRUE(page.OptionBox(1092)->isEnabled());
    EXPECT_EQ(page.OptionBox(1092)->GetCheck(), 1);
    // The smart-scan box is hidden, and its byte is stored exactly as the block gave it.
    EXPECT_FALSE(page.OptionBox(kIdSmartScanBox)->isVisible());

    Click(page, 1086);  // NTFS analysis off
    Click(page, 1092);  // repair names off
    Click(page, 1091);  // drop duplicates on
    Click(*dlg, IDOK);
    ASSERT_EQ(dlg->result(), IDOK);
    const CDeepScanParam stored = GetDeepScanParam();
    EXPECT_EQ(stored.ShowAllFiles, 2);
    EXPECT_EQ(stored.ScanExfat, 3);
    EXPECT_EQ(stored.ScanNtfs, 0);
    EXPECT_EQ(stored.RepairNames, 0);
    EXPECT_EQ(stored.DropDuplicates, 1);
    EXPECT_EQ(stored.SmartScan, block.SmartScan);
}

TEST_F(DeepScanSetDlgTest, OkWritesTheTypeTreeAndCloseLeavesEverythingAsItWas) {
    // Snapshot taken before any dialog exists, so the Cancel check below compares against the
    // tables as SetUp left them.
    const std::vector<int> before = Flags();
    {
        auto dlg = Open();
        Type(*dlg, kIdScanStartEdit, "2048");
        // Switching to the types tab hides the range page.
        Click(*dlg, CDeepScanSetDlg::kIdTypesTab);
        EXPECT_TRUE(dlg->TypesPage().isVisible());
        EXPECT_FALSE(dlg->RangePage().isVisible());
        CFileFormatTreeCtrl& tree = dlg->TypesPage().Tree();
        QTreeWidgetItem* jpg = tree.ItemOf(kJpg);
        ASSERT_NE(jpg, nullptr);
        tree.ToggleType(jpg);
        Click(*dlg, IDCANCEL);
        EXPECT_EQ(dlg->result(), IDCANCEL);
    }
    // After Cancel, nothing is stored: the settings stay unset, the type flags are unchanged, and
    // the scan part is still the whole disk despite the typed start of 2048.
    EXPECT_FALSE(IsDeepScanParamSet());
    EXPECT_EQ(Flags(), before);
    EXPECT_EQ(GetScanPart().startLba, 0u);
    EXPECT_EQ(GetScanPart().sectorCount, kDeviceSectors);

    auto dlg = Open();
    EXPECT_TRUE(dlg->RangePage().isVisible()) << "the dialog opens on the range page";
    // The tree is toggled without opening its tab, so the change is made on a hidden page; OK
    // still writes it.
    dlg->TypesPage().Tree().ToggleType(dlg->TypesPage().Tree().ItemOf(kJpg));
    Click(*dlg, IDOK);
    ASSERT_EQ(dlg->result(), IDOK);
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    EXPECT_EQ(infos[kJpg].selected, 0);
    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, true);
    // Deselecting one type of the photo group changes that group's stored value to 2.
    EXPECT_EQ(groups[kPhotoCategoryId].selected, 2);
}

// A change made directly in the type table before the dialog opens survives an OK on a dialog
// whose types page was never shown.
TEST_F(DeepScanSetDlgTest, OkWithTheTypesPageNeverOpenedKeepsTheTypeTables) {
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    infos[kJpg].selected = 0;
    ASSERT_TRUE(SetFileTypeInfos(infos));
    const std::vector<int> before = Flags();
    auto dlg = Open();
    Click(*dlg, IDOK);
    ASSERT_EQ(dlg->result(), IDOK);
    EXPECT_EQ(Flags(), before);
}
