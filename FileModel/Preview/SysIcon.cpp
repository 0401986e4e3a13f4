/*
 * Maps file names to entries of one image list of file-type icons and draws them. IndexOf caches
 * by lower-case extension; on a miss, lookUp gets the type from QMimeDatabase by name and asks the
 * icon theme for its specific, then generic, icon, caching by icon name so that extensions sharing
 * an icon share one image. Init fills entries 0 (folder) and 1 (default file) first, widening the
 * theme search before any lookup and using the drawn icons where the theme gives nothing.
 */
#include "FileModel/Preview/SysIcon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainterPath>
#include <QStandardPaths>

#include "Base/TextUtil.h"

namespace {

// Without a desktop session (offscreen, a bare X server) Qt knows no icon
// theme and searches no system folder; the theme the setup installs then
// serves, and themes that lack an icon fall back to it.
void prepareIconTheme() {
    // Existing search paths stay first; the data folders' "icons" directories are appended once
    // each.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                          QStandardPaths::LocateDirectory))
        if (!paths.contains(folder))
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
    // Names are set only when none is set, so a theme the session already chose stays in use.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    if (QIcon::fallbackThemeName().isEmpty())
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QImage themeImage(const QStringList& names, int size) {
    // Without an application no theme icon can be rendered; the null image sends callers to their
    // fallbacks.
    if (!QGuiApplication::instance())
        return {};
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        if (icon.isNull())
            continue;
        // DrawIndex draws every entry into a kIconSize square, so an image of another size is
        // scaled there.
        QImage image = icon.pixmap(size, size).toImage();
        if (!image.isNull())
            return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return {};
}

QImage iconOfMime(const QMimeType& mime, int size) {
    return themeImage({mime.iconName(), mime.genericIconName()}, size);
}

QImage blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

QImage OwnFileIcon(int size) {
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // For size 48: m = 6 and fold = 12, so the page spans x 6 to 42 and y 3 to 45, and the fold
    // triangle is (30,3), (30,15), (42,15).
    const qreal m = size / 8.0, fold = size / 4.0;
    const QRectF page(m, m / 2, size - 2 * m, size - m);
    QPainterPath path;
    path.moveTo(page.topLeft());
    path.lineTo(page.right() - fold, page.top());
    path.lineTo(page.right(), page.top() + fold);
    path.lineTo(page.bottomRight());
    path.lineTo(page.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(QColor(120, 120, 120), 1.5));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(path);
    p.setBrush(QColor(215, 215, 215));
    p.drawPolygon(QPolygonF({QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold),
                             QPointF(page.right(), page.top() + fold)}));
    return image;
}

QImage OwnFolderIcon(int size) {
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // For size 48 the tab is (4.8, 9.6, 19.2 × 9.6) and the body starts at y 14.4, so the body,
    // drawn second, covers the tab's lower part.
    const qreal m = size / 10.0;
    p.setPen(QPen(QColor(160, 120, 30), 1.5));
    p.setBrush(QColor(230, 185, 80));
    p.drawRoundedRect(QRectF(m, size * 0.2, size * 0.4, size * 0.2), 2, 2);
    p.setBrush(QColor(245, 205, 100));
    p.drawRoundedRect(QRectF(m, size * 0.3, size - 2 * m, size * 0.55), 3, 3);
    return image;
}

CSysIcon::CSysIcon() { Init(); }
CSysIcon::~CSysIcon() = default;

// The list only grows between Init calls, so a returned index stays valid until Init clears it.
int CSysIcon::addImage(QImage image) {
    images_.push_back(std::move(image));
    return static_cast<int>(images_.size()) - 1;
}

void CSysIcon::Init() {
    images_.clear();
    extensions_.clear();
    iconNames_.clear();
    iconWidth_ = iconHeight_ = kIconSize;
    if (QGuiApplication::instance())
        prepareIconTheme();
    QImage folder = themeImage({QStringLiteral("folder")}, kIconSize);
    // The list was just cleared, so the folder is entry 0 and the default file entry 1.
    folderIndex_ = addImage(folder.isNull() ? OwnFolderIcon(kIconSize) : folder);
    // The icon of a file without extension: what the type database says of
    // a bare name, else a plain document.
    const QMimeType plain = QMimeDatabase().mimeTypeForFile(QStringLiteral("1"), QMimeDatabase::MatchExtension);
    QImage file = iconOfMime(plain, kIconSize);
    if (file.isNull())
        file = themeImage({QStringLiteral("text-x-generic")}, kIconSize);
    defaultFileIndex_ = addImage(file.isNull() ? OwnFileIcon(kIconSize) : file);
}

int CSysIcon::lookUp(std::u16string_view name) {
    // Counts each extension's first lookup, including those that end at the default entry; Init
    // does not reset it.
    ++lookups_;
    const QString qname = QString::fromStdU16String(std::u16string(name));
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(qname, QMimeDatabase::MatchExtension);
    // Many extensions share a type's icon (every picture type its generic
    // picture icon): one image each.
    for (const QString& icon : {mime.iconName(), mime.genericIconName()}) {
        if (icon.isEmpty())
            continue;
        auto known = iconNames_.find(icon);
        if (known != iconNames_.end())
            return known->second;
        QImage image = themeImage({icon}, kIconSize);
        // A name that renders nothing is not cached, so a later extension with the same icon asks
        // the theme again.
        if (image.isNull())
            continue;
        const int index = addImage(std::move(image));
        iconNames_.emplace(icon, index);
        return index;
    }
    // IndexOf stores this result for the extension, so the theme is not asked again for it.
    return defaultFileIndex_;
}

int CSysIcon::IndexOf(std::u16string_view name) {
    std::u16string extension;
    if (!GetFileExtLower(name, extension))
        return defaultFileIndex_;
    // The key is lower-case, so "a.JPG" and "b.jpg" share one entry.
    auto it = extensions_.find(extension);
    if (it != extensions_.end())
        return it->second;
    // The type comes from the whole first name seen, but the result is stored for its extension
    // alone.
    const int index = lookUp(name);
    extensions_.emplace(std::move(extension), index);
    return index;
}

void CSysIcon::Draw(const QRect& rect, QPainter* painter, std::u16string_view name) {
    if (name.empty())
        return;
    DrawIndex(rect, painter, IndexOf(name));
}

void CSysIcon::DrawIndex(const QRect& rect, QPainter* painter, int index) {
    if (!painter || index < 0 || index >= ImageCount())
        return;
    // A 100 × 60 rectangle at (0,0) with a 48-pixel icon gives x = 26 and y = 6.
    const int x = rect.left() + (rect.width() - iconWidth_) / 2;
    const int y = rect.top() + (rect.height() - iconHeight_) / 2;
    painter->drawImage(QRect(x, y, iconWidth_, iconHeight_), images_[static_cast<std::size_t>(index)]);
}

CSysIcon& SysIcon() {
    // Init runs inside the first call; made before the QGuiApplication exists, it prepares no
    // theme and stores the drawn icons.
    static CSysIcon instance;
    return instance;
}
