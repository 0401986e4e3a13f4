// The deep-scan settings: a modal dialog with two pages behind two tabs.
// The range page narrows the scan to a range of sectors, gives a priority
// range read first and switches the scan options; the file-type page
// chooses the types the signature scan looks for. OK stores the block as
// the scan settings, writes the type choice back to the catalogue and puts
// the range into the current scan record; Close changes nothing.
#pragma once

#include <QString>

#include "CkCtrl/FileFormatTreeCtrl.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinEdit.h"
#include "CkCtrl/TransparentStatic.h"
#include "DiskScan/DeepScanParam.h"

// Control ids of the two pages.
enum DeepScanControl : int {
    kIdScanStartEdit = 1078,
    kIdScanCountEdit = 1079,
    kIdPriorityStartEdit = 1080,
    kIdPriorityCountEdit = 1081,
    kIdScanStartGb = 1070,
    kIdScanCountGb = 1072,
    kIdPriorityStartGb = 1075,
    kIdPriorityCountGb = 1077,
    kIdSmartScanBox = 1094,
    kIdTextFilesBox = 1084,
    kIdTypeTree = 1083,
};

// The range page (dialog 268).
class CDeepScanNormalSetDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 268;
    // `block` is the parent dialog's block, read when the page is filled
    // and by BuildParam.
    CDeepScanNormalSetDlg(QWidget* parent, const CDeepScanParam& block);

    bool OnInitDialog() override;
    void FillRangeFields();
    void SetOptionChecks();
    // A change of one of the four edits: a valid text shows its GB figure,
    // an invalid one its message (the figure stays).
    void OnEnChangeRange(int editId);
    // A count of 512-byte sectors in the unit that fits, in whole units:
    // KB under 1 MB, MB under 1 GB, else GB ("512 MB", "2 GB").
    static QString SectorSizeText(std::uint64_t sectors);
    // At most 12 characters, all digits (an empty text passes). `gbText`
    // gets the number's SectorSizeText.
    static bool ParseGbField(const QString& text, QString& gbText);
    // All four edits in order; the first failure shows its message.
    bool ValidateRanges();
    // The four numbers into `out`, kept on the scan record's device, with
    // the priority range moved inside the scan range. False after a
    // message.
    bool GetRanges(CDeepScanParam& out);
    static void ClampPriorityRange(CDeepScanParam& p);
    // The parent's block with the page's ranges and options.
    bool BuildParam(CDeepScanParam& out);

    void OnDrawBkgnd(DeviceContext* background) override;

    CSkinEdit& Edit(int id);
    CSkinCRButton* OptionBox(int id);
    CTransparentStatic& GbLabel(int editId);
    // Places the captions, edits and option boxes so that every caption
    // shows whole; NeededWidth is then the page's least width.
    void LayOut();
    int NeededWidth() const { return neededWidth_; }

private:
    const CDeepScanParam& block_;
    CSkinEdit edits_[4];
    CSkinCRButton boxes_[13];
    CTransparentStatic labels_[10];
    int neededWidth_ = 0;
};

// The file-type page (dialog 269).
class CDeepScanFileSetDlg : public CSkinChildDialog {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 269;
    explicit CDeepScanFileSetDlg(QWidget* parent);

    bool OnInitDialog() override;
    void OnDrawBkgnd(DeviceContext* background) override;
    CFileFormatTreeCtrl& Tree() { return tree_; }

private:
    CFileFormatTreeCtrl tree_;
};

class CDeepScanSetDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 264;
    static constexpr int kIdRangeTab = 1067;
    static constexpr int kIdTypesTab = 1068;
    static constexpr int kIdHelp = 3;
    static constexpr int kIdDefaults = 4;
    static constexpr int kIdHint = 1084;

    CDeepScanSetDlg();

    bool OnInitDialog() override;
    void PlacePages();
    // Widens the dialog by what its captions need beyond its resource size.
    void GrowForTexts();
    void OnBnClickedNormalPage();
    void OnBnClickedFilePage();
    void OnBnClickedHelp();
    void OnOK() override;

    CDeepScanNormalSetDlg& RangePage() { return rangePage_; }
    CDeepScanFileSetDlg& TypesPage() { return typesPage_; }

    // The block the caller fills before running the dialog.
    CDeepScanParam param;

private:
    CSkinButton rangeTab_;
    CSkinButton typesTab_;
    CDeepScanNormalSetDlg rangePage_;
    CDeepScanFileSetDlg typesPage_;
    CSkinButton help_;
    CSkinButton defaults_;
    CSkinButton ok_;
    CSkinButton close_;
    CTransparentStatic hint_;
};

// What the device page runs while its settings box is ticked: the dialog
// over a copy of the block.
void RunDeepScanSetDlg(CDeepScanParam& param);
