// The two bases of every dialog. CSkinDialogEx is a top-level dialog without
// the system's frame: a nine-grid skin stretched to its size, cut to a region
// that leaves out the key colour, a drawn title and icon, caption buttons,
// moving by dragging anywhere, resizing by its edges. CSkinChildDialog is a
// page inside another skinned window whose background is the parent's.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>
#include <memory>

#include "CkCtrl/SkinBase.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDraw.h"
#include "Platform/Ui/WindowDrag.h"
#include "Platform/Ui/WindowRegistry.h"
#include "CkCtrl/ShownTexts.h"

// Results of a modal run.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Caption-button control ids; derived dialogs must not use them.
constexpr int kIdCaptionClose = 10024;
constexpr int kIdCaptionMaximise = 10025;
constexpr int kIdCaptionMinimise = 10026;
constexpr int kIdCaptionMenu = 10027;

// What a dialog resource said of the window.
struct DialogTemplate {
    QString caption;
    QSize size{400, 300};
    bool thickFrame = false;   // sizing frame: resizing and maximising allowed
    bool minimizeBox = false;
    bool maximizeBox = false;
};

// Zones of the frame for moving and resizing.
enum class FrameZone { None, BottomRight, TopLeft, TopRight, BottomLeft, Right, Bottom, Left, Top };
FrameZone HitFrameZone(QPoint pos, QSize client);

class CSkinDialogEx : public QDialog, public CSkinBase, public CShownTexts {
    Q_OBJECT
public:
    CSkinDialogEx(const DialogTemplate& tmpl, QWidget* parent = nullptr);
    ~CSkinDialogEx() override;

    // Runs the dialog modally; IDOK, IDCANCEL or what EndDialog gave. A
    // dialog without a parent belongs to the window in front (OwnerWindow):
    // it comes up above that window, centred on it, and takes the keyboard.
    int DoModal();
    // Shows the dialog modeless (initialising it first).
    void Create();
    void EndDialog(int result) { done(result); }

    bool SetBkgndBitmap(std::span<const std::byte> skinImage);
    bool SetBkgndImage(const QImage& image);
    void SetTitle(const QString& text);
    QString Title() const { return title_; }
    bool SetCaptionIcon();
    void SetRgnKeyColour(ColorRef colour);
    void PlaceCaptionButtons();
    void RenderBkgnd();
    DeviceContext* GetBkgndDC() override;
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }
    bool IsInitialised() const { return initialised_; }
    // The shape the background gives the window: its corners of the key
    // colour cut. The window's mask where the platform shapes windows.
    QRegion Shape() const { return shape_; }

    CBmpButton& CloseButton() { return closeButton_; }
    CBmpButton& MaximiseButton() { return maxButton_; }
    CBmpButton& MinimiseButton() { return minButton_; }
    CBmpButton& MenuButton() { return menuButton_; }

    // The hooks of derived dialogs.
    virtual bool OnInitDialog();
    virtual void OnDrawBkgnd(DeviceContext* background) { (void)background; }
    virtual void OnBkgndReady() {}
    virtual void OnSizeChanged(int cx, int cy) { (void)cx; (void)cy; }
    virtual void OnOK() { done(IDOK); }
    virtual void OnCancel() { done(IDCANCEL); }
    // The program's messages to this window; 0 when not handled.
    virtual std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    bool maximiseAllowed = false;
    QSize minimumTrackSize{0, 0};

    // The program's main window names itself here (nullptr when it goes):
    // the window a dialog without a parent belongs to when no other dialog
    // is in front of it.
    static void SetMainWindow(QWidget* window);
    // The shown window a new modal dialog belongs to: the modal dialog in
    // front, else the main window; nullptr when neither is shown.
    static QWidget* OwnerWindow(const QWidget* dialog);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { OnCancel(); }
    void accept() override { OnOK(); }

    void InvalidateBkgnd();
    void UpdateRegion();
    // Runs OnInitDialog once (DoModal, Create and the first showing call it).
    void InitOnce();

    DialogTemplate template_;
    int titleX_ = 10;
    int titleY_ = 10;
    int iconX_ = 8;
    int iconY_ = 10;
    ColorRef titleColour_ = 0xFFFFFF;
    ColorRef regionKeyColour_ = 0xFF00FF;
    int captionRightMargin_ = 30;
    int captionTopMargin_ = 3;
    QFont captionFont_;
    int captionFontHeight_ = 15;

private:
    bool LoadCaptionBitmaps();
    bool SetCaptionBitmaps();
    void OnCaptionCommand(int id);
    void UpdateCursor(QPoint pos);
    // Makes `owner`'s window this one's transient parent: window managers
    // keep it above its owner, and Qt centres it there.
    void BelongTo(QWidget* owner);

    bool initialised_ = false;
    bool bkgndValid_ = false;
    QString title_;
    QRegion shape_;
    QImage icon_;
    CStretchDC bkgnd_;
    CBmpButton closeButton_;
    CBmpButton maxButton_;
    CBmpButton minButton_;
    CBmpButton menuButton_;
    platform::ui::WindowDrag drag_;
    platform::ui::RegisteredWindow registered_;
};

class CSkinChildDialog : public QWidget, public CSkinBase, public CShownTexts {
    Q_OBJECT
public:
    explicit CSkinChildDialog(QWidget* parent);

    void RenderBkgnd();
    // The background is stale: drawn again at the next painting.
    void InvalidateBkgnd();
    DeviceContext* GetBkgndDC() override;
    platform::ui::WindowHandle Handle() const { return registered_.handle(); }

    virtual bool OnInitDialog();
    virtual void OnDrawBkgnd(DeviceContext* background) { (void)background; }
    virtual void OnBkgndReady() {}
    virtual void OnSizeChanged(int cx, int cy) { (void)cx; (void)cy; }
    virtual std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    std::unique_ptr<QFont> pageFont;
    ColorRef textColour = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Enter and Esc end nothing inside a page.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool initialised_ = false;
    bool bkgndValid_ = false;
    CBitmapDC bkgnd_;
    platform::ui::RegisteredWindow registered_;
};
