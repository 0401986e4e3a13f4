// The end-of-recovery dialog: the totals of the save or recovery just done,
// a button that opens the folder the files went to and, once the user has
// recovered more than 30 files and 16 MB in this run, up to five links and
// five description rows from the update check's list.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "Base/Messages.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/TransparentStatic.h"

class CSupportSoftDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 254;
    static constexpr int kIdOpenFolder = 1056;
    static constexpr int kIdLinks[5] = {1054, 1055, 1057, 1058, 1059};
    static constexpr int kIdDescriptions[5] = {1061, 1062, 1063, 1064, 1065};
    static constexpr int kIdEndText = 1066;
    static constexpr int kIdHeading = 1067;
    // The run's totals past which the links show (both strictly).
    static constexpr std::uint64_t kLinkBytes = 0x1000000;
    static constexpr std::uint32_t kLinkFiles = 30;

    explicit CSupportSoftDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void ShowLinks();
    void FillLinks();
    void CompactLayout(int width, int height);
    void SetCaptions();
    void OnBnClickedOpenFolder();
    // Link k (0 to 4): opens the k-th placed link through the browser.
    void OnBnClickedLink(int k);

    // Set by the caller before the dialog runs.
    QString endText;
    // The targets of the placed link buttons, in button order.
    std::vector<std::string> links;

private:
    CSkinButton openFolder_;
    CHyperlinkButton link_[5];
    CSkinButton close_;
    CTransparentStatic description_[5];
    CTransparentStatic endTextLabel_;
    CTransparentStatic heading_;
};

// The dialog as the engine shows it at the end of a save.
void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent);
