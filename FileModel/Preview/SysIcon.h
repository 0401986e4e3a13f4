// The icons of file types as the desktop shows them, for the thumbnail
// view's cells that have no picture or text: looked up by name only (no file
// is touched), the type from QMimeDatabase by extension and its icon from
// the icon theme at 48 pixels; our own file and folder icons stand in where
// no theme answers. One image list; a map from the lower-case extension to
// its entry, filled on demand and never pruned. UI thread only, after the
// QGuiApplication exists.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CSysIcon {
public:
    static constexpr int kIconSize = 48;

    // Empty map and image list, then Init.
    CSysIcon();
    virtual ~CSysIcon();

    // Fills the image list with the folder and the default file icon (a
    // file without extension) and stores the icon size.
    void Init();
    // Draws the icon of the name's extension centred in the rectangle (the
    // default file icon for a name without one; nothing for no name or no
    // painter).
    void Draw(const QRect& rect, QPainter* painter, std::u16string_view name);
    // Draws one entry centred in the rectangle: x = left + (width - icon
    // width) / 2, likewise y, truncating toward zero (a rectangle smaller
    // than the icon gets it at a negative offset). Nothing for an index
    // outside the list or no painter.
    void DrawIndex(const QRect& rect, QPainter* painter, int index);

    // The entry Draw uses for a name (looking it up on first use).
    int IndexOf(std::u16string_view name);
    int IconWidth() const { return iconWidth_; }
    int IconHeight() const { return iconHeight_; }
    int FolderIndex() const { return folderIndex_; }
    int DefaultFileIndex() const { return defaultFileIndex_; }
    int ImageCount() const { return static_cast<int>(images_.size()); }
    const QImage& Image(int index) const { return images_.at(static_cast<std::size_t>(index)); }
    std::size_t ExtensionCount() const { return extensions_.size(); }
    // How often the icon theme was asked for an extension.
    int ThemeLookups() const { return lookups_; }

private:
    int addImage(QImage image);
    int lookUp(std::u16string_view name);

    std::map<std::u16string, int> extensions_;
    std::map<QString, int> iconNames_;  // a theme icon's entry, by its name
    int iconWidth_ = 0;
    int iconHeight_ = 0;
    int folderIndex_ = -1;
    int defaultFileIndex_ = -1;
    std::vector<QImage> images_;
    int lookups_ = 0;
};

// The one instance, made on first use (on the UI thread).
CSysIcon& SysIcon();

// Our own icons, drawn here: a page with a folded corner, a folder.
QImage OwnFileIcon(int size);
QImage OwnFolderIcon(int size);
