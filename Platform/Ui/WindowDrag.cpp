/*
 * Follows a frameless window's move or resize. begin first asks the window's QWindow for a system
 * move or resize, and keeps its own state only when that is refused. update then applies dragged
 * to the geometry captured at begin, offset by the mouse travel since then, until end clears the
 * window.
 */
#include "Platform/Ui/WindowDrag.h"

#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace platform::ui {

void WindowDrag::begin(QWidget* window, Qt::Edges edges, QPoint globalPos) {
    // Cleared first so that a refused or system-run drag leaves update returning false.
    window_ = nullptr;
    if (!window)
        return;
    if (QWindow* handle = window->windowHandle()) {
        const bool byTheSystem = edges ? handle->startSystemResize(edges) : handle->startSystemMove();
        if (byTheSystem)
            return;
    }
    window_ = window;
    edges_ = edges;
    startPos_ = globalPos;
    startGeometry_ = window->geometry();
}

bool WindowDrag::update(QPoint globalPos) {
    if (!window_)
        return false;
    // Always measured from the starting geometry and position rather than the last move, so
    // rounding never accumulates.
    const QRect next = dragged(startGeometry_, edges_, globalPos - startPos_, window_->minimumSize());
    if (edges_)
        window_->setGeometry(next);
    else
        window_->move(next.topLeft());
    return true;
}

QRect WindowDrag::dragged(QRect start, Qt::Edges edges, QPoint delta, QSize minimum) {
    if (!edges)
        return start.translated(delta);
    // A minimum of 0 is raised to 1, so an edge never crosses its opposite.
    const int minW = std::max(minimum.width(), 1);
    const int minH = std::max(minimum.height(), 1);
    QRect r = start;
    if (edges & Qt::LeftEdge)
        r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minW));
    if (edges & Qt::RightEdge)
        r.setRight(std::max(start.right() + delta.x(), start.left() + minW - 1));
    if (edges & Qt::TopEdge)
        r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minH));
    if (edges & Qt::BottomEdge)
        r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minH - 1));
    return r;
}

}  // namespace platform::ui
