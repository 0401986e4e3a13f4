// The preview window and its pane.
#include "App/PreviewDlg.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <cmath>
#include <unistd.h>

#include "App/QtAppServices.h"
#include "App/StartUpServices.h"
#include "Base/PartInfo.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/PackedTime.h"
#include "Base/SizeText.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiFonts.h"
#include "FileModel/Preview/PreviewTypes.h"
#include "FileModel/Preview/PreviewWorker.h"
#include "FileModel/ScanSave/SaveOps.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/WindowSystem.h"

namespace {

// "Key: value" with the key's language text.
QString InfoLine(const char* key, const QString& value) { return Lang(key) + QStringLiteral(": ") + value; }

// Builds the window's template: its size in dialog units, converted by UnitsX and UnitsY, and a
// resizable frame with minimise and maximise boxes.
DialogTemplate PreviewTemplate() {
    DialogTemplate t;
    t.size = QSize(UnitsX(540), UnitsY(349));
    t.thickFrame = true;
    t.minimizeBox = true;
    t.maximizeBox = true;
    return t;
}

// Sounds: the category of the audio types in the type table.

constexpr int kAnimationFrame = 48;
// Serves twice: as the number of frames in the strip and as the number of dots in each frame's
// ring. Dot d is lit only in frame d.
constexpr int kAnimationFrames = 8;

// The waiting animation: eight frames of a ring of dots, the lit dot
// going round.
QImage AnimationStrip() {
    // The frames sit side by side in one row. With 48-pixel frames, the strip is 384 by 48, and
    // frame f covers x from f*48 to f*48+47. OnDrawBkgnd copies one frame out by that offset.
    QImage strip(kAnimationFrame * kAnimationFrames, kAnimationFrame, QImage::Format_RGB32);
    strip.fill(Qt::white);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int f = 0; f < kAnimationFrames; ++f) {
        const QPointF centre(f * kAnimationFrame + kAnimationFrame / 2.0, kAnimationFrame / 2.0);
        for (int d = 0; d < kAnimationFrames; ++d) {
            // The dots are 45 degrees apart. Dot 0 sits straight above the centre because its
            // offset is (0, -16). Dot 2, at 90 degrees, sits at (+16, 0). So as the frame number
            // rises, the lit dot moves clockwise on screen.
            const double angle = d * 2 * 3.14159265358979 / kAnimationFrames;
            const int shade = d == f ? 0x30 : 0xC8;
            // The lit dot is (0x30, 0x50, 255) and the others are (0xC8, 0xE8, 255). The green
            // part is the shade plus 0x20, held at 255 at most.
            p.setBrush(QColor(shade, shade + 0x20 > 255 ? 255 : shade + 0x20, 255));
            // The ring radius of 16 plus the dot radius of 4.5 reaches 20.5 pixels from the
            // centre, inside the 24-pixel half of a frame.
            p.drawEllipse(centre + QPointF(16 * std::sin(angle), -16 * std::cos(angle)), 4.5, 4.5);
        }
    }
    return strip;
}

// The one preview window, set by its constructor and cleared by its destructor. Current() returns
// it, and the static ShowPreview does nothing when it is null.
CPreviewDlg* g_previewDlg = nullptr;
// Advances once per background paint of the window, wrapping at kAnimationFrames.
int g_animationFrame = 0;
// Worked out at the first background paint from the window's width at that moment, and kept after
// that, because it is only set while negative.
int g_animationX = -1;

}  // namespace

// ---- the pane -------------------------------------------------------------

CPreviewChildDlg::CPreviewChildDlg(QWidget* parent)
    : CSkinChildDialog(parent),
      hexTab(this, kIdHexTab),
      viewTab(this, kIdViewTab),
      textView(this),
      picture(this),
      closeButton(this, kIdClose),
      recoverButton(this, kIdRecover),
      openButton(this, kIdOpen),
      note(this, kIdNote),
      trackbar(Qt::Horizontal, this),
      playButton(this, kIdPlay),
      playerLabel(this, kIdPlayerLabel),
      video(this),
      timers_([this](int id) {
          // Timer 111 polls the playback position. OnInitDialog starts it at 1000 ms.
          if (id == 111)
              OnPlaybackTimer();
      }) {
    (void)kDialogResource;
    // The text view and the slider are plain Qt widgets, so they get their control ids here rather
    // than through their constructors.
    platform::ui::setControlId(&textView, kIdText);
    platform::ui::setControlId(&trackbar, kIdTrackbar);
    textView.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textView.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    textView.setFrameStyle(QFrame::Box | QFrame::Plain);
    connect(&hexTab, &QAbstractButton::clicked, this, [this] { OnHexTab(); });
    connect(&viewTab, &QAbstractButton::clicked, this, [this] { OnViewTab(); });
    connect(&closeButton, &QAbstractButton::clicked, this, [this] { OnClose(); });
    connect(&recoverButton, &QAbstractButton::clicked, this, [this] { OnRecover(); });
    connect(&openButton, &QAbstractButton::clicked, this, [this] { OnOpen(); });
    connect(&playButton, &QAbstractButton::clicked, this, [this] { OnPlay(); });
    // The picture control can ask for playback as well. Its kIdPlay command behaves exactly like a
    // click on the play button.
    connect(&picture, &CPicWnd::command, this, [this](int id) {
        if (id == kIdPlay)
            OnPlay();
    });
    // Seeks continuously while the handle is dragged. The release handler then seeks once more, to
    // the value the slider settled on.
    connect(&trackbar, &QSlider::sliderMoved, this, [this](int position) { OnTrackbar(position); });
    connect(&trackbar, &QSlider::sliderReleased, this, [this] { OnTrackbar(trackbar.value()); });
    // The playback controls stay hidden until ShowByKind finds a playable type or OnPlay starts
    // playback.
    playButton.hide();
    trackbar.hide();
    playerLabel.hide();
    video.hide();
    // Set here, not at the first show: the window's default width is made
    // from it before the pane first shows.
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    fixed.setPixelSize(18);
    fixed.setWeight(QFont::Normal);
    // When the requested face does not come out fixed-pitch, the system's fixed font is used
    // instead. The comma keeps both the swap and the 18-pixel size under the if.
    if (!QFontInfo(fixed).fixedPitch())
        fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont), fixed.setPixelSize(18);
    textView.setFont(fixed);
}

// Returns the pixel width the text view needs to show one dump line without wrapping. That is
// kDumpLineChars zeros in the fixed font, plus the document margin on both sides rounded up, both
// frame edges, and the scroll bar. CPreviewDlg::OnInitDialog uses it to widen the window.
int CPreviewChildDlg::HexViewWidth() const {
    const QFontMetrics metrics(textView.font());
    const int line = metrics.horizontalAdvance(QString(kDumpLineChars, QLatin1Char('0')));
    const int margins = 2 * static_cast<int>(std::ceil(textView.document()->documentMargin()));
    // The scroll bar is always on; a character's width spares the cursor
    // and rounding.
    return line + margins + 2 * textView.frameWidth() + textView.verticalScrollBar()->sizeHint().width() +
           metrics.horizontalAdvance(QLatin1Char('0'));
}

// laidOut_ is set before the first LayoutControls, so size changes from then on lay the controls
// out again. The 1-second playback poll starts here.
bool CPreviewChildDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    for (CSkinButton* tab : {&hexTab, &viewTab}) {
        tab->SetBitmaps(250, 251, 249, 250, 250);
        tab->textColour = 0;
        tab->disabledTextColour = 0x99A8AC;
    }
    note.SetText(Lang("ClickRightRecoverButton"));
    note.textColour = 0x0000FF;
    playButton.SetBitmaps(410, 410, 410, 410, 410);
    openButton.textColour = 0x303030;
    openButton.disabledTextColour = 0x99A8AC;
    openButton.iconSize = 16;
    recoverButton.textColour = 0xFFFFFF;
    recoverButton.disabledTextColour = 0x99A8AC;
    recoverButton.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    recoverButton.iconSize = 16;
    openButton.show();
    openButton.setEnabled(true);
    // The slider works in percent of the duration. OnPlaybackTimer maps a position to
    // position*100/duration, and OnTrackbar maps a value back to duration*value/maximum.
    trackbar.setRange(0, 100);
    SetCaptions();
    laidOut_ = true;
    LayoutControls();
    playerLabel.hide();
    playerLabel.centreVertically = true;
    // Set to -1 so that the first polled position, which is never negative, counts as a change.
    lastPosition_ = -1.0;
    timers_.set(111, 1000);
    return true;
}

void CPreviewChildDlg::SetCaptions() {
    hexTab.setText(Lang("BrowseHex"));
    viewTab.setText(Lang("BrowseImg"));
    closeButton.setText(Lang("Close"));
    recoverButton.setText(Lang("Recover"));
    openButton.setText(Lang("Open"));
    note.SetWindowText(Lang("PreviewForRefer"));
}

void CPreviewChildDlg::LayoutControls() {
    // Uses fixed pixel offsets. The tabs are 28 pixels tall. Text and picture fill y from 28 to
    // H-40, and the playback row starts at H-77. The three bottom buttons are 82 wide and packed
    // from the right 102 apart: with W=600 they sit at x=294, 396 and 498.
    const int W = width(), H = height();
    hexTab.setGeometry(15, 0, 100, 28);
    viewTab.setGeometry(120, 0, 100, 28);
    textView.setGeometry(0, 28, W, std::max(0, H - 68));
    picture.setGeometry(0, 28, W, std::max(0, H - 68));
    playButton.setGeometry(3, H - 77, 24, 24);
    trackbar.setGeometry(25, H - 77, std::max(0, W - 28), 36);
    // The video area lies inside the content frame, above the playback row.
    video.MoveVideoWindow(3, 31, W - 3, H - 81);
    // Places the message label over the middle of the video area. With H=400: y=31+139=170 and
    // height=400-77-170=153. centreVertically then centres the text in that box.
    const int y = 31 + (H - 122) / 2;
    playerLabel.setGeometry(3, y, std::max(0, W - 6), std::max(0, H - 77 - y));
    // A width of W-331 keeps the note clear of the Open button, which starts at W-306.
    note.setGeometry(5, H - 26, std::max(0, W - 331), 28);
    openButton.setGeometry(W - 306, H - 33, 82, 28);
    recoverButton.setGeometry(W - 204, H - 33, 82, 28);
    closeButton.setGeometry(W - 102, H - 33, 82, 28);
}

// Size changes that arrive before OnInitDialog are ignored, because the controls are not set up
// yet.
void CPreviewChildDlg::OnSizeChanged(int, int) {
    if (laidOut_)
        LayoutControls();
}

// Paints a light grey ground and a frame around the content area. It then draws a 98-pixel white
// segment over the frame's top edge, under the view tab, which spans x from 120 to 220.
void CPreviewChildDlg::OnDrawBkgnd(DeviceContext* dc) {
    if (!dc)
        return;
    const int W = width(), H = height();
    dc->fillRect(QRect(0, 0, W, H), platform::ui::rgbRef(246, 247, 248));
    dc->frameRect(QRect(QPoint(0, 28), QPoint(W - 1, H - 41)), platform::ui::rgbRef(202, 204, 207));
    dc->fillRect(QRect(121, 28, 98, 1), 0xFFFFFF);
}

// Builds the file's details as CR LF lines. ShowText turns these into LF before they are
// displayed.
void CPreviewChildDlg::SetFileInfoText(const NodeInfo& node) {
    const QString crlf = QStringLiteral("\r\n");
    fileInfoText_ = InfoLine("FileBigName", QString::fromStdU16String(node.name)) + crlf +
                    InfoLine("CreateBigTime", Q(FormatPackedTime(node.ctime))) + crlf +
                    InfoLine("FixBigTime", Q(FormatPackedTime(node.mtime))) + crlf +
                    InfoLine("FileBigSize", Q(FormatByteSize(node.size))) + crlf;
}

// Each line holds a six-digit hex offset, then bytes 0-7 at columns 7, 10 … 28 and bytes 8-15 at
// columns 32 … 53, then the characters from column 60. Writes reach column 75, so kDumpLineChars
// must be at least 76. Example: 0x41 at offset 0x1A9 goes on line "0001A0" as "41" at column 35
// and "A" at column 69.
bool CPreviewChildDlg::FormatHexDump(std::string& out, std::span<const std::byte> data) {
    out.clear();
    if (data.empty())
        return false;
    static const char kDigits[] = "0123456789ABCDEF";
    std::string header = "Offset  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F";
    header.resize(kDumpLineChars, ' ');
    out = header + "\r\n";
    // Dumps at most kMaxDumpBytes. Lines are joined by CR LF, with none after the last. Empty
    // input returns false and leaves the output empty.
    const std::size_t length = std::min<std::size_t>(data.size(), kMaxDumpBytes);
    for (std::size_t offset = 0; offset < length; offset += 16) {
        std::string line(kDumpLineChars, ' ');
        for (int i = 0; i < 6; ++i)
            line[static_cast<std::size_t>(i)] = kDigits[(offset >> (4 * (5 - i))) & 0xF];
        for (std::size_t j = 0; j < 16 && offset + j < length; ++j) {
            const auto b = std::to_integer<unsigned>(data[offset + j]);
            const std::size_t col = j < 8 ? 7 + 3 * j : 32 + 3 * (j - 8);
            line[col] = kDigits[b >> 4];
            line[col + 1] = kDigits[b & 0xF];
            line[60 + j] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        out += line;
        if (offset + 16 < length)
            out += "\r\n";
    }
    return true;
}

// Clears the previous bytes and text first. With no payload it returns there, leaving the views
// and the dump as they were. With no request it keeps request_, so the empty-file answer is still
// shown as the earlier requested type.
void CPreviewChildDlg::ShowPreview(const std::optional<PreviewRequest>& request,
                                   std::unique_ptr<PreviewPayload> payload) {
    binary_.clear();
    textPart_.clear();
    if (request)
        request_ = request;
    if (!payload)
        return;
    // A text the worker made in place of the file's content (a failed
    // read) is shown as a text whatever the file's type.
    int kind = payload->kind();
    // The request's type wins unless the payload is text. Example: a picture request with a binary
    // payload is shown as a picture, but with a text payload it is shown as text.
    if (request && kind != kPayloadText)
        kind = static_cast<int>(request->type);
    const auto bytes = payload->binary();
    binary_.assign(bytes.begin(), bytes.end());
    textPart_ = payload->text();
    // No bytes, no dump: the dump of the file shown before must not stay.
    FormatHexDump(hexDump_, binary_);
    // The controls are laid out again only when the kind changes between previews.
    const bool kindChanged = kind != kind_;
    kind_ = kind;
    if (kindChanged)
        LayoutControls();
    ShowByKind();
}

// topGap is accepted but has no effect on the view.
void CPreviewChildDlg::ShowText(const QString& text, int topGap) {
    (void)topGap;
    // The view breaks lines at LF; CR LF pairs are one line end.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    textView.setPlainText(lines);
    textView.show();
}

// Hiding and then showing the text view leaves it visible whatever its state before. This is why
// ShowByKind hides it again for pictures afterwards.
void CPreviewChildDlg::RepaintViews() {
    hexTab.update();
    viewTab.update();
    textView.hide();
    textView.show();
    picture.update();
}

// Picks one of three views: a picture with its details overlaid, a document's text under a Recover
// hint, or the details plus any payload text. It also resets playback to stopped and shows the
// play button only when the request's type is playable.
void CPreviewChildDlg::ShowByKind() {
    picture.ResetDrag();
    const QString crlf = QStringLiteral("\r\n");
    const bool pictureKind = IsPictureType(kind_);
    if (pictureKind) {
        // The note below the pane gives the Recover hint: the message over
        // the picture holds the file's information, and how much of it
        // could be read when that was not all (the payload's text).
        QString message = fileInfoText_;
        if (!textPart_.empty())
            message += QString::fromStdU16String(textPart_) + crlf;
        picture.SetMessage(message);
        picture.SetPicture(binary_, kind_);
    } else if (IsDocumentType(kind_)) {
        textViewText_ = fileInfoText_ + Lang("ClickBelowRecoverButton") + crlf + crlf +
                        QString::fromStdU16String(textPart_);
    } else {
        textViewText_ = fileInfoText_;
        // The extra Recover hint is added only when the "Brand" configuration value matches this
        // one name.
        if (GetBaseCfg("Brand") == "Halvery")
            textViewText_ += Lang("MustClickRecoverButton");
        textViewText_ += crlf;
        if (!textPart_.empty())
            textViewText_ += QString::fromStdU16String(textPart_);
        // Forces kind_ to text. This makes later OnViewTab calls show textViewText_ rather than a
        // picture that was never set.
        kind_ = kPayloadText;
    }
    playbackState_ = 0;
    playButton.hide();
    trackbar.hide();
    video.ShowVideoWindow(false);
    playerLabel.hide();
    if (request_ && IsPlayableType(static_cast<int>(request_->type))) {
        SetPlayBitmaps();
        playButton.show();
    }
    if (pictureKind) {
        picture.show();
        viewTab.setText(Lang("BrowseImg"));
        viewTab.show();
    } else {
        viewTab.setText(Lang("BrowseText"));
        viewTab.show();
        ShowText(textViewText_, 2);
        picture.hide();
    }
    RepaintViews();
    // Hides the text view again, because RepaintViews just made it visible.
    if (pictureKind)
        textView.hide();
}

// With no bytes the dump is empty, so the text view comes up blank.
void CPreviewChildDlg::OnHexTab() {
    ShowText(QString::fromStdString(hexDump_), 1);
    picture.hide();
    RepaintViews();
}

// Switches back from the hex dump. For pictures the text view is hidden. Otherwise the view text
// is shown again; the picture stays hidden because ShowByKind or OnHexTab hid it.
void CPreviewChildDlg::OnViewTab() {
    if (IsPictureType(kind_)) {
        picture.show();
        textView.hide();
    } else {
        ShowText(textViewText_, 2);
    }
    hexTab.update();
    viewTab.update();
    picture.update();
}

// Hiding the parent window triggers CPreviewDlg::hideEvent, which drops any held payload and stops
// the animation timer.
void CPreviewChildDlg::OnClose() {
    StopPlayback();
    if (QWidget* window = parentWidget())
        window->hide();
}

// Passes a handle of 0 when the parent is not a CSkinDialogEx.
void CPreviewChildDlg::OnRecover() {
    auto* dlg = qobject_cast<CSkinDialogEx*>(parentWidget());
    SaveCurrentFiles(part_, nodeId_, dlg ? dlg->Handle() : 0);
}

void CPreviewChildDlg::OnOpen() {
    auto* dlg = qobject_cast<CSkinDialogEx*>(parentWidget());
    if (!OpenFoundFile(part_, nodeId_, dlg ? dlg->Handle() : 0))
        appServices().ShowMessageDlg(GetLangText("OpenFileFailed"), "", "");
}

// Stops and releases the player only when playback was started or paused. The video area, play
// button and slider are hidden in every case. ShowPreview calls this when the window is already
// visible, so a new file does not keep the old one playing.
void CPreviewChildDlg::StopVideo() {
    if (playbackState_ != 0) {
        if (Player* player = video.GetPlayer())
            player->Stop();
        video.ReleasePlayer();
        playbackState_ = 0;
    }
    video.ShowVideoWindow(false);
    playButton.hide();
    trackbar.hide();
    update();
}

// Also moves the slider back to 0 and resets the play button's bitmap, since state 0 selects the
// idle bitmap.
void CPreviewChildDlg::StopPlayback() {
    StopVideo();
    trackbar.hide();
    trackbar.setValue(0);
    playbackState_ = 0;
    SetPlayBitmaps();
}

// ---- playback ----

bool CPreviewChildDlg::IsPlayableType(int typeId) {
    // A type is playable if it is a video type, or if its entry in the type table has the audio
    // category. The table is built on each call. Ids outside the table, negative ones included,
    // are not playable.
    if (IsVideoType(typeId))
        return true;
    std::vector<CFileTypeInfo> infos;
    GetFileTypeInfos(infos, true);
    return typeId >= 0 && static_cast<std::size_t>(typeId) < infos.size() &&
           infos[static_cast<std::size_t>(typeId)].category == kAudioCategoryId;
}

// playbackState_ is 0 when stopped, 1 when playing and 2 when paused. Only state 1 selects the
// other bitmap.
void CPreviewChildDlg::SetPlayBitmaps() {
    const int id = playbackState_ == 1 ? 411 : 410;
    playButton.SetBitmaps(id, id, id, id, id);
    playButton.update();
}

// Steps through the states. From 0 it opens the file on the device and moves to state 1. From 1 it
// pauses and moves to 2. From 2 it plays again, first going back to 0 if the position has reached
// the duration.
void CPreviewChildDlg::OnPlay() {
    playerLabel.SetText(Q(PreparePreviewText()));
    if (playbackState_ == 0) {
        DataRunList runs;
        const auto node = foundFileModel().GetNode(part_, nodeId_);
        std::vector<PlayExtent> extents;
        std::uint64_t skip = 0;
        // Maps the file's data runs to device extents, with holes marked kPlayHoleLba and the
        // first run's head skip passed as firstRunSkip. A single compressed run empties the list,
        // which sends the file down the cannot-play path.
        if (node && GetFileRunsByPart(runs, part_, nodeId_)) {
            skip = runs.empty() ? 0 : runs.front().headSkipBytes;
            for (const CDataRun& run : runs) {
                if (run.compressionUnitSectors != 0) {
                    extents.clear();  // a compressed stream is not played from its sectors
                    break;
                }
                extents.push_back({run.hole ? kPlayHoleLba : run.startLba, run.sectorCount});
            }
        }
        // A file that cannot be played keeps the views as they are and says why.
        const std::string device = GetScanPart().openPath;
        // extents can only be non-empty when node was found, so by the time node is dereferenced
        // it is set. The device path must be readable before it is handed to the player.
        if (extents.empty() || ::access(device.c_str(), R_OK) != 0 ||
            !video.OpenFile(node->name, extents, device, node->size, skip)) {
            playerLabel.SetText(Q(PlaybackErrorText(kPlayErrorCannotPlay, 1)));
            playerLabel.show();
            playerLabel.raise();
            SetPlayBitmaps();
            return;
        }
        picture.hide();
        textView.hide();
        playerLabel.hide();
        trackbar.setValue(0);
        trackbar.show();
        video.ShowVideoWindow(true);
        video.raise();
        // Cleared so that the first timer reading after opening moves the slider.
        lastPosition_ = -1.0;
        playbackState_ = 1;
    } else if (playbackState_ == 1) {
        playbackState_ = 2;
        if (Player* player = video.GetPlayer())
            player->Pause();
    } else {
        Player* player = video.GetPlayer();
        double position = 0;
        // Example: with a duration of 60000 ms and a position of 60000, play restarts from 0
        // rather than at the end.
        if (player && player->GetPosition(&position) && video.Duration() <= position)
            player->Seek(0.0);
        playbackState_ = 1;
        if (player)
            player->Play();
        playerLabel.hide();
    }
    SetPlayBitmaps();
}

// Runs every second. It does nothing without a player, with a duration under 1 ms, or when the
// position has not changed, as while paused. The slider follows only in state 1. Example: 30000 ms
// of 120000 gives 25.
void CPreviewChildDlg::OnPlaybackTimer() {
    Player* player = video.GetPlayer();
    double position = 0;
    if (!player || !player->GetPosition(&position))
        return;
    const int duration = video.Duration();
    if (duration < 1 || position == lastPosition_)
        return;
    lastPosition_ = position;
    if (playbackState_ == 1)
        trackbar.setValue(static_cast<int>(position * 100 / duration));
    // At the end it rewinds to 0, pauses in state 2 and shows the ended message. A later press of
    // play resumes from the start.
    if (duration <= position) {
        player->Seek(0.0);
        trackbar.setValue(0);
        playbackState_ = 2;
        player->Pause();
        SetPlayBitmaps();
        playerLabel.SetText(QString::fromStdString(GetLangText("PlaybackEnded")));
        playerLabel.show();
        playerLabel.raise();
    }
}

// Converts percent back to ms. Example: 40 of 100 on a 90000 ms file seeks to 36000. A slider
// maximum of 0 or less returns early, which avoids dividing by zero.
void CPreviewChildDlg::OnTrackbar(int position) {
    Player* player = video.GetPlayer();
    if (!player || trackbar.maximum() <= 0)
        return;
    player->Seek(static_cast<double>(video.Duration()) * position / trackbar.maximum());
}

// Acts only on the wParam value 1535. It then drops to state 0, stops and releases the player,
// hides the video, and shows the video's error text. Any other value returns 0 with nothing
// changed.
std::intptr_t CPreviewChildDlg::OnMediaNotify(std::uintptr_t wParam, std::intptr_t) {
    if (wParam != 1535)
        return 0;
    playbackState_ = 0;
    SetPlayBitmaps();
    if (Player* player = video.GetPlayer())
        player->Stop();
    video.ReleasePlayer();
    video.ShowVideoWindow(false);
    playerLabel.SetText(QString::fromStdString(video.ErrorText()));
    playerLabel.show();
    playerLabel.raise();
    return 0;
}

// Media notices are routed to OnMediaNotify. Every other message goes to the base class.
std::intptr_t CPreviewChildDlg::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_MEDIA_NOTIFY)
        return OnMediaNotify(wParam, lParam);
    return CSkinChildDialog::WindowProc(message, wParam, lParam);
}

// ---- the window -----------------------------------------------------------

CPreviewDlg::CPreviewDlg(QWidget* mainWindow)
    : CSkinDialogEx(PreviewTemplate(), nullptr),
      pane_(this),
      status_(this, kIdStatus, CTransparentStatic::SS_CENTER),
      name_(this, kIdName, CTransparentStatic::SS_CENTER),
      size_(this, kIdSize, CTransparentStatic::SS_CENTER),
      created_(this, kIdCreated, CTransparentStatic::SS_CENTER),
      modified_(this, kIdModified, CTransparentStatic::SS_CENTER),
      mainWindow_(mainWindow),
      timers_([this](int id) {
          // Timer 1 repaints the background. Each repaint advances the animation by one frame.
          if (id == 1)
              InvalidateBkgnd();
      }) {
    (void)kDialogResource;
    // The detail labels are positioned in dialog units, all starting at x=64 and 14 units tall.
    const struct {
        CTransparentStatic* label;
        int y, w;
    } labels[] = {{&status_, 110, 404}, {&name_, 136, 405}, {&size_, 155, 405}, {&created_, 174, 405},
                  {&modified_, 193, 405}};
    for (const auto& l : labels)
        l.label->setGeometry(UnitsX(64), UnitsY(l.y), UnitsX(l.w), UnitsY(14));
    // Single-shot because ShowPending restarts the timer itself when it fires early.
    holdTimer_.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the hold is a least time.
    holdTimer_.setTimerType(Qt::PreciseTimer);
    connect(&holdTimer_, &QTimer::timeout, this, [this] { ShowPending(); });
    pane_.hide();
    // Registers this window as the one the static ShowPreview and the app callback reach.
    g_previewDlg = this;
}

// Clears the global only if it still points here.
CPreviewDlg::~CPreviewDlg() {
    if (g_previewDlg == this)
        g_previewDlg = nullptr;
}

CPreviewDlg* CPreviewDlg::Current() { return g_previewDlg; }

// Any id not listed falls back to the status label.
CTransparentStatic& CPreviewDlg::Label(int id) {
    switch (id) {
    case kIdName: return name_;
    case kIdSize: return size_;
    case kIdCreated: return created_;
    case kIdModified: return modified_;
    default: return status_;
    }
}

bool CPreviewDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    for (CTransparentStatic* label : {&status_, &name_, &size_, &created_, &modified_}) {
        label->font = std::make_unique<QFont>(CreateUiFont("MenuNom"));
        label->update();
    }
    SetCaptionIcon();
    SetTitle(Lang("Preview"));
    maximiseAllowed = true;
    PlaceCaptionButtons();
    // Widens the window only when it is narrower than one dump line plus the pane's insets on both
    // sides. It never shrinks it.
    pane_.setGeometry(0, 60, 600, 400);
    // Wide enough by default for a whole line of the hexadecimal dump: its
    // characters column must not wrap onto a line of its own.
    if (const int wanted = pane_.HexViewWidth() + 2 * kPaneInset; width() < wanted)
        resize(wanted, height());
    status_.SetText(Lang("PreparePreview"));
    animation_ = AnimationStrip();
    laidOut_ = true;
    Layout();
    return true;
}

// Insets the pane by kPaneInset on each side and places it 55 pixels from the top, with 5 pixels
// left below it.
void CPreviewDlg::Layout() {
    pane_.setGeometry(kPaneInset, 55, std::max(0, width() - 2 * kPaneInset), std::max(0, height() - 60));
}

void CPreviewDlg::OnSizeChanged(int, int) {
    if (laidOut_)
        Layout();
}

// The white fill and the animation are drawn only while no preview is ready. Every repaint
// advances the frame, so with the 200 ms timer the ring goes round in 1.6 s.
void CPreviewDlg::OnDrawBkgnd(DeviceContext* dc) {
    if (!dc)
        return;
    if (!ready_)
        dc->fillRect(QRect(QPoint(3, 38), QPoint(width() - 4, height() - 4)), 0xFFFFFF);
    g_animationFrame = (g_animationFrame + 1) % kAnimationFrames;
    if (g_animationX < 0)
        g_animationX = std::max(0, (width() - kAnimationFrame) / 2);
    if (!animation_.isNull() && !ready_)
        dc->drawImage(g_animationX, 100,
                      animation_.copy(g_animationFrame * kAnimationFrame, 0, kAnimationFrame, kAnimationFrame));
}

// Checks the node before the window, so a missing node shows its message even when there is no
// window. The order matters: SetFileInfo drops any payload held for the old file before the new
// request is queued. The window is centred on the main window. Returns 1 when a preview was
// requested.
int CPreviewDlg::ShowPreview(PartId part, std::uint32_t nodeId) {
    CPreviewDlg* dlg = Current();
    const std::optional<NodeInfo> node = foundFileModel().GetNode(part, nodeId);
    if (!node) {
        appServices().ShowMessageDlg(GetLangText("RightClickToPreview"), "", "");
        return 0;
    }
    if (!dlg)
        return 0;
    if (dlg->isVisible())
        dlg->pane_.StopVideo();
    if (dlg->mainWindow_) {
        const QRect main = dlg->mainWindow_->frameGeometry();
        dlg->move(main.left() + (main.width() - dlg->width()) / 2, main.top() + (main.height() - dlg->height()) / 2);
    }
    dlg->SetFileInfo(*node);
    dlg->pane_.SetTarget(part, nodeId);
    dlg->Create();
    dlg->showNormal();
    platform::ui::raiseWindow(*dlg);
    QueuePreview(kPreviewForWindow, part, nodeId);
    return 1;
}

// Puts the window back into its waiting state: a 200 ms animation, the labels shown and the pane
// hidden until the new payload has been held.
void CPreviewDlg::SetFileInfo(const NodeInfo& node) {
    // A payload still held back belongs to the file shown before.
    DropPending();
    ready_ = false;
    InvalidateBkgnd();
    timers_.set(1, 200);
    pane_.hide();
    for (CTransparentStatic* label : {&status_, &name_, &size_, &created_, &modified_})
        label->show();
    name_.SetText(InfoLine("FileBigName", QString::fromStdU16String(node.name)));
    created_.SetText(InfoLine("CreateBigTime", Q(FormatPackedTime(node.ctime))));
    modified_.SetText(InfoLine("FixBigTime", Q(FormatPackedTime(node.mtime))));
    size_.SetText(InfoLine("FileBigSize", Q(FormatByteSize(node.size))));
    pane_.SetFileInfoText(node);
}

// wParam names the payload to take, and lParam points to its request, or is 0. A hidden window
// returns 0 without taking the payload. A payload is accepted only for the node shown, and one
// without a request only when that node's size is 0.
std::intptr_t CPreviewDlg::OnPreviewReady(std::uintptr_t wParam, std::intptr_t lParam) {
    if (!isVisible())
        return 0;  // the worker frees it
    std::optional<PreviewRequest> request;
    if (lParam)
        request = *reinterpret_cast<const PreviewRequest*>(lParam);
    // Only the payload of the file whose information is shown: one asked
    // for before it is dropped. A payload without a request answers an
    // empty file.
    if (request) {
        if (request->part != pane_.Part() || request->nodeId != pane_.NodeId())
            return 0;
    } else {
        const auto node = foundFileModel().GetNode(pane_.Part(), pane_.NodeId());
        if (!node || node->size != 0)
            return 0;
    }
    // The payload is held for kHoldMs before display, so the animation runs for at least that
    // long.
    pending_ = TakePreviewPayload(wParam);
    pendingRequest_ = request;
    heldSince_.start();
    holdTimer_.start(kHoldMs);
    return 1;
}

// Shows the held payload once the full hold has passed. If the timer fires early, it restarts for
// the remaining time.
void CPreviewDlg::ShowPending() {
    if (!pending_ || !isVisible()) {
        DropPending();
        return;
    }
    // Whatever the timer did, the animation shows for the whole hold.
    if (const qint64 left = kHoldMs - heldSince_.elapsed(); left > 0) {
        holdTimer_.start(static_cast<int>(left));
        return;
    }
    timers_.kill(1);
    ready_ = true;
    InvalidateBkgnd();
    // The pane takes the labels' place.
    for (CTransparentStatic* label : {&status_, &name_, &size_, &created_, &modified_})
        label->hide();
    pane_.show();
    pane_.raise();
    auto payload = std::move(pending_);
    auto request = std::move(pendingRequest_);
    // Moving out of an optional leaves it engaged, so it is reset to make it empty.
    pendingRequest_.reset();
    pane_.ShowPreview(request, std::move(payload));
}

// Stops the hold timer and discards the held payload and request.
void CPreviewDlg::DropPending() {
    holdTimer_.stop();
    pending_.reset();
    pendingRequest_.reset();
}

std::intptr_t CPreviewDlg::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == WM_PREVIEW_READY)
        return OnPreviewReady(wParam, lParam);
    return CSkinDialogEx::WindowProc(message, wParam, lParam);
}

// Hides the window rather than destroying it, so the same window is reused for the next preview.
void CPreviewDlg::OnCancel() {
    pane_.StopPlayback();
    hide();
}

// The close is ignored and the window only hidden, which keeps the object that g_previewDlg points
// to alive.
void CPreviewDlg::closeEvent(QCloseEvent* event) {
    pane_.StopPlayback();
    hide();
    event->ignore();
}

// Runs on every path that hides the window: it discards the held payload and stops the animation.
void CPreviewDlg::hideEvent(QHideEvent* event) {
    DropPending();
    timers_.kill(1);
    CSkinDialogEx::hideEvent(event);
}

// Registers the window's handle and the show-preview callback. The callback ignores its view
// handle and reaches the window through g_previewDlg, which was set by the constructor. The caller
// owns the returned window.
std::unique_ptr<CPreviewDlg> CreatePreviewWindow(QtAppServices& services, QWidget* mainWindow) {
    auto dlg = std::make_unique<CPreviewDlg>(mainWindow);
    services.SetPreviewWindow(dlg->Handle());
    services.onShowPreview = [](std::uint32_t part, std::uint32_t nodeId, ViewHandle) {
        CPreviewDlg::ShowPreview(part, nodeId);
    };
    return dlg;
}
