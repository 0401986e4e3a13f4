// Every window that tools/screenshots draws, driven the same way, read text
// by text: under an English locale no Chinese character may show anywhere
// (widget texts, list and tree items, menus, window titles, and what the
// skinned controls draw themselves), and in both languages no text may be
// wider than the control that shows it. The windows come up with the
// program's own Base.dat and Recovery.dat, the language picked by the
// locale as on a user's desktop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "CkCtrl/ShownTexts.h"
#include "CkCtrl/SkinDraw.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/Controls.h"
#include "tools/screenshots/PreviewShots.h"
#include "tools/screenshots/Shots.h"

namespace {

using platform::ui::DrawnText;

bool IsCjk(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) ||
           (u >= 0xAC00 && u <= 0xD7AF);
}

bool HasCjk(const QString& text) {
    for (QChar c : text)
        if (IsCjk(c))
            return true;
    return false;
}

// Where `w` shows inside `top`, in top's coordinates: its rectangle cut by
// every parent on the way up.
QRect VisibleIn(const QWidget& w, const QWidget& top) {
    QRect r = w.rect();
    const QWidget* c = &w;
    while (c != &top && c->parentWidget()) {
        r.translate(c->pos());
        c = c->parentWidget();
        r &= c->rect();
    }
    return r;
}

QString Describe(const QWidget& w) {
    QString id = QString::fromLatin1(w.metaObject()->className());
    if (const int control = platform::ui::controlId(&w); control != 0)
        id += QStringLiteral("#%1").arg(control);
    return id;
}

// Reads every text of the windows it is shown and keeps what is wrong.
class TextAudit : public ShotVisitor {
public:
    explicit TextAudit(bool english) : english_(english) {}

    bool Window(QWidget& window, const QString& name) override {
        // Painting the window is what records the texts skinned controls draw.
        (void)window.grab();
        ++windows;
        name_ = name;
        Check(window, window.windowTitle(), QStringLiteral("title"));
        std::vector<QWidget*> widgets{&window};
        for (QWidget* child : window.findChildren<QWidget*>())
            if (child->isVisibleTo(&window) && !child->isWindow())
                widgets.push_back(child);
        for (QWidget* w : widgets)
            Audit(*w, window);
        return true;
    }

    bool Menu(QWidget& window, QMenu& menu, QPoint, const QString& name) override {
        ++windows;
        name_ = name;
        for (QAction* action : menu.actions())
            Check(menu, action->text(), QStringLiteral("menu item"));
        (void)window;
        return true;
    }

    int windows = 0;
    int texts = 0;
    std::vector<std::string> findings;

private:
    void Report(const QWidget& w, const QString& text, const QString& problem) {
        findings.push_back(QStringLiteral("%1: %2 \"%3\": %4").arg(name_, Describe(w), text, problem).toStdString());
    }

    void Check(const QWidget& w, const QString& text, const QString& what) {
        if (text.trimmed().isEmpty())
            return;
        ++texts;
        if (english_ && HasCjk(text))
            Report(w, text, QStringLiteral("Chinese in an English window (%1)").arg(what));
    }

    void CheckDrawn(const QWidget& w, const DrawnText& t, const QRect& visible, QPoint origin) {
        Check(w, t.text, QStringLiteral("drawn"));
        if (t.text.trimmed().isEmpty() || t.extent.isEmpty())
            return;
        const bool singleLine = t.flags & platform::ui::DT_SINGLELINE;
        const QRect extent = t.extent.translated(origin);
        // Across: the text's width against its rectangle and what the window
        // shows of it. Down: only lines that would go missing count.
        const bool clipped = !(t.flags & platform::ui::DT_NOCLIP);
        bool cut = extent.left() < visible.left() || extent.right() > visible.right() ||
                   (clipped && (t.extent.left() < t.rect.left() || t.extent.right() > t.rect.right()));
        if (!singleLine) {
            const int slack = QFontMetrics(t.font).descent();
            cut = cut || extent.bottom() > visible.bottom() + slack ||
                  (clipped && t.extent.bottom() > t.rect.bottom() + slack);
        }
        if (cut)
            Report(w, t.text,
                   QStringLiteral("cut: needs %1x%2 at (%3,%4), shown in %5x%6 at (%7,%8)")
                       .arg(extent.width())
                       .arg(extent.height())
                       .arg(extent.x())
                       .arg(extent.y())
                       .arg(visible.width())
                       .arg(visible.height())
                       .arg(visible.x())
                       .arg(visible.y()));
    }

    void CheckFits(const QWidget& w, const QString& text, int needed, int room) {
        if (needed > room)
            Report(w, text, QStringLiteral("cut: needs %1 pixels, has %2").arg(needed).arg(room));
    }

    void Audit(QWidget& w, QWidget& top) {
        const QRect visible = VisibleIn(w, top);
        const QPoint origin = w.mapTo(&top, QPoint(0, 0));
        if (const auto* skinned = dynamic_cast<const CShownTexts*>(&w)) {
            for (const DrawnText& t : skinned->ShownTexts())
                CheckDrawn(w, t, visible, origin);
        } else if (auto* label = qobject_cast<QLabel*>(&w)) {
            Check(w, label->text(), QStringLiteral("label"));
            if (!label->text().isEmpty() && label->textFormat() != Qt::RichText) {
                const QRect room = label->contentsRect();
                if (label->wordWrap())
                    CheckFits(w, label->text(), label->heightForWidth(label->width()), label->height());
                else
                    CheckFits(w, label->text(), QFontMetrics(label->font()).horizontalAdvance(label->text()),
                              room.width());
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
            Check(w, button->text(), QStringLiteral("button"));
            if (!button->text().isEmpty())
                CheckFits(w, button->text(), button->sizeHint().width(), button->width());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
            Check(w, edit->text(), QStringLiteral("edit"));
            Check(w, edit->placeholderText(), QStringLiteral("edit"));
        }
        // A text view shows a found file's contents: the medium's, in any script.
        if (auto* plain = qobject_cast<QPlainTextEdit*>(&w); plain && !plain->toPlainText().isEmpty())
            ++texts;
        // A header shares its view's model: the items are read through the view.
        if (auto* view = qobject_cast<QAbstractItemView*>(&w); view && view->model() && !qobject_cast<QHeaderView*>(&w))
            CheckItems(w, *view->model(), QModelIndex());
        if (auto* header = qobject_cast<QHeaderView*>(&w); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                Check(w, header->model()->headerData(i, header->orientation()).toString(), QStringLiteral("header"));
    }

    // Every item of a model (its display texts), down to a bound that keeps
    // a large result list quick.
    void CheckItems(const QWidget& w, const QAbstractItemModel& model, const QModelIndex& parent, int depth = 0) {
        const int rows = std::min(model.rowCount(parent), 300);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < model.columnCount(parent); ++c) {
                const QModelIndex index = model.index(r, c, parent);
                Check(w, model.data(index).toString(), QStringLiteral("item"));
                if (c == 0 && depth < 4 && model.hasChildren(index))
                    CheckItems(w, model, index, depth + 1);
            }
    }

    bool english_;
    QString name_;
};

std::string Findings(const TextAudit& audit) {
    std::string all;
    for (const std::string& f : audit.findings)
        all += "\n  " + f;
    return all;
}

// The program folder as the build makes it, under `locale`.
bool LoadProgramLanguage(const char* locale, const QTemporaryDir& scratch) {
    const QString bin = QStringLiteral(PROGRAM_BIN_DIR "/");
    if (!LoadShotLanguage(bin, bin + QStringLiteral("Base.dat"), locale, scratch))
        return false;
    SkinTheme().SetDefaults();
    InitUiFontTable();
    return true;
}

struct LanguageCase {
    const char* locale;
    const char* language;
};

class ShownTextsTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ShownTextsTest, EveryWindowReadsWholeInItsLanguage) {
    QTemporaryDir scratch;
    ASSERT_TRUE(LoadProgramLanguage(GetParam().locale, scratch));
    ASSERT_EQ(GetBaseCfg("language"), GetParam().language) << "the shipped Base.dat leaves the language to the locale";
    const bool english = std::string(GetParam().language) == "EN";
    TextAudit audit(english);
    EXPECT_TRUE(VisitWindows(audit, !english, scratch));
    EXPECT_GE(audit.windows, 30);
    EXPECT_GE(audit.texts, 300) << "the audit read too little to mean anything";
    EXPECT_TRUE(audit.findings.empty()) << audit.findings.size() << " findings:" << Findings(audit);
}

// A memory card whose dump ends inside a photo: the thumbnails with the
// photo's mark, its red row, and its preview with the line of how much of it
// could be read, and its bytes.
TEST_P(ShownTextsTest, EveryWindowOfADamagedPhotoReadsWhole) {
    QTemporaryDir scratch;
    ASSERT_TRUE(LoadProgramLanguage(GetParam().locale, scratch));
    const bool english = std::string(GetParam().language) == "EN";
    TextAudit audit(english);
    EXPECT_TRUE(VisitDamagedFilePreview(audit, !english, scratch));
    EXPECT_EQ(audit.windows, 4);
    EXPECT_TRUE(audit.findings.empty()) << audit.findings.size() << " findings:" << Findings(audit);
}

// The results page of a real scan, in every view and with its menus: the
// type folders, record titles and counts come from the model. On a camera
// card whose deleted photos' clusters later photos hold, also their folder
// with the photos marked before any read, and the tooltips that say why.
TEST_P(ShownTextsTest, ResultsPageOfAScannedImage) {
    const struct {
        const char* image;
        bool shortPath;  // scanned through a short link: the page's title names the image by its path
        int windows;     // at the least; the card's marked photos add a list, thumbnails and two tooltips
    } cases[] = {{"docs-ntfs.img", false, 8}, {"card-fat32-photos.img", true, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        std::string image = std::string(FIXTURE_DIR) + "/" + c.image;
        if (!std::filesystem::exists(std::string(FIXTURE_DIR) + "/images.tsv") || !std::filesystem::exists(image))
            GTEST_SKIP() << "no fixture images";
        QTemporaryDir scratch;
        ASSERT_TRUE(LoadProgramLanguage(GetParam().locale, scratch));
        if (c.shortPath) {
            const std::string link = scratch.path().toStdString() + "/card.img";
            std::filesystem::create_symlink(image, link);
            image = link;
        }
        TextAudit audit(std::string(GetParam().language) == "EN");
        EXPECT_TRUE(VisitResultsPages(audit, image));
        EXPECT_GE(audit.windows, c.windows);
        EXPECT_TRUE(audit.findings.empty()) << audit.findings.size() << " findings:" << Findings(audit);
    }
}

// The preview window, the picture window and the thumbnails over the found
// files of a volume with pictures, documents and texts (their contents are
// the medium's and are not read for Chinese).
TEST_P(ShownTextsTest, PreviewWindowsOfAScannedImage) {
    const std::string image = std::string(FIXTURE_DIR) + "/previews-fat32.img";
    if (!std::filesystem::exists(std::string(FIXTURE_DIR) + "/images.tsv") || !std::filesystem::exists(image))
        GTEST_SKIP() << "no fixture images";
    QTemporaryDir scratch;
    ASSERT_TRUE(LoadProgramLanguage(GetParam().locale, scratch));
    TextAudit audit(std::string(GetParam().language) == "EN");
    EXPECT_TRUE(SavePreviewShots(QString(), QString(), image,
                                 [&](QWidget& window, const QString& name) { return audit.Window(window, name); }));
    EXPECT_GE(audit.windows, 4);
    EXPECT_TRUE(audit.findings.empty()) << audit.findings.size() << " findings:" << Findings(audit);
}

INSTANTIATE_TEST_SUITE_P(Languages, ShownTextsTest,
                         ::testing::Values(LanguageCase{"en_US.UTF-8", "EN"}, LanguageCase{"zh_CN.UTF-8", "CN"}),
                         [](const auto& info) { return std::string(info.param.language); });

}  // namespace
