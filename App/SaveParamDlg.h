// The save settings dialog: where recovered files go, asked before a save
// of the current entry or a recovery of the ticked files. The folder must be
// given, exist, lie off the device being recovered and have room for the
// files; behind the advanced toggle two choices travel with the job (what
// to do when a file exists, what to do on a read error).
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "Base/AppServices.h"
#include "Base/PartInfo.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinEdit.h"
#include "CkCtrl/SxGroupBox.h"
#include "CkCtrl/TransparentStatic.h"

// The language key of what is wrong with `folder` as a save folder for
// `byteTotal` bytes read from `source`, checked in this order: "NeedSaveDir"
// (empty), "SaveDirErr" (missing or not a folder), "SaveDirInRecoverPart"
// (its bytes lie on what the source reads: the scanned volume, a partition
// of a scanned disk, or a loop device over the scanned image),
// "SavePartSmall" (fewer free bytes than the total / 100 x 103, or none at
// all when bytes are due; a free-space query that fails passes). Empty when
// the folder will do.
std::string SaveDirProblem(const std::string& folder, std::uint64_t byteTotal, const CPartInfo& source);
// SaveDirProblem against the scan's current record, telling the user what
// is wrong; true when the folder will do. An absolute folder that does not
// exist is offered to be made ("MakeSaveDir", Yes/No), with its parents,
// unless it would lie on what the scan reads; made, it is checked again.
bool ValidateSaveDir(const std::string& folder, std::uint64_t byteTotal);

class CSaveParamDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 175;
    static constexpr int kIdFolder = 1028;
    static constexpr int kIdBrowse = 1029;
    static constexpr int kIdExistsGroup = 1030;
    static constexpr int kIdExistsPrompt = 1022;
    static constexpr int kIdExistsOverwrite = 1023;
    static constexpr int kIdExistsSkip = 1024;
    static constexpr int kIdReadErrorGroup = 1031;
    static constexpr int kIdReadErrorEmpty = 1025;
    static constexpr int kIdReadErrorKeep = 1026;
    static constexpr int kIdReadErrorAll = 1027;
    static constexpr int kIdAdvanced = 3;
    static constexpr int kIdHint = 1051;
    static constexpr int kIdWarning = 1052;
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 175;          // the advanced area hidden
    static constexpr int kAdvancedHeight = 195;  // what the advanced area adds
    // Widens the dialog for a hint or warning longer than its resource allows.
    void GrowForTexts();

    explicit CSaveParamDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void SetCaptions();
    void OnBnClickedBrowse();
    void OnBnClickedAdvanced();
    void OnOK() override;

    // Set by the caller before the dialog runs; folder and the two choices
    // are read after OK.
    std::string folder;
    std::uint32_t existsChoice = 1;     // 0 prompt, 1 overwrite, 2 skip
    std::uint32_t readErrorChoice = 1;  // 0 empty the file, 1 keep and skip, 2 copy everything
    std::uint32_t fileCount = 0;
    std::uint64_t byteTotal = 0;
    int advancedShown = 0;

private:
    CSkinEdit folderEdit_;
    CSkinButton browse_;
    CSxGroupBox existsGroup_;
    CSkinCRButton exists_[3];
    CSxGroupBox readErrorGroup_;
    CSkinCRButton readError_[3];
    CSkinButton advanced_;
    CSkinButton ok_, cancel_;
    CTransparentStatic hint_, warning_;
};

// The save settings dialog as the engine asks for it: true with the
// settings after OK.
bool RunSaveParamDlg(std::uint64_t files, std::uint64_t bytes, ViewHandle parent, SaveSettings& settings);
