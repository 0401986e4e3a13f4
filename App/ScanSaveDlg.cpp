/*
 * Builds the saved-scan list from the scan-save index and turns each button press into an action
 * on the entry behind the selected row. FillList loads the index, gives a row only to entries
 * whose data file exists, and records each row's entry position in rowEntries_. Load, Delete and
 * Modify all start from SelectedRow and RowEntry, so they act on entries_ positions rather than
 * row numbers. Modify shows CFixSaveDataDlg and passes the record it returns to MoveToDevice,
 * which copies the data file before it rewrites the index. CFixSaveDataDlg keeps its own copies of
 * the partition and disk lists, so its answer stays tied to the rows it showed.
 */
#include "App/ScanSaveDlg.h"

#include <QHeaderView>
#include <algorithm>
#include <filesystem>

#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/PackedTime.h"
#include "Base/PartInfo.h"
#include "Base/Registry.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "CkCtrl/UiFonts.h"
#include "CkCtrl/UiText.h"
#include "DiskScan/ScanSession.h"
#include "FileModel/ScanSave/ScanSaveData.h"
#include "FileModel/ScanSave/ScanSaveOps.h"
#include "Platform/Ui/UiDialogs.h"

namespace {

namespace fs = std::filesystem;

QString Q16(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Turns a rectangle given in dialog units into pixels, one part at a time, so layouts can use the
// resource's numbers.
QRect Units(int x, int y, int w, int h) { return {UnitsX(x), UnitsY(y), UnitsX(w), UnitsY(h)}; }

DialogTemplate Template(int w, int h) {
    DialogTemplate t;
    t.size = QSize(UnitsX(w), UnitsY(h));
    return t;
}

// An empty path counts as missing without asking the filesystem, and the error_code overload turns
// an unreadable path into false instead of an exception.
bool PathExists(const std::u16string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::path(utf16ToUtf8(path)), ec);
}

void OkBox(const std::string& text) { appServices().ShowMessageDlg(text, "", ""); }

// Only a result of 1 (the Yes button) counts as yes; any other result counts as No.
bool AskYesNo(const std::string& text) {
    return appServices().ShowMessageDlg(text, GetLangText("Yes"), GetLangText("No")) == 1;
}

// Gridlines and whole-row selection, 25-pixel rows.
void PrepareList(CSkinListCtrl& list, SkinListModel& model) {
    list.setModel(&model);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.SetRowHeight(25);
    list.gridLines = true;
    list.InitCtrl(false);
}

}  // namespace

QString RecoveryModeName(std::uint32_t mode) {
    switch (mode) {
    case kRecoverWholeDevice: return Lang("ModeDeep");
    case kRecoverDeleted: return Lang("ModeDeleted");
    case kRecoverFormatted: return Lang("ModeFormatted");
    case kRecoverUsb: return Lang("ModeUsb");
    case kRecoverRecycleBin: return Lang("ModeRecycle");
    case kRecoverLostPartitions: return Lang("ModeLostPart");
    default: return {};
    }
}

// ---- CScanSaveDlg ----

CScanSaveDlg::CScanSaveDlg()
    : CSkinDialogEx(Template(577, 231), nullptr),
      list_(this, kIdList),
      load_(this, IDOK),
      close_(this, IDCANCEL),
      delete_(this, kIdDelete),
      modify_(this, kIdModify) {
    (void)kDialogResource;
    // Positions are in dialog units. All four buttons sit on row 208 below the list, from right to
    // left Close (x 519), Load (458), Delete (395) and Modify (332).
    load_.setGeometry(Units(458, 208, 51, 16));
    close_.setGeometry(Units(519, 208, 51, 16));
    list_.setGeometry(Units(7, 30, 563, 170));
    delete_.setGeometry(Units(395, 208, 51, 16));
    modify_.setGeometry(Units(332, 208, 51, 16));
    connect(&load_, &QAbstractButton::clicked, this, [this] { OnBnClickedLoad(); });
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    connect(&delete_, &QAbstractButton::clicked, this, [this] { OnBnClickedDelete(); });
    connect(&modify_, &QAbstractButton::clicked, this, [this] { OnBnClickedModify(); });
}

bool CScanSaveDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Q(GetLangText("LoadScanSave")));
    load_.SetBitmaps(kBmpStartNormal, kBmpStartHover, kBmpStartHover, kBmpStartNormal, kBmpStartNormal);
    InitColumns();
    FillList();
    delete_.setText(Q(GetLangText("Delete")));
    modify_.setText(Q(GetLangText("Fix")));
    // A caption longer than its button widens it to the left.
    const QRect modifyRect = modify_.geometry();
    // For example, with a width of 80 and a FitWidth of 100, the left edge moves by 80 - 100 = -20
    // and the right edge stays where it is.
    modify_.setGeometry(modifyRect.adjusted(modifyRect.width() - modify_.FitWidth(modifyRect.width()), 0, 0, 0));
    load_.setText(Q(GetLangText("Resume")));
    load_.textColour = 0xFFFFFF;
    load_.disabledTextColour = 0x99A8AC;
    load_.update();
    close_.setText(Q(GetLangText("Cancel")));
    // For one brand the Modify button is hidden here, and InitColumns and FillList drop the mode
    // column.
    if (IsFennickBrand())
        modify_.hide();
    return true;
}

void CScanSaveDlg::InitColumns() {
    // FillList calls this on every refill, so the guard keeps the model and the column widths from
    // being built more than once.
    if (model_)
        return;
    struct Column {
        const char* key;
        int width;
    };
    std::vector<Column> columns = {{"ScanSaveTime", 120}, {"RecoveryMode", 100}, {"PercentScanned", 100},
                                   {"ReadSuccessRate", 100}, {"DevDesc", 150},    {"SavePath", 250}};
    // The mode column is as wide as its longest mode name (English names
    // are longer than the resource's 100 pixels allow).
    for (std::uint32_t mode = 1; mode <= 6; ++mode)
        columns[1].width =
            std::max(columns[1].width, list_.fontMetrics().horizontalAdvance(RecoveryModeName(mode)) + 16);
    // The mode column is erased only after its width is worked out, so titles and widths stay
    // paired. FillList's withMode leaves out the same cell.
    if (IsFennickBrand())
        columns.erase(columns.begin() + 1);
    QStringList titles;
    for (const Column& c : columns)
        titles << Q(GetLangText(c.key));
    model_ = std::make_unique<SkinListModel>(titles);
    PrepareList(list_, *model_);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        list_.header()->resizeSection(i, columns[i].width);
}

void CScanSaveDlg::FillList() {
    InitColumns();
    // Rows, item states, the row map, the selection and the current index are all reset together,
    // so SelectedRow returns -1 until the user picks a row in the new list.
    model_->Clear();
    model_->ClearItemStates();
    rowEntries_.clear();
    list_.clearSelection();
    list_.setCurrentIndex({});
    std::vector<ScanSaveIdxEntry> loaded;
    // If the index cannot be read, entries_ keeps what it held before, so a refill shows the
    // earlier entries (or none on the first fill).
    if (LoadScanSaveIdx(loaded))
        entries_ = std::move(loaded);
    const bool withMode = !IsFennickBrand();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ScanSaveIdxEntry& e = entries_[i];
        // A missing data file gives no row, and its position is skipped. For example, entries 0, 1
        // and 2 with entry 1 missing give rowEntries_ {0, 2}.
        if (!PathExists(e.dataPath))
            continue;
        QStringList cells{Q16(e.saveTime)};
        if (withMode)
            cells << RecoveryModeName(e.recoveryMode);
        cells << Q16(e.scannedShare) << Q16(e.readRate) << Q16(e.deviceName) << Q16(e.dataPath);
        model_->AddRow(cells);
        rowEntries_.push_back(i);
    }
}

int CScanSaveDlg::SelectedRow() const {
    const QModelIndex current = list_.currentIndex();
    // A current index left on a row that is not selected does not count as a selection.
    if (!current.isValid() || !list_.selectionModel() || !list_.selectionModel()->isRowSelected(current.row()))
        return -1;
    return current.row();
}

int CScanSaveDlg::RowEntry(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rowEntries_.size())
        return -1;
    return static_cast<int>(rowEntries_[row]);
}

bool CScanSaveDlg::FindDevice(const ScanSaveIdxEntry& entry) const {
    // Takes the first handed-in device whose display name, disk name and open path all equal the
    // entry's, compared without case after conversion to UTF-16.
    for (const CPartInfo& d : devices) {
        if (IsEqualNoCase(utf8ToUtf16(d.displayName), entry.deviceName) &&
            IsEqualNoCase(utf8ToUtf16(d.diskDisplayName), entry.diskName) &&
            IsEqualNoCase(utf8ToUtf16(d.openPath), entry.devicePath))
            return true;
    }
    return false;
}

bool CScanSaveDlg::CheckLoadable(int k) {
    // A position of -1 from RowEntry fails here without any message box.
    if (k < 0 || static_cast<std::size_t>(k) >= entries_.size())
        return false;
    const ScanSaveIdxEntry& e = entries_[k];
    if (!PathExists(e.dataPath)) {
        OkBox(GetLangText("LoadSSFNoSave") + utf16ToUtf8(e.dataPath));
        return false;
    }
    // Folder and desktop saves need their place path. Image saves need the image. Any other kind
    // needs a matching device in `devices`.
    switch (e.deviceKind) {
    case kDevFolder:
    case kDevDesktop:
        if (!PathExists(e.placePath)) {
            OkBox(GetLangText("LoadSSFNoLocal") + utf16ToUtf8(e.placePath));
            return false;
        }
        return true;
    case kDevImageFile:
        // The message names the image that is missing.
        if (!PathExists(e.placePath)) {
            OkBox(GetLangText("LoadSSFNoLocal") + utf16ToUtf8(e.placePath.empty() ? e.devicePath : e.placePath));
            return false;
        }
        return true;
    default:
        if (!FindDevice(e)) {
            OkBox(GetLangText("LoadSSFNoDev"));
            return false;
        }
        return true;
    }
}

void CScanSaveDlg::OnBnClickedLoad() {
    const int row = SelectedRow();
    if (row < 0) {
        OkBox(GetLangText("SelScanSave"));
        return;
    }
    const int k = RowEntry(row);
    if (!CheckLoadable(k))
        return;
    // The save time is always column 0, whether or not the mode column is shown.
    const std::string saveTime = model_->data(model_->index(row, 0), Qt::DisplayRole).toString().toStdString();
    if (!AskYesNo(FillLangText(GetLangText("SureLoadScanSave"), {saveTime})))
        return;
    // chosenEntry is a position in Entries(), not a row number.
    chosenEntry = k;
    EndDialog(IDOK);
}

void CScanSaveDlg::OnBnClickedDelete() {
    const int row = SelectedRow();
    if (row < 0) {
        OkBox(GetLangText("SelScanSave"));
        return;
    }
    const int k = RowEntry(row);
    // k may be -1 here. The question is still asked, and the check below then reports DelFailed.
    const std::string saveTime = model_->data(model_->index(row, 0), Qt::DisplayRole).toString().toStdString();
    if (!AskYesNo(FillLangText(GetLangText("SureDelScanSave"), {saveTime})))
        return;
    // The index finds the save by its data file: another save of the same
    // second has the same save-time text.
    if (k < 0 || !DeleteScanSaveIdxEntryOf(utf16ToUtf8(entries_[k].dataPath))) {
        OkBox(GetLangText("DelFailed"));
        return;
    }
    // The row map is kept in step with the shorter entries_: every position above k drops by one.
    // For example, rowEntries_ {0, 2, 3} with row 1 (k 2) deleted becomes {0, 2}.
    list_.RemoveItem(row);
    entries_.erase(entries_.begin() + k);
    rowEntries_.erase(rowEntries_.begin() + row);
    for (std::size_t& position : rowEntries_)
        if (position > static_cast<std::size_t>(k))
            --position;
    OkBox(GetLangText("DelOK"));
}

void CScanSaveDlg::OnBnClickedModify() {
    const int row = SelectedRow();
    if (row < 0) {
        OkBox(GetLangText("SelScanSave"));
        return;
    }
    const int k = RowEntry(row);
    if (k < 0)
        return;
    // The picker is shown with the entry's current three names.
    CFixSaveDataDlg fix;
    fix.userDesc = Q16(entries_[k].deviceName);
    fix.deviceDesc = Q16(entries_[k].diskName);
    fix.symbolicLink = Q16(entries_[k].devicePath);
    // A cancel, or a choice whose record could not be found, leaves everything unchanged.
    if (fix.DoModal() != IDOK || !fix.chosenRecord)
        return;
    std::string newPath;
    // MoveToDevice gets entries_ by value, so entries_ itself never changes here; on success
    // FillList reloads the rewritten index.
    const bool moved = MakeScanSaveFileName(newPath) && MoveToDevice(k, *fix.chosenRecord, newPath, entries_);
    platform::ui::uiDialogs().messageBox(this, moved ? Lang("MoveScanOK") : Lang("MoveScanFailed"), QString(),
                                         platform::ui::BoxButtons::Ok);
    if (moved)
        FillList();
}

bool CScanSaveDlg::MoveToDevice(int k, const CPartInfo& device, const std::string& newPath,
                                std::vector<ScanSaveIdxEntry> entries) {
    if (k < 0 || static_cast<std::size_t>(k) >= entries.size())
        return false;
    const std::string oldPath = utf16ToUtf8(entries[k].dataPath);
    // The entry of that data file in the index as it is now, not the one
    // at that place in a list read earlier.
    std::vector<ScanSaveIdxEntry> current;
    // When the index can be read, it replaces the passed list, and k becomes the position of the
    // entry that holds oldPath there. If no entry holds oldPath, the move is refused. If the read
    // fails, the passed list and k are used as given.
    if (LoadScanSaveIdx(current)) {
        const auto at = FindScanSaveIdxDataEntry(current, oldPath);
        if (!at)
            return false;
        entries = std::move(current);
        k = static_cast<int>(*at);
    }
    // A name an entry holds would make two entries share one file, or
    // bring back one whose file is gone.
    if (FindScanSaveIdxDataName(entries, newPath))
        return false;
    ScanSaveIdxEntry& e = entries[k];
    // The entry takes the new device's range, sizes, names and paths, and its save time becomes
    // the current time.
    e.rangeStart = device.startLba;
    e.rangeSectors = device.sectorCount;
    e.deviceSectors = device.deviceSectorCount;
    e.saveTime = utf8ToUtf16(FormatNowTime());
    e.deviceName = ScanSaveIdxName(device.displayName);
    e.diskName = ScanSaveIdxName(device.diskDisplayName);
    e.volumePath = utf8ToUtf16(device.volumePath);
    // The mount root is replaced only for an entry that has a place path; other entries keep
    // theirs.
    if (!e.placePath.empty())
        e.mountRoot = utf8ToUtf16(device.mountRoot);
    e.devicePath = utf8ToUtf16(device.openPath);
    e.dataPath = utf8ToUtf16(newPath);
    // The copy first: an index that names a file not yet written would
    // point the next resume at nothing.
    if (!CopyScanSaveWithName(oldPath, newPath, ScanSaveDiskName(e.diskName)))
        return false;
    if (!WriteScanSaveIdx(entries)) {
        std::error_code ec;
        // A failure to remove the copy is ignored through the error code.
        fs::remove(newPath, ec);
        return false;
    }
    return true;
}

// ---- CFixSaveDataDlg ----

CFixSaveDataDlg::CFixSaveDataDlg()
    : CSkinDialogEx(Template(442, 290), nullptr),
      list_(this, kIdList),
      model_(QStringList{Lang("MoveScanUserDesc"), Lang("MoveScanDeviceDesc"), Lang("MoveScanLink"),
                         Lang("MoveScanStartLba"), Lang("Size")}),
      labels_{CTransparentStatic(this, kIdUserDesc), CTransparentStatic(this, kIdDeviceDesc),
              CTransparentStatic(this, kIdLink), CTransparentStatic(this, kIdPrompt)},
      modify_(this, kIdModify),
      close_(this, kIdClose) {
    (void)kDialogResource;
    // The three current-value labels sit on rows 28, 42 and 56, the prompt on row 76, and the list
    // starts at row 90, all in dialog units.
    labels_[0].setGeometry(Units(7, 28, 428, 8));
    labels_[1].setGeometry(Units(7, 42, 428, 8));
    labels_[2].setGeometry(Units(7, 56, 428, 8));
    labels_[3].setGeometry(Units(7, 76, 428, 8));
    labels_[3].SetText(Lang("MoveScanPrompt"));
    list_.setGeometry(Units(7, 90, 428, 175));
    modify_.setGeometry(Units(158, 268, 50, 14));
    close_.setGeometry(Units(234, 269, 50, 14));
    modify_.setText(Lang("MoveScanButton"));
    close_.setText(Lang("Close"));
    connect(&modify_, &QAbstractButton::clicked, this, [this] { OnBnClickedModify(); });
    connect(&close_, &QAbstractButton::clicked, this, [this] { OnBnClickedClose(); });
}

bool CFixSaveDataDlg::OnInitDialog() {
    CSkinDialogEx::OnInitDialog();
    SetCaptionIcon();
    SetTitle(Lang("MoveScanTitle"));
    PrepareList(list_, model_);
    // One width for each of the five model columns, in pixels.
    const int widths[5] = {150, 180, 100, 80, 80};
    for (int i = 0; i < 5; ++i)
        list_.header()->resizeSection(i, widths[i]);
    model_.Clear();
    rowIndexes.clear();
    // The copies are taken once, here. Rows and chosenRecord refer to them, so a device list that
    // changes later cannot shift the choice.
    parts_ = GetPartListCopy();
    disks_ = GetDiskListCopy();
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const CPartInfo& p = parts_[i];
        // A partition smaller than kMinPartSectors gets neither a row nor a rowIndexes slot. Disks
        // are listed whatever their size.
        if (p.sectorCount < kMinPartSectors)
            continue;
        AddDeviceRow(Q(p.displayName), Q(p.diskDisplayName), Q(p.openPath), p.startLba, p.sectorCount);
        rowIndexes.push_back(static_cast<int>(i));
    }
    for (std::size_t j = 0; j < disks_.size(); ++j) {
        const CPartInfo& d = disks_[j];
        AddDeviceRow(Q(d.displayName), Q(d.diskDisplayName), Q(d.openPath), d.startLba, d.sectorCount);
        // Disk j is recorded as 100 + j, so disk 2 is 102.
        rowIndexes.push_back(100 + static_cast<int>(j));
    }
    // The three descriptions must be set by the owner before DoModal. They are passed on as UTF-8.
    labels_[0].SetText(Q(FillLangText(GetLangText("MoveScanCurrentUser"), {userDesc.toStdString()})));
    labels_[1].SetText(Q(FillLangText(GetLangText("MoveScanCurrentDevice"), {deviceDesc.toStdString()})));
    labels_[2].SetText(Q(FillLangText(GetLangText("MoveScanCurrentLink"), {symbolicLink.toStdString()})));
    for (int i = 0; i < 3; ++i) {
        labels_[i].textColour = 0;
        labels_[i].update();
    }
    return true;
}

void CFixSaveDataDlg::AddDeviceRow(const QString& user, const QString& device, const QString& link,
                                   std::uint64_t startLba, std::uint64_t sectorCount) {
    model_.AddRow({user, device, link, Q(FormatSectorSize(startLba)), Q(FormatSectorSize(sectorCount))});
}

void CFixSaveDataDlg::OnBnClickedModify() {
    const QModelIndex current = list_.currentIndex();
    // -1 when there is no current index or its row is not selected.
    const int row = current.isValid() && list_.selectionModel()->isRowSelected(current.row()) ? current.row() : -1;
    if (row < 0) {
        OkBox(GetLangText("MoveScanNoDevice"));
        return;
    }
    // The confirmation comes before the range check, so an out-of-range row is reported only after
    // the user agrees.
    if (appServices().ShowMessageDlg(GetLangText("MoveScanSure"), GetLangText("Ok"),
                                     GetLangText("Cancel")) != 1)
        return;
    if (static_cast<std::size_t>(row) >= rowIndexes.size()) {
        OkBox(GetLangText("MoveScanIndexErr"));
        return;
    }
    chosenDevice = rowIndexes[row];
    // The record the row showed, not the one a later list holds at its index.
    const std::size_t index = chosenDevice < 100 ? static_cast<std::size_t>(chosenDevice)
                                                 : static_cast<std::size_t>(chosenDevice - 100);
    const std::vector<CPartInfo>& list = chosenDevice < 100 ? parts_ : disks_;
    if (index < list.size())
        chosenRecord = list[index];
    EndDialog(IDOK);
}

void CFixSaveDataDlg::OnBnClickedClose() { EndDialog(IDCANCEL); }
