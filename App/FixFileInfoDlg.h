// The rename dialog: asks for a new name for a found file or folder. It only
// collects the text; the view that runs it hands the name to the model,
// which applies its own rules.
#pragma once

#include <QString>

#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinEdit.h"
#include "CkCtrl/TransparentStatic.h"

class CFixFileInfoDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 284;
    static constexpr int kIdName = 1110;
    static constexpr int kIdNameLabel = 1122;

    explicit CFixFileInfoDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void SetCaptions();
    // Takes the edit's text into the name and ends with OK.
    void OnOK() override;

    // The entered name, read by the caller after OK.
    QString name;

private:
    CSkinEdit nameEdit_;
    CTransparentStatic nameLabel_;
    CSkinButton ok_, cancel_;
};
