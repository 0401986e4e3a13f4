// What top-level windows ask of the windowing system beyond their drawing:
// a shape, a place in the stacking order. Qt's offscreen platform (the
// unattended run, the gui tests, the screenshots) has neither and writes a
// line on stderr at each such call, so there the calls are left out; a
// child widget among its siblings is served on every platform.
#pragma once

class QRegion;
class QWidget;

namespace platform::ui {

// Qt's offscreen platform is the one in use.
bool offscreenPlatform();
// Raises the window above the others (a child: above its siblings).
void raiseWindow(QWidget& window);
// Shapes the window to `shape` (its mask); left out for a top-level window
// on the offscreen platform, which keeps its rectangle.
void setWindowShape(QWidget& window, const QRegion& shape);

}  // namespace platform::ui
