// The one modal progress window. Bound to a job's status word, it takes the
// shared progress record every 100 ms, lays itself out for the record's kind
// and shows its texts and bar. Stop (the button, Enter, Esc or the window
// manager's close) asks the job to stop by setting the status to 2; the
// dialog closes itself only once the status is 2 or 3, 200 ms after it saw it.
#pragma once

#include <QProgressBar>

#include "Base/ProgressInfo.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"
#include "Platform/StatusWord.h"
#include "Platform/Ui/IdTimers.h"

// A zero-terminated UTF-16 field of a progress record, never read past its size.
template <std::size_t N>
QString ProgressFieldText(const char16_t (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != 0)
        ++n;
    return QString::fromUtf16(field, static_cast<qsizetype>(n));
}

class CProgressDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    explicit CProgressDlg(QWidget* parent = nullptr);

    void SetStatus(platform::StatusWord* status) { status_ = status; }
    bool OnInitDialog() override;
    // Enter, Esc and closing the window act as the Stop button.
    void OnOK() override { OnBnClickedStop(); }
    void OnCancel() override { OnBnClickedStop(); }
    void OnBnClickedStop();
    void OnTimer(int id);

    // One snapshot: layout for its kind, then its texts.
    void ShowSnapshot(const CProgressInfo& snapshot);
    void LayoutByType(const CProgressInfo& snapshot);

    CTransparentStatic& Line(int i) { return lines_[i]; }
    CTransparentStatic& TitleLabel() { return titleLabel_; }
    QProgressBar& Bar() { return bar_; }
    CSkinButton& ExitButton() { return exitButton_; }
    std::uint32_t LastKind() const { return lastKind_; }

private:
    void SetLine(int i, const QString& text);
    // Widens the dialog, its lines and bar, and moves its buttons right, as
    // far as `text` needs to be read whole on a line.
    void WidenLinesFor(const QString& text);

    std::uint32_t lastKind_ = 0;
    platform::StatusWord* status_ = nullptr;
    bool ending_ = false;
    CTransparentStatic titleLabel_;
    CTransparentStatic lines_[4];
    QProgressBar bar_;
    CSkinButton pauseButton_;
    CSkinButton exitButton_;
    CTransparentStatic tips_[3];
    platform::ui::IdTimers timers_;
};
