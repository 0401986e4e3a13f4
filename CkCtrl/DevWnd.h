// The device panel's one window: owns the widget tree's root, paints the
// whole tree double-buffered, feeds it mouse and size events, and turns the
// panel's WM_DEVWND_NOTIFY into a scan start on the page that hosts it.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "CkCtrl/DevCtrl.h"
#include "Platform/Ui/WindowRegistry.h"
#include "CkCtrl/ShownTexts.h"

// The smallest client area the panel is laid out in.
constexpr int kDevWndMinWidth = 400;
constexpr int kDevWndMinHeight = 300;

class CDevWnd : public QWidget, public CShownTexts {
    Q_OBJECT
public:
    explicit CDevWnd(QWidget* parent, int controlId = 1112);
    ~CDevWnd() override;

    CCtrlDev& Root() { return root_; }
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

    // Lays the tree out in the client rectangle when it is at least
    // 400 x 300; otherwise the old layout stays.
    void RecalcLayout();
    // The panel as it is painted: white, a grey outline, the tree.
    QImage RenderPanel();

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

private:
    CCtrlDev root_;
    platform::ui::RegisteredWindow registered_;
};
