// The support dialog: the maker's free consultation (mode 0, with a button
// that opens the messenger chat) or its expert service (mode 1), as lines
// drawn on the skin.
#pragma once

#include <QString>
#include <array>

#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"

class CSupporterDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 407;
    static constexpr int kModeConsult = 0;
    static constexpr int kModeExpert = 1;
    static constexpr int kIdConsult = 1131;
    static constexpr QSize kConsultSize{340, 255};
    static constexpr QSize kExpertSize{300, 315};

    explicit CSupporterDlg(QWidget* parent);

    bool OnInitDialog() override;
    void BuildServiceTexts();
    void LayoutControls();
    void OnDrawBkgnd(DeviceContext* dc) override;
    void OnBnClickedConsult();

    // The lines the dialog draws (without the title).
    QStringList ShownLines() const;

    // Set by the opener before the dialog runs.
    int mode = kModeConsult;
    ColorRef textColour = 0;

private:
    CTransparentStatic labels_[7];
    CSkinButton consult_, close_;
    std::array<QString, 8> consultTexts_;
    std::array<QString, 8> expertTexts_;
    QString buttonCaption_;
};

// Moves a window of the given size (0: its current size) to the middle of
// the main window's normal rectangle, or of the screen without a main window.
void CenterOnMainWindow(QWidget* window, int width, int height);
// The same on the visible top-level window of `owner`, else as above.
void CenterOnOwner(QWidget* window, const QWidget* owner, int width, int height);
