// Moving and resizing windows that have no frame. The windowing system does
// it where it can; elsewhere (offscreen, some window managers) the drag is
// followed here from the mouse moves the window passes on.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

class QWidget;

namespace platform::ui {

class WindowDrag {
public:
    // Starts a move (no edges) or a resize by the given edges.
    void begin(QWidget* window, Qt::Edges edges, QPoint globalPos);
    // A mouse move while the button is held; true while a drag is followed here.
    bool update(QPoint globalPos);
    void end() { window_ = nullptr; }
    bool active() const { return window_ != nullptr; }

    // The geometry a drag from `start` to `globalPos` gives (pure; for tests).
    static QRect dragged(QRect start, Qt::Edges edges, QPoint delta, QSize minimum);

private:
    QWidget* window_ = nullptr;
    Qt::Edges edges_;
    QPoint startPos_;
    QRect startGeometry_;
};

}  // namespace platform::ui
