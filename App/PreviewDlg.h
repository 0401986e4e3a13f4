// The preview window: one modeless window for the whole run that shows one
// found file at a time. A view asks for a file (ShowPreview); the window
// shows the file's information and a waiting animation while the preview
// worker reads it, and its pane shows the payload (a picture, a text or a
// hexadecimal dump) once it arrives, with Recover, Open and Close.
//
// The worker's payload is taken at once (the worker never waits for the
// window) and held back by a timer so that the animation shows for one
// second; a payload of a file asked for earlier is dropped, so what the
// pane shows always belongs to the file whose information it shows.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/VideoWndUI.h"
#include "CkCtrl/PicWnd.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/Preview/PreviewPayload.h"
#include "Platform/Ui/IdTimers.h"

class CPreviewChildDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 328;
    static constexpr int kIdHexTab = 1012, kIdViewTab = 1013, kIdText = 1114, kIdClose = 1116, kIdRecover = 1117,
                         kIdOpen = 1118, kIdNote = 1119, kIdTrackbar = 1131, kIdPlay = 1132, kIdPlayerLabel = 1133;
    static constexpr int kMaxDumpBytes = 0x4000;
    // A dump line: offset, 16 bytes, 16 characters.
    static constexpr int kDumpLineChars = 76;

    explicit CPreviewChildDlg(QWidget* parent);

    bool OnInitDialog() override;
    // Takes a payload and shows it; `request` is the worker's request, none
    // for a payload made without one (the empty-file text).
    void ShowPreview(const std::optional<PreviewRequest>& request, std::unique_ptr<PreviewPayload> payload);
    void ShowByKind();
    // The dump of up to 16384 bytes; false (and `out` emptied) for no bytes.
    static bool FormatHexDump(std::string& out, std::span<const std::byte> data);
    void SetFileInfoText(const NodeInfo& node);
    // The width the text view needs to show a dump line without wrapping.
    int HexViewWidth() const;
    void SetCaptions();
    void LayoutControls();
    void StopVideo();
    void StopPlayback();

    // The file the pane acts on (set when the preview is asked for).
    void SetTarget(PartId part, std::uint32_t nodeId) {
        part_ = part;
        nodeId_ = nodeId;
    }
    PartId Part() const { return part_; }
    std::uint32_t NodeId() const { return nodeId_; }
    int Kind() const { return kind_; }
    int PlaybackState() const { return playbackState_; }
    const std::string& HexDump() const { return hexDump_; }
    const QString& TextViewText() const { return textViewText_; }
    const QString& FileInfoText() const { return fileInfoText_; }

    void OnHexTab();
    void OnViewTab();
    void OnClose();
    void OnRecover();
    void OnOpen();

    // Playback: the Play/Pause command, the position timer (111), the
    // trackbar and the display window's notices.
    void OnPlay();
    void OnPlaybackTimer();
    void OnTrackbar(int position);
    std::intptr_t OnMediaNotify(std::uintptr_t wParam, std::intptr_t lParam);
    // Found videos and sounds are offered for playing.
    static bool IsPlayableType(int typeId);
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    void OnSizeChanged(int cx, int cy) override;
    void OnDrawBkgnd(DeviceContext* background) override;

    CSkinButton hexTab, viewTab;
    QPlainTextEdit textView;
    CPicWnd picture;
    CSkinButton closeButton, recoverButton, openButton;
    CTransparentStatic note;
    QSlider trackbar;
    CSkinButton playButton;
    CTransparentStatic playerLabel;
    CVideoWndUI video;

private:
    void SetPlayBitmaps();
    platform::ui::IdTimers timers_;
    void ShowText(const QString& text, int topGap);
    void RepaintViews();

    std::optional<PreviewRequest> request_;
    std::vector<std::byte> binary_;
    std::u16string textPart_;
    PartId part_ = 0;
    std::uint32_t nodeId_ = 0;
    int kind_ = 35;
    std::string hexDump_;
    QString textViewText_;
    QString fileInfoText_;
    bool laidOut_ = false;
    double lastPosition_ = -1.0;
    int playbackState_ = 0;
};

class CPreviewDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 232;
    static constexpr int kIdStatus = 1115, kIdName = 1116, kIdSize = 1117, kIdCreated = 1118, kIdModified = 1119;
    // The pane's distance from the window's left and right edges.
    static constexpr int kPaneInset = 5;
    // How long the waiting animation shows at least once a payload arrived
    // (never less: the payload is shown no sooner, however the timer fires).
    static constexpr int kHoldMs = 1000;

    // The one preview window; created hidden. `mainWindow` is the window it
    // centres on (may be null).
    explicit CPreviewDlg(QWidget* mainWindow = nullptr);
    ~CPreviewDlg() override;

    // The views' entry: shows the window for the node and queues its
    // preview. 0 when there is no preview window or the node does not
    // resolve (the user is told).
    static int ShowPreview(PartId part, std::uint32_t nodeId);
    static CPreviewDlg* Current();

    void SetFileInfo(const NodeInfo& node);
    // WM_PREVIEW_READY: the payload in wParam (taken when the answer is
    // not 0), the worker's request in lParam (0: none).
    std::intptr_t OnPreviewReady(std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

    bool OnInitDialog() override;
    void OnDrawBkgnd(DeviceContext* background) override;
    void OnSizeChanged(int cx, int cy) override;
    void OnCancel() override;

    CPreviewChildDlg& Pane() { return pane_; }
    bool Ready() const { return ready_; }
    bool HoldingPayload() const { return pending_ != nullptr; }
    CTransparentStatic& Label(int id);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowPending();
    void DropPending();
    void Layout();

    QImage animation_;
    CPreviewChildDlg pane_;
    CTransparentStatic status_, name_, size_, created_, modified_;
    QWidget* mainWindow_;
    bool laidOut_ = false;
    bool ready_ = false;
    std::unique_ptr<PreviewPayload> pending_;
    std::optional<PreviewRequest> pendingRequest_;
    QTimer holdTimer_;
    QElapsedTimer heldSince_;  // since the payload held back arrived
    platform::ui::IdTimers timers_;
};

// The one preview window of the program, made by the caller (the
// application, tests) and hooked into `services`: the worker's payloads go
// to it and the views' previews open it.
class QtAppServices;
std::unique_ptr<CPreviewDlg> CreatePreviewWindow(QtAppServices& services, QWidget* mainWindow);
