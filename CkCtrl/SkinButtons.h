// The skinned buttons: pictures (CBmpButton), tabs that stay selected
// (CTabButton), nine-grid push buttons with icon and text (CSkinButton),
// check boxes and radio buttons over the skin (CSkinCRButton) and text links
// (CHyperlinkButton). Each draws one state picture chosen by one rule.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <algorithm>
#include <memory>

#include "CkCtrl/SkinDraw.h"
#include "CkCtrl/ShownTexts.h"

struct ButtonItemState {
    bool disabled = false;
    bool selected = false;  // pressed
    bool focus = false;
};

// Indices of the five state pictures, in their fixed order.
enum ButtonImage : int { kImgNormal = 0, kImgHover, kImgPressed, kImgDisabled, kImgFocus, kImgCount };

class CSkinButtonBase : public QAbstractButton, public CShownTexts {
    Q_OBJECT
public:
    explicit CSkinButtonBase(QWidget* parent, int controlId = 0);
    int GetDlgCtrlID() const;
    bool IsHovering() const { return hover_; }

    // The common rule: disabled (when there is a disabled picture), else
    // pressed (or forced), else hover, else focus (when there is a focus
    // picture), else normal.
    static ButtonImage PickImage(const ButtonItemState& state, bool hover, bool hasDisabled, bool hasFocus,
                                 bool forcePressed);

    ColorRef keyColour = 0xFF00FF;

protected:
    // Draws the button into a surface of its size that starts transparent.
    virtual void DrawItem(DeviceContext& dc, const ButtonItemState& state) = 0;
    // Buttons that tell their parent when the mouse comes and goes.
    virtual bool SendsHoverNotices() const { return false; }
    ButtonItemState CurrentState() const;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void StartHover();
    bool hover_ = false;
};

// The buttons drawn from whole state pictures, sized to the normal one.
class CPictureButton : public CSkinButtonBase {
    Q_OBJECT
public:
    using CSkinButtonBase::CSkinButtonBase;

protected:
    bool SendsHoverNotices() const override { return true; }
    // After the pictures are loaded: resizes the button to the normal
    // picture without moving it; `loaded`, or false without a normal picture.
    bool Finish(bool loaded);
    CBitmapDC images_[kImgCount];
};

class CBmpButton : public CPictureButton {
    Q_OBJECT
public:
    using CPictureButton::CPictureButton;
    // Normal and active (hover and pressed) skin images; resizes the button
    // to the normal picture without moving it.
    bool SetBitmaps(std::span<const std::byte> normal, std::span<const std::byte> active);
    bool SetImages(const QImage& normal, const QImage& active);

protected:
    void DrawItem(DeviceContext& dc, const ButtonItemState& state) override;
};

class CTabButton : public CPictureButton {
    Q_OBJECT
public:
    using CPictureButton::CPictureButton;
    bool SetBitmaps(std::span<const std::byte> normal, std::span<const std::byte> hover,
                    std::span<const std::byte> selectedImage);
    bool SetImages(const QImage& normal, const QImage& hover, const QImage& selectedImage);
    // Set: the selected picture is drawn whatever the state.
    bool selected = false;

protected:
    void DrawItem(DeviceContext& dc, const ButtonItemState& state) override;
};

class CSkinButton : public CSkinButtonBase {
    Q_OBJECT
public:
    // Loads the program's default pictures.
    explicit CSkinButton(QWidget* parent, int controlId = 0);
    // Normal, hover and pressed are required; disabled and focus are loaded
    // when not 0. Each is a nine-grid rendered to the button's size.
    bool SetBitmaps(int normal, int hover, int pressed, int disabled, int focus);
    // The least width at which the caption (and icon) is drawn whole; a
    // layout that gives the button less cuts the caption with an ellipsis.
    int CaptionWidth(const QString& caption) const;
    int CaptionWidth() const { return CaptionWidth(text()); }
    // `width`, or the caption's width when that is more.
    int FitWidth(int width) const { return std::max(width, CaptionWidth()); }

    bool heldDown = false;
    ColorRef textColour = 0;
    ColorRef disabledTextColour = 0x99A8AC;
    QImage icon;
    int iconSize = 16;
    int textX = -1;                // -1: computed
    std::unique_ptr<QFont> font;   // null: the widget's font

protected:
    void DrawItem(DeviceContext& dc, const ButtonItemState& state) override;
    bool SendsHoverNotices() const override { return true; }
    void resizeEvent(QResizeEvent* event) override;

private:
    bool RenderImages();
    CStretchDC images_[kImgCount];
    bool loaded_[kImgCount] = {};
    bool imagesRendered_ = false;
};

enum class CRButtonKind { Other = 0, CheckBox = 2, RadioButton = 4 };

class CSkinCRButton : public CSkinButtonBase {
    Q_OBJECT
public:
    CSkinCRButton(QWidget* parent, CRButtonKind kind, int controlId = 0);
    bool SetBitmaps(int uncheckedId, int checkedId);
    CRButtonKind Kind() const { return kind_; }

    int GetCheck() const { return checked_; }
    // The least width at which the box and its caption show whole.
    int CaptionWidth() const;
    // Checking a radio button unchecks the others of its dialog group.
    void SetCheck(int check);
    // What a checked radio button does when another of its group is checked.
    void OnUncheck();

    ColorRef textColour = 0;
    int textX = 17;
    std::unique_ptr<QFont> font;

protected:
    void DrawItem(DeviceContext& dc, const ButtonItemState& state) override;

private:
    CRButtonKind kind_;
    int checked_ = 0;
    CBitmapDC images_[2][kImgCount];
};

class CHyperlinkButton : public CSkinButtonBase {
    Q_OBJECT
public:
    explicit CHyperlinkButton(QWidget* parent, int controlId = 0);
    ColorRef normalColour = 0x0000FF;
    ColorRef hoverColour = 0x0087FF;
    std::unique_ptr<QFont> font;  // null: the button's own font

protected:
    void DrawItem(DeviceContext& dc, const ButtonItemState& state) override;

private:
    QFont ownFont_;
    ColorRef lastColour_ = 0x0000FF;
};
