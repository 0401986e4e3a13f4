// The saved-scan dialogs. CScanSaveDlg lists every saved scan whose data
// file is still there and resumes, deletes or moves one; moving asks
// CFixSaveDataDlg for the device the scan now belongs to.
//
// A row stands for the entry whose texts it shows: rows skip entries
// without a data file, so every action goes through the row's entry
// position, never the row number.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/PartInfo.h"
#include "CkCtrl/SkinButtons.h"
#include "CkCtrl/SkinDialog.h"
#include "CkCtrl/SkinListCtrl.h"
#include "CkCtrl/TransparentStatic.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"

// The name of a recovery mode (1 to 6); empty for any other.
QString RecoveryModeName(std::uint32_t mode);

class CScanSaveDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 398;
    static constexpr int kIdList = 1041;
    static constexpr int kIdDelete = 1123;
    static constexpr int kIdModify = 1124;

    CScanSaveDlg();

    bool OnInitDialog() override;
    void InitColumns();
    void FillList();
    bool FindDevice(const ScanSaveIdxEntry& entry) const;
    bool CheckLoadable(int k);
    // Moves entry k to `device`: copies its data file to `newPath` with the
    // device's disk name, then writes `entries` with entry k rewritten as
    // the index. True only when both worked; otherwise neither the index nor
    // the folder changed. A `newPath` whose name an entry holds is refused.
    bool MoveToDevice(int k, const CPartInfo& device, const std::string& newPath,
                      std::vector<ScanSaveIdxEntry> entries);
    void OnBnClickedLoad();
    void OnBnClickedDelete();
    void OnBnClickedModify();

    // The selected row (its selection anchor); -1 for none.
    int SelectedRow() const;
    // The entry position of a row; -1 for none.
    int RowEntry(int row) const;
    CSkinListCtrl& List() { return list_; }
    const std::vector<ScanSaveIdxEntry>& Entries() const { return entries_; }

    // Handed in by the caller before the dialog runs.
    std::vector<CPartInfo> devices;
    // Valid after IDOK: the position of the chosen entry.
    int chosenEntry = -1;

private:
    CSkinListCtrl list_;
    std::unique_ptr<SkinListModel> model_;  // made with the column titles
    std::vector<ScanSaveIdxEntry> entries_;
    std::vector<std::size_t> rowEntries_;
    CSkinButton load_, close_, delete_, modify_;
};

class CFixSaveDataDlg : public CSkinDialogEx {
    Q_OBJECT
public:
    static constexpr int kDialogResource = 415;
    static constexpr int kIdUserDesc = 1134;
    static constexpr int kIdDeviceDesc = 1135;
    static constexpr int kIdLink = 1136;
    static constexpr int kIdPrompt = 1137;
    static constexpr int kIdList = 1041;
    static constexpr int kIdModify = 1138;
    static constexpr int kIdClose = 1139;
    // Partitions smaller than this (2 GiB of 512-byte sectors) are not offered.
    static constexpr std::uint64_t kMinPartSectors = 0x400000;

    CFixSaveDataDlg();

    bool OnInitDialog() override;
    void AddDeviceRow(const QString& userDesc, const QString& deviceDesc, const QString& link,
                      std::uint64_t startLba, std::uint64_t sectorCount);
    void OnBnClickedModify();
    void OnBnClickedClose();

    CSkinListCtrl& List() { return list_; }

    // Set by the owner before the dialog runs.
    QString userDesc, deviceDesc, symbolicLink;
    // One per row: i for partition i, 100 + j for disk j.
    std::vector<int> rowIndexes;
    // Valid after IDOK: the chosen index and the record the row showed.
    int chosenDevice = -1;
    std::optional<CPartInfo> chosenRecord;

private:
    CSkinListCtrl list_;
    SkinListModel model_;
    CTransparentStatic labels_[4];
    CSkinButton modify_, close_;
    // The lists as the rows show them.
    std::vector<CPartInfo> parts_, disks_;
};
