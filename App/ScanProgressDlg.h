// The scan progress strip: a bar, two lines, a small animation and the
// Pause/Continue and Save-progress buttons of a running scan. While the
// scan's status word (appServices().ScanState()) is 0 a 200 ms timer takes
// the latest update from the shared progress record and shows it.
//
// Hosting: a page makes one strip as its child (dialog 277), places it
// with setGeometry and calls ResetForScan when a scan starts. Nothing else
// is needed: the strip installs its pause helpers as the application
// services' pause hooks (QtAppServices::onPauseScanClock and
// onResumeScanClock) while it lives, so the open, save and recover
// dialogs and the device-gone prompt pause the scan through it.
#pragma once

#include <QProgressBar>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "Base/ProgressInfo.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"
#include "Platform/Ui/IdTimers.h"

// What one progress record changes on the strip; an empty field stays as
// it is. `shownLine1` is the first line the strip shows now (kinds 2 and
// 13 set it only when it differs).
struct ScanStripUpdate {
    std::optional<QString> line1;
    std::optional<QString> line2;
    bool line2DrawOnly = false;  // drawn text only (the label's window text stays)
    std::optional<int> bar;      // 0-100
};
ScanStripUpdate FormatScanStripUpdate(const CProgressInfo& info, const QString& shownLine1);

// A second line of the deep scan is at most this many UTF-16 units; a
// longer one is cut before a whole character.
constexpr int kScanStripLineUnits = 260;
QString CutToUnits(const QString& text, int units);

class QtAppServices;

class CScanProgressDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 277;
    static constexpr int kIdLine1 = 1001;
    static constexpr int kIdLine2 = 1002;
    static constexpr int kIdBar = 1104;
    static constexpr int kIdPause = 1105;
    static constexpr int kIdSave = 1106;
    static constexpr int kTimerId = 1;
    static constexpr int kTimerMs = 200;

    explicit CScanProgressDlg(QWidget* parent);
    ~CScanProgressDlg() override;

    bool OnInitDialog() override;
    void SetCaptions();
    void OnSizeChanged(int cx, int cy) override;
    void OnDrawBkgnd(DeviceContext* background) override;
    void OnTimer(int id);
    // Takes the progress record when it holds an update and shows it.
    void RefreshProgress();

    void OnBnClickedPause();
    // Pauses a running scan with its clock; true when this call paused it.
    bool PauseScanClock();
    // Continues a scan paused by PauseScanClock (1 -> 0) and ends the
    // clock's pause.
    void ResumeScanClock();
    // A new scan: Pause caption, empty lines, bar at 0, repainted; a pause
    // left over from an earlier scan is lifted.
    void ResetForScan();
    // The first line follows the scan's status word: "ScanPaused" while it
    // is paused, the scan's own line back on Continue. The timer calls it at
    // every tick.
    void ShowScanState(std::int32_t state);
    // While a box of the scan's threads waits for the user (the read errors
    // told, a question), the first line says that the scan waits for the
    // answer; the figures go on as they come. The timer calls it at every
    // tick of a running scan.
    void ShowWaitingForUser(bool waiting);
    // The scan's results are in: "ScanFinished" in the ordinary text colour,
    // the scan's time and the files found, a full bar, the busy wheel
    // standing still; Pause and Save progress are hidden until the next scan.
    void ShowFinished(std::int64_t elapsedSeconds, std::uint64_t filesFound);
    void OnBnClickedSaveProgress();

    // What the strip shows now.
    QString Line1() const { return line1_.DrawnText(); }
    QString Line2() const { return line2_.DrawnText(); }
    int BarValue() const { return bar_.value(); }
    QString PauseCaption() const { return pause_.text(); }
    platform::ui::ColorRef Line1Colour() const { return line1_.textColour; }
    static int AnimationFrame();

    // Called with the bar and both lines each time what the strip shows
    // changes (the unattended run prints them). One for the process.
    static std::function<void(int bar, const QString& line1, const QString& line2)> onShown;

private:
    void ApplyUpdate(const ScanStripUpdate& update);
    void TellShown();

    // What the first line says of the scan as a whole.
    enum class Phase { Scanning, Waiting, Paused, Finished };

    CBitmapDC animation_;
    CTransparentStatic line1_;
    CTransparentStatic line2_;
    QProgressBar bar_;
    CSkinButton save_;
    CSkinButton pause_;
    QtAppServices* hooked_ = nullptr;
    Phase phase_ = Phase::Scanning;
    QString scanningLine1_;  // the scan's own first line, kept while paused or waiting
    bool told_ = false;
    int toldBar_ = -1;
    QString toldLine1_, toldLine2_;
    // Last: its ticks reach the members above.
    platform::ui::IdTimers timers_;
};
