// The device panel's one window: owns the widget tree's root, paints the
// whole tree double-buffered, feeds it mouse and size events, and turns the
// panel's WM_DEVWND_NOTIFY into a scan start on the page that hosts it.
// A technician attaches many disks: when the groups are taller than the
// window, a scroll bar and the wheel move them, so every cell and place
// stays in reach.
#pragma once

#include <QImage>
#include <QScrollBar>
#include <QWidget>
#include <functional>

#include "CkCtrl/DevCtrl.h"
#include "Platform/Ui/WindowRegistry.h"
#include "CkCtrl/ShownTexts.h"

// The smallest client area the panel is laid out in.
constexpr int kDevWndMinWidth = 400;
constexpr int kDevWndMinHeight = 300;
// The scroll bar inside the panel's right edge, shown only when the groups
// do not fit; the wheel moves them one row of cells a notch.
constexpr int kDevScrollBarWidth = 12;

class CDevWnd : public QWidget, public CShownTexts {
    Q_OBJECT
public:
    explicit CDevWnd(QWidget* parent, int controlId = 1112);
    ~CDevWnd() override;

    CCtrlDev& Root() { return root_; }
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

    // Lays the tree out in the client rectangle when it is at least
    // 400 x 300; otherwise the old layout stays. When the groups are taller
    // than the window, they are laid out beside the scroll bar and moved up
    // by the scroll position (kept inside the new range); the widgets'
    // rectangles stay in client coordinates.
    void RecalcLayout();
    // The panel as it is painted: white, the tree, a grey outline over it.
    QImage RenderPanel();
    // How far the groups are scrolled up, in pixels (0 at the top).
    int ScrollTop() const { return scrollTop_; }
    // Scrolls to `top`, kept inside the range; the hover follows the mouse.
    void ScrollTo(int top);
    QScrollBar& ScrollBar() { return scrollBar_; }

    void OnMouseMove(QPoint point);
    void OnLButtonDown(QPoint point);
    void OnLButtonUp(QPoint point);
    void OnLButtonDblClk(QPoint point);
    // CTRLN_ACTIVATE: a scan start that asks first; CTRLN_PLACEREADY: one
    // that does not; 0.
    std::intptr_t OnDevWndNotify(std::uintptr_t wParam, std::intptr_t lParam);

    // The page's scan start (confirm: ask "ScanDevNow" first).
    std::function<void(bool confirm)> onStartScan;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    CCtrlDev root_;
    QScrollBar scrollBar_;
    int scrollTop_ = 0;
    // Where the mouse was last seen over the window; (-1, -1) when it left.
    QPoint mouse_{-1, -1};
    platform::ui::RegisteredWindow registered_;
};
