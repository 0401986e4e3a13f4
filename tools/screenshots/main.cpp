// Draws the skinned windows offscreen with the real configuration package
// and saves them as PNG files, once per interface language (the windows are
// listed in Shots.h):
//   screenshots --out DIR [--english-base FILE] [--image FILE]
// With --image, also the thumbnail view and the preview windows over the
// found files of that disk image (see PreviewShots.h), and the results page
// in each state and view, with its menus, after the main window has scanned
// FILE as the device page does.
// Both languages use the Base.dat beside the program, the Chinese pictures
// under a Chinese locale and the English ones under an English locale (as a
// user's desktop picks the language); --english-base gives the English
// pictures a Base.dat of their own. Both use the program's Recovery.dat.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <cstdio>

#include "CkCtrl/SkinDraw.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Folders.h"
#include "tools/screenshots/PreviewShots.h"
#include "tools/screenshots/Shots.h"

namespace {

bool Save(QWidget& window, const QString& path) {
    const bool ok = ShotOf(window).save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Every window as a picture DIR/name-LANG.png; a popup menu is drawn over
// its window.
class PictureSaver : public ShotVisitor {
public:
    PictureSaver(QString out, QString suffix) : out_(std::move(out)), suffix_(std::move(suffix)) {}
    bool Window(QWidget& window, const QString& name) override { return Save(window, Path(name)); }
    bool Menu(QWidget& window, QMenu& menu, QPoint at, const QString& name) override {
        const QImage picture = menu.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QImage img = ShotOf(window);
        QPainter(&img).drawImage(window.mapFromGlobal(at), picture);
        const bool ok = !picture.isNull() && img.save(Path(name), "PNG");
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(Path(name)));
        return ok;
    }
    QString Path(const QString& name) const { return out_ + QLatin1Char('/') + name + suffix_; }

private:
    QString out_, suffix_;
};

}  // namespace

int main(int argc, char** argv) {
    QString out = QStringLiteral("screenshots");
    QString englishBase;
    std::string image;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--out")
            out = QString::fromLocal8Bit(argv[i + 1]);
        else if (flag == "--english-base")
            englishBase = QString::fromLocal8Bit(argv[i + 1]);
        else if (flag == "--image")
            image = argv[i + 1];
    }
    QApplication app(argc, argv);
    QDir().mkpath(out);
    const QString programFolder = QString::fromStdString(platform::programFolder());
    const QString programBase = programFolder + QStringLiteral("Base.dat");
    QTemporaryDir scratch;
    bool ok = scratch.isValid();
    struct Language {
        const char* tag;
        const char* locale;
        QString baseDat;
    };
    for (const Language& lang : {Language{"CN", "zh_CN.UTF-8", programBase},
                                 Language{"EN", "en_US.UTF-8", englishBase.isEmpty() ? programBase : englishBase}}) {
        if (!ok || !LoadShotLanguage(programFolder, lang.baseDat, lang.locale, scratch)) {
            std::fprintf(stderr, "cannot load the %s configuration\n", lang.tag);
            ok = false;
            continue;
        }
        const bool chinese = std::string(lang.tag) == "CN";
        SkinTheme().SetDefaults();
        InitUiFontTable();
        const QString suffix = QStringLiteral("-%1.png").arg(QLatin1String(lang.tag));
        PictureSaver saver(out, suffix);
        ok = VisitWindows(saver, chinese, scratch) && ok;
        ok = VisitDamagedFilePreview(saver, chinese, scratch) && ok;
        if (!image.empty()) {
            ok = SavePreviewShots(out, suffix, image, [](QWidget& w, const QString& path) { return Save(w, path); }) &&
                 ok;
            ok = VisitResultsPages(saver, image) && ok;
        }
    }
    return ok ? 0 : 1;
}
