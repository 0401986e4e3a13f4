// File-type icons for the thumbnail cells: one lookup per extension in any
// letter case, none for a name without one, icons centred with offsets
// truncated toward zero, our own icons where no theme answers. Writes an
// icon sheet into the build folder to look at.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>

#include "FileModel/Preview/SysIcon.h"

namespace {

QImage blankSurface(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(SysIconTest, OneLookupPerExtensionInAnyCase) {
    CSysIcon icons;
    EXPECT_EQ(icons.IconWidth(), 48);
    EXPECT_EQ(icons.IconHeight(), 48);
    ASSERT_GE(icons.FolderIndex(), 0);
    ASSERT_GE(icons.DefaultFileIndex(), 0);
    EXPECT_NE(icons.FolderIndex(), icons.DefaultFileIndex());

    const int jpg = icons.IndexOf(u"PHOTO.JPG");
    EXPECT_EQ(icons.IndexOf(u"other.jpg"), jpg);
    EXPECT_EQ(icons.IndexOf(u"x.Jpg"), jpg);
    EXPECT_EQ(icons.ExtensionCount(), 1u);
    EXPECT_EQ(icons.ThemeLookups(), 1);

    // No dot: the default file icon, the theme is not asked.
    EXPECT_EQ(icons.IndexOf(u"README"), icons.DefaultFileIndex());
    EXPECT_EQ(icons.ThemeLookups(), 1);
    EXPECT_EQ(icons.ExtensionCount(), 1u);

    // The installed theme knows pictures: not the plain file icon.
    EXPECT_NE(jpg, icons.DefaultFileIndex());
    // Extensions of one icon share its entry: a second picture type adds
    // no image; an extension nobody knows is asked about once.
    const int images = icons.ImageCount();
    EXPECT_EQ(icons.IndexOf(u"b.jpeg"), jpg);
    EXPECT_EQ(icons.ImageCount(), images);
    const int unknown = icons.IndexOf(u"a.qqqzz");
    EXPECT_EQ(icons.IndexOf(u"b.QQQZZ"), unknown);
    EXPECT_EQ(icons.ThemeLookups(), 3);
}

TEST(SysIconTest, IconsAreCentredWithOffsetsTruncatedTowardZero) {
    CSysIcon icons;
    const int index = icons.FolderIndex();
    struct Case {
        QRect rect;
        QPoint at;  // where the icon's corner must land
    };
    const Case cases[] = {
        {QRect(0, 0, 100, 80), QPoint(26, 16)},
        {QRect(40, 40, 20, 20), QPoint(26, 26)},  // smaller than the icon: (20 - 48) / 2 = -14
        {QRect(40, 40, 21, 19), QPoint(27, 26)},  // -27 / 2 = -13 and -29 / 2 = -14, toward zero
        {QRect(5, 7, 48, 48), QPoint(5, 7)},
    };
    for (const Case& c : cases) {
        QImage drawn = blankSurface(120, 120);
        {
            QPainter p(&drawn);
            icons.DrawIndex(c.rect, &p, index);
        }
        QImage expected = blankSurface(120, 120);
        {
            QPainter p(&expected);
            p.drawImage(c.at, icons.Image(index));
        }
        EXPECT_EQ(drawn, expected) << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
                                   << c.rect.height();
    }

    // Nothing for an index outside the list, no painter or no name.
    const QImage untouched = blankSurface(120, 120);
    QImage drawn = untouched;
    {
        QPainter p(&drawn);
        icons.DrawIndex(QRect(0, 0, 100, 100), &p, -1);
        icons.DrawIndex(QRect(0, 0, 100, 100), &p, icons.ImageCount());
        icons.Draw(QRect(0, 0, 100, 100), &p, u"");
    }
    EXPECT_EQ(drawn, untouched);
    icons.DrawIndex(QRect(0, 0, 100, 100), nullptr, index);
    icons.Draw(QRect(0, 0, 100, 100), nullptr, u"a.txt");

    // Draw goes through the extension's entry.
    QImage byName = blankSurface(120, 120), byIndex = blankSurface(120, 120);
    {
        QPainter p(&byName);
        icons.Draw(QRect(0, 0, 120, 120), &p, u"song.MP3");
    }
    {
        QPainter p(&byIndex);
        icons.DrawIndex(QRect(0, 0, 120, 120), &p, icons.IndexOf(u"x.mp3"));
    }
    EXPECT_EQ(byName, byIndex);
}

TEST(SysIconTest, OwnIconsWhereNoThemeAnswers) {
    const QString theme = QIcon::themeName(), fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("NoSuchTheme"));
    QIcon::setFallbackThemeName(QStringLiteral("NoSuchTheme"));
    {
        CSysIcon icons;
        EXPECT_EQ(icons.Image(icons.FolderIndex()), OwnFolderIcon(48));
        EXPECT_EQ(icons.Image(icons.DefaultFileIndex()), OwnFileIcon(48));
        EXPECT_EQ(icons.IndexOf(u"a.png"), icons.DefaultFileIndex());
        EXPECT_EQ(icons.ImageCount(), 2);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);
}

// A sheet of the icons the thumbnail view would show, for a person to look at.
TEST(SysIconTest, IconSheet) {
    CSysIcon& icons = SysIcon();
    const char16_t* names[] = {u"photo.jpg", u"picture.png", u"raw.dng",   u"report.docx", u"counts.xlsx",
                               u"slides.pptx", u"old.doc",   u"notes.txt", u"page.html",   u"movie.mp4",
                               u"song.mp3",  u"archive.zip", u"paper.pdf", u"a.qqqzz",     u"README"};
    constexpr int kCell = 64, kColumns = 8;
    const int count = static_cast<int>(std::size(names)) + 1;
    QImage sheet(kCell * kColumns, kCell * ((count + kColumns - 1) / kColumns), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    {
        QPainter p(&sheet);
        icons.DrawIndex(QRect(0, 0, kCell, kCell), &p, icons.FolderIndex());
        for (int i = 1; i < count; ++i)
            icons.Draw(QRect(kCell * (i % kColumns), kCell * (i / kColumns), kCell, kCell), &p, names[i - 1]);
    }
    // Every cell got an icon.
    for (int i = 0; i < count; ++i) {
        int inked = 0;
        for (int y = 0; y < kCell; ++y)
            for (int x = 0; x < kCell; ++x)
                inked += sheet.pixel(kCell * (i % kColumns) + x, kCell * (i / kColumns) + y) != qRgb(255, 255, 255);
        EXPECT_GT(inked, 200) << "cell " << i;
    }
    EXPECT_TRUE(sheet.save(QStringLiteral(SYSICON_SHEET_PATH)));
}

}  // namespace
