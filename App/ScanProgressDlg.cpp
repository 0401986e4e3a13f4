#include "App/ScanProgressDlg.h"

#include <algorithm>
#include <atomic>

#include "App/ProgressDlg.h"
#include "App/QtAppServices.h"
#include "Base/AppServices.h"
#include "Base/Config.h"
#include "Base/DiskHandle.h"
#include "Base/LangText.h"
#include "Base/SizeText.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanClock.h"
#include "FileModel/ScanSave/ScanSaveOps.h"
#include "Platform/Ui/Controls.h"

namespace {

constexpr std::uint64_t kImagingBlockBytes = 0x800200;
constexpr int kFrameSize = 48;
constexpr int kFrames = 8;
constexpr platform::ui::ColorRef kFrameColour = 0xCFCCCA;
// The first line while a scan runs (red) and once it has ended (the
// dialogs' ordinary text colour: a finished scan is no error).
constexpr platform::ui::ColorRef kScanningLineColour = 0x0000FF;
constexpr platform::ui::ColorRef kFinishedLineColour = 0x000000;

// One counter for the process: every strip turns the same animation.
std::atomic<int> animationFrame{0};

QString N(std::uint64_t v) { return QString::number(v); }
QString Megabytes(std::uint64_t mb) { return QString::fromStdString(WithUnit(std::to_string(mb), "MB")); }

int Percent(std::uint64_t part, std::uint64_t whole) {
    // Callers make sure whole is not 0; parts past the whole show a full
    // bar. Wide arithmetic: part x 100 of a 64-bit part does not wrap.
    if (part >= whole)
        return 100;
    return static_cast<int>(static_cast<unsigned __int128>(part) * 100 / whole);
}

// Sectors scanned of sectors to scan: the bar moves only for ranges above
// one MB, in whole MB.
std::optional<int> ScanBar(std::uint64_t position, std::uint64_t total) {
    if (total <= kSectorsPerMB)
        return std::nullopt;
    return Percent(std::min(position, total) / kSectorsPerMB, total / kSectorsPerMB);
}

// The scan line with the statistics text behind it, when there is one.
QString WithStatistics(QString line, std::uint64_t position, std::uint64_t total) {
    std::string statistics;
    if (FormatScanStatistics(statistics, position, total))
        line += Q(statistics);
    return CutToUnits(line, kScanStripLineUnits);
}

}  // namespace

QString CutToUnits(const QString& text, int units) {
    if (text.size() <= units)
        return text;
    int end = units;
    // A surrogate pair is one character: never keep half of it.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

ScanStripUpdate FormatScanStripUpdate(const CProgressInfo& info, const QString& shownLine1) {
    ScanStripUpdate u;
    switch (info.kind) {
    case kProgressParse: {
        const ParseProgress& p = info.parse;
        u.line1 = Lang("WaitParseData");
        u.line2 = Lang("FindFileNum") + ": " + N(p.filesFound) + "   " + Lang("DirFind") + ": " + N(p.foldersFound) +
                  "       " + Lang("FindDelFile") + ": " + N(p.deletedFilesFound) + "   " + Lang("FindDelDir") + ": " +
                  N(p.deletedFoldersFound);
        break;
    }
    case kProgressScan: {
        const ScanProgress& s = info.scan;
        const QString first = GetSoftCfg("MustScanEnd") == "1" ? Lang("RecoverWait") : Lang("RecoverImmediately");
        if (first != shownLine1)
            u.line1 = first;
        const std::uint64_t position = std::min(s.sectorsHandled, s.sectorsToScan);
        u.line2 = WithStatistics(Lang("ScanRange") + ": " + Megabytes(position / kSectorsPerMB) + "/" +
                                     Megabytes(s.sectorsToScan / kSectorsPerMB) + "     " + Lang("FindFileNum") +
                                     ": " + N(s.filesFound) + "     ",
                                 position, s.sectorsToScan);
        u.line2DrawOnly = true;
        u.bar = ScanBar(position, s.sectorsToScan);
        break;
    }
    case kProgressLoadRecords:
    case kProgressSaveRecords: {
        const CountProgress& c = info.count;
        u.line1 = Lang(info.kind == kProgressLoadRecords ? "ReadSectorInfo" : "SaveSectorInfo");
        u.line2 = Lang("SectorInfo") + ": " + N(c.done) + " / " + N(c.total);
        if (c.total != 0)
            u.bar = Percent(c.done, c.total);
        break;
    }
    case kProgressSortNodes: {
        const CountProgress& c = info.count;
        u.line1 = Lang("WaitSortFile");
        u.line2 = Lang("NumberFileSorted") + ": " + N(c.done) + "    " + Lang("TotalFiles") + ": " + N(c.total);
        break;
    }
    case kProgressTexts:
        u.line1 = ProgressFieldText(info.texts.text1);
        u.line2 = ProgressFieldText(info.texts.text2);
        break;
    case kProgressVideoMatch: {
        const CountProgress& c = info.count;
        u.line1 = Lang("VideoMatchWait");
        u.line2 = Q(FillLangText(GetLangText("VideoMatchCount"), {std::to_string(c.done), std::to_string(c.total)}));
        if (c.total != 0)
            u.bar = Percent(c.done, c.total);
        break;
    }
    case kProgressMtsScan: {
        const MtsScanProgress& m = info.mts;
        const QString first = Lang("MtsScanWait");
        if (first != shownLine1)
            u.line1 = first;
        const std::uint64_t position = std::min(m.sectorsScanned, m.sectorsToScan);
        u.line2 = WithStatistics(Q(FillLangText(GetLangText("MtsScanRange"),
                                                {std::to_string(position / kSectorsPerMB),
                                                 std::to_string(m.sectorsToScan / kSectorsPerMB),
                                                 std::to_string(m.fragmentsFound)})),
                                 position, m.sectorsToScan);
        u.bar = ScanBar(position, m.sectorsToScan);
        break;
    }
    case kProgressImaging: {
        const ImagingProgress& g = info.imaging;
        const std::uint64_t read = g.chunksRead, failed = g.chunksFailed, total = g.chunksTotal;
        const std::uint64_t rate = read + failed == 0 ? 100 : read * 100 / (read + failed);
        u.line1 = Q(FillLangText(GetLangText("ImagingProgress"),
                                 {FormatByteSize(read * kImagingBlockBytes),
                                  FormatByteSize(failed * kImagingBlockBytes),
                                  FormatByteSize(total * kImagingBlockBytes), std::to_string(rate)}));
        if (total != 0)
            u.bar = Percent(read + failed, total);
        break;
    }
    default: break;
    }
    return u;
}

std::function<void(int, const QString&, const QString&)> CScanProgressDlg::onShown;

CScanProgressDlg::CScanProgressDlg(QWidget* parent)
    : CSkinChildDialog(parent),
      line1_(this, kIdLine1),
      line2_(this, kIdLine2),
      bar_(this),
      save_(this, kIdSave),
      pause_(this, kIdPause),
      timers_([this](int id) { OnTimer(id); }) {
    platform::ui::setControlId(&bar_, kIdBar);
    bar_.setRange(0, 100);
    bar_.setValue(0);
    bar_.setTextVisible(false);
    resize(600, 80);
    connect(&pause_, &QAbstractButton::clicked, this, [this] { OnBnClickedPause(); });
    connect(&save_, &QAbstractButton::clicked, this, [this] { OnBnClickedSaveProgress(); });
    // The open, save and recover dialogs and the device-gone prompt pause
    // the scan through the strip while it lives.
    if (auto* services = dynamic_cast<QtAppServices*>(&appServices())) {
        hooked_ = services;
        services->onPauseScanClock = [this] { return PauseScanClock(); };
        services->onResumeScanClock = [this] { ResumeScanClock(); };
    }
}

CScanProgressDlg::~CScanProgressDlg() {
    timers_.killAll();
    if (hooked_ && dynamic_cast<QtAppServices*>(&appServices()) == hooked_) {
        hooked_->onPauseScanClock = nullptr;
        hooked_->onResumeScanClock = nullptr;
    }
}

bool CScanProgressDlg::OnInitDialog() {
    CSkinChildDialog::OnInitDialog();
    timers_.set(kTimerId, kTimerMs);
    line1_.textColour = kScanningLineColour;
    line1_.SetText(QString());
    line2_.SetText(QString());
    animation_.LoadBitmap(kBmpScanAnimation);
    pause_.font = std::make_unique<QFont>(MinBtnFont());
    save_.font = std::make_unique<QFont>(MinBtnFont());
    SetCaptions();
    OnSizeChanged(width(), height());
    return true;
}

void CScanProgressDlg::SetCaptions() {
    save_.setText(Lang("SaveProgress"));
    if (pause_.text().isEmpty())
        pause_.setText(Lang("PauseScan"));
    // The buttons' width follows the captions.
    OnSizeChanged(width(), height());
}

void CScanProgressDlg::OnSizeChanged(int cx, int) {
    // 72 pixels, or wider where a language's captions (both of Pause's)
    // need it; the lines give up the difference.
    const int buttonWidth = std::max({pause_.FitWidth(72), pause_.CaptionWidth(Lang("PauseScan")),
                                      pause_.CaptionWidth(Lang("ContinueScan")), save_.FitWidth(72)});
    const int lineWidth = std::max(0, cx - 88 - buttonWidth);
    bar_.setGeometry(70, 5, lineWidth, 15);
    line1_.setGeometry(70, 23, lineWidth, 15);
    line2_.setGeometry(70, 41, lineWidth, 15);
    pause_.setGeometry(cx - 8 - buttonWidth, 5, buttonWidth, 22);
    save_.setGeometry(cx - 8 - buttonWidth, 32, buttonWidth, 22);
}

int CScanProgressDlg::AnimationFrame() { return animationFrame.load(); }

void CScanProgressDlg::OnDrawBkgnd(DeviceContext* dc) {
    if (!dc)
        return;
    const QRect client(0, 0, dc->width(), dc->height());
    dc->fillRect(client, 0xFFFFFF);
    dc->frameRect(client, kFrameColour);
    // The wheel turns while a scan runs; once the scan has ended it is gone,
    // not left standing half-turned beside "The scan has finished."
    if (phase_ == Phase::Finished)
        return;
    int frame = animationFrame.load();
    frame = frame >= kFrames - 1 ? 0 : frame + 1;
    animationFrame = frame;
    if (!animation_.IsEmpty())
        dc->bitBlt(9, 9, kFrameSize, kFrameSize, animation_, frame * kFrameSize, 0);
}

void CScanProgressDlg::OnTimer(int id) {
    if (id != kTimerId)
        return;
    const std::int32_t state = appServices().ScanState().load();
    ShowScanState(state);
    if (state != platform::kStatusRunning)
        return;
    ShowWaitingForUser(hooked_ && hooked_->WorkerWaitsForUser());
    RefreshProgress();
    InvalidateBkgnd();
    update();
}

void CScanProgressDlg::ShowScanState(std::int32_t state) {
    // Pauses come from the Pause button, from the dialogs that pause the
    // scan while they run and from the device-gone prompt: the line follows
    // the word, whoever moved it.
    if (state == platform::kStatusPaused && (phase_ == Phase::Scanning || phase_ == Phase::Waiting)) {
        if (phase_ == Phase::Scanning)
            scanningLine1_ = line1_.DrawnText();
        phase_ = Phase::Paused;
        line1_.SetText(Lang("ScanPaused"));
    } else if (state == platform::kStatusRunning && phase_ == Phase::Paused) {
        phase_ = Phase::Scanning;
        line1_.SetText(scanningLine1_);
    } else {
        return;
    }
    TellShown();
}

void CScanProgressDlg::ShowWaitingForUser(bool waiting) {
    if (waiting && phase_ == Phase::Scanning) {
        phase_ = Phase::Waiting;
        scanningLine1_ = line1_.DrawnText();
        line1_.SetText(Lang("ScanWaitsForUser"));
    } else if (!waiting && phase_ == Phase::Waiting) {
        phase_ = Phase::Scanning;
        line1_.SetText(scanningLine1_);
    } else {
        return;
    }
    TellShown();
}

void CScanProgressDlg::ShowFinished(std::int64_t elapsedSeconds, std::uint64_t filesFound) {
    phase_ = Phase::Finished;
    const std::int64_t seconds = std::max<std::int64_t>(elapsedSeconds, 0);
    const QString time = QString("%1:%2:%3")
                             .arg(seconds / 3600)
                             .arg(seconds / 60 % 60, 2, 10, QChar('0'))
                             .arg(seconds % 60, 2, 10, QChar('0'));
    line1_.textColour = kFinishedLineColour;
    line1_.SetText(Lang("ScanFinished"));
    line2_.SetText(Lang("ElapsedTime") + ": " + time + "     " + Lang("FindFileNum") + ": " + N(filesFound));
    bar_.setValue(100);
    pause_.hide();
    save_.hide();
    InvalidateBkgnd();
    update();
    TellShown();
}

void CScanProgressDlg::RefreshProgress() {
    CProgressInfo info;
    if (!TakeProgressInfo(info))
        return;
    ApplyUpdate(FormatScanStripUpdate(info, line1_.DrawnText()));
}

void CScanProgressDlg::ApplyUpdate(const ScanStripUpdate& u) {
    // While the scan waits for the user its own line is kept for later.
    if (u.line1 && phase_ == Phase::Waiting)
        scanningLine1_ = *u.line1;
    else if (u.line1)
        line1_.SetText(*u.line1);
    if (u.line2) {
        if (u.line2DrawOnly)
            line2_.SetDrawText(*u.line2);
        else
            line2_.SetText(*u.line2);
    }
    if (u.bar)
        bar_.setValue(std::clamp(*u.bar, 0, 100));
    TellShown();
}

void CScanProgressDlg::TellShown() {
    if (!onShown)
        return;
    const int bar = bar_.value();
    const QString l1 = line1_.DrawnText(), l2 = line2_.DrawnText();
    if (told_ && bar == toldBar_ && l1 == toldLine1_ && l2 == toldLine2_)
        return;
    told_ = true;
    toldBar_ = bar;
    toldLine1_ = l1;
    toldLine2_ = l2;
    onShown(bar, l1, l2);
}

void CScanProgressDlg::OnBnClickedPause() {
    platform::StatusWord& state = appServices().ScanState();
    if (PauseScanAndClock(state)) {
        pause_.setText(Lang("ContinueScan"));
        ShowScanState(state.load());
        return;
    }
    // Continue moves only a paused scan on; a stop or a finish that came
    // meanwhile stands, and the caption returns to Pause.
    ResumeScanAndClock(state);
    pause_.setText(Lang("PauseScan"));
    ShowScanState(state.load());
}

bool CScanProgressDlg::PauseScanClock() { return PauseScanAndClock(appServices().ScanState()); }

void CScanProgressDlg::ResumeScanClock() { ResumeScanAndClock(appServices().ScanState()); }

void CScanProgressDlg::ResetForScan() {
    phase_ = Phase::Scanning;
    scanningLine1_.clear();
    pause_.setText(Lang("PauseScan"));
    pause_.show();
    save_.show();
    line1_.textColour = kScanningLineColour;
    line1_.SetText(QString());
    line2_.SetText(QString());
    bar_.setValue(0);
    told_ = false;
    InvalidateBkgnd();
    update();
    // The device page set 0 before the scan thread started; only a pause
    // left behind is lifted here, never a stop or a finish of the new scan.
    ResumeScanAndClock(appServices().ScanState());
}

void CScanProgressDlg::OnBnClickedSaveProgress() {
    IAppServices& app = appServices();
    const bool pausedHere = PauseScanClock();
    const bool saved = StartSaveScanState();
    if (pausedHere)
        ResumeScanClock();
    app.ShowMessageDlg(GetLangText(saved ? "SaveScanOK" : "SaveScanErr"), "", "");
}
