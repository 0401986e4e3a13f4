// The windows the screenshot tool draws, each handed to a visitor while it
// shows on screen, in the interface language loaded before: the splash, the
// start-up boxes, a dialog with every kind of control, message boxes, the
// progress dialog, the device page (also with more disks than it holds,
// at the top and scrolled to the end) and the scan map, the main window with
// its menu pages, hints and short menu, the About box and the two forms of
// the support dialog, the deep-scan settings with both pages, the results
// page with a scan running at 40 % and paused, the save settings,
// end-of-recovery, rename, file filter and saved-scan dialogs; and, for a
// disk image, the results page of its scan in each state and view with its
// menus (and a file marked for having no extents, when it has one). The screenshot tool saves them as pictures; the text checks read
// every text they show.
#pragma once

#include <QMenu>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <string>

class ShotVisitor {
public:
    virtual ~ShotVisitor() = default;
    // `window` as it shows; `name` names its picture ("main",
    // "scan-settings-types"). False when it could not be handled.
    virtual bool Window(QWidget& window, const QString& name) = 0;
    // A popup menu open over `window` at the global position `at`.
    virtual bool Menu(QWidget& window, QMenu& menu, QPoint at, const QString& name) = 0;
};

// The window as it shows on screen: outside its region is transparent.
QImage ShotOf(QWidget& window);

// Loads the configuration from `baseDat` and the program folder's
// Recovery.dat, copied into `scratch`, with `locale` as the user's locale
// (LC_ALL), which picks the language when the Base.dat does not pin it.
bool LoadShotLanguage(const QString& programFolder, const QString& baseDat, const char* locale,
                      const QTemporaryDir& scratch);

// Every window above but the results page of a disk image; `chinese` picks
// the demonstration data (device names, folders) of that language.
bool VisitWindows(ShotVisitor& visitor, bool chinese, const QTemporaryDir& scratch);

// The results page of a deep scan of `image` as the device page starts it:
// while scanning, then by path as a list, with the list's and the tree's
// menus, as thumbnails, by type, by creation and modification time, and
// with the progress strip on top; when the image holds a file with no
// extents at all (a deleted photo whose clusters live photos hold now),
// also its folder as a list and as thumbnails, the file marked before any
// read of it, and each view's tooltip that says why.
bool VisitResultsPages(ShotVisitor& visitor, const std::string& image);
