// The end-of-recovery dialog: the totals of the save or recovery just done,
// every line of them, with the files not written whole named below the
// recovery folder (the first ones and how many more), a button that opens
// the folder the files went to and, once the user has recovered more than
// 30 files and 16 MB in this run, up to five links and five description
// rows from the update check's list. The box grows to show all of it.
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
    static constexpr int kIdNotWholeFiles = 1068;
    // The files not written whole named in the box; more are counted.
    static constexpr std::size_t kShownNotWhole = 10;
    // The run's totals past which the links show (both strictly).
    static constexpr std::uint64_t kLinkBytes = 0x1000000;
    static constexpr std::uint32_t kLinkFiles = 30;

    explicit CSupportSoftDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void ShowLinks();
    void FillLinks();
    void CompactLayout(int width, int height);
    void SetCaptions();
    // Places the heading, the end text and the files not written whole in a
    // box `width` pixels wide, each as tall as its lines need.
    void LayOutTexts(int width);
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
    CTransparentStatic notWholeLabel_;
    // What the texts need beyond the one line of the end text the fixed
    // layout gives them, and the box's width they were laid out for.
    int textExtra_ = 0;
    int textWidth_ = 0;
};

// The dialog as the engine shows it at the end of a save.
void ShowRecoveryEndDlg(const std::string& text, ViewHandle parent);
