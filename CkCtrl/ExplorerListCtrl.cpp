/*
 * A checkable detail list of one folder of the found-files model. The list keeps only node ids
 * (shownIds_) for the part and folder it shows. ExplorerListModel hands those ids to Qt's view,
 * and each cell asks the found-files model for the row's node when it is drawn. WindowProc takes
 * the model's notices and decides whether to reload a folder, append new children or just repaint.
 * LoadFolder, ClearItems and SortByColumn replace the id list only inside a model reset, and
 * right-click commands act on the node noted at the click.
 */
#include "CkCtrl/ExplorerListCtrl.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cinttypes>
#include <cstdio>

#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/PackedTime.h"
#include "Base/TextUtil.h"
#include "CkCtrl/ExplorerCommands.h"
#include "CkCtrl/ProgramBitmaps.h"
#include "DiskScan/ScanSession.h"
#include "FileModel/Preview/SysIcon.h"
#include "FileModel/ScanSave/SaveOps.h"

// The rows as Qt's view asks for them: every call goes to the list, which
// asks the found-files model for the row's node.
class ExplorerListModel : public QAbstractTableModel {
public:
    // The model is a Qt child of the list and is deleted with it; it keeps no rows of its own.
    explicit ExplorerListModel(CExplorerListCtrl& list) : QAbstractTableModel(&list), list_(list) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(list_.shownIds_.size());
    }
    // There are four columns once InsertColumns has set the headers, and none before that.
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : headers.size(); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole: return list_.RowText(index.row(), index.column());
        case Qt::CheckStateRole:
            if (index.column() != 0)
                return {};
            // Only column 0 carries a tick, and this role knows only on or off, so a partly ticked
            // row reads as unchecked here.
            return list_.RowCheckState(index.row()) == kCheckOn ? Qt::Checked : Qt::Unchecked;
        case Qt::DecorationRole: {
            if (index.column() != 0)
                return {};
            auto node = list_.ResolveRow(index.row());
            // The role gives an index into the list's icon images, not a picture; GetIconIndex may
            // add an image for a new extension while the row is drawn.
            return node ? QVariant(list_.GetIconIndex(node->name, node->isFolder())) : QVariant();
        }
        // A file known to be damaged: a red row that says why when the
        // mouse rests on it.
        case Qt::ForegroundRole:
            return list_.RowMark(index.row()) != NodeMark::None ? QVariant(QColor(0xC0, 0, 0)) : QVariant();
        case Qt::ToolTipRole: {
            const NodeMark mark = list_.RowMark(index.row());
            return mark != NodeMark::None ? QVariant(QString::fromStdString(NodeMarkText(mark))) : QVariant();
        }
        default: return {};
        }
    }
    // A click on a tick: the model toggles the node; Qt's value is ignored.
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        if (!index.isValid() || role != Qt::CheckStateRole)
            return false;
        // The change comes back from the model as WM_FILEVIEW_CHECKCHANGED, and WindowProc
        // repaints on it.
        list_.ToggleRow(index.row());
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
            return headers[section];
        return {};
    }
    // Not user-checkable: Qt's own toggling on a release would undo the
    // model's change; the list's click goes to setData once.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Every change to shownIds_ other than an append runs inside a reset, so the view never reads
    // rows while the list is half changed.
    void Reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    void Append(const std::vector<std::uint32_t>& added) {
        if (added.empty())
            return;
        const int first = static_cast<int>(list_.shownIds_.size());
        // New rows take the positions after the shown ones: with 10 rows shown and 3 added, rows
        // 10 to 12 are inserted.
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        list_.shownIds_.insert(list_.shownIds_.end(), added.begin(), added.end());
        endInsertRows();
    }
    void SetHeaders(QStringList texts) {
        beginResetModel();
        headers = std::move(texts);
        endResetModel();
    }

    QStringList headers;

private:
    CExplorerListCtrl& list_;
};

// The window registry routes this control's messages to WindowProc. A header click sorts by that
// column, and a second click on the same column reverses it.
CExplorerListCtrl::CExplorerListCtrl(QWidget* parent)
    : CSkinListCtrl(parent, kControlId),
      rows_(new ExplorerListModel(*this)),
      registered_(this, [this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return WindowProc(m, w, l); }) {
    setModel(rows_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(Header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
}

CExplorerListCtrl::~CExplorerListCtrl() = default;

// Order matters here. The icon images are set before any row asks for one, and SetColumnWidths
// follows InsertColumns because it stops at the header's section count, so widths set before the
// headers exist would be lost.
void CExplorerListCtrl::InitList(CFoundFileModel* model) {
    model_ = model;
    SetRowHeight(kRowHeight);
    Header()->dividerIcon = ProgramBitmap(kIconHeaderDivider);
    EnableCheckBoxes();
    InitCtrl(true);
    sortColumn_ = -1;
    InitFileIcons();
    InsertColumns();
    SetColumnWidths(280, 100, 160, 160);
    Header()->setSectionsClickable(true);
}

void CExplorerListCtrl::InitFileIcons() {
    // Image 0 the folder, image 1 a file without extension; "***" is no
    // extension's key.
    iconKeys_.clear();
    CSysIcon& icons = SysIcon();
    AddIcon(icons.Image(icons.FolderIndex()));
    AddIcon(icons.Image(icons.DefaultFileIndex()));
    // GetIconIndex returns a key's position as the image index, so these two keys line up with the
    // two images just added.
    iconKeys_ = {u"***", u"***"};
}

void CExplorerListCtrl::InsertColumns() {
    QStringList headers;
    for (const char* key : {"Name", "Size", "CreateBigTime", "FixBigTime"})
        headers << QString::fromStdString(GetLangText(key));
    rows_->SetHeaders(headers);
}

void CExplorerListCtrl::SetColumnWidths(int name, int size, int created, int modified) {
    const int widths[] = {name, size, created, modified};
    for (int c = 0; c < 4 && c < Header()->count(); ++c)
        Header()->resizeSection(c, widths[c]);
}

bool CExplorerListCtrl::FetchIds(std::vector<std::uint32_t>& ids) {
    ids.clear();
    // slotsRead_ restarts with every full fetch, so appends continue from the fresh list; with no
    // model the list stays empty.
    slotsRead_ = 0;
    return model_ && FetchShownIds(*model_, shownPart_, shownFolder_, ids, slotsRead_);
}

void CExplorerListCtrl::LoadFolder() {
    // A new folder starts unsorted, so the next click on any column sorts it ascending.
    sortColumn_ = -1;
    // A menu still open on the old rows must not act on what now stands there.
    clickedNode_ = -1;
    rows_->Reset([this] { FetchIds(shownIds_); });
    if (shownIds_.empty() || !model_)
        return;
    std::uint32_t selected = 0;
    // The image node is looked up before sorting and then found again by id, because sorting moves
    // rows.
    const bool found = model_->FindImageNode(shownIds_, shownPart_, selected);
    // Only lists below kSortOnLoadLimit are sorted by name on load; larger ones stay in the
    // model's order.
    if (shownIds_.size() < kSortOnLoadLimit)
        SortByColumn(0);
    if (!found)
        return;
    for (std::size_t row = 0; row < shownIds_.size(); ++row)
        if (shownIds_[row] == selected) {
            setCurrentIndex(rows_->index(static_cast<int>(row), 0));
            break;
        }
}

// Empties the rows and the append position, so the next AppendNewItems reads the folder from its
// first slot.
void CExplorerListCtrl::ClearItems() {
    clickedNode_ = -1;
    sortColumn_ = -1;
    rows_->Reset([this] {
        shownIds_.clear();
        slotsRead_ = 0;
    });
}

void CExplorerListCtrl::AppendNewItems() {
    if (!model_)
        return;
    // New rows go after the shown ones, in the model's order.
    const std::vector<std::uint32_t> added = NewChildIds(*model_, shownPart_, shownFolder_, shownIds_, slotsRead_);
    if (!added.empty())
        rows_->Append(added);
}

void CExplorerListCtrl::SortByColumn(int column) {
    if (shownIds_.empty() || !model_)
        return;
    // Clicking the sorted column reverses it; any other column starts ascending.
    const bool ascending = column == sortColumn_ ? !sortAscending_ : true;
    // Lists of 110,000 ids or more (minutes above 10) get a wait message first and "SortOK" after;
    // 150,000 ids show 15 in the message.
    const std::size_t minutes = shownIds_.size() / 10000;
    const bool told = minutes > 10;
    if (told)
        appServices().ShowMessageDlg(CountLangText(minutes, LangKey("WaitSortMinute")), "", "");
    // Sorting a copy means a failed sort leaves the shown order, the header's arrow and the
    // current row as they were.
    std::vector<std::uint32_t> sorted = shownIds_;
    if (model_->SortNodeList(sorted, shownPart_, static_cast<std::uint32_t>(column), ascending)) {
        const QModelIndex current = currentIndex();
        // The current row is kept by node id and then found again in the new order.
        const std::int64_t currentId =
            current.isValid() && current.row() < static_cast<int>(shownIds_.size()) ? shownIds_[current.row()] : -1;
        rows_->Reset([&] { shownIds_ = std::move(sorted); });
        sortColumn_ = column;
        sortAscending_ = ascending;
        Header()->sortColumn = column;
        // The header draws its arrow from these fields, so its viewport is redrawn here.
        Header()->sortDirection = ascending ? 1 : 0;
        Header()->viewport()->update();
        if (currentId >= 0)
            for (std::size_t row = 0; row < shownIds_.size(); ++row)
                if (shownIds_[row] == currentId) {
                    setCurrentIndex(rows_->index(static_cast<int>(row), 0));
                    break;
                }
        Repaint();
    }
    if (told)
        appServices().ShowMessageDlg(GetLangText("SortOK"), "", "");
}

// Folders use image 0. A name with no dot, or whose last dot is its first character (".profile"),
// uses image 1.
int CExplorerListCtrl::GetIconIndex(const std::u16string& name, bool isFolder) {
    if (isFolder)
        return 0;
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return 1;
    // The key keeps the dot and lowers only A to Z: "Photo.JPG" gives ".jpg", so letter case does
    // not split the cache.
    std::u16string ext = name.substr(dot);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    for (std::size_t i = 0; i < iconKeys_.size(); ++i)
        if (iconKeys_[i] == ext)
            return static_cast<int>(i);
    CSysIcon& icons = SysIcon();
    // The system icon is looked up through a made-up name with the same extension. If the image
    // list refuses the image, the file gets the plain file icon and the extension is not cached,
    // so it is asked for again next time.
    const int added = AddIcon(icons.Image(icons.IndexOf(u"x" + ext)));
    if (added < 0)
        return 1;
    iconKeys_.push_back(ext);
    return static_cast<int>(iconKeys_.size()) - 1;
}

std::string CExplorerListCtrl::FormatNodeSize(std::uint64_t size) {
    if (size == 0)
        return "      0 KB";
    if (size < 1024)
        return "      1 KB";
    // 64-bit all through: folders hold terabytes.
    const std::uint64_t kb = size / 1024 + (size % 1024 >= 500 ? 1 : 0);
    char text[40];
    // Right-aligned in seven digits so the sizes line up in the column.
    std::snprintf(text, sizeof text, "%7" PRIu64 " KB", kb);
    return text;
}

std::optional<NodeInfo> CExplorerListCtrl::ResolveRow(int row) {
    if (!model_ || row < 0 || row >= static_cast<int>(shownIds_.size()))
        return std::nullopt;
    // Empty when the row is out of range or the model no longer resolves the id.
    return model_->GetNode(shownPart_, shownIds_[static_cast<std::size_t>(row)]);
}

std::optional<NodeInfo> CExplorerListCtrl::ResolveClicked() {
    // clickedNode_ is -1 when the last right-click hit no row or a folder has been loaded since.
    if (!model_ || clickedNode_ < 0)
        return std::nullopt;
    return model_->GetNode(shownPart_, static_cast<std::uint32_t>(clickedNode_));
}

QString CExplorerListCtrl::RowText(int row, int column) {
    auto node = ResolveRow(row);
    if (!node)
        return {};
    switch (column) {
    case 0: {
        QString name = QString::fromStdU16String(node->name);
        // Folders, deleted ones included, show their file count after the name.
        if (node->kind() == kKindFolder || node->kind() == kKindDeletedFolder)
            name += QStringLiteral(" (%1)").arg(
                QString::fromStdString(CountLangText(node->fileCount, LangKey("FileCount"))));
        return name;
    }
    case 1: return QString::fromStdString(FormatNodeSize(node->size));
    case 2: return QString::fromStdString(FormatPackedTime(node->ctime));
    case 3: return QString::fromStdString(FormatPackedTime(node->mtime));
    default: return {};
    }
}

CheckState CExplorerListCtrl::RowCheckState(int row) {
    if (!model_ || row < 0 || row >= static_cast<int>(shownIds_.size()))
        return kCheckNone;
    CheckState state = kCheckNone;
    // States above kCheckPartly, and ids the model cannot answer for, count as unticked; this
    // keeps the state usable as an index into checkImages_.
    if (!model_->GetCheckState(shownPart_, shownIds_[static_cast<std::size_t>(row)], state) || state > kCheckPartly)
        return kCheckNone;
    return state;
}

NodeMark CExplorerListCtrl::RowMark(int row) {
    if (!model_ || row < 0 || row >= static_cast<int>(shownIds_.size()))
        return NodeMark::None;
    return GetNodeMark(*model_, shownPart_, shownIds_[static_cast<std::size_t>(row)]);
}

void CExplorerListCtrl::ToggleRow(int row) {
    if (!model_ || row < 0 || row >= static_cast<int>(shownIds_.size()))
        return;
    // The model changes the subtree and the ancestors and tells every view.
    model_->SetChecked(0, shownPart_, shownIds_[static_cast<std::size_t>(row)]);
}

void CExplorerListCtrl::DrawCheckBox(DeviceContext& dc, int row) {
    if (!CheckBoxesOn() || row < 0 || row >= static_cast<int>(shownIds_.size()))
        return;
    const CBitmapDC& image = checkImages_[RowCheckState(row)];
    const QRect r = CheckBoxRect(row);
    // Pixels of colour 0 in the check image are not copied, so the row shows through around the
    // box.
    dc.transparentBlt(r.x(), r.y(), r.width(), r.height(), image, 0, 0, image.width(), image.height(), 0);
}

void CExplorerListCtrl::Repaint() { viewport()->update(); }

void CExplorerListCtrl::mousePressEvent(QMouseEvent* event) {
    // A right-click makes the row under it current and opens the menu; it is not passed on to
    // CSkinListCtrl.
    if (event->button() == Qt::RightButton) {
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        if (index.isValid())
            setCurrentIndex(index);
        OnRightClick(pos);
        return;
    }
    CSkinListCtrl::mousePressEvent(event);
}

void CExplorerListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click of the pair has ticked already; the second opens.
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        OnDoubleClick();
}

void CExplorerListCtrl::keyPressEvent(QKeyEvent* event) {
    // Space ticks the current row instead of taking Qt's default key handling.
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        ToggleRow(currentIndex().row());
        return;
    }
    CSkinListCtrl::keyPressEvent(event);
}

void CExplorerListCtrl::OnDoubleClick() {
    if (!model_ || !selectionModel())
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // The topmost selected row decides, whatever order the rows were selected in.
    int first = rows.front().row();
    for (const QModelIndex& i : rows)
        first = std::min(first, i.row());
    auto node = ResolveRow(first);
    if (!node)
        return;
    if (node->isFolder())
        model_->OpenFolder(shownPart_, shownIds_[static_cast<std::size_t>(first)]);
    else if (host)
        host->ShowPreview(shownPart_, shownIds_[static_cast<std::size_t>(first)], Handle());
}

void CExplorerListCtrl::BuildContextMenu(std::vector<platform::ui::MenuItem>& menu, bool clickedFolder) const {
    AddMenuEntry(menu, kCmdShowIcon, "ShowIcon");
    AddMenuEntry(menu, kCmdRecover, "Recover");
    AddMenuEntry(menu, kCmdOpen, "Open");
    // Preview is left out only when the right-click hit a folder; a click on no row still gets it
    // and then shows "RightClickToPreview".
    if (!clickedFolder)
        AddMenuEntry(menu, kCmdPreview, "Preview");
    AddMenuEntry(menu, kCmdRename, "Rename");
    SetMenuBitmap(menu, kMenuBmpShowIcon, kCmdShowIcon);
    SetMenuBitmap(menu, kMenuBmpRecover, kCmdRecover);
    SetMenuBitmap(menu, kMenuBmpOpen, kCmdOpen);
    SetMenuBitmap(menu, kMenuBmpPreview, kCmdPreview);
    SetMenuBitmap(menu, kMenuBmpRename, kCmdRename);
}

bool CExplorerListCtrl::IsClickedFolder() {
    auto node = ResolveClicked();
    return node && node->isFolder();
}

void CExplorerListCtrl::OnRightClick(QPoint viewportPos) {
    const QModelIndex index = indexAt(viewportPos);
    // The node id is noted instead of the row, so a later sort or append does not move the menu's
    // target; a click below the last row notes -1.
    clickedNode_ = index.isValid() && index.row() < static_cast<int>(shownIds_.size())
                       ? static_cast<std::int64_t>(shownIds_[static_cast<std::size_t>(index.row())])
                       : -1;
    std::vector<platform::ui::MenuItem> menu;
    BuildContextMenu(menu, IsClickedFolder());
    activateWindow();
    const int command = platform::ui::uiDialogs().popupMenu(this, menu, viewport()->mapToGlobal(viewportPos));
    // 0 means the menu was closed without a choice.
    if (command)
        OnCommand(command);
}

void CExplorerListCtrl::OnCommand(int command) {
    switch (command) {
    case kCmdShowIcon: OnShowIcon(); break;
    case kCmdRecover: OnRecover(); break;
    case kCmdOpen: OnOpen(); break;
    case kCmdPreview: OnPreview(); break;
    case kCmdRename: OnRename(); break;
    default: break;
    }
}

void CExplorerListCtrl::OnShowIcon() {
    if (host)
        host->OnBnClickedThumbnailView();
}

void CExplorerListCtrl::OnOpen() {
    auto node = ResolveClicked();
    if (!node) {
        ShowExplorerMessage("RightClickToOpen");
        return;
    }
    const auto id = static_cast<std::uint32_t>(clickedNode_);
    if (node->isFolder())
        model_->OpenFolder(shownPart_, id);
    else if (!OpenFoundFile(shownPart_, id, Handle()))
        ShowExplorerMessage("OpenFileFailed");
}

void CExplorerListCtrl::OnPreview() {
    if (!ResolveClicked()) {
        ShowExplorerMessage("RightClickToPreview");
        return;
    }
    if (host)
        host->ShowPreview(shownPart_, static_cast<std::uint32_t>(clickedNode_), Handle());
}

void CExplorerListCtrl::OnRecover() {
    // RecoverFoundNode itself tells the user when clickedNode_ is -1.
    if (model_)
        RecoverFoundNode(*model_, shownPart_, clickedNode_, Handle());
}

void CExplorerListCtrl::OnRename() {
    // Only the id is checked here; RenameFoundNode does nothing without a host.
    if (clickedNode_ < 0 || !model_) {
        ShowExplorerMessage("RightClickToRename");
        return;
    }
    RenameFoundNode(host, *model_, shownPart_, static_cast<std::uint32_t>(clickedNode_), Handle());
}

std::intptr_t CExplorerListCtrl::WindowProc(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto part = static_cast<PartId>(wParam);
    switch (message) {
    case WM_FILEVIEW_SHOWFOLDER: {
        const auto folder = static_cast<std::uint32_t>(lParam);
        // Classification lists show the part their view mode selects and follow a folder change
        // only for that part.
        if (viewMode >= ViewMode::ByType) {
            shownPart_ = kClassPartBase + static_cast<PartId>(viewMode);
            if (part == shownPart_ && folder != shownFolder_) {
                shownFolder_ = folder;
                LoadFolder();
            }
            break;
        }
        // Path lists ignore classification parts, a repeat of the folder already shown, and
        // notices while the model is in a view mode other than this list's.
        if ((part & kClassPartBase) || (part == shownPart_ && folder == shownFolder_) || !model_ ||
            viewMode != model_->GetViewMode())
            break;
        shownPart_ = part;
        shownFolder_ = folder;
        LoadFolder();
        break;
    }
    case WM_FILEVIEW_CHECKCHANGED:
        if (part == shownPart_)
            Repaint();
        break;
    case WM_FILEVIEW_RESET:
        // A reset returns to the root: of the classification part of this list's mode, else of the
        // part named.
        shownPart_ = viewMode >= ViewMode::ByType ? kClassPartBase + static_cast<PartId>(viewMode) : part;
        shownFolder_ = kRootNodeId;
        LoadFolder();
        break;
    case WM_FILEVIEW_MODECHANGED:
        // In this notice wParam carries a view mode, not a part.
        if (static_cast<ViewMode>(static_cast<std::intptr_t>(wParam)) == viewMode)
            Repaint();
        break;
    case WM_FILEVIEW_SHOWPARTROOT:
        // Only the filter-result list jumps to a part's root.
        if (viewMode == ViewMode::FilterResult) {
            shownPart_ = part;
            shownFolder_ = kRootNodeId;
            LoadFolder();
        }
        break;
    case WM_FILEVIEW_PARTADDED:
        // A classification folder may have gained files from a newly added part.
        if (viewMode >= ViewMode::ByType)
            AppendNewItems();
        break;
    case WM_FILEVIEW_FOUNDADDED:
        // Found files are appended only when the by-path list shows kCarvedRecordIndex.
        if (viewMode == ViewMode::ByPath && shownPart_ == kCarvedRecordIndex)
            AppendNewItems();
        break;
    case WM_FILEVIEW_RENAMED: Repaint(); break;
    // The preview worker has news of a file: a read may have found part
    // of it unreadable, which its row shows (GetNodeMark). (It names the record the file
    // was asked through, which may be another view's: every row is drawn
    // again, an update that costs nothing while the list is hidden.)
    case WM_FILEVIEW_CONTENTREADY: Repaint(); break;
    default: break;
    }
    return 0;
}
