/*
 * Shows a job's progress in a modal dialog. A 100 ms timer reads the job's status word and takes
 * the latest progress snapshot. Each snapshot first lays the dialog out again if its kind has
 * changed, then fills the title, bar and four lines for that kind. Stop, from either button, only
 * moves the status to stop requested; the dialog ends itself from the timer once the status reads
 * stop requested or finished. Lines start at the resource's 411 pixels and grow so that the scan
 * statistics fit in the current language.
 */
#include "App/ProgressDlg.h"

#include <QFontMetrics>
#include <QTimer>
#include <algorithm>

#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanClock.h"

namespace {

// Id of the single repeating timer that drives OnTimer, ticking every kTickMs.
constexpr int kTimerId = 1;
constexpr int kTickMs = 100;
// Delay from the tick that sees the status at 2 or 3 to done(IDOK).
constexpr int kEndDelayMs = 200;
// 2^20 bytes; copy sizes are shown in whole megabytes, rounded down.
constexpr std::uint64_t kBytesPerMB = 1048576;

// Clamps to 32 bits for QString::arg, so 5,000,000,000 shows as 4294967295 rather than as a
// wrapped value.
unsigned U(std::uint64_t v) { return static_cast<unsigned>(std::min<std::uint64_t>(v, UINT32_MAX)); }

// "Total: 50 MB / 200 MB" in English; the other language keeps the unit
// after its label: "Total(MB):  50 / 200".
QString MegabytesLine(const std::string& label, std::uint64_t done, std::uint64_t total) {
    if (EnglishInterface())
        return QStringLiteral("%1:  %2 MB / %3 MB").arg(QString::fromStdString(label)).arg(U(done)).arg(U(total));
    return QStringLiteral("%1(MB):  %2 / %3").arg(QString::fromStdString(label)).arg(U(done)).arg(U(total));
}

// Lines sit at x = 17, so 411 plus 34 leaves 17 pixels on each side of the 445-wide dialog.
constexpr int kLineWidth = 411;  // the resource's line width, the dialog 445 wide

DialogTemplate ProgressTemplate() {
    DialogTemplate t;
    t.size = QSize(kLineWidth + 34, 190);
    return t;
}

// The width a line needs for the longest statistics a scan shows in this
// language: ten hours in, nearly 100 hours to go, 500 MB/s, all reads good.
int StatisticsWidth(const QFont& font) {
    ScanRateInputs in;
    // 36000 seconds is ten hours.
    in.elapsedSeconds = 36000;
    // 2048 × 500 per second over those ten hours, which makes the rate 1,024,000 per second.
    in.scanned = std::uint64_t{in.elapsedSeconds} * 2048 * 500;
    // Adds 359999 seconds' worth at that rate, so the remaining time reads one second under 100
    // hours.
    in.total = in.scanned + std::uint64_t{359999} * (in.scanned / in.elapsedSeconds);
    in.sectorReads = 1;
    std::uint64_t previous = 0;
    std::string text;
    FormatScanRateText(text, in, previous);
    // Pixel width of that text in the line's font; LayoutByType adds a 4-pixel margin to it.
    return QFontMetrics(font).horizontalAdvance(Q(text));
}

}  // namespace

CProgressDlg::CProgressDlg(QWidget* parent)
    : CSkinDialogEx(ProgressTemplate(), parent),
      titleLabel_(this, 1005),
      lines_{CTransparentStatic(this, 1001), CTransparentStatic(this, 1002), CTransparentStatic(this, 1003),
             CTransparentStatic(this, 1004)},
      bar_(this),
      pauseButton_(this, 246),
      exitButton_(this, 1),
      tips_{CTransparentStatic(this, 1006), CTransparentStatic(this, 1007), CTransparentStatic(this, 1008)},
      timers_([this](int id) { OnTimer(id); }) {
    // The bar holds a percentage and shows no text of its own.
    bar_.setRange(0, 100);
    bar_.setTextVisible(false);
    exitButton_.setText(QString::fromStdString(GetLangText("Exit")));
    // Both buttons only ask the job to stop; neither closes the dialog.
    connect(&exitButton_, &QAbstractButton::clicked, this, [this] { OnBnClickedStop(); });
    connect(&pauseButton_, &QAbstractButton::clicked, this, [this] { OnBnClickedStop(); });
}

bool CProgressDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    // The timer starts before any snapshot arrives; the first snapshot it takes lays the dialog
    // out.
    timers_.set(kTimerId, kTickMs);
    // 0 forces LayoutByType to run for the first snapshot of any nonzero kind.
    lastKind_ = 0;
    // Everything stays hidden until the first layout shows the lines and Exit.
    bar_.hide();
    exitButton_.hide();
    pauseButton_.hide();
    for (auto& tip : tips_)
        tip.hide();
    titleLabel_.hide();
    for (auto& line : lines_)
        line.SetText(QString());
    CloseButton().hide();
    MaximiseButton().hide();
    MinimiseButton().hide();
    MenuButton().hide();
    SetCaptionIcon();
    SetTitle(Q(GetLangText("ProcessInfo")));
    exitButton_.font = std::make_unique<QFont>(MinBtnFont());
    return true;
}

void CProgressDlg::OnBnClickedStop() {
    // Stop asks; a job that already finished keeps its 3.
    if (status_) {
        // compare_exchange_weak reloads s when it fails, so the loop retries until the swap
        // succeeds or another thread has already set 2 or 3; a finished job is never turned back
        // to stop requested.
        std::int32_t s = status_->load();
        while (s != platform::kStatusFinished && s != platform::kStatusStopRequested &&
               !status_->compare_exchange_weak(s, platform::kStatusStopRequested)) {
        }
    }
    // Both buttons are disabled even without a status word, so a second press does nothing.
    exitButton_.setEnabled(false);
    pauseButton_.setEnabled(false);
}

void CProgressDlg::OnTimer(int) {
    // ending_ ensures only one delayed close is scheduled, although the timer keeps ticking.
    if (status_ && !ending_) {
        const std::int32_t s = status_->load();
        if (s == platform::kStatusStopRequested || s == platform::kStatusFinished) {
            ending_ = true;
            QTimer::singleShot(kEndDelayMs, this, [this] { done(IDOK); });
        }
    }
    // Snapshots are still shown during the 200 ms wait, whenever TakeProgressInfo hands one over.
    CProgressInfo snapshot;
    if (TakeProgressInfo(snapshot))
        ShowSnapshot(snapshot);
}

void CProgressDlg::SetLine(int i, const QString& text) { lines_[i].SetText(text); }

void CProgressDlg::WidenLinesFor(const QString& text) {
    // Measures with the line's own font when it has one, else with the widget's font.
    const QFont& lineFont = lines_[1].font ? *lines_[1].font : lines_[1].QWidget::font();
    // Example: a text 450 pixels wide on a 411-pixel line gives extra 43, so the dialog, title,
    // bar and lines widen by 43 and both buttons move 43 right. It only ever grows; widths are set
    // afresh only when LayoutByType next runs for a new kind.
    const int extra = QFontMetrics(lineFont).horizontalAdvance(text) + 4 - lines_[1].width();
    if (extra <= 0)
        return;
    resize(width() + extra, height());
    for (QWidget* w : std::initializer_list<QWidget*>{&titleLabel_, &bar_, &lines_[0], &lines_[1], &lines_[2], &lines_[3]})
        w->resize(w->width() + extra, w->height());
    for (QWidget* w : std::initializer_list<QWidget*>{&pauseButton_, &exitButton_})
        w->move(w->x() + extra, w->y());
}

void CProgressDlg::LayoutByType(const CProgressInfo& snapshot) {
    // Runs only on a change of kind, so growth from WidenLinesFor and the line texts survive for
    // as long as the kind stays the same.
    if (snapshot.kind == lastKind_)
        return;
    // Lines as wide as the scan's statistics need (a language with longer
    // words widens the dialog); the buttons stay at its right edge.
    const QFont& lineFont = lines_[1].font ? *lines_[1].font : lines_[1].QWidget::font();
    // At least 411 pixels; for example, statistics measuring 430 give lineWidth 434 and extra 23,
    // making the dialog 468 wide.
    const int lineWidth = std::max(kLineWidth, StatisticsWidth(lineFont) + 4);
    const int extra = lineWidth - kLineWidth;
    resize(kLineWidth + 34 + extra, height());
    titleLabel_.setGeometry(17, 45, lineWidth, 20);
    int y = 45;
    // Kinds without a bar start their lines at y 45, where the bar would be; the rest put the bar
    // at 45 and the lines at 70, 90, 110 and 130, ending at 150, the buttons' top.
    switch (snapshot.kind) {
    case kProgressParse:
    case kProgressPartSearch:
    case kProgressDeviceError:
    case kProgressTexts: bar_.hide(); break;
    default:
        bar_.setGeometry(17, 45, lineWidth, 20);
        bar_.show();
        y = 70;
        break;
    }
    for (auto& line : lines_) {
        line.setGeometry(17, y, lineWidth, 20);
        line.show();
        y += 20;
    }
    // Shifting by extra keeps the buttons at the same distance from the right edge; Pause is
    // placed but stays hidden.
    pauseButton_.setGeometry(278 + extra, 150, 70, 25);
    pauseButton_.hide();
    exitButton_.setGeometry(360 + extra, 150, 70, 25);
    exitButton_.show();
    // Clears the previous kind's texts, which this kind may not overwrite.
    for (auto& line : lines_)
        line.SetText(QString());
    lastKind_ = snapshot.kind;
}

void CProgressDlg::ShowSnapshot(const CProgressInfo& s) {
    // Layout comes first, so the texts land on lines already placed for this kind.
    LayoutByType(s);
    auto title = [this](const char* key) { SetTitle(Q(GetLangText(key))); };
    auto fmt = [](const char* pattern) { return QString::fromLatin1(pattern); };
    switch (s.kind) {
    case kProgressParse:
        title("WaitParseData");
        SetLine(0, fmt("%1:  %2     %3:  %4")
                       .arg(Q(GetLangText("FindFileNum")))
                       .arg(s.parse.filesFound)
                       .arg(Q(GetLangText("DirFind")))
                       .arg(s.parse.foldersFound));
        SetLine(1, fmt("%1:  %2     %3:  %4")
                       .arg(Q(GetLangText("FindDelFile")))
                       .arg(s.parse.deletedFilesFound)
                       .arg(Q(GetLangText("FindDelDir")))
                       .arg(s.parse.deletedFoldersFound));
        break;
    case kProgressScan: {
        title("WaitScanData");
        const std::uint64_t total = s.scan.sectorsToScan;
        // Clamped to total, so neither the bar nor the line passes 100 percent or the total.
        const std::uint64_t current = std::min(s.scan.sectorsHandled, total);
        const std::uint64_t totalMB = total / kSectorsPerMB, currentMB = current / kSectorsPerMB;
        // The bar moves only for a range of more than 2048 that holds at least one whole MB; for
        // example, 250 of 1000 MB sets it to 25.
        if (total > 2048 && totalMB != 0)
            bar_.setValue(static_cast<int>(currentMB * 100 / totalMB));
        SetLine(0, fmt("%1: %2/%3     %4: %5     ")
                       .arg(Q(GetLangText("ScanRange")))
                       .arg(Q(WithUnit(std::to_string(currentMB), "MB")))
                       .arg(Q(WithUnit(std::to_string(totalMB), "MB")))
                       .arg(Q(GetLangText("FindFileNum")))
                       .arg(s.scan.filesFound));
        // Elapsed and remaining time, rate and read success, once a second
        // has passed; a failing disk's unreadable sectors lengthen the line.
        if (std::string statistics; FormatScanStatistics(statistics, current, total)) {
            // Widens before setting the text, so the statistics are not cut off.
            WidenLinesFor(Q(statistics));
            SetLine(1, Q(statistics));
        }
        SetLine(2, fmt("Ebr: %1     Fat dbr: %2     Ntfs dbr: %3     Exfat dbr: %4 ")
                       .arg(s.scan.ebrSectors)
                       .arg(s.scan.fatBootSectors)
                       .arg(s.scan.ntfsBootSectors)
                       .arg(s.scan.exfatBootSectors));
        SetLine(3, fmt("File record: %1     Fat dir: %2     Ntfs dir: %3     Exfat dbr: %4 ")
                       .arg(s.scan.ntfsFileRecords)
                       .arg(s.scan.fatDirSectors)
                       .arg(s.scan.ntfsIndexRecords)
                       .arg(s.scan.exfatDirSectors));
        break;
    }
    case kProgressCopy:
    case kProgressPrepare: {
        const bool copy = s.kind == kProgressCopy;
        title(copy ? "WaitRecoverData" : "WaitPrepairData");
        const std::uint64_t totalMB = s.copy.totalBytes / kBytesPerMB;
        const std::uint64_t doneMB = s.copy.bytesDone / kBytesPerMB;
        // A copy of under one MB leaves the bar where it was; the percentage is capped at 100.
        if (totalMB != 0)
            bar_.setValue(static_cast<int>(std::min<std::uint64_t>(doneMB * 100 / totalMB, 100)));
        SetLine(0, ProgressFieldText(s.copy.currentName));
        SetLine(1, MegabytesLine(GetLangText(copy ? "TotalCopyData" : "PrepairData"), doneMB, totalMB));
        if (copy) {
            SetLine(2, fmt("%1:  %2 / %3")
                           .arg(Q(GetLangText("NumberOfFiles")))
                           .arg(s.copy.filesDone)
                           .arg(s.copy.totalFiles));
            SetLine(3, MegabytesLine(GetLangText("CurrCopyData"), s.copy.currentDone / kBytesPerMB,
                                     s.copy.currentSize / kBytesPerMB));
        }
        break;
    }
    case kProgressPartSearch: {
        title("WaitGetPartInfo");
        SetLine(0, fmt("%1:  %2").arg(Q(GetLangText("FindPartNum"))).arg(s.partSearch.volumesFound));
        // The volume's letter followed by a colon, for example C:.
        SetLine(1, fmt("%1:  %2:").arg(Q(GetLangText("CurrPart"))).arg(QChar(s.partSearch.letter)));
        SetLine(2, fmt("%1:  %2").arg(Q(GetLangText("PartFormat")), ProgressFieldText(s.partSearch.fsName)));
        SetLine(3, fmt("%1:  %2").arg(Q(GetLangText("PartVolume")), ProgressFieldText(s.partSearch.label)));
        break;
    }
    case kProgressDeviceError: title("ReadDevErr"); break;
    case kProgressLoadRecords:
    case kProgressSaveRecords:
    case kProgressHandleRecords: {
        title(s.kind == kProgressLoadRecords   ? "ReadSectorInfo"
              : s.kind == kProgressSaveRecords ? "SaveSectorInfo"
                                               : "HandSectorInfo");
        if (s.count.total != 0)
            bar_.setValue(static_cast<int>(std::min<std::uint64_t>(std::uint64_t{s.count.done} * 100 / s.count.total, 100)));
        SetLine(1, fmt("%1: %2 / %3").arg(Q(GetLangText("SectorInfo"))).arg(s.count.done).arg(s.count.total));
        break;
    }
    case kProgressTexts:
        // The first text goes to the title label; the first and fourth lines stay empty after the
        // layout.
        titleLabel_.SetText(ProgressFieldText(s.texts.text1));
        SetLine(1, ProgressFieldText(s.texts.text2));
        SetLine(2, ProgressFieldText(s.texts.text3));
        break;
    default: break;  // laid out, shown by the scan progress strip
    }
}
