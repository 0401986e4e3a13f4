// The file filter dialog: name keywords, a size range in KB and three date
// ranges. The results page copies the current filter in, runs the dialog
// and on OK stores the dialog's filter. Sizes are checked as they are typed;
// ranges on OK.
//
// The pickers show the packed dates as the calendar dates they are, with no
// conversion through the time zone (which would move a date across
// midnight), from 1980 (where packed dates start) to 9999 (past FAT's 2107;
// NTFS times beyond it are kept as loaded unless another date is picked).
#pragma once

#include <QDateEdit>
#include <QLabel>
#include <QString>
#include <cstdint>
#include <optional>

#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinEdit.h"
#include "CkCtrl/TransparentStatic.h"
#include "FileModel/FileFilter.h"

// The value of a size text: every character an ASCII digit, at most 9 of
// them, and a 9-digit text starting with 0, or with 1 and then 0 to 3 (the
// largest is 139,999,999 KB). An empty text is accepted and has no value.
bool ParseSize(const QString& text, std::optional<std::uint32_t>& kb);
// "%u(KB)" up to 1024 KB, "%.2f(MB)" up to 1,048,576 KB, else "%.2f(GB)".
QString FormatSizeKb(std::uint32_t kb);

class CFileFilterSetDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 270;
    static constexpr int kIdEnable = 1085;
    static constexpr int kIdKeywordCaption = 1089;
    static constexpr int kIdKeyword = 1090;
    static constexpr int kIdSizeCaption = 1091;
    static constexpr int kIdMinSize = 1087;
    static constexpr int kIdMaxSize = 1088;
    static constexpr int kIdMinSizeText = 1092;
    static constexpr int kIdMaxSizeText = 1102;
    static constexpr int kIdCreationCaption = 1094;
    static constexpr int kIdCreationFrom = 1093;
    static constexpr int kIdCreationTo = 1095;
    static constexpr int kIdModificationCaption = 1097;
    static constexpr int kIdModificationFrom = 1096;
    static constexpr int kIdModificationTo = 1098;
    static constexpr int kIdAccessCaption = 1104;
    static constexpr int kIdAccessFrom = 1103;
    static constexpr int kIdAccessTo = 1105;
    static constexpr int kIdArrows[3] = {1099, 1100, 1101};
    static constexpr int kIdSizeArrow = 1106;

    explicit CFileFilterSetDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void SetTimePickers();
    void SetCaptions();
    // A size edit changed: the label shows the size, or the edit gets its
    // last accepted text (and caret) back after the user is told.
    void OnEnChangeSize(int edit);
    void OnBnClickedEnable();
    void OnBnClickedCancel();
    bool CheckInput();
    void OnOK() override;

    // Set by the caller before the dialog runs, read after OK.
    CFileFilter filter;

private:
    struct SizeEdit {
        CSkinEdit* edit;
        CTransparentStatic* label;
        QString lastText;
        int lastCaret = 0;
    };
    // Pickers in the order of the filter's six dates.
    QDateEdit* picker(int i) { return pickers_[i]; }
    std::uint32_t sizeValue(int edit, std::uint32_t empty) const;

    CSkinButton ok_, cancel_;
    CSkinCRButton enable_;
    CTransparentStatic keywordCaption_;
    CSkinEdit keyword_;
    CTransparentStatic sizeCaption_;
    CSkinEdit minSize_, maxSize_;
    CTransparentStatic minSizeText_, maxSizeText_;
    CTransparentStatic creationCaption_, modificationCaption_, accessCaption_;
    CTransparentStatic arrows_[3];
    QLabel sizeArrow_;
    QDateEdit* pickers_[6] = {};
    // What each picker was loaded with, and whether that could be shown.
    PackedTime loaded_[6] = {};
    bool shown_[6] = {};
    SizeEdit sizes_[2];
    bool restoring_ = false;
};

// The dialog as the results page's search runs it: the current filter in,
// and on OK the dialog's filter stored. True after OK.
bool RunFileFilterDlg(QWidget* parent);
