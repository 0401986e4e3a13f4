// The preview pane's picture area.
#include "CkCtrl/PicWnd.h"

#include <QFontMetrics>
#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "Base/FileTypeId.h"
#include "CkCtrl/UiFonts.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/Preview/PictureDecode.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "Platform/Ui/ColorRef.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/DeviceContext.h"

namespace {
// The two file types that SetPicture always sends to DecodeImageFromMemory and never to the system
// decoder.
constexpr int kGifType = FileTypeId::Gif;
constexpr int kPsdType = FileTypeId::Psd;
// The frame colour as a ColorRef, drawn around the whole window on every paint.
constexpr platform::ui::ColorRef kFrameColour = 0xCFCCCA;
}  // namespace

CPicWnd::CPicWnd(QWidget* parent) : QWidget(parent) {
    platform::ui::setControlId(this, kControlId);
}

// Empty bytes return before anything is cleared, so the picture already shown stays. Otherwise the
// old picture and its drawn rectangle go first, so any later failure leaves the area blank after
// the repaint.
void CPicWnd::SetPicture(std::span<const std::byte> bytes, int fileType) {
    if (bytes.empty())
        return;
    picture_ = QImage();
    drawn_ = QRect();
    // Nothing that does not look like a picture reaches a decoder.
    if (!IsDecodablePicture(bytes)) {
        update();
        return;
    }
    PictureImage image;
    bool decoded = false;
    // A type other than GIF, PSD or a photo type tries the system decoder first, and that result
    // counts only with a width and height above zero. Those kinds, or a failed first attempt, go
    // to DecodeImageFromMemory with the format TypeToImageFormat picks for the type.
    if (fileType != kGifType && fileType != kPsdType && !IsPhotoType(fileType))
        decoded = DecodeWithSystemDecoder(bytes, image) && image.width() > 0 && image.height() > 0;
    if (!decoded)
        decoded = DecodeImageFromMemory(bytes, image, TypeToImageFormat(fileType));
    if (decoded)
        picture_ = image.toQImage();
    update();
}

void CPicWnd::SetMessage(const QString& text) {
    message_ = text;
    update();
}

void CPicWnd::SetClickable(bool clickable) {
    clickable_ = clickable;
    setMouseTracking(clickable);
    if (!clickable) {
        overPicture_ = false;
        unsetCursor();
    }
}

// Example: a 400 x 300 picture in a 200 x 200 area gives rw 2 and rh 1.5, so width is the tighter
// side and the result is {0, 25, 200, 150}. A 100 x 50 picture fits as it is and is centred at
// {50, 75, 100, 50}. Any side of zero or less gives an empty rectangle, which paintEvent then
// skips.
QRect CPicWnd::FitRect(QSize picture, QSize area) {
    const int w = picture.width(), h = picture.height();
    const int W = area.width(), H = area.height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return {};
    if (w <= W && h <= H) {
        const int left = (W - w) / 2, top = (H - h) / 2;
        return {left, top, w, h};
    }
    const double rw = static_cast<double>(w) / W;
    const double rh = static_cast<double>(h) / H;
    if (rh <= rw) {
        const int drawnHeight = static_cast<int>(h / rw);
        const int top = static_cast<int>((H - h / rw) / 2);
        return {0, top, W, drawnHeight};
    }
    const int drawnWidth = static_cast<int>(w / rh);
    const int left = static_cast<int>((W - w / rh) / 2);
    return {left, 0, drawnWidth, H};
}

QFont CPicWnd::MessageFont() {
    QFont font(SelectUiFace());
    font.setPixelSize(18);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

int CPicWnd::MessageBottom() const {
    if (message_.isEmpty())
        return 0;
    // The band reaches at least y 99 and grows with the message's lines
    // (the file's four information lines, and what could not be read), so
    // that no line is cut; it stays inside the frame.
    QString shown = message_;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    const int lines = static_cast<int>(shown.count(QLatin1Char('\n'))) + 1;
    return std::min(height() - 11, std::max(99, 10 + lines * QFontMetrics(MessageFont()).height()));
}

QRect CPicWnd::PictureArea() const {
    if (message_.isEmpty())
        return rect();
    // Below the message band, never under it.
    const int top = MessageBottom() + kMessageGap;
    return {0, top, width(), std::max(0, height() - top)};
}

// The whole window is drawn into an off-screen surface and copied in one step. drawn_ is
// recomputed on every paint, and UpdateHover tests the pointer against it, so hover and click
// follow the last painted layout.
void CPicWnd::paintEvent(QPaintEvent*) {
    platform::ui::DeviceContext dc;
    if (!dc.createSurface(std::max(1, width()), std::max(1, height())))
        return;
    dc.fillRect(rect(), 0xFFFFFF);
    drawn_ = QRect();
    if (!picture_.isNull()) {
        const QRect area = PictureArea();
        drawn_ = FitRect(picture_.size(), area.size()).translated(area.topLeft());
        if (!drawn_.isEmpty())
            dc.paint([&](QPainter& p) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(drawn_, picture_);
            });
    }
    if (!message_.isEmpty()) {
        dc.setFont(MessageFont());
        dc.setTextColor(0);
        dc.setBkColor(0xFFFFFF);
        dc.setBkTransparent(false);
        dc.drawText(message_, QRect(QPoint(10, 10), QPoint(width() - 11, MessageBottom())),
                    platform::ui::DT_END_ELLIPSIS);
    }
    dc.frameRect(rect(), kFrameColour);
    dc.fillRect(QRect(121, 0, 98, 1), 0xFFFFFF);
    KeepShownTexts(dc);
    QPainter(this).drawImage(0, 0, dc.image());
}

void CPicWnd::UpdateHover(QPoint pos) {
    const bool over = clickable_ && drawn_.contains(pos);
    if (over == overPicture_)
        return;
    overPicture_ = over;
    if (over)
        setCursor(Qt::PointingHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void CPicWnd::mouseMoveEvent(QMouseEvent* event) {
    UpdateHover(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CPicWnd::mousePressEvent(QMouseEvent* event) {
    setFocus();
    // Only a left press arms the click. mouseReleaseEvent emits the play command only if that
    // press is still armed and the release is also a left button over the picture while clickable.
    pressed_ = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void CPicWnd::mouseReleaseEvent(QMouseEvent* event) {
    UpdateHover(event->position().toPoint());
    const bool act = pressed_ && clickable_ && overPicture_ && event->button() == Qt::LeftButton;
    pressed_ = false;
    if (act)
        emit command(kPlayCommand);
    QWidget::mouseReleaseEvent(event);
}

// A notch down reports -120, so scrollPos_ grows by one. Deltas smaller than 120 drop to zero in
// the integer division.
void CPicWnd::wheelEvent(QWheelEvent* event) {
    // One line per notch, down is forward; the picture stays fitted.
    scrollPos_ -= event->angleDelta().y() / 120;
    update();
    event->accept();
}
