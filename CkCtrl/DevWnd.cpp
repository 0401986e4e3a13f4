#include "CkCtrl/DevWnd.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <QPainter>
#include <algorithm>

#include "Base/Messages.h"
#include "Platform/Ui/Controls.h"

namespace {

constexpr ColorRef kOutlineColour = 0xCFCCCA;

// A slim bar in the panel's own greys: the outline's colour for the handle,
// darker under the mouse and while dragged; no arrow buttons.
const char* const kScrollBarStyle =
    "QScrollBar:vertical { background: #F4F5F6; width: 12px; margin: 0; border: none; border-radius: 6px; }"
    "QScrollBar::handle:vertical { background: #CACCCF; min-height: 40px; margin: 2px; border-radius: 4px; }"
    "QScrollBar::handle:vertical:hover { background: #A9ACB0; }"
    "QScrollBar::handle:vertical:pressed { background: #8D9095; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

}  // namespace

CDevWnd::CDevWnd(QWidget* parent, int controlId)
    : QWidget(parent),
      scrollBar_(Qt::Vertical, this),
      registered_(this, [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
          return message == WM_DEVWND_NOTIFY ? OnDevWndNotify(wParam, lParam) : 0;
      }) {
    platform::ui::setControlId(this, controlId);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    scrollBar_.setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    // The bar's own wheel moves three steps a notch: a row of cells, as the
    // panel's wheel does.
    scrollBar_.setSingleStep(kCellHeight / 3);
    scrollBar_.hide();
    connect(&scrollBar_, &QScrollBar::valueChanged, this, [this](int value) { ScrollTo(value); });
}

CDevWnd::~CDevWnd() = default;

void CDevWnd::RecalcLayout() {
    const int w = width(), h = height();
    if (w >= kDevWndMinWidth && h >= kDevWndMinHeight) {
        // Everything fits: the whole client area, as always. Otherwise the
        // groups make room for the bar (a narrower panel may need more rows).
        root_.SetRect(0, 0, w, h);
        const bool scrolls = root_.ContentHeight() > h;
        const int treeWidth = scrolls ? w - kDevScrollBarWidth - 1 : w;
        if (scrolls)
            root_.SetRect(0, 0, treeWidth, h);
        const int maxTop = scrolls ? root_.ContentHeight() - h : 0;
        scrollTop_ = std::clamp(scrollTop_, 0, maxTop);
        if (scrollTop_ != 0)
            root_.SetRect(0, -scrollTop_, treeWidth, h - scrollTop_);
        {
            const QSignalBlocker quiet(scrollBar_);
            scrollBar_.setRange(0, maxTop);
            scrollBar_.setPageStep(h);
            scrollBar_.setValue(scrollTop_);
        }
        scrollBar_.setGeometry(w - 1 - kDevScrollBarWidth, 1, kDevScrollBarWidth, h - 2);
        scrollBar_.setVisible(scrolls);
    }
    update();
}

void CDevWnd::ScrollTo(int top) {
    if (top == scrollTop_)
        return;
    scrollTop_ = top;
    RecalcLayout();
    // The cells moved under a mouse that did not: the hover follows.
    root_.OnMouse(WM_MOUSEMOVE, mouse_.x(), mouse_.y());
}

QImage CDevWnd::RenderPanel() {
    CBitmapDC dc;
    if (!dc.CreateBitmap(std::max(1, width()), std::max(1, height())))
        return {};
    dc.fillRect(rect(), 0xFFFFFF);
    root_.Draw(dc);
    // Over the tree: rows scrolled half out pass under the outline.
    dc.frameRect(rect(), kOutlineColour);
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

void CDevWnd::mouseMoveEvent(QMouseEvent* event) {
    mouse_ = event->position().toPoint();
    OnMouseMove(mouse_);
}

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
    mouse_ = QPoint(-1, -1);
    root_.OnMouse(WM_MOUSEMOVE, -1, -1);
    QWidget::leaveEvent(event);
}

void CDevWnd::wheelEvent(QWheelEvent* event) {
    if (scrollBar_.isHidden()) {
        QWidget::wheelEvent(event);
        return;
    }
    // A notch (120) is one row of cells; a touchpad's pixels are pixels.
    const int pixels = !event->pixelDelta().isNull() ? event->pixelDelta().y()
                                                      : event->angleDelta().y() * kCellHeight / 120;
    mouse_ = event->position().toPoint();
    scrollBar_.setValue(scrollBar_.value() - pixels);
    event->accept();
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
