/*
 * A frameless skinned dialog and a skinned child page that draw their own background.
 * CSkinDialogEx stretches a skin picture to its size, draws the caption icon and title into it and
 * lets the subclass add more in OnDrawBkgnd. It caches the result until invalidated. The cached
 * surface is both painted and handed to transparent controls through GetBkgndDC, and its
 * key-coloured pixels cut the window's shape. Caption buttons are loaded from skin files and
 * placed from the right edge; moving and sizing follow the mouse through HitFrameZone and drag_.
 * OnInitDialog runs once before the first show. CSkinChildDialog builds its background on the
 * parent's background.
 */
#include "CkCtrl/SkinDialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>
#include <cstdlib>

#include "Base/Messages.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/SkinSource.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Fonts.h"
#include "Platform/Ui/WindowSystem.h"

using namespace platform::ui;

namespace {

// What Ctrl+F1 and Ctrl+P put in the drawn title.
const char* const kHiddenTitle = "DiskRecovery skin";

// Turns a frame zone into the edges drag_ should move. None gives the empty set, the same value
// passed when the dialog cannot be sized.
Qt::Edges EdgesOf(FrameZone zone) {
    switch (zone) {
    case FrameZone::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case FrameZone::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case FrameZone::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case FrameZone::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case FrameZone::Right: return Qt::RightEdge;
    case FrameZone::Bottom: return Qt::BottomEdge;
    case FrameZone::Left: return Qt::LeftEdge;
    case FrameZone::Top: return Qt::TopEdge;
    case FrameZone::None: break;
    }
    return {};
}

CursorKind CursorOf(FrameZone zone) {
    switch (zone) {
    case FrameZone::BottomRight:
    case FrameZone::TopLeft: return CursorKind::SizeNWSE;
    case FrameZone::TopRight:
    case FrameZone::BottomLeft: return CursorKind::SizeNESW;
    case FrameZone::Right:
    case FrameZone::Left: return CursorKind::SizeWE;
    case FrameZone::Bottom:
    case FrameZone::Top: return CursorKind::SizeNS;
    case FrameZone::None: break;
    }
    return CursorKind::Arrow;
}

}  // namespace

// Corners are tested first, within 7 pixels on both axes; edges only within 4, so corners win near
// them. In a 400 x 300 client, (395, 296) is BottomRight and (397, 150) is Right. Points outside
// the client also match, because distances are absolute.
FrameZone HitFrameZone(QPoint pos, QSize client) {
    const int x = pos.x(), y = pos.y(), W = client.width(), H = client.height();
    auto near = [](int a, int b, int d) { return std::abs(a - b) <= d; };
    if (near(y, H, 7) && near(x, W, 7)) return FrameZone::BottomRight;
    if (near(y, 0, 7) && near(x, 0, 7)) return FrameZone::TopLeft;
    if (near(y, 0, 7) && near(x, W, 7)) return FrameZone::TopRight;
    if (near(y, H, 7) && near(x, 0, 7)) return FrameZone::BottomLeft;
    if (near(x, W, 4)) return FrameZone::Right;
    if (near(y, H, 4)) return FrameZone::Bottom;
    if (near(x, 0, 4)) return FrameZone::Left;
    if (near(y, 0, 4)) return FrameZone::Top;
    return FrameZone::None;
}

// ---- CSkinDialogEx ---------------------------------------------------------

CSkinDialogEx::CSkinDialogEx(const DialogTemplate& tmpl, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      template_(tmpl),
      captionFont_(CreateUiFont("GuideBtn")),
      captionFontHeight_(GetUiFontHeight("GuideBtn")),
      closeButton_(this, kIdCaptionClose),
      maxButton_(this, kIdCaptionMaximise),
      minButton_(this, kIdCaptionMinimise),
      menuButton_(this, kIdCaptionMenu),
      registered_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); }) {
    // Without a system background, paintEvent's copy of bkgnd_ is the only thing filling the
    // dialog.
    setAttribute(Qt::WA_NoSystemBackground);
    resize(tmpl.size);
    for (CBmpButton* b : {&closeButton_, &maxButton_, &minButton_, &menuButton_}) {
        // Caption buttons start without focus and at zero size; loading their pictures resizes
        // them.
        b->setFocusPolicy(Qt::NoFocus);
        b->resize(0, 0);
        // A click is routed by the button's control id, so OnCaptionCommand also serves commands
        // from elsewhere.
        connect(b, &QAbstractButton::clicked, this, [this, b] { OnCaptionCommand(b->GetDlgCtrlID()); });
    }
    // Stays hidden unless SetCaptionBitmaps finds menu pictures.
    menuButton_.hide();
}

CSkinDialogEx::~CSkinDialogEx() = default;

void CSkinDialogEx::InitOnce() {
    // OnInitDialog runs only once. The minimum size is reapplied on every call, so changes to
    // minimumTrackSize made before showing still apply.
    if (!initialised_)
        OnInitDialog();
    setMinimumSize(minimumTrackSize);
}

int CSkinDialogEx::DoModal() {
    InitOnce();
    // A parentless modal dialog is made transient for the active modal dialog or the main window,
    // whichever OwnerWindow finds.
    if (!parentWidget())
        BelongTo(OwnerWindow(this));
    return exec();
}

namespace {

// QPointer becomes null when the main window is destroyed, so OwnerWindow never reaches a deleted
// widget.
QPointer<QWidget> mainWindow;

}  // namespace

void CSkinDialogEx::SetMainWindow(QWidget* window) { mainWindow = window; }

QWidget* CSkinDialogEx::OwnerWindow(const QWidget* dialog) {
    // Prefers another visible modal dialog, then the visible main window; a dialog never owns
    // itself.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != dialog && modal->isVisible())
        return modal;
    if (mainWindow && mainWindow != dialog && mainWindow->isVisible())
        return mainWindow;
    return nullptr;
}

void CSkinDialogEx::BelongTo(QWidget* owner) {
    QWindow* ownerWindow = owner ? owner->window()->windowHandle() : nullptr;
    // An owner without a native window leaves the dialog without a transient parent.
    if (!ownerWindow)
        return;
    // The native window is made now, so that it has its owner when it is
    // first mapped: without a window manager nothing restacks it later.
    (void)winId();
    if (QWindow* own = windowHandle())
        own->setTransientParent(ownerWindow);
}

void CSkinDialogEx::Create() {
    InitOnce();
    show();
}

void CSkinDialogEx::showEvent(QShowEvent* event) {
    InitOnce();
    QDialog::showEvent(event);
}

bool CSkinDialogEx::OnInitDialog() {
    closeButton_.show();
    maxButton_.show();
    minButton_.show();
    menuButton_.hide();
    // A thick frame is the only thing that makes the dialog resizable and maximisable.
    maximiseAllowed = template_.thickFrame;
    setMouseTracking(maximiseAllowed);  // sizing cursors follow the mouse
    PlaceCaptionButtons();
    minButton_.setVisible(template_.minimizeBox);
    maxButton_.setVisible(template_.maximizeBox);
    // The title is set before the pictures load, so the first render already draws it.
    SetTitle(template_.caption);
    LoadCaptionBitmaps();
    InvalidateBkgnd();
    // Set last, so a failure partway through would still allow the next InitOnce to run it again.
    initialised_ = true;
    return true;
}

bool CSkinDialogEx::LoadCaptionBitmaps() {
    // Theme margins are taken before placing the buttons, and the key colour before the background
    // loads, so the first region uses the right colour.
    const CSkinTheme& theme = SkinTheme();
    titleColour_ = theme.captionTextColour;
    SetRgnKeyColour(theme.dialogRegionKeyColour);
    captionRightMargin_ = theme.captionButtonRightMargin;
    captionTopMargin_ = theme.captionButtonTopMargin;
    PlaceCaptionButtons();
    SetBkgndBitmap(GetSkinBytes("Dlg/ChildDlg.bmp"));
    return SetCaptionBitmaps();
}

bool CSkinDialogEx::SetCaptionBitmaps() {
    const char* names[] = {"Dlg/MinDown.bmp",  "Dlg/MinMove.bmp",  "Dlg/MinNormal.bmp",
                           "Dlg/MaxDown.bmp",  "Dlg/MaxMove.bmp",  "Dlg/MaxNormal.bmp",
                           "Dlg/CloseDown.bmp", "Dlg/CloseMove.bmp", "Dlg/CloseNormal.bmp"};
    // All nine files must exist, including the down pictures that are never loaded; if one is
    // missing, the result is false and no button changes.
    for (const char* name : names)
        if (GetSkinBytes(name).empty())
            return false;
    struct Pair {
        CBmpButton* button;
        const char* normal;
        const char* move;
    };
    const Pair pairs[] = {{&closeButton_, "Dlg/CloseNormal.bmp", "Dlg/CloseMove.bmp"},
                          {&maxButton_, "Dlg/MaxNormal.bmp", "Dlg/MaxMove.bmp"},
                          {&minButton_, "Dlg/MinNormal.bmp", "Dlg/MinMove.bmp"}};
    // A button whose pictures fail to load is hidden rather than drawn empty.
    for (const Pair& p : pairs)
        if (!p.button->SetBitmaps(GetSkinBytes(p.normal), GetSkinBytes(p.move)))
            p.button->hide();
    // The package carries no menu-button images unless an edition adds them;
    // the button stays hidden without them.
    const auto menuNormal = GetSkinBytes("Dlg/MenuNormal.bmp");
    if (menuNormal.empty() || !menuButton_.SetBitmaps(menuNormal, GetSkinBytes("Dlg/MenuMove.bmp")))
        menuButton_.hide();
    // Placed again now that loading has given the buttons their real widths.
    PlaceCaptionButtons();
    return true;
}

void CSkinDialogEx::PlaceCaptionButtons() {
    const int W = width();
    const int y = captionTopMargin_ + 1;
    // Example: W 400, a 30-wide close button, margin 5 gives closeX 364 and maxX 334. minX is 304
    // when maximising is allowed; otherwise it is 334, the minimise button taking the maximise
    // button's slot.
    const int closeX = W - closeButton_.width() - captionRightMargin_ - 1;
    const int maxX = closeX - maxButton_.width();
    const int minX = maximiseAllowed ? maxX - maxButton_.width() : maxX;
    const int menuX = minX - minButton_.width();
    closeButton_.move(closeX, y);
    maxButton_.move(maxX, y);
    minButton_.move(minX, y);
    menuButton_.move(menuX, y);
}

bool CSkinDialogEx::SetBkgndBitmap(std::span<const std::byte> skinImage) {
    // Empty or unreadable data leaves the current background, shape and cache untouched.
    if (skinImage.empty())
        return false;
    if (!bkgnd_.LoadBitmap(skinImage))
        return false;
    // Invalidated first, or RenderBkgnd would return early with the old cached picture.
    InvalidateBkgnd();
    RenderBkgnd();
    UpdateRegion();
    return true;
}

bool CSkinDialogEx::SetBkgndImage(const QImage& image) {
    if (!bkgnd_.LoadImage(image))
        return false;
    InvalidateBkgnd();
    RenderBkgnd();
    UpdateRegion();
    return true;
}

void CSkinDialogEx::SetTitle(const QString& text) {
    title_ = text;
    setWindowTitle(text);
    // The title is drawn into the background, so the cache must be rebuilt.
    InvalidateBkgnd();
}

bool CSkinDialogEx::SetCaptionIcon() {
    icon_ = ProgramBitmap(kIconCaption);
    if (icon_.isNull())
        return false;
    // Moves the title right for the icon only while it is still at the default x of 10.
    if (titleX_ == 10)
        titleX_ = 28;
    InvalidateBkgnd();
    return true;
}

void CSkinDialogEx::SetRgnKeyColour(ColorRef colour) {
    regionKeyColour_ = colour;
    InvalidateBkgnd();
    RenderBkgnd();
    UpdateRegion();
}

void CSkinDialogEx::InvalidateBkgnd() {
    bkgndValid_ = false;
    update();
}

void CSkinDialogEx::UpdateRegion() {
    if (bkgnd_.IsTargetEmpty())
        return;
    // If no region comes back, the previous shape stays.
    if (auto region = CreateRgnFromBitmap(bkgnd_.image(), regionKeyColour_)) {
        shape_ = *region;
        platform::ui::setWindowShape(*this, shape_);
    }
}

void CSkinDialogEx::RenderBkgnd() {
    // Built once per invalidation; every paint and GetBkgndDC reuses the cached surface.
    if (bkgndValid_)
        return;
    // A failed render leaves bkgndValid_ false, so the next call tries again.
    if (!bkgnd_.Render(width(), height()))
        return;
    bkgnd_.setFont(captionFont_);
    bkgnd_.setTextColor(titleColour_);
    bkgnd_.setBkTransparent(true);
    if (!icon_.isNull())
        bkgnd_.drawImage(QRect(iconX_, iconY_, 16, 16), icon_);
    if (!title_.isEmpty()) {
        // Centres the title in a 35-pixel caption band. For example, a 15-pixel font gives titleY_
        // (35 - 15) / 2 = 10; taller fonts keep the last titleY_.
        if (captionFontHeight_ < 35)
            titleY_ = (35 - captionFontHeight_) / 2;
        bkgnd_.drawText(title_, QRect(titleX_, titleY_, std::max(width() - titleX_, 1), bkgnd_.textHeight()),
                        DT_SINGLELINE | DT_NOCLIP);
    }
    OnDrawBkgnd(&bkgnd_);
    KeepShownTexts(bkgnd_);
    // Set before OnBkgndReady, so a handler that calls GetBkgndDC gets the cached surface instead
    // of starting another render.
    bkgndValid_ = true;
    OnBkgndReady();
}

DeviceContext* CSkinDialogEx::GetBkgndDC() {
    RenderBkgnd();
    return &bkgnd_;
}

// The base handler returns 0 for every message it is given.
std::intptr_t CSkinDialogEx::WindowProc(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

void CSkinDialogEx::OnCaptionCommand(int id) {
    switch (id) {
    case kIdCaptionClose: close(); break;
    case kIdCaptionMinimise: showMinimized(); break;
    case kIdCaptionMaximise:
        // Maximise does nothing when the dialog cannot be sized, even if its button is shown.
        if (maximiseAllowed) {
            if (isMaximized())
                showNormal();
            else
                showMaximized();
        }
        break;
    case kIdCaptionMenu: WindowRegistry::instance().send(Handle(), WM_SKINDLG_MENU, 0, 0); break;
    default: break;
    }
}

void CSkinDialogEx::paintEvent(QPaintEvent*) {
    RenderBkgnd();
    if (bkgnd_.IsTargetEmpty())
        return;
    QPainter p(this);
    p.drawImage(0, 0, bkgnd_.image());
}

void CSkinDialogEx::resizeEvent(QResizeEvent* event) {
    // The buttons are placed and the subclass told of the new size before the background and shape
    // are rebuilt at that size.
    QDialog::resizeEvent(event);
    PlaceCaptionButtons();
    OnSizeChanged(width(), height());
    InvalidateBkgnd();
    RenderBkgnd();
    UpdateRegion();
}

void CSkinDialogEx::UpdateCursor(QPoint pos) {
    setCursor(cursorShape(CursorOf(HitFrameZone(pos, size()))));
}

void CSkinDialogEx::mousePressEvent(QMouseEvent* event) {
    // A left press outside the maximised state starts a drag. A fixed-size dialog always moves as
    // a whole; a sizable one sizes from the edges under the pointer, or moves when none are under
    // it.
    if (event->button() == Qt::LeftButton && !isMaximized()) {
        const QPoint global = event->globalPosition().toPoint();
        if (!maximiseAllowed) {
            drag_.begin(this, {}, global);
        } else {
            const FrameZone zone = HitFrameZone(event->position().toPoint(), size());
            UpdateCursor(event->position().toPoint());
            drag_.begin(this, EdgesOf(zone), global);
        }
    }
    QDialog::mousePressEvent(event);
}

void CSkinDialogEx::mouseMoveEvent(QMouseEvent* event) {
    // Moves that drag_ consumes are not passed on, and the cursor stays the same during the drag.
    if ((event->buttons() & Qt::LeftButton) && drag_.update(event->globalPosition().toPoint()))
        return;
    if (maximiseAllowed && !isMaximized())
        UpdateCursor(event->position().toPoint());
    QDialog::mouseMoveEvent(event);
}

void CSkinDialogEx::mouseReleaseEvent(QMouseEvent* event) {
    drag_.end();
    QDialog::mouseReleaseEvent(event);
}

void CSkinDialogEx::mouseDoubleClickEvent(QMouseEvent* event) {
    // A left double-click in the top 70 pixels toggles maximised, only for resizable dialogs.
    if (maximiseAllowed && event->button() == Qt::LeftButton && event->position().y() < 70) {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
    }
    QDialog::mouseDoubleClickEvent(event);
}

void CSkinDialogEx::keyPressEvent(QKeyEvent* event) {
    // Changes only the drawn title; the window title keeps the old text, and the key still falls
    // through below.
    if ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_F1 || event->key() == Qt::Key_P)) {
        title_ = QString::fromLatin1(kHiddenTitle);
        InvalidateBkgnd();
    }
    // Return, Enter and Escape without modifiers, or from the keypad, go to OnOK or OnCancel and
    // never reach QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            OnOK();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            OnCancel();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

// ---- CSkinChildDialog ------------------------------------------------------

CSkinChildDialog::CSkinChildDialog(QWidget* parent)
    : QWidget(parent),
      pageFont(std::make_unique<QFont>(fontByCellHeight(QStringLiteral("MS Shell Dlg"), 15, 700))),
      registered_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); }) {
    // paintEvent fills the whole page from bkgnd_, which starts from the parent's background.
    setAttribute(Qt::WA_NoSystemBackground);
}

bool CSkinChildDialog::OnInitDialog() {
    // The background is rebuilt at the next paint; subclasses may draw new content in OnDrawBkgnd.
    bkgndValid_ = false;
    update();
    initialised_ = true;
    return true;
}

void CSkinChildDialog::showEvent(QShowEvent* event) {
    if (!initialised_)
        OnInitDialog();
    QWidget::showEvent(event);
}

void CSkinChildDialog::RenderBkgnd() {
    if (bkgndValid_)
        return;
    // Made at the page's own size; if that fails, the cache stays invalid and the next paint
    // retries.
    if (!bkgnd_.CreateBitmap(width(), height()))
        return;
    DrawParentBkgnd(this, &bkgnd_);
    // The page font applies when set; otherwise the widget's font is used.
    bkgnd_.setFont(pageFont ? *pageFont : font());
    bkgnd_.setTextColor(textColour);
    bkgnd_.setBkTransparent(true);
    OnDrawBkgnd(&bkgnd_);
    KeepShownTexts(bkgnd_);
    bkgndValid_ = true;
    OnBkgndReady();
}

void CSkinChildDialog::InvalidateBkgnd() {
    bkgndValid_ = false;
    update();
}

DeviceContext* CSkinChildDialog::GetBkgndDC() {
    RenderBkgnd();
    return &bkgnd_;
}

std::intptr_t CSkinChildDialog::WindowProc(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

void CSkinChildDialog::paintEvent(QPaintEvent*) {
    RenderBkgnd();
    if (bkgnd_.IsEmpty())
        return;
    QPainter p(this);
    p.drawImage(0, 0, bkgnd_.image());
}

void CSkinChildDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only invalidated here; unlike the dialog, the rebuild waits for the next paint.
    bkgndValid_ = false;
    update();
    OnSizeChanged(width(), height());
}

void CSkinChildDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Accepted, so these keys neither act on the page nor pass to the dialog that contains it.
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
