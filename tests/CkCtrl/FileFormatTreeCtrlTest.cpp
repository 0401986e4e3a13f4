// The file-type tree: clicks on the boxes keep categories and types in step,
// a click on a label changes nothing, and only SaveTypes reaches the catalogue.
#include <gtest/gtest.h>

#include <QTest>

#include "Base/LangText.h"
#include "CkCtrl/FileFormatTreeCtrl.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "DiskScan/FileTypeCatalog.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/QtTestApp.h"

namespace {

// Category ids kDocument to kOther are the seven top-level items; kDoc sits under kDocument, and
// kJpg and kTif are photo types.
constexpr int kDocument = 6, kPhoto = 7, kOther = 12;
constexpr int kDoc = 36, kJpg = 46, kTif = 51;

// Each test gets a fresh tree over a freshly built type table, shown in a 500 by 400 host.
struct FileFormatTreeCtrlTest : testing::Test {
    QWidget host;
    CFileFormatTreeCtrl* tree = nullptr;

    void SetUp() override {
        // The types named as a Chinese installation names them.
        testing_support::LoadLanguageTexts("CN");
        BuildFileTypeTable();
        host.resize(500, 400);
        // 1083 is the control id given to the tree.
        tree = new CFileFormatTreeCtrl(&host, 1083);
        tree->setGeometry(0, 0, 500, 400);
        std::vector<QImage> images;
        // The state-image strip is cut left to right into four 16-pixel squares for the check
        // boxes.
        const QImage strip = ProgramBitmap(kBmpTreeStates);
        for (int i = 0; i < 4; ++i)
            images.push_back(strip.copy(i * 16, 0, 16, 16));
        tree->SetStateImages(images);
        tree->LoadTypes();
        // Expanding every category gives each type item a visible box that Click can hit.
        tree->expandAll();
        host.show();
    }
    // SaveTypes and SetFileTypeGroups change the shared catalogue, so it is rebuilt here and the
    // language texts are dropped before the next test.
    void TearDown() override {
        ClearLangTexts();
        BuildFileTypeTable();
    }

    // Clicks the centre of an item's state box, or, when onBox is false, a point 30 pixels right
    // of the box, on the label. Scrolling first keeps the point inside the viewport.
    void Click(int id, bool onBox = true) {
        QTreeWidgetItem* item = tree->ItemOf(id);
        ASSERT_NE(item, nullptr);
        tree->scrollToItem(item);
        const QRect box = tree->StateIconRect(item);
        const QPoint at = onBox ? box.center() : QPoint(box.right() + 30, box.center().y());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // The state the tree displays, used below as 0 unchecked, 1 checked and 2 partly.
    int Shown(int id) { return tree->ShownState(tree->ItemOf(id)); }
    // The selected value in the tree's own copy of a category, which SaveTypes later writes to the
    // catalogue.
    int Stored(int category) {
        CFileTypeGroup g;
        EXPECT_TRUE(tree->GetGroup(category, g));
        return g.selected;
    }
    int Flag(int typeId) {
        CFileTypeInfo t;
        EXPECT_TRUE(tree->GetType(typeId, t));
        return t.selected;
    }
    // Member ids of the photo category as the tree holds them.
    std::vector<int> PhotoMembers() {
        CFileTypeGroup g;
        tree->GetGroup(kPhoto, g);
        return g.typeIds;
    }
};

}  // namespace

TEST_F(FileFormatTreeCtrlTest, BuildsCategoriesInOrderWithTheirTypesLabelledByExtensions) {
    ASSERT_EQ(tree->topLevelItemCount(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(CFileFormatTreeCtrl::ItemId(tree->topLevelItem(i)), kDocument + i);
    QTreeWidgetItem* doc = tree->ItemOf(kDoc);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->parent(), tree->ItemOf(kDocument));
    // A type's label is its name, three spaces, then its extensions separated by semicolons, in
    // parentheses.
    EXPECT_EQ(doc->text(0), QString::fromUtf8("MS Office Word 或 WPS Office WPS 文档   (doc;wps)"));
    // Children follow the type ids upwards, whatever the registration order.
    QTreeWidgetItem* photos = tree->ItemOf(kPhoto);
    for (int i = 1; i < photos->childCount(); ++i)
        EXPECT_LT(CFileFormatTreeCtrl::ItemId(photos->child(i - 1)), CFileFormatTreeCtrl::ItemId(photos->child(i)));
    // Every type starts checked, so the category does too.
    EXPECT_EQ(Shown(kPhoto), 1);
    EXPECT_EQ(Shown(kJpg), 1);
}

TEST_F(FileFormatTreeCtrlTest, TypeClicksMoveTheCategoryThroughPartlyToUncheckedAndBack) {
    // Unchecking one photo type makes the category partly, both shown and stored.
    Click(kJpg);
    EXPECT_EQ(Flag(kJpg), 0);
    EXPECT_EQ(Shown(kJpg), 0);
    EXPECT_EQ(Stored(kPhoto), 2);
    EXPECT_EQ(Shown(kPhoto), 2);

    // Unchecking every other photo type leaves the category unchecked.
    for (int id : PhotoMembers())
        if (Flag(id) == 1)
            Click(id);
    // Once no member is checked, the category reads 0 in both places.
    EXPECT_EQ(Shown(kPhoto), 0);
    EXPECT_EQ(Stored(kPhoto), 0);

    Click(kTif);  // one type of an unchecked category: partly
    EXPECT_EQ(Shown(kPhoto), 2);
    for (int id : PhotoMembers())
        if (Flag(id) == 0)
            Click(id);
    EXPECT_EQ(Shown(kPhoto), 1);  // the last one: checked
}

TEST_F(FileFormatTreeCtrlTest, CategoryClickSetsAllItsTypesAndPartlyCountsAsUnchecked) {
    Click(kJpg);
    ASSERT_EQ(Shown(kPhoto), 2);
    Click(kPhoto);  // partly -> all
    EXPECT_EQ(Shown(kPhoto), 1);
    for (int id : PhotoMembers())
        EXPECT_EQ(Flag(id), 1) << id;
    EXPECT_EQ(Shown(kJpg), 1);
    Click(kPhoto);  // all -> none, children shown unchecked
    EXPECT_EQ(Shown(kPhoto), 0);
    // A category click changes its types' stored flags, not only their display.
    EXPECT_EQ(Flag(kJpg), 0);
    EXPECT_EQ(Shown(kTif), 0);
    // Other categories are untouched.
    EXPECT_EQ(Shown(kDocument), 1);
    EXPECT_EQ(Flag(kDoc), 1);
}

TEST_F(FileFormatTreeCtrlTest, LabelClickChangesNothing) {
    // Both points lie right of the box, on the label text.
    Click(kJpg, false);
    Click(kPhoto, false);
    EXPECT_EQ(Flag(kJpg), 1);
    EXPECT_EQ(Stored(kPhoto), 1);
    EXPECT_EQ(Shown(kJpg), 1);
}

TEST_F(FileFormatTreeCtrlTest, OnlySaveTypesReachesTheCatalogue) {
    // Before saving, only the tree's copy knows about the click.
    Click(kJpg);
    std::vector<CFileTypeInfo> infos;
    std::vector<CFileTypeGroup> groups;
    GetFileTypeInfos(infos, true);
    EXPECT_EQ(infos[kJpg].selected, 1) << "a click changes only the copy";

    // After SaveTypes the catalogue holds the unchecked JPG, the still-checked TIF and the photo
    // category stored as partly.
    EXPECT_EQ(tree->SaveTypes(), 177);
    GetFileTypeInfos(infos, true);
    GetFileTypeGroups(groups, true);
    EXPECT_EQ(infos[kJpg].selected, 0);
    EXPECT_EQ(infos[kTif].selected, 1);
    EXPECT_EQ(groups[kPhoto].selected, 2);
}

// Group ids 5 and 13 lie just outside the categories 6 to 12. Type ids 35, 177 and 1000 are
// refused, as are group ids -1 and 4.
TEST_F(FileFormatTreeCtrlTest, RecordAccessIsBoundedAndAnEmptyCategoryCountsAsChecked) {
    CFileTypeGroup g;
    CFileTypeInfo t;
    int state = -1;
    EXPECT_FALSE(tree->GetGroup(5, g));
    EXPECT_FALSE(tree->GetGroup(13, g));
    EXPECT_FALSE(tree->SetGroupState(-1, 1));
    EXPECT_FALSE(tree->GetType(35, t));
    EXPECT_FALSE(tree->GetType(177, t));
    EXPECT_FALSE(tree->SetTypeState(1000, 0));
    EXPECT_FALSE(tree->GetGroupState(4, state));

    std::vector<CFileTypeGroup> groups;
    GetFileTypeGroups(groups, true);
    // An Other category emptied of members and stored as unchecked is still reported checked after
    // reloading.
    groups[kOther].typeIds.clear();
    groups[kOther].selected = 0;
    // A member id outside the type table is passed over, not read.
    groups[kPhoto].typeIds.push_back(500);
    ASSERT_TRUE(SetFileTypeGroups(groups));
    // LoadTypes rereads the catalogue, replacing the tree's copies.
    tree->LoadTypes();
    ASSERT_TRUE(tree->GetGroupState(kOther, state));
    EXPECT_EQ(state, 1);
    ASSERT_TRUE(tree->GetGroupState(kPhoto, state));
    // The photo category stays checked: the extra id 500 is not counted as an unchecked member.
    EXPECT_EQ(state, 1);
}
