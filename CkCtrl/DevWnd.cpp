#include "CkCtrl/DevWnd.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "Base/Messages.h"
#include "Platform/Ui/Controls.h"

namespace {
constexpr ColorRef kOutlineColour = 0xCFCCCA;
}

CDevWnd::CDevWnd(QWidget* parent, int controlId)
    : QWidget(parent),
      registered_(this, [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
          return message == WM_DEVWND_NOTIFY ? OnDevWndNotify(wParam, lParam) : 0;
      }) {
    platform::ui::setControlId(this, controlId);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CDevWnd::~CDevWnd() = default;

void CDevWnd::RecalcLayout() {
    if (width() >= kDevWndMinWidth && height() >= kDevWndMinHeight)
        root_.SetRect(0, 0, width(), height());
    update();
}

QImage CDevWnd::RenderPanel() {
    CBitmapDC dc;
    if (!dc.CreateBitmap(std::max(1, width()), std::max(1, height())))
        return {};
    dc.fillRect(rect(), 0xFFFFFF);
    dc.frameRect(rect(), kOutlineColour);
    root_.Draw(dc);
    KeepShownTexts(dc);
    return dc.image();
}

void CDevWnd::paintEvent(QPaintEvent*) {
    const QImage panel = RenderPanel();
    QPainter p(this);
    p.drawImage(0, 0, panel);
}

void CDevWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    RecalcLayout();
}

void CDevWnd::OnMouseMove(QPoint point) { root_.OnMouse(WM_MOUSEMOVE, point.x(), point.y()); }
void CDevWnd::OnLButtonDown(QPoint point) { root_.OnMouse(WM_LBUTTONDOWN, point.x(), point.y()); }
void CDevWnd::OnLButtonUp(QPoint point) { root_.OnMouse(WM_LBUTTONUP, point.x(), point.y()); }
void CDevWnd::OnLButtonDblClk(QPoint point) { root_.OnMouse(WM_LBUTTONDBLCLK, point.x(), point.y()); }

void CDevWnd::mouseMoveEvent(QMouseEvent* event) { OnMouseMove(event->position().toPoint()); }

void CDevWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    else
        QWidget::mousePressEvent(event);
}

void CDevWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(event->position().toPoint());
    else
        QWidget::mouseReleaseEvent(event);
}

void CDevWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(event->position().toPoint());
    else
        QWidget::mouseDoubleClickEvent(event);
}

void CDevWnd::leaveEvent(QEvent* event) {
    // The mouse left the window: no cell stays under it.
    root_.OnMouse(WM_MOUSEMOVE, -1, -1);
    QWidget::leaveEvent(event);
}

std::intptr_t CDevWnd::OnDevWndNotify(std::uintptr_t wParam, std::intptr_t) {
    if (!onStartScan)
        return 0;
    if (wParam == CTRLN_ACTIVATE)
        onStartScan(true);
    else if (wParam == CTRLN_PLACEREADY)
        onStartScan(false);
    return 0;
}
