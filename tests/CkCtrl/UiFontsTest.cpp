// The UI font table: face choice and heights by name.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "CkCtrl/UiFonts.h"

namespace {
// The font functions work on shared state. TearDown therefore drops the test faces, detects this
// machine's faces again and rebuilds the table for whatever test runs next.
struct FontsTest : testing::Test {
    void TearDown() override {
        SetUiFacesForTests({});
        DetectUiFaces();
        InitUiFontTable();
    }
};
}  // namespace

TEST_F(FontsTest, FaceAndHeightsFollowTheInstalledFaces) {
    struct Case {
        UiFaceFlags flags;
        const char* face;
        int desc, minBtn;
    };
    // Times New Roman and MS Shell Dlg give 15 for both names, and the other faces give 19 and 17.
    // MenuBig stays 32 whatever the face.
    for (const Case& c : {Case{{false, false, true, false}, "Times New Roman", 15, 15},
                          Case{{false, true, false, false}, "微软雅黑", 19, 17},
                          Case{{true, true, true, false}, "Microsoft YaHei", 19, 17},
                          Case{{false, false, true, true}, "WenQuanYi Micro Hei", 19, 17},
                          Case{{}, "MS Shell Dlg", 15, 15}}) {
        SetUiFacesForTests(c.flags);
        EXPECT_EQ(SelectUiFace(), QString::fromUtf8(c.face));
        InitUiFontTable();
        SetUiFacesForTests(c.flags);  // keep the case's faces, not this machine's
        EXPECT_EQ(GetUiFontHeight("Desc"), c.desc);
        EXPECT_EQ(GetUiFontHeight("MinBtn"), c.minBtn);
        EXPECT_EQ(GetUiFontHeight("MenuBig"), 32);
    }
    // After the loop the MS Shell Dlg table is current, where Desc is 15. These 19s show that a
    // lowercase name does not match and an unknown name gets 19.
    EXPECT_EQ(GetUiFontHeight("desc"), 19);
    EXPECT_EQ(GetUiFontHeight("Nothing"), 19);
}

TEST_F(FontsTest, FontsAreMadeAtTheirCellHeight) {
    InitUiFontTable();
    // Every font must fit its cell: its metrics height is at most the table height of its name.
    for (const char* name : {"Desc", "MenuNom", "Banner"})
        EXPECT_LE(QFontMetrics(CreateUiFont(name)).height(), GetUiFontHeight(name)) << name;
    EXPECT_EQ(GuideBtnFont().pixelSize(), CreateUiFont("GuideBtn").pixelSize());
}
