/*
 * Skinned buttons paint each state into a transparent off-screen surface of the widget's size and
 * then copy it onto the widget. paintEvent builds that surface, passes the disabled, pressed and
 * focus state to the subclass's DrawItem and keeps the texts it drew. Hover is tracked by hand
 * from enter, move and leave events. Buttons that opt in through SendsHoverNotices also tell their
 * parent with WM_BTN_HOVER: 1 on entering, 2 on leaving. Every picture button fills all five state
 * slots through an order table, and PickImage chooses the slot drawn at paint time.
 */
#include "CkCtrl/SkinButtons.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Base/Messages.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/WindowRegistry.h"

using namespace platform::ui;

namespace {

// Fills every state slot i from sources[order[i]], so one source can serve several states. The
// load comes before `&& ok`, so a failed slot does not stop the later ones from loading; the
// result is false if any slot failed.
bool LoadAll(CBitmapDC* images, const std::span<const std::byte>* sources, const int* order) {
    bool ok = true;
    for (int i = 0; i < kImgCount; ++i)
        ok = images[i].LoadBitmap(sources[order[i]]) && ok;
    return ok;
}

// Same as the byte-span overload, taking decoded images instead of encoded bytes.
bool LoadAll(CBitmapDC* images, const QImage* sources, const int* order) {
    bool ok = true;
    for (int i = 0; i < kImgCount; ++i)
        ok = images[i].LoadImage(sources[order[i]]) && ok;
    return ok;
}

// Copies the whole image at (x, y), leaving out pixels of the key colour; an empty image draws
// nothing.
void CopyKeyed(DeviceContext& dc, const CBitmapDC& image, int x, int y, ColorRef key) {
    if (!image.IsEmpty())
        dc.transparentBlt(x, y, image.width(), image.height(), image, 0, 0, image.width(), image.height(), key);
}

}  // namespace

// ---- common ----------------------------------------------------------------

CSkinButtonBase::CSkinButtonBase(QWidget* parent, int controlId) : QAbstractButton(parent) {
    // GetDlgCtrlID reads this id back; parents use it to tell which button sent a notice or click.
    setControlId(this, controlId);
    // Mouse tracking delivers mouseMoveEvent with no button held, which StartHover needs. The
    // hover state lives in hover_ rather than in Qt's hover attribute.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
}

int CSkinButtonBase::GetDlgCtrlID() const { return controlId(this); }

// The tests run in a fixed order, so earlier ones win. For example, a disabled, hovered button
// without a disabled picture gets kImgHover, because the first test fails on hasDisabled.
// forcePressed shows the pressed picture even when the button is not down.
ButtonImage CSkinButtonBase::PickImage(const ButtonItemState& state, bool hover, bool hasDisabled, bool hasFocus,
                                       bool forcePressed) {
    if (state.disabled && hasDisabled)
        return kImgDisabled;
    if (state.selected || forcePressed)
        return kImgPressed;
    if (hover)
        return kImgHover;
    if (state.focus && hasFocus)
        return kImgFocus;
    return kImgNormal;
}

ButtonItemState CSkinButtonBase::CurrentState() const {
    // The braced values follow ButtonItemState's field order: disabled, selected (the Qt down
    // state), focus.
    return ButtonItemState{!isEnabled(), isDown(), hasFocus()};
}

void CSkinButtonBase::paintEvent(QPaintEvent*) {
    DeviceContext dc;
    // If the surface cannot be made, nothing is painted on this pass.
    if (!dc.createTransparentSurface(width(), height()))
        return;
    dc.setFont(font());
    DrawItem(dc, CurrentState());
    // Kept after DrawItem, so ShownTexts matches exactly what this paint put on screen.
    KeepShownTexts(dc);
    QPainter p(this);
    p.drawImage(0, 0, dc.image());
}

void CSkinButtonBase::StartHover() {
    // Returns early while already hovering, so a stream of move events costs one repaint and one
    // notice.
    if (hover_)
        return;
    hover_ = true;
    update();
    if (SendsHoverNotices()) {
        setCursor(Qt::PointingHandCursor);
        // The entering notice is posted to the parent (value 1); leaveEvent sends its notice
        // directly (value 2).
        WindowRegistry::instance().post(parentWidget(), WM_BTN_HOVER, GetDlgCtrlID(), 1);
    }
}

void CSkinButtonBase::enterEvent(QEnterEvent* event) {
    StartHover();
    QAbstractButton::enterEvent(event);
}

void CSkinButtonBase::mouseMoveEvent(QMouseEvent* event) {
    StartHover();
    QAbstractButton::mouseMoveEvent(event);
}

void CSkinButtonBase::leaveEvent(QEvent* event) {
    // Only a button that was hovering repaints and notifies; a leave without a matching enter does
    // nothing.
    if (hover_) {
        hover_ = false;
        update();
        if (SendsHoverNotices())
            WindowRegistry::instance().send(parentWidget(), WM_BTN_HOVER, GetDlgCtrlID(), 2);
    }
    QAbstractButton::leaveEvent(event);
}

// ---- CPictureButton --------------------------------------------------------

bool CPictureButton::Finish(bool loaded) {
    // Without a normal picture the result is false whatever `loaded` was, and the button keeps its
    // size. Otherwise resize() takes the normal picture's size and leaves the position unchanged.
    if (images_[kImgNormal].IsEmpty())
        return false;
    resize(images_[kImgNormal].width(), images_[kImgNormal].height());
    update();
    return loaded;
}

// ---- CBmpButton ------------------------------------------------------------

bool CBmpButton::SetBitmaps(std::span<const std::byte> normal, std::span<const std::byte> active) {
    const std::span<const std::byte> sources[] = {normal, active};
    // Slots normal, hover, pressed, disabled, focus take sources normal, active, active, normal,
    // normal. A disabled or focused button therefore looks normal.
    static constexpr int order[] = {0, 1, 1, 0, 0};
    return Finish(LoadAll(images_, sources, order));
}

bool CBmpButton::SetImages(const QImage& normal, const QImage& active) {
    const QImage sources[] = {normal, active};
    static constexpr int order[] = {0, 1, 1, 0, 0};
    return Finish(LoadAll(images_, sources, order));
}

void CBmpButton::DrawItem(DeviceContext& dc, const ButtonItemState& state) {
    // Every slot is filled, so the disabled and focus pictures always count as present.
    const ButtonImage pick = PickImage(state, IsHovering(), true, true, false);
    CopyKeyed(dc, images_[pick], 0, 0, keyColour);
    // The caption is drawn only on buttons wider than 150, in a fixed band: the inclusive corners
    // give a 138 x 20 rectangle starting at y 136.
    if (!text().isEmpty() && width() > 150) {
        dc.setFont(CreateUiFont("MenuBtn"));
        dc.setBkTransparent(true);
        dc.drawText(text(), QRect(QPoint(0, 136), QPoint(137, 155)),
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

// ---- CTabButton ------------------------------------------------------------

bool CTabButton::SetBitmaps(std::span<const std::byte> normal, std::span<const std::byte> hover,
                            std::span<const std::byte> selectedImage) {
    // A missing source rejects the call before anything loads, so the previous pictures stay.
    if (normal.empty() || hover.empty() || selectedImage.empty())
        return false;
    const std::span<const std::byte> sources[] = {normal, hover, selectedImage};
    // Hover and selected have their own pictures; disabled and focus reuse the normal one.
    static constexpr int order[] = {0, 1, 2, 0, 0};
    return Finish(LoadAll(images_, sources, order));
}

bool CTabButton::SetImages(const QImage& normal, const QImage& hover, const QImage& selectedImage) {
    if (normal.isNull() || hover.isNull() || selectedImage.isNull())
        return false;
    const QImage sources[] = {normal, hover, selectedImage};
    static constexpr int order[] = {0, 1, 2, 0, 0};
    return Finish(LoadAll(images_, sources, order));
}

void CTabButton::DrawItem(DeviceContext& dc, const ButtonItemState& state) {
    // While `selected` is set, the pressed slot is drawn whatever the mouse or focus does.
    const ButtonImage pick = selected ? kImgPressed : PickImage(state, IsHovering(), true, true, false);
    CopyKeyed(dc, images_[pick], 0, 0, keyColour);
    dc.setFont(CreateUiFont("MenuNom"));
    dc.setBkTransparent(true);
    // The pressed slot (which includes `selected`) gets one text colour, every other slot the
    // other.
    dc.setTextColor(pick == kImgPressed ? 0xE58F23 : 0x42403F);
    // Right of the pictogram; a name too long for one line takes two,
    // centred as one line is.
    const QRect place(60, 0, std::max(width() - 64, 0), height());
    // A caption that fits the width after the pictogram is drawn on one vertically centred line.
    if (dc.textExtent(text()).width() <= place.width()) {
        dc.drawText(text(), place, DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // Counts the lines after word-wrapping at the place width and centres that block. For example,
    // a 25-high tab with two 14-pixel lines gives textHeight 28 and top (25 - 28) / 2 = -1.
    const int lines = static_cast<int>(dc.layoutLines(text(), place.width(), DT_WORDBREAK).size());
    const int textHeight = lines * dc.textHeight();
    dc.drawText(text(), QRect(place.left(), (height() - textHeight) / 2, place.width(), textHeight),
                DT_WORDBREAK | DT_EDITCONTROL);
}

// ---- CSkinButton -----------------------------------------------------------

CSkinButton::CSkinButton(QWidget* parent, int controlId) : CSkinButtonBase(parent, controlId) {
    setCursor(Qt::PointingHandCursor);
    // The default ids are all non-zero, so all five slots load, including disabled and focus.
    SetBitmaps(kBmpButtonNormal, kBmpButtonHover, kBmpButtonPressed, kBmpButtonDisabled, kBmpButtonFocus);
}

bool CSkinButton::SetBitmaps(int normal, int hover, int pressed, int disabled, int focus) {
    // A zero required id returns false before any slot is freed.
    if (normal == 0 || hover == 0 || pressed == 0)
        return false;
    const int ids[] = {normal, hover, pressed, disabled, focus};
    bool ok = true;
    for (int i = 0; i < kImgCount; ++i) {
        // Each slot is emptied and marked unloaded first, so an id of 0 leaves that slot empty
        // rather than holding an older picture.
        images_[i].FreeTarget();
        loaded_[i] = false;
        if (ids[i] == 0)
            continue;
        loaded_[i] = images_[i].LoadBitmap(ids[i]);
        ok = loaded_[i] && ok;
    }
    // Every call resets the key colour to magenta, replacing any value set before.
    keyColour = 0xFF00FF;
    // Forces RenderImages to stretch the new pictures to the current size.
    imagesRendered_ = false;
    ok = RenderImages() && ok;
    update();
    return ok;
}

bool CSkinButton::RenderImages() {
    // imagesRendered_ is set only when every render succeeds, so a failure is retried at the next
    // DrawItem or resize.
    if (imagesRendered_)
        return true;
    bool ok = true;
    // Normal, hover and pressed are always rendered; disabled and focus only when loaded.
    for (int i = 0; i < kImgCount; ++i)
        if (loaded_[i] || i <= kImgPressed)
            ok = images_[i].Render(width(), height()) && ok;
    if (ok) {
        // The normal picture's corners in the key colour are cut off the button.
        if (auto region = CreateRgnFromBitmap(images_[kImgNormal].image(), keyColour))
            setMask(*region);
    }
    imagesRendered_ = ok;
    return ok;
}

void CSkinButton::resizeEvent(QResizeEvent* event) {
    CSkinButtonBase::resizeEvent(event);
    // Rendered now rather than at the next paint: a region set while
    // painting would only clip the paints after it.
    imagesRendered_ = false;
    // Done here as well as at paint time, so the mask fits the new size before the next paint.
    RenderImages();
}

int CSkinButton::CaptionWidth(const QString& caption) const {
    // Returns 0 for an empty caption, so FitWidth then keeps the width it was given.
    if (caption.isEmpty())
        return 0;
    const QFont& shown = font ? *font : QWidget::font();
    // DrawItem places by the whole-pixel advance; the ellipsis is decided on
    // the exact one, which may be a fraction more.
    const int textWidth = QFontMetrics(shown).horizontalAdvance(caption);
    const int exactWidth = static_cast<int>(std::ceil(QFontMetricsF(shown).horizontalAdvance(caption)));
    // The least width at which DrawItem's placing (the caption centred after
    // the icon, ending 9 pixels before the right edge) leaves it whole.
    const int s = iconSize;
    // Walks up one pixel at a time from the text width. Example without an icon, textWidth 40,
    // exactWidth 41: width 56 gives x 8 and 56 - 8 - 8 = 40, too little; width 57 gives x 8 and
    // 41, so the result is 57.
    for (int width = textWidth;; ++width) {
        const int x = icon.isNull() ? (width - textWidth) / 2
                                    : std::max((width - s - s / 8 - textWidth) / 2 - s / 8, 5) + s + s / 8;
        if (width - 8 - x >= std::max(textWidth, exactWidth))
            return width;
    }
}

void CSkinButton::DrawItem(DeviceContext& dc, const ButtonItemState& state) {
    // If the pictures cannot be rendered at the current size, nothing is drawn.
    if (!RenderImages())
        return;
    dc.setFont(font ? *font : QWidget::font());
    dc.setBkTransparent(true);
    // Disabled and focus pictures count only when loaded; heldDown keeps the pressed picture up
    // while the button is not down.
    const ButtonImage pick =
        PickImage(state, IsHovering(), loaded_[kImgDisabled], loaded_[kImgFocus], heldDown);
    const CStretchDC& image = images_[pick];
    if (!image.IsTargetEmpty())
        dc.transparentBlt(0, 0, image.width(), image.height(), image, 0, 0, image.width(), image.height(),
                          keyColour);

    const QString caption = text();
    const QSize extent = dc.textExtent(caption);
    const int W = width();
    // Vertical placement uses the rendered normal picture's height, which RenderImages makes the
    // widget's height.
    const int H = images_[kImgNormal].height();
    const int s = iconSize;
    // Only the icon shifts one pixel right and down while pressed; the caption's x does not use p.
    const int p = state.selected ? 1 : 0;
    int computedX;
    if (!icon.isNull()) {
        // Centres the icon, an s/8 gap and the text as one group, with the icon at least 5 pixels
        // in. Example: W 100, s 16, text 40 gives (100 - 16 - 2 - 40) / 2 - 2 = 19 for the icon
        // and 19 + 16 + 2 = 37 for the text.
        const int iconX = std::max((W - s - s / 8 - extent.width()) / 2 - s / 8, 5);
        dc.drawImage(QRect(iconX + p, (H - s) / 2 + p + 1, s, s), icon);
        computedX = iconX + s + s / 8;
    } else {
        computedX = (W - extent.width()) / 2;
    }
    if (!caption.isEmpty()) {
        // A textX other than -1 replaces the computed position; CaptionWidth assumes the computed
        // one.
        const int x = textX == -1 ? computedX : textX;
        const int top = (H - extent.height()) / 2;
        dc.setTextColor(state.disabled ? disabledTextColour : textColour);
        // The inclusive right edge W - 9 leaves W - 8 - x pixels, the same test CaptionWidth
        // makes.
        dc.drawText(caption, QRect(QPoint(x, top), QPoint(W - 8 - 1, top + extent.height() - 1)),
                    DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

// ---- CSkinCRButton ---------------------------------------------------------

CSkinCRButton::CSkinCRButton(QWidget* parent, CRButtonKind kind, int controlId)
    : CSkinButtonBase(parent, controlId), kind_(kind) {
    // Only check boxes and radio buttons get default pictures; CRButtonKind::Other loads none.
    if (kind_ == CRButtonKind::CheckBox)
        SetBitmaps(kBmpCheckOff, kBmpCheckOn);
    else if (kind_ == CRButtonKind::RadioButton)
        SetBitmaps(kBmpRadioOff, kBmpRadioOn);
    // Connected first, so the new check is in place before the parent hears
    // of the click. Mouse clicks and the Space key both come this way.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A check box toggles; a radio button only ever becomes checked from a click.
        if (kind_ == CRButtonKind::CheckBox)
            SetCheck(checked_ ? 0 : 1);
        else if (kind_ == CRButtonKind::RadioButton)
            SetCheck(1);
    });
}

bool CSkinCRButton::SetBitmaps(int uncheckedId, int checkedId) {
    // Black is the key colour for check and radio pictures.
    keyColour = 0;
    bool ok = true;
    for (int i = 0; i < kImgCount; ++i) {
        // The same picture fills every state slot, so only the check state changes what is drawn.
        ok = images_[0][i].LoadBitmap(uncheckedId) && ok;
        ok = images_[1][i].LoadBitmap(checkedId) && ok;
    }
    update();
    return ok;
}

void CSkinCRButton::SetCheck(int check) {
    // CRButtonKind::Other never becomes checked; any non-zero value counts as 1.
    checked_ = kind_ == CRButtonKind::Other ? 0 : (check != 0 ? 1 : 0);
    // Only the widgets that groupMembersAfter returns are unchecked, and only those that are
    // CSkinCRButtons.
    if (kind_ == CRButtonKind::RadioButton && checked_)
        for (QWidget* other : groupMembersAfter(this))
            if (auto* radio = qobject_cast<CSkinCRButton*>(other))
                radio->OnUncheck();
    update();
}

void CSkinCRButton::OnUncheck() {
    // Only a checked radio button changes; check boxes and unchecked radios ignore the call.
    if (kind_ == CRButtonKind::RadioButton && checked_) {
        checked_ = 0;
        update();
    }
}

void CSkinCRButton::DrawItem(DeviceContext& dc, const ButtonItemState& state) {
    // The parent's background goes in first, because the surface starts transparent and the box
    // sits over the skin.
    DrawParentBkgnd(this, &dc);
    const QFont drawFont = font ? *font : QWidget::font();
    dc.setFont(drawFont);
    dc.setBkTransparent(true);
    // The row is chosen by the check state, the column by the button state.
    const CBitmapDC& image = images_[GetCheck() == 1 ? 1 : 0][PickImage(state, IsHovering(), true, true, false)];
    if (!image.IsEmpty())
        CopyKeyed(dc, image, 0, (height() - image.height()) / 2, keyColour);
    const QString caption = text();
    if (!caption.isEmpty()) {
        const QSize extent = dc.textExtent(caption);
        const int top = (height() - extent.height()) / 2;
        dc.setTextColor(state.disabled ? 0x99A8AC : textColour);
        // The right edge is fixed at extent.width() + 16 whatever textX is. With the default textX
        // of 17, the rectangle is exactly the text width.
        dc.drawText(caption, QRect(QPoint(textX, top), QPoint(extent.width() + 17 - 1, top + extent.height() - 1)),
                    DT_VCENTER | DT_SINGLELINE);
    }
}

int CSkinCRButton::CaptionWidth() const {
    // Empty caption: only the space before where the text would start.
    if (text().isEmpty())
        return textX;
    const QFont& shown = font ? *font : QWidget::font();
    return 17 + static_cast<int>(std::ceil(QFontMetricsF(shown).horizontalAdvance(text())));
}

// ---- CHyperlinkButton ------------------------------------------------------

CHyperlinkButton::CHyperlinkButton(QWidget* parent, int controlId)
    : CSkinButtonBase(parent, controlId), ownFont_(QWidget::font()) {
    // Reachable with Tab but not by clicking.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void CHyperlinkButton::DrawItem(DeviceContext& dc, const ButtonItemState& state) {
    DrawParentBkgnd(this, &dc);
    dc.setFont(font ? *font : ownFont_);
    dc.setBkTransparent(true);
    const QString caption = text();
    // An empty caption leaves only the parent's background.
    if (caption.isEmpty())
        return;
    QRect r = rect();
    // Disabled uses a fixed colour. Pressed moves the text one pixel right and down and reuses the
    // colour of the previous paint; otherwise hover decides between the two colours.
    if (state.disabled) {
        lastColour_ = 0x99A8AC;
    } else if (state.selected) {
        r.translate(1, 1);  // the colour stays as last drawn
    } else {
        lastColour_ = IsHovering() ? hoverColour : normalColour;
    }
    dc.setTextColor(lastColour_);
    dc.drawText(caption, r, DT_VCENTER | DT_SINGLELINE);
}
